// The PABX unit editor and its download-window dialog: the expansion of a
// start, limit and repetition into windows and the refusals without a
// display; the real forms against the server: round trips of both connection
// kinds, windows added through the dialog, a failed save that writes nothing,
// a unit deleted while it was edited, a failed load, and the units list's
// entry into the editor.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <map>

#include "ConsoleTeste.h"
#include "tests/console/TesteConsole.h"
#include "common/CifraTexto.h"
#include "console/EdicaoCentral.h"
#include "console/forms/ContextoConsole.h"
#include "console/forms/FormCentrais.h"
#include "console/forms/FormEdCentral.h"
#include "console/forms/FormEdHoraCentral.h"

using namespace comum;
using namespace bd;
using namespace console;
using namespace formularios;

namespace {

// Turns each window into the entry text the editor lists, so expansions compare as strings.
std::vector<std::string> Entradas(const std::vector<JanelaDownload>& js) {
    std::vector<std::string> r;
    for (const JanelaDownload& j : js) r.push_back(EntradaJanela(j));
    return r;
}

// Entry texts begin with six spaces; E builds one from its time text.
std::string E(const char* texto) { return std::string("      ") + texto; }

// A unit that every check of ValidaCentral accepts; the Recusas cases change one field of it at a
// time.
EdicaoCentral Valida() {
    EdicaoCentral e;
    e.nome = "Matriz";
    e.endereco = "192.168.0.10";
    e.senhaKELV = "1234";
    e.usuarioFTP = "zimb";
    e.senhaFTP = "segredo";
    return e;
}

using LinhaBD = std::map<std::string, std::string>;

// Every column of the unit's row as text; NULL as "<null>".
LinhaBD LePABX(Attachment& att, int codigo) {
    Transaction tr(att);
    Statement st(tr, "SELECT * FROM PABX WHERE PAB_CODIGO = ?");
    st.SetInt(0, codigo);
    auto c = st.Abre();
    LinhaBD r;
    // With no row the map stays empty, and operator[] then gives empty text for every column.
    if (!c.Proxima()) return r;
    for (unsigned i = 0; i < c.NumeroColunas(); ++i)
        r[c.NomeColuna(i)] = c.IsNull(i) ? "<null>" : c.GetText(i);
    return r;
}

// Each window of the unit as "start|end", sorted; a window with no end shows nothing after the
// bar.
std::vector<std::string> Janelas(Attachment& att, int codigo) {
    Transaction tr(att);
    Statement st(tr, "SELECT DOW_HORAINI, DOW_HORAFIM FROM DOWNPABX WHERE PAB_CODIGO = ? "
                     "ORDER BY DOW_HORAINI, DOW_HORAFIM");
    st.SetInt(0, codigo);
    auto c = st.Abre();
    std::vector<std::string> r;
    while (c.Proxima()) r.push_back(c.GetText(0) + "|" + c.GetText(1));
    return r;
}

// The first column of the first row as an int, or -1 when the query gives no row.
int Conta(Attachment& att, const std::string& sql) {
    Transaction tr(att);
    Statement st(tr, sql);
    auto c = st.Abre();
    return c.Proxima() ? c.GetInt(0) : -1;
}

// Windows are deleted before units, leaving the main database with no unit, window or history row.
void Limpa(const ProgramaTeste& p) {
    Attachment att = p.Principal();
    att.Executa("DELETE FROM DOWNPABX");
    att.Executa("DELETE FROM PABX");
    att.Executa("DELETE FROM LOGHISTORY");
}

}  // namespace

TEST(EdicaoCentral, ExpansaoDeJanelas) {
    // Each case is a start and a repetition in minutes, a limit, and the entries expected.
    struct Caso {
        const char* nome;
        int inicio, limite, frequencia;
        std::vector<std::string> entradas;
    } casos[] = {
        {"limite e repeticao",
         8 * 60,
         30,
         240,
         {E("08:00 - 08:30"), E("12:00 - 12:30"), E("16:00 - 16:30"), E("20:00 - 20:30")}},
        {"corte no fim do dia encerra", 22 * 60, 180, 60, {E("22:00 - 23:59")}},
        {"fim exato em 24:00 e cortado", 23 * 60, 60, 0, {E("23:00 - 23:59")}},
        {"fim em 23:59 nao e corte", 22 * 60 + 59, 60, 0, {E("22:59 - 23:59")}},
        {"repeticao que passa da meia-noite", 23 * 60 + 30, 0, 60, {E("23:30")}},
        {"sem limite nem repeticao", 0, 0, 0, {E("00:00")}},
        {"duas por dia", 10 * 60, 15, 720, {E("10:00 - 10:15"), E("22:00 - 22:15")}},
    };
    // First case: starts at 480, 720, 960 and 1200, each lasting 30 min, and the next start would
    // be 1440, past the day. Second: 22:00 + 180 passes midnight and is cut to 23:59, and the cut
    // ends the repetition, so there is no 23:00. Third: 23:00 + 60 is 24:00, so it is cut. Fourth:
    // 22:59 + 60 = 1439, exactly 23:59, so it is no cut.
    for (const Caso& c : casos)
        EXPECT_EQ(Entradas(ExpandeJanelas(c.inicio, c.limite, c.frequencia)), c.entradas) << c.nome;
    // Every hour with no limit gives starts at 0 through 1380 minutes: 24 entries, the last one
    // 23:00.
    const auto horas = ExpandeJanelas(0, 0, 60);
    ASSERT_EQ(horas.size(), 24u);
    EXPECT_EQ(EntradaJanela(horas.back()), E("23:00"));
}

