// The status server over real loopback sockets: download requests against a
// real worker list, reply order, silence while the service is not working,
// the console push with its bounds, ConsoleConectado and the console limit.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/status/ProtocoloStatus.h"
#include "service/ListaThreads.h"
#include "service/ServidorStatus.h"
#include "tests/common/status/ClienteTeste.h"
#include "tests/support/PastaTemporaria.h"

using namespace comum;
using namespace servico;

using namespace std::chrono_literals;

namespace {

// A download run that finishes when told to.
class RunTeste final : public ThreadServico {
  public:
    // Passes the unit code to ThreadServico, which keeps it as the run's key in the worker list.
    explicit RunTeste(int codigo) : ThreadServico(codigo) {}

  protected:
    // Returns at once, so a run ends as soon as IniciaNovas starts it.
    // DownloadRequestsListTheUnitOnce relies on this to see the unit freed and listed again.
    void Execute() override {}
};

// The service's side as the service wires it: a real worker list; the units
// that have a PABX row are given by the test.
struct Servico {
    // Declared before `log`, so the folder exists before the log opens its files in it.
    PastaTemporaria pasta;
    LogServico log{pasta.Caminho()};
    // Shared by the log and the server: SetUp opens the server on this same queue, so lines given
    // to `log` are pushed to the connected consoles.
    std::shared_ptr<FilaMensagens> fila = std::make_shared<FilaMensagens>();
    ListaThreads lista;
    // Units with a PABX row. Any other code, such as 999, makes pedeDownload answer
    // UnidadeInexistente, which the server sends as NOK.
    std::set<int> unidades{1, 7};
    // Read by the `executando` callback on every request. While false, the server answers nothing
    // and calls neither pedeDownload nor desperta.
    std::atomic<bool> executando{true};
    std::atomic<int> despertares{0};
    // When set, pedeDownload throws. The server then sends the exception's text as the reply line
    // instead of OK or ON.
    std::atomic<bool> falhaConsulta{false};
    // When set, a download request blocks until `liberado`.
    std::mutex trava;
    std::condition_variable cond;
    // All three are guarded by `trava`. `entrou` tells the test that a lookup has begun. `segura`
    // holds every lookup until `liberado`, and with `segura` false the wait passes at once.
    bool segura = false, liberado = false, entrou = false;

    Servico() {
        // LogInfo and LogErro are needed so the refusal and disconnect lines that the tests search
        // for reach the log file.
        log.DefineMascara(LogSempre | LogInfo | LogErro);
        log.DefineFilaConsole(fila);
    }

    // Every callback captures `this`, so this Servico must outlive the server. In the fixture
    // `svc` is declared before `servidor`, so it is destroyed after it.
    AcessoServidorStatus Acesso() {
        AcessoServidorStatus a;
        a.executando = [this] { return executando.load(); };
        a.status = [] { return std::string("GRV_STATUS;01/02/2026 03:04:05;9"); };
        a.estaNaLista = [this](int c) {
            // Frees finished runs first, so a run that has ended no longer counts as listed and
            // the unit gets OK again instead of ON.
            lista.LiberaConcluidas();
            return lista.EstaNaLista(c);
        };
        a.pedeDownload = [this](int c) {
            {
                // The lock covers only the hold. The throw and the list change below run after it
                // is released, so a held lookup delays the failure too.
                std::unique_lock l(trava);
                entrou = true;
                cond.notify_all();
                cond.wait(l, [this] { return !segura || liberado; });
            }
            if (falhaConsulta) throw std::runtime_error("DOWNPABXPed: conexão recusada");
            if (!unidades.count(c)) return ResultadoPedidoDownload::UnidadeInexistente;
            // AdicionaSeAusente returns false when the unit is already listed. That maps to
            // JaListado (ON), and a new entry maps to Listado (OK).
            return lista.AdicionaSeAusente(std::make_unique<RunTeste>(c))
                       ? ResultadoPedidoDownload::Listado
                       : ResultadoPedidoDownload::JaListado;
        };
        a.desperta = [this] { ++despertares; };
        return a;
    }

