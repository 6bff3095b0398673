/*
 * Builds the recording editor: six fields the caller fills and the user cannot change, plus the
 * contact and identifier fields, which can be typed into. The caller sets CodigoGravacao and the
 * field texts, then runs the dialog. OK saves through SalvaEdicaoGravacao using the shared
 * context's data and accepts only when that save succeeds, so a failure keeps the dialog open for
 * another try.
 */
#include "console/forms/FormEdGrava.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/ExportaGravacoes.h"
#include "console/forms/ContextoConsole.h"
#include "console/forms/KitJanela.h"
#include "console/forms/TextoTela.h"

using namespace comum;
using namespace console;

namespace formularios {

FormEdGrava::FormEdGrava(ContextoConsole& ctx, QWidget* pai) : QDialog(pai), ctx_(ctx) {
    setObjectName("FormEdGrava");
    setWindowTitle(Tr("Edição de gravação"));
    auto* campos = new QFormLayout;
    // Only editable fields get the 30-character limit; the disabled ones are filled by code, so
    // their texts are not cut.
    auto edit = [&](const char* nome, const char* rotulo, bool editavel) {
        auto* e = new QLineEdit(this);
        e->setObjectName(nome);
        e->setEnabled(editavel);
        if (editavel) e->setMaxLength(30);
        campos->addRow(Tr(rotulo), e);
        return e;
    };
    edRamal = edit("edRamal", "Ramal", false);
    edData = edit("edData", "Data", false);
    edFone = edit("edFone", "Telefone", false);
    edDuracao = edit("edDuracao", "Duração", false);
    edGrupo = edit("edGrupo", "Grupo", false);
    edLiga = edit("edLiga", "Ligação", false);
    edCliente = edit("edCliente", "Contato", true);
    edIdentificador = edit("edIdentificador", "Identificador", true);
    const BotoesOkCancelar botoes = LinhaOkCancelar(this, false);
    btnOk = botoes.ok;
    btnCancelar = botoes.cancelar;
    auto* l = new QVBoxLayout(this);
    l->addLayout(campos);
    l->addLayout(botoes.linha);
    connect(btnOk, &QPushButton::clicked, this, &FormEdGrava::BtnOkClick);
    connect(btnCancelar, &QPushButton::clicked, this, &QDialog::reject);
}

// Focus goes to the identifier each time the dialog is shown, after the base class has handled the
// event.
void FormEdGrava::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    edIdentificador->setFocus();
}

bool FormEdGrava::SalvaEdicao() {
    std::string erro;
    // The phone number is taken from its read-only field, so the caller's text is what gets saved
    // with the contact and identifier.
    if (SalvaEdicaoGravacao(ctx_.dados, CodigoGravacao, edCliente->text().toStdString(),
                            edFone->text().toStdString(), edIdentificador->text().toStdString(),
                            erro))
        return true;
    ctx_.mensagens.Mostra(TipoMensagem::Erro,
                          Traduz("Não foi possível salvar informações de gravação"));
    return false;
}

void FormEdGrava::BtnOkClick() {
    // With no database connection the click does nothing: no message is shown and the dialog stays
    // open.
    if (ctx_.dados.BaseConectada() && SalvaEdicao()) accept();
}

}  // namespace formularios
