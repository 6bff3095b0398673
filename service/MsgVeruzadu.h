#pragma once
// Message items the service hands between threads, and the locked queue that
// carries them.
//
// A TMsgVeruzadu is a plain value: the console queue carries whole protocol
// lines in FTexto (FCodigo unused), the history queue carries an operation
// code for LOG_OPERACAO, the line's text, the time it was logged and the
// LOG_CODIGO its row took at its first try. Queues are held through
// shared_ptr so a producer that raced with the stop work keeps a valid object;
// the owner "releases" a queue by dropping it from wherever producers find it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/DataHora.h"

namespace servico {

struct TMsgVeruzadu {
    int FCodigo = 0;
    std::string FTexto;
    // History rows only: when the line was logged (the row's LOG_DATARG),
    // and the LOG_CODIGO an earlier try wrote it under (0: none yet).
    comum::DataHora FDataHora{};
    std::int32_t FCodigoLog = 0;
};

// Thread-safe FIFO list of items. Every member takes the queue's own lock and
// releases it before returning, so no caller ever holds it while logging (the
// log lock must come first, see LogServico).
class FilaMensagens final {
  public:
    void Adiciona(TMsgVeruzadu item);
    std::size_t Quantidade() const;
    // Copy of the oldest item without removing it.
    std::optional<TMsgVeruzadu> Primeiro() const;
    // Removes and gives the oldest item.
    std::optional<TMsgVeruzadu> RetiraPrimeiro();
    // Replaces the oldest item (nothing when empty).
    void SubstituiPrimeiro(TMsgVeruzadu item);
    // Removes and gives every item, oldest first.
    std::vector<TMsgVeruzadu> RetiraTodos();

  private:
    mutable std::mutex trava_;  // guards itens_
    std::deque<TMsgVeruzadu> itens_;
};

}  // namespace servico