TEST(EdicaoCentral, InicioEEntradas) {
    struct Caso {
        const char* texto;
        std::optional<int> minutos;
    } casos[] = {{"00:00", 0},
                 {"23:59", 1439},
                 {" 8:05", 485},
                 {"24:00", std::nullopt},
                 {"12:60", std::nullopt},
                 {"", std::nullopt},
                 {"  :  ", std::nullopt},
                 {"1:2:3", std::nullopt},
                 {"ab:cd", std::nullopt}};
    // " 8:05" reads as 8*60 + 5 = 485; hour 24 and minute 60 are out of range; empty, blank,
    // three-part and letter texts give nullopt.
    for (const Caso& c : casos) EXPECT_EQ(LeHoraInicio(c.texto), c.minutos) << c.texto;
    using Par = std::pair<std::string, std::string>;
    // Splits an entry into start and end text; an entry with only a start gives an empty end.
    EXPECT_EQ(ColunasEntrada(E("08:00 - 08:30")), Par("08:00", "08:30"));
    EXPECT_EQ(ColunasEntrada(E("08:00")), Par("08:00", ""));
    const std::vector<std::string> lista{E("08:00 - 08:30"), E("12:00")};
    EXPECT_TRUE(HorarioJaDefinido(8 * 60, lista));
    EXPECT_TRUE(HorarioJaDefinido(12 * 60, lista));
    // 8:30 appears in the list only as an end, and only starts count.
    EXPECT_FALSE(HorarioJaDefinido(8 * 60 + 30, lista));  // an end is no start
}

