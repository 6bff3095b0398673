/*
 * Builds the "Apagar registros" window, fills its three-row summary grid from the unit's database
 * and turns the controls into a deletion request that ApagaRegistros carries out. Abre sets the
 * unit and loads the grid before exec; each show then resets the controls and starts TimerEventos,
 * whose ticks reload the grid only when ctx_.dados.EventoGravacao was raised. Choosing another
 * unit through spBtnCentraisClick reloads and resets the same way. btnApagarClick stops the timer
 * for the whole check, confirm and delete path, and a scope guard restarts it on every way out
 * while the window is still visible.
 */
#include "console/forms/FormApagaReg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "common/Texto.h"
#include "common/db/OperacaoHistorico.h"
#include "console/MDados.h"
#include "console/forms/AbreAjuda.h"
#include "console/forms/ContextoConsole.h"
#include "console/forms/TrabalhoComProgresso.h"
#include "console/forms/KitJanela.h"
#include "console/forms/EscolheCentral.h"
#include "console/forms/TextoTela.h"

using namespace comum;
using namespace bd;
using namespace console;

namespace formularios {

FormApagaReg::FormApagaReg(ContextoConsole& ctx, QWidget* pai) : JanelaCentral(ctx, pai) {
    setObjectName("FormApagaReg");
    setWindowTitle(Tr("Apagar registros"));
    // Three rows, one per call type in the order originadas, recebidas, internas, and four columns
    // (title, first, last, count); CarregaGridInfo fills every cell.
    gridInfo = new QTableWidget(3, 4, this);
    gridInfo->setObjectName("gridInfo");
    gridInfo->setHorizontalHeaderLabels(
        {QString::fromUtf8("Registros armazenados"), QString::fromUtf8("Primeiro registro"),
         QString::fromUtf8("Último registro"), QString::fromUtf8("Nº de registros")});
    gridInfo->verticalHeader()->hide();
    gridInfo->setEditTriggers(QAbstractItemView::NoEditTriggers);
    gridInfo->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    gridInfo->horizontalHeader()->setStretchLastSection(true);
    // With the Fixed vertical policy the grid stays as tall as its three rows, and the stretch
    // added below the fields takes the spare height instead.
    gridInfo->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    gridInfo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    cbDelOri = new QCheckBox(Tr("Registros de chamadas originadas"), this);
    cbDelOri->setObjectName("cbDelOri");
    cbDelRec = new QCheckBox(Tr("Registros de chamadas recebidas"), this);
    cbDelRec->setObjectName("cbDelRec");
    cbDelInt = new QCheckBox(Tr("Registros de chamadas internas"), this);
    cbDelInt->setObjectName("cbDelInt");
    cbxFiltro = new QComboBox(this);
    cbxFiltro->setObjectName("cbxFiltro");
    // The empty first item is index 0, meaning no filter; Pedido casts the current index straight
    // to FiltroApagamento, so the order of these items must follow that enumeration's values.
    cbxFiltro->addItems(
        {QString(), Tr("Cliente"), Tr("CNPJ"), Tr("Grupo"), Tr("Ramal"), Tr("Telefone")});
    edItem = new QLineEdit(this);
    edItem->setObjectName("edItem");
    edItem->setMaxLength(30);
    CamposData(this, dtIni, dtFim);
    CamposHora(this, hrIni, hrFim);
    btnApagar = Nomeado(new QPushButton(TrLNG("&Apagar"), this), "btnApagar");
    btnOk = Nomeado(new QPushButton(TrLNG("&Ok"), this), "btnOk");
    btnAjuda = Nomeado(new QPushButton(TrLNG("A&juda"), this), "btnAjuda");

    auto* topo = LinhaCentral(this, meCentral, spBtnCentrais);
    auto* campos = new QGridLayout;
    campos->addWidget(cbDelOri, 0, 0, 1, 3);
    campos->addWidget(cbDelRec, 1, 0, 1, 3);
    campos->addWidget(cbDelInt, 2, 0, 1, 3);
    campos->addWidget(new QLabel(Tr("Filtro"), this), 3, 0);
    campos->addWidget(cbxFiltro, 3, 1);
    campos->addWidget(new QLabel(Tr("Item"), this), 3, 2);
    campos->addWidget(edItem, 3, 3, 1, 2);
    campos->addWidget(new QLabel(Tr("Período"), this), 4, 0);
    campos->addWidget(dtIni, 4, 1);
    campos->addWidget(hrIni, 4, 2);
    campos->addWidget(new QLabel(Tr("até"), this), 4, 3);
    campos->addWidget(dtFim, 4, 4);
    campos->addWidget(hrFim, 4, 5);
    auto* botoes = new QHBoxLayout;
    botoes->addStretch();
    for (QPushButton* b : {btnApagar, btnOk, btnAjuda}) botoes->addWidget(b);
    auto* l = new QVBoxLayout(this);
    l->addLayout(topo);
    l->addWidget(gridInfo);
    l->addLayout(campos);
    l->addStretch();
    l->addLayout(botoes);
    resize(640, 380);

    connect(btnApagar, &QPushButton::clicked, this, &FormApagaReg::btnApagarClick);
    // Ok only closes the dialog; nothing is deleted except through btnApagar.
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnAjuda, &QPushButton::clicked, this,
            [this] { AbreAjuda(ContextoAjuda::Apagamento, ctx_.mensagens); });
    // The timer is only connected here; Reinicia starts it on each show.
    connect(TimerEventos, &QTimer::timeout, this, &FormApagaReg::TimerEventosTimer);
}

