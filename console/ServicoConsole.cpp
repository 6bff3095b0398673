/*
 * Maps the service state to its label and buttons, decides by uid and group names whether this
 * process may start or stop the service, and runs ControleServicoConsole. A reader thread stores
 * backend_->Consulta() into estado_ once a second. Executa runs a start or stop on a second thread
 * and queues the result to receptor_ on the main thread. travaBackend_ keeps the two threads from
 * calling the backend together.
 */
#include "console/ServicoConsole.h"

#include <grp.h>
#include <unistd.h>

#include <QMetaObject>
#include <algorithm>

#include "console/PostaEm.h"
#include "common/Traducao.h"

using namespace comum;

namespace console {

ExibicaoServico ExibeEstadoServico(EstadoServico e) {
    switch (e) {
        case EstadoServico::Executando:
            return {Traduz("Em execução"), "status_emexecucao", false, true};
        case EstadoServico::NaoInstalado:
            return {Traduz("Não instalado"), "status_naoinstalado", false, false};
        // Every state other than running or not installed, starting and stopping included, shows
        // as stopped with only start allowed.
        default: return {Traduz("Parado"), "status_parado", true, false};
    }
}

bool PodeControlarServico(unsigned uidEfetivo, const std::vector<std::string>& grupos,
                          const std::string& grupoServico) {
    if (uidEfetivo == 0) return true;
    // An empty service group leaves control to root only, even when a group name would otherwise
    // match.
    if (grupoServico.empty()) return false;
    return std::find(grupos.begin(), grupos.end(), grupoServico) != grupos.end();
}

std::vector<std::string> GruposDoProcesso() {
    // The effective gid comes first and may appear again among the supplementary groups; a repeat
    // does no harm to the find above. The second getgroups call may return fewer ids than the
    // first reported. A gid with no group entry is skipped.
    std::vector<gid_t> ids{getegid()};
    const int n = getgroups(0, nullptr);
    if (n > 0) {
        std::vector<gid_t> sup(static_cast<std::size_t>(n));
        const int m = getgroups(n, sup.data());
        if (m > 0) ids.insert(ids.end(), sup.begin(), sup.begin() + m);
    }
    std::vector<std::string> nomes;
    for (gid_t id : ids) {
        group g{};
        group* r = nullptr;
        std::vector<char> buf(16384);
        if (getgrgid_r(id, &g, buf.data(), buf.size(), &r) == 0 && r)
            nomes.emplace_back(r->gr_name);
    }
    return nomes;
}

ControleServicoConsole::ControleServicoConsole(std::unique_ptr<ServiceControl> backend,
                                               QObject* contexto)
    : backend_(std::move(backend)), contexto_(contexto), temContexto_(contexto != nullptr) {
    // Polling starts at construction; Estado() reads NaoInstalado until the first query returns.
    leitor_ = std::thread([this] { Leitura(); });
}

ControleServicoConsole::~ControleServicoConsole() {
    {
        std::lock_guard<std::mutex> l(trava_);
        // fim_ is set under trava_ so the reader's wait cannot miss the wake-up.
        fim_ = true;
    }
    cv_.notify_all();
    if (leitor_.joinable()) leitor_.join();
    if (trabalho_.joinable()) trabalho_.join();
}

void ControleServicoConsole::Leitura() {
    std::unique_lock<std::mutex> l(trava_);
    while (!fim_) {
        // trava_ is released during the backend query, so the destructor can set fim_ without
        // waiting for it.
        l.unlock();
        {
            std::lock_guard<std::mutex> b(travaBackend_);
            estado_ = backend_->Consulta();
        }
        l.lock();
        cv_.wait_for(l, std::chrono::seconds(1), [this] { return fim_; });
    }
}

bool ControleServicoConsole::Executa(bool iniciar,
                                     std::function<void(bool, const std::string&)> fim) {
    // ocupado_ is cleared only by the queued result, so the worker joined next has already
    // finished its backend call.
    if (ocupado_->exchange(true)) return false;
    if (trabalho_.joinable()) trabalho_.join();
    // The end stays here, on the main thread: whatever it holds (the
    // window's state, this object's owner) is never let go by the worker.
    aoTerminar_ = std::move(fim);
    trabalho_ = std::thread([this, iniciar] {
        std::string erro;
        bool ok = false;
        {
            std::lock_guard<std::mutex> b(travaBackend_);
            ok = iniciar ? backend_->Inicia(erro) : backend_->Para(erro);
            estado_ = backend_->Consulta();
        }
        // receptor_ outlives this thread (the destructor joins it first).
        PostaEm(receptor_.get(), [this, ok, erro] {
            *ocupado_ = false;
            auto aviso = std::move(aoTerminar_);
            aoTerminar_ = nullptr;
            // With a context that is gone, the caller's callback is dropped; when none was given
            // it always runs.
            if (temContexto_ && !contexto_) return;
            if (aviso) aviso(ok, erro);
        });
    });
    return true;
}

}  // namespace console
