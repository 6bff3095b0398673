/*
 * Base for windows tied to one PABX unit. It builds the unit name field, the picker button and a
 * stopped reload timer. It keeps CodigoPABX in step with the unit the data module is connected to,
 * and it routes typed keys in the name field to the subclass's picker.
 */
#include "console/forms/JanelaCentral.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "console/MDados.h"
#include "console/forms/ContextoConsole.h"
#include "console/forms/KitJanela.h"
#include "console/forms/TextoTela.h"

namespace formularios {

JanelaCentral::JanelaCentral(ContextoConsole& ctx, QWidget* pai) : QDialog(pai), ctx_(ctx) {
    meCentral = Nomeado(new QLineEdit(this), "meCentral");
    meCentral->setReadOnly(true);
    spBtnCentrais = Nomeado(new QPushButton(TrLNG("&Central"), this), "spBtnCentrais");
    // Created stopped; done stops it on every way out.
    TimerEventos = TimerRecarga(this);
    connect(spBtnCentrais, &QPushButton::clicked, this, [this] { spBtnCentraisClick(); });
}

bool JanelaCentral::UnidadeConectada() const {
    // All three must hold: a unit was set, a unit database is connected, and it is the same unit.
    return CodigoPABX > 0 && ctx_.dados.BasePABXConectada() &&
           ctx_.dados.CodigoPABX() == CodigoPABX;
}

bool JanelaCentral::DefineCentral(int codigo, const std::string& nome) {
    // Cleared first, so every refusal below leaves no unit shown and UnidadeConectada false.
    CodigoPABX = 0;
    meCentral->clear();
    if (codigo <= 0 || !ctx_.dados.BasePABXConectada() || ctx_.dados.CodigoPABX() != codigo)
        return false;
    CodigoPABX = codigo;
    meCentral->setText(QString::fromStdString(nome));
    return true;
}

void JanelaCentral::done(int r) {
    // accept, reject and Escape all end here, so the timer never fires on a closed window.
    TimerEventos->stop();
    QDialog::done(r);
}

void JanelaCentral::keyPressEvent(QKeyEvent* e) {
    // Only keys that produce text open the picker; arrows and Tab, which have none, keep their
    // usual meaning.
    if (meCentral->hasFocus() && !e->text().isEmpty()) {
        spBtnCentraisClick();
        return;
    }
    QDialog::keyPressEvent(e);
}

}  // namespace formularios
