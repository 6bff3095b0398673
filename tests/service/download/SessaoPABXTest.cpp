// PABX sessions of a download run against the simulated unit, the test
// database server and a unit's working folder: the step lines of the import
// log, the statistics row, the alert, the last-run stamp and the time taken.
// The transfer itself is not reached here except through the USB drive wait.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "service/AgendaDownload.h"
#include "service/download/SessaoPABX.h"
#include "service/download/UnidadePABX.h"
#include "tests/support/PastaTemporaria.h"
#include "tests/service/download/AmbienteDownload.h"
#include "tools/pabx-sim/Simulator.h"

using namespace bd;
using namespace pabx;
using namespace servico;

namespace {

using namespace std::chrono_literals;
// Unit code registered by the fixture. It is the number the expected log lines carry after "PABX "
// and the key used by the history, stamp and SQL checks below.
constexpr int kCodigo = 7;

// A port on which nothing listens.
std::uint16_t PortaFechada() {
    // Binds a loopback TCP socket to port 0 so the kernel picks a free port, reads that port back,
    // and closes the socket without listening. A connection to the returned port is refused, which
    // is what the "sem servidor" case expects: efRecusado at step 1.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // sin_port stays 0 from the value-initialisation above, which is what asks the kernel to
    // choose the port.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // getsockname needs the buffer size in and gives the written size back through n.
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    // The port comes back in network byte order and is converted for the caller.
    return ntohs(a.sin_port);
}

// Fixture for one session test: its own simulator and store folder, on top of the download
// environment named "sessao". That environment gives the db, config, pasta, Run, LinhasIMP,
// HistoricoDe, Carimbado and emails used here.
struct Sessao : AmbienteDownloadTeste {
    // Tests set the model, version, DNS data and agenda here before calling Inicia, which builds
    // the simulator from it.
    pabxsim::Scenario cenario;
    std::unique_ptr<pabxsim::Simulator> sim;
    // Recording store handed to the simulator through cenario.store in the constructor.
    PastaTemporaria store;

    Sessao() : AmbienteDownloadTeste("sessao") {
        cenario.store = store.Caminho();
        // A unit that answers is never cut short by a loaded machine; the
        // tests of silent units shorten this themselves.
        config.PABXTimeOut = 15;
        // Without a ready database the unit is not registered; each test then calls EXIGE_BANCO
        // before using it.
        if (db.Pronto()) RegistraUnidade(kCodigo);
    }
    // Starts a fresh simulator, adds each fault string (for example "version noreply") after
    // Start, and returns the port to pass to Run.
    std::uint16_t Inicia(std::vector<std::string> falhas = {}) {
        sim = std::make_unique<pabxsim::Simulator>(cenario);
        sim->Start();
        for (const auto& f : falhas) sim->AddFault(f);
        return sim->Port();
    }
    // A USB-mode run whose drive never shows: the session goes through the
    // whole dialogue without any transfer.
    std::unique_ptr<TPABXDownloadFTP> RunUSB(std::uint16_t porta, int espera = 0) {
        // The unit's USB settings are changed after Run builds the thread and before Resume, so
        // the thread reads them only once it is resumed.
        auto t = Run(kCodigo, porta);
        t->Unidade().ModoUSB = 1;
        // Drive wait handed to the unit. Tests pass 1, 2, 10 or 60; 0 is the default.
        t->Unidade().EsperaUSB = espera;
        // The usb folder is never created here. The drive only "shows" when a test creates
        // NORVIKA/AUDIOREC under it.
        const std::string raiz = (pasta.Caminho() / "usb").string() + "/";
        t->Unidade().RaizUSB = raiz;
        t->Unidade().CaminhoUSB = raiz + "norvika/audiorec";
        return t;
    }
    // Runs the thread to its end, as the main loop would; the time it took.
    std::chrono::milliseconds Executa(TPABXDownloadFTP& t) {
        // Time is taken from Resume to the end of the thread. LoginRecusado bounds it at 5 s and
        // the silent-unit cases at 15 s.
        const auto ini = std::chrono::steady_clock::now();
        t.Resume();
        // A thread still running after 120 s fails the test, but the elapsed time is still
        // returned.
        EXPECT_TRUE(t.AguardaFim(120s));
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - ini);
    }
    LinhaHistorico Historico() const { return HistoricoDe(kCodigo); }
    bool Carimbado() const { return AmbienteDownloadTeste::Carimbado(kCodigo); }
    // Drains the alert mail queue, so a second call returns nothing new. Every message must be an
    // AlertaFalha, and the lines of all messages are flattened in order.
    std::vector<std::string> Alertas() {
        std::vector<std::string> r;
        while (auto m = emails->RetiraPrimeiro()) {
            EXPECT_EQ(m->FCategoria, AlertaFalha);
            for (auto& l : m->FLinhas) r.push_back(l);
        }
        return r;
    }
};

