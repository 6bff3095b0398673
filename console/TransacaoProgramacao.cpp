#include "console/TransacaoProgramacao.h"

#include "console/MDados.h"

using namespace bd;

namespace console {

namespace {

// The unit's PABX row held in a transaction of `att`'s (a unit without a
// row holds nothing: there is nothing then to program either).
std::unique_ptr<Transaction> TravaUnidade(Attachment& att, int codigo) {
    auto tr = std::make_unique<Transaction>(att, false, Isolamento::LeituraConfirmada,
                                            TransacaoProgramacao::EsperaTrava);
    try {
        Statement st(*tr, "SELECT PAB_CODIGO FROM PABX WHERE PAB_CODIGO = ? WITH LOCK");
        st.SetInt(0, codigo);
        auto c = st.Abre();
        c.Proxima();
    } catch (const FirebirdError& e) {
        if (e.ConflitoAtualizacao()) throw ProgramacaoOcupada();
        throw;
    }
    return tr;
}

}  // namespace

TransacaoProgramacao::TransacaoProgramacao(MDados& dados, int codigo)
    : trava_(Attachment::Conecta(dados.ParametrosPrincipal())),
      travada_(TravaUnidade(trava_, codigo)), unidade_(Attachment::Conecta(dados.ParametrosPABX())),
      linhas_(std::make_unique<Transaction>(unidade_, false, Isolamento::LeituraConfirmada,
                                            dados.TempoEsperaTrava)) {}

TransacaoProgramacao::~TransacaoProgramacao() {
    // Rows first (rolled back unless confirmed), then the lock.
    linhas_.reset();
    travada_.reset();
}

void TransacaoProgramacao::Confirma() { linhas_->Commit(); }

}  // namespace console
