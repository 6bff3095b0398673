// Login, permissions, password change and the operator's extension list
// against the real server.

#include <QLineEdit>
#include <QPushButton>
#include <thread>

#include "tests/console/MensageiroTeste.h"
#include "tests/console/TesteConsole.h"
#include "common/CifraTexto.h"
#include "common/db/Instalacao.h"
#include "console/Acesso.h"
#include "console/MDados.h"
#include "console/forms/ContextoConsole.h"
#include "console/forms/FormAcesso.h"

using namespace comum;
using namespace bd;
using namespace console;
using namespace formularios;

namespace {

// Adds one USUARIO row in its own committed transaction, so the connections the tests open
// afterwards can see it. The password is stored through CriptografaTexto, as the console stores
// it, so logins can be checked against it. An empty perfil stores NULL, while the group defaults
// to an empty text rather than NULL.
void InsereUsuario(Attachment& att, int codigo, const char* nome, const char* login,
                   const std::string& senha, std::optional<int> perfil,
                   const std::string& grupo = "") {
    Transaction tr(att);
    // Parameters are bound by position, 0 to 5, in the order of the column list.
    Statement st(tr, "INSERT INTO USUARIO (USR_CODIGO, USR_NOME, USR_LOGIN, USR_SENHA, USR_PERFIL, "
                     "USR_GRUPO) VALUES (?, ?, ?, ?, ?, ?)");
    st.SetInt(0, codigo).SetText(1, nome).SetText(2, login).SetText(3, CriptografaTexto(senha));
    // std::nullopt is how the "nulo" user gets a NULL profile for
    // PerfisDesconhecidosEntramSemPermissao.
    if (perfil)
        st.SetInt(4, *perfil);
    else
        st.SetNull(4);
    st.SetText(5, grupo);
    st.Executa();
    tr.Commit();
}

// Gives each test a main database holding only the nine users below and an MDados already
// connected to it. Tests that need a second connection or the stored cipher use p.Principal()
// directly.
struct BaseAcesso : ::testing::Test {
    ProgramaTeste p{"acesso"};
    MensageiroTeste msg;
    MDados dados{msg};
    void SetUp() override {
        // Without a prepared server every test of this fixture is skipped, not failed.
        if (!p.Pronta()) GTEST_SKIP() << "no test server (run through scripts/test)";
        Attachment att = p.Principal();
        // Emptying the table first means each test sees the same users, whatever earlier tests
        // inserted or changed.
        att.Executa("DELETE FROM USUARIO");
        // Each user serves a case: 1 is the administrator (profile 1) and 2 an ordinary user of
        // group Vendas. Users 3 to 5 have NULL, 0 and 3 as profiles. Users 6 to 8 have the groups
        // ListaDeRamaisDoUsuario reads. User 9's password is made of question marks.
        InsereUsuario(att, 1, "Administrador", "ADMIN", "senha12345", 1);
        InsereUsuario(att, 2, "Ana Lima", "Ana", "ana123", 2, "Vendas");
        InsereUsuario(att, 3, "Sem perfil", "nulo", "x1", std::nullopt);
        InsereUsuario(att, 4, "Perfil zero", "zero", "x2", 0);
        InsereUsuario(att, 5, "Perfil tres", "tres", "x3", 3);
        InsereUsuario(att, 6, "Ramal", "ramal", "x4", 2, "Ramal 2001");
        InsereUsuario(att, 7, "Sem grupo", "semgrupo", "x5", 2, "Inexistente");
        InsereUsuario(att, 8, "Aspas", "aspas", "x6", 2, "O'Brien");
        InsereUsuario(att, 9, "Interrogações", "interrog", "??????12", 2);
        std::string erro;
        // Connecting after the inserts; a failure stops SetUp and the test with the connection
        // error.
        ASSERT_TRUE(dados.ConectaBancoDados(erro)) << erro;
    }
    // Reads the stored cipher straight from the table. It returns "" when no row has that code,
    // which the last test uses to show no user was made.
    std::string Senha(int codigo) {
        Attachment att = p.Principal();
        Transaction tr(att);
        Statement st(tr, "SELECT USR_SENHA FROM USUARIO WHERE USR_CODIGO = ?");
        st.SetInt(0, codigo);
        auto c = st.Abre();
        return c.Proxima() ? c.GetText(0) : "";
    }
};

}  // namespace

