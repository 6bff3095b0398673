// The extension permissions window and its read-out from the PABX against
// the real server and the simulated unit: the rows and grid texts a full
// read-out leaves, what every failure leaves (nothing), the time-out rule on
// an injected clock, and the list's own handlers.

#include <QLabel>
#include <QListWidget>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>
#include <thread>

#include "ConsoleTeste.h"
#include "RamaisTeste.h"
#include "console/ConfigRamais.h"
#include "console/LeituraRamais.h"
#include "console/forms/FormCentrais.h"
#include "console/forms/FormCfgRamais.h"
#include "console/forms/FormEdCfgRamal.h"

using namespace bd;
using namespace pabx;
using namespace console;
using namespace formularios;

namespace {

// Fixture that builds the extension permissions window over the shared context for unit 1, after
// the base fixture has started the server and the simulated PABX.
struct CfgRamais : BaseRamais {
    std::unique_ptr<FormCfgRamais> f;
    void SetUp() override {
        BaseRamais::SetUp();
        // When the base fixture skips, no window is built, and TearDown's reset of the empty
        // pointer does nothing.
        if (IsSkipped()) return;
        f = std::make_unique<FormCfgRamais>(*ctx);
        // Set directly so that Le can read without going through Abre; every test here reads unit
        // 1.
        f->CodigoPABX = 1;
    }
    void TearDown() override {
        f.reset();
        BaseRamais::TearDown();
    }
    // Runs one read-out through the window's button; its end mark.
    std::uint8_t Le() {
        // Shown first because Qt reports every child of a hidden window as invisible, and the
        // checks on the progress bar and buttons would then mean nothing.
        if (!f->isVisible()) f->show();
        f->IniciaLeitura();
        // EXPECT rather than ASSERT, so a read-out that never ends still returns the window's last
        // mark and the test fails on that mark.
        EXPECT_TRUE(EsperaAte([&] { return !f->Executando(); }));
        return f->UltimaMarca;
    }
    // Flattens each grid row into its six cell texts joined by '|', with an empty text for a
    // missing item; a row holding only a name and "Não" reads "1003|Não||||".
    std::vector<std::string> Grade() {
        std::vector<std::string> g;
        for (int r = 0; r < f->GridItens->rowCount(); ++r) {
            std::string l;
            for (int c = 0; c < 6; ++c) {
                const QTableWidgetItem* i = f->GridItens->item(r, c);
                l += (c ? "|" : "") + (i ? i->text().toStdString() : std::string());
            }
            g.push_back(l);
        }
        return g;
    }
};

}  // namespace

// Columns 1 to 4 of the grid are derived from the permission word alone; the fifth column is
// derived from the row's list.
TEST(ConfigRamais, TextosDasColunas) {
    struct Caso {
        std::uint16_t permissao;
        const char* colunas[5];
    } casos[] = {
        {0x8047, {"Sim", "Int,Ori,Rec", "", "Int"}},
        {0x0000, {"Não", "", "", ""}},
        {0x01FF, {"Não", "Int,Ori,Rec", "Int,Ori,Rec", "Int,Ori,Rec"}},
        {0x0120, {"Não", "", "Rec", "Rec"}},
        {0x0012, {"Não", "Ori", "Ori", ""}},
    };
    // Each word is checked in all four columns; for example, 0x8047 gives "Sim", "Int,Ori,Rec", ""
    // and "Int", while 0x0000 gives "Não" and three empty texts.
    for (const Caso& c : casos)
        for (int coluna = 1; coluna <= 4; ++coluna)
            EXPECT_EQ(DescricaoPermissaoRamal(coluna, c.permissao), c.colunas[coluna - 1])
                << std::hex << c.permissao << " column " << coluna;
    LinhaConfigRamal l{"1001", 0x0200, {"1002", "Vendas"}};
    EXPECT_EQ(DescricaoRamaisPermitidos(l), "Todos");
    l.permissao = 0;
    EXPECT_EQ(DescricaoRamaisPermitidos(l), "1002,Vendas");
}