    // Reads the current month's file, named by the log's own clock.
    std::string Log() const { return LeTudo(log.ArquivoDoMes(log.AgoraLocal())); }
};

class ServidorStatusTeste : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string erro;
        // Port 0 lets the system choose a free port; PortaLocal then reads back the one bound.
        ASSERT_TRUE(servidor.Abre(0, svc.fila, erro)) << erro;
        porta = servidor.PortaLocal();
    }
    // Waits for `cond` for up to 20 s.
    template <class F> bool Aguarda(F cond) {
        // 2000 tries of 10 ms give about 20 s. The last check after the loop catches a condition
        // that became true during the final sleep.
        for (int i = 0; i < 2000; ++i) {
            if (cond()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return cond();
    }

    Servico svc;
    // Declared after `svc`, so it is built with the log and callbacks already in place and is
    // destroyed before them.
    ServidorStatus servidor{svc.log, svc.Acesso()};
    std::uint16_t porta = 0;
};

const std::string kNOK = "GRV_DOWNLOAD;NOK\r\n";
const std::string kOK = "GRV_DOWNLOAD;OK\r\n";
const std::string kON = "GRV_DOWNLOAD;ON\r\n";

}  // namespace

// "001" and "1" both name unit 1, so the first request lists it (OK) and the next two find it
// listed (ON). 99999999999 does not fit an int and gets NOK, as does 999, which has no PABX row.
TEST_F(ServidorStatusTeste, DownloadRequestsListTheUnitOnce) {
    ClienteTeste c(porta);
    ASSERT_TRUE(c.Conectado());
    struct Caso {
        std::string pedido;
        std::string resposta;
    } casos[] = {
        {"GRV_DOWNLOAD;001\r", kOK},  {"GRV_DOWNLOAD;001\r", kON},
        {"GRV_DOWNLOAD;1\r", kON},    {"GRV_DOWNLOAD\r", kNOK},
        {"GRV_DOWNLOAD;abc\r", kNOK}, {"GRV_DOWNLOAD;0\r", kNOK},
        {"GRV_DOWNLOAD;-3\r", kNOK},  {"GRV_DOWNLOAD;99999999999\r", kNOK},
        {"GRV_DOWNLOAD;999\r", kNOK},  // no PABX row
    };
    for (const auto& caso : casos) {
        ASSERT_TRUE(c.Envia(caso.pedido));
        EXPECT_EQ(c.LeAteTexto("\r\n"), caso.resposta) << caso.pedido;
    }
    EXPECT_EQ(svc.lista.Contagem(), 1u);
    EXPECT_FALSE(svc.lista.EstaNaLista(999));

    // A finished run is freed before the test: the unit is listed again.
    svc.lista.IniciaNovas();
    ASSERT_TRUE(Aguarda([&] {
        bool fim = true;
        svc.lista.ParaCada([&](ThreadServico& t) { fim = fim && t.EstadoThread() == 2; });
        return fim;
    }));
    ASSERT_TRUE(c.Envia("GRV_DOWNLOAD;001\r"));
    // estaNaLista freed the ended run, so the same unit is listed again.
    EXPECT_EQ(c.LeAteTexto("\r\n"), kOK);

    // A lookup that fails is refused, not reported as done.
    svc.falhaConsulta = true;
    ASSERT_TRUE(c.Envia("GRV_DOWNLOAD;007\r"));
    // The exception's text comes back as the reply, in Latin-1 (ã becomes 0xE3), ended by CR LF.
    EXPECT_EQ(c.LeAteTexto("\r\n"), "DOWNPABXPed: conex\xe3o recusada\r\n");
    EXPECT_FALSE(svc.lista.EstaNaLista(7));
    EXPECT_GE(svc.despertares.load(), 10);
}

