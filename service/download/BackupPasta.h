#pragma once
// BackupPasta: the folder target of the recordings backup (typically a
// network share), CFG_NETDSTPATH + "PABX<code>/<L1>/<L2>/<name>".
//
// Below the target (a share others may write to) nothing is made or written
// through a link: a link found there fails the pass, named in its text. A
// copy goes through a temporary name beside its target, renamed into place
// once whole; a file of the source's size already there is not copied again.
// The pass's copies count once one sync of the target's file system put them
// on disk.
//
// One object per pass, on the run's own thread. Errors: the first one ends
// the pass and is returned as its text; nothing throws.

#include <filesystem>
#include <set>
#include <string>

#include "service/download/AlvoBackup.h"
#include "service/download/PendentesBackup.h"

namespace servico {

class BackupPasta {
  public:
    // `fstab` and `montagens`: the mount tables the target is checked against.
    BackupPasta(const AlvoBackup& alvo, std::filesystem::path fstab,
                std::filesystem::path montagens);

    // Sends the pass's items in order, each with its description; marks each
    // one done once it is on the target's disk. The error text that ended
    // the pass, empty when it went whole.
    std::string Envia(PassagemBackup& passagem);

    // True when `destino` already holds as many bytes as the source (nothing
    // is copied); else a copy through a temporary name beside it, renamed
    // into place once whole. A link under `destino` is refused, not followed.
    static bool CopiaArquivo(const std::string& origem, const std::string& destino);

  private:
    std::string CopiaParaPasta(int raiz, const std::string& destino, const ItemBackup& item);
    void ApagaTemporariosDeCopia(int pasta, const std::string& caminho);
    std::string Sincroniza(int raiz, const std::string& destino);

    const AlvoBackup& alvo_;
    std::filesystem::path fstab_, montagens_;
    std::set<std::string> pastasVistas_;  // target folders this pass came to
};

}  // namespace servico
