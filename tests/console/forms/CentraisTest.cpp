// The PABX units list and picker against the real server: the cells, the
// 140 cap, reselection and reload, the new unit's database made through the
// server, and the removal of a unit with everything that hangs on its code.

#include <QKeyEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <thread>

#include "tests/console/ProgressoTeste.h"
#include "tests/console/TesteConsole.h"
#include "common/Processos.h"
#include "console/Centrais.h"
#include "console/Historico.h"
#include "console/forms/ContextoConsole.h"
#include "console/forms/FormCentrais.h"

using namespace comum;
using namespace bd;
using namespace console;
using namespace formularios;

namespace {

// Inserts one PABX row in a transaction of its own and commits it. The row is then visible to the
// form's connection and to any other attachment. The unit is not USB, and its IP defaults to
// 10.0.0.1.
void InsereCentral(Attachment& att, int codigo, const std::string& nome,
                   const std::string& ip = "10.0.0.1") {
    Transaction tr(att);
    Statement st(tr,
                 "INSERT INTO PABX (PAB_CODIGO, PAB_DESCRICAO, PAB_KELVENDERIP) VALUES (?, ?, ?)");
    st.SetInt(0, codigo).SetText(1, nome).SetText(2, ip);
    st.Executa();
    tr.Commit();
}

// Returns the first column of the first row as an int. Returns -1 when the query yields no row, so
// a missing row is told apart from a count of 0.
int Conta(Attachment& att, const std::string& sql) {
    Transaction tr(att);
    Statement st(tr, sql);
    auto c = st.Abre();
    return c.Proxima() ? c.GetInt(0) : -1;
}

// The fixture is a scratch installation with unit 1 and a console context logged in as user 1. It
// holds a units window built on that context. Tests skip when no test server is up.
struct BaseCentrais : ::testing::Test {
    ProgramaTeste p{"centrais", {1}};
    ContextoConsole ctx;
    std::unique_ptr<FormCentrais> f;
    // The tables are emptied and the context connected before the form is built, so the form
    // starts from an empty PABX table.
    void SetUp() override {
        if (!p.Pronta()) GTEST_SKIP() << "no test server (run through scripts/test)";
        Attachment att = p.Principal();
        att.Executa("DELETE FROM DOWNPABX");
        att.Executa("DELETE FROM PABX");
        att.Executa("DELETE FROM LOGHISTORY");
        std::string erro;
        ASSERT_TRUE(ctx.dados.ConectaBancoDados(erro)) << erro;
        ctx.UsuarioCodigo = 1;
        ctx.UsuarioNome = "Administrador";
        f = std::make_unique<FormCentrais>(ctx);
    }
    // Returns the LOG_OPERACAO code of every history row in LOG_CODIGO order. The tests below
    // expect 23 once per new unit's database and 24 per removed unit.
    std::vector<int> Historico() {
        Attachment att = p.Principal();
        Transaction tr(att);
        Statement st(tr, "SELECT LOG_OPERACAO FROM LOGHISTORY ORDER BY LOG_CODIGO");
        auto c = st.Abre();
        std::vector<int> r;
        while (c.Proxima()) r.push_back(c.GetInt(0));
        return r;
    }
};

}  // namespace

// Codes are padded to three digits. SD card use is a two-digit percentage plus " %": 1000 of 16000
// is 6.25, giving "06 %"; 16000 of 16000 gives "100 %"; 0 of 10 gives "00 %". A total of 0 or -1
// gives empty text. A USB unit's address reads "USB em " plus its path, and any other unit shows
// its IP.
TEST(Centrais, CelulasDaLista) {
    EXPECT_EQ(CodigoCentralTexto(7), "007");
    EXPECT_EQ(CodigoCentralTexto(140), "140");
    struct Caso {
        long long usado, total;
        const char* texto;
    } casos[] = {
        {1000, 16000, "06 %"}, {0, 0, ""}, {5, -1, ""}, {16000, 16000, "100 %"}, {0, 10, "00 %"}};
    for (const Caso& c : casos) EXPECT_EQ(UsoSDCard(c.usado, c.total), c.texto) << c.usado;
    ItemCentral usb;
    usb.usb = true;
    usb.caminhoUSB = "E:";
    usb.enderecoIP = "10.1.1.1";
    EXPECT_EQ(EnderecoCentral(usb), "USB em E:");
    usb.usb = false;
    EXPECT_EQ(EnderecoCentral(usb), "10.1.1.1");
}