TEST(EdicaoCentral, Recusas) {
    struct Caso {
        const char* nome;
        std::function<void(EdicaoCentral&)> muda;
        std::string mensagem;
    } casos[] = {
        {"valida", [](EdicaoCentral&) {}, ""},
        {"nome vazio", [](EdicaoCentral& e) { e.nome = "  "; }, "Informe o nome da central PABX"},
        {"endereco vazio", [](EdicaoCentral& e) { e.endereco = ""; },
         "Informe o endereço IP da central"},
        {"porta vazia", [](EdicaoCentral& e) { e.portaKELV = ""; },
         "Informe a porta do serviço de gravação"},
        {"porta 0", [](EdicaoCentral& e) { e.portaKELV = "0"; },
         "Informe a porta do serviço de gravação"},
        {"porta 65536", [](EdicaoCentral& e) { e.portaKELV = "65536"; },
         "Informe a porta do serviço de gravação"},
        {"porta 99999", [](EdicaoCentral& e) { e.portaKELV = "99999"; },
         "Informe a porta do serviço de gravação"},
        {"senha KELV vazia", [](EdicaoCentral& e) { e.senhaKELV = " "; },
         "Informe a senha de acesso ao serviço KELV"},
        {"usuario FTP vazio", [](EdicaoCentral& e) { e.usuarioFTP = ""; },
         "Informe o nome do usuário de FTP ZIMB"},
        {"senha FTP vazia", [](EdicaoCentral& e) { e.senhaFTP = ""; },
         "Informe a senha de acesso ao FTP ZIMB"},
        {"porta FTP vazia", [](EdicaoCentral& e) { e.portaFTP = ""; },
         "Informe a porta do FTP ZIMB"},
        {"porta FTP 65536", [](EdicaoCentral& e) { e.portaFTP = "65536"; },
         "Informe a porta do FTP ZIMB"},
        {"USB sem nada de FTP",
         [](EdicaoCentral& e) {
             // In USB mode the three FTP fields are not checked at all.
             e.conexao = ConexaoUSB;
             e.usuarioFTP = e.senhaFTP = e.portaFTP = "";
         },
         ""},
        {"USB sem pasta",
         [](EdicaoCentral& e) {
             e.conexao = ConexaoUSB;
             e.pastaUSB = "";
         },
         "Informe a pasta de montagem da unidade USB"},
        {"USB pasta relativa",
         [](EdicaoCentral& e) {
             e.conexao = ConexaoUSB;
             // "E:" is not an absolute path, and it gets the same message as an empty folder.
             e.pastaUSB = "E:";
         },
         "Informe a pasta de montagem da unidade USB"},
        // The service files from the folder + "/norvika/audiorec", cut to 80.
        {"USB pasta 63",
         [](EdicaoCentral& e) {
             e.conexao = ConexaoUSB;
             // "/" plus 62 is 63 characters, and 63 plus the 17 of "/norvika/audiorec" gives the
             // 80.
             e.pastaUSB = "/" + std::string(62, 'p');
         },
         ""},
        {"USB pasta 63 com barra",
         [](EdicaoCentral& e) {
             e.conexao = ConexaoUSB;
             // A trailing slash does not count: 64 characters with it still pass.
             e.pastaUSB = "/" + std::string(62, 'p') + "/";
         },
         ""},
        {"USB pasta 64",
         [](EdicaoCentral& e) {
             e.conexao = ConexaoUSB;
             // 64 characters without a trailing slash are refused.
             e.pastaUSB = "/" + std::string(63, 'p');
         },
         "Unidade de disco de origem das gravações: no máximo 63 caracteres"},
        {"USB pasta 80",
         [](EdicaoCentral& e) {
             e.conexao = ConexaoUSB;
             e.pastaUSB = "/" + std::string(79, 'p');
         },
         "Unidade de disco de origem das gravações: no máximo 63 caracteres"},
        {"USB pasta 63 acentuada",
         [](EdicaoCentral& e) {
             e.conexao = ConexaoUSB;
             // "/mídia/" is 7 characters but 8 bytes in UTF-8; 7 + 56 = 63 characters passes, so
             // the limit counts characters, not bytes.
             e.pastaUSB = "/mídia/" + std::string(56, 'p');
         },
         ""},
        {"usuario FTP 30", [](EdicaoCentral& e) { e.usuarioFTP = std::string(30, 'u'); }, ""},
        {"usuario FTP 31", [](EdicaoCentral& e) { e.usuarioFTP = std::string(31, 'u'); },
         "Usuário FTP: no máximo 30 caracteres"},
        {"senha FTP fora do Latin-1", [](EdicaoCentral& e) { e.senhaFTP = "ł"; },
         "Senha FTP: contém caractere não permitido"},
        {"nome fora do WIN1252", [](EdicaoCentral& e) { e.nome = "Central ☎"; },
         "Nome da central: contém caractere não permitido"},
        {"nome 41", [](EdicaoCentral& e) { e.nome = std::string(41, 'n'); },
         "Nome da central: no máximo 40 caracteres"},
        {"endereco com espaco", [](EdicaoCentral& e) { e.endereco = "10.0.0.1 x"; },
         "Endereço IP da central: endereço inválido"},
        {"DDD com letra", [](EdicaoCentral& e) { e.ddd = "1a"; },
         "Código DDD: contém caractere não permitido"},
    };
    // Each case starts from Valida and changes one field; value_or("") makes an accepted unit
    // compare equal to the empty message.
    for (const Caso& c : casos) {
        EdicaoCentral e = Valida();
        c.muda(e);
        EXPECT_EQ(ValidaCentral(e).value_or(""), c.mensagem) << c.nome;
    }
}

namespace {

// Fixture: its own databases named after the test, an emptied main database, a context connected
// to it, history kept in memory, and a new editor.
struct BaseEdCentral : ::testing::Test {
    // Each test its own databases, also when several run in one process.
    ProgramaTeste p{std::string("edc_") +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name()};
    ContextoConsole ctx;
    std::unique_ptr<FormEdCentral> f;
    std::vector<int> historico;
    void SetUp() override {
        // Without a server the test is skipped, not failed.
        if (!p.Pronta()) GTEST_SKIP() << "no test server (run through scripts/test)";
        Limpa(p);
        std::string erro;
        ASSERT_TRUE(ctx.dados.ConectaBancoDados(erro)) << erro;
        // Stands in for history recording: each call appends its operation code and reports
        // success, so a test can check which operations ran.
        ctx.RegistraHistorico = [this](int op, const std::string&) {
            historico.push_back(op);
            return true;
        };
        f = std::make_unique<FormEdCentral>(ctx, nullptr);
    }
    // Puts a unit's fields on screen without saving them.
    void Preenche(const EdicaoCentral& e) { f->MostraCampos(e); }
    // Answers the window dialog: start, limit index (-1: none), repetition index (-1: none).
    void AdicionaJanela(const char* inicio, int limite, int frequencia) {
        // The handler given to AoAbrir answers the dialog that btnNovoClick opens, so it captures
        // the arguments by copy; pressing Ok with a good start closes the dialog.
        AoAbrir("FormEdHoraCentral", [=, this](QWidget*) {
            FormEdHoraCentral* d = f->formEdHora;
            d->meHoraIni->setText(inicio);
            d->checkLimiteTempo->setChecked(limite >= 0);
            if (limite >= 0) d->comboLimiteTempo->setCurrentIndex(limite);
            d->checkFrequencia->setChecked(frequencia >= 0);
            if (frequencia >= 0) d->comboFrequencia->setCurrentIndex(frequencia);
            d->BtnOk->click();
            // A refused start leaves the dialog open: give it up.
            if (d->isVisible()) d->BtnCancelar->click();
        });
        f->btnNovoClick();
    }
    // The text of the last message shown, or empty when none was shown.
    QString UltimaMensagem() const {
        const auto& m = ctx.mensagens.Mostradas();
        return m.empty() ? QString() : m.back().texto;
    }
};

}  // namespace

