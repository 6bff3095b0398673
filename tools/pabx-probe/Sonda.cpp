/*
 * Drives one PABX control session for the probe tool, writing each value it reads as a line of
 * output. ExecutaSonda configures a TPABX whose link signals a local EventoPABX, then goes step by
 * step: connect, log in, version and release, parameters, SD-card volume, DNS names and indices,
 * agenda, and finally the extension table. Each step must succeed before the next is sent. Any
 * failure goes through one path that writes the message, disconnects and returns 2. The extension
 * lines are printed last, after all of those reads.
 */
#include "tools/pabx-probe/Sonda.h"

#include <chrono>
#include <thread>

#include "common/pabx/PABX.h"

using namespace pabx;

namespace sonda {

namespace {
// Waits until one of the two texts is not empty (or the link's limit passes).
bool AguardaUm(TPABX& pabx, EventoPABX& evento, const TextoStatus& a, const TextoStatus& b) {
    // The deadline is the link's FTempoLimite in seconds, counted from the moment the wait starts.
    const auto prazo = std::chrono::steady_clock::now() + std::chrono::seconds(pabx.FTempoLimite);
    while (a.Vazio() && b.Vazio()) {
        if (std::chrono::steady_clock::now() >= prazo) return false;
        // Waking at least every 50 ms means a text that gets filled without the event firing is
        // still seen within that time.
        evento.Aguarda(std::chrono::milliseconds(50));
    }
    return true;
}

// The XML kind takes precedence; only without it does FAgendaLonga choose between longa and curta.
const char* TipoAgenda(const TPABX& pabx) {
    if (pabx.FAgendaViaCTRL) return "XML";
    return pabx.FAgendaLonga ? "longa" : "curta";
}
}  // namespace

int ExecutaSonda(const OpcoesSonda& opcoes, std::ostream& saida, std::ostream& erros) {
    EventoPABX evento;
    TPABX pabx;
    pabx.FEvento = &evento;
    pabx.FEnderecoIP = opcoes.host;
    pabx.FPorta = static_cast<std::uint16_t>(opcoes.porta);
    pabx.FSenha = opcoes.senha;
    // A zero limit leaves the TPABX's own default in place.
    if (opcoes.tempoLimite > 0) pabx.FTempoLimite = opcoes.tempoLimite;
    if (!opcoes.pastaTrace.empty()) {
        pabx.FPastaPABX = opcoes.pastaTrace;
        // A trailing slash is added, so a folder given as "dir" becomes "dir/".
        if (pabx.FPastaPABX.back() != '/') pabx.FPastaPABX += '/';
        pabx.FTrace = true;
    }
    // Every failing step returns through here, so the link is always closed before the exit code 2
    // is returned.
    auto falha = [&](const std::string& mensagem) {
        erros << mensagem << "\n";
        pabx.Desconecta();
        return 2;
    };
    // Each PROG read: send, then wait for its "OK".
    auto leitura = [&](bool enviado) {
        // Short-circuits: a request that failed to send is never waited for.
        return enviado && pabx.AguardaResposta() && pabx.FStatusPROG == "OK";
    };

    pabx.Conecta();
    // The result of this wait is not used; the link state checked next decides success.
    pabx.AguardaResposta();
    if (pabx.FEstadoLink != elConectado) {
        // An empty reason means the link gave no cause, which is shown as "(sem resposta)".
        const std::string motivo = pabx.ErroConexao();
        return falha("Falha ao conectar PABX " + opcoes.host + ":" + std::to_string(opcoes.porta) +
                     (motivo.empty() ? std::string(" (sem resposta)") : " (" + motivo + ")"));
    }

    // Unlike a download run, wait for the login's own acknowledgement (the
    // connection's "OK" is cleared first), and tell a refused password apart.
    pabx.FStatusPROG.Esvazia();
    if (!pabx.EnviaLogin()) return falha("Falha ao enviar login");
    // Either channel answering ends the wait. An answer on CTRL alone is then reported as a
    // refused login by the check that follows.
    if (!AguardaUm(pabx, evento, pabx.FStatusPROG, pabx.FStatusCTRL))
        return falha("Resposta ao login falhou");
    if (!(pabx.FStatusPROG == "OK")) {
        const std::string ctrl = pabx.FStatusCTRL.Le();
        // The CTRL text is preferred as the reason, and the PROG status is used only when CTRL is
        // empty.
        return falha("Login recusado: " + (ctrl.empty() ? pabx.FStatusPROG.Le() : ctrl));
    }

    // Both the version and the release reads must succeed, but only FVersao is printed.
    if (!leitura(pabx.PedeVersao()) || !leitura(pabx.PedeRelease()))
        return falha("Falha ao ler a versão");
    saida << "Versão: " << pabx.FVersao << "\n";
    if (!leitura(pabx.PedeParametros())) return falha("Falha ao ler os parâmetros");
    saida << "Modelo: " << pabx.FModelo << "\n";
    saida << "Agenda: " << TipoAgenda(pabx) << "\n";

    if (!pabx.PedeVolumeSDCard()) return falha("Resposta solicitação SDCard falhou");
    // The volume reply arrives on the CTRL channel and must say "OK"; anything else is reported
    // with the CTRL text.
    if (!pabx.AguardaStatus(pabx.FStatusCTRL) || !(pabx.FStatusCTRL == "OK"))
        return falha("Volume SDCard não suportado: " + pabx.FStatusCTRL.Le());
    const TVolumeSDCard volume = pabx.VolumeSDCard();
    saida << "SD card: total " << volume.Total << ", livre " << volume.Livre << ", usado "
          << volume.Usado << "\n";

    if (!leitura(pabx.PedeNomesDNS())) return falha("Falha ao ler os nomes DNS");
    if (!leitura(pabx.PedeIndicesDNS())) return falha("Falha ao ler os índices DNS");
    if (!leitura(pabx.PedeAgenda())) return falha("Falha ao ler a agenda");
    // Two numbering ranges are scanned, 1000–1899 and 3000–3999, each mapped into FRamais by
    // IndiceRamal.
    for (int numero : {1000, 3000}) {
        const int fim = numero == 1000 ? 1899 : 3999;
        for (int n = numero; n <= fim; ++n) {
            const TRamalPABX& r = pabx.FRamais[static_cast<std::size_t>(TPABX::IndiceRamal(n))];
            // An extension with neither a DNS name nor a name produces no line.
            if (r.NomeDNS.empty() && r.Nome.empty()) continue;
            saida << "Ramal: " << n << ";" << r.NomeDNS << ";" << r.Nome << "\n";
        }
    }
    pabx.Desconecta();
    return 0;
}

}  // namespace sonda
