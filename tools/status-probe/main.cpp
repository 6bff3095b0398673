// status-probe HOST [PORT] [--download CODE] [--log SECONDS]
// Connects to the recording service's status server (port 51051 unless
// given), asks for its status and prints the reply; --download asks for an
// immediate download of one unit and prints the answer; --log prints the
// service's pushed log lines for that many seconds. Exits non-zero with the
// reason when it cannot connect or no reply comes within 5 seconds. An
// installer's check, from a console's computer, that the service is reachable.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Texto.h"
#include "common/status/ProtocoloStatus.h"

using namespace comum;

namespace {

using Relogio = std::chrono::steady_clock;
// Parses the command line, opens one TCP connection through Conexao, then runs request/reply
// exchanges over it. Each request goes out with Envia, and AguardaResposta pulls lines from
// Conexao::Linha until one starts with the expected prefix. Conexao owns the socket, a line reader
// and a queue of complete lines, so lines that arrive in the same read as a reply stay queued for
// the next call. The status exchange comes first, then the optional download, then the optional
// log loop. This five-second constant bounds both each connect attempt and each reply wait.
constexpr std::chrono::seconds kEsperaResposta{5};

int Uso() {
    std::cerr << "uso: status-probe HOST [PORTA] [--download CODIGO] [--log SEGUNDOS]\n";
    return 2;
}

// True only when the whole text is an unsigned decimal that fits. "80x" fails because fim stops at
// 'x', and a value too large for unsigned fails with result_out_of_range.
bool Numero(std::string_view texto, unsigned& valor) {
    const auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
    return !texto.empty() && erro == std::errc() && fim == texto.data() + texto.size();
}

class Conexao final {
  public:
    ~Conexao() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Tries each resolved address in order and keeps the first that connects; fd_ then owns it
    // until the destructor. erro holds the reason for the last failed address, and stays "sem
    // endereço" if no socket could even be created. The socket stays non-blocking, which is why
    // Envia and Linha handle EAGAIN.
    bool Conecta(const std::string& host, const std::string& porta, std::string& erro) {
        addrinfo dica{};
        dica.ai_family = AF_UNSPEC;
        dica.ai_socktype = SOCK_STREAM;
        addrinfo* lista = nullptr;
        if (const int r = ::getaddrinfo(host.c_str(), porta.c_str(), &dica, &lista); r != 0) {
            erro = ::gai_strerror(r);
            return false;
        }
        erro = "sem endereço";
        for (addrinfo* a = lista; a; a = a->ai_next) {
            const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                    a->ai_protocol);
            if (fd < 0) continue;
            int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
            // A ready POLLOUT does not mean success, so SO_ERROR gives the real outcome; it is
            // copied into errno so strerror below reports it. A poll timeout becomes ETIMEDOUT.
            if (r != 0 && errno == EINPROGRESS) {
                pollfd p{fd, POLLOUT, 0};
                r = ::poll(&p, 1,
                           static_cast<int>(std::chrono::milliseconds(kEsperaResposta).count()));
                if (r == 1) {
                    int e = 0;
                    socklen_t t = sizeof e;
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &t);
                    errno = e;
                    r = e == 0 ? 0 : -1;
                } else {
                    errno = r == 0 ? ETIMEDOUT : errno;
                    r = -1;
                }
            }
            if (r == 0) {
                fd_ = fd;
                ::freeaddrinfo(lista);
                return true;
            }
            erro = std::strerror(errno);
            ::close(fd);
        }
        ::freeaddrinfo(lista);
        return false;
    }

    // Loops because send may take only part of the buffer. On EAGAIN it waits up to 1 s for
    // writability and retries, with no overall limit. MSG_NOSIGNAL makes a closed peer return an
    // error instead of raising SIGPIPE.
    bool Envia(const std::string& bytes) {
        std::size_t feito = 0;
        while (feito < bytes.size()) {
            const ssize_t k = ::send(fd_, bytes.data() + feito, bytes.size() - feito, MSG_NOSIGNAL);
            if (k < 0 && (errno == EINTR || errno == EAGAIN)) {
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, 1000);
                continue;
            }
            if (k <= 0) return false;
            feito += static_cast<std::size_t>(k);
        }
        return true;
    }

    // The next line (Latin-1, without line end) before `limite`; empty
    // optional at the limit; `fechou` when the service closed the connection.
    std::optional<std::string> Linha(Relogio::time_point limite, bool& fechou) {
        // The socket is read only when the queue is empty, and the remaining time is recomputed
        // each round, so partial reads share one deadline. With 5 s left, a half line after 2 s
        // leaves the next poll at most about 3 s.
        while (prontas_.empty()) {
            const auto falta =
                std::chrono::duration_cast<std::chrono::milliseconds>(limite - Relogio::now());
            if (falta.count() <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(falta.count()));
            if (r < 0 && errno == EINTR) continue;
            // A poll failure or timeout returns empty without setting fechou, so the caller
            // reports no reply rather than a close.
            if (r <= 0) return std::nullopt;
            char buf[8192];
            const ssize_t k = ::recv(fd_, buf, sizeof buf, 0);
            if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // recv returning 0 is the peer's orderly shutdown.
            if (k <= 0) {
                fechou = true;
                return std::nullopt;
            }
            // The loop ends only once Recebe has put at least one line into prontas_.
            leitor_.Recebe({buf, static_cast<std::size_t>(k)}, prontas_);
        }
        // Lines leave the queue in arrival order.
        std::string l = std::move(prontas_.front());
        prontas_.erase(prontas_.begin());
        return l;
    }

  private:
    int fd_ = -1;
    status::LeitorLinhas leitor_{64 * 1024};
    std::vector<std::string> prontas_;
};

