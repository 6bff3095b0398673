/*
 * Tests the SD-card check of one unit. Each case starts a simulated unit that reports a chosen
 * card volume, runs the check thread against a test database, and then reads back the unit's row,
 * the alert queue and the log files. Ambiente holds the state for one case: unit 7 registered with
 * a 2020 check time, a service log in a temporary folder, alert settings whose category mask is
 * read from its categorias field, and a queue that collects every alert sent. Some cases call
 * BDAtualizaSDCard and BDRegistraVerificacaoSDCard directly, which tests the row update, alert
 * spacing and database errors without a unit.
 */
#include "service/VerificaSDCard.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>

#include "service/AlertaEmail.h"
#include "tests/support/BancoServicoTeste.h"
#include "tools/pabx-sim/Simulator.h"

using namespace comum;
using namespace bd;
using namespace pabx;
using namespace servico;

namespace {

// Matches the PAB_CODIGO inserted by Ambiente, the folder PABX007 and the "central 007" in the
// alert text, where the code is padded to three digits.
constexpr int kCodigo = 7;

// A unit registered in a main database of its own, the service objects the
// check uses, and a simulated unit to ask.
struct Ambiente {
    BancoServicoTeste db{"sdcard"};
    PastaTemporaria pasta;
    LogServico log{pasta.Caminho()};
    std::unique_ptr<BancoServico> banco;
    // AlertasEmail reads this field through the lambda below, so a test can change it after
    // construction. AlertaSoComACategoriaDeCapacidadeLigada shows that bit 1 decides whether a
    // capacity alert is queued.
    int categorias = 3;
    // The lambda captures this, so an Ambiente must stay where it was built and must not be copied
    // or moved.
    AlertasEmail alertas{[this] { return categorias; }};
    std::shared_ptr<FilaEmails> fila = std::make_shared<FilaEmails>();
    std::unique_ptr<pabxsim::Simulator> sim;

    // If the database is not ready the constructor returns early and leaves banco null, so every
    // helper that uses banco requires Pronto. The 2020 check time lets a test see that the check
    // moved PAB_ULTVERIFSDC, and PAB_ULTALERTSDC starts null.
    Ambiente() {
        if (!db.Pronto()) return;
        log.DefineMascara(31);
        banco = std::make_unique<BancoServico>(log, db.Parametros());
        alertas.DefineFila(fila);
        db.Executa({"INSERT INTO PABX (PAB_CODIGO, PAB_DESCRICAO, PAB_ULTVERIFSDC) "
                    "VALUES (7, 'Filial Sul', '2020-01-01 00:00:00')"});
    }
    // The default of 7 days is the alert spacing that the "6 dias" and "7 dias" cases test on
    // either side of.
    ContextoSDCard Contexto(int dias = 7) { return ContextoSDCard{*banco, alertas, dias}; }

    // The simulator takes total, free and used separately, and each caller passes free as total
    // minus used. The password matches KELVSenha in Dados, so the login succeeds unless a test
    // changes one of them.
    void IniciaUnidade(std::int64_t total, std::int64_t livre, std::int64_t usado) {
        pabxsim::Scenario cenario;
        cenario.password = "4321";
        cenario.sdTotal = total;
        cenario.sdFree = livre;
        cenario.sdUsed = usado;
        sim = std::make_unique<pabxsim::Simulator>(cenario);
        sim->Start();
    }

    // The default mask 31 turns on the unit's own log. SemBitDoSDCardNaoHaLogDaUnidade passes 7
    // (1|2|4) and gets no unit folder, so the bit for that log is 8 or 16.
    DadosVerificaSDCard Dados(std::uint16_t porta, std::uint16_t mascara = 31) const {
        DadosVerificaSDCard d;
        d.CodigoPABX = kCodigo;
        d.MascaraLog = mascara;
        d.DescricaoPABX = "Filial Sul";
        // LogUnidade reads from this same PABX007 folder. The path is given with a trailing slash.
        d.PastaPABX = (pasta.Caminho() / "PABX007").string() + "/";
        d.KELVEnderIP = "127.0.0.1";
        d.KELVPorta = porta;
        d.KELVSenha = "4321";
        return d;
    }