// Codes 1..139 are listed in code order, so asking to reselect code 42 lands on row 41. Row 4 is
// code 5, the only unit given USB and SD data. Row 5 has none, so its usage cell is empty.
TEST_F(BaseCentrais, ListaTetoEReselecao) {
    Attachment att = p.Principal();
    for (int i = 1; i <= 139; ++i) InsereCentral(att, i, "C" + CodigoCentralTexto(i));
    att.Executa("UPDATE PABX SET PAB_USB_ZIMB = 1, PAB_USBPATH = 'E:', PAB_SDCARDTOTAL = 16000, "
                "PAB_SDCARDUSED = 1000 WHERE PAB_CODIGO = 5");
    f->CarregaItens(42);
    EXPECT_EQ(f->Quantidade, 139);
    EXPECT_TRUE(f->btnNovo->isEnabled());
    EXPECT_EQ(f->GridItens->currentRow(), 41);
    EXPECT_EQ(f->GridItens->item(4, 1)->text(), "005");
    EXPECT_EQ(f->GridItens->item(4, 2)->text(), "USB em E:");
    EXPECT_EQ(f->GridItens->item(4, 3)->text(), "06 %");
    EXPECT_EQ(f->GridItens->item(5, 3)->text(), "");
    // The 140th unit reaches the cap: Novo is disabled, and the Insert key must not open the
    // editor either.
    InsereCentral(att, 140, "C140");
    f->CarregaItens(7);
    EXPECT_EQ(f->Quantidade, 140);
    EXPECT_FALSE(f->btnNovo->isEnabled());
    EXPECT_EQ(f->CodigoDaLinha(f->GridItens->currentRow()), 7);
    int editor = 0;
    // The editor is replaced by a counter that returns false, so any opening would show as editor
    // > 0.
    f->EditaCentral = [&](int&, std::string&) { return ++editor, false; };
    QKeyEvent insert(QEvent::KeyPress, Qt::Key_Insert, Qt::NoModifier);
    QApplication::sendEvent(f.get(), &insert);
    EXPECT_EQ(editor, 0);
}

// An empty list still shows one row, with every button but Novo disabled. A unit inserted through
// another attachment must reach the open window without a call to CarregaItens; EsperaAte polls
// until the count becomes 1.
TEST_F(BaseCentrais, ListaVaziaERecargaPorOutraConexao) {
    f->show();
    f->CarregaItens(0);
    EXPECT_EQ(f->GridItens->rowCount(), 1);
    for (QPushButton* b : {f->btnApagar, f->btnEditar, f->btnRamais, f->btnGravacoes, f->btnDelReg})
        EXPECT_FALSE(b->isEnabled());
    EXPECT_TRUE(f->btnNovo->isEnabled());
    {
        Attachment outra = p.Principal();
        InsereCentral(outra, 12, "Filial");
    }
    EXPECT_TRUE(EsperaAte([&] { return f->Quantidade == 1; }));
    EXPECT_EQ(f->GridItens->item(0, 0)->text(), "Filial");
    f->close();
}

