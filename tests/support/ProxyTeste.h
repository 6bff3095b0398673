#pragma once
// A TCP proxy on the loopback for tests of what talks to a real service over
// the network (the status server, the database server): it sits between the
// clients and the service and re-chunks what the service sends (byte by
// byte, or held for a while and written in one go) or passes it as it comes,
// until told to pass nothing more (a network gone silent). Also the small
// socket helpers it is made of. Every blocking call has a limit; the
// destructor ends its thread.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace redeteste {

inline int Ouvinte(std::uint16_t& porta, int fila = 8) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int um = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, fila);
    socklen_t t = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &t);
    porta = ntohs(a.sin_port);
    return fd;
}

inline int ConectaLocal(std::uint16_t porta) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(porta);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    const int um = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
    return fd;
}

inline bool EscreveTudo(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0) return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

class ProxyTeste final {
  public:
    // Direto passes the bytes as they come.
    enum class Modo { ByteAByte, Retido, Direto };

    ProxyTeste(std::uint16_t destino, Modo modo,
               std::chrono::milliseconds retencao = std::chrono::seconds(1))
        : ouvinte_(Ouvinte(porta_)) {
        thread_ = std::thread([=, this] { Roda(destino, modo, retencao); });
    }
    ~ProxyTeste() {
        fim_ = true;
        thread_.join();
        ::close(ouvinte_);
    }
    std::uint16_t Porta() const { return porta_; }
    // Writes of the service's bytes made towards the client.
    int Escritas() const { return escritas_.load(); }
    // From now on nothing passes either way, on the open connections and on
    // those made later (still accepted), as with a network gone silent.
    void Cala() { calado_ = true; }

  private:
    struct Par {
        int cliente = -1;
        int servico = -1;  // -1: made while silent, never passed on
        std::string retido;
        std::chrono::steady_clock::time_point inicioRetencao{};
    };

    void Roda(std::uint16_t destino, Modo modo, std::chrono::milliseconds retencao) {
        std::vector<Par> pares;
        while (!fim_) {
            std::vector<pollfd> p{{ouvinte_, POLLIN, 0}};
            for (const Par& k : pares) {
                p.push_back({k.cliente, POLLIN, 0});
                p.push_back({k.servico, POLLIN, 0});  // a negative fd is skipped
            }
            ::poll(p.data(), p.size(), 20);
            if (p[0].revents & POLLIN) {
                const int c = ::accept4(ouvinte_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    const int um = 1;
                    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
                    pares.push_back({c, calado_ ? -1 : ConectaLocal(destino), {}, {}});
                }
            }
            char b[65536];
            for (std::size_t i = 0; i + 1 < p.size(); i += 2) {
                Par& k = pares[i / 2];
                if (p[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) {
                    const ssize_t n = ::recv(k.cliente, b, sizeof b, 0);
                    if (n <= 0) {
                        Fecha(k);
                        continue;
                    }
                    if (!calado_ && k.servico >= 0)
                        EscreveTudo(k.servico, b, static_cast<std::size_t>(n));
                }
                if (k.servico >= 0 && (p[i + 2].revents & (POLLIN | POLLHUP | POLLERR))) {
                    const ssize_t n = ::recv(k.servico, b, sizeof b, 0);
                    if (n <= 0) {
                        Fecha(k);
                        continue;
                    }
                    if (calado_) continue;
                    if (modo == Modo::ByteAByte) {
                        for (ssize_t j = 0; j < n; ++j) {
                            EscreveTudo(k.cliente, b + j, 1);
                            ++escritas_;
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        }
                    } else if (modo == Modo::Direto) {
                        EscreveTudo(k.cliente, b, static_cast<std::size_t>(n));
                        ++escritas_;
                    } else {
                        if (k.retido.empty()) k.inicioRetencao = std::chrono::steady_clock::now();
                        k.retido.append(b, static_cast<std::size_t>(n));
                    }
                }
                if (!k.retido.empty() && !calado_ &&
                    std::chrono::steady_clock::now() - k.inicioRetencao >= retencao) {
                    EscreveTudo(k.cliente, k.retido.data(), k.retido.size());
                    ++escritas_;
                    k.retido.clear();
                }
            }
            std::erase_if(pares, [](const Par& k) { return k.cliente < 0; });
        }
        for (Par& k : pares) Fecha(k);
    }
    static void Fecha(Par& k) {
        if (k.servico >= 0) ::close(k.servico);
        if (k.cliente >= 0) ::close(k.cliente);
        k.servico = k.cliente = -1;
    }

    std::uint16_t porta_ = 0;
    int ouvinte_;
    std::atomic<bool> fim_{false};
    std::atomic<bool> calado_{false};
    std::atomic<int> escritas_{0};
    std::thread thread_;
};

}  // namespace redeteste