// Profile 1 passes levels 1 and 2, profile 2 only level 2, and any other profile (0, 3, -1) passes
// none.
TEST(Permissao, NiveisPorPerfil) {
    struct Caso {
        int nivel, perfil;
        bool pode;
    } casos[] = {{1, 1, true},  {2, 1, true},  {1, 2, false}, {2, 2, true},  {1, 0, false},
                 {2, 0, false}, {1, 3, false}, {2, 3, false}, {2, -1, false}};
    for (const Caso& c : casos)
        EXPECT_EQ(PossuiAutorizacao(c.nivel, c.perfil), c.pode) << c.nivel << "/" << c.perfil;
    // The first refusal shows no message, the second shows exactly the authorization message, and
    // the third call is granted.
    MensageiroTeste msg;
    EXPECT_FALSE(VerificaPermissao(1, 0, 1, msg));
    EXPECT_TRUE(msg.mostradas.empty());
    EXPECT_FALSE(VerificaPermissao(1, 2, 2, msg));
    ASSERT_EQ(msg.mostradas.size(), 1u);
    EXPECT_EQ(msg.mostradas[0].second, "Usuário não possui autorização de acesso à esta função");
    EXPECT_TRUE(VerificaPermissao(2, 2, 2, msg));
}

TEST(Permissao, ChecagensDaNovaSenha) {
    // A password of blanks counts as none, and blanks at either end are not part of it: " abcd "
    // matches "abcd".
    EXPECT_EQ(VerificaNovaSenha(" ", "a"), "Informe a nova senha");
    EXPECT_EQ(VerificaNovaSenha("a", ""), "Informe a confirmação de senha");
    EXPECT_EQ(VerificaNovaSenha("a", "b"), "Senha e confirmação da senha são diferentes");
    EXPECT_EQ(VerificaNovaSenha(" abcd ", "abcd"), "");
    // The rule every way of setting a password shares.
    EXPECT_EQ(VerificaNovaSenha("abc", "abc"),
              "Informe uma senha contendo pelo menos 4 caracteres para o usuário");
    // Letters outside Latin-1 and 22 characters are refused, while accented Latin-1 letters and
    // both quote marks pass.
    EXPECT_EQ(VerificaNovaSenha("пароль12", "пароль12"), "Senha inválida");
    EXPECT_EQ(VerificaNovaSenha(std::string(22, 'a'), std::string(22, 'a')), "Senha inválida");
    EXPECT_EQ(VerificaNovaSenha("Ção'\"ñé", "Ção'\"ñé"), "");
}