// Each pass writes the BD Server setting as two backslashes plus the host name. The port is added
// after a slash only when it is not 3050. The passes use codes 21, 22 and 23. For each, the unit's
// database must come out holding its PABX row and a GRAVACAO table owned by the configured server
// user, with no message shown.
TEST_F(BaseCentrais, NovaCentralGanhaBancoPeloServidor) {
    const std::string porta = std::to_string(p.inst.srv.porta);
    std::string host = NomeComputador();
    // The char goes through unsigned char because std::tolower is undefined for negative values
    // other than EOF.
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string servidores[] = {"localhost", "127.0.0.1", host};
    int codigo = 20;
    for (const std::string& s : servidores) {
        ++codigo;
        p.Ini().WriteString("BD", "Server", "\\\\" + s + (porta == "3050" ? "" : "/" + porta));
        {
            Attachment att = p.Principal();
            InsereCentral(att, codigo, "Nova " + s);
        }
        // An Ok is queued so that a message box, if one appears, is answered instead of waiting.
        // The assertion then expects none to have appeared.
        ctx.mensagens.ProximaResposta(RespostaMensagem::Ok);
        f->AposNovaCentral(codigo, "Nova " + s);
        ASSERT_TRUE(ctx.mensagens.Mostradas().empty())
            << s << ": " << ctx.mensagens.Mostradas().back().texto.toStdString();
        Attachment u = p.Unidade(codigo);
        EXPECT_EQ(
            Conta(u, "SELECT COUNT(*) FROM PABX WHERE PAB_CODIGO = " + std::to_string(codigo)), 1)
            << s;
        Transaction tr(u);
        Statement st(
            tr,
            "SELECT TRIM(RDB$OWNER_NAME) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'GRAVACAO'");
        auto c = st.Abre();
        ASSERT_TRUE(c.Proxima());
        EXPECT_EQ(c.GetText(0), p.inst.opcoes.usuario) << s;
    }
    EXPECT_EQ(Historico(), (std::vector<int>{23, 23, 23}));
}

// A unit whose database already exists keeps it: the one recording survives AposNovaCentral.
TEST_F(BaseCentrais, BancoExistenteFicaEFalhaMostraMotivo) {
    // Unit 1's database exists with a recording.
    {
        Attachment u = p.Unidade(1);
        u.Executa("INSERT INTO GRAVACAO (GRV_CODIGO, PAB_CODIGO, GRV_DATAGRV, GRV_IDFILE) "
                  "VALUES (1, 1, CURRENT_TIMESTAMP, 'rec-1')");
        Attachment att = p.Principal();
        InsereCentral(att, 1, "Matriz");
    }
    ctx.mensagens.ProximaResposta(RespostaMensagem::Ok);
    f->AposNovaCentral(1, "Matriz");
    ASSERT_TRUE(ctx.mensagens.Mostradas().empty())
        << ctx.mensagens.Mostradas()[0].texto.toStdString();
    {
        Attachment u = p.Unidade(1);
        EXPECT_EQ(Conta(u, "SELECT COUNT(*) FROM GRAVACAO"), 1);
    }
    // Where the new file should go a folder stands: the server's reason is shown, the row stays.
    std::filesystem::create_directory(p.inst.opcoes.pastaDados / "GRVPAB007.FDB");
    {
        Attachment att = p.Principal();
        InsereCentral(att, 7, "Sete");
    }
    ctx.mensagens.ProximaResposta(RespostaMensagem::Ok);
    f->AposNovaCentral(7, "Sete");
    ASSERT_EQ(ctx.mensagens.Mostradas().size(), 1u);
    EXPECT_TRUE(ctx.mensagens.Mostradas()[0].texto.startsWith(
        "É necessário preparar a base de dados de ligações para esta central\n\n"));
    EXPECT_GT(ctx.mensagens.Mostradas()[0].texto.size(), 80);
    Attachment att = p.Principal();
    EXPECT_EQ(Conta(att, "SELECT COUNT(*) FROM PABX WHERE PAB_CODIGO = 7"), 1);
}

