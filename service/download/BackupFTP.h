#pragma once
// BackupFTP: the FTP target of the recordings backup: below the login
// folder, "PABX<code>/<L1>/<L2>/<name>", each recording's description with it.
//
// One object per pass, on the run's own thread; it makes its own FTP client.
// A file the server already holds whole (same size) is not sent again.
//
// Errors: the first error (a stop request, a lost connection or a full server
// included) ends the pass and is returned as its text; a file the server
// refuses is logged, set down in the pass and the pass goes on with the next.
// Nothing throws.

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "service/download/AlvoBackup.h"
#include "service/download/PendentesBackup.h"

namespace servico {

class ClienteFTP;

class BackupFTP {
  public:
    explicit BackupFTP(const AlvoBackup& alvo) : alvo_(alvo) {}

    // Sends the pass's items in order, each with its description; marks each
    // one done once the server holds it. The error text that ended the pass,
    // empty when none did.
    std::string Envia(PassagemBackup& passagem);

  private:
    std::string EnviaItem(ClienteFTP& ftp, const std::string& pasta, PassagemBackup& passagem,
                          ItemBackup& item);
    // `arquivo` to pasta/nome, unless the server holds a file of its size
    // there. Throws ErroFTP as ClienteFTP::Envia.
    void Envia(ClienteFTP& ftp, const std::string& pasta, const std::string& nome,
               const std::string& arquivo);
    void PastaUnidade(ClienteFTP& ftp, std::set<std::string>& existentes);

    const AlvoBackup& alvo_;
    // The files of each folder at the server (by its path) and their sizes,
    // listed once per pass and kept up to date by its uploads.
    std::map<std::string, std::map<std::string, std::int64_t>> tamanhos_;
};

}  // namespace servico
