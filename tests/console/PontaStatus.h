#pragma once
// Peers for the status client's tests, on the loopback:
//  - PontaTeste: a scripted status server: accepts connections on a thread
//    of its own and writes what the test hands it to the latest one;
//  - ProxyTeste (tests/support/ProxyTeste.h): sits between the client and
//    a real service and re-chunks what the service sends (byte by byte, or
//    held for a while and written in one go);
//  - OuvinteSemAceite: a listener that never accepts, its backlog filled, so
//    a connection attempt to it gets no answer at all.
// Every blocking call has a limit; the destructors end their threads.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ProxyTeste.h"

namespace pontastatus {

using redeteste::ConectaLocal;
using redeteste::EscreveTudo;
using redeteste::Ouvinte;
using redeteste::ProxyTeste;

class PontaTeste final {
  public:
    PontaTeste() : ouvinte_(Ouvinte(porta_)) {
        thread_ = std::thread([this] {
            while (!fim_) {
                pollfd p{ouvinte_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                const int c = ::accept4(ouvinte_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                std::lock_guard l(trava_);
                conexoes_.push_back(c);
            }
        });
    }
    ~PontaTeste() {
        fim_ = true;
        thread_.join();
        ::close(ouvinte_);
        for (int c : conexoes_) ::close(c);
    }
    std::uint16_t Porta() const { return porta_; }
    std::size_t Aceitas() {
        std::lock_guard l(trava_);
        return conexoes_.size();
    }
    // Writes to the latest connection; false when none was accepted within
    // 20 s (a client's connect may complete before the peer's accept).
    bool Envia(const std::string& bytes) {
        const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Aceitas() == 0 && std::chrono::steady_clock::now() < limite)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard l(trava_);
        return !conexoes_.empty() && EscreveTudo(conexoes_.back(), bytes.data(), bytes.size());
    }
    // What the latest connection sent so far (read without waiting).
    std::string Recebido() {
        std::lock_guard l(trava_);
        if (conexoes_.empty()) return {};
        char b[4096];
        for (;;) {
            pollfd p{conexoes_.back(), POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) break;
            const ssize_t k = ::recv(conexoes_.back(), b, sizeof b, 0);
            if (k <= 0) break;
            recebido_.append(b, static_cast<std::size_t>(k));
        }
        return recebido_;
    }

  private:
    std::uint16_t porta_ = 0;
    int ouvinte_;
    std::atomic<bool> fim_{false};
    std::mutex trava_;
    std::vector<int> conexoes_;
    std::string recebido_;
    std::thread thread_;
};

// A listener whose backlog is full: the next connection attempt is never
// answered (its SYN is dropped), as with a service that hangs.
class OuvinteSemAceite final {
  public:
    OuvinteSemAceite() : ouvinte_(Ouvinte(porta_, 0)) {
        // Fill the accept queue until an attempt no longer completes.
        for (int i = 0; i < 16; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(porta_);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            enchimento_.push_back(fd);
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 300) == 0) break;  // this one hangs: the queue is full
        }
    }
    ~OuvinteSemAceite() {
        for (int fd : enchimento_) ::close(fd);
        ::close(ouvinte_);
    }
    std::uint16_t Porta() const { return porta_; }
    // Whether a further attempt really hangs here.
    bool Cheio() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(porta_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        pollfd p{fd, POLLOUT, 0};
        const bool pendurado = ::poll(&p, 1, 500) == 0;
        enchimento_.push_back(fd);
        return pendurado;
    }

  private:
    std::uint16_t porta_ = 0;
    int ouvinte_;
    std::vector<int> enchimento_;
};

}  // namespace pontastatus
