// The main window's start-up sequence and connection-loss handling, driven as
// a user would (real dialogs on the offscreen platform) against the server.

#include <unistd.h>

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QCheckBox>
#include <QTableWidget>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ConsoleTeste.h"
#include "tests/console/TesteConsole.h"
#include "Versao.h"
#include "common/CifraTexto.h"
#include "console/forms/ContextoConsole.h"
#include "console/Gravacoes.h"
#include "console/forms/FormAcesso.h"
#include "console/forms/FormApagaReg.h"
#include "console/forms/FormConfigBD.h"
#include "console/forms/FormMain.h"
#include "console/forms/FormSobre.h"
#include "console/forms/FormSysAcc.h"
#include "console/forms/FormGrupos.h"
#include "console/forms/FormGravacoes.h"

using namespace comum;
using namespace bd;
using namespace console;
using namespace formularios;

namespace {

const QString Aviso = "Conexão com o banco de dados foi perdida";

}  // namespace

TEST(FormMain, ServidorNoArConectaSemDialogo) {
    ProgramaTeste p("main");
    EXIGE_SERVIDOR(p.inst);
    Console c;
    c.Mostra();
    ASSERT_TRUE(EsperaAte([&] { return c.Conectado() && c.logins == 1; }));
    EXPECT_TRUE(c.ctx.mensagens.Mostradas().empty());
    EXPECT_EQ(c.conexoes, 1);
    EXPECT_EQ(c.main->PainelUsuario->text(), "Usuário: teste1");
    EXPECT_TRUE(c.main->PainelMensagem->text().isEmpty());
    EXPECT_TRUE(c.main->TimerServico->isActive());
    EXPECT_EQ(c.main->windowTitle(), "Quv – Veruzadu de Chamadas");
    // Entries of windows not built are disabled; the about entry is not.
    EXPECT_TRUE(c.main->btnGravacoes->isEnabled());
    EXPECT_TRUE(c.main->btnUsuarios->isEnabled());
    EXPECT_TRUE(c.main->btnAjuda->isEnabled());
    EXPECT_TRUE(c.main->pmAjuda->findChild<QAction*>("Sobre1")->isEnabled());
    EXPECT_TRUE(c.main->pmManutencao->findChild<QAction*>("Apagarregistros1")->isEnabled());
    EXPECT_TRUE(c.main->pmConfiguracao->findChild<QAction*>("Armazenamento1")->isEnabled());
    EXPECT_TRUE(c.main->pmConfiguracao->findChild<QAction*>("Centrais1")->isEnabled());
    EXPECT_TRUE(c.main->pmManutencao->findChild<QAction*>("Histricoatividades1")->isEnabled());

    // A post of another program sets its flag.
    {
        Attachment outra = p.Principal();
        outra.Executa("EXECUTE BLOCK AS BEGIN POST_EVENT 'GRVCADASTRO'; END");
    }
    // The flag is set by the console's event listener after the post arrives, so it is waited for
    // rather than read once.
    EXPECT_TRUE(EsperaAte([&] { return c.ctx.dados.EventoCadastro; }));

    // The about window, from its menu entry.
    QString titulo, modulo, versao;
    // The handler is registered before the window opens. It copies the about window's texts and
    // clicks OK, which lets the modal trigger below return.
    AoAbrir("FormSobre", [&](QWidget* w) {
        auto* f = static_cast<FormSobre*>(w);
        titulo = f->windowTitle();
        modulo = f->LabelModulo->text();
        versao = f->LabelVerModulo->text();
        f->btnOk->click();
    });
    // trigger() runs the entry's slot at once, and the about window blocks here until the
    // registered handler closes it.
    c.main->pmAjuda->findChild<QAction*>("Sobre1")->trigger();
    EXPECT_EQ(titulo, "Sobre...");
    EXPECT_EQ(modulo, "Quv – Veruzadu de Chamadas");
    EXPECT_EQ(versao, QString("Versão: ") + VERUZADU_VERSAO);
}

// A database error that is not a connection loss shows an error box and makes ExecutaBD return
// false, while the state stays Conectado.
TEST(FormMain, ErroQueNaoEPerdaMostraErroEFicaConectado) {
    ProgramaTeste p("erro");
    EXIGE_SERVIDOR(p.inst);
    Console c;
    c.Mostra();
    ASSERT_TRUE(EsperaAte([&] { return c.Conectado(); }));
    // The first insert commits. The second uses the same PAB_CODIGO and is refused by the server,
    // which gives an ordinary SQL error rather than a lost connection.
    auto insere = [](Transaction& tr) { tr.Executa("INSERT INTO PABX (PAB_CODIGO) VALUES (41)"); };
    EXPECT_TRUE(c.ctx.ExecutaBD(insere));
    // The answer to the error box must be queued before the failing call, because the box is shown
    // from inside ExecutaBD.
    c.ctx.mensagens.ProximaResposta(RespostaMensagem::Ok);
    EXPECT_FALSE(c.ctx.ExecutaBD(insere));
    ASSERT_EQ(c.ctx.mensagens.Mostradas().size(), 1u);
    const auto& m = c.ctx.mensagens.Mostradas()[0];
    EXPECT_EQ(m.caption, "Erro");
    EXPECT_EQ(m.icone, QMessageBox::Critical);
    // The streamed text is printed only when the check fails, to show which message actually came.
    EXPECT_TRUE(m.texto.contains("PABX")) << m.texto.toStdString();
    EXPECT_EQ(c.ctx.dados.EstadoConexao(), Conectado);
    // ConexaoPerdida stays false, so nothing of the loss handling starts.
    EXPECT_FALSE(c.ctx.dados.ConexaoPerdida());
}

