/*
 * Runs alert e-mails from queue to SMTP. EnfileiraAlertaEmail filters an alert by the enabled
 * categories and appends it to FilaEmails, which stamps it with an id. The RemetenteAlertas thread
 * runs Passo about once a second, or at once when Desperta wakes it. Passo calls EnviaEmailAlerta,
 * which takes the first due alert, reads the SMTP account from the database, builds and sends the
 * message in Envia, and then removes the alert, rewrites it through AguardaDestinatarios, or
 * leaves it in place. The queue locks its own items; the sender's pause state and wake flag sit
 * under the sender's lock.
 */
#include "service/AlertaEmail.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "common/CifraTexto.h"
#include "common/Texto.h"
#include "common/db/Firebird.h"
#include "common/db/LinhaConfig.h"
#include "service/BancoServico.h"
#include "service/ClienteSMTP.h"
#include "service/LogServico.h"
#include "service/MensagemEmail.h"

using namespace comum;
using namespace bd;

namespace servico {

void FilaEmails::Adiciona(TMsgMailVeruzadu item) {
    std::lock_guard lock(trava_);
    // Ids are handed out under the same lock as the append, so no two queued alerts share one.
    // Callers only ever get copies, so Atualiza and Retira find an alert by this id.
    item.FId = proximoId_++;
    itens_.push_back(std::move(item));
}

std::size_t FilaEmails::Quantidade() const {
    std::lock_guard lock(trava_);
    return itens_.size();
}

std::optional<TMsgMailVeruzadu> FilaEmails::Primeiro() const {
    std::lock_guard lock(trava_);
    if (itens_.empty()) return std::nullopt;
    return itens_.front();
}

// A copy, so the caller can walk it without holding the lock (Para logs from it).
std::vector<TMsgMailVeruzadu> FilaEmails::Itens() const {
    std::lock_guard lock(trava_);
    return {itens_.begin(), itens_.end()};
}

std::optional<TMsgMailVeruzadu> FilaEmails::RetiraPrimeiro() {
    std::lock_guard lock(trava_);
    if (itens_.empty()) return std::nullopt;
    TMsgMailVeruzadu item = std::move(itens_.front());
    itens_.pop_front();
    return item;
}

std::optional<TMsgMailVeruzadu>
FilaEmails::ProximoDevido(std::chrono::steady_clock::time_point agora) const {
    std::lock_guard lock(trava_);
    // The scan goes in queue order. A new alert's default FProximaTentativa is the clock's epoch,
    // so it is due at once. An alert in its own pause is skipped, so the alerts behind it still
    // go.
    for (const TMsgMailVeruzadu& item : itens_)
        if (item.FProximaTentativa <= agora) return item;
    return std::nullopt;
}

void FilaEmails::Atualiza(TMsgMailVeruzadu item) {
    std::lock_guard lock(trava_);
    // The whole item is replaced, matched by FId; when no item matches, the queue is left
    // unchanged.
    for (TMsgMailVeruzadu& i : itens_)
        if (i.FId == item.FId) i = std::move(item);
}

void FilaEmails::Retira(std::uint64_t id) {
    std::lock_guard lock(trava_);
    // An unknown id leaves the queue unchanged.
    std::erase_if(itens_, [id](const TMsgMailVeruzadu& i) { return i.FId == id; });
}

AlertasEmail::AlertasEmail(std::function<int()> categorias) : categorias_(std::move(categorias)) {}

void AlertasEmail::EnfileiraAlertaEmail(std::uint16_t categoria,
                                        const std::vector<std::string>* linhas,
                                        std::string_view texto) {
    // Every bit of `categoria` must be on. Example: ativas 1 with categoria 2 gives 1 & 2 = 0,
    // which is not 2, so the alert is dropped; categoria 3 needs both bits. Without a categories
    // function, ativas is 0.
    const int ativas = categorias_ ? categorias_() : 0;
    if ((ativas & categoria) != categoria) return;
    // A non-null but empty `linhas` is still queued with no lines; EnviaEmailAlerta then drops it
    // as not configured.
    if (linhas == nullptr && texto.empty()) return;
    TMsgMailVeruzadu msg;
    msg.FCategoria = categoria;
    if (linhas != nullptr)
        msg.FLinhas = *linhas;
    else
        msg.FLinhas.emplace_back(texto);
    // Fila() copies the pointer under the lock, so the add reaches a queue that stays alive even
    // if DefineFila swaps it meanwhile. Once the queue is released (null), nothing is queued.
    if (auto fila = Fila()) fila->Adiciona(std::move(msg));
}

void AlertasEmail::DefineFila(std::shared_ptr<FilaEmails> fila) {
    std::lock_guard lock(trava_);
    fila_ = std::move(fila);
}

std::shared_ptr<FilaEmails> AlertasEmail::Fila() const {
    std::lock_guard lock(trava_);
    return fila_;
}

std::size_t AlertasEmail::ContagemFilaEmails() const {
    auto fila = Fila();
    return fila ? fila->Quantidade() : 0;
}

// ---- sending ----

bool BDLeConfiguracaoSMTP(BancoServico& banco, ContaSMTP& conta, std::string& remetente) {
    // Held in an optional so the catch can name the current command only when the connection was
    // opened; otherwise "" is logged.
    std::optional<ConexaoServico> con;
    try {
        con.emplace(banco.ConexaoPrincipal());
        Transaction tr(con->Conexao(), true);
        con->Comando(SelecaoLinhaConfig);
        const std::optional<LinhaConfig> linha = LeLinhaConfig(tr);
        tr.Commit();
        // When CONFIG gives no row, the result is still true and conta and remetente stay as the
        // caller passed them.
        if (linha) {
            const auto texto = [](const std::string& t) { return std::string(AparaEspacos(t)); };
            conta.Servidor = texto(linha->CFG_SMTPSERVER);
            conta.Porta = static_cast<std::uint16_t>(linha->CFG_SMTPPORTA);
            remetente = texto(linha->CFG_SMTPMAIL);
            conta.Autentica = linha->CFG_SMTPAUTH == 1;
            conta.Usuario = texto(linha->CFG_SMTPUSERNAME);
            const std::string_view senha = AparaEspacos(linha->CFG_SMTPUSERPASS);
            // A blank password stays empty and is not deciphered; any other is deciphered and cut
            // by CortaUtf8 to 40.
            conta.Senha = senha.empty() ? std::string() : CortaUtf8(DescriptografaTexto(senha), 40);
            conta.Seguranca = SegurancaDaConfiguracao(linha->CFG_SMTPSECURITY);
        }
        return true;
    } catch (const FirebirdError& e) {
        banco.Log().Log(LogErro, false, LinhaErroBD("SELSMTP", e, con ? con->ComandoAtual() : ""));
        return false;
    }
}

namespace {

std::string Junta(const std::vector<std::string>& itens) {
    std::string r;
    // Joins with ", "; an empty list gives "".
    for (const auto& i : itens) r += (r.empty() ? "" : ", ") + i;
    return r;
}

// The envelope recipients minus those refused.
std::vector<std::string> Aceitos(const MensagemSMTP& m, const std::vector<RecusaDestinatario>& r) {
    std::vector<std::string> aceitos;
    // Recipients from To come first, then Cc; a refusal matches only on an exactly equal address.
    for (const auto* lista : {&m.Para, &m.Copia})
        for (const std::string& e : *lista)
            if (std::none_of(r.begin(), r.end(),
                             [&](const RecusaDestinatario& d) { return d.endereco == e; }))
                aceitos.push_back(e);
    return aceitos;
}

// Steps between "Enviando email" and "Fim envio de email". `pendentes` gets
// the recipients refused for now when the alert is kept for them alone.
ResultadoAlerta Envia(const TMsgMailVeruzadu& alerta, const ConfiguracaoGeral& cfg,
                      BancoServico& banco, const OpcoesSMTP& opcoes,
                      const std::function<bool()>& cancelado, std::vector<std::string>& pendentes) {
    LogServico& log = banco.Log();
    const auto T = [&](std::string_view t) { return log.Traduz(t); };

    ContaSMTP conta;
    std::string remetente;
    // The database away: the settings are read again at the next try.
    if (!BDLeConfiguracaoSMTP(banco, conta, remetente)) return ResultadoAlerta::Adiado;
    // A missing server or recipient list is a configuration matter, so the alert is dropped rather
    // than tried again.
    if (conta.Servidor.empty()) {
        log.Log(LogSempre, true, T("Servidor SMTP não está configurado"));
        return ResultadoAlerta::Descartado;
    }
    const std::vector<std::string> para = SeparaEnderecos(cfg.CFG_ALMMAILTO);
    if (para.empty()) {
        log.Log(LogSempre, true, T("Email de destino não está configurado"));
        return ResultadoAlerta::Descartado;
    }

    MensagemSMTP m;
    m.Remetente = SemControles(remetente);
    const std::vector<std::string> copia = SeparaEnderecos(cfg.CFG_ALMMAILCC);
    // A retry goes only to those still owed the alert; the header names all.
    m.Para = alerta.FPendentes.empty() ? para : alerta.FPendentes;
    // Cc goes only on the first delivery. On a retry, FPendentes may already hold refused Cc
    // addresses, and it replaces both lists.
    if (alerta.FPendentes.empty()) m.Copia = copia;
    m.Cabecalhos.push_back("Date: " + DataCabecalho(static_cast<long long>(std::time(nullptr))));
    m.Cabecalhos.push_back("From: " + EnderecoCabecalho(conta.Usuario, remetente));
    m.Cabecalhos.push_back("To: " + Junta(para));
    if (!copia.empty()) m.Cabecalhos.push_back("Cc: " + Junta(copia));
    m.Cabecalhos.push_back("Subject: " + TextoCabecalho(T("Alerta Serviço de Gravação")));
    // The body is a blank line, the fixed notice, a blank line and the local time, then the
    // alert's lines, a blank line and the no-reply notice.
    std::vector<std::string> linhas = {
        "", T("Esta é uma mensagem automática do Serviço de Gravação"), "",
        FormataDataHora(log.AgoraLocal(), "dd/mm/yyyy hh:nn:ss")};
    linhas.insert(linhas.end(), alerta.FLinhas.begin(), alerta.FLinhas.end());
    linhas.push_back("");
    linhas.push_back(T("Respostas para esta mensagem não serão monitoradas ou respondidas, pois o "
                       "endereço de email é utilizado apenas para envio de mensagens"));
    m.Corpo = CorpoEmail(linhas);

    const ResultadoSMTP r = EnviaSMTP(
        conta, opcoes, m, [&] { log.Log(LogInfo, true, T("SMTP conectado")); }, cancelado);
    const std::string motivo = RemovePrimeiroError(r.mensagem);
    if (r.semTLS)
        log.Log(LogSempre, true,
                T(conta.Autentica ? "Email sem TLS: o servidor SMTP não ofereceu TLS e a senha foi "
                                    "enviada sem criptografia"
                                  : "Email sem TLS: o servidor SMTP não ofereceu TLS e a mensagem "
                                    "foi enviada sem criptografia"));
    // Each refused recipient is named with the alert; those refused for now
    // are still owed it.
    for (const RecusaDestinatario& d : r.recusados) {
        // FLinhas is not empty here: EnviaEmailAlerta drops an alert without lines before calling
        // this.
        log.Log(LogSempre, true,
                T("Destinatário recusado") + ": " + d.endereco + " (" + d.resposta + ")  " +
                    alerta.FLinhas.front());
        // Only refusals for now are collected; a refusal for good is logged and the alert is not
        // kept for that recipient.
        if (d.Temporaria()) pendentes.push_back(d.endereco);
    }
    switch (r.etapa) {
        case ResultadoSMTP::Etapa::Enviado:
            log.Log(LogInfo, true,
                    T("Alerta para") + ": " + Junta(Aceitos(m, r.recusados)) + "  " +
                        alerta.FLinhas.front());
            break;
        case ResultadoSMTP::Etapa::FalhaConexao:
            log.Log(LogSempre, true,
                    T("Não foi possível conectar com servidor SMTP") + " " + conta.Servidor + " (" +
                        motivo + ")");
            break;
        case ResultadoSMTP::Etapa::FalhaEnvio:
            // A retry names only those still owed the alert.
            log.Log(LogSempre, true,
                    T("Não foi possível enviar email para") + " " +
                        (alerta.FPendentes.empty() ? cfg.CFG_ALMMAILTO : Junta(alerta.FPendentes)) +
                        " (" + motivo + ")");
            break;
    }
    if (r.conectou) log.Log(LogInfo, true, T("SMTP desconectado"));
    // Refused recipients count only when the mail went to the others or
    // every recipient was refused; a later failure (DATA) concerns them all.
    const bool soDestinatarios = r.etapa == ResultadoSMTP::Etapa::Enviado ||
                                 r.recusados.size() == m.Para.size() + m.Copia.size();
    if (!soDestinatarios) pendentes.clear();
    // Checked before Enviado, so a delivery that reached some recipients but left refusals for now
    // keeps the alert for those.
    if (!pendentes.empty()) return ResultadoAlerta::Aguardando;
    if (r.etapa == ResultadoSMTP::Etapa::Enviado) return ResultadoAlerta::Enviado;
    // A failure for now gives Adiado: the alert stays in place and the sender pauses. Anything
    // else is dropped.
    return r.temporaria ? ResultadoAlerta::Adiado : ResultadoAlerta::Descartado;
}

void LogAlertaDescartado(LogServico& log, const TMsgMailVeruzadu& alerta) {
    // Handles an alert without lines, which the unconfigured path can log.
    log.Log(LogSempre, true,
            log.Traduz("Alerta descartado") + ": " +
                (alerta.FLinhas.empty() ? std::string() : alerta.FLinhas.front()));
}

// The alert goes on waiting for `pendentes` alone, at a turn of its own, or
// is dropped for them once they have refused it kTentativasPorDestinatario
// times. Gives Aguardando or Descartado.
ResultadoAlerta AguardaDestinatarios(LogServico& log, FilaEmails& fila, TMsgMailVeruzadu alerta,
                                     std::vector<std::string> pendentes,
                                     std::chrono::steady_clock::time_point agora) {
    const auto T = [&](std::string_view t) { return log.Traduz(t); };
    // The alert is a copy; nothing reaches the queue until Atualiza or Retira.
    alerta.FPendentes = std::move(pendentes);
    // The pre-increment counts this refusal: with FTentativas at 9, it becomes 10, reaches
    // kTentativasPorDestinatario and the alert is removed.
    if (++alerta.FTentativas >= kTentativasPorDestinatario) {
        log.Log(LogSempre, true,
                T("Alerta descartado") + ": " + Junta(alerta.FPendentes) + "  " +
                    alerta.FLinhas.front());
        fila.Retira(alerta.FId);
        return ResultadoAlerta::Descartado;
    }
    // The pause goes 1 s, 2 s, 4 s and so on, capped at 60 s. Over nine kept tries the waits are
    // 1, 2, 4, 8, 16, 32, 60, 60 and 60 s.
    alerta.FEspera = alerta.FEspera.count() == 0
                         ? RemetenteAlertas::kEsperaInicial
                         : std::min(alerta.FEspera * 2, RemetenteAlertas::kEsperaMaxima);
    // The pause counts from `agora`, taken before this try, not from the end of the delivery.
    alerta.FProximaTentativa = agora + alerta.FEspera;
    log.Log(LogInfo, true,
            T("Alerta mantido na fila para") + " " + Junta(alerta.FPendentes) + " (" +
                T("tentativa") + " " + std::to_string(alerta.FTentativas) + "/" +
                std::to_string(kTentativasPorDestinatario) + "), " + T("nova tentativa em") + " " +
                std::to_string(alerta.FEspera.count() / 1000) + " s");
    // The write-back carries FPendentes, FTentativas, FEspera and FProximaTentativa, so
    // ProximoDevido skips the alert until its pause ends.
    fila.Atualiza(std::move(alerta));
    return ResultadoAlerta::Aguardando;
}

}  // namespace

ResultadoAlerta EnviaEmailAlerta(AlertasEmail& alertas, BancoServico& banco,
                                 const OpcoesSMTP& opcoes, const std::function<bool()>& cancelado,
                                 const RelogioMonotonico& relogio) {
    const auto fila = alertas.Fila();
    // No queue (not created yet, or released) means nothing to try.
    if (!fila) return ResultadoAlerta::Nenhum;
    const auto agora = relogio ? relogio() : AgoraMonotonico();
    // Only the sender takes items out or changes them, so this alert stays
    // as it is until it is removed or updated below.
    const std::optional<TMsgMailVeruzadu> alerta = fila->ProximoDevido(agora);
    if (!alerta) return ResultadoAlerta::Nenhum;
    LogServico& log = banco.Log();
    // Starts at Descartado, so an exception while reading the configuration or inside Envia leaves
    // the alert logged as dropped and removed, not retried.
    ResultadoAlerta r = ResultadoAlerta::Descartado;
    std::vector<std::string> pendentes;
    try {
        const auto cfg = banco.Configuracao();
        // With no category enabled (CFG_ALMALERTA of 0 or less), no snapshot, or no lines, the
        // alert is removed at once; this return skips the "Fim envio de email" line.
        if (!cfg || cfg->CFG_ALMALERTA <= 0 || alerta->FLinhas.empty()) {
            log.Log(LogSempre, true, log.Traduz("Email não configurado"));
            LogAlertaDescartado(log, *alerta);
            fila->Retira(alerta->FId);
            return ResultadoAlerta::Descartado;
        }
        log.Log(LogInfo, true, log.Traduz("Enviando email"));
        r = Envia(*alerta, *cfg, banco, opcoes, cancelado, pendentes);
    } catch (const std::exception& e) {
        log.Log(LogErro, true, std::string("Email: ") + e.what());
    }
    if (r == ResultadoAlerta::Descartado) LogAlertaDescartado(log, *alerta);
    // Aguardando is rewritten or dropped by AguardaDestinatarios. Adiado leaves the alert
    // untouched in place. Enviado and Descartado remove it.
    if (r == ResultadoAlerta::Aguardando)
        r = AguardaDestinatarios(log, *fila, *alerta, std::move(pendentes), agora);
    else if (r != ResultadoAlerta::Adiado)
        fila->Retira(alerta->FId);
    log.Log(LogInfo, true, log.Traduz("Fim envio de email"));
    return r;
}

// ---- the sender thread ----

RemetenteAlertas::RemetenteAlertas(AlertasEmail& alertas, BancoServico& banco,
                                   std::function<OpcoesSMTP()> opcoes, RelogioMonotonico relogio)
    : ThreadServico(0), alertas_(alertas), banco_(banco), opcoes_(std::move(opcoes)),
      relogio_(std::move(relogio)) {}

RemetenteAlertas::~RemetenteAlertas() {
    // The body uses this object's members: it is gone before they are.
    Terminate();
    // The wake lets the loop see Terminate without waiting out its second; Encerra then waits up
    // to 30 s.
    Desperta();
    Encerra(std::chrono::seconds(30));
}

void RemetenteAlertas::Desperta() {
    {
        std::lock_guard lock(trava_);
        // The flag is set under the lock before notifying, so a wake that comes while Passo runs
        // is not lost: the wait predicate sees it.
        acordado_ = true;
    }
    acorda_.notify_all();
}

bool RemetenteAlertas::EmEspera() const {
    std::lock_guard lock(trava_);
    // A zero espera_ means no pause, whatever proximaTentativa_ holds.
    return espera_.count() > 0 && relogio_() < proximaTentativa_;
}

ResultadoAlerta RemetenteAlertas::Passo() {
    // A pause or an empty queue skips the try without touching the pause state.
    if (EmEspera() || alertas_.ContagemFilaEmails() == 0) return ResultadoAlerta::Nenhum;
    const ResultadoAlerta r = EnviaEmailAlerta(
        alertas_, banco_, opcoes_ ? opcoes_() : OpcoesSMTP{}, [this] { return Terminated(); },
        relogio_);
    std::chrono::milliseconds espera{0};
    {
        std::lock_guard lock(trava_);
        // Each Adiado doubles the sender's pause: 0 becomes 1 s, then 2 s, 4 s, and so on up to 60
        // s. Any other result but Nenhum ends the pause. Nenhum, for example when every alert is
        // in its own pause, leaves the pause state as it is.
        if (r == ResultadoAlerta::Adiado) {
            espera_ = espera_.count() == 0 ? kEsperaInicial : std::min(espera_ * 2, kEsperaMaxima);
            proximaTentativa_ = relogio_() + espera_;
        } else if (r != ResultadoAlerta::Nenhum) {
            espera_ = std::chrono::milliseconds{0};
        }
        // Copied under the lock so the log line outside it shows a consistent value.
        espera = espera_;
    }
    // No pause line is logged once a stop was asked.
    if (r == ResultadoAlerta::Adiado && !Terminated()) {
        LogServico& log = banco_.Log();
        log.Log(LogInfo, true,
                log.Traduz("Alerta mantido na fila, nova tentativa em") + " " +
                    std::to_string(espera.count() / 1000) + " s");
    }
    return r;
}

void RemetenteAlertas::Execute() {
    while (!Terminated()) {
        Passo();
        // At least once a second: the end of a pause and a stop are seen
        // without anyone waking the thread.
        std::unique_lock lock(trava_);
        acorda_.wait_for(lock, std::chrono::seconds(1), [this] { return acordado_; });
        // Cleared after each wake so the next wait blocks again; a wake that came before the wait
        // still ends it at once.
        acordado_ = false;
    }
}

bool RemetenteAlertas::Para(std::chrono::milliseconds limite) {
    Terminate();
    Desperta();
    const bool parou = Encerra(limite);
    LogServico& log = banco_.Log();
    // Every alert still queued is logged from a snapshot, even when the thread did not stop within
    // `limite`.
    if (const auto fila = alertas_.Fila())
        for (const TMsgMailVeruzadu& a : fila->Itens())
            log.Log(LogSempre, false,
                    log.Traduz("Alerta não enviado") + ": " +
                        (a.FLinhas.empty() ? std::string() : a.FLinhas.front()));
    return parou;
}

}  // namespace servico
