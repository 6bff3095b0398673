// The storage settings window: its rules without a display, and the window
// driven as a user would against the server (what the CONFIG row, the
// console's record and the history end with).

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "ConfigTeste.h"
#include "common/CifraTexto.h"
#include "common/Processos.h"
#include "console/ConfigArmazenamento.h"
#include "console/ValidaCampos.h"
#include "console/forms/EscolhePasta.h"
#include "console/forms/FormConfig.h"

using namespace comum;
using namespace console;
using namespace formularios;

namespace {

// Text of the box shown when a save does not go through; both the trigger refusal and the vanished
// row below end in this same message.
const std::string Falha = "Não foi possível salvar configurações";

// An edit where every option is on and every required field is filled, so each row of the table
// below breaks exactly one rule on top of an accepted base; Habilitacao of it also reports all
// four groups enabled.
EdicaoConfig Valida() {
    EdicaoConfig e;
    e.cripto = true;
    e.chave = "chave";
    e.netBackup = true;
    e.netPath = "/srv/backup";
    e.ftpBackup = true;
    e.servFtp = "ftp.exemplo.com.br";
    e.portaFtp = "21";
    e.userFtp = "usuario";
    e.senhaFtp = "senha";
    e.backupDB = 1;
    e.pathBackupDB = "/srv/bd";
    return e;
}

}  // namespace

// Each row changes one field of the valid edit and gives the single message ValidaConfig returns
// for it. The limits come in pairs: 21 characters accepted beside 22 refused, port 1 and 65535
// accepted beside 0 and 65536 refused, an 80-character folder beside an 81-character one.
TEST(ConfigArmazenamento, RecusasNaOrdemEComNomeDoCampo) {
    struct Caso {
        const char* nome;
        // Applied to a fresh copy of Valida(); "chave 21" is 20 'k' plus ç, 21 characters but 22
        // bytes in UTF-8, and it is accepted, so the key length is counted in characters, not
        // bytes.
        std::function<void(EdicaoConfig&)> muda;
        std::string mensagem;  // empty: accepted
    } casos[] = {
        {"valido", [](EdicaoConfig&) {}, ""},
        {"chave vazia", [](EdicaoConfig& e) { e.chave = "  "; }, "Informe a chave de criptografia"},
        {"pasta rede", [](EdicaoConfig& e) { e.netPath = ""; },
         "Informe o destino de backup na rede"},
        {"servidor", [](EdicaoConfig& e) { e.servFtp = " "; },
         "Informe o endereço do servidor de FTP"},
        {"usuario", [](EdicaoConfig& e) { e.userFtp = ""; }, "Informe o nome do usuário de FTP"},
        {"senha", [](EdicaoConfig& e) { e.senhaFtp = ""; }, "Informe a senha de acesso ao FTP"},
        {"pasta bd", [](EdicaoConfig& e) { e.pathBackupDB = ""; },
         "Informe o destino do backup do banco de dados"},
        {"chave 21", [](EdicaoConfig& e) { e.chave = std::string(20, 'k') + "ç"; }, ""},
        {"chave 22", [](EdicaoConfig& e) { e.chave = std::string(22, 'k'); },
         "Chave de critpografia: no máximo 21 caracteres"},
        {"chave nao latin1", [](EdicaoConfig& e) { e.chave = "ł"; },
         "Chave de critpografia: contém caractere não permitido"},
        {"senha 22", [](EdicaoConfig& e) { e.senhaFtp = std::string(22, 's'); },
         "Senha FTP: no máximo 21 caracteres"},
        {"usuario 31", [](EdicaoConfig& e) { e.userFtp = std::string(31, 'u'); },
         "Usuário FTP: no máximo 30 caracteres"},
        {"pasta 81", [](EdicaoConfig& e) { e.pathBackupDB = "/" + std::string(80, 'p'); },
         "Pasta de destino: no máximo 80 caracteres"},
        {"pasta 80", [](EdicaoConfig& e) { e.netPath = "/" + std::string(79, 'p'); }, ""},
        {"porta vazia", [](EdicaoConfig& e) { e.portaFtp = ""; },
         "Informe a porta do servidor de FTP"},
        {"porta 0", [](EdicaoConfig& e) { e.portaFtp = "0"; },
         "Informe a porta do servidor de FTP"},
        {"porta 65536", [](EdicaoConfig& e) { e.portaFtp = "65536"; },
         "Informe a porta do servidor de FTP"},
        {"porta 1", [](EdicaoConfig& e) { e.portaFtp = "1"; }, ""},
        {"porta 65535", [](EdicaoConfig& e) { e.portaFtp = "65535"; }, ""},
        {"servidor com espaco", [](EdicaoConfig& e) { e.servFtp = "a b"; },
         "Servidor FTP: endereço inválido"},
        {"servidor com esquema", [](EdicaoConfig& e) { e.servFtp = "ftp://x"; },
         "Servidor FTP: endereço inválido"},
        // FTP off: the port is not asked for, but never written above 65535.
        {"ftp desligado porta vazia",
         [](EdicaoConfig& e) {
             // With FTP off, both the empty port and a server carrying a scheme, each refused in
             // the rows above, pass: the emptiness and address checks apply only while FTP is on.
             e.ftpBackup = false;
             e.portaFtp = "";
             e.servFtp = "ftp://x";
         },
         ""},
        {"ftp desligado porta 65536",
         [](EdicaoConfig& e) {
             // The same FTP-off edit with 65536 is refused with the port message, so the range
             // check on the port runs even when the box is unchecked.
             e.ftpBackup = false;
             e.portaFtp = "65536";
         },
         "Informe a porta do servidor de FTP"},
        // Disabled fields are written too, so they must fit.
        {"chave desligada longa",
         [](EdicaoConfig& e) {
             // With encryption off, a 30-character key still gets the same length message as when
             // it is on.
             e.cripto = false;
             e.chave = std::string(30, 'k');
         },
         "Chave de critpografia: no máximo 21 caracteres"},
    };
    // Every case starts from Valida() again, so one row's change never leaks into the next;
    // value_or maps "no refusal" to the empty string the table uses for accepted.
    for (const Caso& c : casos) {
        EdicaoConfig e = Valida();
        c.muda(e);
        EXPECT_EQ(ValidaConfig(e).value_or(""), c.mensagem) << c.nome;
    }
}

