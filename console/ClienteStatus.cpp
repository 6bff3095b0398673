/*
 * Runs a TCP client on a worker thread and hands what it reads to the main thread. ClienteStatus
 * lives on the main thread: it numbers each connection and posts opens, closes and writes to
 * TrabalhoStatus through the contexto object on the worker. TrabalhoStatus owns the socket, the
 * connect timer and the line reader, and posts connected, failed, closed and reply batches back
 * through receptor. Both sides tag each call with the connection number and drop calls whose
 * number is no longer current. Shared atomics carry the log switch and the drop counters between
 * the threads.
 */
#include "console/ClienteStatus.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include "console/PostaEm.h"
#include "common/Texto.h"
#include "common/Traducao.h"
#include "console/UtilConsole.h"

using namespace comum;

namespace console {

// The reader's side: created on the main thread, then touched only on the
// reader's thread (through queued calls to `contexto`).
struct TrabalhoStatus {
    QObject* contexto = nullptr;  // lives on the reader's thread
    QObject* receptor = nullptr;  // lives on the main thread
    std::unique_ptr<QTcpSocket> socket;
    std::unique_ptr<QTimer> limite;
    std::unique_ptr<status::LeitorLinhas> leitor;
    // The connection this side serves now; 0 after Fecha, so late signals of an older socket match
    // nothing.
    int conexao = 0;
    // Set by the connected signal; it decides whether Termina reports fechado or falhou.
    bool conectou = false;
    std::shared_ptr<std::atomic<bool>> recebeLog;
    std::shared_ptr<std::atomic<long long>> logsDescartados, linhasLongas;
    // Set by the client; run on the main thread through `receptor`.
    std::function<void(int)> conectado, fechado;
    std::function<void(int, std::string)> falhou;
    std::function<void(int, std::vector<status::Resposta>)> respostas;

    template <class F> void Posta(F f) { PostaEm(receptor, std::move(f)); }

    // `agora`: freed here (the thread is ending); else later, since this may
    // run inside one of the socket's own signals.
    void Fecha(bool agora = false) {
        if (limite) limite->stop();
        if (socket) {
            // All signal links are cut before abort, so the abort cannot call back into these
            // handlers.
            socket->disconnect();
            socket->abort();
            if (agora)
                socket.reset();
            else
                socket.release()->deleteLater();
        }
        conexao = 0;
        conectou = false;
    }

    void Le() {
        if (!socket) return;
        const QByteArray bytes = socket->readAll();
        if (bytes.isEmpty()) return;
        std::vector<std::string> linhas;
        // The drop count is compared before and after, so only lines dropped by this read are
        // counted: a count going from 2 to 4 adds 2.
        const std::size_t antes = leitor->Descartadas();
        leitor->Recebe(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                       linhas);
        if (leitor->Descartadas() != antes) {
            *linhasLongas += static_cast<long long>(leitor->Descartadas() - antes);
            GravaLogConsole("Serviço Gravação Quv: linha acima de " +
                            std::to_string(leitor->Limite()) + " bytes descartada");
        }
        std::vector<status::Resposta> lote;
        for (const std::string& l : linhas) {
            // Wire bytes are turned from Latin-1 into UTF-8 before they are read; lines read as
            // Nenhuma are skipped.
            status::Resposta r = status::InterpretaResposta(Latin1ParaUtf8(l));
            if (r.tipo == status::TipoResposta::Nenhuma) continue;
            // With the live log off, log lines are dropped here on the worker and counted, so they
            // never reach the main thread.
            if (r.tipo == status::TipoResposta::Log && !recebeLog->load()) {
                ++*logsDescartados;
                continue;
            }
            lote.push_back(std::move(r));
        }
        if (!lote.empty())
            Posta([f = respostas, n = conexao, lote = std::move(lote)] { f(n, lote); });
    }

    // The connection ended: a failure to open it, or the end of an open one.
    void Termina(const std::string& erro) {
        // Taken before Fecha resets conexao to 0, so the posted event carries the right number.
        const int n = conexao;
        if (conectou) {
            // A last read before the close is reported, so bytes still buffered in the socket
            // reach the main thread first.
            Le();
            Posta([f = fechado, n] { f(n); });
        } else {
            Posta([f = falhou, n, erro] { f(n, erro); });
        }
        Fecha();
    }

