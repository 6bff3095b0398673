/*
 * Builds the alert configuration dialog from four group boxes and binds its widgets to an
 * EdicaoAlerta record. Abre loads the record through the free CarregaConfiguracaoAlerta,
 * MostraCampos copies it into the widgets, and the modal loop runs. Ok reads the widgets back with
 * LeCampos and saves them. Between load and save the widgets are the only state: each click on an
 * alert or authentication checkbox recomputes which widgets are enabled from a fresh LeCampos
 * snapshot, and choosing a security mode rewrites the port field.
 */
#include "console/forms/FormCfgAlerta.h"
#include "common/db/OperacaoHistorico.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <QWidget>

#include "console/forms/ContextoConsole.h"
#include "console/forms/KitJanela.h"
#include "console/forms/TextoTela.h"

using namespace comum;
using namespace bd;
using namespace console;

namespace formularios {

namespace {

// Wraps Tr and Nomeado so each label gets its translated text and the given name in one call.
QLabel* Rotulo(const char* nome, const char* texto, QWidget* pai) {
    return Nomeado(new QLabel(Tr(texto), pai), nome);
}

// Group titles get a space on each side, so "Alertas" shows as " Alertas ".
QGroupBox* Grupo(const char* texto, QWidget* pai) {
    return new QGroupBox(" " + Tr(texto) + " ", pai);
}

}  // namespace

FormCfgAlerta::FormCfgAlerta(ContextoConsole& ctx, QWidget* pai) : QDialog(pai), ctx_(ctx) {
    setObjectName("FormCfgAlerta");
    setWindowTitle(Tr("Configuração de alertas"));

    auto* gbAlertas = Grupo("Alertas", this);
    cbEnviaAlertaEspaco =
        Nomeado(new QCheckBox(Tr("Enviar alerta de pouco espaço em disco ou SDCard"), gbAlertas),
                "cbEnviaAlertaEspaco");
    cbEnviaAlertaFalha = Nomeado(new QCheckBox(Tr("Enviar alerta quando ocorrer falha"), gbAlertas),
                                 "cbEnviaAlertaFalha");
    auto* la = new QVBoxLayout(gbAlertas);
    la->addWidget(cbEnviaAlertaEspaco);
    la->addWidget(cbEnviaAlertaFalha);

    auto* gbEmails = Grupo("Emails", this);
    lbPara = Rotulo("lbPara", "Para", gbEmails);
    edParaEmail = Nomeado(new QLineEdit(gbEmails), "edParaEmail");
    lbCC = Rotulo("lbCC", "CC", gbEmails);
    edCCEmail = Nomeado(new QLineEdit(gbEmails), "edCCEmail");
    auto* le = new QGridLayout(gbEmails);
    le->addWidget(lbPara, 0, 0);
    le->addWidget(edParaEmail, 0, 1);
    le->addWidget(lbCC, 1, 0);
    le->addWidget(edCCEmail, 1, 1);

    auto* gbConfig = Grupo("Configuração", this);
    lbServidor = Rotulo("lbServidor", "Servidor SMTP", gbConfig);
    edServerSMTP = Nomeado(new QLineEdit(gbConfig), "edServerSMTP");
    lbMail = Rotulo("lbMail", "Endereço de e-mail", gbConfig);
    edMail = Nomeado(new QLineEdit(gbConfig), "edMail");
    lbPorta = Rotulo("lbPorta", "Porta", gbConfig);
    edPortaSMTP = Nomeado(new QLineEdit(gbConfig), "edPortaSMTP");
    // Accepts zero to five digits: "25" or "65535" can be typed, but "587a" or "123456" cannot. An
    // empty field also passes, since the pattern allows zero digits.
    edPortaSMTP->setValidator(
        new QRegularExpressionValidator(QRegularExpression("[0-9]{0,5}"), edPortaSMTP));
    auto* lc = new QGridLayout(gbConfig);
    lc->addWidget(lbServidor, 0, 0);
    lc->addWidget(edServerSMTP, 0, 1);
    lc->addWidget(lbMail, 1, 0);
    lc->addWidget(edMail, 1, 1);
    lc->addWidget(lbPorta, 2, 0);
    lc->addWidget(edPortaSMTP, 2, 1);

    auto* gbAuth = Grupo("Autenticação", this);
    cbAuth = Nomeado(new QCheckBox(Tr("Servidor SMTP requer autenticação"), gbAuth), "cbAuth");
    lbUser = Rotulo("lbUser", "Nome do usuário", gbAuth);
    edUser = Nomeado(new QLineEdit(gbAuth), "edUser");
    lbPass = Rotulo("lbPass", "Senha", gbAuth);
    edPass = Nomeado(new QLineEdit(gbAuth), "edPass");
    edPass->setEchoMode(QLineEdit::Password);
    lbSec = Rotulo("lbSec", "Conexão segura", gbAuth);
    cbSec = Nomeado(new QComboBox(gbAuth), "cbSec");
    // The item order matters because LeCampos stores currentIndex as seguranca and cbSecChange
    // passes it to PortaPorSeguranca, so index 0 is "Não" and index 3 is "SSL".
    cbSec->addItems({"Não", "TLS, se disponível", "TLS", "SSL"});
    auto* lu = new QGridLayout(gbAuth);
    lu->addWidget(cbAuth, 0, 0, 1, 2);
    lu->addWidget(lbUser, 1, 0);
    lu->addWidget(edUser, 1, 1);
    lu->addWidget(lbPass, 2, 0);
    lu->addWidget(edPass, 2, 1);
    lu->addWidget(lbSec, 3, 0);
    lu->addWidget(cbSec, 3, 1);

    const BotoesOkCancelar botoes = LinhaOkCancelar(this);
    btnOk = botoes.ok;
    btnCancelar = botoes.cancelar;
    auto* l = new QVBoxLayout(this);
    for (QGroupBox* g : {gbAlertas, gbEmails, gbConfig, gbAuth}) l->addWidget(g);
    l->addLayout(botoes.linha);
    setMinimumWidth(460);

    // A default port, shown until MostraCampos overwrites it with the stored value.
    edPortaSMTP->setText("25");
    // Both alert checkboxes share one slot, since either may change what Habilitacao enables.
    // Because clicked fires only on user action, programmatic setChecked calls do not reach it.
    connect(cbEnviaAlertaEspaco, &QCheckBox::clicked, this, &FormCfgAlerta::cbEnviaAlertasClick);
    connect(cbEnviaAlertaFalha, &QCheckBox::clicked, this, &FormCfgAlerta::cbEnviaAlertasClick);
    connect(cbAuth, &QCheckBox::clicked, this, &FormCfgAlerta::cbAuthClick);
    // activated fires only when the user picks an item, not on the setCurrentIndex in
    // MostraCampos. Loading a record therefore keeps its stored port instead of replacing it with
    // the mode's default.
    connect(cbSec, &QComboBox::activated, this, &FormCfgAlerta::cbSecChange);
    connect(btnOk, &QPushButton::clicked, this, &FormCfgAlerta::BtnOkClick);
    connect(btnCancelar, &QPushButton::clicked, this, &FormCfgAlerta::BtnCancelarClick);
    // Sets the initial enabled state from the widgets' defaults, before any record is loaded.
    AtualizaHabilitados();
}

void FormCfgAlerta::Abre() {
    // On a failed load the dialog is never shown, and the widgets keep whatever they held.
    if (!CarregaConfiguracaoAlerta()) {
        ctx_.mensagens.Mostra(TipoMensagem::Informacao,
                              Traduz("Não foi possível carregar configurações"));
        return;
    }
    exec();
}

bool FormCfgAlerta::CarregaConfiguracaoAlerta() {
    EdicaoAlerta e;
    // The leading :: calls the free function of the same name rather than recursing into this
    // method; it fills e from ctx_.dados.
    if (!::CarregaConfiguracaoAlerta(ctx_.dados, e)) return false;
    MostraCampos(e);
    return true;
}

void FormCfgAlerta::MostraCampos(const EdicaoAlerta& e) {
    cbEnviaAlertaEspaco->setChecked(e.alertaEspaco);
    cbEnviaAlertaFalha->setChecked(e.alertaFalha);
    edParaEmail->setText(QString::fromStdString(e.para));
    edCCEmail->setText(QString::fromStdString(e.cc));
    edServerSMTP->setText(QString::fromStdString(e.servidor));
    edPortaSMTP->setText(QString::fromStdString(e.porta));
    edMail->setText(QString::fromStdString(e.mail));
    cbAuth->setChecked(e.auth);
    edUser->setText(QString::fromStdString(e.usuario));
    edPass->setText(QString::fromStdString(e.senha));
    cbSec->setCurrentIndex(e.seguranca);
    // setChecked does not emit clicked, so the enabled state has to be recomputed here after the
    // checkboxes change.
    AtualizaHabilitados();
}

EdicaoAlerta FormCfgAlerta::LeCampos() const {
    EdicaoAlerta e;
    e.alertaEspaco = cbEnviaAlertaEspaco->isChecked();
    e.alertaFalha = cbEnviaAlertaFalha->isChecked();
    e.para = edParaEmail->text().toStdString();
    e.cc = edCCEmail->text().toStdString();
    e.servidor = edServerSMTP->text().toStdString();
    e.porta = edPortaSMTP->text().toStdString();
    e.mail = edMail->text().toStdString();
    e.auth = cbAuth->isChecked();
    e.usuario = edUser->text().toStdString();
    e.senha = edPass->text().toStdString();
    // currentIndex is -1 when the combo has no current item; clamping stores 0 in that case.
    e.seguranca = std::max(0, cbSec->currentIndex());
    return e;
}

void FormCfgAlerta::AtualizaHabilitados() {
    // Habilitacao decides from the current field values. h.enderecos governs the address, server,
    // port and sender fields plus the auth checkbox and security combo, while h.autenticacao
    // governs only user and password.
    const HabilitacaoAlerta h = Habilitacao(LeCampos());
    for (QWidget* w : std::initializer_list<QWidget*>{
             lbPara, edParaEmail, lbCC, edCCEmail, lbServidor, edServerSMTP, lbPorta, edPortaSMTP,
             lbMail, edMail, cbAuth, lbSec, cbSec})
        w->setEnabled(h.enderecos);
    for (QWidget* w : std::initializer_list<QWidget*>{lbUser, edUser, lbPass, edPass})
        w->setEnabled(h.autenticacao);
}

void FormCfgAlerta::cbEnviaAlertasClick() { AtualizaHabilitados(); }

void FormCfgAlerta::cbAuthClick() { AtualizaHabilitados(); }

void FormCfgAlerta::cbSecChange() {
    // Replaces whatever port was typed with the one PortaPorSeguranca gives for the chosen index.
    edPortaSMTP->setText(QString::fromStdString(PortaPorSeguranca(cbSec->currentIndex())));
}

bool FormCfgAlerta::SalvaEdicao() {
    return SalvaConfiguracaoAlerta(ctx_.dados, ctx_.mensagens, LeCampos());
}

void FormCfgAlerta::BtnOkClick() {
    // Without a connected base nothing is saved and the dialog stays open. A failed save also
    // keeps it open, so the fields can be corrected and Ok pressed again.
    if (!ctx_.dados.BaseConectada() || !SalvaEdicao()) return;
    // The history entry is written only after a successful save, and only when the context has a
    // RegistraHistorico callback.
    if (ctx_.RegistraHistorico) ctx_.RegistraHistorico(Operacao::EditadoAlertas, "");
    accept();
}

void FormCfgAlerta::BtnCancelarClick() { reject(); }

}  // namespace formularios
