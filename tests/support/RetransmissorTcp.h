/*
 * Resolves the destination once, listens on a free loopback port and starts one thread that relays
 * each accepted client to a new connection to that destination. The thread alone owns the list of
 * (client, server) pairs until the destructor joins it. Silencia, Solta and the destructor only
 * set atomic flags and then write a byte into a pipe, so the thread's poll wakes at once instead
 * of waiting out its 200 ms time-out. Each round checks the flags first, then polls the pipe, the
 * listener and, unless silent, every pair.
 */
#pragma once
// A TCP relay in front of the test server (listening on 127.0.0.1, a port of
// its own) that can stop passing bytes while it keeps every socket open: a
// server or network gone silent, as the client sees it. Solta() then closes
// what it relays (the server sees its clients gone) and passes bytes again.
//
// One thread of its own, joined by the destructor. Silencia/Solta from any thread.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class RetransmissorTcp {
  public:
    RetransmissorTcp(const std::string& host, int porta) {
        addrinfo dica{};
        dica.ai_family = AF_UNSPEC;
        dica.ai_socktype = SOCK_STREAM;
        addrinfo* r = nullptr;
        // Only the first resolved address is used; its bytes are copied into destino_ so the list
        // can be freed at once.
        if (::getaddrinfo(host.c_str(), std::to_string(porta).c_str(), &dica, &r) != 0 || !r)
            throw std::runtime_error("relay: cannot resolve " + host);
        destino_.assign(reinterpret_cast<const char*>(r->ai_addr), r->ai_addrlen);
        familia_ = r->ai_family;
        ::freeaddrinfo(r);

        escuta_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (escuta_ < 0 || ::bind(escuta_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(escuta_, 16) != 0 ||
            ::getsockname(escuta_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            throw std::runtime_error("relay: cannot listen");
        porta_ = ntohs(a.sin_port);
        if (::pipe(acorda_) != 0) throw std::runtime_error("relay: pipe");
        thread_ = std::thread([this] { Roda(); });
    }
    ~RetransmissorTcp() {
        fim_ = true;
        Acorda();
        thread_.join();
        // After the join the thread no longer touches pares_, so the destructor can close the
        // pairs it left.
        for (auto& [c, s] : pares_) Fecha(c, s);
        ::close(escuta_);
        ::close(acorda_[0]);
        ::close(acorda_[1]);
    }
    RetransmissorTcp(const RetransmissorTcp&) = delete;
    RetransmissorTcp& operator=(const RetransmissorTcp&) = delete;

    int Porta() const { return porta_; }
    // From now on nothing passes either way; the sockets stay open.
    void Silencia() {
        silencio_ = true;
        Acorda();
    }
    // Closes every relayed connection and passes bytes again.
    void Solta() {
        solta_ = true;
        silencio_ = false;
        Acorda();
    }

  private:
    void Acorda() {
        const char c = 0;
        // The byte's value does not matter; a failed write only delays the wake-up until the poll
        // time-out.
        [[maybe_unused]] const auto n = ::write(acorda_[1], &c, 1);
    }
    static void Fecha(int c, int s) {
        ::close(c);
        ::close(s);
    }
    static bool EscreveTudo(int fd, const char* p, ssize_t n) {
        while (n > 0) {
            const ssize_t w = ::send(fd, p, static_cast<size_t>(n), MSG_NOSIGNAL);
            if (w <= 0) return false;
            p += w;
            n -= w;
        }
        return true;
    }
    void Roda() {
        char buf[64 * 1024];
        while (!fim_) {
            // exchange clears the request, so one Solta closes the pairs only once.
            if (solta_.exchange(false)) {
                for (auto& [c, s] : pares_) Fecha(c, s);
                pares_.clear();
            }
            const bool calado = silencio_;
            std::vector<pollfd> fds{{acorda_[0], POLLIN, 0}, {escuta_, POLLIN, 0}};
            // While silent the pairs are not polled at all, so their bytes stay unread in the
            // socket buffers and the other side gets no reply.
            if (!calado)
                for (auto& [c, s] : pares_) {
                    fds.push_back({c, POLLIN, 0});
                    fds.push_back({s, POLLIN, 0});
                }
            // A time-out or a poll error just starts a new round, which checks fim_ and solta_
            // again.
            if (::poll(fds.data(), fds.size(), 200) <= 0) continue;
            if (fds[0].revents) {
                // One read drains every pending wake-up byte, so several calls fold into a single
                // wake.
                [[maybe_unused]] const auto n = ::read(acorda_[0], buf, sizeof buf);
            }
            if (fds[1].revents & POLLIN) {
                const int c = ::accept(escuta_, nullptr, nullptr);
                // Connections are still accepted and connected while silent; they wait in pares_
                // unpolled until the silence ends.
                const int s = ::socket(familia_, SOCK_STREAM, 0);
                if (c >= 0 && s >= 0 &&
                    ::connect(s, reinterpret_cast<const sockaddr*>(destino_.data()),
                              static_cast<socklen_t>(destino_.size())) == 0)
                    pares_.emplace_back(c, s);
                else
                    Fecha(c, s);
            }
            // When silent, fds holds only the pipe and the listener, so the per-pair loop must not
            // run.
            if (calado) continue;
            std::vector<std::pair<int, int>> vivos;
            for (std::size_t i = 0; i < pares_.size(); ++i) {
                auto [c, s] = pares_[i];
                bool ok = true;
                // Side 0 reads the client and writes to the server, side 1 the reverse; end of
                // stream, an error or a failed send marks the pair dead and skips its other side.
                for (int lado = 0; lado < 2 && ok; ++lado) {
                    const pollfd& f = fds[2 + 2 * i + lado];
                    if (!(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    const ssize_t n = ::recv(f.fd, buf, sizeof buf, 0);
                    ok = n > 0 && EscreveTudo(lado == 0 ? s : c, buf, n);
                }
                if (ok)
                    vivos.emplace_back(c, s);
                else
                    Fecha(c, s);
            }
            // Dead pairs are already closed here, and the list is rebuilt from the live ones only.
            pares_ = std::move(vivos);
        }
    }

    std::string destino_;
    int familia_ = AF_INET;
    int escuta_ = -1;
    int porta_ = 0;
    int acorda_[2] = {-1, -1};
    std::atomic<bool> silencio_{false};
    std::atomic<bool> solta_{false};
    std::atomic<bool> fim_{false};
    std::vector<std::pair<int, int>> pares_;  // (client, server), the thread's own
    std::thread thread_;
};
