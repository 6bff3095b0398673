// Filing of a run's recordings and the decryption of a filed file (see
// ArquivamentoGravacoes.h).

#include "service/download/ArquivamentoGravacoes.h"

#include "common/ALaw.h"
#include "service/download/ArquivadorGravacao.h"

using namespace comum;
using namespace pabx;

namespace servico {

ArquivamentoGravacoes::ArquivamentoGravacoes(LigacaoArquivamento ligacao)
    : ligacao_(std::move(ligacao)), ganho_(ligacao_.Config.GanhoPadrao) {}

ArquivamentoGravacoes::~ArquivamentoGravacoes() = default;

ArquivadorGravacao& ArquivamentoGravacoes::Arquivamento() {
    const int ganho = ganho_;
    if (!arquivamento_ || arquivamento_->Ganho() != ganho) {
        arquivamento_.reset();  // its private folder goes before the next is made
        ContextoArquivamento c;
        c.CodigoPABX = ligacao_.CodigoPABX;
        c.PastaPABX = ligacao_.Unidade.PastaPABX;
        c.BaseDadosPABX = ligacao_.ConexaoPABX();
        c.BaseDadosPrincipal = ligacao_.ConexaoPrincipal();
        c.Tabela = TabelaALaw(ganho);
        c.ErroXML = ligacao_.Config.ErroXML;
        c.CifrasNumeroLocal = ligacao_.Config.CifrasNumeroLocal;
        c.Configuracao = ligacao_.ConfigGeral;
        c.Log = [this](std::uint16_t nivel, bool console, const std::string& texto) {
            ligacao_.Contexto.Log(nivel, console, texto);
        };
        c.Traduz = ligacao_.Contexto.Traduz;
        c.Relogio = &ligacao_.Relogio;
        arquivamento_ = std::make_unique<ArquivadorGravacao>(std::move(c));
    }
    return *arquivamento_;
}

int ArquivamentoGravacoes::BDRegistraGravacao(TPABX& pabx, const std::string& pasta,
                                              const std::string& nome) {
    ArquivadorGravacao& a = Arquivamento();
    a.DefineBuscaRamal(
        [&pabx](std::string_view nomeRamal) { return pabx.BuscaRamalPorNome(nomeRamal); });
    ContadoresArquivamento c;
    int resultado = a.Registra(pasta, nome, c);
    a.DefineBuscaRamal({});
    // A file the conversion refuses that is what an export once wrote under
    // the working tree's names (a filed row's audio, 16-bit or deciphered) is
    // that recording, filed already: no new failure. Any other refused file
    // (a new call under a reused name, cut at the unit) stays a failure.
    if (resultado == 6 && a.ExportadaDeArquivada(std::filesystem::path(pasta) / nome)) {
        ++c.DWN_AVDUPIMP;
        resultado = 1;
    }
    THistoricoDownload& h = ligacao_.Estatistica.Historico;
    h.DWN_FALHASXML += c.DWN_FALHASXML;
    h.DWN_ARQCONVOGG += c.DWN_ARQCONVOGG;
    h.DWN_FALHASOGG += c.DWN_FALHASOGG;
    h.DWN_ARQIMPORTADO += c.DWN_ARQIMPORTADO;
    h.DWN_AVDUPIMP += c.DWN_AVDUPIMP;
    h.DWN_FALHASIMP += c.DWN_FALHASIMP;
    ligacao_.Estatistica.BDRegistraHistoricoDownload(HistoricoImportados);
    return resultado;
}

void ArquivamentoGravacoes::AvisaConsoles() {
    if (arquivamento_) arquivamento_->AvisaConsoles();
}

bool ArquivamentoGravacoes::DescriptografaArquivo(int tipoArquivo, const std::string& chave,
                                                  const std::string& caminho) {
    return Arquivamento().DescriptografaArquivo(tipoArquivo, chave, caminho);
}

}  // namespace servico