// Both consoles ask for unit 7 while lookups are held. The multiset ignores which console gets
// which reply, since the two requests race. Still, exactly one OK and one ON must come, with a
// single list entry.
TEST_F(ServidorStatusTeste, TwoConsolesAskingAtOnceGetOkAndOn) {
    ClienteTeste a(porta), b(porta);
    {
        std::lock_guard l(svc.trava);
        svc.segura = true;
    }
    ASSERT_TRUE(a.Envia("GRV_DOWNLOAD;007\r"));
    ASSERT_TRUE(b.Envia("GRV_DOWNLOAD;007\r"));
    {
        std::unique_lock l(svc.trava);
        // Waits only until some lookup has begun, then releases every held lookup at once.
        ASSERT_TRUE(svc.cond.wait_for(l, 20s, [&] { return svc.entrou; }));
        svc.liberado = true;
        svc.cond.notify_all();
    }
    std::multiset<std::string> respostas{a.LeAteTexto("\r\n"), b.LeAteTexto("\r\n")};
    EXPECT_EQ(respostas, (std::multiset<std::string>{kOK, kON}));
    EXPECT_EQ(svc.lista.Contagem(), 1u);
}

TEST_F(ServidorStatusTeste, RepliesKeepRequestOrderAndASlowLookupHoldsNoPush) {
    ClienteTeste pede(porta), outro(porta);
    // Both consoles must be registered before the log line, or `outro` could miss the push.
    ASSERT_TRUE(Aguarda([&] { return servidor.Consoles() == 2; }));
    {
        std::lock_guard l(svc.trava);
        svc.segura = true;
    }
    // Three requests in one write. The first blocks in the lookup, and the other two must wait
    // behind it.
    ASSERT_TRUE(pede.Envia("GRV_DOWNLOAD;001\rGRV_STATUS;\rGRV_DOWNLOAD;x\r"));
    {
        std::unique_lock l(svc.trava);
        ASSERT_TRUE(svc.cond.wait_for(l, 20s, [&] { return svc.entrou; }));
    }
    // While the lookup hangs, lines still go out, and the status waits behind
    // the download's answer.
    svc.log.Log(LogSempre, true, "durante a consulta");
    EXPECT_EQ(outro.LeAteTexto("\r\r\n"), "LOG;PABX000;durante a consulta\r\r\n");
    EXPECT_EQ(pede.LeAteTexto("consulta\r\r\n"), "LOG;PABX000;durante a consulta\r\r\n");
    // The pushed line got through, but no reply: the status request is held behind the pending
    // download answer.
    EXPECT_EQ(pede.LeDurante(200ms), "");
    {
        std::lock_guard l(svc.trava);
        svc.liberado = true;
        svc.cond.notify_all();
    }
    // After the release, the replies come in request order: OK for unit 1, the status, then NOK
    // for "x".
    EXPECT_EQ(pede.LeAteTexto(kNOK), kOK + "GRV_STATUS;01/02/2026 03:04:05;9\r\n" + kNOK);
}

TEST_F(ServidorStatusTeste, NothingIsAnsweredWhileTheServiceIsNotWorking) {
    svc.executando = false;
    ClienteTeste c(porta);
    ASSERT_TRUE(c.Envia("GRV_STATUS;\rGRV_DOWNLOAD;001\r"));
    // Nothing comes within 300 ms, and the counters below show no lookup ran either.
    EXPECT_EQ(c.LeDurante(300ms), "");
    EXPECT_EQ(svc.despertares.load(), 0);
    EXPECT_EQ(svc.lista.Contagem(), 0u);
    svc.executando = true;
    ASSERT_TRUE(c.Envia("GRV_STATUS;\r"));
    EXPECT_EQ(c.LeAteTexto("\r\n"), "GRV_STATUS;01/02/2026 03:04:05;9\r\n");
}

