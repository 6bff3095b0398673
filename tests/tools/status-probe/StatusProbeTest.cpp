// status-probe against the real service on the test database: the status
// line, a refused download, the pushed log, and the failures it reports.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "common/IniFile.h"
#include "common/Processos.h"
#include "service/ServicoVeruzaduQuv.h"
#include "tests/support/InstalacaoTeste.h"
#include "tests/common/status/ClienteTeste.h"
#include "tests/support/PastaTemporaria.h"

using namespace comum;
using namespace bd;
using namespace servico;

using namespace std::chrono_literals;

namespace {

// The probe's exit result together with everything it wrote to its output file, so a failed
// expectation can print the text alongside it.
struct Saida {
    ResultadoProcesso r;
    std::string texto;
};

// Runs the status-probe executable with `args` under a 60 s limit, its output sent to saida.txt in
// `pasta`. The file is read back and removed, so each call in a test starts from an empty file
// even though the tests reuse the same folder.
Saida Sonda(const PastaTemporaria& pasta, const std::vector<std::string>& args) {
    std::vector<std::string> argv{STATUS_PROBE_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto arquivo = pasta.Caminho() / "saida.txt";
    OpcoesProcesso o;
    o.saida = arquivo;
    o.limite = 60s;
    Saida s;
    s.r = ExecutaProcesso(argv, o);
    s.texto = LeTudo(arquivo);
    std::filesystem::remove(arquivo);
    return s;
}

// SetUp writes VERUZADU.INI into a temporary home that points at the test database and the
// fixture's free port, with info logging on. VERUZADU_HOME is set before the service is built so
// the service reads that file. Without a database server the test is skipped, not failed.
class StatusProbe : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!inst.Pronta()) GTEST_SKIP() << "no test database server (run scripts/test)";
        IniFile ini(home.Caminho() / "VERUZADU.INI");
        ini.WriteString("BD", "Server", inst.srv.Servidor());
        ini.WriteString("BD", "Alias", inst.opcoes.alias);
        ini.WriteBool("Log", "Info", true);
        ini.WriteInteger("Veruzadu", "Porta", porta);
        setenv("VERUZADU_HOME", home.Caminho().c_str(), 1);
        servico = std::make_unique<TServicoVeruzaduQuv>(PastaPrograma(), relogio);
        ASSERT_TRUE(servico->ServiceStart());
    }
    // The stop request only takes effect once ProcessaRequisicoes runs it, so both calls are
    // needed to end the service started in SetUp.
    void TearDown() override {
        if (servico) {
            servico->SolicitaParada();
            servico->ProcessaRequisicoes();
        }
        unsetenv("VERUZADU_HOME");
    }

    InstalacaoTeste inst{"probe"};
    PastaTemporaria home;
    RelogioSistema relogio;
    // Members are initialised in declaration order before SetUp runs, so `porta` is already chosen
    // when SetUp writes it into the INI file.
    const std::uint16_t porta = PortaLivre();
    std::unique_ptr<TServicoVeruzaduQuv> servico;
};

}  // namespace

TEST_F(StatusProbe, PrintsTheStatusAndARefusedDownload) {
    // `rfind(x, 0) == 0` is a starts-with test. The status line must open with GRV_STATUS and the
    // service's start time in this same day/month/year format.
    const std::string inicio = FormataDataHora(servico->InicioServico(), "dd/mm/yyyy hh:nn:ss");
    auto s = Sonda(home, {"127.0.0.1", std::to_string(porta)});
    EXPECT_TRUE(s.r.Sucesso()) << s.texto;
    EXPECT_EQ(s.texto.rfind("GRV_STATUS;" + inicio + ";", 0), 0u) << s.texto;

    s = Sonda(home, {"127.0.0.1", std::to_string(porta), "--download", "999"});
    EXPECT_TRUE(s.r.Sucesso()) << s.texto;
    // Asks for unit 999 and expects a GRV_DOWNLOAD;NOK line. The probe still exits successfully,
    // because a refusal is a reply.
    EXPECT_NE(s.texto.find("\nGRV_DOWNLOAD;NOK\n"), std::string::npos) << s.texto;
}

TEST_F(StatusProbe, LogShowsTheServicesLinesAsUtf8) {
    std::atomic<bool> fim{false};
    // Logs a line every 25 ms, at most 400 times (about 10 s), until the probe returns. Lines
    // therefore keep arriving while `--log 3` listens, and the ç checks that they come through as
    // UTF-8.
    std::thread registra([&] {
        for (int i = 0; i < 400 && !fim; ++i) {
            servico->Log().Log(LogSempre, true, "Linha de teste ç " + std::to_string(i));
            std::this_thread::sleep_for(25ms);
        }
    });
    const auto s = Sonda(home, {"127.0.0.1", std::to_string(porta), "--log", "3"});
    fim = true;
    registra.join();
    EXPECT_TRUE(s.r.Sucesso()) << s.texto;
    EXPECT_NE(s.texto.find("LOG;PABX000;Linha de teste ç "), std::string::npos) << s.texto;
}

TEST_F(StatusProbe, FailsWithTheReasonWhenItCannotConnectOrNoReplyComes) {
    // A second PortaLivre call gives a port no one listens on, so the connection fails with exit
    // 1.
    auto s = Sonda(home, {"127.0.0.1", std::to_string(PortaLivre())});
    EXPECT_EQ(s.r.codigoSaida, 1);
    EXPECT_NE(s.texto.find("não foi possível conectar"), std::string::npos) << s.texto;

    // A listener that never answers.
    const int mudo = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // A zeroed address and port bind to any address on a port the kernel picks; getsockname then
    // reads that port back.
    ASSERT_EQ(::bind(mudo, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(mudo, 4), 0);
    socklen_t t = sizeof a;
    ::getsockname(mudo, reinterpret_cast<sockaddr*>(&a), &t);
    // The kernel completes the connection through the listen backlog, but nothing ever reads or
    // answers, so the probe must report its own timeout.
    s = Sonda(home, {"127.0.0.1", std::to_string(ntohs(a.sin_port))});
    ::close(mudo);
    EXPECT_EQ(s.r.codigoSaida, 1);
    EXPECT_NE(s.texto.find("sem resposta em 5 s"), std::string::npos) << s.texto;

    // With no arguments at all the probe exits 2.
    s = Sonda(home, {});
    EXPECT_EQ(s.r.codigoSaida, 2);
}