TEST_F(BaseEdCentral, IdaEVoltaFTPeUSB) {
    f->LimpaTela();
    // A cleared editor holds the one 00:00 window, with the FTP panel on and the USB panel off.
    EXPECT_EQ(f->Horarios(), std::vector<std::string>{E("00:00")});
    EXPECT_TRUE(f->PainelZIMBFTP->isEnabled());
    EXPECT_FALSE(f->PainelUSB->isEnabled());
    EdicaoCentral e = Valida();
    // A quote in the name checks that it is stored as typed.
    e.nome = "Matriz O'Brien";
    e.portaKELV = "61081";
    e.portaFTP = "2121";
    e.ddd = "011";
    e.horarios = {E("08:00 - 08:30"), E("20:00")};
    Preenche(e);
    f->BtnOkClick();
    // The first unit in an empty table gets code 1; if the save failed, the message says why.
    ASSERT_EQ(f->CodigoPABX, 1) << UltimaMensagem().toStdString();
    // The save logs one operation, 6.
    EXPECT_EQ(historico, std::vector<int>{6});
    Attachment att = p.Principal();
    LinhaBD r = LePABX(att, 1);
    // Passwords are stored through CriptografaTexto; fields Valida leaves unset are stored with
    // the values listed here; the last download date starts null.
    const LinhaBD esperada{
        {"PAB_CODIGO", "1"},
        {"PAB_DESCRICAO", "Matriz O'Brien"},
        {"PAB_KELVENDERIP", "192.168.0.10"},
        {"PAB_KELVPORTA", "61081"},
        {"PAB_KELVSENHA", CriptografaTexto("1234")},
        {"PAB_KELVPROXY", "0"},
        {"PAB_KELVPROXYSERVER", ""},
        {"PAB_KELVPROXYPORT", "0"},
        {"PAB_KELVPROXYUSER", ""},
        {"PAB_KELVPROXYPASS", ""},
        {"PAB_KELVFTPPORT", "2121"},
        {"PAB_KELVFTPUSER", "zimb"},
        {"PAB_KELVFTPPASS", CriptografaTexto("segredo")},
        {"PAB_KELVFTPSECURITY", "0"},
        {"PAB_DDDCODIGO", "011"},
        {"PAB_USB_ZIMB", "0"},
        {"PAB_USBPATH", "/media/usb0"},
        {"PAB_USBWAIT", "60"},
        {"PAB_DTULTDOWN", "<null>"},
    };
    for (const auto& [coluna, valor] : esperada) EXPECT_EQ(r[coluna], valor) << coluna;
    // "20:00" has no end, so it is stored with an empty end.
    EXPECT_EQ(Janelas(att, 1), (std::vector<std::string>{"08:00|08:30", "20:00|"}));

    // Loaded back, every field as typed; then switched to USB with the FTP
    // fields emptied, over a unit that already downloaded.
    att.Executa("UPDATE PABX SET PAB_DTULTDOWN = CURRENT_TIMESTAMP WHERE PAB_CODIGO = 1");
    f->LimpaTela();
    f->CodigoPABX = 1;
    ASSERT_TRUE(f->CarregaItem());
    // The loaded fields, windows included, equal what was saved.
    EXPECT_EQ(f->LeCampos(), e);
    EXPECT_TRUE(f->btnApagar->isEnabled());
    // Switching to USB swaps which panel is enabled.
    f->cbConexaoZIMB->setCurrentIndex(ConexaoUSB);
    EXPECT_FALSE(f->PainelZIMBFTP->isEnabled());
    EXPECT_TRUE(f->PainelUSB->isEnabled());
    f->edZIMBUserFTP->clear();
    f->edZIMBSenhaFTP->clear();
    f->meZIMBPortaFTP->clear();
    f->edDiscoAudio->setText("/mnt/pabx 2");
    f->asUSBTimeout->setValue(90);
    f->BtnOkClick();
    // No message at all: a USB unit with empty FTP fields is accepted.
    ASSERT_EQ(ctx.mensagens.Mostradas().size(), 0u) << UltimaMensagem().toStdString();
    EXPECT_EQ(historico, (std::vector<int>{6, 6}));
    r = LePABX(att, 1);
    EXPECT_EQ(r["PAB_USB_ZIMB"], "1");
    EXPECT_EQ(r["PAB_USBPATH"], "/mnt/pabx 2");
    EXPECT_EQ(r["PAB_USBWAIT"], "90");
    // The emptied FTP port is stored as 21.
    EXPECT_EQ(r["PAB_KELVFTPPORT"], "21");
    EXPECT_EQ(r["PAB_KELVFTPUSER"], "");
    EXPECT_EQ(r["PAB_KELVFTPPASS"], "");
    // The save cleared the date set above.
    EXPECT_EQ(r["PAB_DTULTDOWN"], "<null>");
    f->CodigoPABX = 1;
    ASSERT_TRUE(f->CarregaItem());
    EXPECT_EQ(f->cbConexaoZIMB->currentIndex(), ConexaoUSB);
    EXPECT_EQ(f->edDiscoAudio->text(), "/mnt/pabx 2");
    EXPECT_EQ(f->meZIMBPortaFTP->text(), "21");
    // Saving again updated unit 1 and added no row.
    EXPECT_EQ(Conta(att, "SELECT COUNT(*) FROM PABX"), 1);
}

