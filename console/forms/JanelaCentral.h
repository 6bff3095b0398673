#pragma once
// A window over one unit's database, picked with EscolheCentral: the unit's
// name (meCentral, read-only; a key typed in it opens the picker) and the
// button that picks another (spBtnCentrais), and the reload timer, which
// stops when the window closes. Every action first checks that the
// connected unit is still CodigoPABX (UnidadeConectada): after a failed
// change of unit the window shows no unit and refuses them. The recordings
// and the deletion windows are made of it. Main thread only.

#include <QDialog>
#include <string>

class QLineEdit;
class QPushButton;
class QTimer;

namespace formularios {

struct ContextoConsole;

class JanelaCentral : public QDialog {
  public:
    // The unit shown and its name; false (no unit shown) when `codigo` is
    // not the connected unit.
    bool DefineCentral(int codigo, const std::string& nome);
    bool UnidadeConectada() const;
    // Opens the picker and shows what it chose.
    virtual void spBtnCentraisClick() = 0;

    int CodigoPABX = 0;
    QLineEdit* meCentral = nullptr;
    QPushButton* spBtnCentrais = nullptr;
    QTimer* TimerEventos = nullptr;

  protected:
    JanelaCentral(ContextoConsole& ctx, QWidget* pai);
    void done(int r) override;
    void keyPressEvent(QKeyEvent* e) override;

    ContextoConsole& ctx_;
};

}  // namespace formularios