// The table shows the comparison rules. Blanks at either end are dropped. "admin" in lower case
// finds user 1, yet "ana" does not find "Ana". Quote tricks, over-long text and non-Latin-1
// letters each fail with the same message.
TEST_F(BaseAcesso, TabelaDeLogins) {
    struct Caso {
        std::string login, senha;
        std::string mensagem;  // empty: logged in
        int codigo;
    } casos[] = {
        {"ADMIN", "senha12345", "", 1},
        {"admin", "senha12345", "", 1},
        {" ADMIN ", " senha12345 ", "", 1},
        {"Ana", "ana123", "", 2},
        {"ana", "ana123", "Login inexistente ou senha incorreta", 0},
        {"ADMIN", "errada", "Login inexistente ou senha incorreta", 0},
        {"ninguem", "x", "Login inexistente ou senha incorreta", 0},
        {"", "x", "Informe o login do usuário", 0},
        {"ADMIN", "  ", "Informe a senha do usuário", 0},
        {"' OR '1'='1", "senha12345", "Login inexistente ou senha incorreta", 0},
        {"ADMIN", "' OR '1'='1", "Login inexistente ou senha incorreta", 0},
        {"ADMIN' --", "x", "Login inexistente ou senha incorreta", 0},
        {"ADMIN", "ADMIN' --", "Login inexistente ou senha incorreta", 0},
        {std::string(25, 'A'), "x", "Login inexistente ou senha incorreta", 0},
        {"ADMIN", std::string(25, 'a'), "Login inexistente ou senha incorreta", 0},
        {"ł", "x", "Login inexistente ou senha incorreta", 0},
        {"ADMIN", "ł", "Login inexistente ou senha incorreta", 0},
        // Compared as typed: letters without a Latin-1 form are no "?".
        {"interrog", "??????12", "", 9},
        {"interrog", "ЖЖЖЖЖЖ12", "Login inexistente ou senha incorreta", 0},
        {"interrog", "日本語日本語12", "Login inexistente ou senha incorreta", 0},
    };
    // A new Acesso per case, so CodigoConfirmado cannot carry over from the case before.
    for (const Caso& c : casos) {
        Acesso a(dados, msg);
        // Cleared so each refused case shows exactly one message of its own.
        msg.mostradas.clear();
        const bool ok = a.VerificaUsuario(c.login, c.senha);
        EXPECT_EQ(ok, c.mensagem.empty()) << c.login;
        EXPECT_EQ(a.CodigoConfirmado, c.codigo) << c.login;
        if (c.mensagem.empty())
            EXPECT_TRUE(msg.mostradas.empty()) << c.login;
        else {
            ASSERT_EQ(msg.mostradas.size(), 1u) << c.login;
            EXPECT_EQ(msg.mostradas[0].second, c.mensagem) << c.login;
        }
        // No input in the table, quotes or over-long text included, may drop the connection.
        EXPECT_EQ(dados.EstadoConexao(), Conectado) << c.login;
    }
}

TEST_F(BaseAcesso, PerfisDesconhecidosEntramSemPermissao) {
    for (const char* login : {"nulo", "zero", "tres"}) {
        Acesso a(dados, msg);
        // The password follows the first letter of the login, matching SetUp: nulo takes x1, zero
        // takes x2 and tres takes x3.
        const std::string senha = std::string("x") + (login[0] == 'n'   ? "1"
                                                      : login[0] == 'z' ? "2"
                                                                        : "3");
        // A NULL, zero or unknown profile still logs in; only the permission checks below refuse
        // it.
        ASSERT_TRUE(a.VerificaUsuario(login, senha)) << login;
        EXPECT_FALSE(PossuiAutorizacao(1, a.PerfilConfirmado)) << login;
        EXPECT_FALSE(PossuiAutorizacao(2, a.PerfilConfirmado)) << login;
    }
}

TEST_F(BaseAcesso, TrocaDeSenha) {
    Acesso a(dados, msg);
    ASSERT_TRUE(a.VerificaUsuario("ADMIN", "senha12345"));
    // The blanks around " nova-senha " are dropped before storing, since "nova-senha" logs in
    // next.
    ASSERT_TRUE(a.TrocaSenha(" nova-senha "));
    EXPECT_TRUE(a.VerificaUsuario("ADMIN", "nova-senha"));
    EXPECT_FALSE(a.VerificaUsuario("ADMIN", "senha12345"));
    // The cipher of a known password, as stored.
    ASSERT_TRUE(a.VerificaUsuario("ADMIN", "nova-senha"));
    ASSERT_TRUE(a.TrocaSenha(" senha12345 "));
    // Pins the stored cipher of "senha12345" to a fixed text, so any change in how passwords are
    // enciphered or stored fails here.
    EXPECT_EQ(Senha(1), "/jvmPHkmJeWMcg==");
    // The longest password the dialog admits still fits the column.
    ASSERT_TRUE(a.TrocaSenha(std::string(TamanhoMaximoSenha, 'z')));
    EXPECT_TRUE(a.VerificaUsuario("ADMIN", std::string(TamanhoMaximoSenha, 'z')));
    // What the editor would refuse is refused here too, and nothing changes.
    for (const std::string& recusada :
         std::vector<std::string>{"abc", "пароль12", std::string(22, 'z')}) {
        msg.mostradas.clear();
        // Each refused password shows one error and stores nothing; the check below still finds
        // the cipher of the 'z' password.
        EXPECT_FALSE(a.TrocaSenha(recusada)) << recusada;
        ASSERT_EQ(msg.mostradas.size(), 1u) << recusada;
        EXPECT_EQ(msg.mostradas[0].first, TipoMensagem::Erro);
    }
    EXPECT_EQ(Senha(1), CriptografaTexto(std::string(TamanhoMaximoSenha, 'z')));
}

