/*
 * Sinaliza sets a mutex-guarded flag and wakes the waiters; Aguarda takes the flag and Reinicia
 * clears it.
 */
#include "common/Evento.h"

namespace comum {

void Evento::Sinaliza() {
    {
        std::lock_guard<std::mutex> l(trava_);
        sinalizado_ = true;
    }
    cond_.notify_all();
}

void Evento::Reinicia() {
    std::lock_guard<std::mutex> l(trava_);
    sinalizado_ = false;
}

bool Evento::Aguarda(std::chrono::milliseconds limite) {
    std::unique_lock<std::mutex> l(trava_);
    // The predicate catches a signal set before the wait. Clearing the flag here lets only one
    // waiter take each signal.
    if (!cond_.wait_for(l, limite, [this] { return sinalizado_; })) return false;
    sinalizado_ = false;
    return true;
}

}  // namespace comum