// The grid is loaded before exec, so it is already filled when showEvent runs Reinicia, which
// reads Resumo for the default date; returns exec's result.
int FormApagaReg::Abre(int codigo, const std::string& nome) {
    DefineCentral(codigo, nome);
    CarregaGridInfo();
    return exec();
}

void FormApagaReg::CarregaGridInfo() {
    static const char* const titulos[3] = {"Chamadas originadas", "Chamadas recebidas",
                                           "Chamadas internas"};
    // Resetting first means a disconnected unit or database never leaves the previous unit's
    // figures in the grid or in the counts below.
    Resumo = {};
    if (UnidadeConectada() && ctx_.dados.BaseConectada())
        Resumo = CarregaResumoRegistros(ctx_.dados);
    for (int i = 0; i < 3; ++i) {
        const ResumoTipo& t = Resumo[static_cast<std::size_t>(i)];
        const std::string celulas[4] = {Traduz(titulos[i]), t.primeiro, t.ultimo, t.quantidade};
        for (int c = 0; c < 4; ++c) {
            // The table takes ownership of each new item.
            auto* item = new QTableWidgetItem(QString::fromStdString(celulas[c]));
            // Only the title column keeps the default alignment; dates and count are centred.
            if (c > 0) item->setTextAlignment(Qt::AlignCenter);
            gridInfo->setItem(i, c, item);
        }
    }
    QuantidadeOriginadas = Resumo[0].Quantidade();
    QuantidadeRecebidas = Resumo[1].Quantidade();
    QuantidadeInternas = Resumo[2].Quantidade();
}

void FormApagaReg::Reinicia() {
    // Both dates get the same day and the times cover it from 00:00:00 to 23:59:59, so the default
    // period is exactly one whole day.
    const DataHora d = DataInicialApagamento(Resumo, Agora());
    const QDate q(d.ano, d.mes, d.dia);
    dtIni->setDate(q);
    dtFim->setDate(q);
    hrIni->setTime(QTime(0, 0, 0));
    hrFim->setTime(QTime(23, 59, 59));
    // No type is checked after a reset, so a deletion always needs the user to tick at least one.
    for (QCheckBox* c : {cbDelOri, cbDelRec, cbDelInt}) c->setChecked(false);
    cbxFiltro->setCurrentIndex(0);
    edItem->clear();
    // Clearing the flag before the timer starts keeps an event raised while the window was hidden
    // from causing an immediate reload.
    ctx_.dados.EventoGravacao = false;
    TimerEventos->start();
}

void FormApagaReg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Runs on every show because the dialog is made once and reused.
    Reinicia();
}

void FormApagaReg::TimerEventosTimer() {
    if (!ctx_.dados.EventoGravacao) return;
    // The flag is cleared before the reload, so however many events arrived between ticks the grid
    // reloads at most once per tick.
    ctx_.dados.EventoGravacao = false;
    CarregaGridInfo();
}

