/*
 * Drives the extension programming one step at a time. Verifica reads the link's FStatusPROG and
 * FStatusCTRL answers and moves a wait step on, while Envia sends a send step's request and moves
 * to the wait step after it. The step is one atomic byte, so Estado can be read while the two
 * methods alternate, and end marks (0x80 and up) stop both. inicio_ is reset by each sent request
 * and measures the time-out of the following wait.
 */
#include "console/ProgramacaoRamal.h"

#include "common/pabx/RespostaLogin.h"

using namespace comum;
using namespace pabx;

namespace console {

EstadoProgramacao::EstadoProgramacao(TPABX& pabx, std::vector<EntradaProgramacao> fila,
                                     std::vector<std::string> autorizados,
                                     RelogioMonotonico relogio)
    : TempoLimite(pabx.FTempoLimite), pabx_(pabx), fila_(std::move(fila)),
      autorizados_(std::move(autorizados)), relogio_(std::move(relogio)), inicio_(relogio_()) {}

// Each case adds a mark to a step. For example, MarcaRecusa + ppAguardaLogin is 0xA0 + 3 = 0xA3,
// "Login recusado". MarcaProgramado and any byte not listed get an empty message.
std::string EstadoProgramacao::MensagemFim(std::uint8_t marca) {
    switch (marca) {
        case MarcaTempo + ppAguardaConexao:
        case MarcaTempo + ppAguardaLogin:
        case MarcaRecusa + ppAguardaConexao:  // a refused connection is told like a silent one
            return "Não foi possível conectar com KELV";
        case MarcaTempo + ppAguardaPalavra: return "Sem resposta ao envio da programação da porta";
        case MarcaTempo + ppAguardaLista: return "Sem resposta ao envio da programação de gravação";
        case MarcaTempo + ppAguardaListaRamais:
            return "Sem resposta ao envio da lista de ramais da gravação";
        case MarcaNaoEnviado + ppGravaPalavra:
            return "Não foi possível enviar programação da porta";
        case MarcaNaoEnviado + ppGravaLista:
            return "Não foi possível enviar programação de gravação";
        case MarcaNaoEnviado + ppGravaListaRamais:
            return "Não foi possível enviar lista de ramais da gravação";
        case MarcaRecusa + ppAguardaLogin: return "Login recusado";
        case MarcaRecusa + ppAguardaPalavra: return "Envio de programação de porta recusado";
        case MarcaRecusa + ppAguardaLista: return "Envio de programação de gravação recusado";
        case MarcaRecusa + ppAguardaListaRamais:
            return "Envio de programação de lista de ramais recusado";
        default: return {};
    }
}

bool EstadoProgramacao::AguardaPROG(std::uint8_t proximo) {
    const std::string status = pabx_.FStatusPROG.Le();
    // An empty status means no answer yet, and the caller then checks the time-out.
    if (status.empty()) return false;
    if (status == "OK")
        estado_ = proximo;
    else  // the unit refused the write, or the link failed
        Marca(static_cast<std::uint8_t>(MarcaRecusa + Estado()));
    return true;
}

PassoProgramacao EstadoProgramacao::ProximaEntrada() {
    if (fila_.empty()) return ppGravaListaRamais;
    // Entries leave the queue from its front, so they are programmed in the order given.
    atual_ = std::move(fila_.front());
    fila_.erase(fila_.begin());
    return ppGravaPalavra;
}

bool EstadoProgramacao::Verifica() {
    const std::uint8_t passo = Estado();
    // End marks stay as they are, and even steps are left for Envia to run.
    if (passo >= MarcaTempo) return false;
    if (passo % 2 == 0) return true;
    // The answer first, so one that came just before the limit still counts.
    switch (passo) {
        case ppAguardaConexao: {
            const std::string prog = pabx_.FStatusPROG.Le();
            const std::string ctrl = pabx_.FStatusCTRL.Le();
            // An "OK" on either channel is enough to go on. Any other non-empty answer on either
            // channel is a refusal.
            if (prog == "OK" || ctrl == "OK") {
                estado_ = ppLogin;
                return true;
            }
            if (!prog.empty() || !ctrl.empty()) {
                Marca(MarcaRecusa + ppAguardaConexao);
                return false;
            }
            break;
        }
        case ppAguardaLogin:
            switch (AvaliaRespostaLogin(pabx_.FStatusPROG.Le(), pabx_.FStatusCTRL.Le())) {
                case RespostaLogin::Aceito: estado_ = ProximaEntrada(); return true;
                case RespostaLogin::Recusado: Marca(MarcaRecusa + ppAguardaLogin); return false;
                case RespostaLogin::Aguardando: break;
            }
            break;
        case ppAguardaPalavra:
        case ppAguardaLista:
            // An answered word goes on to its list (5 to 6), and an answered list to the list of
            // extensions (7 to 8). Terminou is true here only after a refusal mark.
            if (AguardaPROG(static_cast<std::uint8_t>(passo + 1))) return !Terminou();
            break;
        case ppAguardaListaRamais:
            // The same step is passed as the next one, so an OK leaves the step unchanged until
            // the choice below.
            if (AguardaPROG(ppAguardaListaRamais)) {
                if (Terminou()) return false;
                // With entries left, 10/35 is written again after each one. For example, two
                // entries go through 4 to 9, then 4 to 9 again, then 10.
                estado_ = fila_.empty() ? ppConclui : ProximaEntrada();
                return true;
            }
            break;
        default: return false;
    }
    // Reached only while a wait step has no answer. For example, with TempoLimite 10, a wait that
    // began at t=3 s is marked MarcaTempo + step at t=13 s.
    if (relogio_() - inicio_ >= std::chrono::seconds(TempoLimite))
        Marca(static_cast<std::uint8_t>(MarcaTempo + passo));
    return false;
}

void EstadoProgramacao::Envia() {
    const std::uint8_t passo = Estado();
    if (passo >= MarcaTempo || passo % 2 != 0) return;
    bool enviado = true;
    switch (passo) {
        // Conecta returns nothing, so it always counts as sent. A failed connection shows up as an
        // answer or a time-out at step 1.
        case ppConecta: pabx_.Conecta(); break;
        case ppLogin:
            // The connection's own "OK" must not pass for the login's answer.
            pabx_.FStatusPROG.Esvazia();
            enviado = pabx_.EnviaLogin();
            break;
        case ppGravaPalavra:
            enviado = pabx_.GravaParametroRamal(atual_.numero, atual_.palavra);
            break;
        case ppGravaLista: enviado = pabx_.GravaListaRamal(atual_.numero, autorizados_); break;
        case ppGravaListaRamais: enviado = pabx_.GravaListaRamais(); break;
        case ppConclui: Marca(MarcaProgramado); return;
        default: return;
    }
    if (!enviado) {
        // A login that cannot go out is a link that is gone.
        Marca(static_cast<std::uint8_t>(passo == ppLogin ? MarcaTempo + ppAguardaLogin
                                                         : MarcaNaoEnviado + passo));
        return;
    }
    // The wait step's time-out counts from this send, not from the start of the programming.
    inicio_ = relogio_();
    estado_ = static_cast<std::uint8_t>(passo + 1);
}

}  // namespace console