// ------------------------------------------------------------ failed ends

TEST(SessaoPABX, LoginRecusado) {
    Sessao s;
    EXIGE_BANCO(s.db);
    // The third argument replaces the unit's password, so the simulator refuses the login.
    auto t = s.Run(kCodigo, s.Inicia(), "errada");
    const auto tempo = s.Executa(*t);
    // A refusal must end well inside PABXTimeOut (15 s), not by waiting it out.
    EXPECT_LT(tempo, 5s);
    const auto imp = s.LinhasIMP(kCodigo);
    EXPECT_TRUE(Contem(imp, "Conectou ao PABX"));
    EXPECT_TRUE(Contem(imp, "Login recusado"));
    EXPECT_FALSE(Contem(imp, "Login aceito"));
    // The summary line carries the "PABX 7: " prefix. The same text is the one alert line checked
    // below.
    EXPECT_TRUE(Contem(imp, "PABX 7: Recusada solicitação de configuração ao PABX"));
    EXPECT_TRUE(Contem(imp, "Fim verificação cartão"));
    const auto h = s.Historico();
    EXPECT_EQ(h.operacao, OpLoginRecusado);
    EXPECT_EQ(h.resultado, ResultadoFalha);
    // Even a refused run is stamped, so the unit is not retried at once.
    EXPECT_TRUE(s.Carimbado());
    EXPECT_EQ(s.Alertas(),
              std::vector<std::string>{"PABX 7: Recusada solicitação de configuração ao PABX"});
    // The end is recorded at the login wait step, where the refusal arrived.
    EXPECT_EQ(t->Sessao().FimSessao(), efRecusado);
    EXPECT_EQ(t->Sessao().PassoFimSessao(), epAguardaLogin);
}