// A drive folder is one unit's: a unit in USB mode is refused the folder
// another such unit uses, in any spelling of its path, and keeps what it
// had. Controls: two units with two folders, a unit saved again with its own
// folder, and an FTP unit whose unused column holds that folder.
TEST_F(BaseEdCentral, PastaUSBDeOutraCentralRecusada) {
    // Builds a valid USB unit with the given name and folder.
    const auto usb = [](const char* nome, const std::string& pasta) {
        EdicaoCentral e = Valida();
        e.nome = nome;
        e.conexao = ConexaoUSB;
        e.pastaUSB = pasta;
        return e;
    };
    int um = 0, dois = 0;
    // um and dois start at 0 and come back holding the new codes.
    ASSERT_TRUE(SalvaCentral(ctx.dados, ctx.mensagens, usb("Matriz", "/media/pabx1"), um));
    ASSERT_TRUE(SalvaCentral(ctx.dados, ctx.mensagens, usb("Filial", "/media/pabx2"), dois));
    // Matriz with its own folder plus a slash is accepted and shows no message.
    EXPECT_TRUE(SalvaCentral(ctx.dados, ctx.mensagens, usb("Matriz", "/media/pabx1/"), um));
    EXPECT_EQ(ctx.mensagens.Mostradas().size(), 0u) << UltimaMensagem().toStdString();
    // Each spelling (trailing slash, doubled slash, spaces around) names the same folder unit 1
    // uses.
    for (const char* pasta : {"/media/pabx1", "/media/pabx1/", "/media//pabx1", " /media/pabx1 "}) {
        SCOPED_TRACE(pasta);
        // Refused both for the existing Filial and for a new unit (code 0); each refusal's message
        // names unit 1 by code and name and is answered by the queued Ok.
        for (int codigo : {dois, 0}) {
            ctx.mensagens.ProximaResposta(RespostaMensagem::Ok);
            EXPECT_FALSE(SalvaCentral(ctx.dados, ctx.mensagens, usb("Filial", pasta), codigo));
            EXPECT_EQ(UltimaMensagem(),
                      "Pasta de montagem da unidade USB já usada pela central 1 - Matriz");
        }
    }
    Attachment att = p.Principal();
    // Filial kept its own folder, and no unit was added.
    EXPECT_EQ(LePABX(att, dois)["PAB_USBPATH"], "/media/pabx2");
    EXPECT_EQ(Conta(att, "SELECT COUNT(*) FROM PABX"), 2);
    // An FTP unit holding unit 1's folder in its unused column is accepted, as the next code, 3.
    EdicaoCentral ftp = Valida();
    ftp.pastaUSB = "/media/pabx1";
    int tres = 0;
    EXPECT_TRUE(SalvaCentral(ctx.dados, ctx.mensagens, ftp, tres));
    EXPECT_EQ(tres, 3);
}

