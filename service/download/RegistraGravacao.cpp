// Filing of one recording and the encrypted recording files: the run's side.
// The work itself is ArquivamentoGravacao's; these members hand it the run's
// unit, folders, databases, gain, configuration, log and link, and move the
// counters into Historico.

#include <filesystem>

#include "common/ArquivoCriptografado.h"
#include "service/download/ArquivamentoGravacao.h"
#include "service/download/PABXDownloadFTP.h"

using namespace comum;
using namespace pabx;

namespace servico {

ArquivamentoGravacao& TPABXDownloadFTP::Arquivamento() {
    // The filing is rebuilt when none exists or when its gain no longer matches GanhoALaw, which
    // RegraModelo may change for each unit.
    if (!arquivamento_ || arquivamento_->Ganho() != GanhoALaw) {
        arquivamento_.reset();  // its private folder goes before the next is made
        ContextoArquivamento c;
        c.CodigoPABX = CodigoPABX;
        c.PastaPABX = Unidade().PastaPABX;
        c.BaseDadosPABX = ConexaoPABX();
        c.BaseDadosPrincipal = ConexaoPrincipal();
        c.Tabela = TabelaALaw(GanhoALaw);
        c.ErroXML = Config().ErroXML;
        c.CifrasNumeroLocal = Config().CifrasNumeroLocal;
        // These callbacks capture `this`, so they reach the run's configuration, log and
        // translation at each call rather than values fixed now.
        c.Configuracao = [this] { return ConfigGeral(); };
        c.Log = [this](std::uint16_t nivel, bool console, const std::string& texto) {
            Log(nivel, console, texto);
        };
        c.Traduz = [this](std::string_view texto) { return Traduz(texto); };
        c.Relogio = &ambiente_.RelogioLocal;
        arquivamento_ = std::make_shared<ArquivamentoGravacao>(std::move(c));
    }
    return *arquivamento_;
}

int TPABXDownloadFTP::BDRegistraGravacao(TPABX& pabx, const std::string& pasta,
                                         const std::string& nome) {
    ArquivamentoGravacao& a = Arquivamento();
    // The extension lookup is bound to this call's `pabx` by reference and cleared right after
    // Registra, so no later filing uses a unit from an earlier call.
    a.DefineBuscaRamal(
        [&pabx](std::string_view nomeRamal) { return pabx.BuscaRamalPorNome(nomeRamal); });
    ContadoresArquivamento c;
    const int resultado = a.Registra(pasta, nome, c);
    a.DefineBuscaRamal({});
    // This recording's counters are added to the run's totals. The history row is then rewritten
    // so the database follows each recording.
    Historico.DWN_FALHASXML += c.DWN_FALHASXML;
    Historico.DWN_ARQCONVOGG += c.DWN_ARQCONVOGG;
    Historico.DWN_FALHASOGG += c.DWN_FALHASOGG;
    Historico.DWN_ARQIMPORTADO += c.DWN_ARQIMPORTADO;
    Historico.DWN_AVDUPIMP += c.DWN_AVDUPIMP;
    Historico.DWN_FALHASIMP += c.DWN_FALHASIMP;
    BDRegistraHistoricoDownload(HistoricoImportados);
    return resultado;
}

bool TPABXDownloadFTP::CriptografaArquivo(const std::string& pasta, const std::string& nome) {
    // The key is read from the general configuration at each call.
    return Arquivamento().CriptografaArquivo(pasta, nome, ConfigGeral()->CFG_CRIPTOKEY);
}

bool TPABXDownloadFTP::DescriptografaArquivo(int tipoArquivo, const std::string& chave,
                                             const std::string& caminho) {
    return Arquivamento().DescriptografaArquivo(tipoArquivo, chave, caminho);
}

std::string TPABXDownloadFTP::ExtensaoTipoArquivo(int tipo) { return ::ExtensaoTipoArquivo(tipo); }

}  // namespace servico
