/*
 * Watches calls in progress on attachments and cancels those that pass their deadline, from a
 * thread of its own (Roda). Vigia registers an attachment with a deadline of now plus limite_ and
 * gives back a Guarda whose destructor removes it. Past the deadline Roda raises a cancel (stage
 * 1); unless Respondeu returns the entry to stage 0 within limiteFecha_, the connection is aborted
 * (stage 2). With DefineVerificacao set, that abort first waits on a single test connection to the
 * server: an answer gives the entries another limiteFecha_, while silence or slowness gets them
 * aborted. mutex_ guards all shared state, and cv_ wakes Roda after each change.
 */
#include "common/db/VigiaComandos.h"

#include <algorithm>

#include "common/db/FirebirdInterno.h"

namespace bd {

using namespace Firebird;

VigiaComandos::VigiaComandos(std::chrono::milliseconds limite,
                             std::chrono::milliseconds limiteFecha)
    : limite_(limite), limiteFecha_(limiteFecha) {
    // Started in the body, so every member Roda reads is already initialized.
    thread_ = std::thread([this] { Roda(); });
}

VigiaComandos::~VigiaComandos() {
    {
        std::lock_guard lk(mutex_);
        fim_ = true;
        // A check still waiting on the server ends now.
        if (conexaoVerificacao_) {
            fbinterno::Status st;
            // Aborting the check's connection lets the join of verificador_ below return without
            // waiting on the server.
            conexaoVerificacao_->cancelOperation(st.Ptr(), fb_cancel_abort);
        }
    }
    cv_.notify_all();
    // Roda is joined first, so it cannot start a new check while verificador_ is being joined.
    thread_.join();
    if (verificador_.joinable()) verificador_.join();
    // Guards outliving the watcher are a caller's error; their references go here.
    for (const auto& e : entradas_) e->att->release();
}

void VigiaComandos::DefineLimite(std::chrono::milliseconds limite) {
    std::lock_guard lk(mutex_);
    limite_ = limite;
}

void VigiaComandos::DefineVerificacao(const ParametrosConexao& servidor,
                                      std::chrono::seconds limiteVerificacao) {
    std::lock_guard lk(mutex_);
    servidor_ = servidor;
    // Raised to at least one second; the same value also bounds the check's own connection through
    // tempoLimiteConexao.
    limiteVerificacao_ = std::max(limiteVerificacao, std::chrono::seconds(1));
    servidor_->tempoLimiteConexao = static_cast<int>(limiteVerificacao_.count());
}

std::chrono::milliseconds VigiaComandos::Limite() const {
    std::lock_guard lk(mutex_);
    return limite_;
}

void VigiaComandos::Antecipa(std::chrono::milliseconds limite) {
    {
        std::lock_guard lk(mutex_);
        limite_ = limite;
        for (const auto& e : entradas_)
            if (e->estagio == 0) e->prazo = std::min(e->prazo, e->inicio + limite);
    }
    cv_.notify_all();
}

VigiaComandos::Guarda VigiaComandos::Vigia(IAttachment* att) {
    // A null attachment gives an empty Guarda whose methods do nothing and report false.
    if (!att) return Guarda(nullptr, nullptr);
    auto e = std::make_shared<Entrada>();
    e->att = att;
    // The reference keeps the interface usable by Roda until Termina, or the destructor for
    // leftover entries, releases it.
    att->addRef();
    {
        std::lock_guard lk(mutex_);
        e->inicio = std::chrono::steady_clock::now();
        e->prazo = e->inicio + limite_;
        entradas_.push_back(e);
    }
    // Wakes Roda so the new deadline counts even if it comes before the one Roda is waiting for.
    cv_.notify_all();
    return Guarda(this, std::move(e));
}

void VigiaComandos::Termina(const std::shared_ptr<Entrada>& e) {
    std::lock_guard lk(mutex_);
    auto i = std::find(entradas_.begin(), entradas_.end(), e);
    // An entry no longer in the list is ignored, and its reference is not released twice.
    if (i == entradas_.end()) return;
    entradas_.erase(i);
    e->att->release();
}

VigiaComandos::Guarda::~Guarda() {
    if (vigia_ && entrada_) vigia_->Termina(entrada_);
}

bool VigiaComandos::Guarda::Disparou() const {
    if (!vigia_ || !entrada_) return false;
    std::lock_guard lk(vigia_->mutex_);
    // Stays true once a cancel was raised, even after Respondeu.
    return entrada_->disparou;
}

bool VigiaComandos::Guarda::Fechou() const {
    if (!vigia_ || !entrada_) return false;
    std::lock_guard lk(vigia_->mutex_);
    return entrada_->estagio == 2;
}

void VigiaComandos::Guarda::Respondeu() {
    if (!vigia_ || !entrada_) return;
    {
        std::lock_guard lk(vigia_->mutex_);
        // Only an entry with a raised cancel goes back to being watched, with a full limite_ from
        // now; an aborted one (stage 2) stays closed.
        if (entrada_->estagio != 1) return;
        entrada_->estagio = 0;
        entrada_->prazo = std::chrono::steady_clock::now() + vigia_->limite_;
    }
    vigia_->cv_.notify_all();
}

void VigiaComandos::Fecha(Entrada& e) {
    // Under the mutex: the guard cannot end (and drop the connection) while
    // the request goes out. The waiting call fails at once.
    fbinterno::Status st;
    e.att->cancelOperation(st.Ptr(), fb_cancel_abort);
    // Stage 2 is final: Roda skips the entry from then on, and Fechou reports it.
    e.estagio = 2;
}

// Runs on verificador_ with its own copy of the parameters; only a completed connection counts as
// an answer.
void VigiaComandos::Verifica(ParametrosConexao servidor) {
    bool respondeu = false;
    try {
        Attachment conexao = Attachment::Conecta(servidor);
        // Made: the server answers. The detach is bounded like the rest.
        respondeu = true;
        {
            std::lock_guard lk(mutex_);
            // Published under the mutex so that Roda or the destructor can abort a detach that
            // hangs.
            conexaoVerificacao_ = conexao.Interface();
            conexaoVerificacao_->addRef();
        }
        try {
            conexao.Desconecta();
        } catch (const FirebirdError&) {
        }
    } catch (const FirebirdError&) {
    }
    {
        std::lock_guard lk(mutex_);
        if (conexaoVerificacao_) conexaoVerificacao_->release();
        conexaoVerificacao_ = nullptr;
        // A result is stored only while Roda still waits for it; once Roda has marked the check
        // Vencida, the late result only resets the state.
        if (verificacao_ == Verificacao::EmCurso)
            verificacao_ = respondeu ? Verificacao::Respondeu : Verificacao::Calado;
        else
            verificacao_ = Verificacao::Nenhuma;  // it was past its limit: already taken as silence
    }
    cv_.notify_all();
}

void VigiaComandos::Roda() {
    std::unique_lock lk(mutex_);
    while (!fim_) {
        const auto agora = std::chrono::steady_clock::now();
        // Wakes at least every 60 s even with nothing due.
        auto proximo = agora + std::chrono::seconds(60);
        // The connections whose cancel went unanswered past its wait.
        std::vector<Entrada*> semResposta;
        for (const auto& e : entradas_) {
            if (e->estagio == 0 && e->prazo <= agora) {
                fbinterno::Status st;
                // A raised cancel only makes the running call fail; the connection stays, and the
                // call has limiteFecha_ to come back through Respondeu.
                e->att->cancelOperation(st.Ptr(), fb_cancel_raise);
                e->estagio = 1;
                e->disparou = true;
                e->prazo = agora + limiteFecha_;
            } else if (e->estagio == 1 && e->prazo <= agora) {
                // Without a check server an unanswered cancel is aborted at once; with one, the
                // abort waits on the check.
                if (servidor_)
                    semResposta.push_back(e.get());
                else
                    Fecha(*e);
            }
            // Only future deadlines of live entries shorten the wait; entries in semResposta rely
            // on the check's deadline, set below.
            if (e->estagio < 2 && e->prazo > agora) proximo = std::min(proximo, e->prazo);
        }
        if (!semResposta.empty()) {
            switch (verificacao_) {
                case Verificacao::Nenhuma:
                    // One check answers for every connection waiting on it.
                    if (verificador_.joinable()) verificador_.join();
                    verificacao_ = Verificacao::EmCurso;
                    prazoVerificacao_ = agora + limiteVerificacao_;
                    // The parameters are copied into the thread, so DefineVerificacao may change
                    // them meanwhile.
                    verificador_ = std::thread([this, s = *servidor_] { Verifica(s); });
                    proximo = std::min(proximo, prazoVerificacao_);
                    break;
                case Verificacao::EmCurso:
                    if (agora < prazoVerificacao_) {
                        proximo = std::min(proximo, prazoVerificacao_);
                        break;
                    }
                    // Past its limit: the server is silent; the check ends too.
                    if (conexaoVerificacao_) {
                        fbinterno::Status st;
                        conexaoVerificacao_->cancelOperation(st.Ptr(), fb_cancel_abort);
                    }
                    verificacao_ = Verificacao::Vencida;
                    [[fallthrough]];
                case Verificacao::Vencida:
                case Verificacao::Calado:
                    for (Entrada* e : semResposta) Fecha(*e);
                    // Calado is used up by this batch; Vencida stays until the late check ends and
                    // its Verifica resets it, so no second check starts in between and new
                    // unanswered entries are aborted at once.
                    if (verificacao_ == Verificacao::Calado) verificacao_ = Verificacao::Nenhuma;
                    break;
                case Verificacao::Respondeu:
                    // Still undoing, most likely: asked about again later.
                    for (Entrada* e : semResposta) {
                        // The server answers, so each entry gets another limiteFecha_ before it is
                        // asked about again.
                        e->prazo = agora + limiteFecha_;
                        proximo = std::min(proximo, e->prazo);
                    }
                    verificacao_ = Verificacao::Nenhuma;
                    break;
            }
        } else if (verificacao_ == Verificacao::Respondeu || verificacao_ == Verificacao::Calado) {
            // Nobody waits on it any more.
            verificacao_ = Verificacao::Nenhuma;
        }
        // Releases the mutex while waiting; Vigia, Antecipa, Respondeu, Verifica and the
        // destructor notify cv_ to wake it early.
        cv_.wait_until(lk, proximo);
    }
}

}  // namespace bd