TEST_F(CfgRamais, LeituraCompletaGravaTudoNumaVez) {
    IniciaPABX();
    EstadoInicial();
    // On failure, the shown messages are printed to say why the read-out did not complete.
    ASSERT_EQ(Le(), MarcaConcluido) << ::testing::PrintToString(Mensagens());
    EXPECT_TRUE(Mensagens().empty());
    EXPECT_EQ(Linhas(false, "SELECT DNS_INDICE, DNS_NUMERO, DNS_NOME FROM DNSPABX ORDER BY 1"),
              (std::vector<std::string>{"1001|1001|Recepção d'Ana", "1002|1002|Vendas",
                                        "3001|3001|Portaria"}));
    // The permission is stored as a decimal number: 32839 is 0x8047 and 512 is 0x0200. The
    // ordering by index puts the unnamed 1003 between 1002 and 3001.
    EXPECT_EQ(
        Linhas(false, "SELECT RML_RAMAL, RML_INDICEDNS, RML_PERMISSAO FROM RMLPERMISS ORDER BY 2"),
        (std::vector<std::string>{"Recepção d'Ana|1001|32839", "Vendas|1002|512", "1003|1003|0",
                                  "Portaria|3001|56"}));
    EXPECT_EQ(Linhas(false,
                     "SELECT RML_RAMAL, RML_RMLGRVDNS, RML_RMLGRAVA FROM RAMALGRAVA ORDER BY 2, 1"),
              (std::vector<std::string>{"Vendas|1001|Recepção d'Ana", "Recepção d'Ana|1002|Vendas",
                                        "Recepção d'Ana|3001|Portaria"}));
    // Grid rows come in name order, not in index order, so "1003" sorts before "Portaria".
    EXPECT_EQ(Grade(), (std::vector<std::string>{
                           "1003|Não||||",
                           "Portaria|Não||Int,Ori,Rec||",
                           "Recepção d'Ana|Sim|Int,Ori,Rec||Int|Vendas,Portaria",
                           "Vendas|Não||||Todos",
                       }));
    // The bar's maximum matches the four extensions stored above.
    EXPECT_EQ(f->AdvProgressPABX->maximum(), 4);
    // No frame the simulator received asks for block 999 or block 4000.
    for (const auto& q : sim->ReceivedFrames()) {
        const pabxsim::Request r = pabxsim::ParseRequest(q);
        EXPECT_TRUE(r.block != 999 && r.block != 4000) << pabxsim::Hex(q);
    }
    // After the read-out, the bar is hidden and the edit and OK buttons are back; during a
    // read-out they are not, as the opening test checks.
    EXPECT_FALSE(f->AdvProgressPABX->isVisible());
    EXPECT_TRUE(f->btnEditar->isEnabled());
    EXPECT_TRUE(f->btnOk->isVisible());
    EXPECT_EQ(Linhas(true, "SELECT RML_RAMAL, RML_NOME FROM GRPRAMAL"),
              std::vector<std::string>{"1001|Recepção d'Ana"});
    EXPECT_EQ(Linhas(true, "SELECT PAB_DNSUPDATE FROM PABX WHERE PAB_CODIGO = 1"),
              std::vector<std::string>{"0"});
}

// With this model, the directory's names come from the agenda on the CTRL side, so no PROG request
// for block 2 may appear.
TEST_F(CfgRamais, ModeloComAgendaPorCTRLPulaNomesEIndices) {
    IniciaPABX(CenarioRamais("BRELVO"));
    ASSERT_EQ(Le(), MarcaConcluido) << ::testing::PrintToString(Mensagens());
    for (const auto& q : sim->ReceivedFrames()) {
        const pabxsim::Request r = pabxsim::ParseRequest(q);
        EXPECT_FALSE(r.kind == pabxsim::kKindProg && r.block == 2) << pabxsim::Hex(q);
    }
    // The agenda document alone names the directory: its short and long names.
    EXPECT_EQ(Linhas(false, "SELECT DNS_INDICE, DNS_NUMERO, DNS_NOME FROM DNSPABX ORDER BY 1"),
              (std::vector<std::string>{"1001|Rec|Recepção d'Ana", "1002|Ven|Vendas",
                                        "3001|Pt|Portaria"}));
    // The permissions are still read in full: there are four rows, as on the default model.
    EXPECT_EQ(Linhas(false, "SELECT COUNT(*) FROM RMLPERMISS"), std::vector<std::string>{"4"});
}