// ApresentaConfiguracao turns a stored row into the window's edit values, and NovaConfiguracao
// merges an edit back into the original row.
TEST(ConfigArmazenamento, ApresentaEGravaOsCodigos) {
    ConfiguracaoGeral c;
    // Net code 3 shows as backup on, encrypted, format index 2; FTP code 0 shows as off, not
    // encrypted, format index 0.
    c.CFG_NETBACKUP = 3;
    c.CFG_FTPBACKUP = 0;
    c.CFG_FTPPORT = 2121;
    // The key is stored encrypted and shows decrypted in the edit; the FTP password, never set in
    // this row, shows empty.
    c.CFG_CRIPTOKEY = CriptografaTexto("segredo");
    c.CFG_FTPDSTPATH = "/remoto";
    c.CFG_SMTPSERVER = "smtp";
    EdicaoConfig e = ApresentaConfiguracao(c);
    EXPECT_TRUE(e.netBackup);
    EXPECT_TRUE(e.itemCriptografadoNet);
    EXPECT_EQ(e.formatoNet, 2);
    EXPECT_FALSE(e.ftpBackup);
    EXPECT_FALSE(e.itemCriptografadoFtp);
    EXPECT_EQ(e.formatoFtp, 0);  // code 0 shows "WAV"
    EXPECT_EQ(e.portaFtp, "2121");
    EXPECT_EQ(e.chave, "segredo");
    EXPECT_EQ(e.senhaFtp, "");

    // Saved unchanged, code 3 stays 3 and columns the window does not edit stay.
    ConfiguracaoGeral n = NovaConfiguracao(c, e);
    EXPECT_EQ(n.CFG_NETBACKUP, 3);
    EXPECT_EQ(n.CFG_FTPBACKUP, 0);
    EXPECT_EQ(n.CFG_FTPDSTPATH, "/remoto");
    EXPECT_EQ(n.CFG_SMTPSERVER, "smtp");
    // The key column equals the original ciphertext itself, not just the same plain text after
    // decryption.
    EXPECT_EQ(n.CFG_CRIPTOKEY, c.CFG_CRIPTOKEY);
    // Unchecking keeps the folder text and writes 0; an empty port writes 0.
    e.netBackup = false;
    e.netPath = "/guardada";
    e.portaFtp = "";
    n = NovaConfiguracao(c, e);
    EXPECT_EQ(n.CFG_NETBACKUP, 0);
    EXPECT_EQ(n.CFG_NETDSTPATH, "/guardada");
    EXPECT_EQ(n.CFG_FTPPORT, 0);

    // Habilitacao says which field groups are enabled: all four for the full edit, none for a
    // default-constructed one.
    const HabilitacaoConfig h = Habilitacao(Valida());
    EXPECT_TRUE(h.chave && h.net && h.ftp && h.db);
    const HabilitacaoConfig nada = Habilitacao(EdicaoConfig{});
    EXPECT_FALSE(nada.chave || nada.net || nada.ftp || nada.db);
}