// With no BD/Server key, the start-up opens the database configuration dialog. The name typed
// there is normalised and written back to the INI.
TEST(FormMain, SemServidorConfiguradoPedeOServidor) {
    ProgramaTeste p("semsrv");
    EXIGE_SERVIDOR(p.inst);
    p.Ini().DeleteKey("BD", "Server");
    // The test server as a user would type it: lower case, blanks around.
    const std::string digitado = " " + p.inst.srv.Servidor() + " ";
    QString inicial;
    // AoAbrir returns a flag, read below, that is set once the handler has run. It proves the
    // dialog was really opened.
    auto feito = AoAbrir("FormConfigBD", [&](QWidget* w) {
        auto* f = static_cast<FormConfigBD*>(w);
        inicial = f->EditServer->text();
        f->EditServer->setText(QString::fromStdString(digitado));
        f->btnOk->click();
    });
    Console c;
    c.Mostra();
    ASSERT_TRUE(EsperaAte([&] { return c.Conectado() && c.logins == 1; }));
    EXPECT_TRUE(*feito);
    // Even with no Server key, the dialog opens with some text already in the field.
    EXPECT_FALSE(inicial.isEmpty());
    // The name is stored trimmed, upper-cased and prefixed with two backslashes; the C++ literal
    // doubles each one. For example, " host1 " would be stored as \\HOST1.
    EXPECT_EQ(p.Ini().ReadString("BD", "Server", ""),
              "\\\\" + QString::fromStdString(p.inst.srv.Servidor()).toUpper().toStdString());
    EXPECT_EQ(p.Ini().ReadString("BD", "Adv", ""), "0");
    // Once inside the dialog to prove the name, once by the sequence.
    EXPECT_EQ(c.conexoes, 2);
    EXPECT_TRUE(c.ctx.mensagens.Mostradas().empty());
}

// Cancelling the configuration dialog leaves no server. The program then shows the not-found error
// and hides the main window, with no connection and no login.
TEST(FormMain, SemServidorECanceladoEncerra) {
    ProgramaTeste p("cancela");
    EXIGE_SERVIDOR(p.inst);
    p.Ini().DeleteKey("BD", "Server");
    AoAbrir("FormConfigBD",
            [](QWidget* w) { static_cast<FormConfigBD*>(w)->btnCancelar->click(); });
    // fim is set once the final box has been answered. The wait below needs both fim and the
    // hidden main window, since the window goes only after the box.
    auto fim = AoAbrirCaixa("Base de dados não localizada",
                            [](QWidget* w) { Responde(w, QMessageBox::Ok); });
    Console c;
    c.Mostra();
    ASSERT_TRUE(EsperaAte([&] { return *fim && !c.main->isVisible(); }));
    EXPECT_EQ(c.logins, 0);
    EXPECT_EQ(c.conexoes, 0);
    // Cancel writes nothing, so the key stays absent.
    EXPECT_FALSE(p.Ini().ValueExists("BD", "Server"));
    // back() takes the last message, the final error, whatever was shown before it.
    const auto& m = c.ctx.mensagens.Mostradas().back();
    EXPECT_EQ(m.caption, "Erro");
    EXPECT_EQ(m.texto, "Base de dados não localizada. O programa será encerrado");
}