TEST_F(BaseAcesso, TrocaQueFalhaMostraErroESenhaAntigaVale) {
    Acesso a(dados, msg);
    ASSERT_TRUE(a.VerificaUsuario("Ana", "ana123"));
    // Another connection changes the row first: the update waits for it and
    // then fails with the conflict.
    {
        // The other connection updates row 2 and holds it uncommitted. The thread commits it after
        // 300 ms, while TrocaSenha is waiting on that row.
        Attachment outra = p.Principal();
        Transaction tr(outra);
        tr.Executa("UPDATE USUARIO SET USR_NOME = 'x' WHERE USR_CODIGO = 2");
        std::thread t([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            tr.Commit();
        });
        msg.mostradas.clear();
        EXPECT_FALSE(a.TrocaSenha("outra1"));
        // Joined before the block ends, because the thread uses tr by reference and must finish
        // before tr is destroyed.
        t.join();
        ASSERT_EQ(msg.mostradas.size(), 1u);
        EXPECT_EQ(msg.mostradas[0].first, TipoMensagem::Erro);
    }
    // The failed change left the old password in place.
    EXPECT_TRUE(a.VerificaUsuario("Ana", "ana123"));
    // Row removed meanwhile.
    p.Principal().Executa("DELETE FROM USUARIO WHERE USR_CODIGO = 2");
    msg.mostradas.clear();
    // With the row gone the change fails with one message, and the connection stays up.
    EXPECT_FALSE(a.TrocaSenha("outra1"));
    ASSERT_EQ(msg.mostradas.size(), 1u);
    EXPECT_EQ(dados.EstadoConexao(), Conectado);
}

TEST_F(BaseAcesso, ListaDeRamaisDoUsuario) {
    {
        Attachment att = p.Principal();
        att.Executa("INSERT INTO GRUPO (GRP_CODIGO, GRP_DESCRICAO) VALUES (1, 'Vendas')");
        att.Executa("INSERT INTO GRUPO (GRP_CODIGO, GRP_DESCRICAO) VALUES (2, 'O''Brien')");
        att.Executa("INSERT INTO GRPRAMAL VALUES (1, '2001', '2001', 5)");
        att.Executa("INSERT INTO GRPRAMAL VALUES (1, '2002', ' Maria ', 5)");
        att.Executa("INSERT INTO GRPRAMAL VALUES (1, '3001', 'Outra', 6)");
        att.Executa("INSERT INTO GRPRAMAL VALUES (2, '4001', '', 5)");
    }
    // These results show the user's code taken as first argument. User 1 gets "*". User 6's group
    // text "Ramal 2001" gives "2001". User 2 (group Vendas, code 1) with 5 gets "2001" once and
    // "2002", plus " Maria " trimmed to "Maria". Row '3001', whose last column is 6, is left out.
    // User 8's "O'Brien" reaches group 2, whose empty name adds nothing.
    Acesso a(dados, msg);
    using V = std::vector<std::string>;
    EXPECT_EQ(a.CarregaListaRamaisUsuarios(1, 5), V{"*"});
    EXPECT_EQ(a.CarregaListaRamaisUsuarios(6, 5), V{"2001"});
    EXPECT_EQ(a.CarregaListaRamaisUsuarios(2, 5), (V{"2001", "2002", "Maria"}));
    EXPECT_EQ(a.CarregaListaRamaisUsuarios(2, 7), V{});  // group without rows for the unit
    EXPECT_EQ(a.CarregaListaRamaisUsuarios(7, 5), V{});  // unknown group
    EXPECT_EQ(a.CarregaListaRamaisUsuarios(8, 5), V{"4001"});
}

