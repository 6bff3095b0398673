#pragma once
// The pieces the windows build themselves from, so each window only says
// what it holds: a named push button with a translated caption, a row of
// buttons pushed to the right (the Ok/Cancel row), a read-only list grid
// selecting whole rows, the period fields, the reload timer, the unit row,
// and the hourglass shown while a scope runs.
// Main thread only.

#include <QStringList>
#include <initializer_list>

#include "common/DataHora.h"

class QDate;
class QDateEdit;
class QDialog;
class QHBoxLayout;
class QLineEdit;
class QObject;
class QPushButton;
class QTableView;
class QTableWidget;
class QTime;
class QTimeEdit;
class QTimer;
class QWidget;

namespace formularios {

// The widget, given its object name (tests and the pictures find it by it).
template <class W> W* Nomeado(W* w, const char* nome) {
    w->setObjectName(nome);
    return w;
}

// A push button named `nome` with a translated caption ("&" marks the
// accelerator); it never becomes the default button on its own.
QPushButton* BotaoNomeado(QWidget* pai, const char* nome, const char* texto);

// The buttons side by side, right-aligned (Ok, Cancelar, Ajuda...).
QHBoxLayout* LinhaBotoes(std::initializer_list<QPushButton*> botoes);

// A dialog's "&Ok" and "&Cancelar" buttons (btnOk, btnCancelar), plain
// dialog buttons (Enter presses the one that has the focus), and their row.
// `okPadrao`: Ok is the default button.
struct BotoesOkCancelar {
    QPushButton* ok;
    QPushButton* cancelar;
    QHBoxLayout* linha;
};
BotoesOkCancelar LinhaOkCancelar(QWidget* pai, bool okPadrao = true);

// A small dialog of a fixed size, at least `largura` wide: `conteudo` over
// the Ok/Cancelar row (Ok the default button); Cancelar rejects it.
BotoesOkCancelar DialogoOkCancelar(QDialog* dialogo, QWidget* conteudo, int largura);

// The window's reload timer ("TimerEventos", every 5 s, not started).
QTimer* TimerRecarga(QObject* pai);

// A period's date fields (dtIni, dtFim: dd/MM/yyyy with a calendar) and its
// time fields (hrIni, hrFim: HH:mm:ss).
void CamposData(QWidget* pai, QDateEdit*& inicio, QDateEdit*& fim);
void CamposHora(QWidget* pai, QTimeEdit*& inicio, QTimeEdit*& fim);
comum::DataHora JuntaDataHora(const QDate& d, const QTime& t);

// The "Central" row: its label, the unit's name field stretched, the button
// that picks another.
QHBoxLayout* LinhaCentral(QWidget* pai, QLineEdit* nome, QPushButton* escolhe);

// A grid read as a list: no editing, one whole row selected at a time, no
// row numbers, the last column stretched.
void ComoLista(QTableView* grade);

// A grid named "GridItens" with these column titles and `linhas` rows: no
// editing, one whole row selected at a time, no row numbers, the last
// column stretched (ComoLista).
QTableWidget* GradeLista(QWidget* pai, const QStringList& colunas, int linhas = 0);

// The hourglass for as long as the object lives.
class Ampulheta {
  public:
    Ampulheta();
    ~Ampulheta();
    Ampulheta(const Ampulheta&) = delete;
    Ampulheta& operator=(const Ampulheta&) = delete;
};

}  // namespace formularios
