#pragma once
// The wall clock tests hand in: it stands where the test puts it and moves
// only when the test moves it. Any thread may read it while the test moves it.

#include <mutex>

#include "common/Relogio.h"

class RelogioFalso final : public Relogio {
  public:
    explicit RelogioFalso(DataHora inicio = {2026, 3, 10, 9, 0, 0, 0}) : agora_(inicio) {}
    DataHora Agora() const override {
        std::lock_guard t(trava_);
        return agora_;
    }
    void Define(const DataHora& d) {
        std::lock_guard t(trava_);
        agora_ = d;
    }
    void Avanca(long long segundos) {
        std::lock_guard t(trava_);
        agora_ = SomaSegundos(agora_, segundos);
    }

  private:
    mutable std::mutex trava_;  // guards agora_
    DataHora agora_;
};
