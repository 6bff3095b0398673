// The recording service as a program and as an object, against the test
// server: start-up order, the control row, the start and stop history rows,
// the failure path with no database server, the pid-file control backend, and
// a stop while workers run.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "common/Configuracao.h"
#include "common/IniFile.h"
#include "common/Processos.h"
#include "common/pabx/PABX.h"
#include "service/InstalacaoServico.h"
#include "common/ServiceControl.h"
#include "common/db/FirebirdError.h"
#include "service/ServicoVeruzaduQuv.h"
#include "tests/support/InstalacaoTeste.h"
#include "tests/support/PastaTemporaria.h"
#include "tests/support/ProxyBancoTeste.h"

using namespace comum;
using namespace bd;
using namespace pabx;
using namespace servico;

namespace {

// Builds the log name from GRV, the year and month of the current time in yyyymm form, and .LOG,
// then reads the whole file. A test that runs across a month change would therefore read the new
// month's file and miss earlier lines.
std::string LogDoMes(const std::filesystem::path& pasta) {
    return LeTudo(pasta / ("GRV" + FormataDataHora(Agora(), "yyyymm") + ".LOG"));
}

// Positions of the texts in the log, in order; fails when one is missing or
// out of order.
void EsperaEmOrdem(const std::string& log, const std::vector<std::string>& textos) {
    // Each search starts just past the previous match, so order is enforced. For example, texts
    // {"A", "B"} against "B A" find A at 2, then search for B from 3 and fail.
    std::size_t pos = 0;
    for (const auto& t : textos) {
        const auto achou = log.find(t, pos);
        // ASSERT_NE in a void helper returns only from this helper. The calling test goes on after
        // a failure here.
        ASSERT_NE(achou, std::string::npos) << "\"" << t << "\" missing or out of order in:\n"
                                            << log;
        pos = achou + t.size();
    }
}

// Each test passes its own listening port (51777, 51781, 51782 and so on). Tests that need more
// keys open the same file again with IniFile and add to it.
void EscreveIni(const std::filesystem::path& pasta, const std::string& servidor,
                const std::string& alias, int porta) {
    IniFile ini(pasta / "VERUZADU.INI");
    ini.WriteString("BD", "Server", servidor);
    ini.WriteString("BD", "Alias", alias);
    ini.WriteBool("Log", "Info", true);
    ini.WriteBool("Log", "Erro", true);
    ini.WriteInteger("Veruzadu", "Porta", porta);
}

// Opens a fresh connection on every call and returns -1 when the query yields no row. The tests
// compare counts before and after an action because the database is shared.
int ContaHistorico(const InstalacaoTeste& inst, int operacao) {
    auto att = Attachment::Conecta(inst.Principal());
    Transaction tr(att, true);
    Statement st(tr, "SELECT COUNT(*) FROM LOGHISTORY WHERE LOG_OPERACAO = ?");
    st.SetInt(0, operacao);
    auto c = st.Abre();
    return c.Proxima() ? c.GetInt(0) : -1;
}

// Every test body uses inst, so SetUp checks Pronta first and reports through SEM_SERVIDOR_TESTE
// when the installation is not ready.
class Pelmoran : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!inst.Pronta()) SEM_SERVIDOR_TESTE() << "no test database server (run scripts/test)";
    }
    InstalacaoTeste inst{"pelmoran"};
    PastaTemporaria home;
};

}  // namespace

