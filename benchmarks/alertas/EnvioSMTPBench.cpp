// Alert e-mails per second through the SMTP client to a local sink
// (scripts/smtp-sink), in clear and over STARTTLS, and the cost of building a
// message's text. The sink runs for the whole program and is stopped by pid.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "service/ClienteSMTP.h"
#include "service/MensagemEmail.h"

using namespace servico;

namespace {

// The script's path is put in single quotes in each shell command below, so spaces in the source
// directory do not split it into several words.
const std::string kScript = std::string(VERUZADU_SOURCE_DIR) + "/scripts/smtp-sink";

// One running sink per object, in its own temporary folder: started by the constructor and stopped
// by the destructor, after which the folder is deleted. porta stays 0 when the start command
// fails, and Envia checks this before it sends anything.
struct Sink {
    std::string dir;
    int porta = 0;
    std::string ca;
    explicit Sink(const std::string& modo) {
        char modelo[] = "/tmp/bench-smtp-XXXXXX";
        dir = ::mkdtemp(modelo);
        // mkdtemp fills in the XXXXXX of modelo in place. The port is read from the file the
        // script leaves in the folder, and only when the start command exits with 0.
        if (std::system(
                ("'" + kScript + "' start " + dir + " --mode " + modo + " >/dev/null").c_str()) ==
            0)
            std::ifstream(dir + "/smtp-sink.port") >> porta;
        // This path is set whatever the mode is. Envia passes it to the client as
        // OpcoesSMTP::ArquivoCA.
        ca = dir + "/tls/ca.pem";
    }
    ~Sink() {
        // The exit statuses are not used; r only takes the return values of system.
        [[maybe_unused]] int r = std::system(("'" + kScript + "' stop " + dir).c_str());
        r = std::system(("rm -rf " + dir).c_str());
    }
};

// Two recipients, and headers built with the helpers that take the accented display name and
// subject. Envia and BM_MontaMensagem both use this message, so the sending runs and the building
// run measure the same text.
MensagemSMTP Mensagem() {
    MensagemSMTP m;
    m.Remetente = "gravacao@x.test";
    m.Para = {"a@x.test", "b@x.test"};
    m.Cabecalhos = {"From: " + EnderecoCabecalho("Gravação", "gravacao@x.test"),
                    "To: a@x.test, b@x.test",
                    "Subject: " + TextoCabecalho("Alerta Serviço de Gravação")};
    m.Corpo = CorpoEmail({"", "Esta é uma mensagem automática do Serviço de Gravação", "",
                          "10/03/2026 08:05:09", "PABX 007: falha no download"});
    return m;
}

// Each benchmark starts one sink and times only the EnviaSMTP calls. The loop stops at the first
// failure and reports the client's message, so a broken TLS setup shows as an error instead of a
// fast figure.
void Envia(benchmark::State& state, const char* modo, SegurancaSMTP seguranca) {
    Sink sink(modo);
    if (sink.porta == 0) {
        state.SkipWithError("sink did not start");
        return;
    }
    ContaSMTP conta;
    conta.Servidor = "127.0.0.1";
    conta.Porta = static_cast<std::uint16_t>(sink.porta);
    conta.Seguranca = seguranca;
    OpcoesSMTP opcoes;
    opcoes.ArquivoCA = sink.ca;
    const MensagemSMTP m = Mensagem();
    for (auto _ : state) {
        const auto r = EnviaSMTP(conta, opcoes, m, {}, {});
        if (r.etapa != ResultadoSMTP::Etapa::Enviado) {
            state.SkipWithError(r.mensagem.c_str());
            break;
        }
    }
    // Items per second here means messages accepted per second.
    state.SetItemsProcessed(state.iterations());
}

void BM_EnviaSemTLS(benchmark::State& state) { Envia(state, "plain", SegurancaSMTP::Nenhuma); }
void BM_EnviaSTARTTLS(benchmark::State& state) { Envia(state, "starttls", SegurancaSMTP::Exigida); }

void BM_MontaMensagem(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Mensagem());
}

}  // namespace

// Real time is used because most of each send is spent waiting on the socket and the sink process,
// not on this thread's CPU.
BENCHMARK(BM_EnviaSemTLS)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EnviaSTARTTLS)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MontaMensagem)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
