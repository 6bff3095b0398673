#pragma once
// ArquivamentoGravacoes: the filing of a download run's recordings, one at a
// time, and the decryption of a filed recording's file. The work of one
// filing is ArquivadorGravacao's; this part keeps one for the run (its
// database connections and private working folder), made at the first filing
// from the unit's settings and made again when the run's A-law gain changes,
// and moves each filing's counters into the run's statistics, whose row it
// writes after every recording.
//
// It owns that filing state and the run's A-law gain (the configuration's
// GanhoPadrao until the session sets the one the unit's model calls for);
// what it needs from its run (the unit's working folder and code, the
// service's configuration, the run's statistics, databases, clock, log and
// translator) is handed in (LigacaoArquivamento) and must outlive it.
//
// Threads: used by the run's own thread only.
//
// Errors: as ArquivadorGravacao's: result codes and log lines, nothing
// thrown.

#include <functional>
#include <memory>
#include <string>

#include "common/Configuracao.h"
#include "common/Relogio.h"
#include "common/db/Firebird.h"
#include "common/pabx/PABX.h"
#include "service/ConfiguracaoGeral.h"
#include "service/download/ContextoParte.h"
#include "service/download/EstatisticaExecucao.h"
#include "service/download/UnidadePABX.h"

namespace servico {

class ArquivadorGravacao;  // one filing's work (ArquivadorGravacao.h)

// What the filing needs from its run. The referenced objects outlive it.
struct LigacaoArquivamento {
    int CodigoPABX = 0;
    const UnidadePABX& Unidade;                               // the working folder
    const comum::ConfiguracaoServico& Config;                 // ErroXML, CifrasNumeroLocal, gain
    EstatisticaExecucao& Estatistica;                         // the run's counters and row
    std::function<bd::ParametrosConexao()> ConexaoPABX;       // the unit's database
    std::function<bd::ParametrosConexao()> ConexaoPrincipal;  // the contacts' phones
    // The service's CONFIG snapshot in force (formats, cipher key).
    std::function<std::shared_ptr<const ConfiguracaoGeral>()> ConfigGeral;
    const comum::Relogio& Relogio;  // the local clock
    ContextoParte Contexto;         // the run's log and translator
};

class ArquivamentoGravacoes {
  public:
    explicit ArquivamentoGravacoes(LigacaoArquivamento ligacao);
    ~ArquivamentoGravacoes();
    ArquivamentoGravacoes(const ArquivamentoGravacoes&) = delete;
    ArquivamentoGravacoes& operator=(const ArquivamentoGravacoes&) = delete;

    // Files pasta/nome (the WAV file) with the extensions of `pabx` (the
    // session's link); adds the counters to the statistics and writes its
    // row. 0/1 filed, 5/6/7 failures (ArquivadorGravacao.h).
    int BDRegistraGravacao(pabx::TPABX& pabx, const std::string& pasta, const std::string& nome);
    // A ".dad" file to its plain type beside it (GRV_TPFILE, GRV_CONTROLE).
    bool DescriptografaArquivo(int tipoArquivo, const std::string& chave,
                               const std::string& caminho);

    // The end of the run's filing: the consoles hear of what it filed since
    // the last relay (ArquivadorGravacao::AvisaConsoles).
    void AvisaConsoles();

    // The A-law gain of the filings that follow.
    void DefineGanho(int ganho) { ganho_ = ganho; }
    int Ganho() const { return ganho_; }

  private:
    ArquivadorGravacao& Arquivamento();

    LigacaoArquivamento ligacao_;
    int ganho_;
    // Made at the first filing and again when the gain changes.
    std::unique_ptr<ArquivadorGravacao> arquivamento_;
};

}  // namespace servico