// For a configured but unreachable server, the connection error box comes first and then the
// configuration dialog. A working name typed there lets the start-up carry on.
TEST(FormMain, ServidorForaDepoisNoAr) {
    ProgramaTeste p("fora");
    EXIGE_SERVIDOR(p.inst);
    // Nothing listens on port 1: the server is down as far as the console can tell.
    p.Ini().WriteString("BD", "Server", "\\\\127.0.0.1/1");
    QString erro;
    // TextoCaixa reads the box's text before Responde closes it, so the text can be checked after
    // the sequence.
    AoAbrirCaixa("Falha ao conectar base de dados", [&](QWidget* w) {
        erro = TextoCaixa(w);
        Responde(w, QMessageBox::Ok);
    });
    QString inicial;
    AoAbrir("FormConfigBD", [&](QWidget* w) {
        auto* f = static_cast<FormConfigBD*>(w);
        inicial = f->EditServer->text();
        f->EditServer->setText(QString::fromStdString(p.inst.srv.Servidor()));
        f->btnOk->click();
    });
    Console c;
    c.Mostra();
    ASSERT_TRUE(EsperaAte([&] { return c.Conectado() && c.logins == 1; }));
    EXPECT_TRUE(erro.startsWith("Falha ao conectar base de dados\n")) << erro.toStdString();
    // After its fixed first line, the box must carry the server's own error text, not only the
    // heading.
    EXPECT_GT(erro.size(), QString("Falha ao conectar base de dados\n").size()) << "no server text";
    // The dialog shows the stored server without the leading backslashes.
    EXPECT_EQ(inicial, "127.0.0.1/1");
}

// A site's own database account, created by the installation and named in
// VERUZADU.INI: the start-up logs in with it, without asking for anything.
TEST(FormMain, ContaDoIniConectaSemRegistro) {
    // Adding the process id makes the account name unique, so parallel runs against one server do
    // not clash.
    const std::string usuario = "VZTSITIO" + std::to_string(::getpid());
    // The password holds an apostrophe and a blank. Logging in with it shows that both reach the
    // server unchanged.
    const std::string senha = "s1t'o " + std::to_string(::getpid());
    ProgramaTeste p("contasitio", usuario, senha);
    EXIGE_SERVIDOR(p.inst);
    RemoveUsuarioTeste remove(p.inst, usuario);
    p.Ini().WriteString("BD", "UsuarioBD", usuario);
    p.Ini().WriteString("BD", "SenhaBD", senha);

    Console c;
    c.Mostra();
    ASSERT_TRUE(EsperaAte([&] { return c.Conectado() && c.logins == 1; }));
    EXPECT_TRUE(c.ctx.mensagens.Mostradas().empty());
    std::string atual;
    // CURRENT_USER is read through the console's own connection. This shows the session runs under
    // the INI account. TRIM drops the padding of the CHAR result.
    c.ctx.dados.Executa([&](Transaction& tr) {
        Statement st(tr, "SELECT TRIM(CURRENT_USER) FROM RDB$DATABASE");
        auto cur = st.Abre();
        if (cur.Proxima()) atual = cur.GetText(0);
    });
    EXPECT_EQ(atual, usuario);
    EXPECT_EQ(c.ctx.dados.ParametrosPrincipal().usuario, usuario);
}

// The INI names an account the server does not know. The console explains this, asks for an
// administrator in FormSysAcc, and repeats both after a refused login until one is accepted.
TEST(FormMain, UsuarioNaoRegistradoORegistraOAdministrador) {
    ProgramaTeste p("registro");
    EXIGE_SERVIDOR(p.inst);
    const std::string usuario = "VZTREG" + std::to_string(::getpid());
    RemoveUsuarioTeste remove(p.inst, usuario);

    // The user the INI names, unknown to the server.
    p.Ini().WriteString("BD", "UsuarioBD", usuario);
    p.Ini().WriteString("BD", "SenhaBD", "segredo9");
    Console c;
    int explicacoes = 0;
    std::vector<QString> iniciais;
    QString digitadoComAspas;
    // Each refused administrator: the explanation, then the dialog.
    std::function<void()> passo;
    passo = [&] {
        AoAbrirCaixa("O Veruzadu necessita registrar-se", [&](QWidget* w) {
            ++explicacoes;
            Responde(w, QMessageBox::Ok);
            AoAbrir("FormSysAcc", [&](QWidget* dialogo) {
                auto* f = static_cast<FormSysAcc*>(dialogo);
                // Each round records the dialog's initial fields as "user|password", so the
                // defaults can be checked on both rounds.
                iniciais.push_back(f->Edit1->text() + "|" + f->Edit2->text());
                f->Edit1->clear();
                // keyClicks types the characters one at a time. The expected "abc" below shows the
                // field drops both kinds of quote.
                QTest::keyClicks(f->Edit1, "a'b\"c");
                digitadoComAspas = f->Edit1->text();
                // The real administrator name replaces the typed text, so the password alone
                // decides whether the round is accepted.
                f->Edit1->setText(QString::fromStdString(p.inst.srv.usuario));
                // Round one sets a wrong password and registers the next round before confirming.
                // The second explanation box is therefore already handled when it appears.
                if (explicacoes == 1) {
                    f->Edit2->setText("errada");
                    passo();
                } else {
                    f->Edit2->setText(QString::fromStdString(p.inst.srv.senha));
                }
                // Return in the password field confirms the dialog, as a user would.
                QTest::keyClick(f->Edit2, Qt::Key_Return);
            });
        });
    };
    passo();
    c.Mostra();
    ASSERT_TRUE(EsperaAte([&] { return c.Conectado() && c.logins == 1; }));
    // There are two explanations: one before the refused password and one before the accepted one.
    EXPECT_EQ(explicacoes, 2);
    ASSERT_EQ(iniciais.size(), 2u);
    EXPECT_EQ(iniciais[0], "VBXTME|pulvenard");
    EXPECT_EQ(iniciais[1], "VBXTME|pulvenard");
    EXPECT_EQ(digitadoComAspas, "abc");
    // front() is the first message shown, the information box that opens the registration.
    const auto& m = c.ctx.mensagens.Mostradas().front();
    EXPECT_EQ(m.caption, "Informação");
    EXPECT_EQ(m.icone, QMessageBox::Information);
    EXPECT_TRUE(m.texto.contains("\nPara isto será necessário"));
}