    void Abre(int n, const QString& host, quint16 porta) {
        // Any earlier socket goes first, and its handlers are cut with it.
        Fecha();
        conexao = n;
        leitor = std::make_unique<status::LeitorLinhas>(status::kLimiteLinhaResposta);
        socket = std::make_unique<QTcpSocket>();
        QTcpSocket* s = socket.get();
        // Each handler captures n and does nothing once conexao has moved on to another
        // connection.
        QObject::connect(s, &QTcpSocket::connected, s, [this, n] {
            if (conexao != n) return;
            conectou = true;
            limite->stop();
            Posta([f = conectado, n] { f(n); });
        });
        QObject::connect(s, &QAbstractSocket::errorOccurred, s, [this, n, s] {
            if (conexao == n) Termina(s->errorString().toStdString());
        });
        QObject::connect(s, &QAbstractSocket::disconnected, s, [this, n] {
            if (conexao == n) Termina({});
        });
        QObject::connect(s, &QIODevice::readyRead, s, [this, n] {
            if (conexao == n) Le();
        });
        // The timer is kept across connections; only its old timeout link is removed before the
        // new one is attached.
        if (!limite) {
            limite = std::make_unique<QTimer>();
            limite->setSingleShot(true);
        }
        limite->disconnect();
        QObject::connect(limite.get(), &QTimer::timeout, limite.get(), [this, n] {
            // It acts only if connected never came; Termina then reports falhou with the time-out
            // text.
            if (conexao == n && !conectou) Termina(Traduz("Tempo de conexão esgotado"));
        });
        limite->start(ClienteStatus::kLimiteConexaoMs);
        // The timer started before this call, so a host-name lookup counts toward the
        // kLimiteConexaoMs bound.
        s->connectToHost(host, porta, QIODevice::ReadWrite, QAbstractSocket::IPv4Protocol);
    }
};

// contexto is moved to the worker before the thread starts, so every call posted to it runs there.
ClienteStatus::ClienteStatus(Eventos eventos) : eventos_(std::move(eventos)) {
    receptor_ = std::make_unique<QObject>();
    thread_ = std::make_unique<QThread>();
    thread_->setObjectName("ClienteStatus");
    trabalho_ = std::make_shared<TrabalhoStatus>();
    TrabalhoStatus& t = *trabalho_;
    t.receptor = receptor_.get();
    t.contexto = new QObject;
    t.contexto->moveToThread(thread_.get());
    t.recebeLog = recebeLog_;
    t.logsDescartados = logsDescartados_;
    t.linhasLongas = linhasLongas_;
    // Only the connection open now gets through.
    t.conectado = [this](int n) {
        if (n != conexao_) return;
        conectado_ = true;
        if (eventos_.conectado) eventos_.conectado(n);
    };
    t.falhou = [this](int n, const std::string& erro) {
        if (n != conexao_) return;
        // A failure clears the connection, so Aberto and Conexao report none until the next Abre.
        conexao_ = 0;
        conectado_ = false;
        if (eventos_.falhou) eventos_.falhou(n, erro);
    };
    t.fechado = [this](int n) {
        if (n != conexao_) return;
        conexao_ = 0;
        conectado_ = false;
        if (eventos_.fechado) eventos_.fechado(n);
    };
    t.respostas = [this](int n, const std::vector<status::Resposta>& r) {
        if (n == conexao_ && eventos_.respostas) eventos_.respostas(n, r);
    };
    thread_->start();
}

ClienteStatus::~ClienteStatus() {
    conexao_ = 0;
    QObject* contexto = trabalho_->contexto;
    // The worker closes the socket, frees socket and timer on its own thread, then ends its loop;
    // the captured shared_ptr keeps TrabalhoStatus alive for that call.
    PostaEm(contexto, [t = trabalho_] {
        t->Fecha(true);
        t->limite.reset();
        QThread::currentThread()->quit();
    });
    if (thread_->wait(QDeadlineTimer(10000))) {
        // contexto is deleted here only once its thread has finished.
        delete contexto;
        // Drops whatever the reader still had queued for the main thread.
        receptor_.reset();
        return;
    }
    // A reader that did not end in time still holds these: they are left
    // behind rather than freed under it.
    (void)receptor_.release();
    (void)thread_.release();
}

int ClienteStatus::Abre(const std::string& host, std::uint16_t porta) {
    // Numbers rise from 1, so 0 keeps meaning no connection.
    const int n = ++ultimo_;
    conexao_ = n;
    conectado_ = false;
    // The worker's Abre closes any older socket itself; conexao_ already holds n, so the older
    // connection's late events are dropped here.
    PostaEm(trabalho_->contexto,
            [t = trabalho_, n, h = QString::fromStdString(host), porta] { t->Abre(n, h, porta); });
    return n;
}

void ClienteStatus::Fecha() {
    if (conexao_ == 0) return;
    const int n = conexao_;
    conexao_ = 0;
    conectado_ = false;
    PostaEm(trabalho_->contexto, [t = trabalho_, n] {
        // If the worker already ended n through Termina, or has moved on, nothing is closed.
        if (t->conexao == n) t->Fecha();
    });
}

bool ClienteStatus::Envia(const std::string& bytes) {
    if (!Aberto()) return false;
    PostaEm(trabalho_->contexto,
            [t = trabalho_, n = conexao_, b = QByteArray::fromStdString(bytes)] {
                // The bytes are written only while the worker still holds this connection open;
                // otherwise they are dropped, even though Envia returned true.
                if (t->conexao == n && t->conectou && t->socket) t->socket->write(b);
            });
    return true;
}

}  // namespace console
