/*
 * Builds the login dialog and the password-change dialog and ties them to Acesso, which checks the
 * values and shows their errors. ExecutaLogin clears both fields and runs the dialog. Only on
 * accept does it copy the confirmed name, code and profile into the context. A rejection becomes
 * Cancelado when the user caused it (Cancel, Escape or the title-bar close) and Interrompido
 * otherwise. Ok and Trocar senha both check the user first, and Trocar senha accepts the login
 * only after the password change succeeds.
 */
#include "console/forms/FormAcesso.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/forms/ContextoConsole.h"
#include "console/forms/TextoTela.h"

using namespace console;

namespace formularios {

namespace {

// Every character is taken as typed, quotes too: the users editor saves
// them, and every value reaches the server bound.
QLineEdit* Campo(QWidget* pai, const char* nome, bool senha, int maximo) {
    auto* e = new QLineEdit(pai);
    e->setObjectName(nome);
    if (senha) e->setEchoMode(QLineEdit::Password);
    // Zero or less keeps the field's default length limit.
    if (maximo > 0) e->setMaxLength(maximo);
    return e;
}

QHBoxLayout* Botoes(QPushButton* a, QPushButton* b, QPushButton* c = nullptr) {
    auto* l = new QHBoxLayout;
    // The optional third button sits alone on the left, and the stretch pushes the other two to
    // the right.
    if (c) l->addWidget(c);
    l->addStretch();
    l->addWidget(a);
    l->addWidget(b);
    return l;
}

}  // namespace

FormAcesso::FormAcesso(ContextoConsole& ctx, QWidget* pai)
    : QDialog(pai), ctx_(ctx), acesso_(ctx.dados, ctx.mensagens) {
    setObjectName("FormAcesso");
    setWindowTitle(Tr("Acesso"));
    edLogin = Campo(this, "edLogin", false, 0);
    edSenha = Campo(this, "edSenha", true, 0);
    auto* label1 = new QLabel(Tr("Login"), this);
    label1->setObjectName("Label1");
    auto* label2 = new QLabel(Tr("Senha"), this);
    label2->setObjectName("Label2");
    btnOk = new QPushButton(TrLNG("&Ok"), this);
    btnOk->setObjectName("btnOk");
    btnCancelar = new QPushButton(TrLNG("&Cancelar"), this);
    btnCancelar->setObjectName("btnCancelar");
    btnTrocar = new QPushButton(TrLNG("&Trocar senha"), this);
    btnTrocar->setObjectName("btnTrocar");
    // Enabled only while the login field holds non-blank text (see the textChanged connection
    // below).
    btnTrocar->setEnabled(false);
    // With no auto-default buttons, Enter works only through the returnPressed connections below:
    // in the login field it moves to the password, and in the password field it runs Ok.
    for (QPushButton* b : {btnOk, btnCancelar, btnTrocar}) b->setAutoDefault(false);
    auto* form = new QFormLayout;
    form->addRow(label1, edLogin);
    form->addRow(label2, edSenha);
    auto* l = new QVBoxLayout(this);
    l->addLayout(form);
    l->addLayout(Botoes(btnOk, btnCancelar, btnTrocar));
    setMinimumWidth(340);

    connect(edLogin, &QLineEdit::returnPressed, this, [this] { edSenha->setFocus(); });
    connect(edSenha, &QLineEdit::returnPressed, this, &FormAcesso::BtnOkClick);
    connect(edLogin, &QLineEdit::textChanged, this,
            [this](const QString& t) { btnTrocar->setEnabled(!t.trimmed().isEmpty()); });
    connect(btnOk, &QPushButton::clicked, this, &FormAcesso::BtnOkClick);
    connect(btnCancelar, &QPushButton::clicked, this, &FormAcesso::CancelaPeloUsuario);
    connect(btnTrocar, &QPushButton::clicked, this, &FormAcesso::BtnTrocarClick);
}

void FormAcesso::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    raise();
    activateWindow();
    edLogin->setFocus();
}

void FormAcesso::CancelaPeloUsuario() {
    canceladoPeloUsuario_ = true;
    reject();
}

void FormAcesso::keyPressEvent(QKeyEvent* e) {
    // Only a bare Escape counts as the user's cancel; with modifiers the key goes on to QDialog.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        CancelaPeloUsuario();
        return;
    }
    QDialog::keyPressEvent(e);
}