// Escape in the administrator dialog falls back to the connection error and then to the
// configuration dialog. Cancelling that dialog ends the program.
TEST(FormMain, UsuarioNaoRegistradoECanceladoEncerra) {
    ProgramaTeste p("regcancel");
    EXIGE_SERVIDOR(p.inst);
    p.Ini().WriteString("BD", "UsuarioBD", "VZTNAO" + std::to_string(::getpid()));
    p.Ini().WriteString("BD", "SenhaBD", "segredo9");
    Console c;
    AoAbrirCaixa("O Veruzadu necessita registrar-se", [&](QWidget* w) {
        Responde(w, QMessageBox::Ok);
        // This dialog handler is registered inside the box's handler, so it covers only the dialog
        // that opens after that box.
        AoAbrir("FormSysAcc", [](QWidget* dialogo) { QTest::keyClick(dialogo, Qt::Key_Escape); });
    });
    QString erro;
    AoAbrirCaixa("Falha ao conectar base de dados", [&](QWidget* w) {
        erro = TextoCaixa(w);
        Responde(w, QMessageBox::Ok);
        AoAbrir("FormConfigBD", [](QWidget* dialogo) {
            static_cast<FormConfigBD*>(dialogo)->btnCancelar->click();
        });
    });
    auto fim = AoAbrirCaixa("Base de dados não localizada",
                            [](QWidget* w) { Responde(w, QMessageBox::Ok); });
    c.Mostra();
    ASSERT_TRUE(EsperaAte([&] { return *fim && !c.main->isVisible(); }));
    EXPECT_EQ(c.logins, 0);
    // The error box must carry server text beyond its first line.
    EXPECT_GT(erro.size(), QString("Falha ao conectar base de dados\n").size());
}

// Three losses run in a row. Each one closes the open windows, shows the notice once, counts down
// 60 s on the fake clock and then reconnects with a new login.
TEST(FormMain, PerdaFechaJanelasAvisaUmaVezEReconecta) {
    ProgramaTeste p("perda");
    EXIGE_SERVIDOR(p.inst);
    RelogioFalso relogio;
    Console c(relogio);
    c.Mostra();
    ASSERT_TRUE(EsperaAte([&] { return c.Conectado() && c.logins == 1; }));
    // This is the top-level count after the first login; every round must end with no extra window
    // left.
    const auto janelasAntes = QApplication::topLevelWidgets().size();

    for (int perda = 1; perda <= 3; ++perda) {
        SCOPED_TRACE("loss " + std::to_string(perda));
        // A window open and a question on top of it when the connection goes.
        RespostaMensagem resposta = RespostaMensagem::Sim;
        // -1 means exec() has not returned yet, since a QDialog result is 0 or 1.
        int sobre = -1;
        bool outrasFechadas = false;
        QString contagem;
        // Once the about window is up, the question is queued on the event loop so it appears on
        // top of that modal window.
        AoAbrir("FormSobre", [&](QWidget*) {
            QTimer::singleShot(0, [&] {
                resposta = c.ctx.mensagens.Mostra(TipoMensagem::Confirmacao, "Continuar?");
            });
        });
        // The loss is caused while the question is on screen, so the loss handling must close both
        // windows.
        AoAbrirCaixa("Continuar?", [&](QWidget*) { PerdeConexao(p, c); });
        auto avisado = AoAbrirCaixa(Aviso, [&](QWidget* w) {
            // This is evaluated when the notice appears; by then the about window and the question
            // must already be gone.
            outrasFechadas = !JanelaVisivel("FormSobre") && !CaixaVisivel("Continuar?");
            contagem = c.main->PainelMensagem->text();
            Responde(w, QMessageBox::Ok);
        });
        // exec() is started from the event loop rather than here, because it blocks until the loss
        // closes the window.
        QTimer::singleShot(0, [&] { sobre = c.ctx.formSobre->exec(); });
        ASSERT_TRUE(EsperaAte(
            [&] { return *avisado && sobre != -1 && resposta != RespostaMensagem::Sim; }));
        EXPECT_TRUE(outrasFechadas);
        // Sim is only the starting value; a question closed by the loss answers Nao.
        EXPECT_EQ(resposta, RespostaMensagem::Nao);
        EXPECT_EQ(sobre, QDialog::Rejected);
        EXPECT_TRUE(contagem.endsWith(" 60 segundos")) << contagem.toStdString();
        // Contagem counts how often the notice text was shown. With one notice per loss, it equals
        // the round number.
        EXPECT_EQ(c.Contagem(Aviso), perda);
        EXPECT_EQ(c.ctx.dados.EstadoConexao(), ConexaoPerdidaBD);

        // The countdown follows the clock; nothing restarts before 60 s have passed.
        relogio.Avanca(30);
        // The timer slot is called directly, so the countdown depends only on the fake clock and
        // not on real time.
        c.main->TimerServicoTimer();
        EXPECT_TRUE(c.main->PainelMensagem->text().endsWith(" 30 segundos"));
        relogio.Avanca(30);
        c.main->TimerServicoTimer();
        EXPECT_TRUE(c.main->PainelMensagem->text().endsWith(" 0 segundos"));
        // At exactly 0 seconds nothing has started. The sequence becomes due only past 60 s, as
        // the extra second below shows.
        EXPECT_FALSE(c.main->SequenciaPendente());
        EXPECT_EQ(c.logins, perda);
        relogio.Avanca(1);
        c.main->TimerServicoTimer();
        // SequenciaPendente reports a start-up sequence that is queued but not yet finished.
        EXPECT_TRUE(c.main->SequenciaPendente());
        // A second tick meanwhile does not stack another sequence.
        c.main->TimerServicoTimer();
        ASSERT_TRUE(EsperaAte([&] { return c.Conectado() && c.logins == perda + 1; }));
        // Each login takes the next test user. The user panel therefore shows teste2, teste3 and
        // teste4 in rounds 1, 2 and 3.
        EXPECT_EQ(c.main->PainelUsuario->text(), QString("Usuário: teste%1").arg(perda + 1));
        EXPECT_EQ(c.Contagem(Aviso), perda) << "notice shown again";
        // Windows closed by the loss are deleted later. Flushing DeferredDelete makes the window
        // count comparable with the one taken after login.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(QApplication::topLevelWidgets().size(), janelasAntes);
    }
    // The total is the first login plus one login for each of the three losses.
    EXPECT_EQ(c.logins, 4);
}

