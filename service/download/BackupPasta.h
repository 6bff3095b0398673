#pragma once
// BackupPasta: the folder target of the recordings backup (typically a
// network share), CFG_NETDSTPATH + "PABX<code>/<L1>/<L2>/<name>".
//
// Below the target (a share others may write to) nothing is made or written
// through a link: a link found there fails the pass, named in its text. A
// copy goes through a temporary name beside its target, renamed into place
// once whole; a file of the source's size already there is not copied again.
// The pass's copies count once one sync of each file system the pass wrote
// on (the target's, and any mounted below it) put them on disk; a copy that
// waited is written again, whatever its size at the target, until then.
//
// One object per pass, on the run's own thread. Errors: the first one ends
// the pass and is returned as its text; nothing throws.

#include <filesystem>
#include <functional>
#include <utility>

#include <sys/types.h>
#include <map>
#include <set>
#include <string>

#include "service/download/AlvoBackup.h"
#include "service/download/PendentesBackup.h"

namespace servico {

class BackupPasta {
  public:
    // `fstab` and `montagens`: the mount tables the target is checked
    // against; `sincroniza`: syncfs(2) or a test's stand-in.
    BackupPasta(const AlvoBackup& alvo, std::filesystem::path fstab,
                std::filesystem::path montagens, std::function<int(int)> sincroniza);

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
    // Notes the file system of the folder `pasta` (named `caminho`) as one
    // the pass writes on.
    void Escreveu(int pasta, const std::string& caminho);
    // What the pass wrote reaches the disks: one sync of each file system it
    // wrote on (a folder below the target may be another disk's mount point).
    // The error text, empty when every sync succeeded.
    std::string Sincroniza();

    const AlvoBackup& alvo_;
    std::filesystem::path fstab_, montagens_;
    std::function<int(int)> sincroniza_;
    std::set<std::string> pastasVistas_;  // target folders this pass came to
    // One folder of each file system the pass wrote on, by device: its
    // descriptor (closed with the entry) and its path for texts.
    struct Disco {
        int pasta = -1;
        std::string caminho;
        Disco(int p, std::string c) : pasta(p), caminho(std::move(c)) {}
        Disco(Disco&& o) noexcept
            : pasta(std::exchange(o.pasta, -1)), caminho(std::move(o.caminho)) {}
        Disco(const Disco&) = delete;
        Disco& operator=(const Disco&) = delete;
        Disco& operator=(Disco&&) = delete;
        ~Disco();
    };
    std::map<dev_t, Disco> discos_;
};

}  // namespace servico
