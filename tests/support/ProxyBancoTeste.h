#pragma once
// A TCP proxy on the loopback in front of the test database server, for the
// tests of a server that goes silent. The test points its connection string
// at Servidor() and changes the mode whenever it likes:
//  - Passa: everything passes both ways;
//  - MudoAposPrimeiraResposta: each connection gets the server's first reply
//    and then nothing more (what the client sends still reaches the server);
//  - Congelado: nothing passes on any connection any more, and new
//    connections are taken and never answered (a server stopped dead);
//  - NovasSemResposta: connections made from now on are taken and never
//    answered (each new attachment waits out its time-out); earlier ones
//    still pass.
// Besides the mode, CortaProximaApos(n) gives the next connection the
// server's first n replies and nothing after them (what the client sends
// still reaches the server: a request carried out whose reply is lost);
// RespostasDaUltimaFechada() counts the replies the last connection to close
// was given (-1 before any), to find n for a call made once in Passa.
// What is not passed is read and dropped, so a client never blocks on a full
// socket. One thread of its own; every socket is closed when the object goes.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class ProxyBancoTeste final {
  public:
    enum class Modo { Passa, MudoAposPrimeiraResposta, Congelado, NovasSemResposta };

    ProxyBancoTeste(std::string hostServidor, int portaServidor)
        : host_(std::move(hostServidor)), portaServidor_(portaServidor) {
        ouvinte_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(ouvinte_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(ouvinte_, 64);
        socklen_t t = sizeof a;
        ::getsockname(ouvinte_, reinterpret_cast<sockaddr*>(&a), &t);
        porta_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Roda(); });
    }
    ~ProxyBancoTeste() {
        fim_ = true;
        thread_.join();
        ::close(ouvinte_);
    }
    ProxyBancoTeste(const ProxyBancoTeste&) = delete;
    ProxyBancoTeste& operator=(const ProxyBancoTeste&) = delete;

    void DefineModo(Modo m) { modo_ = m; }
    void CortaProximaApos(int respostas) { corteProxima_ = respostas; }
    int RespostasDaUltimaFechada() const { return respostasUltimaFechada_; }
    // A cut asked for that no connection took yet.
    bool CortePendente() const { return corteProxima_ >= 0; }
    // "127.0.0.1/port", as [BD] Server and connection strings take it.
    std::string Servidor() const { return "127.0.0.1/" + std::to_string(porta_); }

  private:
    struct Par {
        int cliente = -1;
        int servidor = -1;  // -1: taken and never answered
        int respostas = 0;  // chunks of the server's passed to the client
        int limite = -1;    // replies passed at most; -1: as the mode says
    };

    int ConectaServidor() const {
        addrinfo dica{};
        dica.ai_family = AF_UNSPEC;
        dica.ai_socktype = SOCK_STREAM;
        addrinfo* r = nullptr;
        if (::getaddrinfo(host_.c_str(), std::to_string(portaServidor_).c_str(), &dica, &r) != 0)
            return -1;
        int fd = -1;
        for (addrinfo* p = r; p && fd < 0; p = p->ai_next) {
            fd = ::socket(p->ai_family, p->ai_socktype | SOCK_CLOEXEC, p->ai_protocol);
            if (fd >= 0 && ::connect(fd, p->ai_addr, p->ai_addrlen) != 0) {
                ::close(fd);
                fd = -1;
            }
        }
        ::freeaddrinfo(r);
        return fd;
    }

    static void EscreveTudo(int fd, const char* p, std::size_t n) {
        while (n > 0) {
            const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
            if (k <= 0) return;
            p += k;
            n -= static_cast<std::size_t>(k);
        }
    }

    void Roda() {
        std::vector<Par> pares;
        char b[65536];
        while (!fim_) {
            std::vector<pollfd> fds{{ouvinte_, POLLIN, 0}};
            for (const Par& p : pares) {
                fds.push_back({p.cliente, POLLIN, 0});
                fds.push_back({p.servidor, static_cast<short>(p.servidor >= 0 ? POLLIN : 0), 0});
            }
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            const Modo modo = modo_;
            std::vector<bool> fechar(pares.size(), false);
            for (std::size_t i = 0; i < pares.size(); ++i) {
                Par& p = pares[i];
                if (fds[1 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    const ssize_t k = ::recv(p.cliente, b, sizeof b, 0);
                    if (k <= 0)
                        fechar[i] = true;
                    else if (p.servidor >= 0 && modo != Modo::Congelado)
                        EscreveTudo(p.servidor, b, static_cast<std::size_t>(k));
                }
                if (p.servidor >= 0 && (fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR))) {
                    const ssize_t k = ::recv(p.servidor, b, sizeof b, 0);
                    if (k <= 0) {
                        fechar[i] = true;
                    } else if (p.limite >= 0 && p.respostas >= p.limite) {
                        // dropped: the reply is lost
                    } else if (modo == Modo::Passa || modo == Modo::NovasSemResposta ||
                               (modo == Modo::MudoAposPrimeiraResposta && p.respostas == 0)) {
                        EscreveTudo(p.cliente, b, static_cast<std::size_t>(k));
                        ++p.respostas;
                    }
                }
            }
            for (std::size_t i = pares.size(); i-- > 0;) {
                if (!fechar[i]) continue;
                respostasUltimaFechada_ = pares[i].respostas;
                ::close(pares[i].cliente);
                if (pares[i].servidor >= 0) ::close(pares[i].servidor);
                pares.erase(pares.begin() + static_cast<std::ptrdiff_t>(i));
            }
            if (fds[0].revents & POLLIN) {
                Par p;
                p.cliente = ::accept4(ouvinte_, nullptr, nullptr, SOCK_CLOEXEC);
                if (p.cliente < 0) continue;
                p.limite = corteProxima_.exchange(-1);
                if (modo == Modo::Passa || modo == Modo::MudoAposPrimeiraResposta)
                    p.servidor = ConectaServidor();
                pares.push_back(p);
            }
        }
        for (const Par& p : pares) {
            ::close(p.cliente);
            if (p.servidor >= 0) ::close(p.servidor);
        }
    }

    std::string host_;
    int portaServidor_;
    int ouvinte_ = -1;
    std::uint16_t porta_ = 0;
    std::atomic<Modo> modo_{Modo::Passa};
    std::atomic<int> corteProxima_{-1};
    std::atomic<int> respostasUltimaFechada_{-1};
    std::atomic<bool> fim_{false};
    std::thread thread_;
};