TEST(SessaoPABX, UnidadeMudaOuCaida) {
    // One row per way a unit can fail to answer. passo is the raw step number the session records
    // for its end.
    struct Caso {
        const char* nome;
        const char* falha;  // null: nothing listens at all
        TFimSessao fim;
        int passo;
        const char* linhaPasso;  // null: the end has no step line
        const char* resumo;
    } casos[] = {
        {"sem servidor", nullptr, efRecusado, 1, "Não foi possivel conectar ao PABX",
         "Recusada solicitação de configuração ao PABX"},
        {"mudo", "* noreply", efTimeout, 2, "Timeout: não foi possível conectar com KELV",
         "Não foi possível receber configurações do PABX"},
        {"sem versão", "version noreply", efTimeout, 22,
         "Timeout: sem resposta ao pedido de versão",
         "Não foi possível receber configurações do PABX"},
        {"sem parâmetros", "params noreply", efTimeout, 28, nullptr,
         "Não foi possível receber configurações do PABX"},
        {"cai na versão", "version drop", efRecusado, 22, "Pedido versão recusado",
         "Recusada solicitação de configuração ao PABX"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        Sessao s;
        EXIGE_BANCO(s.db);
        // A 2 s limit keeps each silent case short; the elapsed bound below relies on it.
        s.config.PABXTimeOut = 2;
        // With no fault the session is pointed at a closed port and no simulator is started.
        const std::uint16_t porta = c.falha ? s.Inicia({c.falha}) : PortaFechada();
        auto t = s.Run(kCodigo, porta);
        const auto tempo = s.Executa(*t);
        // PABXTimeOut is 2 s: a silent unit costs about that, never the default 90 s.
        EXPECT_LT(tempo, 15s);
        EXPECT_EQ(t->Sessao().FimSessao(), c.fim);
        EXPECT_EQ(t->Sessao().PassoFimSessao(), c.passo);
        const auto imp = s.LinhasIMP(kCodigo);
        if (c.linhaPasso) {
            EXPECT_TRUE(Contem(imp, c.linhaPasso));
        } else {
            // The parameter case writes no step line at all, so no "Timeout:" line may appear
            // anywhere.
            EXPECT_FALSE(Contem(imp, "Timeout:"));
        }
        EXPECT_TRUE(Contem(imp, std::string("PABX 7: ") + c.resumo));
        EXPECT_EQ(s.Historico().resultado, ResultadoFalha);
        EXPECT_TRUE(s.Carimbado());
        // Each failure sends exactly one alert.
        EXPECT_EQ(s.Alertas().size(), 1u);
    }
}

// Versions must compare field by field as numbers. 3.9.0 is refused because 9 < 16, though "3.9"
// sorts after "3.16" as text. 10.0.0 and 3.100.0 pass, though "10" sorts before "3".
TEST(SessaoPABX, VersoesComparadasComoNumeros) {
    struct Caso {
        const char* modelo;
        std::uint16_t maior, menor, release;
        bool recusada;
        const char* linha;  // a line the model rule writes, or null
        int ganho;          // the run's gain (defaults: padrão 8, Brelvo 5, ORVAL500 0)
    } casos[] = {
        {"NORVIKA", 3, 16, 49, true, nullptr, 8},
        {"NORVIKA", 3, 16, 50, false, nullptr, 8},
        {"NORVIKA", 3, 9, 0, true, nullptr, 8},
        {"NORVIKA", 10, 0, 0, false, nullptr, 8},
        {"NORVIKA", 3, 100, 0, false, nullptr, 8},
        {"BRELVO", 1, 0, 0, false, nullptr, 5},
        {"ORVAL500", 1, 6, 10, false, "Ampliação de nível de sinal: TRUE", 8},
        {"ORVAL500", 1, 6, 11, false, "Ampliação de nível de sinal: FALSE", 0},
    };
    for (const auto& c : casos) {
        // Builds the text the unit reports, padding minor and release to two digits: 3, 9, 0 gives
        // "3.09.00", and 3, 16, 49 gives "3.16.49".
        const std::string versao = std::to_string(c.maior) + "." + (c.menor < 10 ? "0" : "") +
                                   std::to_string(c.menor) + "." + (c.release < 10 ? "0" : "") +
                                   std::to_string(c.release);
        SCOPED_TRACE(std::string(c.modelo) + " " + versao);
        Sessao s;
        EXIGE_BANCO(s.db);
        s.cenario.model = c.modelo;
        s.cenario.versionMajor = c.maior;
        s.cenario.versionMinor = c.menor;
        s.cenario.release = c.release;
        // A USB run with no drive, so accepted versions finish the dialogue without any transfer.
        auto t = s.RunUSB(s.Inicia());
        s.Executa(*t);
        const auto imp = s.LinhasIMP(kCodigo);
        EXPECT_TRUE(Contem(imp, std::string("Tratando parâmetros PABX: ") + c.modelo));
        if (c.linha) {
            EXPECT_TRUE(Contem(imp, c.linha));
        }
        if (c.recusada) {
            EXPECT_EQ(t->Sessao().FimSessao(), efVersaoAntiga);
            EXPECT_TRUE(
                Contem(imp, "PABX 7: O sistema de gravação necessita de versão igual ou superior à "
                            "3.16.50. Versão do PABX= " +
                                versao));
            // A refused version stops before the SD card volume is asked.
            EXPECT_FALSE(Contem(imp, "Aguardando volume SDCard"));
            EXPECT_EQ(s.Historico().resultado, ResultadoFalha);
        } else {
            EXPECT_EQ(t->Sessao().FimSessao(), efConcluido);
            EXPECT_TRUE(Contem(imp, "Aguardando volume SDCard"));
            // ORVAL500 1.6.10 writes "TRUE" and keeps the default 8; 1.6.11 writes "FALSE" and
            // uses its own 0. BRELVO gets 5.
            EXPECT_EQ(t->Arquivamento().Ganho(), c.ganho);
        }
        EXPECT_TRUE(s.Carimbado());
    }
}

TEST(SessaoPABX, DuasUnidadesDeModelosDiferentesGuardamSeuGanho) {
    // Two fixtures, each with its own simulator, run at the same time to show that a gain chosen
    // by one session does not leak into the other.
    Sessao a, b;
    EXIGE_BANCO(a.db);
    a.cenario.model = "ORVAL500";
    a.cenario.versionMajor = 1;
    a.cenario.versionMinor = 6;
    a.cenario.release = 11;
    b.cenario.model = "BRELVO";
    // Both threads are built before either resumes, so their sessions overlap.
    auto ta = a.RunUSB(a.Inicia(), 2);
    auto tb = b.RunUSB(b.Inicia(), 2);
    ta->Resume();
    tb->Resume();
    EXPECT_TRUE(ta->AguardaFim(120s));
    EXPECT_TRUE(tb->AguardaFim(120s));
    EXPECT_EQ(ta->Arquivamento().Ganho(), 0);
    EXPECT_EQ(tb->Arquivamento().Ganho(), 5);
}

// ---------------------------------------------------- SD card and USB drive

TEST(SessaoPABX, CartaoNaoSuportadoNaoImpedeODownload) {
    Sessao s;
    EXIGE_BANCO(s.db);
    // The first SD card request is refused ("nth=1"), and the session must carry on to the access
    // steps.
    s.cenario.model = "BRELVO";  // the agenda comes as a document over CTRL
    auto t = s.RunUSB(s.Inicia({"sdcard refuse nth=1"}));
    s.Executa(*t);
    const auto imp = s.LinhasIMP(kCodigo);
    EXPECT_EQ(t->Sessao().FimSessao(), efConcluido);
    // The names and indexes are read first (steps 3-6), then the agenda.
    std::vector<std::string> esperadas{"Volume SDCard não suportado",
                                       "Aguardando nomes DNS",
                                       "Tratanto indices DNS",
                                       "Aguardando agenda interna",
                                       "Tratanto agenda",
                                       "Reconectando USB",
                                       "Habilitado acesso às gravações",
                                       "Acesso às gravações desabilitado",
                                       "Fim verificação cartão"};
    // Walks the log once, moving to the next expected text only when the current one is found, so
    // the texts must appear in this order.
    std::size_t i = 0;
    for (const auto& l : imp)
        if (i < esperadas.size() && l.find(esperadas[i]) != std::string::npos) ++i;
    // The failure message names the first expected text not found.
    EXPECT_EQ(i, esperadas.size()) << "missing: " << (i < esperadas.size() ? esperadas[i] : "");
    EXPECT_FALSE(Contem(imp, "Recusada solicitação"));
}

// A drive that never appears: the run is logged as OpUSBIndisponivel and fails, yet the session
// still ends efConcluido after disabling access.
TEST(SessaoPABX, DiscoUSBQueNuncaAparece) {
    Sessao s;
    EXIGE_BANCO(s.db);
    auto t = s.RunUSB(s.Inicia(), 1);
    s.Executa(*t);
    const auto imp = s.LinhasIMP(kCodigo);
    const std::string raiz = t->Unidade().RaizUSB;
    EXPECT_TRUE(Contem(imp, "PABX 7: Disco " + raiz +
                                " não disponível. Não foi possível copiar arquivos do cartão"));
    EXPECT_EQ(s.Historico().operacao, OpUSBIndisponivel);
    EXPECT_EQ(s.Historico().resultado, ResultadoFalha);
    EXPECT_EQ(s.Alertas().size(), 1u);
    EXPECT_EQ(t->Sessao().FimSessao(), efConcluido);
    EXPECT_TRUE(Contem(imp, "Acesso às gravações desabilitado"));
    EXPECT_TRUE(s.Carimbado());
}

TEST(SessaoPABX, DiscoUSBQueApareceDepoisDeTresSegundos) {
    Sessao s;
    EXIGE_BANCO(s.db);
    // A wait of 10 leaves room for the drive to appear 3 s later.
    auto t = s.RunUSB(s.Inicia(), 10);
    const std::filesystem::path raiz = t->Unidade().RaizUSB;
    std::chrono::steady_clock::time_point acesso{};
    // Records the moment the session first reaches the transfer step, when access to the
    // recordings has been asked.
    t->Sessao().AoExecutarPasso = [&](int passo) {
        if (passo == epTransfere && acesso == std::chrono::steady_clock::time_point{})
            acesso = std::chrono::steady_clock::now();
    };
    t->Resume();
    // The drive appears 3 s after access was asked.
    for (int i = 0; i < 600 && acesso == std::chrono::steady_clock::time_point{}; ++i)
        std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(3s);
    // Creating the store folder is what makes the drive count as present.
    std::filesystem::create_directories(raiz / "NORVIKA" / "AUDIOREC");
    const auto montado = std::chrono::steady_clock::now();
    ASSERT_TRUE(t->AguardaFim(120s));
    const auto imp = s.LinhasIMP(kCodigo);
    EXPECT_TRUE(Contem(imp, "Disco " + raiz.string() + " pronto. Lendo arquivos..."));
    EXPECT_FALSE(Contem(imp, "não disponível"));
    // The drive showed at least 3 s after access, so a pass means the session waited rather than
    // failing at once.
    EXPECT_GE(montado - acesso, 3s);
    // The origin is the drive's upper-case NORVIKA folder with a trailing slash.
    EXPECT_TRUE(Contem(imp, "Origem : " + (raiz / "NORVIKA").string() + "/"));
}

// ------------------------------------------------ errors, stops, deletions

TEST(SessaoPABX, ErroInesperadoEmUmPasso) {
    Sessao s;
    EXIGE_BANCO(s.db);
    auto t = s.Run(kCodigo, s.Inicia());
    // An exception thrown from the hook at the release request stands for any error inside a step.
    t->Sessao().AoExecutarPasso = [](int passo) {
        if (passo == epPedeRelease) throw std::runtime_error("falha de teste");
    };
    s.Executa(*t);
    const auto imp = s.LinhasIMP(kCodigo);
    // The exception text is logged with the ERRDOWNPABX prefix, and the session still closes its
    // log, records a failure, stamps the unit and drops its link.
    EXPECT_TRUE(Contem(imp, "ERRDOWNPABX: falha de teste"));
    EXPECT_TRUE(Contem(imp, "Fim verificação cartão"));
    EXPECT_EQ(s.Historico().resultado, ResultadoFalha);
    EXPECT_TRUE(s.Carimbado());
    EXPECT_EQ(t->Sessao().ClientePABX, nullptr);
}

TEST(SessaoPABX, ParadaComUnidadeMuda) {
    Sessao s;
    EXIGE_BANCO(s.db);
    // With a 60 s limit, only the stop request can end the run inside the 10 s bound below.
    s.config.PABXTimeOut = 60;
    auto t = s.Run(kCodigo, s.Inicia({"* noreply"}));
    std::atomic<bool> noLogin{false};
    t->Sessao().AoExecutarPasso = [&](int passo) {
        if (passo == epAguardaLogin) noLogin = true;
    };
    t->Resume();
    // Waits up to 30 s for the session to sit at the login wait before stopping it.
    for (int i = 0; i < 600 && !noLogin; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(noLogin);
    const auto ini = std::chrono::steady_clock::now();
    t->Terminate();
    ASSERT_TRUE(t->AguardaFim(30s));
    // The stop must cut the wait short rather than let the limit run out.
    EXPECT_LT(std::chrono::steady_clock::now() - ini, 10s);
    EXPECT_EQ(s.Historico().resultado, ResultadoFalha);
    // Not stamped: the unit stays due in its window.
    EXPECT_FALSE(s.Carimbado());
    EXPECT_TRUE(Contem(s.LinhasIMP(kCodigo), "Fim verificação cartão"));
}

TEST(SessaoPABX, ParadaEsperandoODiscoUSB) {
    Sessao s;
    EXIGE_BANCO(s.db);
    // A long drive wait, so the stop lands while the session is still waiting for the drive.
    auto t = s.RunUSB(s.Inicia(), 60);
    std::atomic<bool> noAcesso{false};
    t->Sessao().AoExecutarPasso = [&](int passo) {
        if (passo == epTransfere) noAcesso = true;
    };
    t->Resume();
    for (int i = 0; i < 600 && !noAcesso; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(noAcesso);
    // Stops 1.5 s into the drive wait.
    std::this_thread::sleep_for(1500ms);
    const auto ini = std::chrono::steady_clock::now();
    t->Terminate();
    ASSERT_TRUE(t->AguardaFim(30s));
    EXPECT_LT(std::chrono::steady_clock::now() - ini, 10s);
    EXPECT_EQ(s.Historico().resultado, ResultadoFalha);
    EXPECT_FALSE(s.Carimbado());
    // A stop during the wait must not be reported as a missing drive.
    EXPECT_FALSE(Contem(s.LinhasIMP(kCodigo), "não disponível"));
}

TEST(SessaoPABX, UnidadeApagadaDuranteAExecucao) {
    Sessao s;
    EXIGE_BANCO(s.db);
    // The delayed access answer leaves time to delete the unit while the session is at the
    // transfer step.
    auto t = s.RunUSB(s.Inicia({"access delay=3000"}));
    AmbienteDownload amb = s.Ambiente();
    std::atomic<bool> noAcesso{false};
    t->Sessao().AoExecutarPasso = [&](int passo) {
        if (passo == epTransfere) noAcesso = true;
    };
    t->Resume();
    for (int i = 0; i < 600 && !noAcesso; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(noAcesso);
    // The unit's row is deleted under the running session.
    s.db.Executa({"DELETE FROM PABX WHERE PAB_CODIGO = 7"});
    ASSERT_TRUE(t->AguardaFim(120s));
    // The session still ends normally after the deletion.
    EXPECT_EQ(t->Sessao().FimSessao(), efConcluido);
    {
        Attachment att = s.db.Conecta();
        Transaction tr(att, true);
        Statement st(tr, "SELECT COUNT(*) FROM PABX");
        Cursor c = st.Abre();
        // The run must not bring the deleted row back, so the table stays empty.
        ASSERT_TRUE(c.Proxima());
        EXPECT_EQ(c.GetInt(0), 0);
    }
    // And the next window check lists nothing for it.
    s.db.Executa(
        {"INSERT INTO DOWNPABX (PAB_CODIGO, DOW_HORAINI, DOW_HORAFIM) VALUES (7, '00:00', '')"});
    // Fresh, empty thread lists for the agenda's window check.
    ListaThreads downloads, sdcards;
    AgendaDownload agenda(s.log, *s.banco, s.alertas, s.relogio, downloads, sdcards,
                          [&s] { return s.Config(); });
    agenda.BDVerificaDownloadPeriodo();
    // Even with a window row for unit 7 that covers the day, no thread is started for the deleted
    // unit.
    EXPECT_EQ(downloads.Contagem() + sdcards.Contagem(), 0u);
}

// ---------------------------------------------------- extension directory

TEST(SessaoPABX, DiretorioDeRamaisAlargadoERegravado) {
    Sessao s;
    EXIGE_BANCO(s.db);
    s.CriaBancoUnidade();
    {
        Attachment att = Attachment::Conecta(s.unidadeParametros);
        // An old unit database: both columns narrower (a column cannot shrink).
        att.Executa("DROP TABLE DNSPABX");
        att.Executa("CREATE TABLE DNSPABX (PAB_CODIGO INTEGER NOT NULL, DNS_INDICE INTEGER, "
                    "DNS_NUMERO VARCHAR(20), DNS_NOME VARCHAR(20))");
        // A unit-7 row the run must replace. Index 1999 is not among the simulator's indexes.
        att.Executa("INSERT INTO DNSPABX (PAB_CODIGO, DNS_INDICE, DNS_NOME, DNS_NUMERO) VALUES (7, "
                    "1999, 'velho', 'velho')");
        // A row of unit 8, which the run must leave untouched.
        att.Executa("INSERT INTO DNSPABX (PAB_CODIGO, DNS_INDICE, DNS_NOME, DNS_NUMERO) VALUES (8, "
                    "1999, 'outra', 'outra')");
    }
    s.cenario.dnsNames = {{false, "Recepcao"}, {false, "Financeiro"}};
    s.cenario.dnsIndexes = {{2, 1001, 0}, {45, 3005, 1}};
    s.cenario.agenda = {{1001, "Rec", "Recepcao Principal"}, {3005, "Fin", "Contas a Pagar"}};
    auto t = s.RunUSB(s.Inicia());
    s.Executa(*t);
    ASSERT_EQ(t->Sessao().FimSessao(), efConcluido);

    Attachment att = Attachment::Conecta(s.unidadeParametros);
    Transaction tr(att, true);
    // Both columns must have been widened to 30.
    EXPECT_EQ(TamanhoCampo(tr, "DNSPABX", "DNS_NUMERO"), 30);
    EXPECT_EQ(TamanhoCampo(tr, "DNSPABX", "DNS_NOME"), 30);
    Statement st(tr, "SELECT PAB_CODIGO, DNS_INDICE, DNS_NUMERO, DNS_NOME FROM DNSPABX ORDER BY "
                     "PAB_CODIGO, DNS_INDICE");
    Cursor c = st.Abre();
    std::vector<std::string> linhas;
    while (c.Proxima())
        linhas.push_back(c.GetText(0) + ";" + c.GetText(1) + ";" + c.GetText(2) + ";" +
                         c.GetText(3));
    // The old unit-7 row is gone: two new unit-7 rows plus the unit-8 row.
    ASSERT_EQ(linhas.size(), 3u);
    // Index 1001 is outside the 3000 range, so its agenda name "Recepcao Principal" is kept whole
    // at 18 characters.
    EXPECT_EQ(linhas[0], "7;1001;Recepcao;Recepcao Principal");
    // The agenda's name of a 3000-range extension, cut to 10, replaces its name.
    EXPECT_EQ(linhas[1], "7;3005;Financeiro;Contas a P");
    // The unit-8 row keeps its old values, showing that only unit 7's rows were rewritten.
    EXPECT_EQ(linhas[2], "8;1999;outra;outra");
}

}  // namespace

// The session's table against the simulated unit, without a run: every
// request it sends is answered "OK" on the status its next step reads, along
// the whole road from the version to the final volume.
TEST(SessaoPABXTabela, CadaPedidoTemRespostaNoStatusDoPassoSeguinte) {
    // Runs without a database or download thread: a bare link to the simulator, driven step by
    // step from the session's own step table.
    pabxsim::Scenario cenario;
    PastaTemporaria store, trabalho;
    cenario.store = store.Caminho();
    pabxsim::Simulator sim(cenario);
    sim.Start();

    UnidadePABX u;
    u.PastaPABX = trabalho.Caminho().string() + "/";
    u.KELVEnderIP = "127.0.0.1";
    u.KELVPorta = sim.Port();
    u.KELVSenha = cenario.password;
    EventoPABX evento;
    TPABX pabx;
    // Answer limit for each status wait below.
    pabx.FTempoLimite = 10;
    PreparaLink(pabx, u, &evento);
    pabx.Conecta();
    ASSERT_TRUE(pabx.AguardaResposta() && pabx.FEstadoLink == elConectado);
    // Emptied first, so the wait reads the login answer and nothing earlier.
    pabx.FStatusPROG.Esvazia();
    ASSERT_TRUE(pabx.EnviaLogin());
    ASSERT_TRUE(pabx.AguardaStatus(pabx.FStatusPROG));

    std::vector<int> caminho;
    // The walk starts at the version request; connect and login are done by hand above.
    const PassoSessao* passo = PassoDaSessao(epPedeVersao);
    while (passo != nullptr && passo->passo != epAguardaVolumeFinal) {
        caminho.push_back(passo->passo);
        SCOPED_TRACE(passo->passo);
        // Every step the walk lands on between waits must be a send step with a request.
        ASSERT_EQ(passo->tipo, TipoPasso::Envia);
        ASSERT_NE(passo->pedido, nullptr);
        // Both statuses are emptied before each request, so a stale answer cannot pass for this
        // one.
        pabx.FStatusPROG.Esvazia();
        pabx.FStatusCTRL.Esvazia();
        ASSERT_TRUE(passo->pedido(pabx));
        // The wait step is always the send step's next.
        const PassoSessao* espera = PassoDaSessao(passo->proximo);
        ASSERT_NE(espera, nullptr);
        caminho.push_back(espera->passo);
        // The volume and the access answer on CTRL; the rest on PROG.
        const bool ctrl = espera->tipo == TipoPasso::AguardaCTRL ||
                          espera->passo == epAguardaVolumeSDCard ||
                          espera->passo == epAguardaVolumeFinal;
        TextoStatus& status = ctrl ? pabx.FStatusCTRL : pabx.FStatusPROG;
        ASSERT_TRUE(pabx.AguardaStatus(status));
        EXPECT_EQ(status.Le(), "OK");
        // The final volume wait ends the walk after its answer is checked.
        if (espera->passo == epAguardaVolumeFinal) break;
        // A unit with an agenda is asked it after its directory indices.
        const bool agenda = espera->passo == epAguardaIndicesDNS && pabx.AgendaHabilitada();
        // After the indices, the agenda request is taken only when the unit enables it; otherwise
        // the table's next step is taken.
        passo = PassoDaSessao(agenda ? epPedeAgenda : espera->proximo);
    }
    // Twenty-two steps. epPedeAgenda is listed, so the default scenario must enable the agenda.
    // epTransfere follows epPedeAcesso as the step whose status carries the access answer.
    EXPECT_EQ(caminho,
              (std::vector<int>{
                  epPedeVersao,      epAguardaVersao,     epPedeRelease,      epAguardaRelease,
                  epPedeParametros,  epAguardaParametros, epPedeVolumeSDCard, epAguardaVolumeSDCard,
                  epPedeNomesDNS,    epAguardaNomesDNS,   epPedeIndicesDNS,   epAguardaIndicesDNS,
                  epPedeAgenda,      epAguardaAgenda,     epPedeReconexaoUSB, epAguardaReconexaoUSB,
                  epPedeAcesso,      epTransfere,         epPedeFimAcesso,    epAguardaFimAcesso,
                  epPedeVolumeFinal, epAguardaVolumeFinal}));
    // The final volume answer fills the link's SD card total with the scenario's value.
    EXPECT_EQ(pabx.FVolumeSDCard.Total, cenario.sdTotal);
    pabx.Desconecta();
}
