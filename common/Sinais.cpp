/*
 * Blocks the stop signals SIGTERM, SIGINT and SIGHUP and takes them synchronously. All three entry
 * points build the same set through ConjuntoParada, so the mask, the timed wait and the descriptor
 * always cover the same signals. Neither sigtimedwait nor signalfd gets a signal that a handler or
 * the default action takes first, so BloqueiaSinaisParada has to run before a stop signal can
 * arrive.
 */
#include "common/Sinais.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace comum {

namespace {

sigset_t ConjuntoParada() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGTERM);
    sigaddset(&s, SIGINT);
    sigaddset(&s, SIGHUP);
    return s;
}

}  // namespace

void BloqueiaSinaisParada() {
    const sigset_t s = ConjuntoParada();
    if (const int e = pthread_sigmask(SIG_BLOCK, &s, nullptr); e != 0)
        throw std::system_error(e, std::generic_category(), "pthread_sigmask");
}

// A negative limit is clamped to zero, so the wait only polls for a signal already pending.
int AguardaSinalParada(std::chrono::milliseconds limite) {
    const sigset_t s = ConjuntoParada();
    // An interruption (another signal's handler) waits only what is left of
    // the limit, never the whole limit again.
    const auto fim =
        std::chrono::steady_clock::now() + std::max(limite, std::chrono::milliseconds(0));
    for (;;) {
        const auto resta = std::max(std::chrono::steady_clock::duration::zero(),
                                    fim - std::chrono::steady_clock::now());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(resta).count();
        // The remaining time is split into seconds and nanoseconds; 1.5 s left gives {1,
        // 500000000}.
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        const int r = sigtimedwait(&s, nullptr, &ts);
        if (r > 0) return r;
        // EAGAIN means the time ran out with no signal; any other error than EINTR is thrown.
        if (errno == EAGAIN) return 0;
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "sigtimedwait");
    }
}

DescritorSinais::DescritorSinais() {
    const sigset_t s = ConjuntoParada();
    fd_ = signalfd(-1, &s, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "signalfd");
}

DescritorSinais::~DescritorSinais() {
    if (fd_ >= 0) ::close(fd_);
}

int DescritorSinais::Le() {
    signalfd_siginfo info{};
    const ssize_t n = ::read(fd_, &info, sizeof info);
    // The descriptor is non-blocking, so with nothing pending the read fails instead of waiting,
    // and a short or failed read gives 0.
    if (n != sizeof info) return 0;
    return static_cast<int>(info.ssi_signo);
}

}  // namespace comum