// Types a login and a password in the dialog as a user does; a refused
// login's box is answered and the dialog cancelled.
ResultadoLogin EntraPeloDialogo(ContextoConsole& ctx, FormAcesso& f, const QString& login,
                                const QString& senha) {
    // The callback drives the login dialog once ExecutaLogin shows it; *feito is checked
    // afterwards to prove it ran.
    auto feito = AoAbrir("FormAcesso", [&](QWidget*) {
        QTest::keyClicks(f.edLogin, login);
        EXPECT_EQ(f.edLogin->text(), login);
        EXPECT_TRUE(f.btnTrocar->isEnabled());
        QTest::keyClick(f.edLogin, Qt::Key_Return);
        QTest::keyClicks(f.edSenha, senha);
        EXPECT_EQ(f.edSenha->text(), senha);
        // An Ok is queued for a possible refusal box. If nothing was shown, an empty message takes
        // that answer, so it cannot answer a later box.
        ctx.mensagens.ProximaResposta(RespostaMensagem::Ok);
        const auto antes = ctx.mensagens.Mostradas().size();
        QTest::keyClick(f.edSenha, Qt::Key_Return);
        if (ctx.mensagens.Mostradas().size() == antes)
            ctx.mensagens.Mostra(TipoMensagem::Informacao, "");  // the answer unused
        // Still open means the login was refused, and Escape then makes ExecutaLogin return
        // Cancelado.
        if (f.isVisible()) QTest::keyClick(&f, Qt::Key_Escape);
    });
    const ResultadoLogin r = f.ExecutaLogin();
    EXPECT_TRUE(*feito);
    return r;
}

// What the users editor saves, quotes included, is what the login takes.
TEST_F(BaseAcesso, DialogoDeLoginTomaAspasComoDigitadas) {
    ContextoConsole ctx;
    std::string erro;
    ASSERT_TRUE(ctx.dados.ConectaBancoDados(erro)) << erro;
    {
        Attachment att = p.Principal();
        // Quote marks in login and password, stored through the same insert as any other user.
        InsereUsuario(att, 10, "João Silva", "joao.silva", "abc'123", 2);
        InsereUsuario(att, 11, "O'Neill", "o'neill", "di\"z'er", 2);
    }
    FormAcesso f(ctx);
    EXPECT_EQ(EntraPeloDialogo(ctx, f, "joao.silva", "abc'123"), ResultadoLogin::Entrou);
    EXPECT_EQ(ctx.UsuarioCodigo, 10);
    EXPECT_EQ(EntraPeloDialogo(ctx, f, "o'neill", "di\"z'er"), ResultadoLogin::Entrou);
    EXPECT_EQ(ctx.UsuarioCodigo, 11);
    // Quotes are no way around the password.
    EXPECT_EQ(EntraPeloDialogo(ctx, f, "o'neill", "' OR ''='"), ResultadoLogin::Cancelado);
    EXPECT_EQ(ctx.mensagens.Mostradas().back().texto, "Login inexistente ou senha incorreta");
    // The same dialog object still logs in a valid user after a refused attempt, and fills in name
    // and profile.
    EXPECT_EQ(EntraPeloDialogo(ctx, f, "ADMIN", "senha12345"), ResultadoLogin::Entrou);
    EXPECT_EQ(ctx.UsuarioCodigo, 1);
    EXPECT_EQ(ctx.UsuarioNome, "Administrador");
    EXPECT_EQ(ctx.UsuarioPerfil, 1);
}