// When s is shorter than p, substr returns all of s, which cannot equal p, so the result is false.
bool ComecaCom(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Waits for the reply beginning with `prefixo`, printing pushed log lines
// when `mostraLog`. 0 when it came; 1 with the reason otherwise.
int AguardaResposta(Conexao& c, std::string_view prefixo, bool mostraLog) {
    // The deadline is fixed once, so a stream of LOG lines cannot stretch the wait past five
    // seconds.
    const auto limite = Relogio::now() + kEsperaResposta;
    bool fechou = false;
    for (;;) {
        auto linha = c.Linha(limite, fechou);
        if (!linha) {
            std::cerr << "status-probe: "
                      << (fechou ? "conexão encerrada pelo serviço" : "sem resposta em 5 s")
                      << "\n";
            return 1;
        }
        const std::string texto = Latin1ParaUtf8(*linha);
        // The prefix is matched on the raw Latin-1 line; the converted text is used only for
        // printing.
        if (ComecaCom(*linha, prefixo)) {
            std::cout << texto << std::endl;
            return 0;
        }
        if (ComecaCom(*linha, "LOG;")) {
            if (mostraLog) std::cout << texto << std::endl;
            continue;
        }
        // Anything else is the text of a failure of the service.
        std::cerr << "status-probe: " << texto << "\n";
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The port stays a string because getaddrinfo takes a service name; the range check below
    // still parses it.
    std::string host, porta = std::to_string(status::kPortaPadrao);
    std::optional<std::string> download;
    unsigned segundosLog = 0;
    int posicional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        unsigned n = 0;
        // A trailing "--download" or "--log" with no value falls through to the "--" branch and
        // prints usage.
        if (arg == "--download" && i + 1 < argc) {
            download = argv[++i];
        } else if (arg == "--log" && i + 1 < argc) {
            if (!Numero(argv[++i], segundosLog)) return Uso();
        } else if (arg.starts_with("--")) {
            return Uso();
        } else if (posicional == 0) {
            host = arg;
            ++posicional;
        } else if (posicional == 1) {
            // "70000" parses but fails the range check. An accepted argument is kept exactly as
            // typed, so "080" is passed on unchanged.
            if (!Numero(arg, n) || n == 0 || n > 65535) return Uso();
            porta = arg;
            ++posicional;
        } else {
            return Uso();
        }
    }
    if (host.empty()) return Uso();

    Conexao c;
    std::string erro;
    if (!c.Conecta(host, porta, erro)) {
        std::cerr << "status-probe: não foi possível conectar a " << host << ":" << porta << ": "
                  << erro << "\n";
        return 1;
    }
    // "--log 0" behaves as if no --log was given.
    const bool mostraLog = segundosLog > 0;
    if (!c.Envia(status::PedidoStatus())) {
        std::cerr << "status-probe: falha ao enviar o pedido\n";
        return 1;
    }
    // The status reply must arrive before any download request is sent.
    if (const int r = AguardaResposta(c, "GRV_STATUS;", mostraLog); r != 0) return r;
    if (download) {
        if (!c.Envia(status::PedidoDownload(Utf8ParaLatin1(*download)))) {
            std::cerr << "status-probe: falha ao enviar o pedido\n";
            return 1;
        }
        if (const int r = AguardaResposta(c, "GRV_DOWNLOAD;", mostraLog); r != 0) return r;
    }
    if (mostraLog) {
        const auto limite = Relogio::now() + std::chrono::seconds(segundosLog);
        bool fechou = false;
        // Like the console, a status request every 5 s: the service closes a
        // connection that asks for nothing for a minute.
        auto proximoPedido = Relogio::now() + std::chrono::seconds(5);
        while (!fechou && Relogio::now() < limite) {
            // Waits until the sooner of the log period's end or the next keep-alive. Lines other
            // than LOG;, such as replies to those status requests, are dropped.
            if (auto linha = c.Linha(std::min(limite, proximoPedido), fechou)) {
                if (ComecaCom(*linha, "LOG;")) std::cout << Latin1ParaUtf8(*linha) << std::endl;
                continue;
            }
            // For example, with "--log 12", status requests go out at about 5 s and 10 s and the
            // loop ends at 12 s.
            if (fechou || Relogio::now() < proximoPedido) continue;
            // A failed send is treated and reported like a close by the service.
            if (!c.Envia(status::PedidoStatus())) fechou = true;
            proximoPedido = Relogio::now() + std::chrono::seconds(5);
        }
        if (fechou) {
            std::cerr << "status-probe: conexão encerrada pelo serviço\n";
            return 1;
        }
    }
    return 0;
}
