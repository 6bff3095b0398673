/*
 * Keeps at most one service per program folder through an fcntl write lock on the folder's lock
 * file, held by TravaInstancia's descriptor until that object is destroyed or the process ends.
 * Adquire opens or creates the file and tries the lock without waiting; on a conflict,
 * PidDonoTrava supplies the holder's pid for the refusal text. GravaArquivoPid writes this
 * process's pid through a temporary file and a rename. RemoveArquivoPid deletes the file only when
 * it names this process.
 */
#include "service/InstanciaServico.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/ServiceControl.h"

using namespace comum;

namespace servico {

std::string TextoJaEmExecucao(int pid) {
    return "O serviço já está em execução (pid " + std::to_string(pid) + ")";
}

// Closing the descriptor releases the record lock.
TravaInstancia::~TravaInstancia() {
    if (fd_ >= 0) close(fd_);
}

bool TravaInstancia::Adquire(const std::filesystem::path& pasta, std::string& erro) {
    const auto caminho = pasta / kArquivoTrava;
    // O_CLOEXEC keeps the descriptor out of programs this process executes.
    const int fd = open(caminho.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        erro = "Não foi possível abrir " + caminho.string() + ": " + std::strerror(errno);
        return false;
    }
    // A record lock rather than flock: another process can ask who holds it
    // (F_GETLK) without taking it, so a query never makes a start fail.
    struct flock l {};
    // The zeroed l_start and l_len make the lock cover the whole file, however long it grows.
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    // F_SETLK never waits; POSIX allows either EACCES or EAGAIN for a lock held by another
    // process.
    if (fcntl(fd, F_SETLK, &l) != 0) {
        // errno is saved first because close may change it.
        const int e = errno;
        close(fd);
        if (e == EACCES || e == EAGAIN) {
            const int dono = PidDonoTrava(pasta);
            erro = TextoJaEmExecucao(dono);
        } else {
            erro = "Não foi possível travar " + caminho.string() + ": " + std::strerror(e);
        }
        return false;
    }
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
    return true;
}

bool GravaArquivoPid(const std::filesystem::path& pasta, std::string& erro) {
    const auto destino = pasta / kArquivoPid;
    // The pid in the temporary name keeps two processes from ever writing the same temporary file.
    const auto temp = destino.string() + ".tmp" + std::to_string(getpid());
    const auto falha = [&](int e) {
        erro = "Não foi possível gravar " + destino.string() + ": " + std::strerror(e);
        std::error_code ec;
        std::filesystem::remove(temp, ec);
        return false;
    };
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return falha(errno);
    const std::string texto = std::to_string(getpid()) + "\n";
    const bool escrito =
        write(fd, texto.data(), texto.size()) == static_cast<ssize_t>(texto.size());
    // errno is read right after write; a short write that set no errno is reported as EIO.
    const int e = errno;
    // close is checked as well, since a delayed write error can surface only there.
    if (close(fd) != 0 || !escrito) return falha(escrito ? errno : (e ? e : EIO));
    // rename replaces the pid file in one step, so a reader sees either the old pid or the new
    // one.
    if (rename(temp.c_str(), destino.c_str()) != 0) return falha(errno);
    return true;
}

void RemoveArquivoPid(const std::filesystem::path& pasta) {
    // A second instance that was refused its start never deletes the running service's file.
    if (LeArquivoPid(pasta) == getpid()) {
        std::error_code ec;
        std::filesystem::remove(pasta / kArquivoPid, ec);
    }
}

}  // namespace servico