TEST_F(Pelmoran, StartsPublishesControlRowAndStopsOnSigtermThroughThePidFileBackend) {
    EscreveIni(home.Caminho(), inst.srv.Servidor(), inst.opcoes.alias, 51777);
    // The fixture's database is shared by the tests of one process: count rows
    // relative to what was there.
    const int iniciados = ContaHistorico(inst, 101), parados = ContaHistorico(inst, 102);
    // Nothing has been started on this folder yet, so the first Consulta is expected to report
    // Parado.
    ServiceControlPidFile controle(PELMORAN_EXE, home.Caminho());
    EXPECT_EQ(controle.Consulta(), EstadoServico::Parado);
    std::string erro;
    // On failure, the month's log is appended to the message so the cause of the failed start can
    // be seen.
    ASSERT_TRUE(controle.Inicia(erro)) << erro << "\n" << LogDoMes(home.Caminho());
    EXPECT_EQ(controle.Consulta(), EstadoServico::Executando);

    EsperaEmOrdem(LogDoMes(home.Caminho()),
                  {"Iniciando", "Configuração Ok", "Serviço de gravação iniciado"});
    // Exactly one operation-101 row is expected per start.
    EXPECT_EQ(ContaHistorico(inst, 101), iniciados + 1);
    {
        auto att = Attachment::Conecta(inst.Principal());
        Transaction tr(att, true);
        // The service is expected to publish the computer name cut to 30 characters, a non-empty
        // IP, and the port from the INI.
        Statement st(tr, "SELECT CRL_GRVSERVER, CRL_GRVIP, CRL_GRVPORTA FROM CONTROLE");
        auto c = st.Abre();
        ASSERT_TRUE(c.Proxima());
        EXPECT_EQ(c.GetText(0), NomeComputador().substr(0, 30));
        EXPECT_FALSE(c.GetText(1).empty());
        EXPECT_EQ(c.GetInt(2), 51777);
    }

    // A second service on the same folder is refused while the first runs.
    const auto segundo = ExecutaProcesso(
        {PELMORAN_EXE}, OpcoesProcesso{{}, {"VERUZADU_HOME=" + home.Caminho().string()}, {}, {}});
    // The second instance gets the same VERUZADU_HOME through its environment and must exit with
    // code 1 while the first still holds the folder.
    EXPECT_EQ(segundo.codigoSaida, 1);

    ASSERT_TRUE(controle.Para(erro)) << erro;
    EXPECT_EQ(controle.CodigoSaida(), 0);  // a stop on SIGTERM is a clean end
    EXPECT_EQ(controle.Consulta(), EstadoServico::Parado);
    // Once the service has stopped, the pid file must be gone, so a later start finds no leftover.
    EXPECT_FALSE(std::filesystem::exists(home.Caminho() / kArquivoPid));
    EXPECT_EQ(ContaHistorico(inst, 102), parados + 1);
    EsperaEmOrdem(LogDoMes(home.Caminho()),
                  {"Serviço de gravação iniciado", "Serviço de gravação parado"});
}

TEST_F(Pelmoran, AStalePidFileNeverBlocksTheStartAndIsNeverSignalled) {
    EscreveIni(home.Caminho(), inst.srv.Servidor(), inst.opcoes.alias, 51781);
    // A live process of someone else's: its pid must never be signalled.
    ProcessoFilho estranho({"sleep", "300"}, OpcoesProcesso{});
    ASSERT_TRUE(estranho.Iniciado());
    int morto = 0;
    {
        // The short child is waited for inside this block, so its pid belongs to no live child of
        // ours afterwards.
        ProcessoFilho curto({"true"}, OpcoesProcesso{});
        morto = curto.Pid();
        int status = 0;
        curto.Aguarda(status);  // reaped: a dead pid
    }
    // Three kinds of stale entry are tried: pid 1, a reaped pid, and a live process that is not
    // the service. Each pass rewrites the pid file before creating a new controller.
    for (const int pid : {1, morto, estranho.Pid()}) {
        SCOPED_TRACE("pid file names " + std::to_string(pid));
        std::ofstream(home.Caminho() / kArquivoPid) << pid << "\n";
        ServiceControlPidFile controle(PELMORAN_EXE, home.Caminho());
        EXPECT_EQ(controle.Consulta(), EstadoServico::Parado);
        std::string erro;
        EXPECT_TRUE(controle.Para(erro)) << erro;  // nothing of ours to stop
        // kill with signal 0 only checks that the process exists, so this confirms the foreign
        // process is still there without disturbing it.
        EXPECT_EQ(kill(estranho.Pid(), 0), 0) << "the foreign process was signalled";
        ASSERT_TRUE(controle.Inicia(erro)) << erro << "\n" << LogDoMes(home.Caminho());
        EXPECT_EQ(controle.Consulta(), EstadoServico::Executando);
        ASSERT_TRUE(controle.Para(erro)) << erro;
        EXPECT_EQ(controle.CodigoSaida(), 0);
    }
    int status = 0;
    // Terminou returning false means the sleep is still running after all three passes. It is then
    // killed with SIGKILL.
    EXPECT_FALSE(estranho.Terminou(status));
    kill(estranho.Pid(), SIGKILL);
}

