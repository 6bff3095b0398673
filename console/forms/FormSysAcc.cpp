/*
 * Asks for a database administrator's user name and password; Pede runs the dialog modally and
 * hands back the values, trimmed and capped at 20 characters.
 */
#include "console/forms/FormSysAcc.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "console/forms/KitJanela.h"
#include "console/forms/TextoTela.h"

using namespace bd;

namespace formularios {

FormSysAcc::FormSysAcc(QWidget* pai) : QDialog(pai) {
    setObjectName("FormSysAcc");
    setWindowTitle(Tr("Administrador do banco de dados"));
    auto* grupo = new QGroupBox(" " + Tr("Gerenciador do banco de dados") + " ", this);
    grupo->setObjectName("GroupBox1");
    auto* label1 = new QLabel(grupo);
    label1->setObjectName("Label1");
    auto* label2 = new QLabel(Tr("Senha administrador"), grupo);
    label2->setObjectName("Label2");
    auto* label3 = new QLabel(Tr("Usuário adminitrador"), grupo);
    label3->setObjectName("Label3");
    // Quotes would end the statements the values once went into: typing one does nothing.
    auto* semAspas = new QRegularExpressionValidator(QRegularExpression("[^\"']*"), this);
    Edit1 = new QLineEdit("VBXTME", grupo);
    Edit1->setObjectName("Edit1");
    Edit1->setValidator(semAspas);
    Edit2 = new QLineEdit("pulvenard", grupo);
    Edit2->setObjectName("Edit2");
    Edit2->setEchoMode(QLineEdit::Password);
    Edit2->setValidator(semAspas);
    auto* lg = new QFormLayout(grupo);
    lg->addRow(label1);
    lg->addRow(label3, Edit1);
    lg->addRow(label2, Edit2);
    // The shared helper adds the Ok and Cancel buttons under the group in a dialog 380 pixels
    // wide.
    const BotoesOkCancelar botoes = DialogoOkCancelar(this, grupo, 380);
    btnOk = botoes.ok;
    btnCancelar = botoes.cancelar;
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    // Enter in either edit confirms; Escape is QDialog's own cancel.
    connect(Edit1, &QLineEdit::returnPressed, this, &QDialog::accept);
    connect(Edit2, &QLineEdit::returnPressed, this, &QDialog::accept);
}

// On cancel it returns false and leaves the credentials untouched.
bool FormSysAcc::Pede(QWidget* pai, CredenciaisAdmin& credenciais) {
    FormSysAcc f(pai);
    if (f.exec() != QDialog::Accepted) return false;
    // Trimmed before the cut; for example "  adm  " becomes "adm", and longer text keeps its first
    // 20 characters.
    credenciais.usuario = f.Edit1->text().trimmed().left(20).toStdString();
    credenciais.senha = f.Edit2->text().trimmed().left(20).toStdString();
    return true;
}

}  // namespace formularios
