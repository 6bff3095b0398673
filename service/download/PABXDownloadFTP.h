#pragma once
// TPABXDownloadFTP: one download run for one PABX unit. The scheduler creates
// it (not started) with the unit's settings (UnidadePABX, handed in and kept
// by the run) and lists it; the main loop starts
// it; its body serves an operator's export request, runs the PABX session (or
// the local test run), backs up the unit's database when due, and ends. The
// base class marks it finished (state 2) and the main loop frees it.
//
// Ownership: the thread object owns the parts it is composed of: its
// statistics (EstatisticaExecucao: the row's values and the row's own
// connection), the transfer (TransferenciaGravacoes), the filing
// (ArquivamentoGravacoes, which keeps the run's A-law gain), the import
// (ImportacaoGravacoes), the recordings backup (BackupArquivosUnidade), the
// export and local test run (ExportacaoGravacoes), the backup of the unit's
// database (BackupBaseDadosUnidade) and the PABX session (SessaoPABX, which
// owns the link object while it runs). Each part is handed what it needs
// from the run (its Ligacao* record: the unit, the run's log, clock,
// databases and alert line, and the other parts' work it calls) and lives as
// long as the run. Outside the run the service uses the unit, the statistics
// row and the thread's start and stop; tests that drive a whole run and then
// look into one part reach it through the run's accessor of that part. The
// service's log, database settings, alert queue and clock are handed in
// (AmbienteDownload) and must outlive the thread: the service joins every
// worker before it frees them.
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
//   ArquivamentoGravacoes.h/.cpp  filing of the run's recordings with the
//                                 run's A-law gain, their counters into the
//                                 statistics, the decryption of a filed file
//                                 (the work of one filing:
//                                 ArquivadorGravacao.h/.cpp)
//   BackupArquivosUnidade.h/.cpp  recordings backup to a folder and an FTP
//                                 server
//   BackupBaseDadosUnidade.h/.cpp backup of the unit's database: the
//                                 decision, the gbak backup, its record and
//                                 the unit folder's log cleanup
//   ExportacaoGravacoes.h/.cpp    export of a period, local test run

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/Configuracao.h"
#include "common/DataHora.h"
#include "common/Relogio.h"
#include "common/db/Firebird.h"
#include "service/AlertaEmail.h"
#include "service/BancoServico.h"
#include "service/ConfiguracaoGeral.h"
#include "service/LogServico.h"
#include "service/ThreadServico.h"
#include "service/download/ArquivamentoGravacoes.h"
#include "service/download/BackupArquivosUnidade.h"
#include "service/download/BackupBaseDadosUnidade.h"
#include "service/download/EstatisticaExecucao.h"
#include "service/download/ExportacaoGravacoes.h"
#include "service/download/HistoricoDownload.h"
#include "service/download/ImportacaoGravacoes.h"
#include "service/download/SessaoPABX.h"
#include "service/download/TransferenciaGravacoes.h"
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
    // Values of the run's DWNHISTORY row; the creator clears or marks it
    // before the run starts.
    THistoricoDownload& Historico() { return estatistica_.Historico; }

    // The run's log, the one its parts write through: the unit's monthly
    // import log IMP<yyyymm>.LOG in PastaPABX (when the level passes
    // MascaraLog) and, with `console`, the console line. A lost database
    // connection (a line of LinhaErroBD saying so) is written once per run;
    // every later one of the run is dropped.
    void Log(std::uint16_t nivel, bool console, std::string_view texto);

    // The parts, for tests that drive a whole run and then look into one.
    EstatisticaExecucao& Estatistica() { return estatistica_; }
    SessaoPABX& Sessao() { return sessao_; }
    TransferenciaGravacoes& Transferencia() { return transferencia_; }
    ImportacaoGravacoes& Importacao() { return importacao_; }
    ArquivamentoGravacoes& Arquivamento() { return arquivamento_; }
    BackupArquivosUnidade& BackupDeArquivos() { return backup_; }
    ExportacaoGravacoes& Exportacao() { return exportacao_; }

  protected:
    void Execute() override;

  private:
    // What the parts take from the run (PABXDownloadFTP.cpp).
    // The run's log, translator and stop request, as every part takes them.
    ContextoParte Contexto();
    // A database operation of the run succeeded: after the loss, says once
    // that the connection is back.
    void ConexaoBDVoltou();
    comum::DataHora AgoraLocal() const;
    std::string Traduz(std::string_view texto) const;
    std::shared_ptr<const ConfiguracaoGeral> ConfigGeral() const;
    bd::ParametrosConexao ConexaoPrincipal() const;  // the main database
    bd::ParametrosConexao ConexaoPABX() const;       // BaseDadosPABX with the service's user
    // "PABX " + code + ": " + text at level 1 to the consoles, and the same
    // text as an alert e-mail of the failure category.
    void LogAlerta(std::string_view texto);

    // Declared in the order they are made: a part is handed the ones above it.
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

    // The import log file of the month in use (its name found once a month).
    std::string mesLog_;
    std::filesystem::path arquivoLog_;

    // The run's database connection: 0 never lost, 1 lost (said), 2 back
    // (said); each is said once per run.
    std::atomic<int> conexaoBD_{0};
};

}  // namespace servico
