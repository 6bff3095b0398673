#pragma once
// The wall clock tests hand in: it stands where the test puts it and moves
// only when the test moves it. Any thread may read it while the test moves it.

#include <mutex>

#include "common/Relogio.h"

class RelogioFalso final : public comum::Relogio {
  public:
    explicit RelogioFalso(comum::DataHora inicio = {2026, 3, 10, 9, 0, 0, 0}) : agora_(inicio) {}
    comum::DataHora Agora() const override {
        std::lock_guard t(trava_);
        return agora_;
    }
    void Define(const comum::DataHora& d) {
        std::lock_guard t(trava_);
        agora_ = d;
    }
    void Avanca(long long segundos) {
        std::lock_guard t(trava_);
        agora_ = comum::SomaSegundos(agora_, segundos);
    }

  private:
    mutable std::mutex trava_;  // guards agora_
    comum::DataHora agora_;
};