TEST_F(BaseEdCentral, JanelasPeloDialogo) {
    f->LimpaTela();
    Preenche(Valida());
    // Starts from an empty list, so only the dialog's windows are counted.
    f->lbHorario->clear();
    AdicionaJanela("08:00", 1, 3);  // 30 min every 4 hours
    EXPECT_EQ(f->Horarios(), (std::vector<std::string>{E("08:00 - 08:30"), E("12:00 - 12:30"),
                                                       E("16:00 - 16:30"), E("20:00 - 20:30")}));
    // A listed start is refused, so is a time that is none; nothing is added.
    for (const char* inicio : {"12:00", "25:00", "07:61"}) {
        ctx.mensagens.ProximaResposta(RespostaMensagem::Ok);
        AdicionaJanela(inicio, -1, -1);
        EXPECT_EQ(f->Horarios().size(), 4u) << inicio;
    }
    ASSERT_EQ(ctx.mensagens.Mostradas().size(), 3u);
    EXPECT_EQ(ctx.mensagens.Mostradas()[0].texto, "Horário já definido");
    EXPECT_EQ(ctx.mensagens.Mostradas()[1].texto, "Horário de início inválido");
    EXPECT_EQ(ctx.mensagens.Mostradas()[2].texto, "Horário de início inválido");
    EXPECT_EQ(ctx.mensagens.Mostradas()[0].caption, "Informação");
    // A repetition landing on listed starts adds them again, sorted in.
    AdicionaJanela("04:00", -1, 2);  // every 3 hours, no end: 04, 07, ..., 22
    // 4 + 7 = 11: 04, 07, 10, 13, 16, 19 and 22 are all added even though 16:00 was already a
    // start, because only the typed start is checked.
    EXPECT_EQ(f->Horarios().size(), 11u);
    EXPECT_EQ(f->Horarios().front(), E("04:00"));
    EXPECT_EQ(f->Horarios().back(), E("22:00"));
    // The dialog's start and limit are reset at each opening; the repetition stays.
    AoAbrir("FormEdHoraCentral", [this](QWidget*) {
        FormEdHoraCentral* d = f->formEdHora;
        EXPECT_EQ(d->meHoraIni->text(), "00:00");
        EXPECT_FALSE(d->checkLimiteTempo->isChecked());
        EXPECT_FALSE(d->comboLimiteTempo->isEnabled());
        EXPECT_EQ(d->comboLimiteTempo->currentText(), "30 min");
        EXPECT_TRUE(d->checkFrequencia->isChecked());
        d->BtnCancelar->click();
    });
    f->btnNovoClick();
    // Cancelling adds nothing.
    EXPECT_EQ(f->Horarios().size(), 11u);

    // Removing: nothing selected is refused; the selected go.
    ctx.mensagens.ProximaResposta(RespostaMensagem::Ok);
    f->btnApagarClick();
    EXPECT_EQ(UltimaMensagem(), "Selecione horário(s) a ser(em) removido(s)");
    f->lbHorario->item(0)->setSelected(true);   // 04:00
    f->lbHorario->item(10)->setSelected(true);  // 22:00
    f->btnApagarClick();
    // Two of 11 removed leaves 9.
    EXPECT_EQ(f->Horarios().size(), 9u);

    f->BtnOkClick();
    ASSERT_EQ(f->CodigoPABX, 1) << UltimaMensagem().toStdString();
    Attachment att = p.Principal();
    // Saved rows are sorted by start, then end, so 16:00 appears twice: once with no end and once
    // ending at 16:30.
    EXPECT_EQ(Janelas(att, 1),
              (std::vector<std::string>{"07:00|", "08:00|08:30", "10:00|", "12:00|12:30", "13:00|",
                                        "16:00|", "16:00|16:30", "19:00|", "20:00|20:30"}));

    // An emptied list is saved as the one window at midnight.
    f->lbHorario->selectAll();
    f->btnApagarClick();
    // An empty list disables removal.
    EXPECT_FALSE(f->btnApagar->isEnabled());
    f->BtnOkClick();
    EXPECT_EQ(Janelas(att, 1), std::vector<std::string>{"00:00|"});
}

TEST_F(BaseEdCentral, FalhaAoGravarNaoGravaNada) {
    {
        Attachment att = p.Principal();
        att.Executa("CREATE EXCEPTION E_TESTE_FALHA 'falha de teste'");
        att.Executa("CREATE TABLE TESTE_FALHA (TABELA VARCHAR(10))");
        // Each trigger raises E_TESTE_FALHA on insert into its own table only while TESTE_FALHA
        // holds that table's name, so a row switches each failure on.
        for (const char* t : {"PABX", "DOWNPABX"})
            att.Executa(std::string("CREATE TRIGGER TESTE_FALHA_") + t + " FOR " + t +
                        " BEFORE INSERT AS BEGIN IF (EXISTS (SELECT * FROM TESTE_FALHA WHERE "
                        "TABELA = '" +
                        t + "')) THEN EXCEPTION E_TESTE_FALHA; END");
        // First, inserting the unit fails.
        att.Executa("INSERT INTO TESTE_FALHA VALUES ('PABX')");
    }
    // Shown, so its visibility tells whether the save closed it.
    f->show();
    f->LimpaTela();
    Preenche(Valida());
    ctx.mensagens.ProximaResposta(RespostaMensagem::Ok);
    f->BtnOkClick();
    // The message begins with the fixed text and carries the database's own text.
    EXPECT_TRUE(UltimaMensagem().startsWith("Não foi possível salvar informações"));
    EXPECT_TRUE(UltimaMensagem().contains("falha de teste"));
    EXPECT_TRUE(f->isVisible());
    // The code stays 0, with no history entry, no unit and no window.
    EXPECT_EQ(f->CodigoPABX, 0);
    EXPECT_TRUE(historico.empty());
    Attachment att = p.Principal();
    EXPECT_EQ(Conta(att, "SELECT COUNT(*) FROM PABX"), 0);
    EXPECT_EQ(Conta(att, "SELECT COUNT(*) FROM DOWNPABX"), 0);

    // The cause gone, Ok again makes one unit with its window.
    att.Executa("DELETE FROM TESTE_FALHA");
    // The same fields are still on screen; they are saved as unit 1 with the default 00:00 window,
    // and the editor hides.
    f->BtnOkClick();
    EXPECT_EQ(f->CodigoPABX, 1);
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(historico, std::vector<int>{6});
    EXPECT_EQ(Conta(att, "SELECT COUNT(*) FROM PABX"), 1);
    EXPECT_EQ(Janelas(att, 1), std::vector<std::string>{"00:00|"});

    // A window that cannot be written undoes the unit's update too.
    att.Executa("UPDATE PABX SET PAB_DTULTDOWN = CURRENT_TIMESTAMP WHERE PAB_CODIGO = 1");
    // Now only the window insert fails, during an update of unit 1.
    att.Executa("INSERT INTO TESTE_FALHA VALUES ('DOWNPABX')");
    f->show();
    f->edDescricao->setText("Outro nome");
    ctx.mensagens.ProximaResposta(RespostaMensagem::Ok);
    f->BtnOkClick();
    EXPECT_TRUE(UltimaMensagem().startsWith("Não foi possível salvar informações"));
    EXPECT_TRUE(f->isVisible());
    // The update was undone: the name is still Matriz and the download date was not cleared,
    // unlike the successful save in IdaEVoltaFTPeUSB.
    const LinhaBD r = LePABX(att, 1);
    EXPECT_EQ(r.at("PAB_DESCRICAO"), "Matriz");
    EXPECT_NE(r.at("PAB_DTULTDOWN"), "<null>");
    EXPECT_EQ(Janelas(att, 1), std::vector<std::string>{"00:00|"});
    // The failed update logs nothing.
    EXPECT_EQ(historico, std::vector<int>{6});
    // Closes the editor left open.
    f->reject();
}

