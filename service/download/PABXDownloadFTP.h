#pragma once
// TPABXDownloadFTP: one download run for one PABX unit. The scheduler creates
// it (not started) with the unit's settings (UnidadePABX, handed in and kept
// by the run) and lists it; the main loop starts
// it; its body serves an operator's export request, runs the PABX session (or
// the local test run), backs up the unit's database when due, and ends. The
// base class marks it finished (state 2) and the main loop frees it.
//
// Ownership: the thread object owns its A-law gain and the parts it is
// composed of: its statistics (EstatisticaExecucao: the row's values
// Historico and the row's own connection), the transfer
// (TransferenciaGravacoes), the filing (ArquivamentoGravacoes, handed to the
// import), the import (ImportacaoGravacoes), the recordings backup
// (BackupArquivosUnidade), the export and local test run
// (ExportacaoGravacoes), the backup of the unit's database
// (BackupBaseDadosUnidade) and the PABX session (SessaoPABX, which owns the
// link object ClientePABX while it runs). Each part is handed what it needs from the run (its
// Ligacao* record) and lives as long as the run; the members the other areas
// and tests name (Historico, ErrosTransferencia, FicamNaUnidade, DownloadFTP,
// ImportaArquivos, BackupArquivos, ExportaGravacoes, ProcessaLocal,
// ProcessaPABX, ...) forward to them. The service's log, database settings, alert queue and
// clock are handed in (AmbienteDownload) and must outlive the thread: the
// service joins every worker before it frees them.
//
// Threads: after Resume every member is used by the run's own thread only,
// except Terminate()/Terminated() (any thread). The unit's settings are
// written by the creator before Resume; afterwards only the run's thread
// touches them, and only the database backup writes to them (UltimoBackupBD).
//
// Errors: the members report through their results, the unit's import log and
// the statistics row; an exception that escapes a step is caught by the
// session, which logs it and still runs its end actions.
//
// The run and its parts, one file (or header and file) per area:
//   PABXDownloadFTP.cpp      thread body, thread log, alert line, the parts
//                            put together
//   ContextoParte.h          what every part takes from the run: its log,
//                            the translator, the stop request
//   UnidadePABX.h/.cpp       the unit's settings and the link set up from them
//                            (also the SD-card check's)
//   SessaoPABX.h/.cpp        the PABX session (SessaoPABX): the link's life,
//                            its table of steps (request, status read, log
//                            line, next step, end lines) and the work at each
//                            step, USB wait, transfer and import, the end
//   DiretorioDNS.cpp         the session's writes of the unit's extension
//                            directory (DNSPABX)
//   EstatisticaExecucao.h/.cpp    the run's statistics: DWNHISTORY row, rows
//                                 left pending, last-run stamp
//   TransferenciaGravacoes.h/.cpp the transfer: FTP download and USB copy
//                                 (the FTP client: ClienteFTP.h/.cpp)
//   ImportacaoGravacoes.h/.cpp    import of a downloaded recordings folder and
//                                 its removals at the unit
//   ArquivamentoGravacoes.h/.cpp  filing of the run's recordings, their
//                                 counters into the statistics, encrypted
//                                 files (the work of one filing:
//                                 ArquivadorGravacao.h/.cpp)
//   BackupArquivosUnidade.h/.cpp  recordings backup to a folder and an FTP
//                                 server
//   BackupBaseDadosUnidade.h/.cpp backup of the unit's database (the work
//                                 itself: service/BackupUnidade)
//   ExportacaoGravacoes.h/.cpp    export of a period, local test run

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/Configuracao.h"
#include "common/DataHora.h"
#include "common/db/Firebird.h"
#include "common/pabx/PABX.h"
#include "service/AlertaEmail.h"
#include "service/BancoServico.h"
#include "service/LacoPrincipal.h"
#include "service/LogServico.h"
#include "service/ThreadServico.h"
#include "service/download/BackupBaseDadosUnidade.h"
#include "service/download/BackupArquivosUnidade.h"
#include "service/download/TransferenciaGravacoes.h"
#include "service/download/EstatisticaExecucao.h"
#include "service/download/ExportacaoGravacoes.h"
#include "service/download/HistoricoDownload.h"
#include "service/download/ImportacaoGravacoes.h"
#include "service/download/ArquivamentoGravacoes.h"
#include "service/download/SessaoPABX.h"
#include "service/download/UnidadePABX.h"