void FormAcesso::closeEvent(QCloseEvent* e) {
    // The window's own close button is the user's cancel too.
    if (e->spontaneous()) canceladoPeloUsuario_ = true;
    QDialog::closeEvent(e);
}

ResultadoLogin FormAcesso::ExecutaLogin() {
    edLogin->clear();
    edSenha->clear();
    setWindowTitle(Tr("Login"));
    // Reset before each run, so a cancel from an earlier login is not carried over.
    canceladoPeloUsuario_ = false;
    if (exec() != QDialog::Accepted)
        return canceladoPeloUsuario_ ? ResultadoLogin::Cancelado : ResultadoLogin::Interrompido;
    ctx_.UsuarioNome = acesso_.NomeConfirmado;
    ctx_.UsuarioCodigo = acesso_.CodigoConfirmado;
    ctx_.UsuarioPerfil = acesso_.PerfilConfirmado;
    return ResultadoLogin::Entrou;
}

bool FormAcesso::VerificaUsuario() {
    // Acesso reports which field caused a failure, and that field is selected and focused for
    // retyping; Nenhum leaves the focus where it is.
    Acesso::Campo foco = Acesso::Campo::Nenhum;
    const bool ok = acesso_.VerificaUsuario(edLogin->text().toStdString(),
                                            edSenha->text().toStdString(), &foco);
    QLineEdit* campo = foco == Acesso::Campo::Login   ? edLogin
                       : foco == Acesso::Campo::Senha ? edSenha
                                                      : nullptr;
    if (campo) {
        campo->selectAll();
        campo->setFocus();
    }
    return ok;
}

void FormAcesso::BtnOkClick() {
    if (VerificaUsuario()) accept();
}

void FormAcesso::BtnTrocarClick() {
    if (!VerificaUsuario()) return;
    FormTrocaSenha troca(ctx_.mensagens, this);
    // Cancelling the change leaves the login dialog open with nothing changed.
    if (troca.exec() != QDialog::Accepted) return;
    // A failed update is shown by Acesso; the dialog stays and the old password still works.
    if (acesso_.TrocaSenha(troca.edNovaSenha->text().toStdString())) accept();
}

FormTrocaSenha::FormTrocaSenha(Mensageiro& mensagens, QWidget* pai)
    : QDialog(pai), mensagens_(mensagens) {
    setObjectName("FormTrocaSenha");
    setWindowTitle(Tr("Troca de senha"));
    // Both new-password fields are capped at TamanhoMaximoSenha characters.
    edNovaSenha = Campo(this, "edNovaSenha", true, TamanhoMaximoSenha);
    edNovaSenhaConf = Campo(this, "edNovaSenhaConf", true, TamanhoMaximoSenha);
    auto* l1 = new QLabel(Tr("Nova senha"), this);
    l1->setObjectName("LabelNovaSenha");
    auto* l2 = new QLabel(Tr("Confirmação senha"), this);
    l2->setObjectName("LabelConfirmaSenha");
    btnOk = new QPushButton(TrLNG("&Ok"), this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnCancelar = new QPushButton(TrLNG("&Cancelar"), this);
    btnCancelar->setObjectName("btnCancelar");
    auto* form = new QFormLayout;
    form->addRow(l1, edNovaSenha);
    form->addRow(l2, edNovaSenhaConf);
    auto* l = new QVBoxLayout(this);
    l->addLayout(form);
    l->addLayout(Botoes(btnOk, btnCancelar));
    connect(btnCancelar, &QPushButton::clicked, this, &QDialog::reject);
    // VerificaNovaSenha returns an empty text when the pair is acceptable; otherwise its text is
    // shown as Erro and the dialog stays open.
    connect(btnOk, &QPushButton::clicked, this, [this] {
        const std::string erro = VerificaNovaSenha(edNovaSenha->text().toStdString(),
                                                   edNovaSenhaConf->text().toStdString());
        if (erro.empty())
            accept();
        else
            mensagens_.Mostra(TipoMensagem::Erro, erro);
    });
}

void FormTrocaSenha::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    raise();
    edNovaSenha->setFocus();
}

}  // namespace formularios