// Drives a full edit through the window against a server and then checks each CONFIG column,
// including columns set outside the window that must come through the save unchanged.
TEST(FormConfig, GravaLinhaEReabreComOsValores) {
    ProgramaTeste p("cfgarm");
    EXIGE_SERVIDOR(p.inst);
    ConsoleAdmin a(p);
    ASSERT_TRUE(a.Pronto());
    // Columns the window does not show get known values here, so the final checks prove the save
    // leaves them alone.
    a.Executa("UPDATE CONFIG SET CFG_FTPDSTPATH = '/remoto', CFG_SMTPSERVER = 'smtp.x', "
              "CFG_ALMALERTA = 3");
    // The values sit at the limits: a 21-character key ending in a two-byte character, a
    // 21-character password holding a quote, and an 80-character network folder.
    const std::string chave = std::string(20, 'k') + "ç";
    const std::string senha = "p'" + std::string(19, 's');
    const std::string pasta80 = "/" + std::string(79, 'n');
    // Queued as the answer of the folder chooser that spBtnDB opens below; it is 80 characters
    // long, the most that is accepted.
    ProximaPasta(QString::fromStdString("/" + std::string(79, 'd')));
    a.Abre("Armazenamento1", "FormConfig", [&](QWidget* w) {
        auto* f = static_cast<FormConfig*>(w);
        // The key field and the DB folder button stay disabled until encryption is checked and a
        // DB backup mode is picked.
        EXPECT_FALSE(f->edChaveCripto->isEnabled());
        EXPECT_FALSE(f->spBtnDB->isEnabled());
        f->cbConverterOGG->setChecked(true);
        f->cbCripto->setChecked(true);
        EXPECT_TRUE(f->edChaveCripto->isEnabled());
        f->edChaveCripto->setText(QString::fromStdString(chave));
        f->cbNetBackup->setChecked(true);
        f->cbFormatoNET->setCurrentIndex(1);
        f->edNetPath->setText(QString::fromStdString(pasta80));
        f->cbFTPbackup->setChecked(true);
        f->edServFTP->setText("ftp.exemplo");
        f->mePortaFTP->setText("65535");
        f->cbSecFTP->setCurrentIndex(3);
        // Surrounding spaces and a quote: the stored user is the trimmed text with the quote kept.
        f->edUserFTP->setText(" o'brien ");
        f->edSenhaFTP->setText(QString::fromStdString(senha));
        f->cbBackupDB->setCurrentIndex(2);
        EXPECT_TRUE(f->spBtnDB->isEnabled());
        f->spBtnDB->click();
        f->btnOk->click();
    });
    // The key and password columns are stored encrypted, so they are compared after
    // DescriptografaTexto; the others are compared as text.
    EXPECT_EQ(a.Coluna("CFG_CONVERTOGG"), "1");
    EXPECT_EQ(a.Coluna("CFG_CRIPTOGRAFIA"), "1");
    EXPECT_EQ(DescriptografaTexto(a.Coluna("CFG_CRIPTOKEY")), chave);
    EXPECT_EQ(a.Coluna("CFG_NETBACKUP"), "2");
    EXPECT_EQ(a.Coluna("CFG_NETDSTPATH"), pasta80);
    EXPECT_EQ(a.Coluna("CFG_FTPBACKUP"), "1");
    EXPECT_EQ(a.Coluna("CFG_FTPHOST"), "ftp.exemplo");
    EXPECT_EQ(a.Coluna("CFG_FTPPORT"), "65535");
    EXPECT_EQ(a.Coluna("CFG_FTPSECURITY"), "3");
    EXPECT_EQ(a.Coluna("CFG_FTPUSER"), "o'brien");
    EXPECT_EQ(DescriptografaTexto(a.Coluna("CFG_FTPPASS")), senha);
    EXPECT_EQ(a.Coluna("CFG_DBBACKUP"), "2");
    EXPECT_EQ(a.Coluna("CFG_DBDSTPATH"), "/" + std::string(79, 'd'));
    EXPECT_EQ(a.Coluna("CFG_FTPDSTPATH"), "/remoto");
    EXPECT_EQ(a.Coluna("CFG_SMTPSERVER"), "smtp.x");
    EXPECT_EQ(a.Coluna("CFG_ALMALERTA"), "3");
    // One save gives one history entry with operation 6, and the console's own configuration
    // record gets the new values too.
    ASSERT_EQ(a.historico.size(), 1u);
    EXPECT_EQ(a.historico[0].first, 6);
    EXPECT_EQ(a.c.ctx.configuracao.CFG_FTPUSER, "o'brien");
    EXPECT_EQ(PastasPedidas().back(), "Localize a pasta de destino de backup");

    // Another program changes the row: the next opening shows it.
    a.Executa("UPDATE CONFIG SET CFG_FTPHOST = 'outro', CFG_NETBACKUP = 3");
    // Each opening reads the row from the database, not the console's record: the host changed
    // outside shows, code 3 comes back as a third format entry, and saving unchanged keeps it at 3
    // and adds a second history entry.
    a.Abre("Armazenamento1", "FormConfig", [&](QWidget* w) {
        auto* f = static_cast<FormConfig*>(w);
        EXPECT_EQ(f->edServFTP->text(), "outro");
        EXPECT_EQ(f->edChaveCripto->text().toStdString(), chave);
        EXPECT_EQ(f->edSenhaFTP->text().toStdString(), senha);
        EXPECT_EQ(f->cbFormatoNET->count(), 3);
        EXPECT_EQ(f->cbFormatoNET->currentIndex(), 2);
        EXPECT_EQ(f->cbSecFTP->currentIndex(), 3);
        f->btnOk->click();
    });
    EXPECT_EQ(a.Coluna("CFG_NETBACKUP"), "3");
    EXPECT_EQ(a.historico.size(), 2u);
}

