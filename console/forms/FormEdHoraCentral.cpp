/*
 * Asks for one download window: a start time typed into a masked field, plus an optional time
 * limit and an optional repetition. Each of those two is picked from a combo of durations and is
 * enabled by its check box. The combos hold minutes as item data, and Duracao turns a box and
 * combo pair into minutes, or 0 when the box is unchecked. Prepara resets the start and limit
 * before reuse. OK parses the start, and refuses it with an information message if it is
 * unreadable or already listed; otherwise it stores HoraInicio and accepts.
 */
#include "console/forms/FormEdHoraCentral.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/EdicaoCentral.h"
#include "console/Mensageiro.h"
#include "console/forms/TextoTela.h"

using namespace comum;
using namespace console;

namespace formularios {

namespace {

QComboBox* Combo(const std::vector<ItemDuracao>& itens, const char* nome, QWidget* pai) {
    auto* c = new QComboBox(pai);
    c->setObjectName(nome);
    // The durations are shown as they stand.
    for (const ItemDuracao& i : itens) c->addItem(QString::fromUtf8(i.texto), i.minutos);
    return c;
}

int Duracao(const QCheckBox* caixa, const QComboBox* combo) {
    // An unchecked box gives 0 whatever the combo shows; checked, with an item carrying 30
    // minutes, it gives 30.
    return caixa->isChecked() ? combo->currentData().toInt() : 0;
}

}  // namespace

FormEdHoraCentral::FormEdHoraCentral(Mensageiro& mensagens, QWidget* pai)
    : QDialog(pai), mensagens_(mensagens) {
    setObjectName("FormEdHoraCentral");
    setWindowTitle(Tr("Edição de horário de download"));
    auto* rotulo = new QLabel(Tr("Horário de início"), this);
    meHoraIni = new QLineEdit(this);
    meHoraIni->setObjectName("meHoraIni");
    // In Qt's mask syntax, "09:99" makes the first hour digit optional and the other three digits
    // required, with '_' shown for blanks; whether the hour and minutes make a valid time is left
    // to LeHoraInicio.
    meHoraIni->setInputMask("09:99;_");
    meHoraIni->setText("00:00");
    checkLimiteTempo = new QCheckBox(Tr("Limite de tempo de download"), this);
    checkLimiteTempo->setObjectName("checkLimiteTempo");
    comboLimiteTempo = Combo(ItensLimiteTempo(), "comboLimiteTempo", this);
    checkFrequencia = new QCheckBox(Tr("Frequência de repetição de download"), this);
    checkFrequencia->setObjectName("checkFrequencia");
    comboFrequencia = Combo(ItensFrequencia(), "comboFrequencia", this);
    BtnOk = new QPushButton(TrLNG("&Ok"), this);
    BtnOk->setObjectName("BtnOk");
    BtnOk->setDefault(true);
    BtnCancelar = new QPushButton(TrLNG("&Cancelar"), this);
    BtnCancelar->setObjectName("BtnCancelar");

    auto* grade = new QGridLayout;
    grade->addWidget(rotulo, 0, 0);
    grade->addWidget(meHoraIni, 0, 1);
    grade->addWidget(checkLimiteTempo, 1, 0);
    grade->addWidget(comboLimiteTempo, 1, 1);
    grade->addWidget(checkFrequencia, 2, 0);
    grade->addWidget(comboFrequencia, 2, 1);
    auto* botoes = new QHBoxLayout;
    botoes->addStretch();
    botoes->addWidget(BtnOk);
    botoes->addWidget(BtnCancelar);
    auto* l = new QVBoxLayout(this);
    l->addLayout(grade);
    l->addLayout(botoes);

    // The repetition combo starts on its first item and disabled; Prepara never touches it, so on
    // later openings it keeps whatever state the user left.
    comboFrequencia->setCurrentIndex(0);
    comboFrequencia->setEnabled(false);
    Prepara();
    // These connections are made after the first Prepara, so the combos follow their boxes only
    // from here on.
    connect(checkLimiteTempo, &QCheckBox::toggled, comboLimiteTempo, &QWidget::setEnabled);
    connect(checkFrequencia, &QCheckBox::toggled, comboFrequencia, &QWidget::setEnabled);
    connect(BtnOk, &QPushButton::clicked, this, &FormEdHoraCentral::BtnOkClick);
    connect(BtnCancelar, &QPushButton::clicked, this, &QDialog::reject);
}

void FormEdHoraCentral::Prepara() {
    meHoraIni->setText("00:00");
    checkLimiteTempo->setChecked(false);
    comboLimiteTempo->setCurrentIndex(IndiceLimitePadrao);
    // The combo is disabled explicitly because toggled fires only when the box actually changes;
    // if the box was already unchecked, no signal would disable it.
    comboLimiteTempo->setEnabled(false);
}

void FormEdHoraCentral::BtnOkClick() {
    // LeHoraInicio yields no value for text that is not a time of day, which leads to the "Horário
    // de início inválido" message below.
    const std::optional<int> inicio = LeHoraInicio(meHoraIni->text().toStdString());
    // Both durations are written before the start is checked, so they change even when the start
    // is refused and the dialog stays open.
    LimiteTempo = Duracao(checkLimiteTempo, comboLimiteTempo);
    Frequencia = Duracao(checkFrequencia, comboFrequencia);
    std::string mensagem;
    if (!inicio)
        mensagem = Traduz("Horário de início inválido");
    else if (HorarioJaDefinido(*inicio, HorariosEditor))
        mensagem = Traduz("Horário já definido");
    if (!mensagem.empty()) {
        mensagens_.Mostra(TipoMensagem::Informacao, mensagem);
        return;
    }
    // HoraInicio is set only on success, so after a refusal it still holds the previous answer.
    HoraInicio = *inicio;
    accept();
}

}  // namespace formularios