// Units 3 and 4 each get a download schedule, a group extension and a download history row.
TEST_F(BaseCentrais, ApagarLevaLinhasDependentes) {
    {
        Attachment att = p.Principal();
        for (int c : {3, 4}) {
            InsereCentral(att, c, "U" + std::to_string(c));
            const std::string k = std::to_string(c);
            att.Executa("INSERT INTO DOWNPABX (PAB_CODIGO, DOW_HORAINI) VALUES (" + k +
                        ", '08:00')");
            // This positional insert puts the unit code last. The later WHERE PAB_CODIGO checks
            // rely on that.
            att.Executa("INSERT INTO GRPRAMAL VALUES (1, '2001', '', " + k + ")");
            att.Executa("INSERT INTO DWNHISTORY (PAB_CODIGO, DWN_DTINIDOWN) VALUES (" + k +
                        ", CURRENT_TIMESTAMP)");
        }
    }
    // With unit 4 selected and the confirmation answered Sim, its rows go from all four tables
    // while unit 3's stay, and one removal is logged.
    f->CarregaItens(4);
    ctx.mensagens.ProximaResposta(RespostaMensagem::Sim);
    f->BtnApagarClick();
    EXPECT_EQ(f->Quantidade, 1);
    Attachment att = p.Principal();
    for (const char* t : {"PABX", "DOWNPABX", "GRPRAMAL", "DWNHISTORY"}) {
        EXPECT_EQ(Conta(att, std::string("SELECT COUNT(*) FROM ") + t + " WHERE PAB_CODIGO = 4"), 0)
            << t;
        EXPECT_EQ(Conta(att, std::string("SELECT COUNT(*) FROM ") + t + " WHERE PAB_CODIGO = 3"), 1)
            << t;
    }
    EXPECT_EQ(Historico(), std::vector<int>{24});
    // Code 4 given again (the highest plus one) starts empty.
    InsereCentral(att, 4, "De novo");
    EXPECT_EQ(Conta(att, "SELECT COUNT(*) FROM DOWNPABX WHERE PAB_CODIGO = 4"), 0);
    EXPECT_EQ(Conta(att, "SELECT COUNT(*) FROM GRPRAMAL WHERE PAB_CODIGO = 4"), 0);
}

// Another attachment holds an uncommitted update on unit 3's row while the removal runs.
TEST_F(BaseCentrais, ApagarBloqueadoNaoApagaNada) {
    {
        Attachment att = p.Principal();
        InsereCentral(att, 3, "U3");
        att.Executa("INSERT INTO DOWNPABX (PAB_CODIGO, DOW_HORAINI) VALUES (3, '08:00')");
    }
    f->CarregaItens(3);
    Attachment outra = p.Principal();
    Transaction tr(outra);
    tr.Executa("UPDATE PABX SET PAB_DESCRICAO = 'Outra' WHERE PAB_CODIGO = 3");
    // The thread commits after 300 ms. Even so, the removal must end in an error and delete
    // nothing. The join comes before the checks, so the transaction is finished before it goes out
    // of scope.
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        tr.Commit();
    });
    // Two answers are queued: Sim for the confirmation, Ok for the error box that follows it.
    ctx.mensagens.ProximaResposta(RespostaMensagem::Sim);
    ctx.mensagens.ProximaResposta(RespostaMensagem::Ok);
    f->BtnApagarClick();
    t.join();
    ASSERT_EQ(ctx.mensagens.Mostradas().size(), 2u);
    EXPECT_EQ(ctx.mensagens.Mostradas()[1].caption, "Erro");
    Attachment att = p.Principal();
    EXPECT_EQ(Conta(att, "SELECT COUNT(*) FROM PABX WHERE PAB_CODIGO = 3"), 1);
    EXPECT_EQ(Conta(att, "SELECT COUNT(*) FROM DOWNPABX WHERE PAB_CODIGO = 3"), 1);
    EXPECT_TRUE(Historico().empty());
}