// Each refused save shows an information box, keeps the window open, and changes neither the
// CONFIG row, the console's record nor the history.
TEST(FormConfig, RecusaNaoMexeNaLinhaNemNoRegistro) {
    ProgramaTeste p("cfgrec");
    EXIGE_SERVIDOR(p.inst);
    ConsoleAdmin a(p);
    ASSERT_TRUE(a.Pronto());
    // Snapshot of the whole row, compared after every case.
    const std::string antes = a.LinhaConfig();
    struct Caso {
        const char* nome;
        std::function<void(FormConfig*)> muda;
        std::string mensagem;
    } casos[] = {
        {"chave 22",
         [](FormConfig* f) {
             f->cbCripto->setChecked(true);
             f->edChaveCripto->setText(QString(22, 'k'));
         },
         "Chave de critpografia: no máximo 21 caracteres"},
        {"nao latin1",
         [](FormConfig* f) {
             f->cbCripto->setChecked(true);
             f->edChaveCripto->setText("ł");
         },
         "Chave de critpografia: contém caractere não permitido"},
        {"porta 0",
         [](FormConfig* f) {
             f->cbFTPbackup->setChecked(true);
             f->edUserFTP->setText("u");
             f->edSenhaFTP->setText("s");
             f->edServFTP->setText("ftp.x");
             f->mePortaFTP->setText("0");
         },
         "Informe a porta do servidor de FTP"},
        {"ftp://",
         [](FormConfig* f) {
             f->cbFTPbackup->setChecked(true);
             f->edServFTP->setText("ftp://x");
             f->edUserFTP->setText("u");
             f->edSenhaFTP->setText("s");
         },
         "Servidor FTP: endereço inválido"},
        {"pasta escolhida 81",
         [](FormConfig* f) {
             // A folder picked in the chooser goes through the same 80-character limit as typed
             // text; 81 characters here.
             f->cbBackupDB->setCurrentIndex(1);
             ProximaPasta("/" + QString(80, 'p'));
             f->spBtnDB->click();
         },
         "Pasta de destino: no máximo 80 caracteres"},
        {"obrigatorio", [](FormConfig* f) { f->cbNetBackup->setChecked(true); },
         "Informe o destino de backup na rede"},
    };
    for (const Caso& c : casos) {
        // Taken per case, because a case that wrongly saved would change the record the next case
        // starts from.
        const ConfiguracaoGeral registro = a.c.ctx.configuracao;
        bool aberta = false;
        a.Abre("Armazenamento1", "FormConfig", [&](QWidget* w) {
            auto* f = static_cast<FormConfig*>(w);
            c.muda(f);
            // The refusal box is shown inside the click handler, so its answer must be queued
            // before the click.
            a.c.ctx.mensagens.ProximaResposta(RespostaMensagem::Ok);
            f->btnOk->click();
            // Read before cancelling: visible right after Ok means the refusal kept the window
            // open; cancelling then closes it for the next case.
            aberta = f->isVisible();
            f->btnCancelar->click();
        });
        EXPECT_TRUE(aberta) << c.nome;
        EXPECT_EQ(a.c.ctx.mensagens.Mostradas().back().texto.toStdString(), c.mensagem) << c.nome;
        EXPECT_EQ(a.c.ctx.mensagens.Mostradas().back().caption, "Informação");
        EXPECT_EQ(a.LinhaConfig(), antes) << c.nome;
        EXPECT_TRUE(a.c.ctx.configuracao == registro) << c.nome;
    }
    EXPECT_TRUE(a.historico.empty());
}