// An empty extension list still completes. The directory keeps its three rows, while both
// permission tables are emptied.
TEST_F(CfgRamais, ListaVaziaEsvaziaAsTabelas) {
    pabxsim::Scenario s = CenarioRamais();
    s.extensionList.clear();
    IniciaPABX(s);
    EstadoInicial();
    ASSERT_EQ(Le(), MarcaConcluido);
    EXPECT_EQ(Linhas(false, "SELECT COUNT(*) FROM DNSPABX"), std::vector<std::string>{"3"});
    EXPECT_EQ(Linhas(false, "SELECT COUNT(*) FROM RMLPERMISS"), std::vector<std::string>{"0"});
    EXPECT_EQ(Linhas(false, "SELECT COUNT(*) FROM RAMALGRAVA"), std::vector<std::string>{"0"});
    // The grid keeps a single blank row instead of none, and editing stays disabled.
    EXPECT_EQ(Grade(), std::vector<std::string>{"|||||"});
    EXPECT_FALSE(f->btnEditar->isEnabled());
    EXPECT_EQ(Linhas(true, "SELECT PAB_DNSUPDATE FROM PABX WHERE PAB_CODIGO = 1"),
              std::vector<std::string>{"0"});
}

// Four fault actions times seven requests give 28 read-outs. Each one must set bit 0x80 in the
// mark, show exactly one "Erro" message naming the unanswered request, and leave the stored state
// exactly as it was.
TEST_F(CfgRamais, CadaFalhaDizSuaMensagemENaoMudaNada) {
    IniciaPABX();
    EstadoInicial();
    const std::vector<std::string> antes = Estado();
    struct Pedido {
        const char* regra;
        const char* mensagem;
    } pedidos[] = {
        {"params", "Sem resposta ao pedido de parâmetros"},
        {"dnsnames", "Sem resposta ao pedido de nomes de ramais"},
        {"dnsindexes", "Sem resposta ao pedido de indice de ramais"},
        {"agenda", "Sem resposta ao pedido de agenda"},
        {"extlist", "Sem resposta ao pedido de lista de ramais"},
        {"read:*/9", "Sem resposta ao pedido de programação da porta"},
        {"read:*/10", "Sem resposta ao pedido de programação de gravação"},
    };
    for (const char* acao : {"noreply", "drop", "refuse", "wrongblock"}) {
        for (const Pedido& pedido : pedidos) {
            const std::string regra = std::string(pedido.regra) + " " + acao;
            // Clearing the faults first keeps only one rule active in each round.
            sim->ClearFaults();
            // The third extension's requests, so the earlier ones were read.
            const bool ramal = std::string(pedido.regra).find('*') != std::string::npos;
            // Rules on per-extension reads, the ones containing '*', hit only the third matching
            // request, so the first two extensions' reads had already succeeded.
            sim->AddFault(regra + (ramal ? " nth=3" : ""));
            const std::size_t vistas = ctx->mensagens.Mostradas().size();
            EXPECT_EQ(Le() & 0x80, 0x80) << regra;
            // ASSERT because the back() calls below need the new message to exist.
            ASSERT_EQ(ctx->mensagens.Mostradas().size(), vistas + 1) << regra;
            EXPECT_EQ(Mensagens().back(), pedido.mensagem) << regra;
            EXPECT_EQ(ctx->mensagens.Mostradas().back().caption, "Erro");
            EXPECT_EQ(Estado(), antes) << regra;
        }
    }
}