TEST_F(ServidorStatusTeste,
       PushedLinesAreLatin1WithCrCrLfAndConsoleConectadoFollowsTheLastConsole) {
    EXPECT_FALSE(svc.log.ConsoleConectado());
    auto a = std::make_unique<ClienteTeste>(porta);
    auto b = std::make_unique<ClienteTeste>(porta);
    ASSERT_TRUE(Aguarda([&] { return servidor.Consoles() == 2; }));
    EXPECT_TRUE(svc.log.ConsoleConectado());
    svc.log.Log(LogSempre, true, "Ligação ç €");
    // "ç" and "ã" become single Latin-1 bytes, and "€", which Latin-1 lacks, becomes "?". Each
    // line gets the "LOG;PABX000;" prefix and ends in CR CR LF.
    const std::string esperado = "LOG;PABX000;Liga\xe7\xe3o \xe7 ?\r\r\n";
    EXPECT_EQ(a->LeAte(esperado.size()), esperado);
    EXPECT_EQ(b->LeAte(esperado.size()), esperado);

    // One leaves: the other still gets every line, and lines are still queued.
    a.reset();
    ASSERT_TRUE(Aguarda([&] { return servidor.Consoles() == 1; }));
    EXPECT_TRUE(svc.log.ConsoleConectado());
    svc.log.Log(LogSempre, true, "depois");
    EXPECT_EQ(b->LeAteTexto("\r\r\n"), "LOG;PABX000;depois\r\r\n");

    b.reset();
    ASSERT_TRUE(Aguarda([&] { return servidor.Consoles() == 0; }));
    EXPECT_FALSE(svc.log.ConsoleConectado());
    svc.log.Log(LogSempre, true, "ninguém");
    // With no console connected, lines are not queued for later.
    EXPECT_EQ(svc.fila->Quantidade(), 0u);
}

namespace {

// Reads pushed lines until `total` have come or the connection ends; checks
// that each writer's lines come in order.
struct Leitor {
    std::unique_ptr<ClienteTeste> cliente;
    std::thread thread;
    std::size_t linhas = 0;
    bool emOrdem = true;

    void Inicia(std::size_t total, std::size_t escritores) {
        thread = std::thread([this, total, escritores] {
            // One counter per writer, starting at -1, so each writer's first line must carry 0.
            std::vector<long> ultimo(escritores, -1);
            while (linhas < total) {
                const std::string l = cliente->LeAteTexto("\r\r\n");
                // An empty read means the connection ended before `total` lines. The thread then
                // stops with the count it has.
                if (l.empty()) return;
                // "LOG;PABX000;w <escritor> <n> ..."
                unsigned w = 0;
                long n = 0;
                // A line that does not parse, names an unknown writer or skips a number clears
                // `emOrdem` but is still counted. The test reads `linhas` and `emOrdem` only after
                // joining the thread.
                if (std::sscanf(l.c_str(), "LOG;PABX000;w %u %ld", &w, &n) != 2 ||
                    w >= escritores || n != ultimo[w] + 1)
                    emOrdem = false;
                else
                    ultimo[w] = n;
                ++linhas;
            }
        });
    }
};

std::string Texto(unsigned w, long n) {
    std::string t = "w " + std::to_string(w) + " " + std::to_string(n) + " ";
    // Pads every line to 90 characters. For example, Texto(2, 15) is "w 2 15 " followed by 83 'x'.
    t.resize(90, 'x');
    return t;
}

}  // namespace

