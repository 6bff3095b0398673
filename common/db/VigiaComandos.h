#pragma once
// Bounds how long a thread waits on the database server. Work run under a
// guard is watched by a thread of the object's own: once it runs past the
// limit the server is asked to cancel it (the waiting call then fails with
// the server's "operation was cancelled"). The server answers a cancelled
// write only once it has undone it, which takes a while after a large one;
// so when the cancel is still unanswered a few seconds later, the watchdog
// asks whether the server answers at all, on a short connection of its own
// (DefineVerificacao): while it does, the work's connection stays and is
// asked about again a few seconds later; when it does not (a server or
// network gone silent), the connection's client side is closed and the call
// fails as a lost connection. Without a server to ask, the connection is
// closed as soon as the cancel has gone unanswered for those seconds. Work
// that got the server's answer says so (Respondeu): what it still does (a
// rollback) is watched afresh.
//
// Any thread may take a guard; a guard ends on the thread that took it. The
// watched connection is kept alive (referenced) while its guard lasts. The
// check runs on a thread of its own, bounded by its own limit; the object
// ends it (closing its connection) before it goes.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/db/Firebird.h"

namespace Firebird {
class IAttachment;
}

namespace bd {

class VigiaComandos final {
    struct Entrada;

  public:
    // `limite`: how long work may run; `limiteFecha`: how long a cancel may
    // go unanswered before the server is checked (or, with no server to
    // check, the connection closed).
    explicit VigiaComandos(std::chrono::milliseconds limite,
                           std::chrono::milliseconds limiteFecha = std::chrono::seconds(5));
    ~VigiaComandos();
    VigiaComandos(const VigiaComandos&) = delete;
    VigiaComandos& operator=(const VigiaComandos&) = delete;

    void DefineLimite(std::chrono::milliseconds limite);
    // The server the watched connections reach (a database on it and the
    // login), asked on a connection of its own before a connection whose
    // cancel goes unanswered is closed; `limiteVerificacao`: how long that
    // connection may take to be made.
    void DefineVerificacao(const ParametrosConexao& servidor,
                           std::chrono::seconds limiteVerificacao = std::chrono::seconds(10));
    std::chrono::milliseconds Limite() const;
    // Sets the limit and brings the work watched now under it too: what has
    // been running longer than `limite` is cancelled at once (a stop that
    // must not wait a whole limit for work already in progress).
    void Antecipa(std::chrono::milliseconds limite);

    class Guarda final {
      public:
        Guarda(Guarda&& o) noexcept : vigia_(o.vigia_), entrada_(std::move(o.entrada_)) {
            o.vigia_ = nullptr;
        }
        Guarda(const Guarda&) = delete;
        Guarda& operator=(const Guarda&) = delete;
        Guarda& operator=(Guarda&&) = delete;
        ~Guarda();
        // The limit passed while the work ran (it was cancelled, or its
        // connection closed).
        bool Disparou() const;
        // The server answered neither the cancel nor the check: the
        // connection was closed.
        bool Fechou() const;
        // The work's call came back (an error from the server, the cancel's
        // among them): a pending close is dropped and the limit starts again.
        void Respondeu();

      private:
        friend class VigiaComandos;
        Guarda(VigiaComandos* v, std::shared_ptr<Entrada> e) : vigia_(v), entrada_(std::move(e)) {}
        VigiaComandos* vigia_;
        std::shared_ptr<Entrada> entrada_;
    };

    // Watches work on `att` from now until the guard ends. A null connection
    // gives a guard that watches nothing.
    [[nodiscard]] Guarda Vigia(Firebird::IAttachment* att);

  private:
    struct Entrada {
        Firebird::IAttachment* att = nullptr;
        std::chrono::steady_clock::time_point inicio;
        std::chrono::steady_clock::time_point prazo;
        int estagio = 0;  // 0 watched, 1 cancel asked, 2 connection closed
        bool disparou = false;
    };
    // The check of the server: none, running (until `prazoVerificacao_`),
    // ended with an answer or without one, or past its limit and not yet
    // ended (its connection closed).
    enum class Verificacao { Nenhuma, EmCurso, Respondeu, Calado, Vencida };

    void Roda();
    void Termina(const std::shared_ptr<Entrada>& e);
    static void Fecha(Entrada& e);
    // On the check's thread.
    void Verifica(ParametrosConexao servidor);

    mutable std::mutex mutex_;  // guards everything below but the threads
    std::condition_variable cv_;
    std::chrono::milliseconds limite_;
    std::chrono::milliseconds limiteFecha_;
    std::list<std::shared_ptr<Entrada>> entradas_;
    bool fim_ = false;
    std::optional<ParametrosConexao> servidor_;
    std::chrono::seconds limiteVerificacao_{10};
    Verificacao verificacao_ = Verificacao::Nenhuma;
    std::chrono::steady_clock::time_point prazoVerificacao_;
    Firebird::IAttachment* conexaoVerificacao_ = nullptr;  // referenced while set
    std::thread verificador_;  // joined before the next check and at the end
    std::thread thread_;
};

}  // namespace bd