// A loss while the first login dialog is open closes that dialog. The program must stay open with
// the timer running, rather than treat the close as the user's cancel.
TEST(FormMain, PerdaComDialogoDoLoginAbertoNaoEncerra) {
    ProgramaTeste p("perdalogin");
    EXIGE_SERVIDOR(p.inst);
    RelogioFalso relogio;
    Console c(relogio);
    // loginComDialogo makes the login open a dialog, so the loss can happen while it is open.
    c.loginComDialogo = true;
    AoAbrir("DialogoLogin", [&](QWidget*) {
        PerdeConexao(p, c);
        // The timer starts after the first login; tick as it would.
        c.main->TimerServicoTimer();
    });
    auto avisado = AoAbrirCaixa(Aviso, [](QWidget* w) { Responde(w, QMessageBox::Ok); });
    c.Mostra();
    // Inicializando turns false when the start-up sequence ends, which here happens without a
    // successful login.
    ASSERT_TRUE(EsperaAte([&] { return *avisado && !c.main->Inicializando(); }));
    EXPECT_TRUE(c.main->isVisible()) << "the program ended on a dialog closed by the loss";
    EXPECT_EQ(c.logins, 1);
    EXPECT_EQ(c.ctx.dados.EstadoConexao(), ConexaoPerdidaBD);
    EXPECT_TRUE(c.main->TimerServico->isActive()) << "nothing would ever reconnect";

    // Without the dialog, the next login completes at once.
    c.loginComDialogo = false;
    // 61 s on the fake clock is past the 60 s wait, so this tick starts the reconnection.
    relogio.Avanca(61);
    c.main->TimerServicoTimer();
    ASSERT_TRUE(EsperaAte([&] { return c.Conectado() && c.logins == 2; }));
    EXPECT_TRUE(c.main->isVisible());
}

namespace {

// Writes a user with code 902 and USR_PERFIL 2 straight into the main database. The test below
// logs in as this user and expects an operator's refusal. The password column holds
// CriptografaTexto of "op123", the plain text the login form later types.
void InsereOperador(const ProgramaTeste& p) {
    Attachment att = p.Principal();
    Transaction tr(att);
    Statement st(tr, "INSERT INTO USUARIO (USR_CODIGO, USR_NOME, USR_LOGIN, USR_SENHA, USR_PERFIL, "
                     "USR_GRUPO) VALUES (?, ?, ?, ?, 2, '')");
    st.SetInt(0, 902)
        .SetText(1, "Operador")
        .SetText(2, "oper")
        .SetText(3, CriptografaTexto("op123"));
    st.Executa();
    // The commit lets the console's own connection see the row.
    tr.Commit();
}

}  // namespace