// A wrong password on the live port and a stopped server end the same way: one connection message
// each, with the stored state unchanged.
TEST_F(CfgRamais, ConexaoRecusadaESenhaErrada) {
    IniciaPABX();
    EstadoInicial();
    const std::vector<std::string> antes = Estado();
    ApontaPara(sim->Port(), "errada");
    // The mark is ignored here; only the messages and the state are checked.
    Le();
    // The port is taken before Stop, so the second attempt points at a port that no longer
    // listens.
    const int porta = sim->Port();
    sim->Stop();
    ApontaPara(porta, "4321");
    Le();
    EXPECT_EQ(Mensagens(), (std::vector<std::string>{"Não foi possível conectar com KELV",
                                                     "Não foi possível conectar com KELV"}));
    EXPECT_EQ(Estado(), antes);
}

// The read-out itself completes, but storing what was read fails. The message is matched as a
// prefix (rfind at 0), and the unchanged state shows that nothing was written partway.
TEST_F(CfgRamais, FalhaAoGravarNaoMudaNada) {
    IniciaPABX();
    EstadoInicial();
    const std::vector<std::string> antes = Estado();
    FalhaNoDiretorio();
    EXPECT_EQ(Le(), MarcaConcluido);
    ASSERT_EQ(Mensagens().size(), 1u);
    EXPECT_EQ(Mensagens()[0].rfind("Não foi possível gravar os ramais lidos do PABX", 0), 0u);
    EXPECT_EQ(Estado(), antes);
}

// The step machine alone on an injected clock, driven as the worker and the
// main thread would: a reply that comes just before the limit counts, the
// limit itself ends a wait, and a send step never times out.
TEST_F(CfgRamais, LimiteDeTempoSoNasEsperas) {
    IniciaPABX();
    using namespace std::chrono;
    // A fixed instant, an hour past the clock's epoch, that moves only when the test moves it.
    auto agora = steady_clock::time_point{} + hours(1);
    auto relogio = [&] { return agora; };
    auto espera = [](const TextoStatus& s) { return EsperaAte([&] { return !s.Vazio(); }, 10000); };
    TPABX pabx(ModoPABX::Console);
    pabx.FEnderecoIP = "127.0.0.1";
    pabx.FPorta = static_cast<std::uint16_t>(sim->Port());
    pabx.FSenha = "4321";
    // The 999 ms and 1 ms steps below rely on this one-second limit.
    ASSERT_EQ(pabx.FTempoLimite, 1);
    // Driven by hand: Verifica advances the state, and Envia sends the request of a send step.
    EstadoLeitura e(pabx, false, relogio);
    int passos = 0;
    // The 200-step cap ends the loop if the machine never terminates.
    while (!e.Terminou() && passos < 200) {
        ++passos;
        agora += hours(1);  // long past any limit: sends must not care
        ASSERT_TRUE(e.Verifica()) << int(e.Estado());
        e.Envia();
        if (e.Terminou()) break;
        // The reply arrives while the clock stands 1 ms before the limit.
        agora += milliseconds(999);
        // State 3 is answered on the CTRL status and every other state on the PROG status. State 3
        // also waits for the text "OK" itself, not just any text.
        const TextoStatus& s = e.Estado() == 3 ? pabx.FStatusCTRL : pabx.FStatusPROG;
        ASSERT_TRUE(espera(s)) << int(e.Estado());
        if (e.Estado() == 3) {
            ASSERT_TRUE(EsperaAte([&] { return pabx.FStatusCTRL == "OK"; }, 10000));
        }
        e.Verifica();  // the wait step takes the answer
        // After Verifica takes the answer, the state must be below MarcaFalha and even. Odd states
        // are waits, so an odd state here means the answer was not taken.
        ASSERT_LT(e.Estado(), MarcaFalha) << "step answered before its limit";
        if (e.Estado() % 2 == 1) FAIL() << "still waiting at " << int(e.Estado());
    }
    EXPECT_EQ(e.Estado(), MarcaConcluido);
    EXPECT_EQ(e.Resultado().configuracao.size(), 4u);

    sim->AddFault("extlist noreply");
    EstadoLeitura silencio(pabx, false, relogio);
    // Steps until state 13, the wait for the extension list that "extlist noreply" leaves
    // unanswered, pausing 5 ms whenever Verifica has nothing to do yet.
    while (silencio.Estado() != 13 && !silencio.Terminou()) {
        if (silencio.Verifica())
            silencio.Envia();
        else
            EsperaAte([] { return false; }, 5);
    }
    ASSERT_EQ(silencio.Estado(), 13);
    // The clock did not move since the send, so 999 ms later the wait still holds. One more
    // millisecond reaches exactly the limit, which ends it: the limit is inclusive.
    agora += milliseconds(999);
    EXPECT_FALSE(silencio.Verifica());
    EXPECT_EQ(silencio.Estado(), 13);
    agora += milliseconds(1);
    silencio.Verifica();
    // The failure mark is MarcaFalha plus the state that timed out, and MensemFim maps it to its
    // message.
    EXPECT_EQ(silencio.Estado(), MarcaFalha + 13);
    EXPECT_EQ(EstadoLeitura::MensagemFim(silencio.Estado()),
              "Sem resposta ao pedido de lista de ramais");
    // This TPABX belongs to the test and not to the window, so the test disconnects it itself.
    pabx.Desconecta();
}