TEST(FormConfig, FalhasAoSalvarEAoCarregar) {
    ProgramaTeste p("cfgfal");
    EXIGE_SERVIDOR(p.inst);
    ConsoleAdmin a(p);
    ASSERT_TRUE(a.Pronto());
    a.Executa("UPDATE CONFIG SET CFG_FTPHOST = 'antigo'");

    // A trigger refuses the UPDATE: failure, record unchanged, window open.
    a.Executa("CREATE EXCEPTION E_TESTE_CONFIG 'recusado'");
    // A trigger that raises an exception on every CONFIG update makes the save fail in the
    // database rather than in validation.
    a.Executa("CREATE TRIGGER T_TESTE_CONFIG FOR CONFIG BEFORE UPDATE AS "
              "BEGIN EXCEPTION E_TESTE_CONFIG; END");
    bool aberta = false;
    a.Abre("Armazenamento1", "FormConfig", [&](QWidget* w) {
        auto* f = static_cast<FormConfig*>(w);
        f->edServFTP->setText("novo");
        a.c.ctx.mensagens.ProximaResposta(RespostaMensagem::Ok);
        f->btnOk->click();
        aberta = f->isVisible();
        f->btnCancelar->click();
    });
    EXPECT_TRUE(aberta);
    EXPECT_EQ(a.c.ctx.mensagens.Mostradas().back().texto.toStdString(), Falha);
    // The console's record keeps the old host, and once the trigger is dropped the next opening
    // still shows "antigo", so nothing was committed.
    EXPECT_EQ(a.c.ctx.configuracao.CFG_FTPHOST, "antigo");
    a.Executa("DROP TRIGGER T_TESTE_CONFIG");
    a.Abre("Armazenamento1", "FormConfig", [&](QWidget* w) {
        auto* f = static_cast<FormConfig*>(w);
        EXPECT_EQ(f->edServFTP->text(), "antigo");
        f->btnCancelar->click();
    });

    // The row goes while the window is open: the UPDATE changes nothing.
    a.Abre("Armazenamento1", "FormConfig", [&](QWidget* w) {
        auto* f = static_cast<FormConfig*>(w);
        // The row goes after the window loaded it; the UPDATE then matches no row and that counts
        // as a failure with the same message.
        a.ApagaLinhaConfig();
        a.c.ctx.mensagens.ProximaResposta(RespostaMensagem::Ok);
        f->btnOk->click();
        aberta = f->isVisible();
        f->btnCancelar->click();
    });
    EXPECT_TRUE(aberta);
    EXPECT_EQ(a.c.ctx.mensagens.Mostradas().back().texto.toStdString(), Falha);
    // Neither failed save wrote a history entry.
    EXPECT_TRUE(a.historico.empty());

    // No row at the opening: a message and no window.
    a.c.ctx.mensagens.ProximaResposta(RespostaMensagem::Ok);
    // No FormConfig may be open when the menu action runs, so the action has to load the now
    // missing row.
    a.FechaSeAbrir("FormConfig");
    a.c.main->pmConfiguracao->findChild<QAction*>("Armazenamento1")->trigger();
    EXPECT_EQ(a.c.ctx.mensagens.Mostradas().back().texto,
              "Não foi possível carregar configurações");
    EXPECT_EQ(JanelaVisivel("FormConfig"), nullptr);
}