TEST_F(ServidorStatusTeste, AStuckConsoleIsClosedAndNeitherStallsTheLogNorTheOthers) {
    constexpr unsigned kEscritores = 4;
    constexpr long kPorEscritor = 12500;
    // 4 × 12500 = 50000 lines. With the prefix and CR CR LF, each pushed line is 105 bytes, about
    // 5 MB per console.
    constexpr std::size_t kTotal = kEscritores * kPorEscritor;
    Leitor l1, l2;
    l1.cliente = std::make_unique<ClienteTeste>(porta);
    l2.cliente = std::make_unique<ClienteTeste>(porta);
    ClienteTeste parado(porta, 4096);  // connected, never reads
    // All three must be registered before writing starts, so `parado` is among the consoles that
    // get pushed lines.
    ASSERT_TRUE(Aguarda([&] { return servidor.Consoles() == 3; }));
    l1.Inicia(kTotal, kEscritores);
    l2.Inicia(kTotal, kEscritores);

    std::vector<std::thread> escritores;
    for (unsigned w = 0; w < kEscritores; ++w)
        escritores.emplace_back([&, w] {
            for (long n = 0; n < kPorEscritor; ++n) svc.log.Log(LogSempre, true, Texto(w, n));
        });
    for (auto& t : escritores) t.join();  // every Log call returned

    l1.thread.join();
    l2.thread.join();
    EXPECT_EQ(l1.linhas, kTotal);
    EXPECT_EQ(l2.linhas, kTotal);
    EXPECT_TRUE(l1.emOrdem);
    EXPECT_TRUE(l2.emOrdem);
    // Once `parado` is closed, only the two readers remain.
    ASSERT_TRUE(Aguarda([&] { return servidor.Consoles() == 2; }));
    EXPECT_TRUE(parado.AguardaFechamento());
    EXPECT_NE(svc.Log().find("Console desconectado por não receber os dados: 127.0.0.1:"),
              std::string::npos);
}

TEST_F(ServidorStatusTeste, AConsoleLeavingMidStreamCostsTheOthersNoLine) {
    constexpr long kLinhas = 20000;
    Leitor l1, l2;
    l1.cliente = std::make_unique<ClienteTeste>(porta);
    l2.cliente = std::make_unique<ClienteTeste>(porta);
    auto sai = std::make_unique<ClienteTeste>(porta);
    ASSERT_TRUE(Aguarda([&] { return servidor.Consoles() == 3; }));
    l1.Inicia(kLinhas, 1);
    l2.Inicia(kLinhas, 1);
    for (long n = 0; n < kLinhas; ++n) {
        svc.log.Log(LogSempre, true, Texto(0, n));
        // Halfway through, this console reads at most 1000 bytes and disconnects while lines are
        // still being pushed.
        if (n == kLinhas / 2) {
            (void)sai->LeAte(1000);
            sai.reset();
        }
    }
    l1.thread.join();
    l2.thread.join();
    EXPECT_EQ(l1.linhas, static_cast<std::size_t>(kLinhas));
    EXPECT_EQ(l2.linhas, static_cast<std::size_t>(kLinhas));
    EXPECT_TRUE(l1.emOrdem && l2.emOrdem);
    // Two readers remain, so the log still reports a console connected.
    EXPECT_TRUE(svc.log.ConsoleConectado());
}

TEST_F(ServidorStatusTeste, OneConsoleOverTheLimitIsClosedAtOnce) {
    std::vector<std::unique_ptr<ClienteTeste>> clientes;
    for (std::size_t i = 0; i < ServidorStatus::kMaxConsoles; ++i)
        clientes.push_back(std::make_unique<ClienteTeste>(porta));
    ASSERT_TRUE(Aguarda([&] { return servidor.Consoles() == ServidorStatus::kMaxConsoles; }));
    ClienteTeste demais(porta);
    // The server closes the extra connection, and the count stays at the limit.
    EXPECT_TRUE(demais.AguardaFechamento());
    EXPECT_EQ(servidor.Consoles(), ServidorStatus::kMaxConsoles);
    // The count in the line is 1 for this single refusal.
    EXPECT_NE(svc.Log().find("Console recusado, limite de conexões atingido: 1 (127.0.0.1:"),
              std::string::npos);
    // The ones inside are still served.
    ASSERT_TRUE(clientes.back()->Envia("GRV_STATUS;\r"));
    EXPECT_EQ(clientes.back()->LeAteTexto("\r\n"), "GRV_STATUS;01/02/2026 03:04:05;9\r\n");
}