    // Runs one check to its end, as the main loop would.
    void Verifica(const DadosVerificaSDCard& dados) {
        TPABXVerificaSDCard t(dados, Contexto());
        t.Resume();
        // A failed ASSERT in this void helper ends only the helper. The calling test still goes on
        // to read the row and the logs, and those checks report their own failures.
        ASSERT_TRUE(t.AguardaFim(std::chrono::seconds(120)));
        ASSERT_TRUE(t.Encerra(std::chrono::seconds(10)));
        EXPECT_EQ(t.EstadoThread(), 2);
    }

    // nuloTotal starts true, so it also stays true when unit 7 has no row. The tests use it to
    // tell "no volume was ever stored" apart from a stored 0.
    struct Linha {
        bool nuloTotal = true;
        std::int64_t total = 0, livre = 0, usado = 0;
        DataHora verificacao, alerta;
    };
    Linha LeLinha() const {
        Attachment att = db.Conecta();
        Transaction tr(att, true);
        Statement st(tr, "SELECT PAB_SDCARDTOTAL, PAB_SDCARDFREE, PAB_SDCARDUSED, PAB_ULTVERIFSDC, "
                         "PAB_ULTALERTSDC FROM PABX WHERE PAB_CODIGO = ?");
        st.SetInt(0, kCodigo);
        Cursor c = st.Abre();
        Linha l;
        if (c.Proxima()) {
            l.nuloTotal = c.IsNull(0);
            l.total = c.GetBigInt(0);
            l.livre = c.GetBigInt(1);
            l.usado = c.GetBigInt(2);
            l.verificacao = c.GetTimestamp(3);
            l.alerta = c.GetTimestamp(4);
        }
        return l;
    }
    // Reads CURRENT_TIMESTAMP from Firebird's single-row RDB$DATABASE table. This lets the check
    // times written by the service be compared on the database's own clock rather than the test
    // machine's.
    DataHora HoraServidor() const {
        Attachment att = db.Conecta();
        Transaction tr(att, true);
        Statement st(tr, "SELECT CURRENT_TIMESTAMP FROM RDB$DATABASE");
        Cursor c = st.Abre();
        c.Proxima();
        return c.GetTimestamp(0);
    }
    // Drains the queue, so a second call returns nothing. It requires every queued message to be a
    // capacity alert and joins the lines of all messages in queue order.
    std::vector<std::string> Alertas() {
        std::vector<std::string> r;
        while (auto m = fila->RetiraPrimeiro()) {
            EXPECT_EQ(m->FCategoria, AlertaCapacidade);
            for (auto& l : m->FLinhas) r.push_back(l);
        }
        return r;
    }
    // The unit's log file for the current month, for example SDCard202612.LOG, inside the unit's
    // folder.
    std::string LogUnidade() const {
        return LeTudo(pasta.Caminho() / "PABX007" /
                      ("SDCard" + FormataDataHora(Agora(), "yyyymm") + ".LOG"));
    }
    std::string LogServicoTexto() const { return LeTudo(log.ArquivoDoMes(Agora())); }
};

// The single line that one capacity alert for unit 7 must carry.
const std::string kTextoAlerta =
    "Alerta: ultrapassado 80% da capacidade do SDCard da central 007 - Filial Sul";

// A port on which nothing listens: bound, never listening, then closed.
std::uint16_t PortaFechada() {
    // The address is zeroed, so bind takes port 0 and the kernel picks a free loopback port, which
    // getsockname then reads. After close nothing holds that port, so a connection to it is
    // refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

}  // namespace

// Full means used is at least 80% of total, computed in integers. With total 1000, 800 is full and
// 799 is not. A total of 0 or less is never full, and neither is a negative used value. At the
// int64 limit, max/5*4 = 7378697629483820644 lies just under 80% of max (…645.6), so the
// comparison must stay exact where multiplying either value by 5 would overflow.
TEST(VerificaSDCard, LimiarDeOitentaPorCentoEmInteiros) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    struct Caso {
        std::int64_t total, usado;
        bool cheio;
    } casos[] = {{1000, 799, false}, {1000, 800, true}, {100000, 79999, false},
                 {3, 3, true},       {0, 0, false},     {0, 5, false},
                 {-10, -9, false},   {max, max, true},  {max, max / 5 * 4, false},
                 {max, -1, false}};
    for (const auto& c : casos) {
        SCOPED_TRACE(std::to_string(c.total) + " " + std::to_string(c.usado));
        // Free is passed as 0 in every case, so the expected results depend on total and used
        // alone.
        EXPECT_EQ(SDCardCheio(TVolumeSDCard{c.total, 0, c.usado}), c.cheio);
    }
}

