/*
 * Runs a TCP client on one thread of its own. Ativa makes an eventfd and starts Executa. Executa
 * resolves the host (a numeric address at once, a name on a detached helper thread), tries each
 * address with a non-blocking connect under one shared deadline, then polls and reads into a 64
 * KiB buffer, passing each read to recebeu. Encerra sets parar_ and signals the eventfd, which
 * every wait on the thread checks, then joins the thread and closes both descriptors. Envia runs
 * on the caller's thread and shares only the atomic socket_ and aberta_ with the reader.
 */
#include "common/pabx/ConexaoTCP.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <utility>
#include <vector>

namespace pabx {

namespace {
std::string TextoErro(int codigo) {
    char texto[256];
    // GNU strerror_r: returns the text, in `texto` or a static string.
    return strerror_r(codigo, texto, sizeof texto);
}

// A name lookup that may be abandoned: the resolver's thread owns its share of
// this state, so a lookup given up on (time limit, stop) finishes on its own
// and frees what it found.
struct Resolucao {
    std::mutex trava;  // guards the rest
    std::condition_variable pronto;
    bool terminou = false;
    int codigo = 0;
    addrinfo* lista = nullptr;
    // Frees the list only when it was never handed over: Resolve takes the list with
    // std::exchange, which leaves nullptr here, so a lookup that was waited for is never freed
    // twice.
    ~Resolucao() {
        if (lista != nullptr) freeaddrinfo(lista);
    }
};
}  // namespace

ConexaoTCP::ConexaoTCP(std::string host, std::uint16_t porta,
                       std::chrono::milliseconds limiteConexao, Eventos eventos)
    : host_(std::move(host)), porta_(porta), limite_(limiteConexao), eventos_(std::move(eventos)) {}

ConexaoTCP::~ConexaoTCP() { Encerra(); }

void ConexaoTCP::Ativa() {
    // joinable stays true until Encerra joins the thread, even after Executa has returned, so a
    // second Ativa before Encerra does nothing.
    if (thread_.joinable()) return;
    despertar_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (despertar_ < 0) {
        // Without a way to wake it, the thread could never be stopped.
        if (eventos_.falhou) eventos_.falhou(TextoErro(errno));
        return;
    }
    // Cleared so that Ativa after an Encerra starts a link that is not stopped at once.
    parar_ = false;
    thread_ = std::thread([this] { Executa(); });
}

void ConexaoTCP::Encerra() {
    // parar_ is set before the wake-up, so the thread sees the stop whether it is in poll, in the
    // resolver wait or between the two.
    parar_ = true;
    if (despertar_ >= 0) {
        const std::uint64_t um = 1;
        // The eventfd is never read, so it stays readable and every later poll on it returns at
        // once. That is how both the connect wait and the read loop end.
        [[maybe_unused]] auto r = write(despertar_, &um, sizeof um);
    }
    // The thread is joined before the socket is closed, so the thread never polls or reads a
    // descriptor that has already been closed and maybe reused.
    if (thread_.joinable()) thread_.join();
    aberta_ = false;
    // Swapping in -1 makes a later Envia report "not connected" instead of using the old
    // descriptor number.
    const int s = socket_.exchange(-1);
    if (s >= 0) close(s);
    if (despertar_ >= 0) {
        close(despertar_);
        // Resetting to -1 makes a second Encerra skip both the write and the close, which keeps
        // the call idempotent.
        despertar_ = -1;
    }
}

bool ConexaoTCP::Resolve(const std::chrono::steady_clock::time_point prazo, addrinfo*& lista,
                         std::string& erro) {
    addrinfo dicas{};
    // AF_UNSPEC lets IPv4 and IPv6 entries both come back, and Abre tries them in the order given.
    dicas.ai_family = AF_UNSPEC;
    dicas.ai_socktype = SOCK_STREAM;
    const std::string porta = std::to_string(porta_);
    // A numeric address needs no lookup and is answered at once.
    dicas.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    if (getaddrinfo(host_.c_str(), porta.c_str(), &dicas, &lista) == 0) return true;
    lista = nullptr;

    // A name: looked up on a thread of its own, so a hung resolver counts
    // against the connect's time limit and Encerra does not wait for it.
    dicas.ai_flags = AI_NUMERICSERV;
    // The waiter and the detached thread each hold r. Whichever lets go last runs ~Resolucao, so a
    // list the waiter gave up on is freed by the helper's side.
    auto r = std::make_shared<Resolucao>();
    try {
        // host, porta and dicas are copied into the lambda because Resolve, and even the whole
        // object, may be gone before the lookup ends.
        std::thread([r, host = host_, porta, dicas] {
            addrinfo* l = nullptr;
            const int c = getaddrinfo(host.c_str(), porta.c_str(), &dicas, &l);
            std::lock_guard t(r->trava);
            r->codigo = c;
            r->lista = l;
            r->terminou = true;
            r->pronto.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        erro = e.what();
        return false;
    }
    std::unique_lock t(r->trava);
    while (!r->terminou && !parar_) {
        // Slices, so a stop is seen soon.
        const auto fatia =
            std::min(prazo, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
        r->pronto.wait_until(t, fatia);
        // Each wait lasts at most 50 ms. With a 30 s limit that is about 600 slices, and the
        // deadline is checked after each one.
        if (std::chrono::steady_clock::now() >= prazo) break;
    }
    // terminou is read under the lock, so a lookup that finishes right at the deadline is still
    // used.
    if (!r->terminou) {
        erro = parar_ ? "Interrompido" : "Tempo esgotado ao resolver " + host_;
        return false;
    }
    if (r->codigo != 0) {
        erro = std::string(gai_strerror(r->codigo)) + " (" + host_ + ")";
        return false;
    }
    // The caller now owns the list. The nullptr left behind keeps the destructor from freeing it.
    lista = std::exchange(r->lista, nullptr);
    return true;
}

bool ConexaoTCP::Abre(std::string& erro) {
    // One deadline covers the lookup and every connect attempt, so later addresses get only the
    // time that is left.
    const auto prazo = std::chrono::steady_clock::now() + limite_;
    addrinfo* lista = nullptr;
    if (!Resolve(prazo, lista, erro)) return false;
    // This text remains only when no address was tried, for example when a stop came first.
    erro = "Sem endereço";
    for (addrinfo* a = lista; a != nullptr && !parar_; a = a->ai_next) {
        const int s =
            socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) {
            erro = TextoErro(errno);
            continue;
        }
        int codigo = 0;
        if (connect(s, a->ai_addr, a->ai_addrlen) != 0) {
            codigo = errno;
            if (codigo == EINPROGRESS) {
                // The code is preset to ETIMEDOUT, so leaving by the deadline, a stop, a poll
                // timeout or a poll error reports a timeout.
                codigo = ETIMEDOUT;
                for (;;) {
                    const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(
                        prazo - std::chrono::steady_clock::now());
                    if (resta.count() <= 0 || parar_) break;
                    pollfd p[2] = {{s, POLLOUT, 0}, {despertar_, POLLIN, 0}};
                    const int n = poll(p, 2, static_cast<int>(resta.count()));
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0 || (p[1].revents & POLLIN)) break;
                    socklen_t tamanho = sizeof codigo;
                    // POLLOUT means the connect attempt has ended. SO_ERROR then holds its result:
                    // 0 when connected, or an error code such as ECONNREFUSED.
                    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &codigo, &tamanho) != 0) codigo = errno;
                    break;
                }
            }
        }
        if (codigo == 0) {
            const int um = 1;
            // TCP_NODELAY makes small frames go out at once instead of being held back. A failure
            // to set it is ignored.
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
            socket_ = s;
            freeaddrinfo(lista);
            return true;
        }
        // Only the error of the last address tried survives, because each failure overwrites the
        // text.
        erro = TextoErro(codigo);
        close(s);
    }
    freeaddrinfo(lista);
    return false;
}