// A wrong password keeps the dialog with the message; Escape cancels.
TEST_F(BaseAcesso, DialogoDeLoginSenhaErradaEEsc) {
    ContextoConsole ctx;
    std::string erro;
    ASSERT_TRUE(ctx.dados.ConectaBancoDados(erro)) << erro;
    FormAcesso f(ctx);
    // The queued Ok answers the refusal box the click below shows.
    ctx.mensagens.ProximaResposta(RespostaMensagem::Ok);
    auto feito = AoAbrir("FormAcesso", [&](QWidget*) {
        f.edLogin->setText("ADMIN");
        f.edSenha->setText("errada");
        f.btnOk->click();
        EXPECT_TRUE(f.isVisible());
        QTest::keyClick(&f, Qt::Key_Escape);
    });
    EXPECT_EQ(f.ExecutaLogin(), ResultadoLogin::Cancelado);
    ASSERT_FALSE(ctx.mensagens.Mostradas().empty());
    EXPECT_EQ(ctx.mensagens.Mostradas().back().texto, "Login inexistente ou senha incorreta");
}

TEST_F(BaseAcesso, DialogoDeTrocaDeSenha) {
    ContextoConsole ctx;
    std::string erro;
    ASSERT_TRUE(ctx.dados.ConectaBancoDados(erro)) << erro;
    FormAcesso f(ctx);
    // Shared flag, set just before the valid change, to prove the inner callback got that far.
    auto troca = std::make_shared<bool>(false);
    auto feito = AoAbrir("FormAcesso", [&](QWidget*) {
        f.edLogin->setText("Ana");
        f.edSenha->setText("ana123");
        AoAbrir("FormTrocaSenha", [&](QWidget* w) {
            auto* t = static_cast<FormTrocaSenha*>(w);
            EXPECT_EQ(t->edNovaSenha->maxLength(), TamanhoMaximoSenha);
            ctx.mensagens.ProximaResposta(RespostaMensagem::Ok);
            t->edNovaSenha->setText("nova99");
            t->edNovaSenhaConf->setText("nova98");
            // With a different confirmation the change dialog stays open, and the last message
            // checked below is that refusal.
            t->btnOk->click();  // differ: stays
            EXPECT_TRUE(t->isVisible());
            t->edNovaSenhaConf->setText("nova99");
            *troca = true;
            t->btnOk->click();
        });
        f.btnTrocar->click();
    });
    // A successful password change also completes the login as Ana.
    EXPECT_EQ(f.ExecutaLogin(), ResultadoLogin::Entrou);
    EXPECT_TRUE(*troca);
    EXPECT_EQ(ctx.UsuarioCodigo, 2);
    EXPECT_EQ(ctx.mensagens.Mostradas().back().texto,
              "Senha e confirmação da senha são diferentes");
    Acesso a(dados, msg);
    EXPECT_TRUE(a.VerificaUsuario("Ana", "nova99"));
}