// An administrator-only entry (the service's start, which needs no database)
// passes neither while nobody is logged in (the first login closed by a
// connection loss) nor for an operator.
TEST(FormMain, EntradaDeAdministradorRecusadaSemLoginEAoOperador) {
    ProgramaTeste p("nivel");
    EXIGE_SERVIDOR(p.inst);
    InsereOperador(p);
    RelogioFalso relogio;
    Console c(relogio);
    // After this call the start-up opens FormAcesso, the login form the handlers below fill in or
    // close.
    c.ctx.UsaLoginReal();
    int inicios = 0;
    // The action hook counts service starts instead of running one, so a count of 0 means the
    // entry refused.
    c.ctx.acoes["IniciarServioGravaoNorvika1"] = [&] { ++inicios; };
    auto iniciaServico = [&] {
        QAction* a = c.main->pmManutencao->findChild<QAction*>("IniciarServioGravaoNorvika1");
        // The entry is enabled first, so the trigger reaches the permission check instead of
        // stopping at a disabled action.
        a->setEnabled(true);
        a->trigger();
    };
    // The loss comes while the first login form is open, and the tick makes the console handle it.
    AoAbrir("FormAcesso", [&](QWidget*) {
        PerdeConexao(p, c);
        c.main->TimerServicoTimer();
    });
    auto avisado = AoAbrirCaixa(AvisoPerda, [](QWidget* w) { Responde(w, QMessageBox::Ok); });
    c.Mostra();
    ASSERT_TRUE(EsperaAte([&] { return *avisado && !c.main->Inicializando(); }));
    ASSERT_TRUE(c.main->isVisible()) << "a login closed by the loss ended the program";
    // Nobody is logged in, so the user code is still 0.
    EXPECT_EQ(c.ctx.UsuarioCodigo, 0);
    iniciaServico();
    EXPECT_EQ(inicios, 0) << "nobody logged in started the service";

    // After the reconnection an operator logs in.
    auto entrou = AoAbrir("FormAcesso", [&](QWidget* w) {
        auto* f = static_cast<FormAcesso*>(w);
        f->edLogin->setText("oper");
        f->edSenha->setText("op123");
        f->btnOk->click();
    });
    // Past 60 s, this tick reconnects and the login form opens again, where the handler above logs
    // in as the operator.
    relogio.Avanca(61);
    c.main->TimerServicoTimer();
    ASSERT_TRUE(EsperaAte([&] { return *entrou && c.Conectado(); }));
    EXPECT_EQ(c.ctx.UsuarioCodigo, 902);
    // The answer to the refusal box is queued before the trigger that shows it.
    c.ctx.mensagens.ProximaResposta(RespostaMensagem::Ok);
    iniciaServico();
    EXPECT_EQ(inicios, 0) << "an operator started the service";
    ASSERT_FALSE(c.ctx.mensagens.Mostradas().empty());
    EXPECT_EQ(c.ctx.mensagens.Mostradas().back().texto,
              "Usuário não possui autorização de acesso à esta função");
}

// The user's own Cancel ends the program even when the connection went
// meanwhile; only a dialog closed by the loss waits for the reconnection.
TEST(FormMain, CancelarNoLoginEncerraMesmoComConexaoPerdida) {
    // Cancel clicked by the user after the loss still ends the program, and the timer stops, so no
    // reconnection follows.
    ProgramaTeste p("cancelalogin");
    EXIGE_SERVIDOR(p.inst);
    Console c;
    c.ctx.UsaLoginReal();
    auto cancelado = AoAbrir("FormAcesso", [&](QWidget* w) {
        PerdeConexao(p, c);
        static_cast<FormAcesso*>(w)->btnCancelar->click();
    });
    c.Mostra();
    ASSERT_TRUE(EsperaAte([&] { return *cancelado && !c.main->Inicializando(); }));
    EXPECT_TRUE(EsperaAte([&] { return !c.main->isVisible(); }));
    // An inactive timer means no reconnection can be scheduled.
    EXPECT_FALSE(c.main->TimerServico->isActive());
}

// Clicking the status label opens the same window as the picture button, and only while the label
// is enabled.
TEST(FormMain, RotuloDoEstadoAbreOEstadoComoAFigura) {
    ProgramaTeste p("rotulo");
    EXIGE_SERVIDOR(p.inst);
    Console c;
    c.Mostra();
    ASSERT_TRUE(EsperaAte([&] { return c.Conectado() && c.logins == 1; }));
    int abertas = 0;
    // The hook replaces the opening of the status window and counts each call.
    c.ctx.acoes["btnEstadoVeruzadu"] = [&] { ++abertas; };
    ASSERT_TRUE(c.main->LabelStatus->isEnabled());
    QTest::mouseClick(c.main->LabelStatus, Qt::LeftButton);
    EXPECT_EQ(abertas, 1);
    QTest::mouseClick(c.main->btnEstadoVeruzadu, Qt::LeftButton);
    EXPECT_EQ(abertas, 2);
    // Disabled with the picture, it opens nothing.
    c.main->LabelStatus->setEnabled(false);
    QTest::mouseClick(c.main->LabelStatus, Qt::LeftButton);
    EXPECT_EQ(abertas, 2);
}

