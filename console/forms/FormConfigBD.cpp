/*
 * Shows one field for the database server's host, refilled from ServidorInicialDialogo on every
 * show, and on Ok passes its text to AplicaServidorBD. The dialog accepts only when that returns
 * true; otherwise it stays open for another try.
 */
#include "console/forms/FormConfigBD.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/Traducao.h"
#include "console/ConfigServidorBD.h"
#include "console/forms/KitJanela.h"
#include "console/forms/TextoTela.h"

using namespace console;

namespace formularios {

FormConfigBD::FormConfigBD(MDados& dados, Mensageiro& mensagens, QWidget* pai)
    : QDialog(pai), dados_(dados), mensagens_(mensagens) {
    setObjectName("FormConfigBD");
    setWindowTitle(Tr("Configuração da conexão com o servidor de base de dados"));
    auto* grupo = new QGroupBox(" " + Tr("Conexão com servidor de base de dados"), this);
    auto* rotulo =
        new QLabel(Tr("Computador em que está instalado o gerenciador de base de dados"), grupo);
    EditServer = new QLineEdit(grupo);
    EditServer->setObjectName("EditServer");
    auto* lg = new QVBoxLayout(grupo);
    lg->addWidget(rotulo);
    lg->addWidget(EditServer);
    const BotoesOkCancelar botoes = DialogoOkCancelar(this, grupo, 460);
    btnOk = botoes.ok;
    btnCancelar = botoes.cancelar;
    connect(btnOk, &QPushButton::clicked, this, &FormConfigBD::btnOkClick);
}

// The field is refilled on every show, so a reopened dialog drops text left by an earlier failed
// attempt.
void FormConfigBD::showEvent(QShowEvent* e) {
    EditServer->setText(QString::fromStdString(ServidorInicialDialogo()));
    QDialog::showEvent(e);
}

void FormConfigBD::btnOkClick() {
    if (AplicaServidorBD(EditServer->text().toStdString(), dados_, mensagens_)) accept();
}

}  // namespace formularios
