/*
 * Keeps one running console per key: the constructor takes a non-blocking exclusive flock on a
 * lock file and, when it gets it, listens on a local socket beside it. A later start, whose lock
 * attempt fails, calls AtivaPrimeira to connect to that socket, and the first instance answers
 * each connection by calling AoPedirAtivacao. The lock lives as long as fd_ stays open, and the
 * destructor shuts the server before closing it.
 */
#include "console/InstanciaUnica.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/Configuracao.h"

using namespace comum;

namespace console {

namespace {

std::string PastaRuntime(const std::string& dada) {
    if (!dada.empty()) return dada;
    // $XDG_RUNTIME_DIR is used only when it is set, non-empty and writable by this process;
    // otherwise the files go to /tmp.
    if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r && ::access(r, W_OK) == 0) return r;
    return "/tmp";
}

}  // namespace

std::string InstanciaUnica::ChavePadrao() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ChaveDe(exe.string(), PastaPrograma());
}

std::string InstanciaUnica::ChaveDe(const std::string& executavel,
                                    const std::string& pastaPrograma) {
    const std::string base = executavel + "\n" + pastaPrograma;
    // The 24 hex characters are the first 12 bytes of the SHA-256 digest, and the newline keeps
    // the two paths apart in the hashed text.
    return QCryptographicHash::hash(QByteArray::fromStdString(base), QCryptographicHash::Sha256)
        .toHex()
        .left(24)
        .toStdString();
}

InstanciaUnica::InstanciaUnica(const std::string& chave, const std::string& pastaRuntime,
                               QObject* pai)
    : QObject(pai) {
    const std::string pasta = PastaRuntime(pastaRuntime);
    // The user id in both names keeps different users apart in a shared folder such as /tmp.
    nome_ = pasta + "/veruzadu-" + std::to_string(::getuid()) + "-" + chave + ".sock";
    arquivoTrava_ = pasta + "/veruzadu-" + std::to_string(::getuid()) + "-" + chave + ".lock";
    const int fd = ::open(arquivoTrava_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        erroTrava_ = arquivoTrava_ + ": " + std::strerror(errno);
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK means another instance holds the lock, so erroTrava_ stays empty and fd_
        // stays -1.
        if (errno != EWOULDBLOCK) erroTrava_ = arquivoTrava_ + ": " + std::strerror(errno);
        ::close(fd);
        return;
    }
    fd_ = fd;
    // Under the lock no other instance listens: a socket file left is a dead one's.
    QLocalServer::removeServer(QString::fromStdString(nome_));
    servidor_ = std::make_unique<QLocalServer>();
    servidor_->setSocketOptions(QLocalServer::UserAccessOption);
    if (servidor_->listen(QString::fromStdString(nome_))) {
        connect(servidor_.get(), &QLocalServer::newConnection, this, [this] {
            // The request's bytes are never read: any connection counts as a request, and each
            // socket deletes itself once it is disconnected.
            while (QLocalSocket* s = servidor_->nextPendingConnection()) {
                connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
                s->disconnectFromServer();
                if (AoPedirAtivacao) AoPedirAtivacao();
            }
        });
    }
}

InstanciaUnica::~InstanciaUnica() {
    // The server is closed before the lock is released, so no new first instance can take the lock
    // while this one still listens.
    if (servidor_) servidor_->close();
    servidor_.reset();
    if (fd_ >= 0) ::close(fd_);
}

bool InstanciaUnica::AtivaPrimeira(int limiteMs) {
    QElapsedTimer relogio;
    relogio.start();
    // The first instance may be starting up and not listen yet: try a few times.
    while (relogio.elapsed() < limiteMs) {
        QLocalSocket s;
        s.connectToServer(QString::fromStdString(nome_));
        if (s.waitForConnected(
                std::max<int>(100, limiteMs - static_cast<int>(relogio.elapsed())))) {
            s.write("ativa\n");
            s.waitForBytesWritten(500);
            s.disconnectFromServer();
            return true;
        }
        QThread::msleep(100);
    }
    return false;
}

}  // namespace console