TEST_F(Pelmoran, TwoStartedAtOnceOnOneFolderOneRunsAndTheOtherWritesNothing) {
    EscreveIni(home.Caminho(), inst.srv.Servidor(), inst.opcoes.alias, 51782);
    const int iniciados = ContaHistorico(inst, 101), parados = ContaHistorico(inst, 102);
    OpcoesProcesso opcoes;
    opcoes.ambiente = {"VERUZADU_HOME=" + home.Caminho().string()};
    std::vector<std::unique_ptr<ProcessoFilho>> servicos;
    for (int i = 0; i < 2; ++i) {
        // Each child writes its output to its own file, saida0 or saida1, so the loser's message
        // can be read by its index.
        opcoes.saida = home.Caminho() / ("saida" + std::to_string(i));
        servicos.push_back(
            std::make_unique<ProcessoFilho>(std::vector<std::string>{PELMORAN_EXE}, opcoes));
        ASSERT_TRUE(servicos.back()->Iniciado());
    }
    // The loser ends by itself; the winner keeps running until told.
    int perdedor = -1, status = 0;
    // Polls every 10 ms up to 6000 times, about 60 s, and stops at the first child found ended.
    for (int i = 0; i < 6000 && perdedor < 0; ++i) {
        for (int j = 0; j < 2 && perdedor < 0; ++j)
            if (servicos[j]->Terminou(status)) perdedor = j;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(perdedor, 0) << "neither instance gave way";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string saida = LeTudo(home.Caminho() / ("saida" + std::to_string(perdedor)));
    // The loser's message must name the winner's pid. The winner is the other index, 1 - perdedor.
    EXPECT_NE(saida.find("já está em execução (pid " +
                         std::to_string(servicos[1 - perdedor]->Pid()) + ")"),
              std::string::npos)
        << saida;

    auto& vencedor = *servicos[1 - perdedor];
    // Waits up to 3000 × 10 ms, about 30 s, for the pid file to name the winner.
    for (int i = 0; i < 3000 && LeArquivoPid(home.Caminho()) != vencedor.Pid(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(LeArquivoPid(home.Caminho()), vencedor.Pid()) << LogDoMes(home.Caminho());
    EXPECT_EQ(ContaHistorico(inst, 101), iniciados + 1);
    kill(vencedor.Pid(), SIGTERM);
    ASSERT_TRUE(vencedor.Aguarda(std::chrono::seconds(120), status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Counted again after the stop so that a late second start row would also be caught.
    EXPECT_EQ(ContaHistorico(inst, 101), iniciados + 1);
    EXPECT_EQ(ContaHistorico(inst, 102), parados + 1);
    const std::string log = LogDoMes(home.Caminho());
    std::size_t iniciadoLinhas = 0;
    // Searching again from p + 1 counts each occurrence once. The test expects a single start line
    // even though two processes ran.
    for (auto p = log.find("Serviço de gravação iniciado"); p != std::string::npos;
         p = log.find("Serviço de gravação iniciado", p + 1))
        ++iniciadoLinhas;
    EXPECT_EQ(iniciadoLinhas, 1u) << log;
}

// The test-only executable is started with the argument 1000, and the 120 s limit on the child
// guards the run. The process must still end on its own with code 0, no signal, one stop row, and
// the log line that counts one thread left unjoined.
TEST_F(Pelmoran, AWorkerThatIgnoresTheStopDoesNotKeepTheProcessAlive) {
    EscreveIni(home.Caminho(), inst.srv.Servidor(), inst.opcoes.alias, 51783);
    const int parados = ContaHistorico(inst, 102);
    const auto r = ExecutaProcesso(
        {PELMORAN_TEIMOSO_EXE, "1000"},
        OpcoesProcesso{
            {}, {"VERUZADU_HOME=" + home.Caminho().string()}, {}, std::chrono::seconds(120)});
    ASSERT_TRUE(r.iniciado);
    EXPECT_FALSE(r.tempoEsgotado);
    EXPECT_EQ(r.sinal, 0);
    EXPECT_EQ(r.codigoSaida, 0);
    EXPECT_EQ(ContaHistorico(inst, 102), parados + 1);
    EsperaEmOrdem(LogDoMes(home.Caminho()),
                  {"Serviço de gravação iniciado", "Threads não encerradas no tempo limite: 1",
                   "Serviço de gravação parado"});
    EXPECT_FALSE(std::filesystem::exists(home.Caminho() / kArquivoPid));
}

TEST_F(Pelmoran, WithoutTheDatabaseServerTheStartFailsAndSaysWhy) {
    // Nothing listens on port 1 of the loopback: the client's network error.
    EscreveIni(home.Caminho(), "127.0.0.1/1", inst.opcoes.alias, 51778);
    const auto r = ExecutaProcesso(
        {PELMORAN_EXE},
        OpcoesProcesso{
            {}, {"VERUZADU_HOME=" + home.Caminho().string()}, {}, std::chrono::seconds(60)});
    ASSERT_TRUE(r.iniciado);
    EXPECT_NE(r.codigoSaida, 0);
    EXPECT_EQ(r.sinal, 0);
    const std::string log = LogDoMes(home.Caminho());
    // The server's own text says what failed; "not running" only when the
    // local server really does not answer.
    EsperaEmOrdem(log, {"Iniciando", "Unable to complete network request",
                        "Serviço de gravação não iniciado"});
    // The comparison is of two booleans. The "not running" line must appear exactly when Firebird
    // is installed and the local port gives no answer, and be absent otherwise.
    const bool localParado = FirebirdInstalado() && !ServidorLocalAtende(kPortaFirebirdLocal);
    EXPECT_EQ(log.find("Firebird não está em execução") != std::string::npos, localParado) << log;
    EXPECT_FALSE(std::filesystem::exists(home.Caminho() / kArquivoPid));
}

TEST_F(Pelmoran, AnUnreadableIniFailsTheStartWithAClearLine) {
    // A folder in the file's place: there, but it cannot be read.
    std::filesystem::create_directory(home.Caminho() / "VERUZADU.INI");
    const auto r = ExecutaProcesso(
        {PELMORAN_EXE},
        OpcoesProcesso{
            {}, {"VERUZADU_HOME=" + home.Caminho().string()}, {}, std::chrono::seconds(60)});
    EXPECT_EQ(r.codigoSaida, 1);
    EsperaEmOrdem(LogDoMes(home.Caminho()),
                  {"Não foi possível ler " + (home.Caminho() / "VERUZADU.INI").string() + ": ",
                   "Serviço de gravação não iniciado"});
    // The absence of "Iniciando" shows the INI is read before that line is written.
    EXPECT_EQ(LogDoMes(home.Caminho()).find("Iniciando"), std::string::npos);
}

TEST_F(Pelmoran, AHungDatabaseServerFailsTheStartWithinTheConnectTimeLimit) {
    // A listener that takes connections and never answers: the server hangs.
    const int ouvinte = socket(AF_INET, SOCK_STREAM, 0);
    // a is zeroed, so sin_port is 0 and bind takes any free loopback port. getsockname then reads
    // back the chosen port for the INI.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(ouvinte, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The socket is never accepted on. Connections can still complete into the backlog of 16 but
    // never get a reply.
    ASSERT_EQ(listen(ouvinte, 16), 0);
    socklen_t t = sizeof a;
    getsockname(ouvinte, reinterpret_cast<sockaddr*>(&a), &t);
    // The alias "X" is never reached, because the connection itself hangs first.
    EscreveIni(home.Caminho(), "127.0.0.1/" + std::to_string(ntohs(a.sin_port)), "X", 51785);
    // The 2 s connection limit is the one under test.
    IniFile(home.Caminho() / "VERUZADU.INI").WriteInteger("BD", "TempoConexao", 2);
    const auto inicio = std::chrono::steady_clock::now();
    const auto r = ExecutaProcesso(
        {PELMORAN_EXE},
        OpcoesProcesso{
            {}, {"VERUZADU_HOME=" + home.Caminho().string()}, {}, std::chrono::seconds(150)});
    // The listener is closed only after the child has ended, so it stays hung for the whole start.
    close(ouvinte);
    EXPECT_FALSE(r.tempoEsgotado);
    EXPECT_EQ(r.codigoSaida, 1);
    // Two attempts at most (the user registration's retry is not reached):
    // far below the client's own three minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(100));
    EsperaEmOrdem(LogDoMes(home.Caminho()), {"Iniciando", "Serviço de gravação não iniciado"});
}

namespace {

// A worker that counts itself in vivos while its body runs. After Terminated becomes true it
// sleeps 100 ms more, runs antesDoFim, and only then decrements. vivos back at 0 therefore means
// every body has fully finished.
class TrabalhadorLento final : public ThreadServico {
  public:
    // `antesDoFim` runs as the body's last step (it checks what the stop
    // has done so far).
    TrabalhadorLento(int codigo, std::atomic<int>& vivos, std::function<void()> antesDoFim = {})
        : ThreadServico(codigo), vivos_(vivos), antesDoFim_(std::move(antesDoFim)) {}

  protected:
    void Execute() override {
        ++vivos_;
        while (!Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // cleans up
        if (antesDoFim_) antesDoFim_();
        --vivos_;
    }

  private:
    // A reference to the test's counter. That counter must outlive every worker thread.
    std::atomic<int>& vivos_;
    std::function<void()> antesDoFim_;
};

}  // namespace

TEST_F(Pelmoran, StopJoinsRunningWorkersBeforeReleasingAndWritesTheStopRow) {
    EscreveIni(home.Caminho(), inst.srv.Servidor(), inst.opcoes.alias, 51779);
    {
        IniFile ini(home.Caminho() / "VERUZADU.INI");
        // These two INI values are checked below through a freshly made TPABX.
        ini.WriteInteger("Veruzadu", "PABXTimeOut", 7);
        ini.WriteBool("Veruzadu", "IgnoraCTRLDesconhecido", false);
    }
    // The in-process service finds its folder through this variable, and it is removed at the end
    // of the test.
    setenv("VERUZADU_HOME", home.Caminho().c_str(), 1);
    RelogioSistema relogio;
    std::atomic<int> vivos{0};
    const int parados = ContaHistorico(inst, 102);
    {
        // Scoped so the service is destroyed before the stop-row count at the end is taken.
        TServicoVeruzaduQuv servico(PastaPrograma(), relogio);
        ASSERT_TRUE(servico.ServiceStart()) << LogDoMes(home.Caminho());
        {
            // The control links made from now on take the INI's settings.
            TPABX link;
            // After ServiceStart, a new link carries the INI's 7 and false. The two globals are
            // then written with 90 and true, so later tests in this process see those values
            // rather than 7 and false.
            EXPECT_EQ(link.FTempoLimite, 7);
            EXPECT_FALSE(link.FIgnoraCTRLDesconhecido);
            PABXTimeOut = 90;
            IgnoraCTRLDesconhecido = true;
        }
        // The stop row must come only after every worker has left.
        std::atomic<int> paradaAntesDoFim{0};
        // Worker 9 records how many stop rows exist when its body ends. Expecting 0 later means
        // the stop row is written only after this worker has been joined.
        servico.ListaThreadsDownload()->AdicionaSeAusente(std::make_unique<TrabalhadorLento>(
            9, vivos, [&] { paradaAntesDoFim = ContaHistorico(inst, 102) - parados; }));
        // SD-card checks of other units: a unit's own download would wait for its check.
        for (int i = 1; i <= 3; ++i) {
            servico.ListaThreadsDownload()->AdicionaSeAusente(
                std::make_unique<TrabalhadorLento>(i, vivos));
            servico.ListaThreadsSDCard()->AdicionaSeAusente(
                std::make_unique<TrabalhadorLento>(10 + i, vivos));
        }
        // ServiceExecute blocks, so it runs on its own thread while this thread waits up to about
        // 30 s for all seven bodies to start.
        std::thread laco([&] { servico.ServiceExecute(); });
        for (int i = 0; i < 3000 && vivos < 7; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(vivos.load(), 7);
        servico.SolicitaParada();
        laco.join();
        EXPECT_EQ(paradaAntesDoFim.load(), 0);
        EXPECT_TRUE(servico.Encerrado());
        EXPECT_EQ(vivos.load(), 0);
        // After the stop, both worker lists are expected to be released and return nullptr.
        EXPECT_EQ(servico.ListaThreadsDownload(), nullptr);
        EXPECT_EQ(servico.ListaThreadsSDCard(), nullptr);
    }
    EXPECT_EQ(ContaHistorico(inst, 102), parados + 1);
    unsetenv("VERUZADU_HOME");
}

TEST_F(Pelmoran, AControlRowUpdateThatMeetsTheConsolesIsTriedAgain) {
    EscreveIni(home.Caminho(), inst.srv.Servidor(), inst.opcoes.alias, 51784);
    setenv("VERUZADU_HOME", home.Caminho().c_str(), 1);
    RelogioSistema relogio;
    // The console holds an update of the control row while the service starts;
    // the service's update waits for it and then meets a committed change.
    auto console = Attachment::Conecta(inst.Principal());
    // A writable transaction whose update stays uncommitted, so it holds the CONTROLE row while
    // the service starts.
    auto tr = std::make_unique<Transaction>(console);
    {
        Statement st(*tr, "UPDATE CONTROLE SET CRL_GRVPORTA = ?");
        st.SetInt(0, 1);
        st.Executa();
    }
    TServicoVeruzaduQuv servico(PastaPrograma(), relogio);
    std::atomic<bool> pronto{false};
    bool iniciado = false;
    // ServiceStart runs on a thread because its control-row update waits on the console's
    // uncommitted change.
    std::thread inicio([&] {
        iniciado = servico.ServiceStart();
        pronto = true;
    });
    // The 1.5 s pause lets the service's update reach the held row before the commit. The final
    // port must then be the INI's 51784, not the console's 1, which shows the update was tried
    // again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    tr->Commit();
    inicio.join();
    EXPECT_TRUE(iniciado) << LogDoMes(home.Caminho());
    {
        Transaction leitura(console, true);
        Statement st(leitura, "SELECT CRL_GRVPORTA FROM CONTROLE");
        auto c = st.Abre();
        ASSERT_TRUE(c.Proxima());
        EXPECT_EQ(c.GetInt(0), 51784);
    }
    // With the stop already requested, ServiceExecute runs on this thread, and the test relies on
    // it returning.
    if (iniciado) {
        servico.SolicitaParada();
        servico.ServiceExecute();
    }
    unsetenv("VERUZADU_HOME");
}

TEST_F(Pelmoran, AStopEndsWithinItsLimitWhateverTheDatabaseDoes) {
    using Modo = ProxyBancoTeste::Modo;
    const struct {
        const char* nome;
        Modo modo;
    } casos[] = {
        {"server silent after its first reply", Modo::MudoAposPrimeiraResposta},
        {"server frozen", Modo::Congelado},
        {"every call failing", Modo::NovasSemResposta},
    };
    // Each case gets the next port: 51786, 51787, 51788.
    int porta = 51786;
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        // A new folder and proxy per case, so no pid file, log or proxy state carries over between
        // cases.
        PastaTemporaria pasta;
        ProxyBancoTeste proxy(inst.srv.host, inst.srv.porta);
        EscreveIni(pasta.Caminho(), proxy.Servidor(), inst.opcoes.alias, porta++);
        // Every pass works on the database.
        IniFile(pasta.Caminho() / "VERUZADU.INI").WriteInteger("Veruzadu", "TempoVerDownload", 1);
        OpcoesProcesso opcoes;
        opcoes.ambiente = {"VERUZADU_HOME=" + pasta.Caminho().string()};
        opcoes.saida = pasta.Caminho() / "saida";
        ProcessoFilho servico({PELMORAN_EXE}, opcoes);
        ASSERT_TRUE(servico.Iniciado());
        // Waits up to 1200 × 100 ms, about 120 s, for the pid file to name this child.
        for (int i = 0; i < 1200 && LeArquivoPid(pasta.Caminho()) != servico.Pid(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(LeArquivoPid(pasta.Caminho()), servico.Pid()) << LogDoMes(pasta.Caminho());

        // The mode is switched only after start-up, so the start itself went through a working
        // proxy.
        proxy.DefineModo(caso.modo);
        // The loop is now waiting on the server.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const auto inicio = std::chrono::steady_clock::now();
        ASSERT_TRUE(servico.Sinaliza(SIGTERM));
        int status = 0;
        // The wait allows 60 s beyond kLimiteParada. A child still running then is ended with
        // Termina before the assertion, so no process is left behind.
        const bool terminou = servico.Aguarda(kLimiteParada + std::chrono::seconds(60), status);
        const auto duracao = std::chrono::steady_clock::now() - inicio;
        if (!terminou) servico.Termina();
        ASSERT_TRUE(terminou) << "still running " << kLimiteParada.count() + 60
                              << " s after SIGTERM\n"
                              << LogDoMes(pasta.Caminho());
        // The stop itself must finish within kLimiteParada, and the extra 60 s only bounds the
        // wait.
        EXPECT_LT(duracao, kLimiteParada)
            << std::chrono::duration_cast<std::chrono::seconds>(duracao).count() << " s\n"
            << LogDoMes(pasta.Caminho());
        const std::string log = LogDoMes(pasta.Caminho());
        // Either a completed stop or the line for a stop cut off by its limit is accepted.
        EXPECT_TRUE(log.find("Serviço de gravação parado") != std::string::npos ||
                    log.find("Parada não concluída no tempo limite") != std::string::npos)
            << log;
        EXPECT_FALSE(std::filesystem::exists(pasta.Caminho() / kArquivoPid));
    }
}

TEST_F(Pelmoran, TheStopWritesOutTheHistoryRowsStillQueuedAndCountsThoseItCannot) {
    EscreveIni(home.Caminho(), inst.srv.Servidor(), inst.opcoes.alias, 51790);
    setenv("VERUZADU_HOME", home.Caminho().c_str(), 1);
    RelogioSistema relogio;
    for (const bool volta : {true, false}) {
        SCOPED_TRACE(volta ? "the database is back at the stop" : "the database is still away");
        // The mark carries the process id and the case, so only the rows of this pass match
        // STARTING WITH.
        const std::string marca =
            "fila " + std::to_string(getpid()) + (volta ? " volta " : " fora ");
        {
            TServicoVeruzaduQuv servico(PastaPrograma(), relogio);
            ASSERT_TRUE(servico.ServiceStart()) << LogDoMes(home.Caminho());
            const ParametrosBDServico parametros = servico.Banco().Parametros();
            ParametrosBDServico fora = parametros;
            // Nothing listens on port 1, so every write to the database fails until the parameters
            // are put back.
            fora.CaminhoBD = "127.0.0.1/1:" + inst.opcoes.alias;  // nothing listens there
            servico.Banco().DefineParametros(fora);
            for (int i = 0; i < 3; ++i)
                servico.Log().Log(LogErro, false, marca + std::to_string(i));
            // The first row fails: the queue waits out its retry pause.
            servico.GravaLogEmBancoDados();
            EXPECT_EQ(servico.ContagemFilaLogBD(), 3u);
            // Only the case in which the database is back restores the working parameters before
            // EncerraServico.
            if (volta) servico.Banco().DefineParametros(parametros);
            servico.EncerraServico();
        }
        auto att = Attachment::Conecta(inst.Principal());
        Transaction tr(att, true);
        Statement st(tr, "SELECT COUNT(*) FROM LOGHISTORY WHERE LOG_DETALHES STARTING WITH ?");
        st.SetText(0, marca);
        auto c = st.Abre();
        ASSERT_TRUE(c.Proxima());
        // All three rows are written when the database is back, and none when it is still away.
        EXPECT_EQ(c.GetInt(0), volta ? 3 : 0);
        // The three queued rows and the stop row.
        const bool contadas =
            LogDoMes(home.Caminho()).find("Registros de histórico não gravados: 4") !=
            std::string::npos;
        // The count of 4 is the three queued rows plus the stop row, and it is expected only when
        // the database is away.
        EXPECT_EQ(contadas, !volta) << LogDoMes(home.Caminho());
    }
    unsetenv("VERUZADU_HOME");
}

// Another connection holds an uncommitted LOGHISTORY row where the service's
// next row goes, past the statement limit: the start row, the error rows and
// the stop row are all kept queued, and the stop counts every one of them.
TEST_F(Pelmoran, RowsCutByTheStatementLimitStayQueuedAndTheStopCountsThem) {
    // The 2 s limit from TempoConexao bounds each write that waits on the other connection's row.
    EscreveIni(home.Caminho(), inst.srv.Servidor(), inst.opcoes.alias, 51794);
    IniFile(home.Caminho() / "VERUZADU.INI").WriteInteger("BD", "TempoConexao", 2);
    setenv("VERUZADU_HOME", home.Caminho().c_str(), 1);
    const int iniciados = ContaHistorico(inst, 101), parados = ContaHistorico(inst, 102);
    RelogioSistema relogio;
    {
        Attachment outro = Attachment::Conecta(inst.Principal());
        Transaction tr(outro);
        // Takes the next LOG_CODIGO (MAX + 1) with operation 104 and leaves it uncommitted for the
        // rest of the block.
        Statement(tr, "INSERT INTO LOGHISTORY (LOG_CODIGO, LOG_OPERACAO) "
                      "SELECT COALESCE(MAX(LOG_CODIGO), 0) + 1, 104 FROM LOGHISTORY")
            .Executa();
        TServicoVeruzaduQuv servico(PastaPrograma(), relogio);
        ASSERT_TRUE(servico.ServiceStart()) << LogDoMes(home.Caminho());
        // The start row is already cut by the limit, so it alone is queued after ServiceStart.
        EXPECT_EQ(servico.ContagemFilaLogBD(), 1u) << LogDoMes(home.Caminho());
        for (int i = 0; i < 2; ++i) servico.Log().Log(LogErro, false, "preso " + std::to_string(i));
        servico.GravaLogEmBancoDados();
        // The two error rows join the start row, which gives 3.
        EXPECT_EQ(servico.ContagemFilaLogBD(), 3u) << LogDoMes(home.Caminho());
        servico.EncerraServico();
        // Four rows counted: the start row, the two error rows and the stop row.
        EXPECT_NE(LogDoMes(home.Caminho()).find("Registros de histórico não gravados: 4"),
                  std::string::npos)
            << LogDoMes(home.Caminho());
    }  // the other connection's row is undone
    // Neither a start row nor a stop row reached the table.
    EXPECT_EQ(ContaHistorico(inst, 101), iniciados);
    EXPECT_EQ(ContaHistorico(inst, 102), parados);
    // Puts the connection time limit back to kTempoConexaoPadrao before later tests run.
    DefineTempoLimiteConexaoPadrao(kTempoConexaoPadrao);
    unsetenv("VERUZADU_HOME");
}

// A site's own database account, created by the installation and named in
// VERUZADU.INI: the service logs in with it (the built-in account cannot even
// read this installation's tables), and its password reaches no log.
TEST(PelmoranConta, TheServiceLogsInWithTheAccountTheIniNames) {
    // Both the user name and the password include the process id, and the password also holds a
    // single quote.
    const std::string usuario = "VZTSITE" + std::to_string(::getpid());
    const std::string senha = "s1te'Pw" + std::to_string(::getpid());
    InstalacaoTeste inst("contasite", usuario, senha);
    if (!inst.Pronta()) SEM_SERVIDOR_TESTE() << "no test database server (run scripts/test)";
    RemoveUsuarioTeste remove(inst, usuario);
    PastaTemporaria home;
    EscreveIni(home.Caminho(), inst.srv.Servidor(), inst.opcoes.alias, 51793);
    IniFile(home.Caminho() / "VERUZADU.INI").WriteString("BD", "UsuarioBD", usuario);
    IniFile(home.Caminho() / "VERUZADU.INI").WriteString("BD", "SenhaBD", senha);

    ServiceControlPidFile controle(PELMORAN_EXE, home.Caminho());
    std::string erro;
    ASSERT_TRUE(controle.Inicia(erro)) << erro << "\n" << LogDoMes(home.Caminho());
    EsperaEmOrdem(LogDoMes(home.Caminho()), {"Iniciando", "Serviço de gravação iniciado"});
    {
        auto att = Attachment::Conecta(inst.Principal());
        Transaction tr(att, true);
        Statement st(tr, "SELECT CRL_GRVPORTA FROM CONTROLE");
        auto c = st.Abre();
        ASSERT_TRUE(c.Proxima());
        EXPECT_EQ(c.GetInt(0), 51793);
    }
    ASSERT_TRUE(controle.Para(erro)) << erro;
    // The password must not appear anywhere in the month's log.
    EXPECT_EQ(LogDoMes(home.Caminho()).find(senha), std::string::npos);

    // The same connection with the built-in account must fail on reading CONTROLE, which shows the
    // service could not have used it.
    ParametrosConexao embutida = inst.Principal();
    embutida.usuario = std::string(UsuarioBDPadrao);
    embutida.senha = std::string(SenhaBDPadrao);
    EXPECT_THROW(
        {
            Attachment att = Attachment::Conecta(embutida);
            Transaction tr(att, true);
            Statement st(tr, "SELECT CRL_GRVPORTA FROM CONTROLE");
            st.Abre().Proxima();
        },
        FirebirdError);
}

TEST(PelmoranInstalacao, InstallAndUninstallSwitchesWriteAndRemoveTheUnit) {
    PastaTemporaria unidades;
    const auto arquivo = unidades.Caminho() / "ServicoVeruzaduQuv.service";
    // No terminal: an unanswered question keeps the database dependency.
    const auto instala =
        ExecutaProcesso({PELMORAN_EXE, "--install", "--unit-dir", unidades.Caminho().string()});
    EXPECT_TRUE(instala.Sucesso());
    const std::string unidade = LeTudo(arquivo);
    EXPECT_NE(unidade.find(std::string("ExecStart=\"") + PELMORAN_EXE + "\""), std::string::npos);
    // The program folder is always named: logs never land beside the binary
    // by accident.
    EXPECT_NE(unidade.find("Environment=\"VERUZADU_HOME="), std::string::npos);
    // The After line must list the network target and the firebird3.0 unit.
    EXPECT_NE(unidade.find("After=network-online.target firebird3.0.service"), std::string::npos);

    EXPECT_TRUE(
        ExecutaProcesso({PELMORAN_EXE, "--uninstall", "--unit-dir", unidades.Caminho().string()})
            .Sucesso());
    EXPECT_FALSE(std::filesystem::exists(arquivo));
    // An unknown switch ends with code 2.
    EXPECT_EQ(ExecutaProcesso({PELMORAN_EXE, "--bogus"}).codigoSaida, 2);
}