TEST_F(CfgRamais, AberturaLeSoUnidadeSemRamaisEJanelaPresaDuranteLeitura) {
    IniciaPABX();
    EstadoInicial();
    // The 1500 ms delay exceeds the one-second limit, so the list request times out.
    sim->AddFault("extlist delay=1500");
    // With no stored rows, Abre starts a read-out at once.
    ctx->dados.ExecutaPABX([](Transaction& tr) { tr.Executa("DELETE FROM RMLPERMISS"); });
    bool tentouFechar = false;
    // Abre returns only when the window closes, so the checks run from a zero timer inside its
    // loop, while the read-out is under way.
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(EsperaAte([&] { return f->Executando(); }));
        EXPECT_FALSE(f->btnAtualiza->isEnabled());
        EXPECT_FALSE(f->btnOk->isVisible());
        EXPECT_TRUE(f->LabelPABX->isVisible());
        // Rejecting during a read-out must leave the window open; accept is called only once the
        // worker has stopped.
        f->reject();
        tentouFechar = true;
        EXPECT_TRUE(f->isVisible()) << "no closing while the read-out runs";
        EXPECT_TRUE(EsperaAte([&] { return !f->Executando(); }));
        f->accept();
    });
    f->Abre(1, "Matriz");
    EXPECT_TRUE(tentouFechar);
    // The delayed list came after the 1 s limit.
    EXPECT_EQ(Mensagens(), std::vector<std::string>{"Sem resposta ao pedido de lista de ramais"});

    sim->ClearFaults();
    // With one stored row, the second Abre must not read, and the simulator's session count proves
    // that.
    ctx->dados.ExecutaPABX([](Transaction& tr) {
        tr.Executa("INSERT INTO RMLPERMISS (PAB_CODIGO, RML_RAMAL, RML_INDICEDNS, RML_PERMISSAO) "
                   "VALUES (1, 'X', 1001, 0)");
    });
    const int sessoes = sim->SessionsAccepted();
    QTimer::singleShot(0, [&] {
        // A 300 ms pause gives any read-out time to start before the check.
        EsperaAte([] { return false; }, 300);
        EXPECT_FALSE(f->Executando());
        f->accept();
    });
    f->Abre(1, "Matriz");
    EXPECT_EQ(sim->SessionsAccepted(), sessoes) << "a unit with rows is not read at once";
    EXPECT_EQ(f->windowTitle().toStdString(), "Ramais do Veruzadu da central Matriz");
}

