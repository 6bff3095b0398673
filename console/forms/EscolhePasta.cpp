/*
 * Runs the folder dialog, or returns a queued answer without one, and records each call's title
 * first. The queue and the record are function-local statics that last for the whole program. A
 * queued answer comes back exactly as queued, while a chosen folder comes back with the platform's
 * native separators, such as backslashes on Windows.
 */
#include "console/forms/EscolhePasta.h"

#include <QDir>
#include <QFileDialog>
#include <deque>

namespace formularios {

namespace {

std::deque<QString>& Proximas() {
    static std::deque<QString> fila;
    return fila;
}

std::vector<QString>& Pedidas() {
    static std::vector<QString> lista;
    return lista;
}

}  // namespace

QString BrowseForFolderPath(const QString& titulo, const QString& inicial, QWidget* pai,
                            bool novaPasta) {
    Pedidas().push_back(titulo);
    if (!Proximas().empty()) {
        QString r = Proximas().front();
        Proximas().pop_front();
        return r;
    }
    QFileDialog::Options opcoes = QFileDialog::ShowDirsOnly;
    // An empty starting folder falls back to the home folder.
    QFileDialog dialogo(pai, titulo, inicial.isEmpty() ? QDir::homePath() : inicial);
    dialogo.setFileMode(QFileDialog::Directory);
    dialogo.setOptions(opcoes);
    dialogo.setObjectName("EscolhePasta");
    // ReadOnly keeps the dialog from creating folders when novaPasta is false.
    if (!novaPasta) dialogo.setOption(QFileDialog::ReadOnly);
    if (dialogo.exec() != QDialog::Accepted || dialogo.selectedFiles().isEmpty()) return {};
    return QDir::toNativeSeparators(dialogo.selectedFiles().first());
}

void ProximaPasta(const QString& resposta) { Proximas().push_back(resposta); }

const std::vector<QString>& PastasPedidas() { return Pedidas(); }

}  // namespace formularios