TEST_F(BaseEdCentral, CentralApagadaOuIlegivel) {
    f->LimpaTela();
    Preenche(Valida());
    f->BtnOkClick();
    ASSERT_EQ(f->CodigoPABX, 1);
    historico.clear();
    Attachment att = p.Principal();
    // Windows first, then the unit, deleted outside the editor.
    att.Executa("DELETE FROM DOWNPABX WHERE PAB_CODIGO = 1");
    att.Executa("DELETE FROM PABX WHERE PAB_CODIGO = 1");
    // Saving a unit deleted meanwhile fails and brings back no window row.
    ctx.mensagens.ProximaResposta(RespostaMensagem::Ok);
    // The editor still holds code 1.
    f->BtnOkClick();
    EXPECT_EQ(UltimaMensagem(), "Não foi possível salvar informações\nA central não existe mais");
    EXPECT_EQ(Conta(att, "SELECT COUNT(*) FROM PABX"), 0);
    // The failed save inserted no window for the missing unit.
    EXPECT_EQ(Conta(att, "SELECT COUNT(*) FROM DOWNPABX"), 0);
    EXPECT_TRUE(historico.empty());

    // A unit that cannot be loaded opens no editor and leaves no field behind.
    int codigo = 1;
    std::string nome;
    ctx.mensagens.ProximaResposta(RespostaMensagem::Ok);
    // Edita is given the deleted unit's code, so the load fails.
    EXPECT_FALSE(f->Edita(codigo, nome));
    EXPECT_FALSE(f->isVisible());
    EXPECT_TRUE(UltimaMensagem().startsWith("Não foi possível carregar informações da central"));
    EXPECT_EQ(ctx.mensagens.Mostradas().back().caption, "Erro");
    // Fields from the earlier unit are cleared as well.
    EXPECT_EQ(f->edDescricao->text(), "");
    EXPECT_EQ(f->edSenhaKELV->text(), "");
}