// Runs the full check and expects the volume stored exactly as the unit reported it. An alert is
// expected only at 80% or more, and then only when no alert is stored or the stored one is at
// least the 7-day spacing old.
TEST(VerificaSDCard, OcupacaoDoCartaoNaLinhaEAlertaEspacadoPorDias) {
    struct Caso {
        const char* nome;
        std::int64_t total, usado;
        const char* ultimoAlerta;  // SQL for the stored last alert, or null
        bool alerta;
    } casos[] = {
        {"79 %", 1'000'000, 790'000, nullptr, false},
        {"80 %, sem alerta anterior", 1'000'000, 800'000, nullptr, true},
        {"80 %, alerta 6 dias atrás", 1'000'000, 800'000, "DATEADD(-6 DAY TO CURRENT_TIMESTAMP)",
         false},
        {"80 %, alerta 7 dias atrás", 1'000'000, 800'000, "DATEADD(-7 DAY TO CURRENT_TIMESTAMP)",
         true},
        {"total 0", 0, 0, nullptr, false},
        {"valores extremos", std::numeric_limits<std::int64_t>::max(),
         std::numeric_limits<std::int64_t>::max(), nullptr, true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        Ambiente a;
        EXIGE_BANCO(a.db);
        // The stored last alert is set relative to the database clock, which is the same clock the
        // service compares against.
        if (c.ultimoAlerta)
            a.db.Executa({std::string("UPDATE PABX SET PAB_ULTALERTSDC = ") + c.ultimoAlerta});
        // Read before the check so that a case without an alert can show the stored time was left
        // as it was.
        const DataHora alertaAntes = a.LeLinha().alerta;
        a.IniciaUnidade(c.total, c.total - c.usado, c.usado);
        // The one-second allowance in the checks below absorbs timestamps truncated to whole
        // seconds.
        const DataHora antes = a.HoraServidor();
        a.Verifica(a.Dados(a.sim->Port()));

        const auto l = a.LeLinha();
        EXPECT_FALSE(l.nuloTotal);
        EXPECT_EQ(l.total, c.total);
        EXPECT_EQ(l.livre, c.total - c.usado);
        EXPECT_EQ(l.usado, c.usado);
        EXPECT_GE(SegundosDesdeEpoca(l.verificacao), SegundosDesdeEpoca(antes) - 1);
        const auto alertas = a.Alertas();
        if (c.alerta) {
            EXPECT_GE(SegundosDesdeEpoca(l.alerta), SegundosDesdeEpoca(antes) - 1);
            EXPECT_EQ(alertas, std::vector<std::string>{kTextoAlerta});
        } else {
            EXPECT_EQ(l.alerta, alertaAntes);
            EXPECT_TRUE(alertas.empty());
        }
        const std::string registro = a.LogUnidade();
        // Each step the check logs must appear as a line of its own, starting with two spaces and
        // ending in CRLF.
        for (const std::string& linha : std::vector<std::string>{
                 "Verificando SDCard", "Conectando: 127.0.0.1:" + std::to_string(a.sim->Port()),
                 "Volume SDCard", "Total: " + std::to_string(c.total),
                 "Usado: " + std::to_string(c.usado), "Tratando volume SDCard"})
            EXPECT_NE(registro.find("  " + linha + "\r\n"), std::string::npos) << linha;
    }
}

// When no volume is obtained, whether because the card is refused, the volume request goes
// unanswered, the login is wrong or nothing listens, the total stays null and no alert is raised.
// Only the check time is updated.
TEST(VerificaSDCard, UnidadeSemVolumeMoveSoAHoraDaVerificacao) {
    struct Caso {
        const char* nome;
        const char* falha;  // fault rule of the unit, or null
        bool senhaErrada;
        bool semUnidade;                  // nothing listens on the port
        int timeOut;                      // PABXTimeOut, seconds
        std::vector<std::string> textos;  // the link's result in the unit's log
    } casos[] = {
        {"cartão ausente", "sdcard refuse=5", false, false, 30, {"Volume SDCard não suportado"}},
        {"sem resposta ao volume",
         "sdcard noreply",
         false,
         false,
         2,
         {"Volume SDCard não suportado"}},
        // Which step of the link notices the refused login is the link's own
        // business; the check only records what it says.
        {"senha errada",
         nullptr,
         true,
         false,
         2,
         {"Resposta ao login falhou", "Volume SDCard não suportado"}},
        {"ninguém escuta", nullptr, false, true, 30, {"Falha ao conectar PABX"}},
    };
    // PABXTimeOut is a global read by the link, so it is saved here and restored after the loop.
    const int timeOutAntes = PABXTimeOut;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // A 2-second limit lets the unanswered and wrong-password cases give up well within
        // Verifica's 120-second wait.
        PABXTimeOut = c.timeOut;
        Ambiente a;
        EXIGE_BANCO(a.db);
        // The card is reported 100% full, so the empty alert queue and the null total together
        // show that no volume was read.
        a.IniciaUnidade(1000, 0, 1000);
        if (c.falha) a.sim->AddFault(c.falha);
        auto dados = a.Dados(c.semUnidade ? PortaFechada() : a.sim->Port());
        if (c.senhaErrada) dados.KELVSenha = "9999";
        a.Verifica(dados);

        const auto l = a.LeLinha();
        EXPECT_TRUE(l.nuloTotal);
        EXPECT_GT(l.verificacao.ano, 2020);
        EXPECT_TRUE(l.alerta.Vazia());
        EXPECT_TRUE(a.Alertas().empty());
        const std::string registro = a.LogUnidade();
        // The expected text must be the last line of the log. For "Falha ao conectar PABX" (22
        // bytes), the final 24 bytes must be that text plus CRLF, and the size check also leaves
        // room for the two leading spaces.
        EXPECT_TRUE(std::any_of(c.textos.begin(), c.textos.end(), [&](const std::string& t) {
            return registro.size() >= t.size() + 4 &&
                   registro.compare(registro.size() - t.size() - 2, t.size() + 2, t + "\r\n") == 0;
        })) << registro;
    }
    PABXTimeOut = timeOutAntes;
}

// A stop asked while the unit leaves the check unanswered ends the check as
// it ends a download, long before the link's own time limit.
TEST(VerificaSDCard, ParadaEncerraVerificacaoSemResposta) {
    Ambiente a;
    EXIGE_BANCO(a.db);
    a.IniciaUnidade(1000, 500, 500);
    a.sim->AddFault("sdcard noreply");
    const int timeOutAntes = PABXTimeOut;
    // With the link's own limit at 150 s, the 60-second waits below can only pass if the stop ends
    // the check.
    PABXTimeOut = 150;
    TPABXVerificaSDCard t(a.Dados(a.sim->Port()), a.Contexto());
    t.Resume();
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 20 ms, for up to 60 s, until the simulator has accepted the session. This way
    // the stop arrives while the check is waiting for the answer that never comes.
    while (a.sim->SessionsAccepted() == 0 && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(a.sim->SessionsAccepted(), 1);
    t.Terminate();
    EXPECT_TRUE(t.AguardaFim(std::chrono::seconds(60)));
    ASSERT_TRUE(t.Encerra(std::chrono::seconds(PABXTimeOut + 30)));
    PABXTimeOut = timeOutAntes;
    EXPECT_TRUE(a.LeLinha().nuloTotal);  // no volume was read
}

// Without the unit-log bit no unit folder is created at all, yet the volume is still read and
// stored.
TEST(VerificaSDCard, SemBitDoSDCardNaoHaLogDaUnidade) {
    Ambiente a;
    EXIGE_BANCO(a.db);
    a.IniciaUnidade(1000, 500, 500);
    a.Verifica(a.Dados(a.sim->Port(), 1 | 2 | 4));
    EXPECT_FALSE(std::filesystem::exists(a.pasta.Caminho() / "PABX007"));
    EXPECT_EQ(a.LeLinha().usado, 500);
}

// The reading is 95% full, but with the second argument false the row is updated and no alert is
// recorded or queued.
TEST(VerificaSDCard, LeituraDaSessaoDeDownloadNuncaAlerta) {
    Ambiente a;
    EXIGE_BANCO(a.db);
    ASSERT_TRUE(
        BDAtualizaSDCard(a.Contexto(), false, kCodigo, "Filial Sul", TVolumeSDCard{1000, 50, 950}));
    const auto l = a.LeLinha();
    EXPECT_EQ(l.usado, 950);
    EXPECT_TRUE(l.alerta.Vazia());
    EXPECT_TRUE(a.Alertas().empty());
}

// At 90% full, the alert time is written for every mask. A message is queued only for masks 1 and
// 3, which have bit 1 set.
TEST(VerificaSDCard, AlertaSoComACategoriaDeCapacidadeLigada) {
    for (int categorias : {0, 1, 2, 3}) {
        SCOPED_TRACE(categorias);
        Ambiente a;
        EXIGE_BANCO(a.db);
        a.categorias = categorias;
        ASSERT_TRUE(BDAtualizaSDCard(a.Contexto(), true, kCodigo, "Filial Sul",
                                     TVolumeSDCard{1000, 100, 900}));
        // The row records the alert either way: the alert is due once per period.
        EXPECT_FALSE(a.LeLinha().alerta.Vazia());
        EXPECT_EQ(a.Alertas().size(), (categorias & 1) ? 1u : 0u);
    }
}

// Another transaction holds an uncommitted change to the same row while the update runs. The
// update must still succeed once that change commits, must record the alert, and must log no
// UPDSDCard error.
TEST(VerificaSDCard, EscritorConcorrenteDaLinhaNaoCustaAAtualizacao) {
    Ambiente a;
    EXIGE_BANCO(a.db);
    // A console edits the unit's row and commits while the check waits for it.
    Attachment outro = a.db.Conecta();
    auto tr = std::make_unique<Transaction>(outro);
    tr->Executa("UPDATE PABX SET PAB_DESCRICAO = 'Filial Sul 2' WHERE PAB_CODIGO = 7");
    bool ok = false;
    std::thread verificacao([&] {
        ok = BDAtualizaSDCard(a.Contexto(), true, kCodigo, "Filial Sul",
                              TVolumeSDCard{1000, 100, 900});
    });
    // Gives the worker time to reach the row while the other transaction still holds it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    tr->Commit();
    verificacao.join();
    EXPECT_TRUE(ok);
    const auto l = a.LeLinha();
    EXPECT_EQ(l.usado, 900);
    EXPECT_FALSE(l.alerta.Vazia());
    EXPECT_EQ(a.Alertas().size(), 1u);
    EXPECT_EQ(a.LogServicoTexto().find("UPDSDCard"), std::string::npos);
}

// With parameters that cannot reach the database, both calls return false. Each call writes a line
// under its own prefix to the service log, and no alert is queued.
TEST(VerificaSDCard, ErrosDoBancoNoLogDoServico) {
    Ambiente a;
    EXIGE_BANCO(a.db);
    BancoServico inalcancavel(a.log, ParametrosInalcancaveis(a.db.Parametros(), a.db.arquivo));
    const ContextoSDCard ctx{inalcancavel, a.alertas, 7};
    EXPECT_FALSE(BDAtualizaSDCard(ctx, true, kCodigo, "Filial Sul", TVolumeSDCard{1000, 0, 1000}));
    EXPECT_FALSE(BDRegistraVerificacaoSDCard(ctx, kCodigo));
    const std::string registro = a.LogServicoTexto();
    EXPECT_NE(registro.find("  UPDSDCard: "), std::string::npos);
    EXPECT_NE(registro.find("  UPDTentaSDCard: "), std::string::npos);
    EXPECT_TRUE(a.Alertas().empty());
}
