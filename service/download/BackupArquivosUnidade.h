#pragma once
// BackupArquivosUnidade: the recordings backup of a download run. The unit's
// working files go to a folder (typically a network share) and to an FTP
// server, each target with its own format setting in the CONFIG row (2 Ogg
// copies, 3 encrypted copies, else the downloaded recordings), each
// recording's description with it, below "PABX<code>/<L1>/<L2>/".
//
// It owns the mount tables the folder target is checked against; what it
// needs from its run (the unit, the service's configuration and its CONFIG
// snapshot, the run's log, alert and stop request) is handed in
// (LigacaoBackupArquivos) and must outlive it.
//
// The folder target's pass is BackupPasta's, the FTP target's BackupFTP's,
// and the store of the copies that wait for a target PendentesBackup's.
//
// Threads: used by the run's own thread only; each call reads one
// configuration snapshot and makes its own FTP client.
//
// A target's pass owes it what an earlier pass could not copy, then this
// call's files. What a target did not get is kept for it below
// PastaPABX/BACKUPPENDENTE/<PASTA|FTP>/<L1>/<L2>/ (a hard link where the file
// system allows it), outside the tree the run deletes: a failed or stopped
// pass keeps there the files of this call it did not send before it ends, and
// a file waiting there is dropped once its copy is whole at the target. Until
// then the working tree holds this call's files: a service killed before or
// during the pass leaves the tree, and the next run keeps what that tree
// holds filed (GuardaArvoreAnterior) before it deletes it. So no copy owed
// is lost at any moment.
//
// Below the folder target (a share others may write to) nothing is made or
// written through a link: a link found there fails the target's pass, named
// in its alert, and the copies wait.
//
// A folder target's copies count once they are on its disk: the pass syncs
// each file system it wrote on (the target's, and any mounted below it) once
// before it drops what waits for them, and a copy that waits is written
// again, whatever its size at the target, until a pass synced it.
//
// Errors: the first error of a target (a stop request, a lost connection or
// a full FTP server included) ends that target's pass; a file the FTP server
// refuses is logged and the pass goes on with the next. The pass's failure is
// logged and mailed (Alerta) with the number of recordings that wait for the
// target and the files that could be neither sent nor kept; the other target
// still runs. Nothing throws.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "common/Configuracao.h"
#include "service/ConfiguracaoGeral.h"
#include "service/download/ContextoParte.h"
#include "service/download/UnidadePABX.h"

namespace servico {

// What a backup needs from its run. The referenced objects outlive it.
struct LigacaoBackupArquivos {
    int CodigoPABX = 0;
    const UnidadePABX& Unidade;                // the working folder
    const comum::ConfiguracaoServico& Config;  // the FTP time-out and certificate check
    // The service's CONFIG snapshot in force (the targets).
    std::function<std::shared_ptr<const ConfiguracaoGeral>()> ConfigGeral;
    ContextoParte Contexto;  // the run's log, translator and stop request
    // A target's failure: logged for the consoles and mailed as an alert.
    std::function<void(std::string_view texto)> Alerta;
};

// What a backup call did.
struct ResultadoBackup {
    // Every target that is on holds all it is owed.
    bool Completo = true;
    // This call's files that a target neither got nor could keep waiting for
    // it: the working tree that holds them must stay.
    std::vector<std::string> NaoGuardados;
    explicit operator bool() const { return Completo; }
};

class BackupArquivosUnidade {
  public:
    explicit BackupArquivosUnidade(LigacaoBackupArquivos ligacao);

    // The backup of the working files of each target's format (with
    // `somenteFormatoProprio`, only the files of that format's extension).
    ResultadoBackup BackupArquivos(bool somenteFormatoProprio);
    // The backup of the files given (the export hands the ones it wrote):
    // every one of them goes to each target whatever its format, but for a
    // target of encrypted copies, which gets those alone (not Completo when
    // a target failed or the run was asked to stop).
    ResultadoBackup BackupArquivos(const std::vector<std::string>& arquivos);
    // The working tree an earlier run left (a killed service's, or a stopped
    // run's) is about to be deleted: the files of each target's format that
    // run filed, which the unit may no longer hold, are kept for each target
    // that is on, so its next pass sends them. Files the run only downloaded
    // stay out: the new run fetches and files them again. False when one
    // could not be kept (logged): the tree must then stay.
    bool GuardaArvoreAnterior();
    // True when `destino` already holds as many bytes as the source (nothing
    // is copied); else a copy through a temporary name beside it, renamed
    // into place once whole. A link under `destino` is refused, not followed.
    static bool CopiaArquivoBackup(const std::string& origem, const std::string& destino);
    // The description of a recording file: its folder + "R" + characters 2
    // to 8 of its name + ".XML", found there without regard to case.
    static std::string ArquivoXMLBackup(const std::string& arquivo);

    // Mount tables the folder target is checked against (tests hand theirs).
    std::filesystem::path TabelaFstab{"/etc/fstab"};
    std::filesystem::path TabelaMontagens{"/proc/self/mountinfo"};
    // Puts what was written on the file system of the descriptor given on
    // its disk, as syncfs(2) answers (tests fail it as a disk's write-back can).
    std::function<int(int descritor)> SincronizaDisco = [](int descritor) {
        return ::syncfs(descritor);
    };

  private:
    LigacaoBackupArquivos ligacao_;
};

}  // namespace servico
