/*
 * Small builders the windows share: named buttons, button rows, Ok/Cancel rows and dialogs, period
 * fields, the reload timer, the unit row and list grids. Each one creates, names and configures
 * widgets and returns them, or a layout, for the caller to place; nothing is kept here. Ampulheta
 * is a scope guard for the wait cursor.
 */
#include "console/forms/KitJanela.h"

#include <QApplication>
#include <QDateEdit>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "console/forms/TextoTela.h"

namespace formularios {

QPushButton* BotaoNomeado(QWidget* pai, const char* nome, const char* texto) {
    auto* b = new QPushButton(TrLNG(texto), pai);
    b->setObjectName(nome);
    // Without this, the focused button would turn default and take Enter from the window's chosen
    // default button.
    b->setAutoDefault(false);
    return b;
}

QHBoxLayout* LinhaBotoes(std::initializer_list<QPushButton*> botoes) {
    auto* l = new QHBoxLayout;
    // The stretch goes first, so the buttons sit at the right end, in the given order.
    l->addStretch();
    for (QPushButton* b : botoes) l->addWidget(b);
    return l;
}

BotoesOkCancelar LinhaOkCancelar(QWidget* pai, bool okPadrao) {
    auto* ok = Nomeado(new QPushButton(TrLNG("&Ok"), pai), "btnOk");
    ok->setDefault(okPadrao);
    // Cancelar keeps Qt's default button settings; the caller wires both clicks.
    auto* cancelar = Nomeado(new QPushButton(TrLNG("&Cancelar"), pai), "btnCancelar");
    return {ok, cancelar, LinhaBotoes({ok, cancelar})};
}

BotoesOkCancelar DialogoOkCancelar(QDialog* dialogo, QWidget* conteudo, int largura) {
    const BotoesOkCancelar botoes = LinhaOkCancelar(dialogo);
    auto* l = new QVBoxLayout(dialogo);
    l->addWidget(conteudo);
    l->addLayout(botoes.linha);
    // Width is at least `largura`: a size hint of 300×120 with largura 400 gives 400×120, while
    // 500×120 stays as it is; the size is then fixed.
    dialogo->setFixedSize(dialogo->sizeHint().expandedTo(QSize(largura, 0)));
    // Only Cancelar is wired; the caller decides what Ok does.
    QObject::connect(botoes.cancelar, &QPushButton::clicked, dialogo, &QDialog::reject);
    return botoes;
}

QTimer* TimerRecarga(QObject* pai) {
    auto* t = Nomeado(new QTimer(pai), "TimerEventos");
    // 5000 ms; the caller starts and stops it.
    t->setInterval(5000);
    return t;
}

void CamposData(QWidget* pai, QDateEdit*& inicio, QDateEdit*& fim) {
    inicio = Nomeado(new QDateEdit(pai), "dtIni");
    fim = Nomeado(new QDateEdit(pai), "dtFim");
    for (QDateEdit* d : {inicio, fim}) {
        d->setDisplayFormat("dd/MM/yyyy");
        d->setCalendarPopup(true);
    }
}

void CamposHora(QWidget* pai, QTimeEdit*& inicio, QTimeEdit*& fim) {
    inicio = Nomeado(new QTimeEdit(pai), "hrIni");
    fim = Nomeado(new QTimeEdit(pai), "hrFim");
    for (QTimeEdit* t : {inicio, fim}) t->setDisplayFormat("HH:mm:ss");
}

comum::DataHora JuntaDataHora(const QDate& d, const QTime& t) {
    // Date from `d`, time from `t`, milliseconds 0.
    return comum::DataHora{d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), 0};
}

QHBoxLayout* LinhaCentral(QWidget* pai, QLineEdit* nome, QPushButton* escolhe) {
    auto* l = new QHBoxLayout;
    l->addWidget(new QLabel(Tr("Central"), pai));
    l->addWidget(nome, 1);
    l->addWidget(escolhe);
    return l;
}

void ComoLista(QTableView* grade) {
    grade->setSelectionBehavior(QAbstractItemView::SelectRows);
    grade->setSelectionMode(QAbstractItemView::SingleSelection);
    grade->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grade->verticalHeader()->hide();
    grade->horizontalHeader()->setStretchLastSection(true);
}

QTableWidget* GradeLista(QWidget* pai, const QStringList& colunas, int linhas) {
    // One column per title.
    auto* g = new QTableWidget(linhas, static_cast<int>(colunas.size()), pai);
    g->setObjectName("GridItens");
    g->setHorizontalHeaderLabels(colunas);
    ComoLista(g);
    return g;
}

// Override cursors stack, so nested Ampulhetas each undo only their own.
Ampulheta::Ampulheta() { QApplication::setOverrideCursor(Qt::WaitCursor); }

Ampulheta::~Ampulheta() { QApplication::restoreOverrideCursor(); }

}  // namespace formularios
