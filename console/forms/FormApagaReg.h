#pragma once
// "Apagar registros": a unit's per-type statistics (kept current while the
// window is open) and the deletion of its recordings by type and period,
// optionally narrowed by a filter; the logic is in console/ApagaRegistros.
// Made once; opened modally by Abre after the opener connected the unit's
// database (JanelaCentral). Main thread only.

#include <array>
#include <string>

#include "console/ApagaRegistros.h"
#include "console/forms/JanelaCentral.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTimeEdit;

namespace formularios {

struct ContextoConsole;

class FormApagaReg final : public JanelaCentral {
  public:
    explicit FormApagaReg(ContextoConsole& ctx, QWidget* pai = nullptr);

    int Abre(int codigo, const std::string& nome);

    void CarregaGridInfo();
    void btnApagarClick();
    void spBtnCentraisClick() override;
    void TimerEventosTimer();
    // The request as the controls stand.
    console::PedidoApagamento Pedido() const;

    int QuantidadeOriginadas = 0, QuantidadeRecebidas = 0, QuantidadeInternas = 0;
    std::array<console::ResumoTipo, 3> Resumo;

    QTableWidget* gridInfo = nullptr;
    QCheckBox *cbDelOri = nullptr, *cbDelRec = nullptr, *cbDelInt = nullptr;
    QComboBox* cbxFiltro = nullptr;
    QLineEdit* edItem = nullptr;
    QDateEdit *dtIni = nullptr, *dtFim = nullptr;
    QTimeEdit *hrIni = nullptr, *hrFim = nullptr;
    QPushButton *btnApagar = nullptr, *btnOk = nullptr, *btnAjuda = nullptr;

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    void Reinicia();
};

}  // namespace formularios
