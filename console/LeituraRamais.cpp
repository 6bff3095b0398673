/*
 * Runs the read-out state machine one step at a time: Verifica checks the answer of a wait step or
 * applies its time-out, and Envia sends the request of a send step and moves to the wait step
 * after it. The two share the atomic step byte estado_ and inicio_, which Envia resets after each
 * request it sends. The directory and the per-extension configuration pile up in resultado_, and
 * the extensions still to read wait in pendentes_, taken one at a time by ProximoRamal.
 */
#include "console/LeituraRamais.h"

#include "common/pabx/RespostaLogin.h"

#include <algorithm>
#include <charconv>

using namespace comum;
using namespace pabx;

namespace console {

EstadoLeitura::EstadoLeitura(TPABX& pabx, bool soNomes, RelogioMonotonico relogio)
    : TempoLimite(pabx.FTempoLimite), TempoLimiteConexao(pabx.FTempoLimite), pabx_(pabx),
      soNomes_(soNomes), relogio_(std::move(relogio)), inicio_(relogio_()) {}

std::string EstadoLeitura::MensagemFim(std::uint8_t marca) {
    // The read-out's marks: 0x80 + a wait step (steps run to 18, so the
    // marks reach 0x92), 0xB0 done. A request that could not be sent is
    // marked as its wait step: the link is gone either way.
    if (marca < MarcaFalha || marca == MarcaConcluido) return {};
    // The offset is the failed wait step: 0x85 gives 5, the parameters wait; an offset with no
    // case here, such as the 18 of 0x92, has no message.
    switch (marca - MarcaFalha) {
        case plAguardaConexao:
        case plAguardaLogin: return "Não foi possível conectar com KELV";
        case plAguardaParametros: return "Sem resposta ao pedido de parâmetros";
        case plAguardaNomesDNS: return "Sem resposta ao pedido de nomes de ramais";
        case plAguardaIndicesDNS: return "Sem resposta ao pedido de indice de ramais";
        case plAguardaAgenda: return "Sem resposta ao pedido de agenda";
        case plAguardaListaRamais: return "Sem resposta ao pedido de lista de ramais";
        case plAguardaPalavraRamal: return "Sem resposta ao pedido de programação da porta";
        case plAguardaListaRamal: return "Sem resposta ao pedido de programação de gravação";
        default: return {};
    }
}

bool EstadoLeitura::AguardaPROG(std::uint8_t proximo) {
    const std::string status = pabx_.FStatusPROG.Le();
    // No answer yet: Verifica then goes on to the step's time-out.
    if (status.empty()) return false;
    if (status == "OK")
        estado_ = proximo;
    else  // "NOK" (the link failed or closed) or a refusal of the request
        Marca(static_cast<std::uint8_t>(MarcaFalha + Estado()));
    return true;
}

// Even steps hand straight over to Envia; odd steps have their answer checked first and their
// limit applied only when none came.
bool EstadoLeitura::Verifica() {
    const std::uint8_t passo = Estado();
    if (passo >= MarcaFalha) return false;
    if (passo % 2 == 0) return passo <= plGuardaListaRamal;
    // A wait step: its answer first, so one that came just before the limit
    // still counts.
    switch (passo) {
        case plAguardaConexao: {
            const std::string prog = pabx_.FStatusPROG.Le();
            const std::string ctrl = pabx_.FStatusCTRL.Le();
            // Either link's "OK" is enough, and it wins even when the other link answered
            // something else.
            if (prog == "OK" || ctrl == "OK") {
                estado_ = plLogin;
                return true;
            }
            // A refused connection is told like one that never answered.
            if (!prog.empty() || !ctrl.empty()) {
                Marca(MarcaFalha + plAguardaConexao);
                return false;
            }
            break;
        }
        case plAguardaLogin:
            switch (AvaliaRespostaLogin(pabx_.FStatusPROG.Le(), pabx_.FStatusCTRL.Le())) {
                case RespostaLogin::Aceito: estado_ = plPedeParametros; return true;
                case RespostaLogin::Recusado: Marca(MarcaFalha + plAguardaLogin); return false;
                case RespostaLogin::Aguardando: break;
            }
            break;
        case plAguardaParametros:
            if (AguardaPROG(plPedeNomesDNS)) {
                // The model is known once its reply is in (the status hands
                // it over); an agenda over CTRL needs no DNS blocks.
                if (!Terminou() && pabx_.FAgendaViaCTRL) estado_ = plPedeAgenda;
                // True here means a send step is now due, whether step 6 or, for an agenda over
                // CTRL, step 10.
                return !Terminou();
            }
            break;
        case plAguardaNomesDNS:
        case plAguardaIndicesDNS:
        case plAguardaPalavraRamal:
        case plAguardaListaRamal:
            // Each of these waits moves to the send step right after it: 7 to 8, 9 to 10, 15 to
            // 16, 17 to 18.
            if (AguardaPROG(static_cast<std::uint8_t>(passo + 1))) return !Terminou();
            break;
        case plAguardaAgenda:
            if (AguardaPROG(plPedeListaRamais)) {
                // A names refresh stops here with the directory as it stands, skipping step 12 and
                // every extension.
                if (!Terminou() && soNomes_) {
                    resultado_.ramais = pabx_.Ramais();
                    Marca(MarcaConcluido);
                }
                return !Terminou();
            }
            break;
        case plAguardaListaRamais:
            if (AguardaPROG(plPedePalavraRamal)) {
                if (Terminou()) return false;
                pendentes_.clear();
                for (const std::string& texto : pabx_.ListaRamais()) {
                    int numero = 0;
                    const auto [fim, erro] =
                        std::from_chars(texto.data(), texto.data() + texto.size(), numero);
                    // The whole text must be the number: "201" is kept when RamalValido accepts
                    // it, while "201a" stops early and is skipped.
                    if (erro != std::errc() || fim != texto.data() + texto.size() ||
                        !TPABX::RamalValido(numero)) {
                        if (Registra)
                            Registra("Lista de ramais do PABX: " + texto +
                                     " não é um ramal; ignorado");
                        continue;
                    }
                    pendentes_.push_back(numero);
                }
                // The maximum counts only accepted entries, so progress runs from 0 to that count.
                progressoMaximo_ = static_cast<int>(pendentes_.size());
                ProximoRamal();
                return !Terminou();
            }
            break;
        default: return false;
    }
    const int limite = passo == plAguardaConexao ? TempoLimiteConexao : TempoLimite;
    // inicio_ is the end of the step's request (set by Envia), so each wait step gets its own full
    // limit.
    if (relogio_() - inicio_ >= std::chrono::seconds(limite))
        Marca(static_cast<std::uint8_t>(MarcaFalha + passo));
    return false;
}

void EstadoLeitura::ProximoRamal() {
    // An empty list, or the last extension read, ends the run as done.
    if (pendentes_.empty()) {
        Marca(MarcaConcluido);
        return;
    }
    ramalAtual_ = pendentes_.front();
    pendentes_.erase(pendentes_.begin());
    estado_ = plPedePalavraRamal;
}

void EstadoLeitura::Envia() {
    const std::uint8_t passo = Estado();
    // Only even steps below the marks send anything; wait steps and marks are left alone.
    if (passo >= MarcaFalha || passo % 2 != 0) return;
    bool enviado = true;
    std::uint8_t proximo = static_cast<std::uint8_t>(passo + 1);
    switch (passo) {
        // Conecta's outcome is judged by wait step 1, so this send always counts as sent.
        case plConecta: pabx_.Conecta(); break;
        case plLogin:
            // The connection's own "OK" must not pass for the login's answer.
            pabx_.FStatusPROG.Esvazia();
            enviado = pabx_.EnviaLogin();
            break;
        case plPedeParametros: enviado = pabx_.PedeParametros(); break;
        case plPedeNomesDNS: enviado = pabx_.PedeNomesDNS(); break;
        case plPedeIndicesDNS: enviado = pabx_.PedeIndicesDNS(); break;
        case plPedeAgenda: enviado = pabx_.PedeAgenda(); break;
        case plPedeListaRamais:
            resultado_.ramais = pabx_.Ramais();
            enviado = pabx_.PedeListaRamais();
            break;
        case plPedePalavraRamal: enviado = pabx_.PedeParametroRamal(ramalAtual_); break;
        case plPedeListaRamal: {
            // The word of the extension asked for, or no answer at all.
            const TRespostaRamal r = pabx_.RespostaRamal();
            // At least two bytes are needed for the word, and a mismatch marks the word's wait
            // step (0x8F), as if no answer had come.
            if (r.Bloco != ramalAtual_ || r.Indice != IndiceParametroRamal || r.Dados.size() < 2) {
                Marca(MarcaFalha + plAguardaPalavraRamal);
                return;
            }
            // operator[] creates the extension's entry on first use; step 18 fills in the same
            // entry.
            ConfigRamalPABX& c = resultado_.configuracao[ramalAtual_];
            c.permissao = LePalavra(r.Dados.data());
            enviado = pabx_.PedeListaRamal(ramalAtual_);
            break;
        }
        case plGuardaListaRamal: {
            const TRespostaRamal r = pabx_.RespostaRamal();
            if (r.Bloco != ramalAtual_ || r.Indice != IndiceListaRamal) {
                Marca(MarcaFalha + plAguardaListaRamal);
                return;
            }
            ConfigRamalPABX& c = resultado_.configuracao[ramalAtual_];
            c.lista.clear();
            // The data is read as 2-byte words and zeros are dropped: 6 bytes give words at
            // offsets 0, 2 and 4, and an odd last byte is ignored.
            for (std::size_t o = 0; o + 2 <= r.Dados.size(); o += 2)
                if (const std::uint16_t m = LePalavra(&r.Dados[o]); m != 0) c.lista.push_back(m);
            ++progresso_;
            ProximoRamal();
            return;
        }
        default: return;
    }
    if (!enviado) {
        // A request that could not go out is marked as its wait step: a failure at step 4 gives
        // 0x85.
        Marca(static_cast<std::uint8_t>(MarcaFalha + passo + 1));
        return;
    }
    // The timer restarts before the step moves on, so the wait step's limit counts from the end of
    // its request.
    inicio_ = relogio_();
    estado_ = proximo;
}

}  // namespace console