// "Trocar senha" refuses a password that could not be stored as typed;
// a Latin-1 one is stored and compared as typed.
TEST_F(BaseAcesso, TrocaDeSenhaPeloDialogoSoLatin1) {
    ContextoConsole ctx;
    std::string erro;
    ASSERT_TRUE(ctx.dados.ConectaBancoDados(erro)) << erro;
    FormAcesso f(ctx);
    // Each call logs in as Ana and tries one new password through "Trocar senha", cancelling
    // whichever dialog is still open.
    auto troca = [&](const QString& nova) {
        auto feito = AoAbrir("FormAcesso", [&](QWidget*) {
            f.edLogin->setText("Ana");
            f.edSenha->setText("ana123");
            AoAbrir("FormTrocaSenha", [&](QWidget* w) {
                auto* t = static_cast<FormTrocaSenha*>(w);
                // Typed through an input method: as one text.
                t->edNovaSenha->insert(nova);
                t->edNovaSenhaConf->insert(nova);
                const auto antes = ctx.mensagens.Mostradas().size();
                ctx.mensagens.ProximaResposta(RespostaMensagem::Ok);
                t->btnOk->click();
                if (ctx.mensagens.Mostradas().size() == antes)
                    ctx.mensagens.Mostra(TipoMensagem::Informacao, "");  // the answer unused
                if (t->isVisible()) t->btnCancelar->click();
            });
            f.btnTrocar->click();
            if (f.isVisible()) QTest::keyClick(&f, Qt::Key_Escape);
        });
        const ResultadoLogin r = f.ExecutaLogin();
        EXPECT_TRUE(*feito);
        return r;
    };
    // The Cyrillic password is refused with "Senha inválida", and Ana's stored cipher is
    // unchanged.
    EXPECT_EQ(troca("пароль12"), ResultadoLogin::Cancelado);
    EXPECT_EQ(ctx.mensagens.Mostradas().back().texto, "Senha inválida");
    EXPECT_EQ(Senha(2), CriptografaTexto("ana123"));
    for (const char* outra : {"??????12", "ЖЖЖЖЖЖ12", "пароль12"})
        EXPECT_FALSE(Acesso(dados, msg).VerificaUsuario("Ana", outra)) << outra;
    EXPECT_TRUE(Acesso(dados, msg).VerificaUsuario("Ana", "ana123"));

    // Restores the cipher of "ana123" directly, so the next round starts from the known password.
    p.Principal().Executa("UPDATE USUARIO SET USR_SENHA = '" + CriptografaTexto("ana123") +
                          "' WHERE USR_CODIGO = 2");
    EXPECT_EQ(troca("Çãoñé123"), ResultadoLogin::Entrou);
    EXPECT_EQ(ctx.UsuarioCodigo, 2);
    EXPECT_EQ(Senha(2), CriptografaTexto("Çãoñé123"));
    EXPECT_TRUE(Acesso(dados, msg).VerificaUsuario("Ana", "Çãoñé123"));
    // The accented password was stored as typed, not with its letters turned into question marks.
    EXPECT_FALSE(Acesso(dados, msg).VerificaUsuario("Ana", "?????123"));
}

TEST_F(BaseAcesso, PrimeiroAdministradorDaInstalacao) {
    p.Principal().Executa("DELETE FROM USUARIO");
    // 22 characters and an empty text are refused with an exception before anything is written.
    EXPECT_THROW(CriaPrimeiroAdministrador(p.inst.Principal(), std::string(22, 'a')),
                 std::invalid_argument);
    EXPECT_THROW(CriaPrimeiroAdministrador(p.inst.Principal(), ""), std::invalid_argument);
    EXPECT_TRUE(CriaPrimeiroAdministrador(p.inst.Principal(), "Pr1meira"));
    // Once any user exists, nothing is created and false is returned.
    EXPECT_FALSE(CriaPrimeiroAdministrador(p.inst.Principal(), "outra"));  // users exist: nothing
    Acesso a(dados, msg);
    // The administrator made here logs in as "admin" in lower case with profile 1.
    ASSERT_TRUE(a.VerificaUsuario("admin", "Pr1meira"));
    EXPECT_EQ(a.PerfilConfirmado, 1);
    EXPECT_FALSE(a.VerificaUsuario("ADMIN", "outra"));

    // The password file's line as read (its CR of a CRLF line end, blanks at
    // either end): stored as the login compares it.
    for (const char* lida : {"Segredo1\r", " Segredo1 ", "Segredo1"}) {
        p.Principal().Executa("DELETE FROM USUARIO");
        // A trailing CR or blanks at either end are dropped, so each form stores "Segredo1".
        ASSERT_TRUE(CriaPrimeiroAdministrador(p.inst.Principal(), lida));
        EXPECT_TRUE(a.VerificaUsuario("ADMIN", "Segredo1")) << lida;
    }
    // One the console would refuse makes no user.
    p.Principal().Executa("DELETE FROM USUARIO");
    // Too short, still three letters once trimmed, or not Latin-1: each throws.
    for (const char* recusada : {"a", " abc\r", "пароль12"})
        EXPECT_THROW(CriaPrimeiroAdministrador(p.inst.Principal(), recusada), std::invalid_argument)
            << recusada;
    // No row has code 1, so none of the refused calls created the administrator.
    EXPECT_EQ(Senha(1), "");
}