TEST_F(ServidorStatusTeste, StopClosesEveryConsoleAndClearsConsoleConectado) {
    ClienteTeste a(porta), b(porta);
    ASSERT_TRUE(Aguarda([&] { return servidor.Consoles() == 2; }));
    servidor.Para();
    EXPECT_TRUE(a.AguardaFechamento());
    EXPECT_TRUE(b.AguardaFechamento());
    EXPECT_FALSE(svc.log.ConsoleConectado());
    EXPECT_FALSE(servidor.Ativo());
    // Stopping closed the listening socket too, so a new connection fails.
    ClienteTeste depois(porta);
    EXPECT_FALSE(depois.Conectado());
}

namespace {

std::size_t Ocorrencias(const std::string& texto, const std::string& parte) {
    std::size_t n = 0;
    // Steps by one character, so overlapping matches count. For example, "aa" occurs 3 times in
    // "aaaa".
    for (auto p = texto.find(parte); p != std::string::npos; p = texto.find(parte, p + 1)) ++n;
    return n;
}

}  // namespace

// A flood of connections beyond the limit makes one line, not one per refusal.
TEST_F(ServidorStatusTeste, RefusedConsolesMakeOneLineWithTheirCount) {
    std::vector<std::unique_ptr<ClienteTeste>> clientes;
    for (std::size_t i = 0; i < ServidorStatus::kMaxConsoles; ++i)
        clientes.push_back(std::make_unique<ClienteTeste>(porta));
    ASSERT_TRUE(Aguarda([&] { return servidor.Consoles() == ServidorStatus::kMaxConsoles; }));
    for (int i = 0; i < 50; ++i) {
        // Each refused client is destroyed at the end of its iteration, so only the kMaxConsoles
        // clients stay connected.
        ClienteTeste demais(porta);
        EXPECT_TRUE(demais.AguardaFechamento());
    }
    const std::string recusa = "Console recusado, limite de conexões atingido: ";
    // Fifty refusals give a single line: only the first is logged at once, with count 1.
    EXPECT_EQ(Ocorrencias(svc.Log(), recusa), 1u) << svc.Log();
    EXPECT_NE(svc.Log().find(recusa + "1 (127.0.0.1:"), std::string::npos);
}