// An empty table leaves Ok disabled, and clicking it anyway chooses nothing, so the code stays 0.
TEST_F(BaseCentrais, Seletor) {
    FormBuscaCentral b(ctx);
    b.CarregaItens();
    EXPECT_FALSE(b.btnOk->isEnabled());
    b.btnOkClick();  // the empty row chooses nothing
    EXPECT_EQ(b.CodigoPABX, 0);
    {
        Attachment att = p.Principal();
        InsereCentral(att, 9, "Beta", "10.0.0.9");
        InsereCentral(att, 2, "Alfa", "10.0.0.2");
        att.Executa("UPDATE PABX SET PAB_USB_ZIMB = 1, PAB_USBPATH = 'E:' WHERE PAB_CODIGO = 9");
    }
    // Rows come sorted by name, so Alfa is first although its code is lower.
    b.CarregaItens();
    ASSERT_EQ(b.GridItens->rowCount(), 2);
    EXPECT_EQ(b.GridItens->item(0, 0)->text(), "Alfa");
    EXPECT_EQ(b.GridItens->item(1, 2)->text(), "10.0.0.9");  // the IP also for a USB unit
    // AoAbrir runs the action once the dialog opens, so the modal exec() returns with no user
    // present.
    AoAbrir("FormBuscaCentral", [&](QWidget*) {
        b.GridItens->selectRow(1);
        b.btnOk->click();
    });
    EXPECT_EQ(b.exec(), QDialog::Accepted);
    EXPECT_EQ(b.CodigoPABX, 9);
    EXPECT_EQ(b.NomePABX, "Beta");
    AoAbrir("FormBuscaCentral", [&](QWidget*) { b.btnCancela->click(); });
    EXPECT_EQ(b.exec(), QDialog::Rejected);
}

// Making a unit's database keeps the window answering: its progress window
// shows and the event loop runs until the database is there. The window
// outlasts Esc and a close, and the same unit's database asked for again
// meanwhile is refused, not made beside it.
TEST_F(BaseCentrais, BancoNovoCriadoSemPrenderAJanela) {
    {
        Attachment att = p.Principal();
        InsereCentral(att, 31, "Trinta e um");
    }
    // A 10 ms timer counts ticks while AposNovaCentral runs, which proves the event loop keeps
    // turning. At the first visible progress window it checks that Esc and a close do not dismiss
    // it. It then asks for the same unit again, only once, guarded by progresso.
    int passos = 0;
    bool progresso = false, resistiu = false;
    QTimer relogio;
    QObject::connect(&relogio, &QTimer::timeout, [&] {
        ++passos;
        QWidget* w = JanelaVisivel("FormProgresso");
        if (!w || progresso) return;
        progresso = true;
        resistiu = ProgressoResiste(w);
        ctx.mensagens.ProximaResposta(RespostaMensagem::Ok);
        f->AposNovaCentral(31, "Trinta e um");
    });
    relogio.start(10);
    ctx.mensagens.ProximaResposta(RespostaMensagem::Ok);
    f->AposNovaCentral(31, "Trinta e um");
    relogio.stop();
    // Exactly one message means the nested call was refused with its wait notice and the outer
    // call showed none.
    ASSERT_EQ(ctx.mensagens.Mostradas().size(), 1u);
    EXPECT_TRUE(
        ctx.mensagens.Mostradas()[0].texto.contains(QString::fromUtf8("Aguarde o fim da operação")))
        << ctx.mensagens.Mostradas()[0].texto.toStdString();
    EXPECT_TRUE(progresso);
    EXPECT_TRUE(resistiu);
    EXPECT_GT(passos, 0);
    // After the call returns, the progress window is gone and unit 31's database holds its row.
    EXPECT_EQ(JanelaVisivel("FormProgresso"), nullptr);
    Attachment u = p.Unidade(31);
    EXPECT_EQ(Conta(u, "SELECT COUNT(*) FROM PABX WHERE PAB_CODIGO = 31"), 1);
}