TEST_F(CfgRamais, ApagarRemoveLinhasRegistraEEnvia) {
    IniciaPABX();
    ASSERT_EQ(Le(), MarcaConcluido);
    std::vector<std::string> enviados;
    bool aceita = false;
    // The removal seam is replaced: its return value decides whether the rows are deleted and
    // logged.
    f->EnviaRemocaoRamal = [&](int codigo, const std::string& ramal, std::uint16_t palavra,
                               const std::vector<std::string>& configurados) {
        EXPECT_EQ(codigo, 1);
        // Only the bits the recording configuration does not own (of 0x8047).
        EXPECT_EQ(palavra, 0x8000);
        // The other three configured extensions are passed by index number.
        EXPECT_EQ(configurados, (std::vector<std::string>{"1002", "1003", "3001"}));
        enviados.push_back(ramal);
        return aceita;
    };
    // Grid row 1 is Portaria. Answering "Não" to the confirmation sends nothing and keeps all four
    // rows.
    ctx->mensagens.ProximaResposta(RespostaMensagem::Nao);
    f->GridItens->selectRow(1);
    f->btnApagarClick();
    EXPECT_EQ(Linhas(false, "SELECT COUNT(*) FROM RMLPERMISS"), std::vector<std::string>{"4"});
    // Not sent to the PABX: the rows stay, nothing goes to the history.
    ctx->mensagens.ProximaResposta(RespostaMensagem::Sim);
    // Row 2 is Recepção d'Ana. Confirmed, but the seam returns false, so only an error message
    // results.
    f->GridItens->selectRow(2);
    f->btnApagarClick();
    EXPECT_EQ(enviados, std::vector<std::string>{"Recepção d'Ana"});
    EXPECT_EQ(Linhas(false, "SELECT COUNT(*) FROM RMLPERMISS"), std::vector<std::string>{"4"});
    EXPECT_EQ(Mensagens().back(),
              "Não foi possível enviar ao PABX a configuração de gravação do ramal Recepção d'Ana");
    EXPECT_TRUE(Linhas(true, "SELECT LOG_DETALHES FROM LOGHISTORY WHERE LOG_OPERACAO = 9").empty());
    EXPECT_EQ(f->GridItens->rowCount(), 4);
    // Sent: the rows go and the history tells it.
    aceita = true;
    ctx->mensagens.ProximaResposta(RespostaMensagem::Sim);
    f->GridItens->selectRow(2);
    f->btnApagarClick();
    // Once the seam accepts, Recepção d'Ana leaves both tables, and RAMALGRAVA keeps only Vendas's
    // row.
    EXPECT_EQ(Linhas(false, "SELECT RML_RAMAL FROM RMLPERMISS ORDER BY 1"),
              (std::vector<std::string>{"1003", "Portaria", "Vendas"}));
    EXPECT_EQ(Linhas(false, "SELECT DISTINCT RML_RAMAL FROM RAMALGRAVA"),
              std::vector<std::string>{"Vendas"});
    const auto historico =
        Linhas(true, "SELECT LOG_DETALHES FROM LOGHISTORY WHERE LOG_OPERACAO = 9");
    ASSERT_EQ(historico.size(), 1u);
    EXPECT_NE(historico[0].find("Recepção d'Ana"), std::string::npos) << historico[0];
    EXPECT_EQ(f->GridItens->rowCount(), 3);
}

TEST_F(CfgRamais, OutraCentralPeloSeletorEJanelaPelaListaDeCentrais) {
    IniciaPABX();
    EstadoInicial();
    ctx->dados.ExecutaPABX([](Transaction& tr) { tr.Executa("DELETE FROM RMLPERMISS"); });
    // With no read-out pending, the only read-out comes from choosing the unit below.
    f->LeituraPendente = false;
    f->show();
    // A key typed in the unit's field opens the picker; choosing the unit
    // without configured extensions reads it at once.
    AoAbrir("FormBuscaCentral", [](QWidget* w) {
        auto* picker = static_cast<FormBuscaCentral*>(w);
        picker->GridItens->selectRow(0);
        picker->btnOkClick();
    });
    QTest::keyClick(f->meCentral, Qt::Key_M);
    // Waits for a mark as well as a stopped worker, since Executando is also false before the
    // picker has closed.
    ASSERT_TRUE(EsperaAte([&] { return f->UltimaMarca != 0 && !f->Executando(); }));
    EXPECT_EQ(f->UltimaMarca, MarcaConcluido);
    EXPECT_EQ(f->meCentral->text().toStdString(), "Matriz");
    EXPECT_EQ(Linhas(false, "SELECT COUNT(*) FROM RMLPERMISS"), std::vector<std::string>{"4"});
    f->hide();

    // The units window's "Ramais" opens this window for the selected unit.
    Console c;
    c.Mostra();
    ASSERT_TRUE(EsperaAte([&] { return c.Conectado(); }));
    c.ctx.formCentrais->CarregaItens(1);
    int codigo = 0;
    // Records the unit the window opened with and checks that it loaded the four stored rows.
    AoAbrir("FormCfgRamais", [&](QWidget* w) {
        auto* janela = static_cast<FormCfgRamais*>(w);
        codigo = janela->CodigoPABX;
        EXPECT_EQ(janela->GridItens->rowCount(), 4);
        janela->accept();
    });
    c.ctx.formCentrais->btnRamais->click();
    EXPECT_EQ(codigo, 1);
}

