/*
 * Thread-safe FIFO of TMsgVeruzadu built on a deque; every member takes trava_ only for its own
 * body, so two calls are never one atomic step.
 */
#include "service/MsgVeruzadu.h"

#include <iterator>

namespace servico {

void FilaMensagens::Adiciona(TMsgVeruzadu item) {
    std::lock_guard lock(trava_);
    itens_.push_back(std::move(item));
}

std::size_t FilaMensagens::Quantidade() const {
    std::lock_guard lock(trava_);
    return itens_.size();
}

std::optional<TMsgVeruzadu> FilaMensagens::Primeiro() const {
    std::lock_guard lock(trava_);
    if (itens_.empty()) return std::nullopt;
    // Gives a copy, so the caller reads the item after the lock is released.
    return itens_.front();
}

std::optional<TMsgVeruzadu> FilaMensagens::RetiraPrimeiro() {
    std::lock_guard lock(trava_);
    if (itens_.empty()) return std::nullopt;
    TMsgVeruzadu item = std::move(itens_.front());
    itens_.pop_front();
    return item;
}

void FilaMensagens::SubstituiPrimeiro(TMsgVeruzadu item) {
    std::lock_guard lock(trava_);
    if (!itens_.empty()) itens_.front() = std::move(item);
}

std::vector<TMsgVeruzadu> FilaMensagens::RetiraTodos() {
    std::lock_guard lock(trava_);
    // Items are moved out oldest first, then the deque is emptied under the same lock.
    std::vector<TMsgVeruzadu> todos(std::make_move_iterator(itens_.begin()),
                                    std::make_move_iterator(itens_.end()));
    itens_.clear();
    return todos;
}

}  // namespace servico
