/*
 * Implements the locked worker list. Each worker sits in a shared_ptr with the Liberador deleter,
 * so a handle copied out of the list keeps the worker alive, and the last handle frees it only
 * after its body has left. Every member holds trava_ only while it reads or changes itens_.
 * LiberaConcluidas and EncerraTodas take handles out under the lock and wait on them after
 * releasing it. EstadoThread 0 is treated as new and 2 as finished; any other value counts as
 * started.
 */
#include "service/ListaThreads.h"

#include <algorithm>
#include <cstdio>

namespace servico {

namespace {

// The last handle to a worker frees it only once its body has left; a body
// still running is left alone (its object stays valid for it).
struct Liberador {
    // A zero wait only polls: true means the body has left and the object can be freed; otherwise
    // it stays allocated for the body still using it.
    void operator()(ThreadServico* t) const {
        if (t->Encerra(std::chrono::milliseconds(0))) {
            delete t;
        } else {
            std::fprintf(stderr, "worker of PABX %d still running: left to end with the process\n",
                         t->CodigoPABX);
        }
    }
};

}  // namespace

// Ownership passes from the unique_ptr into the shared_ptr, with Liberador as its deleter.
ListaThreads::Item ListaThreads::Envolve(std::unique_ptr<ThreadServico> t) {
    return Item(t.release(), Liberador{});
}

ListaThreads::~ListaThreads() {
    // The 10 seconds are one deadline shared by all listed workers, not 10 seconds each.
    EncerraTodas(std::chrono::steady_clock::now() + std::chrono::seconds(10));
}

bool ListaThreads::AdicionaSeAusente(std::unique_ptr<ThreadServico> t) {
    if (!t) return false;
    std::lock_guard<std::mutex> l(trava_);
    if (fechada_) return false;
    // The duplicate check and the push happen under one lock, so two callers can never both add
    // the same PABX code.
    for (const auto& i : itens_)
        if (i->CodigoPABX == t->CodigoPABX) return false;
    itens_.push_back(Envolve(std::move(t)));
    return true;
}

bool ListaThreads::EstaNaLista(int codigoPABX) const {
    std::lock_guard<std::mutex> l(trava_);
    return std::any_of(itens_.begin(), itens_.end(),
                       [&](const auto& t) { return t->CodigoPABX == codigoPABX; });
}

std::size_t ListaThreads::Contagem() const {
    std::lock_guard<std::mutex> l(trava_);
    return itens_.size();
}

std::size_t ListaThreads::ContagemIniciadas() const {
    std::lock_guard<std::mutex> l(trava_);
    return static_cast<std::size_t>(std::count_if(
        itens_.begin(), itens_.end(), [](const auto& t) { return t->EstadoThread() != 0; }));
}

std::vector<int> ListaThreads::LiberaConcluidas() {
    std::vector<int> codigos;
    std::vector<Item> concluidas;
    {
        std::lock_guard<std::mutex> l(trava_);
        for (auto it = itens_.begin(); it != itens_.end();) {
            // Finished items are moved out, and erase's returned iterator continues the walk.
            if ((*it)->EstadoThread() == 2) {
                codigos.push_back((*it)->CodigoPABX);
                concluidas.push_back(std::move(*it));
                it = itens_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // State 2 is set as the body's last step: the joins here are short.
    for (auto& t : concluidas) t->Encerra(std::chrono::seconds(10));
    return codigos;
}

std::size_t ListaThreads::IniciaNovas() {
    std::lock_guard<std::mutex> l(trava_);
    for (auto& t : itens_)
        if (t->EstadoThread() == 0) t->Resume();
    return itens_.size();
}

// Example: limite 3 with A running, B new with its code in aguardam, C new and D new: A counts 1,
// B is skipped, C starts (2), D starts (3).
std::size_t ListaThreads::IniciaNovasAte(int limite, const std::set<int>& aguardam) {
    std::lock_guard<std::mutex> l(trava_);
    int contador = 0;
    for (auto& t : itens_) {
        if (t->EstadoThread() != 0) {
            ++contador;
        } else if (contador < limite && !aguardam.contains(t->CodigoPABX)) {
            t->Resume();
            ++contador;
        }
    }
    return itens_.size();
}

std::set<int> ListaThreads::CodigosEmAberto() const {
    std::lock_guard<std::mutex> l(trava_);
    std::set<int> r;
    for (const auto& t : itens_)
        if (t->EstadoThread() != 2) r.insert(t->CodigoPABX);
    return r;
}

void ListaThreads::Fecha() {
    std::lock_guard<std::mutex> l(trava_);
    fechada_ = true;
}

void ListaThreads::TerminaTodas() {
    std::lock_guard<std::mutex> l(trava_);
    for (auto& t : itens_) t->Terminate();
}

std::size_t ListaThreads::EncerraTodas(std::chrono::steady_clock::time_point prazo) {
    std::vector<Item> todas;
    {
        std::lock_guard<std::mutex> l(trava_);
        // The handles are copied so the waits below run without the lock and the workers stay
        // alive even if removed meanwhile.
        todas = itens_;
    }
    // All are asked to stop before any wait, so they wind down together while each is joined in
    // turn.
    for (auto& t : todas) t->Terminate();
    std::size_t restantes = 0;
    std::vector<ThreadServico*> paradas;
    for (auto& t : todas) {
        // The time left is recomputed for each worker; once prazo has passed, each remaining
        // worker is only polled.
        const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(
            prazo - std::chrono::steady_clock::now());
        if (t->Encerra(std::max(resta, std::chrono::milliseconds(0))))
            paradas.push_back(t.get());
        else
            ++restantes;
    }
    {
        std::lock_guard<std::mutex> l(trava_);
        // Only joined entries are erased, matched by pointer; they are freed when todas goes out
        // of scope.
        std::erase_if(itens_, [&](const Item& i) {
            return std::find(paradas.begin(), paradas.end(), i.get()) != paradas.end();
        });
    }
    return restantes;
}

void ListaThreads::ParaCada(const std::function<void(ThreadServico&)>& f) const {
    std::lock_guard<std::mutex> l(trava_);
    // f runs with trava_ held, so calling another member of this list from f would block on the
    // same mutex.
    for (const auto& t : itens_) f(*t);
}

}  // namespace servico