// A long name (21-30 characters) read from the PABX names the configuration
// whole, so the list's edit, "Novo" and removal all find the extension by it.
TEST_F(CfgRamais, NomeLongoLidoDoPABXFicaInteiro) {
    // A model with the long agenda (names of up to 30 characters).
    pabxsim::Scenario s = CenarioRamais("ORVAL500");
    // Longer than the short names, and it must survive whole into both tables.
    const std::string longo = "Recepção do segundo andar 01";  // 28 characters
    s.agenda[0].longName = longo;
    IniciaPABX(s);
    ASSERT_EQ(Le(), MarcaConcluido) << ::testing::PrintToString(Mensagens());
    EXPECT_EQ(Linhas(false, "SELECT RML_RAMAL FROM RMLPERMISS WHERE RML_INDICEDNS = 1001"),
              std::vector<std::string>{longo});
    EXPECT_EQ(Linhas(false, "SELECT DISTINCT RML_RAMAL FROM RAMALGRAVA WHERE RML_RMLGRVDNS = 1002"),
              std::vector<std::string>{longo});
    // Connects the editor, then reloads the grid from the stored rows.
    LigaEditorRamais(*ctx, *f);
    f->CarregaConfiguracaoRamais("");
    int linha = -1;
    for (int r = 0; r < f->GridItens->rowCount(); ++r)
        if (f->GridItens->item(r, 0) && f->GridItens->item(r, 0)->text().toStdString() == longo)
            linha = r;
    ASSERT_GE(linha, 0);

    // "Novo" no longer offers it; editing finds it in the unit.
    std::vector<std::string> oferecidos;
    std::uint16_t palavra = 0;
    // btnNovoClick and btnEditarClick block in the editor's modal loop, so a 20 ms timer finds the
    // visible editor, records the offered names and the permission word, and rejects it.
    QTimer usuario;
    QObject::connect(&usuario, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* e = dynamic_cast<FormEdCfgRamal*>(w); e && e->isVisible()) {
                oferecidos.clear();
                for (int i = 0; i < e->LBRamais->count(); ++i)
                    oferecidos.push_back(e->LBRamais->item(i)->text().toStdString());
                palavra = e->PalavraPermissao();
                e->reject();
            }
    });
    usuario.start(20);
    // "Novo" offers only extensions with no configuration, so the configured long name must be
    // absent.
    f->btnNovoClick();
    EXPECT_EQ(std::count(oferecidos.begin(), oferecidos.end(), longo), 0)
        << ::testing::PrintToString(oferecidos);
    f->GridItens->selectRow(linha);
    f->btnEditarClick();
    // Editing offers just this extension, with its stored word 0x8047 (32839).
    EXPECT_EQ(oferecidos, std::vector<std::string>{longo});
    EXPECT_EQ(palavra, 0x8047);
    EXPECT_TRUE(Mensagens().empty()) << ::testing::PrintToString(Mensagens());
    usuario.stop();

    // Removal: the PABX forgets its recording configuration too (the
    // attendant bit is the PABX's and stays).
    ASSERT_NE(sim->unit().ExtensionWord(1001), 0);
    ctx->mensagens.ProximaResposta(RespostaMensagem::Sim);
    f->GridItens->selectRow(linha);
    f->btnApagarClick();
    // After removal, only 0x8000 remains and the unit's list for 1001 is empty.
    EXPECT_EQ(sim->unit().ExtensionWord(1001), 0x8000);
    EXPECT_TRUE(sim->unit().ExtensionList(1001).empty());
}