// CarregaConfiguracao also fills the recording server from CONTROLE: a stored address and port
// come back as they are.
TEST(FormConfig, EnderecoDoServicoPublicadoOuEsteComputador) {
    ProgramaTeste p("cfgsrv");
    EXIGE_SERVIDOR(p.inst);
    ConsoleAdmin a(p);
    ASSERT_TRUE(a.Pronto());
    ConfiguracaoGeral cfg;
    ServidorGravacao s;
    a.Executa("UPDATE CONTROLE SET CRL_GRVSERVER = 'SRV', CRL_GRVIP = '10.1.2.3', "
              "CRL_GRVPORTA = 5000");
    ASSERT_TRUE(CarregaConfiguracao(a.c.ctx.dados, cfg, s));
    EXPECT_EQ(s.CRL_GRVSERVER, "SRV");
    EXPECT_EQ(s.CRL_GRVIP, "10.1.2.3");
    EXPECT_EQ(s.CRL_GRVPORTA, 5000);
    a.Executa("UPDATE CONTROLE SET CRL_GRVIP = '', CRL_GRVPORTA = 5000");
    ASSERT_TRUE(CarregaConfiguracao(a.c.ctx.dados, cfg, s));
    // With an empty stored address, this computer's IP is used and the port becomes 51051 although
    // 5000 is stored; the CONFIG row as created loads FTP port 21.
    EXPECT_EQ(s.CRL_GRVIP, IPLocal());
    EXPECT_EQ(s.CRL_GRVPORTA, 51051);
    EXPECT_EQ(cfg.CFG_FTPPORT, 21);
}