void ConexaoTCP::Executa() {
    std::string erro;
    if (!Abre(erro)) {
        // A connect cut short by Encerra is not reported as a failure.
        if (!parar_ && eventos_.falhou) eventos_.falhou(erro);
        return;
    }
    // aberta_ is set before conectou, so that callback can already send.
    aberta_ = true;
    if (eventos_.conectou) eventos_.conectou();
    std::vector<std::uint8_t> buffer(65536);
    const int s = socket_;
    while (!parar_) {
        pollfd p[2] = {{s, POLLIN, 0}, {despertar_, POLLIN, 0}};
        // There is no timeout: only data, a close, an error or the eventfd wakes the poll.
        const int n = poll(p, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Returning here skips fechou and leaves aberta_ for Encerra to clear.
        if (p[1].revents & POLLIN) return;
        if (p[0].revents == 0) continue;
        // POLLHUP and POLLERR also reach recv, which then returns 0 or -1 and ends the loop.
        const ssize_t lidos = recv(s, buffer.data(), buffer.size(), 0);
        if (lidos > 0) {
            if (eventos_.recebeu)
                eventos_.recebeu({buffer.data(), static_cast<std::size_t>(lidos)});
            continue;
        }
        // A return of 0 means the peer closed the connection. This, and any other error, ends the
        // loop.
        if (lidos < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        break;
    }
    aberta_ = false;
    if (!parar_ && eventos_.fechou) eventos_.fechou();
}

bool ConexaoTCP::Envia(const std::uint8_t* bytes, std::size_t n, std::string& erro) {
    const int s = socket_;
    // socket_ is stored in Abre before aberta_ is set, so Envia refuses in the gap before conectou
    // runs.
    if (s < 0 || !aberta_) {
        erro = "Não conectado";
        return false;
    }
    // The whole send must finish within the connect limit: with a 30 s limit, all n bytes must go
    // out within 30 s.
    const auto prazo = std::chrono::steady_clock::now() + limite_;
    std::size_t enviados = 0;
    while (enviados < n) {
        // MSG_NOSIGNAL makes a closed peer yield EPIPE instead of a SIGPIPE that would end the
        // process.
        const ssize_t r = send(s, bytes + enviados, n - enviados, MSG_NOSIGNAL);
        if (r > 0) {
            enviados += static_cast<std::size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(
                prazo - std::chrono::steady_clock::now());
            pollfd p{s, POLLOUT, 0};
            // The socket is non-blocking, so a full buffer waits here for room. Any positive poll
            // result, including POLLERR, retries send, which then reports the real error.
            if (resta.count() > 0 && poll(&p, 1, static_cast<int>(resta.count())) > 0) continue;
            erro = "Tempo esgotado ao enviar";
            return false;
        }
        // A send that returns 0 is reported with the EPIPE text.
        erro = TextoErro(r < 0 ? errno : EPIPE);
        return false;
    }
    return true;
}

}  // namespace pabx