void FormApagaReg::spBtnCentraisClick() {
    int codigo = 0;
    std::string nome;
    const TrocaCentral r = EscolheCentral(ctx_, codigo, nome);
    if (r == TrocaCentral::Cancelada) return;
    // Only a connected unit keeps its code; any other outcome but Cancelada sets code 0 with the
    // chosen name, and the grid then reloads empty.
    DefineCentral(r == TrocaCentral::Conectada ? codigo : 0, nome);
    CarregaGridInfo();
    Reinicia();
}

PedidoApagamento FormApagaReg::Pedido() const {
    PedidoApagamento p;
    p.originadas = cbDelOri->isChecked();
    p.recebidas = cbDelRec->isChecked();
    p.internas = cbDelInt->isChecked();
    p.inicio = JuntaDataHora(dtIni->date(), hrIni->time());
    p.fim = JuntaDataHora(dtFim->date(), hrFim->time());
    p.filtro = static_cast<FiltroApagamento>(cbxFiltro->currentIndex());
    p.item = edItem->text().toStdString();
    // palavraFiltro is the visible text of the filter; with index 0 it is the empty first item.
    p.palavraFiltro = cbxFiltro->currentText().toStdString();
    return p;
}

void FormApagaReg::btnApagarClick() {
    // Reloading first means the checks and the confirmation below see the unit as it stands now.
    CarregaGridInfo();
    // No reload while the request is checked, asked and carried out; on every
    // way out the summary follows the unit again (unless the window closed
    // meanwhile).
    TimerEventos->stop();
    // Destroyed on every return below, also on the early ones, so the timer is restarted whichever
    // way the method ends.
    struct Religa {
        FormApagaReg* f;
        ~Religa() {
            if (f->isVisible()) f->TimerEventos->start();
        }
    } religa{this};
    const PedidoApagamento p = Pedido();
    // An empty string means the request passed; otherwise its message is shown and nothing is
    // deleted.
    if (const std::string erro = VerificaPedido(p); !erro.empty()) {
        ctx_.mensagens.Mostra(TipoMensagem::Erro, erro);
        return;
    }
    if (!UnidadeConectada()) {
        ctx_.mensagens.Mostra(TipoMensagem::Erro, Traduz("Nenhuma central conectada"));
        return;
    }
    // The history rows need the main connection: without it nothing is
    // deleted. The reload above already said the database is down.
    if (ctx_.dados.EstadoConexao() != Conectado) return;
    // Any answer other than Sim cancels without deleting.
    if (ctx_.mensagens.Mostra(TipoMensagem::Confirmacao, TextoConfirmacao(p)) !=
        RespostaMensagem::Sim)
        return;
    // Both buttons stay disabled while ApagaRegistros runs through the window's executor, so a
    // second deletion cannot start and OK cannot close the dialog meanwhile.
    btnOk->setEnabled(false);
    btnApagar->setEnabled(false);
    const ResultadoApagamento r = ApagaRegistros(ctx_.dados, CodigoPABX, p, ExecutorDaJanela(this));
    // Reloaded whether the deletion worked or not, so the grid shows what really remains.
    CarregaGridInfo();
    if (!r.ok) {
        ctx_.mensagens.Mostra(TipoMensagem::Erro,
                              Traduz("Não foi possível apagar os registros") + "\n" + r.erro);
    } else {
        // One history row per type that lost rows, with operation RemovidoOriginadas + i: i = 1
        // (recebidas) writes RemovidoOriginadas + 1, so the three codes must be consecutive in
        // grid order; a type with 0 removed writes none.
        for (std::size_t i = 0; i < 3; ++i)
            if (r.removidas[i] > 0)
                ctx_.RegistraHistorico(static_cast<int>(Operacao::RemovidoOriginadas + i),
                                       ResultadoApagamento::Detalhe(r.removidas[i], p));
        ctx_.mensagens.Mostra(TipoMensagem::Informacao, Traduz("Operação realizada.") + " " +
                                                            std::to_string(r.Total()) + " " +
                                                            Traduz("registros removidos"));
    }
    btnOk->setEnabled(true);
    btnApagar->setEnabled(true);
}

}  // namespace formularios
