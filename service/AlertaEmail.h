#pragma once
// Alert e-mails: any thread queues one (EnfileiraAlertaEmail); the sender
// thread (RemetenteAlertas) mails them in order, so a slow or silent SMTP
// server never holds the main loop. An alert some recipients refused for now
// waits its own turn for them and holds back no other alert.
//
// AlertasEmail is the one object the service hands to every worker (no global).
// It filters by the alert categories of the current configuration snapshot and
// adds to the queue while the queue exists; once the stop work has released
// the queue (Libera), queuing does nothing. Safe from any thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Relogio.h"
#include "service/ThreadServico.h"

namespace servico {

class BancoServico;
struct ContaSMTP;
struct OpcoesSMTP;

// Alert categories (bits of CFG_ALMALERTA): capacity (disk and SD card), and
// failure (every other alert).
inline constexpr std::uint16_t AlertaCapacidade = 1;
inline constexpr std::uint16_t AlertaFalha = 2;

struct TMsgMailVeruzadu {
    std::uint16_t FCategoria = 0;
    std::vector<std::string> FLinhas;
    // The recipients still owed the alert after a try that reached only
    // some (the others refused it for now); empty: every configured one.
    std::vector<std::string> FPendentes;
    // Its own turn while it waits on FPendentes: the tries they refused so
    // far, the pause before the next try and when that pause ends.
    int FTentativas = 0;
    std::chrono::milliseconds FEspera{0};
    std::chrono::steady_clock::time_point FProximaTentativa{};
    std::uint64_t FId = 0;  // given by the queue
};

// Tries a recipient may refuse for now (4xx) before the alert is dropped for
// him: with pauses of 1 s doubling up to 60 s, about seven minutes.
inline constexpr int kTentativasPorDestinatario = 10;

// Locked FIFO of queued alerts. Only the sender takes items out or changes
// them: an alert stays in its place until it has been sent or dropped.
class FilaEmails final {
  public:
    void Adiciona(TMsgMailVeruzadu item);
    std::size_t Quantidade() const;
    std::optional<TMsgMailVeruzadu> Primeiro() const;
    std::optional<TMsgMailVeruzadu> RetiraPrimeiro();
    // The first alert, in queue order, whose own turn has come by `agora`.
    std::optional<TMsgMailVeruzadu>
    ProximoDevido(std::chrono::steady_clock::time_point agora) const;
    // Replaces, or removes, the queued alert with the same FId.
    void Atualiza(TMsgMailVeruzadu item);
    void Retira(std::uint64_t id);
    std::vector<TMsgMailVeruzadu> Itens() const;

  private:
    mutable std::mutex trava_;  // guards itens_ and proximoId_
    std::deque<TMsgMailVeruzadu> itens_;
    std::uint64_t proximoId_ = 1;
};

class AlertasEmail final {
  public:
    // categorias: gives CFG_ALMALERTA of the configuration snapshot in force.
    explicit AlertasEmail(std::function<int()> categorias);
    AlertasEmail(const AlertasEmail&) = delete;
    AlertasEmail& operator=(const AlertasEmail&) = delete;

    // Queues a copy of `linhas` (or `texto` as the only line when linhas is
    // null) when every bit of `categoria` is enabled and there is something
    // to send; otherwise nothing happens.
    void EnfileiraAlertaEmail(std::uint16_t categoria, const std::vector<std::string>* linhas,
                              std::string_view texto);

    // The queue is created by the start-up and released by the stop work.
    void DefineFila(std::shared_ptr<FilaEmails> fila);
    std::shared_ptr<FilaEmails> Fila() const;
    std::size_t ContagemFilaEmails() const;

