/*
 * Runs a database migration inside a modal window and shows its progress as it goes. The
 * constructor hooks the window into the MigracaoBD's Progresso and ProcessaMensagens callbacks,
 * and the destructor unhooks them. showEvent arms a single-shot timer, and the timer's slot runs
 * the whole migration on the main thread. After that it shows the final message and sets
 * terminou_, which is the only thing that unlocks btnOk and reject.
 */
#include "console/forms/FormUpGrade.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "console/MigracaoBD.h"
#include "console/forms/TextoTela.h"

using namespace console;

namespace formularios {

FormUpGrade::FormUpGrade(MigracaoBD* migracao, QWidget* pai) : QDialog(pai), migracao_(migracao) {
    setObjectName("FormUpGrade");
    LabelUpgrade = new QLabel(this);
    LabelUpgrade->setObjectName("LabelUpgrade");
    LabelUpgrade->setWordWrap(true);
    LabelUpgrade->setMinimumWidth(420);
    LabelUpgrade->setMinimumHeight(60);
    btnOk = new QPushButton(this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    // With no migration there is nothing to wait for, so Ok is usable at once; otherwise it stays
    // disabled until TimerUpgradeTimer ends.
    btnOk->setEnabled(migracao_ == nullptr);
    TimerUpgrade = new QTimer(this);
    TimerUpgrade->setObjectName("TimerUpgrade");
    // 10 ms after the show, so the window is painted before Executa blocks the main thread.
    TimerUpgrade->setInterval(10);
    TimerUpgrade->setSingleShot(true);
    auto* botoes = new QHBoxLayout;
    botoes->addStretch();
    botoes->addWidget(btnOk);
    botoes->addStretch();
    auto* l = new QVBoxLayout(this);
    l->addWidget(LabelUpgrade);
    l->addLayout(botoes);
    l->setSizeConstraint(QLayout::SetFixedSize);
    connect(btnOk, &QPushButton::clicked, this, &FormUpGrade::btnOkClick);
    connect(TimerUpgrade, &QTimer::timeout, this, &FormUpGrade::TimerUpgradeTimer);
    if (migracao_) {
        // The migration calls this from inside Executa, on the main thread; repaint draws the text
        // now instead of waiting for an event loop that is not running.
        migracao_->Progresso = [this](const std::string& t) {
            LabelUpgrade->setText(QString::fromStdString(t));
            LabelUpgrade->repaint();
        };
        migracao_->ProcessaMensagens = [] {
            // Lets paint and timer events through for up to 20 ms per call while ignoring clicks
            // and keys, so the user cannot act on the window mid-migration.
            QApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
        };
    }
}

// The callbacks capture `this` and the migration outlives the window, so they are cleared before
// the window goes.
FormUpGrade::~FormUpGrade() {
    if (migracao_) {
        migracao_->Progresso = nullptr;
        migracao_->ProcessaMensagens = nullptr;
    }
}

void FormUpGrade::showEvent(QShowEvent* e) {
    setWindowTitle(Tr("Atualização da base de dados"));
    btnOk->setText(TrLNG("&Ok"));
    QDialog::showEvent(e);
    // terminou_ keeps a second show after the end from running the migration again.
    if (migracao_ && !terminou_) TimerUpgrade->start();
}

void FormUpGrade::TimerUpgradeTimer() {
    // The timer is already single-shot; stopping it here also covers a timer restarted by an event
    // processed during Executa.
    TimerUpgrade->stop();
    if (!migracao_ || terminou_) return;
    migracao_->Executa();
    // Replaces the last progress line with the migration's final message.
    LabelUpgrade->setText(QString::fromStdString(migracao_->Mensagem()));
    terminou_ = true;
    btnOk->setEnabled(true);
    btnOk->setFocus();
}

void FormUpGrade::btnOkClick() {
    if (migracao_ && !terminou_) return;
    accept();
}

void FormUpGrade::reject() {
    if (migracao_ && !terminou_) return;
    QDialog::reject();
}

}  // namespace formularios