namespace servico {

// What the service hands to every download run. The referenced objects
// belong to the service and outlive its workers.
struct AmbienteDownload {
    LogServico& LogSrv;                  // service log: console queue, GRV file, translator
    BancoServico& Banco;                 // main database parameters, CONFIG snapshot
    AlertasEmail& Alertas;               // alert e-mail queue
    const comum::Relogio& RelogioLocal;  // local clock (tests move it)
    AtualizaSDCardFn AtualizaSDCard;
    // Where a run leaves its statistics row when the database was away at
    // its end (the scheduler's); null: such a row is lost.
    HistoricosPendentes* Pendentes = nullptr;
};

class TPABXDownloadFTP : public ThreadServico {
    // Declared first: the forwards below are bound to them.
    UnidadePABX unidade_;
    AmbienteDownload ambiente_;
    std::shared_ptr<const comum::ConfiguracaoServico> config_;
    EstatisticaExecucao estatistica_;
    TransferenciaGravacoes transferencia_;
    ArquivamentoGravacoes arquivamento_;
    ImportacaoGravacoes importacao_;
    BackupArquivosUnidade backup_;
    ExportacaoGravacoes exportacao_;
    BackupBaseDadosUnidade backupBase_;
    SessaoPABX sessao_;

  public:
    // config: the service's configuration snapshot in force when the run was
    // created; the run keeps it for its whole life.
    TPABXDownloadFTP(int codigoPABX, UnidadePABX unidade, AmbienteDownload ambiente,
                     std::shared_ptr<const comum::ConfiguracaoServico> config);
    ~TPABXDownloadFTP() override;

    // The unit's settings as handed in; the creator may still change them
    // before the run starts, nobody after.
    UnidadePABX& Unidade() { return unidade_; }
    const UnidadePABX& Unidade() const { return unidade_; }

    // ---- The run's own state (run thread). ------------------------------
    // Values of the run's DWNHISTORY row (kept by the run's statistics).
    THistoricoDownload& Historico = estatistica_.Historico;
    // The session's link (kept by the session); null outside it.
    std::unique_ptr<pabx::TPABX>& ClientePABX = sessao_.ClientePABX;
    // The transfer's error lines and what it left at the unit (kept by the
    // transfer, TransferenciaGravacoes.h).
    std::vector<std::string>& ErrosTransferencia = transferencia_.ErrosTransferencia;
    std::set<std::string>& FicamNaUnidade = transferencia_.FicamNaUnidade;
    int GanhoALaw = 0;  // A-law gain of this run's imports

    // ---- PABX session (SessaoPABX.h): forwards. --------------------------
    SessaoPABX& Sessao() { return sessao_; }
    void ProcessaPABX() { sessao_.ProcessaPABX(); }
    // The end the last session reached and its step (tests, reports).
    TFimSessao FimSessao() const { return sessao_.FimSessao(); }
    int PassoFimSessao() const { return sessao_.PassoFimSessao(); }
    // Test seam of the session's steps (SessaoPABX::AoExecutarPasso).
    std::function<void(int passo)>& AoExecutarPasso = sessao_.AoExecutarPasso;

    // ---- Thread log (PABXDownloadFTP.cpp). -------------------------------
    // The unit's monthly import log IMP<yyyymm>.LOG in PastaPABX (when the
    // level passes MascaraLog) and, with `console`, the console line.
    // A lost database connection (a line of LinhaErroBD saying so) is
    // written once per run; every later one of the run is dropped.
    void Log(std::uint16_t nivel, bool console, std::string_view texto);
    // A database operation of the run succeeded: after the loss, says once
    // that the connection is back.
    void ConexaoBDVoltou();

