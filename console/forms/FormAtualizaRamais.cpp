/*
 * Runs the extension refresh window: showing it starts a one-second single-shot timer, whose tick
 * connects the unit's database and starts the LinkRamais read-out. The read-out's completion
 * callback stores the end mark and calls Termina, which shows any message and accepts. Until
 * Termina has run, Escape and the window's close are refused, so only the end of the refresh
 * closes it.
 */
#include "console/forms/FormAtualizaRamais.h"

#include <QCloseEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "console/ConfigRamais.h"
#include "console/UtilConsole.h"
#include "console/forms/ContextoConsole.h"
#include "console/forms/TextoTela.h"

using namespace comum;
using namespace console;

namespace formularios {

FormAtualizaRamais::FormAtualizaRamais(ContextoConsole& ctx, int codigo, QWidget* pai)
    : QDialog(pai, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), CodigoPABX(codigo),
      ctx_(ctx), link_(ctx.dados, "Atualização de ramais") {
    setObjectName("FormAtualizaRamais");
    setWindowTitle(Tr("Atualização de ramais"));
    LabelAtualizaRamais = new QLabel(Tr("Uma atualização dos ramais do PABX é necessária."), this);
    LabelAtualizaRamais->setObjectName("LabelAtualizaRamais");
    LabelAtualizaProgresso =
        new QLabel(Tr("Leitura dos ramais do PABX está em progresso. Aguarde ..."), this);
    LabelAtualizaProgresso->setObjectName("LabelAtualizaProgresso");
    auto* l = new QVBoxLayout(this);
    l->addWidget(LabelAtualizaRamais);
    l->addWidget(LabelAtualizaProgresso);
    TimerAtualiza = new QTimer(this);
    TimerAtualiza->setObjectName("TimerAtualiza");
    // The work starts one second after the show, from the event loop rather than inside showEvent.
    TimerAtualiza->setInterval(1000);
    TimerAtualiza->setSingleShot(true);
    connect(TimerAtualiza, &QTimer::timeout, this, &FormAtualizaRamais::TimerAtualizaTimer);
}

FormAtualizaRamais::~FormAtualizaRamais() = default;

void FormAtualizaRamais::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // The flags keep a later show, during or after a refresh, from starting another.
    if (!executando_ && !terminou_) TimerAtualiza->start();
}

void FormAtualizaRamais::TimerAtualizaTimer() {
    TimerAtualiza->stop();
    // Checked again at the tick, so a start queued twice still runs one refresh.
    if (executando_ || terminou_) return;
    executando_ = true;
    try {
        ctx_.dados.ConectaBasePABX(CodigoPABX);
    } catch (const std::exception& e) {
        GravaLogConsole(std::string("Atualização de ramais: ") + e.what());
        // Marca stays 0 here, and Termina shows the message and closes the window.
        Termina("Não foi possível conectar base de dados do PABX");
        return;
    }
    // A unit that does not take the connection within 10 s is not there.
    link_.IniciaLeitura(CodigoPABX, true, 10, nullptr, [this](const LinkRamais::FimLeitura& fim) {
        Marca = fim.marca;
        Termina(fim.mensagem);
    });
}

void FormAtualizaRamais::Termina(const std::string& mensagem) {
    executando_ = false;
    terminou_ = true;
    if (!mensagem.empty()) ctx_.mensagens.Mostra(TipoMensagem::Erro, Traduz(mensagem));
    accept();
}

void FormAtualizaRamais::reject() {
    // Escape does not end a refresh; the window closes itself.
    if (terminou_) QDialog::reject();
}

void FormAtualizaRamais::closeEvent(QCloseEvent* e) {
    if (!terminou_) {
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

void VerificaAtualizacaoRamais(ContextoConsole& ctx, int codigo, QWidget* pai) {
    try {
        if (!RamaisDesatualizados(ctx.dados, codigo)) return;
    } catch (const std::exception& e) {
        GravaLogConsole(std::string("VerificaAtualizacaoRamais: ") + e.what());
        return;
    }
    // Without a parent given, the window hangs on the messages' parent; it lives on the stack and
    // is destroyed when exec returns.
    FormAtualizaRamais janela(ctx, codigo, pai ? pai : ctx.mensagens.pai);
    janela.exec();
}

}  // namespace formularios