  private:
    const std::function<int()> categorias_;
    mutable std::mutex trava_;  // guards fila_
    std::shared_ptr<FilaEmails> fila_;
};

// Reads the SMTP columns of CONFIG (server, port, sender, authentication,
// user, deciphered password, security). False on a database error, which is
// logged "SELSMTP: ..." at level 4.
bool BDLeConfiguracaoSMTP(BancoServico& banco, ContaSMTP& conta, std::string& remetente);

// What became of the alert tried.
enum class ResultadoAlerta {
    Nenhum,   // no alert due (the queue empty, released, or every alert in its own pause)
    Enviado,  // mailed to every recipient but those refused for good (5xx); out of the queue
    // Cannot be sent as configured, refused for good (5xx), or refused for
    // now by its last recipients kTentativasPorDestinatario times; out of the queue
    Descartado,
    // Failed for now for the whole delivery (server down or silent, 4xx at
    // the connection or DATA, database away): kept in its place; the sender
    // pauses before any alert is tried again.
    Adiado,
    // Refused for now (4xx) by some recipients only: kept for them alone,
    // to be tried again at a turn of its own (1 s doubling up to 60 s) while
    // the alerts behind it go.
    Aguardando,
};

// One try on the first queued alert whose turn has come by `relogio`: mails
// it to the configured recipients (or to those still owed it), logging each
// stage in the service log and to the consoles, naming each recipient the
// server refused and each alert dropped (and for whom, when only some
// recipients were still owed it). The SMTP settings are read from the
// database at every try; the categories and recipients come from the
// configuration snapshot. Blocks for at most four times opcoes.TimeOut;
// `cancelado` ends it sooner (the alert is then kept). Called by the sender
// only; nothing is thrown.
ResultadoAlerta EnviaEmailAlerta(AlertasEmail& alertas, BancoServico& banco,
                                 const OpcoesSMTP& opcoes,
                                 const std::function<bool()>& cancelado = {},
                                 const comum::RelogioMonotonico& relogio = comum::AgoraMonotonico);

// The alert sender: a thread of its own that mails the queued alerts in order.
// A delivery that fails for now (Adiado) keeps its alert in place and pauses
// the sender for 1 s, doubled after each such failure up to 60 s; any other
// outcome ends the pause. An alert kept for some recipients (Aguardando)
// pauses only itself. Started by the service's start-up (Resume), stopped by the
// stop work (Para), which abandons a delivery in progress and names in the
// log each alert left unsent.
//
// Ownership: the alerts, the database object and the log belong to the
// service and outlive this object (or, when Para gave false, the process
// ends without freeing them). Desperta and Para from any thread; Passo is
// the thread's step (tests drive it without the thread).
class RemetenteAlertas final : public ThreadServico {
  public:
    static constexpr std::chrono::milliseconds kEsperaInicial{1000};
    static constexpr std::chrono::milliseconds kEsperaMaxima{60000};

    // opcoes: read at every try ([Veruzadu] SMTPTimeOut and the others).
    RemetenteAlertas(AlertasEmail& alertas, BancoServico& banco, std::function<OpcoesSMTP()> opcoes,
                     comum::RelogioMonotonico relogio = comum::AgoraMonotonico);
    ~RemetenteAlertas() override;

    // An alert was queued: the thread looks at once instead of at its next second.
    void Desperta();
    // One try on the head alert unless a pause runs (then Nenhum).
    ResultadoAlerta Passo();
    // A failed try was made and the next one waits.
    bool EmEspera() const;
    // Stops the thread within `limite` (a delivery in progress is abandoned)
    // and logs "Alerta não enviado: <first line>" (level 1) for every alert
    // still queued. False when the thread did not stop in time.
    bool Para(std::chrono::milliseconds limite);

  protected:
    void Execute() override;

  private:
    AlertasEmail& alertas_;
    BancoServico& banco_;
    const std::function<OpcoesSMTP()> opcoes_;
    const comum::RelogioMonotonico relogio_;

    mutable std::mutex trava_;  // guards acordado_ and the pause state
    std::condition_variable acorda_;
    bool acordado_ = false;
    std::chrono::steady_clock::time_point proximaTentativa_{};
    std::chrono::milliseconds espera_{0};
};

}  // namespace servico
