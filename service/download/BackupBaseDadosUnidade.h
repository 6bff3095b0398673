#pragma once
// BackupBaseDadosUnidade: the backup of the unit's database at the end of a
// download run, and the cleanup of the unit folder's monthly logs:
//  - the decision (HoraBackup): the folder's log cleanup once a day, then
//    whether CFG_DBBACKUP calls for a backup, by the server's clock, since
//    the unit's UltimoBackupBD;
//  - the backup (BackupBaseDados): gbak of GRVPAB<nnn>.FDB under a temporary
//    name in CFG_DBDSTPATH, renamed into place when whole; a failure is
//    logged and alerted;
//  - its record (BDRegistraBackup): PABX.PAB_ULTBACKUPBD := now, and the
//    unit's UltimoBackupBD with it.
//
// The decision reads one configuration snapshot and keeps it: the backup
// that follows goes where the decision saw, whatever the service reloads
// meanwhile. The unit's settings are read at each call; BDRegistraBackup
// writes the unit's UltimoBackupBD.
//
// It owns nothing but that snapshot; what it needs from its run is handed in
// (LigacaoBackupBaseDados) and must outlive it.
//
// Threads: used by the run's own thread only; a gbak it runs is ended when
// the run is asked to stop.
//
// Errors: reported through the results, the run's log (every line to the
// consoles too) and, for a backup that failed, an alert e-mail.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/Configuracao.h"
#include "common/Relogio.h"
#include "common/db/Firebird.h"
#include "service/AlertaEmail.h"
#include "service/BancoServico.h"
#include "service/ConfiguracaoGeral.h"
#include "service/TemposLimpezaLog.h"
#include "service/download/ContextoParte.h"
#include "service/download/UnidadePABX.h"

namespace servico {

// What the unit's database backup needs from its run. The referenced objects
// outlive it.
struct LigacaoBackupBaseDados {
    int CodigoPABX = 0;
    UnidadePABX& Unidade;                      // working folder, UltimoBackupBD (written)
    const comum::ConfiguracaoServico& Config;  // program folder (VERUZADU.INI)
    // Main database, server clock, the databases' folder on the server.
    BancoServico& Banco;
    // The service's CONFIG snapshot in force (CFG_DBBACKUP, CFG_DBDSTPATH).
    std::function<std::shared_ptr<const ConfiguracaoGeral>()> ConfigGeral;
    AlertasEmail& Alertas;                               // a backup that failed
    TemposLimpezaLog& Limpeza;                           // the log cleanup, once a day
    const comum::Relogio& Relogio;                       // the local clock
    std::function<bd::ParametrosConexao()> ConexaoPABX;  // the unit's database
    ContextoParte Contexto;  // the run's log, translator and stop request
};

class BackupBaseDadosUnidade {
  public:
    explicit BackupBaseDadosUnidade(LigacaoBackupBaseDados ligacao);

    // Log cleanup once a day, then whether the backup is due; takes the
    // snapshot the backup will use.
    bool HoraBackup();
    bool BackupBaseDados();
    // PAB_ULTBACKUPBD := now, and the unit's UltimoBackupBD gets the
    // server's time. Error tag "UPDWAT".
    bool BDRegistraBackup();
    // Removes the unit folder's "<three letters><yyyymm>.LOG" files of the
    // months the cleanup no longer keeps.
    void LimpaLogs();

  private:
    // The snapshot in use (taken now when none was).
    std::shared_ptr<const ConfiguracaoGeral> Configuracao();
    // Attachments to the unit's database and its server-side folder; 0 and
    // `pasta` unchanged on an error (tag "LOADUSR").
    int BDUsuariosConectados(std::string& pasta);
    void Log(std::uint16_t nivel, const std::string& texto) const;
    std::string Traduz(std::string_view texto) const;

    LigacaoBackupBaseDados ligacao_;
    // The configuration snapshot HoraBackup decided on, kept for the backup.
    std::shared_ptr<const ConfiguracaoGeral> configBackup_;
};

}  // namespace servico