TEST(ServidorStatusLimites, RefusalsAreCountedUntilTheIntervalAllowsTheNextLine) {
    Servico svc;
    // Judged by this test and the next, the second value sets how often a refusal line may be
    // written, here 1.5 s; the first value is the idle limit.
    ServidorStatus servidor{svc.log, svc.Acesso(), {60s, 1500ms}};
    std::string erro;
    ASSERT_TRUE(servidor.Abre(0, svc.fila, erro)) << erro;
    std::vector<std::unique_ptr<ClienteTeste>> clientes;
    for (std::size_t i = 0; i < ServidorStatus::kMaxConsoles; ++i)
        clientes.push_back(std::make_unique<ClienteTeste>(servidor.PortaLocal()));
    // Waits without asserting; the assertions on the refusals below show whether the limit was
    // reached.
    for (int i = 0; i < 2000 && servidor.Consoles() < ServidorStatus::kMaxConsoles; ++i)
        std::this_thread::sleep_for(10ms);
    for (int i = 0; i < 30; ++i) {
        ClienteTeste demais(servidor.PortaLocal());
        EXPECT_TRUE(demais.AguardaFechamento());
    }
    const std::string recusa = "Console recusado, limite de conexões atingido: ";
    // The first at once, the other 29 in one line once the interval has passed.
    for (int i = 0; i < 2000 && Ocorrencias(svc.Log(), recusa) < 2; ++i)
        std::this_thread::sleep_for(10ms);
    const std::string log = svc.Log();
    EXPECT_EQ(Ocorrencias(log, recusa), 2u) << log;
    EXPECT_NE(log.find(recusa + "1 (127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find(recusa + "29 (127.0.0.1:"), std::string::npos) << log;
}

// Idle clients (nothing sent, or half a request) lose their place; a console
// asking for the status as the real one does keeps it.
TEST(ServidorStatusLimites, AClientWithoutACompleteRequestIsClosedAndAnAskingConsoleStays) {
    Servico svc;
    // The first value, 1.5 s, is how long a client may go without a complete, known request before
    // it is closed.
    ServidorStatus servidor{svc.log, svc.Acesso(), {1500ms, 60s}};
    std::string erro;
    ASSERT_TRUE(servidor.Abre(0, svc.fila, erro)) << erro;
    const auto porta = servidor.PortaLocal();
    ClienteTeste calado(porta), metade(porta), lixo(porta), console(porta);
    // An incomplete request, with no line end, does not count as activity.
    ASSERT_TRUE(metade.Envia("GRV_STAT"));
    const auto inicio = std::chrono::steady_clock::now();
    // Lines that ask for nothing known are no request.
    while (std::chrono::steady_clock::now() - inicio < 4s) {
        // Every 250 ms the console asks for the status, which keeps it open for the whole 4 s.
        ASSERT_TRUE(console.Envia("GRV_STATUS;\r"));
        EXPECT_EQ(console.LeAteTexto("\r\n"), "GRV_STATUS;01/02/2026 03:04:05;9\r\n");
        (void)lixo.Envia("LIXO;\r");
        std::this_thread::sleep_for(250ms);
    }
    EXPECT_TRUE(calado.AguardaFechamento(5s));
    EXPECT_TRUE(metade.AguardaFechamento(5s));
    EXPECT_TRUE(lixo.AguardaFechamento(5s));
    ASSERT_TRUE(console.Envia("GRV_STATUS;\r"));
    EXPECT_EQ(console.LeAteTexto("\r\n"), "GRV_STATUS;01/02/2026 03:04:05;9\r\n");
    EXPECT_EQ(servidor.Consoles(), 1u);
    // Exactly the three idle clients are logged as disconnected.
    EXPECT_EQ(Ocorrencias(svc.Log(), "Console desconectado por inatividade: 127.0.0.1:"), 3u);
}

// What a client sent before ending its side is answered before the close,
// also a request without its line end and one that waits on the worker.
TEST_F(ServidorStatusTeste, AClientThatEndsItsSideGetsItsAnswersBeforeTheClose) {
    {
        ClienteTeste c(porta);
        ASSERT_TRUE(c.Envia("GRV_STATUS;"));
        // Ends only the client's sending side. The pending "GRV_STATUS;" without a line end is
        // still answered before the server closes.
        c.FechaEscrita();
        EXPECT_EQ(c.LeAteTexto("\r\n"), "GRV_STATUS;01/02/2026 03:04:05;9\r\n");
        EXPECT_TRUE(c.AguardaFechamento());
    }
    {
        std::lock_guard l(svc.trava);
        svc.segura = true;
    }
    ClienteTeste c(porta);
    ASSERT_TRUE(c.Envia("GRV_DOWNLOAD;001\rGRV_STATUS;\r"));
    c.FechaEscrita();
    {
        std::unique_lock l(svc.trava);
        ASSERT_TRUE(svc.cond.wait_for(l, 20s, [&] { return svc.entrou; }));
    }
    // Gives the server time to see the half-close while the lookup is still held, so the close
    // must wait for both pending replies.
    std::this_thread::sleep_for(200ms);
    {
        std::lock_guard l(svc.trava);
        svc.liberado = true;
        svc.cond.notify_all();
    }
    // The status reply ends in ";9", so reading up to "9\r\n" collects both replies, in order.
    EXPECT_EQ(c.LeAteTexto("9\r\n"), kOK + "GRV_STATUS;01/02/2026 03:04:05;9\r\n");
    EXPECT_TRUE(c.AguardaFechamento());
    EXPECT_TRUE(svc.lista.EstaNaLista(1));
    // Once its replies are sent, the half-closed client is dropped from the count.
    EXPECT_TRUE(Aguarda([&] { return servidor.Consoles() == 0; }));
}
