#pragma once
// BackupBaseDadosUnidade: the backup of the unit's database at the end of a
// download run: the decision (HoraBackup), the backup (BackupBaseDados) and
// its record in the main database (BDRegistraBackup). The work itself is
// BackupUnidade's; this part hands it the run's unit, folders, databases,
// log, clock and stop request.
//
// The decision reads one configuration snapshot and keeps it: the backup
// that follows goes where the decision saw, whatever the service reloads
// meanwhile. The unit's settings are read at each call; BDRegistraBackup
// writes the unit's UltimoBackupBD.
//
// It owns nothing but that snapshot; what it needs from its run is handed in
// (LigacaoBackupBaseDados) and must outlive it.
//
// Threads: used by the run's own thread only.
//
// Errors: reported through the results and the run's log (BackupUnidade's
// lines and alerts).

#include <functional>
#include <memory>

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

class BackupUnidade;  // the work itself (service/BackupUnidade.h)

// What the unit's database backup needs from its run. The referenced objects
// outlive it.
struct LigacaoBackupBaseDados {
    int CodigoPABX = 0;
    UnidadePABX& Unidade;                      // working folder, database, UltimoBackupBD (written)
    const comum::ConfiguracaoServico& Config;  // program folder (VERUZADU.INI)
    BancoServico& Banco;                       // main database, server clock, CONFIG
    AlertasEmail& Alertas;                     // a backup that failed
    TemposLimpezaLog& Limpeza;                 // the unit folder's log cleanup, once a day
    const comum::Relogio& Relogio;             // the local clock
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
    // PAB_ULTBACKUPBD := now, and the unit's UltimoBackupBD with it.
    bool BDRegistraBackup();

  private:
    BackupUnidade Backup();

    LigacaoBackupBaseDados ligacao_;
    // The configuration snapshot HoraBackup decided on, kept for the backup.
    std::shared_ptr<const ConfiguracaoGeral> configBackup_;
};

}  // namespace servico
