#pragma once
// ImportacaoGravacoes: the import of a downloaded recordings folder. Every
// recording of the copy of the unit's store in PastaPABX/NORVIKA/AUDIOREC/
// <L1>/<L2>/ is filed, then removed at the unit; files without partner are
// set aside in ARQNOK until their partner shows up; emptied folders are
// removed at the unit; the recordings backup follows a good import.
//
// The rule it keeps: a recording leaves the unit only once it is in the
// database (filing result below 5), and a folder is asked for removal only
// when nothing of it stays at the unit, by the import's own account and by the
// transfer's (TransferenciaGravacoes::FicamNaUnidade). A recording whose
// description, or a description whose recording, the transfer left at the
// unit waits for it: neither is filed alone nor removed. A file of the
// working tree below a folder the transfer did not list whole counts as one
// that stayed at the unit. A description leaves the unit only once this
// import read it.
//
// It owns nothing but its settings; what it needs from its run (the unit's
// working folder, the service's configuration, the transfer's account, the
// run's statistics, log, clock, stop request, its filing part and the
// backup) is handed in (LigacaoImportacao) and must outlive it. The filing
// part moves each recording's counters into the statistics itself.
//
// Threads: used by the run's own thread only; the link is the run's session
// link (its CTRL status carries the removals' answers).
//
// Errors: a recording that cannot be filed stays at the unit and marks the
// import failed; a filing that throws is logged and counted as a failure.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/Configuracao.h"
#include "common/DataHora.h"
#include "common/pabx/PABX.h"
#include "service/ConfiguracaoGeral.h"
#include "service/download/BackupArquivosUnidade.h"
#include "service/download/ContextoParte.h"
#include "service/download/TransferenciaGravacoes.h"
#include "service/download/EstatisticaExecucao.h"
#include "service/download/ArquivamentoGravacoes.h"
#include "service/download/UnidadePABX.h"

namespace servico {

// What an import needs from its run. The referenced objects outlive it.
struct LigacaoImportacao {
    const UnidadePABX& Unidade;                // the working folder
    const comum::ConfiguracaoServico& Config;  // time-out, tries, DelXML, DelDir
    TransferenciaGravacoes& Transferencia;     // what stayed at the unit; the failure mail
    EstatisticaExecucao& Estatistica;          // the run's counters and row
    std::function<comum::DataHora()> Agora;    // the local clock
    ContextoParte Contexto;                    // the run's log, translator and stop request
    // The run's filing: each recording goes to its BDRegistraGravacao (a
    // result below 5: in the database).
    ArquivamentoGravacoes& Arquivamento;
    // A recording was filed: the database is reachable again.
    std::function<void()> ConexaoVoltou;
    // The service's general configuration (the backup targets).
    std::function<std::shared_ptr<const ConfiguracaoGeral>()> ConfigGeral;
    // The recordings backup of the run's own format: not Completo when a
    // target did not get every copy (the rest wait for its next pass), and
    // the files that could not even wait, for which the working tree stays.
    std::function<ResultadoBackup()> Backup;
};

class ImportacaoGravacoes {
  public:
    explicit ImportacaoGravacoes(LigacaoImportacao ligacao);

    // The import of the folder; true when no recording's filing failed.
    bool ImportaArquivos(pabx::TPABX& pabx);
    // Removal of a recording at the unit (and of its description with
    // DelXML, when the filing read it: `descricaoLida`), each tried up to
    // PABXTentaDel times. A file the unit was asked for and kept counts as a
    // failure of the run (TransferenciaGravacoes::MantidoNaUnidade).
    bool RemoveGravacaoPABX(pabx::TPABX& pabx, const std::string& caminho, bool descricaoLida);
    // The answer to the removal just sent: "OK" on the CTRL status within
    // PABXTimeOut seconds.
    bool AguardaRespostaRemocao(pabx::TPABX& pabx);

    // How long a removal's answer is still awaited once a stop is asked.
    std::chrono::milliseconds EsperaRemocaoAposParada{10000};

  private:
    // The import's steps, in order, over what it learns as it goes.
    struct Estado;
    void LeArvore(Estado& e);
    void SeparaSemPar(Estado& e);
    void PastasVazias(Estado& e);
    void ListaGravacoes(Estado& e);
    void ArquivaGravacoes(pabx::TPABX& pabx, Estado& e);
    void RemovePastas(pabx::TPABX& pabx, Estado& e);
    bool Conclui(Estado& e);
    // Files one recording (or a description alone); its result code.
    int Registra(pabx::TPABX& pabx, Estado& e, const std::string& pasta, const std::string& nome);

    // A removal the unit was asked for and did not carry out: counted,
    // logged and mailed with the transfer's failures.
    void RemocaoRecusada(const std::string& caminhoNaUnidade);
    void Log(std::uint16_t nivel, bool console, std::string_view texto) {
        ligacao_.Contexto.Log(nivel, console, texto);
    }
    std::string Traduz(std::string_view texto) const { return ligacao_.Contexto.Traduz(texto); }
    THistoricoDownload& Historico() { return ligacao_.Estatistica.Historico; }

    LigacaoImportacao ligacao_;
};

}  // namespace servico