// A stop signal while the groups editor's names refresh of a unit runs, and
// while its box is up inside those nested modal windows: every window
// closes and the program's loop ends.
TEST(FormMain, SinalComJanelasAninhadasEncerra) {
    ProgramaTeste p("sinal", {1});
    EXIGE_SERVIDOR(p.inst);
    // Each case names the window in which the stop signal arrives and the unit address that leads
    // to that window.
    struct Caso {
        const char* janela;  // where the signal comes
        const char* endereco;
    } casos[] = {
        // A PABX that refuses the link: the refresh ends in an error box.
        {"CaixaMensagem", "127.0.0.1"},
        // One that never answers: the refresh is still waiting.
        {"FormAtualizaRamais", "10.255.255.1"},
    };
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.janela);
        {
            // The unit's names are due for a refresh.
            Attachment att = p.Principal();
            Transaction tr(att);
            // UPDATE OR INSERT keeps a single row for unit 1 across both cases and points it at
            // the case's address on port 1.
            Statement st(tr,
                         "UPDATE OR INSERT INTO PABX (PAB_CODIGO, PAB_DESCRICAO, PAB_DNSUPDATE, "
                         "PAB_KELVENDERIP, PAB_KELVPORTA) VALUES (1, 'Matriz', 1, ?, 1) "
                         "MATCHING (PAB_CODIGO)");
            st.SetText(0, k.endereco);
            st.Executa();
            tr.Commit();
        }
        Console c;
        c.Mostra();
        ASSERT_TRUE(EsperaAte([&] { return c.Conectado() && c.logins == 1; }));

        bool sinal = false;
        AoAbrir("FormGrupos", [](QWidget* w) {
            // The click is queued on the event loop, so the group editor opens from inside the
            // running groups window.
            QTimer::singleShot(0, w, [w] { w->findChild<QPushButton*>("btnNovo")->click(); });
        });
        AoAbrir("FormEdGrupo", [](QWidget* w) {
            auto* grade = w->findChild<QTableWidget*>("GridItens");
            // Ticking the cell in row 0, column 1 is the step that starts the names refresh in
            // this test.
            QTimer::singleShot(0, w, [grade] { grade->item(0, 1)->setCheckState(Qt::Checked); });
        });
        AoAbrir(
            k.janela,
            [&](QWidget*) {
                sinal = true;
                // EncerraPorSinal is called from inside the nested modal loops. Every one of those
                // loops must unwind for the program's loop to end.
                c.main->EncerraPorSinal();
            },
            60000);
        // exec() is started from the event loop so that ExecutaAteEncerrar below already runs the
        // loop that must end.
        QTimer::singleShot(0, [&] { c.ctx.formGrupos->exec(); });
        const bool encerrou = ExecutaAteEncerrar(90000);
        EXPECT_TRUE(sinal);
        EXPECT_TRUE(encerrou) << "the program did not end";
        EXPECT_FALSE(c.main->isVisible());
        // No top-level window may remain visible after the stop.
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A stop signal while long work runs behind its window: the work ends, and
// the history rows it writes afterwards go in before the main connection
// closes, for the deletion by period and for the export of recordings.
TEST(FormMain, SinalDuranteTrabalhoLongoGuardaOHistorico) {
    ProgramaTeste p("sinallongo", {1});
    EXIGE_SERVIDOR(p.inst);
    constexpr int Gravacoes = 300;
    struct Caso {
        const char* nome;
        int operacao;
        int linhas;  // history rows due
    } casos[] = {
        {"deletion", 3, 1},
        {"export", 22, Gravacoes},
    };
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.nome);
        {
            // History is cleared through the admin attachment and recordings through the unit's
            // attachment, so the counts below cover only this case.
            Attachment adm = p.Admin();
            adm.Executa("DELETE FROM LOGHISTORY");
            Attachment u = p.Unidade(1, true);
            u.Executa("DELETE FROM GRAVACAO");
            // Recordings of today with some audio each, so an export takes a while.
            Transaction tr(u);
            Statement st(tr,
                         "INSERT INTO GRAVACAO (GRV_CODIGO, PAB_CODIGO, GRV_DATAGRV, GRV_IDFILE, "
                         "GRV_TPLIGA, GRV_RAMGRAVADO, GRV_DESTINO, GRV_TEMAUDIO, GRV_DURACAO, "
                         "GRV_BINDADOS) VALUES (?, 1, ?, ?, 1, '201', ?, 1, 75, ?)");
            const QDate hoje = QDate::currentDate();
            // Each recording gets 64 KiB of audio, so 300 recordings give about 19 MB to export.
            const std::string audio(64 * 1024, 'a');
            for (int i = 1; i <= Gravacoes; ++i) {
                // The time is 08:i/60:i%60. For example, i = 75 gives 08:01:15, so all 300
                // recordings fall on distinct seconds of one hour.
                st.SetInt(0, i)
                    .SetTimestamp(1, {hoje.year(), hoje.month(), hoje.day(), 8, i / 60, i % 60, 0})
                    .SetText(2, std::to_string(i))
                    .SetText(3, std::to_string(4800 + i))
                    .SetBlob(4, audio);
                st.Executa();
            }
            tr.Commit();
        }
        Console c;
        c.Mostra();
        ASSERT_TRUE(EsperaAte([&] { return c.Conectado() && c.logins == 1; }));
        // The unit's database is connected before the deletion or the export needs it.
        c.ctx.dados.ConectaBasePABX(1);
        ASSERT_TRUE(c.ctx.dados.BasePABXConectada());

        // The deletion waits for a recording another program holds, which it
        // lets go a while after the signal.
        std::mutex m;
        std::condition_variable cv;
        bool segura = false, sinal = false;
        std::thread outro;
        if (k.operacao == 3) {
            // Another thread updates recording 1 without committing, so it holds the row the
            // deletion must wait for.
            outro = std::thread([&] {
                Attachment att = p.Unidade(1);
                Transaction tr(att);
                tr.Executa("UPDATE GRAVACAO SET GRV_IDENTIFICA = 'x' WHERE GRV_CODIGO = 1");
                // segura tells the main thread the row is held. The thread then waits up to 30 s
                // for the signal.
                std::unique_lock lk(m);
                segura = true;
                cv.notify_all();
                cv.wait_for(lk, std::chrono::seconds(30), [&] { return sinal; });
                lk.unlock();
                // The row is held 1.5 s past the signal, so the deletion is still waiting when the
                // stop arrives.
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                // The rollback lets go of the row, so the deletion can finish and write its
                // history.
                tr.Rollback();
            });
            std::unique_lock lk(m);
            // Nothing else starts until the other thread holds the row.
            ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return segura; }));
        }
        // The signal comes as soon as the progress window opens, that is, while the work is
        // running.
        auto sinalizou = AoAbrir("FormProgresso", [&](QWidget*) {
            {
                // sinal is set under the mutex and notified after release, so the other thread's
                // wait cannot miss it.
                std::lock_guard lk(m);
                sinal = true;
            }
            cv.notify_all();
            c.main->EncerraPorSinal();
        });

        PastaTemporaria pasta;
        QTimer::singleShot(0, [&] {
            if (k.operacao == 3) {
                AoAbrir("FormApagaReg", [&](QWidget* w) {
                    auto* f = static_cast<FormApagaReg*>(w);
                    f->cbDelOri->setChecked(true);
                    // The confirmation of the deletion is answered Sim in advance.
                    c.ctx.mensagens.ProximaResposta(RespostaMensagem::Sim);
                    f->btnApagar->click();
                });
                // Abre opens the deletion window for unit 1, and the handler above starts the
                // deletion from inside it.
                c.ctx.formApagaReg->Abre(1, "Matriz");
            } else {
                FormGravacoes& f = *c.ctx.formGravacoes;
                ASSERT_TRUE(f.DefineCentral(1, "Matriz"));
                f.show();
                f.btnPesquisa->click();
                ModeloGravacoes& modelo = f.Modelo();
                ASSERT_EQ(modelo.rowCount(), Gravacoes);
                // Rows are marked 1 to 300, the numbering Marca takes here.
                for (int linha = 1; linha <= Gravacoes; ++linha) modelo.Marca(linha, true);
                // The folder choice is replaced, so no file dialog opens during the export.
                f.EscolhePastaExportacao = [&] { return pasta.Caminho().string(); };
                f.btnSalvar->click();
            }
        });
        const bool encerrou = ExecutaAteEncerrar(90000);
        // The thread is joined only after the loop has ended; by then it has rolled back.
        if (outro.joinable()) outro.join();
        EXPECT_TRUE(*sinalizou);
        EXPECT_TRUE(encerrou) << "the program did not end";

        Attachment att = p.Principal();
        Transaction tr(att, true);
        Statement st(tr, "SELECT COUNT(*) FROM LOGHISTORY WHERE LOG_OPERACAO = ?");
        st.SetInt(0, k.operacao);
        Cursor cur = st.Abre();
        ASSERT_TRUE(cur.Proxima());
        // One history row is expected for the deletion and one for each exported recording, which
        // makes 300.
        EXPECT_EQ(cur.GetInt(0), k.linhas);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