// The units list opens the editor for a new unit and for an existing one.
TEST(EdCentralPelaLista, NovaEEditada) {
    ProgramaTeste p{"edcentrallista"};
    if (!p.Pronta()) GTEST_SKIP() << "no test server (run through scripts/test)";
    Limpa(p);
    // The full console: wait for its connection, then set user 1 by hand.
    Console c;
    c.Mostra();
    ASSERT_TRUE(EsperaAte([&] { return c.Conectado(); }));
    c.ctx.UsuarioCodigo = 1;
    c.ctx.UsuarioNome = "Administrador";
    FormCentrais& lista = *c.ctx.formCentrais;
    FormEdCentral& editor = *c.ctx.formEdCentral;
    lista.CarregaItens(0);
    // AoAbrir returns a flag, read after BtnNovoClick, that shows whether the handler ran.
    auto preenche = AoAbrir("FormEdCentral", [&](QWidget*) {
        editor.MostraCampos(Valida());
        editor.BtnOk->click();
    });
    lista.BtnNovoClick();
    ASSERT_TRUE(*preenche);
    EXPECT_EQ(lista.Quantidade, 1);
    // The list reloaded and shows the new unit.
    EXPECT_EQ(lista.TextoDaLinha(0, 0), "Matriz");
    lista.GridItens->selectRow(0);
    AoAbrir("FormEdCentral", [&](QWidget*) {
        EXPECT_EQ(editor.edDescricao->text(), "Matriz");
        // The stored password comes back on screen as typed, 1234.
        EXPECT_EQ(editor.edSenhaKELV->text(), "1234");
        editor.edDescricao->setText("Matriz SP");
        editor.BtnOk->click();
    });
    lista.BtnEditarClick();
    EXPECT_EQ(lista.TextoDaLinha(0, 0), "Matriz SP");
    Attachment att = p.Principal();
    Transaction tr(att);
    Statement st(tr, "SELECT LOG_OPERACAO FROM LOGHISTORY ORDER BY LOG_CODIGO");
    auto cur = st.Abre();
    std::vector<int> ops;
    while (cur.Proxima()) ops.push_back(cur.GetInt(0));
    // Four operations in code order: 6 for each save, followed by 23 after the new unit and 25
    // after the edit.
    EXPECT_EQ(ops, (std::vector<int>{6, 23, 6, 25}));
}

// A unit removed through the list leaves its database where it was, and the
// next new unit never takes it over: it gets a code of its own and a fresh
// database. A code never used is given as before (the highest plus one).
TEST(EdCentralPelaLista, BancoDeCentralRemovidaNaoPassaANovaCentral) {
    // The fixture creates databases for units 1 and 2.
    ProgramaTeste p{"edcentralremovida", {1, 2}};
    if (!p.Pronta()) GTEST_SKIP() << "no test server (run through scripts/test)";
    Limpa(p);
    {
        Attachment att = p.Principal();
        // Unit 2 has a recording and a directory row in its own database.
        att.Executa("INSERT INTO PABX (PAB_CODIGO, PAB_DESCRICAO, PAB_KELVENDERIP) VALUES (1, "
                    "'Matriz', '10.0.0.1')");
        att.Executa("INSERT INTO PABX (PAB_CODIGO, PAB_DESCRICAO, PAB_KELVENDERIP) VALUES (2, "
                    "'Antiga', '10.0.0.2')");
        Attachment u = p.Unidade(2);
        u.Executa("INSERT INTO GRAVACAO (GRV_CODIGO, PAB_CODIGO, GRV_DATAGRV, GRV_IDFILE) "
                  "VALUES (1, 2, CURRENT_TIMESTAMP, 'da-antiga')");
        u.Executa("INSERT INTO DNSPABX VALUES (2, 1001, '1001', 'Ramal da antiga')");
    }
    Console c;
    c.Mostra();
    ASSERT_TRUE(EsperaAte([&] { return c.Conectado(); }));
    c.ctx.UsuarioCodigo = 1;
    c.ctx.UsuarioNome = "Administrador";
    FormCentrais& lista = *c.ctx.formCentrais;
    FormEdCentral& editor = *c.ctx.formEdCentral;
    lista.CarregaItens(2);
    c.ctx.mensagens.ProximaResposta(RespostaMensagem::Sim);
    lista.BtnApagarClick();
    // After the delete, one unit is left in the list.
    ASSERT_EQ(lista.Quantidade, 1);
    // The code of the unit with the given name, or -1 when there is none.
    auto codigoDe = [&](const std::string& nome) {
        Attachment att = p.Principal();
        return Conta(att, "SELECT PAB_CODIGO FROM PABX WHERE PAB_DESCRICAO = '" + nome + "'");
    };
    // Two new units, each filled in and confirmed when the editor opens.
    for (const char* nome : {"Filial", "Outra"}) {
        auto preenche = AoAbrir("FormEdCentral", [&, nome](QWidget*) {
            EdicaoCentral e = Valida();
            e.nome = nome;
            editor.MostraCampos(e);
            editor.BtnOk->click();
        });
        lista.BtnNovoClick();
        ASSERT_TRUE(*preenche);
    }
    // Filial gets 3 although 2 is free: the removed unit's code is not given again.
    EXPECT_EQ(codigoDe("Filial"), 3);
    EXPECT_EQ(codigoDe("Outra"), 4);
    // Each new unit's database starts with no recording and no directory row.
    for (int codigo : {3, 4}) {
        Attachment u = p.Unidade(codigo);
        EXPECT_EQ(Conta(u, "SELECT COUNT(*) FROM GRAVACAO"), 0) << codigo;
        EXPECT_EQ(Conta(u, "SELECT COUNT(*) FROM DNSPABX"), 0) << codigo;
    }
    // The removed unit's file stays as it was.
    Attachment u = p.Unidade(2);
    EXPECT_EQ(Conta(u, "SELECT COUNT(*) FROM GRAVACAO WHERE GRV_IDFILE = 'da-antiga'"), 1);
}