    // ---- Statistics (EstatisticaExecucao.h): forwards. -------------------
    EstatisticaExecucao& Estatistica() { return estatistica_; }
    bool BDRegistraHistoricoDownload(int tipo) {
        return estatistica_.BDRegistraHistoricoDownload(tipo);
    }
    bool BDRegistraUltimoDownload() { return estatistica_.BDRegistraUltimoDownload(); }

    // Helpers for every area of the run (PABXDownloadFTP.cpp).
    comum::DataHora AgoraLocal() const;
    std::string Traduz(std::string_view texto) const;
    const comum::ConfiguracaoServico& Config() const { return *config_; }
    std::shared_ptr<const ConfiguracaoGeral> ConfigGeral() const;
    bd::ParametrosConexao ConexaoPrincipal() const;  // the main database
    bd::ParametrosConexao ConexaoPABX() const;       // BaseDadosPABX with the service's user
    AmbienteDownload& Ambiente() { return ambiente_; }
    // "PABX " + code + ": " + text at level 1 to the consoles, and the same
    // text as an alert e-mail of the failure category.
    void LogAlerta(std::string_view texto);

    // ---- FTP download and USB copy (TransferenciaGravacoes.h): forwards. -
    TransferenciaGravacoes& Transferencia() { return transferencia_; }
    bool DownloadFTP() { return transferencia_.DownloadFTP(); }
    std::int64_t CalculaTamanhoFTP(ClienteFTP& ftp, const std::string& pastaRemota, int nivel = 0) {
        return transferencia_.CalculaTamanhoFTP(ftp, pastaRemota, nivel);
    }
    void CopiaPasta(const std::string& origem, const std::string& destino) {
        transferencia_.CopiaPasta(origem, destino);
    }
    std::int64_t TamanhoPasta(const std::string& pasta) {
        return transferencia_.TamanhoPasta(pasta);
    }
    std::chrono::milliseconds& PausaReconexaoFTP = transferencia_.PausaReconexaoFTP;

    // ---- Import of the downloaded folder (ImportacaoGravacoes.h). --------
    ImportacaoGravacoes& Importacao() { return importacao_; }
    bool ImportaArquivos(pabx::TPABX& pabx) { return importacao_.ImportaArquivos(pabx); }

    // ---- Filing of the recordings (ArquivamentoGravacoes.h). ------------
    ArquivamentoGravacoes& Arquivamento() { return arquivamento_; }

    // ---- Backup of the unit's database (BackupBaseDadosUnidade.h). -------
    BackupBaseDadosUnidade& BackupDaBase() { return backupBase_; }

    // ---- Recordings backup (BackupArquivosUnidade.h): forwards. ---------
    BackupArquivosUnidade& BackupDeArquivos() { return backup_; }
    bool BackupArquivos(bool somenteFormatoProprio) {
        return backup_.BackupArquivos(somenteFormatoProprio);
    }
    bool BackupArquivos(const std::vector<std::string>& arquivos) {
        return backup_.BackupArquivos(arquivos);
    }
    std::filesystem::path& TabelaFstab = backup_.TabelaFstab;
    std::filesystem::path& TabelaMontagens = backup_.TabelaMontagens;

    // ---- Export, local run (ExportacaoGravacoes.h): forwards. -----------
    ExportacaoGravacoes& Exportacao() { return exportacao_; }
    bool ExportaGravacoes(const comum::DataHora& inicio, const comum::DataHora& fim) {
        return exportacao_.ExportaGravacoes(inicio, fim);
    }
    void ProcessaLocal() { exportacao_.ProcessaLocal(); }

  protected:
    void Execute() override;

  private:
    // The import log file of the month in use (its name found once a month).
    std::string mesLog_;
    std::filesystem::path arquivoLog_;

    // The run's database connection: 0 never lost, 1 lost (said), 2 back
    // (said); each is said once per run.
    std::atomic<int> conexaoBD_{0};
};

}  // namespace servico
