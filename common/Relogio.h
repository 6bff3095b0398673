#pragma once
// The programs' two clocks, handed in wherever time decides something so that
// tests can move them:
//  - Relogio, the wall clock: local "now" as a DataHora, for what is dated or
//    scheduled (log lines and files, backups, download windows, the console's
//    loss time). RelogioSistema is the real one; RelogioDoSistema() gives a
//    shared instance to whoever is handed none.
//  - RelogioMonotonico: an instant of std::chrono::steady_clock, which never
//    jumps with the wall clock, for time limits and retry pauses.
//    AgoraMonotonico is the real one.
// Both may be read from any thread. An object handed a Relogio keeps a
// reference to it: the clock outlives the object.

#include <chrono>
#include <functional>

#include "common/DataHora.h"

namespace comum {

class Relogio {
  public:
    virtual ~Relogio() = default;
    virtual DataHora Agora() const = 0;
};

class RelogioSistema final : public Relogio {
  public:
    DataHora Agora() const override { return comum::Agora(); }
};

inline const Relogio& RelogioDoSistema() {
    static const RelogioSistema relogio;
    return relogio;
}

using RelogioMonotonico = std::function<std::chrono::steady_clock::time_point()>;

inline std::chrono::steady_clock::time_point AgoraMonotonico() {
    return std::chrono::steady_clock::now();
}

}  // namespace comum
