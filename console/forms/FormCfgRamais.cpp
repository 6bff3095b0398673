/*
 * Shows one PABX unit's extension recording configuration in a grid and drives its read-out from
 * the PABX through link_. CarregaConfiguracaoRamais refills the grid from the database.
 * IniciaLeitura starts the link's read-out: its progress callback moves the bar, and its end
 * callback, FimLeitura, reloads the grid and restores the buttons. While Executando is true,
 * editing, closing and choosing another unit are refused. Between read-outs, TimerEventos polls
 * ctx_.dados.EventoCadastro and reloads the grid with RamalSelecionado kept selected.
 */
#include "console/forms/FormCfgRamais.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "common/Texto.h"
#include "common/db/OperacaoHistorico.h"
#include "console/ConfigRamais.h"
#include "console/EdicaoConfigRamal.h"
#include "console/TransacaoProgramacao.h"
#include "console/UtilConsole.h"
#include "console/forms/AbreAjuda.h"
#include "console/forms/ContextoConsole.h"
#include "console/forms/KitJanela.h"
#include "console/forms/FormCentrais.h"
#include "console/forms/TextoTela.h"

using namespace comum;
using namespace bd;
using namespace console;

namespace formularios {

FormCfgRamais::FormCfgRamais(ContextoConsole& ctx, QWidget* pai)
    : QDialog(pai), ctx_(ctx), link_(ctx.dados, "Configuração de ramais") {
    setObjectName("FormCfgRamais");
    setWindowTitle(Tr("Configuração de ramais do Veruzadu"));
    GridItens = GradeLista(this,
                           {Tr("Ramal"), Tr("Atend."), Tr("Pode gravar"), Tr("Grava"),
                            Tr("Autoriza"), Tr("Ramais com permissão")},
                           1);
    btnNovo = BotaoNomeado(this, "btnNovo", "&Novo");
    btnEditar = BotaoNomeado(this, "btnEditar", "&Editar");
    btnApagar = BotaoNomeado(this, "btnApagar", "&Apagar");
    btnAtualiza = BotaoNomeado(this, "btnAtualiza", "A&tualiza");
    btnOk = BotaoNomeado(this, "btnOk", "&Ok");
    btnAjuda = BotaoNomeado(this, "btnAjuda", "A&juda");
    spBtnCentrais = BotaoNomeado(this, "spBtnCentrais", "&Central");
    meCentral = new QLineEdit(this);
    meCentral->setObjectName("meCentral");
    meCentral->setMaxLength(30);
    // The filter lets eventFilter turn typing in this field into opening the unit picker.
    meCentral->installEventFilter(this);
    LabelPABX = new QLabel(Tr("Verificando ramais configurados"), this);
    LabelPABX->setObjectName("LabelPABX");
    // The label and the progress bar stay hidden until HabilitaBotoes(false) shows them for a
    // read-out.
    LabelPABX->hide();
    AdvProgressPABX = new QProgressBar(this);
    AdvProgressPABX->setObjectName("AdvProgressPABX");
    AdvProgressPABX->hide();
    TimerEventos = TimerRecarga(this);

    auto* topo = LinhaCentral(this, meCentral, spBtnCentrais);
    auto* lado = new QVBoxLayout;
    for (QPushButton* b : {btnNovo, btnEditar, btnApagar, btnAtualiza}) lado->addWidget(b);
    lado->addStretch();
    auto* meio = new QHBoxLayout;
    meio->addWidget(GridItens, 1);
    meio->addLayout(lado);
    auto* baixo = new QHBoxLayout;
    baixo->addWidget(LabelPABX);
    baixo->addWidget(AdvProgressPABX, 1);
    baixo->addStretch();
    baixo->addWidget(btnOk);
    baixo->addWidget(btnAjuda);
    auto* l = new QVBoxLayout(this);
    l->addLayout(topo);
    l->addLayout(meio, 1);
    l->addLayout(baixo);
    resize(760, 420);

    connect(btnNovo, &QPushButton::clicked, this, &FormCfgRamais::btnNovoClick);
    connect(btnEditar, &QPushButton::clicked, this, &FormCfgRamais::btnEditarClick);
    connect(btnApagar, &QPushButton::clicked, this, &FormCfgRamais::btnApagarClick);
    connect(btnAtualiza, &QPushButton::clicked, this, &FormCfgRamais::IniciaLeitura);
    connect(spBtnCentrais, &QPushButton::clicked, this, &FormCfgRamais::spBtnCentraisClick);
    // accept ends in the overridden done, so Ok does nothing while a read-out runs.
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnAjuda, &QPushButton::clicked, this,
            [this] { AbreAjuda(ContextoAjuda::Permissoes, ctx_.mensagens); });
    // btnEditarClick ignores the cell coordinates and works on the grid's current row.
    connect(GridItens, &QTableWidget::cellDoubleClicked, this, &FormCfgRamais::btnEditarClick);
    // Remembers the clicked extension so the timer's reload can select it again. An empty first
    // cell, as in the placeholder row, leaves the previous value.
    connect(GridItens, &QTableWidget::cellClicked, this, [this](int linha, int) {
        if (const QTableWidgetItem* i = GridItens->item(linha, 0); i && !i->text().isEmpty())
            RamalSelecionado = i->text().toStdString();
    });
    connect(TimerEventos, &QTimer::timeout, this, &FormCfgRamais::TimerEventosTimer);
}

FormCfgRamais::~FormCfgRamais() = default;

bool FormCfgRamais::Executando() const { return link_.Executando(); }

// LeituraPendente is set before loading. If the unit has no rows, CarregaConfiguracaoRamais keeps
// it true, and Comeca, reached through showEvent after exec, starts a read-out at once; with rows
// it is cleared and only the timer starts.
void FormCfgRamais::Abre(int codigo, const std::string& nome) {
    CodigoPABX = codigo;
    meCentral->setText(QString::fromStdString(nome));
    setWindowTitle(Tr("Ramais do Veruzadu da central") + " " + QString::fromStdString(nome));
    LeituraPendente = true;
    CarregaConfiguracaoRamais("");
    exec();
}

std::string FormCfgRamais::RamalDaLinha() const {
    const QTableWidgetItem* i = GridItens->item(GridItens->currentRow(), 0);
    return i ? i->text().toStdString() : std::string();
}

void FormCfgRamais::CarregaConfiguracaoRamais(const std::string& ramal) {
    std::vector<LinhaConfigRamal> linhas;
    // A failed query is only logged; the grid then looks as if the unit had no rows.
    try {
        linhas = LeConfiguracaoRamais(ctx_.dados, CodigoPABX);
    } catch (const std::exception& e) {
        GravaLogConsole(std::string("Configuração de ramais: ") + e.what());
    }
    GridItens->clearContents();
    // An empty result still leaves one row without items: 0 extensions gives rowCount 1. That is
    // why row text is checked for emptiness before use.
    GridItens->setRowCount(linhas.empty() ? 1 : static_cast<int>(linhas.size()));
    int selecionada = -1;
    for (int i = 0; i < static_cast<int>(linhas.size()); ++i) {
        const LinhaConfigRamal& l = linhas[static_cast<std::size_t>(i)];
        // Columns 1 to 4 all describe the same permissao value, each by its column number passed
        // to DescricaoPermissaoRamal.
        const std::string textos[6] = {l.ramal,
                                       DescricaoPermissaoRamal(1, l.permissao),
                                       DescricaoPermissaoRamal(2, l.permissao),
                                       DescricaoPermissaoRamal(3, l.permissao),
                                       DescricaoPermissaoRamal(4, l.permissao),
                                       DescricaoRamaisPermitidos(l)};
        for (int c = 0; c < 6; ++c)
            GridItens->setItem(i, c, new QTableWidgetItem(QString::fromStdString(textos[c])));
        // If ramal is absent, or empty, the first row is selected; a repeated ramal selects its
        // last match.
        if (!ramal.empty() && l.ramal == ramal) selecionada = i;
    }
    listados_ = !linhas.empty();
    // Edit and delete stay disabled while a read-out runs, even when rows exist.
    const bool livre = !Executando();
    btnApagar->setEnabled(listados_ && livre);
    btnEditar->setEnabled(listados_ && livre);
    // A pending read-out is dropped once rows exist. For example, Abre on a unit with 3 rows
    // clears it, while 0 rows leaves it pending for Comeca.
    if (LeituraPendente) LeituraPendente = !listados_;
    if (listados_) GridItens->selectRow(selecionada >= 0 ? selecionada : 0);
}

void FormCfgRamais::PreparaInicio() {
    // Clears EventoCadastro so that changes flagged before this point do not cause a reload once
    // the timer restarts.
    TimerEventos->stop();
    RamalSelecionado.clear();
    ctx_.dados.EventoCadastro = false;
    AdvProgressPABX->setValue(0);
}

void FormCfgRamais::Comeca() {
    PreparaInicio();
    if (LeituraPendente) {
        // The flag is cleared first so that showing the window again does not start a second
        // read-out.
        LeituraPendente = false;
        IniciaLeitura();
    } else {
        TimerEventos->start();
    }
}

void FormCfgRamais::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Showing the window while a read-out runs must neither restart it nor re-enable its buttons.
    if (Executando()) return;
    btnAtualiza->setEnabled(true);
    spBtnCentrais->setEnabled(true);
    Comeca();
}

void FormCfgRamais::HabilitaBotoes(bool habilita) {
    for (QPushButton* b : {btnAtualiza, spBtnCentrais, btnNovo, btnOk, btnAjuda})
        b->setEnabled(habilita);
    // During a read-out, Ok and Help disappear and the label and progress bar take their place.
    btnOk->setVisible(habilita);
    btnAjuda->setVisible(habilita);
    LabelPABX->setVisible(!habilita);
    AdvProgressPABX->setVisible(!habilita);
    // Only the disabling side touches edit and delete; on enabling, the caller sets them from
    // listados_.
    if (!habilita) {
        btnEditar->setEnabled(false);
        btnApagar->setEnabled(false);
    }
}

void FormCfgRamais::IniciaLeitura() {
    if (Executando()) return;
    PreparaInicio();
    HabilitaBotoes(false);
    // A range of 0..1 at value 0 shows an empty bar until the first progress report brings the
    // real total.
    AdvProgressPABX->setRange(0, 1);
    AdvProgressPABX->setValue(0);
    link_.IniciaLeitura(
        CodigoPABX, false, 0,
        [this](int feitos, int total) {
            // max keeps the range valid when total is 0: total 0 with feitos 0 gives range 0..1
            // and an empty bar.
            AdvProgressPABX->setRange(0, std::max(1, total));
            AdvProgressPABX->setValue(feitos);
        },
        [this](const LinkRamais::FimLeitura& fim) { FimLeitura(fim); });
}

void FormCfgRamais::FimLeitura(const LinkRamais::FimLeitura& fim) {
    UltimaMarca = fim.marca;
    // A recording error is shown with its detail, and any other message is shown alone. Only an
    // end with MarcaConcluido and no message reloads the grid, so a failed read-out leaves the
    // displayed rows as they were.
    if (!fim.erroGravacao.empty())
        ctx_.mensagens.Mostra(TipoMensagem::Erro, Traduz(fim.mensagem) + "\n" + fim.erroGravacao);
    else if (!fim.mensagem.empty())
        ctx_.mensagens.Mostra(TipoMensagem::Erro, Traduz(fim.mensagem));
    else if (fim.marca == MarcaConcluido)
        CarregaConfiguracaoRamais("");
    HabilitaBotoes(true);
    // Edit and delete follow listados_ from the latest grid load, whether or not this read-out
    // reloaded it.
    btnEditar->setEnabled(listados_);
    btnApagar->setEnabled(listados_);
    // Polling resumes however the read-out ended.
    TimerEventos->start();
}

void FormCfgRamais::btnNovoClick() {
    // Without an editor, or during a read-out, the button does nothing.
    if (!NovoConfigRamal || Executando()) return;
    std::vector<std::string> configurados;
    // Collects the extensions already listed, skipping the empty placeholder row, and passes them
    // to the editor as the configured list.
    for (int i = 0; i < GridItens->rowCount(); ++i)
        if (const QTableWidgetItem* item = GridItens->item(i, 0); item && !item->text().isEmpty())
            configurados.push_back(item->text().toStdString());
    std::string escolhidos;
    if (!NovoConfigRamal(CodigoPABX, configurados, escolhidos)) return;
    // The history records the editor's text of the chosen extensions.
    ctx_.RegistraHistorico(Operacao::InseridoRamal, escolhidos);
    CarregaConfiguracaoRamais("");
}

void FormCfgRamais::btnEditarClick() {
    const std::string ramal = RamalDaLinha();
    if (ramal.empty() || !EditaConfigRamal || Executando()) return;
    // Delete is disabled during the edit and re-enabled only on cancel; on success the reload sets
    // it from listados_.
    btnApagar->setEnabled(false);
    std::string editado = ramal;
    if (EditaConfigRamal(CodigoPABX, editado)) {
        ctx_.RegistraHistorico(Operacao::EditadoRamal, ramal);
        // Reloads with the returned name so a renamed extension stays selected.
        CarregaConfiguracaoRamais(editado);
    } else {
        btnApagar->setEnabled(true);
    }
}

void FormCfgRamais::btnApagarClick() {
    const std::string ramal = RamalDaLinha();
    if (ramal.empty() || Executando()) return;
    if (ctx_.mensagens.Mostra(TipoMensagem::Confirmacao,
                              Traduz("Confirma exclusão da configuração de gravação do ramal") +
                                  " " + ramal + " ?") != RespostaMensagem::Sim)
        return;
    btnApagar->setEnabled(false);
    // The rows go only once the PABX took the removal: they are deleted in the
    // programming's transaction, kept only then. A removal the server refuses
    // programs nothing; the history tells only what was done.
    bool programado = false;
    try {
        TransacaoProgramacao programacao(ctx_.dados, CodigoPABX);
        // RemoveConfigRamal gives the stored word of the removed extension, or nothing when there
        // is none.
        const std::optional<std::uint16_t> palavra =
            RemoveConfigRamal(programacao.Transacao(), CodigoPABX, ramal);
        const std::vector<std::string> configurados =
            LeListaRamaisConfigurados(programacao.Transacao(), CodigoPABX);
        // The PABX keeps the bits the recording configuration does not own.
        const auto resto =
            static_cast<std::uint16_t>(palavra.value_or(0) & ~BitsConfiguracaoGravacao);
        // An empty seam counts as not programmed: Confirma is skipped and the warning below is
        // shown.
        programado = EnviaRemocaoRamal && EnviaRemocaoRamal(CodigoPABX, ramal, resto, configurados);
        if (programado) programacao.Confirma();
    } catch (const ProgramacaoOcupada& ocupada) {
        ctx_.mensagens.Mostra(TipoMensagem::Informacao, Traduz(ocupada.what()));
        CarregaConfiguracaoRamais("");
        return;
    } catch (const std::exception& e) {
        GravaLogConsole(std::string("Configuração de ramais: ") + e.what());
        // A lost connection is the main window's to tell.
        const auto* fb = dynamic_cast<const FirebirdError*>(&e);
        // The error box is skipped for SemConexaoBD and for a Firebird error that reports a lost
        // connection. Every other error is shown with the extension and its text.
        if (dynamic_cast<const SemConexaoBD*>(&e) == nullptr && !(fb && fb->ConexaoPerdida()))
            ctx_.mensagens.Mostra(
                TipoMensagem::Erro,
                Traduz("Não foi possível excluir a configuração de gravação do ramal") + " " +
                    ramal + "\n" + e.what());
        CarregaConfiguracaoRamais("");
        return;
    }
    if (programado)
        ctx_.RegistraHistorico(Operacao::RemovidoRamal, ramal);
    else
        ctx_.mensagens.Mostra(
            TipoMensagem::Aviso,
            Traduz("Não foi possível enviar ao PABX a configuração de gravação do ramal") + " " +
                ramal);
    CarregaConfiguracaoRamais("");
}

void FormCfgRamais::spBtnCentraisClick() {
    // escolhendo_ stops a second picker opening, for example when a queued call from eventFilter
    // arrives while one is already shown.
    if (escolhendo_ || Executando()) return;
    escolhendo_ = true;
    // The timer stays stopped during the choice and is restarted on each path that keeps the
    // current unit.
    TimerEventos->stop();
    std::unique_ptr<FormBuscaCentral> proprio;
    // Uses the context's shared picker when there is one; otherwise a local picker owned by
    // proprio lives until this method returns.
    FormBuscaCentral* picker = ctx_.formBuscaCentral.get();
    if (picker == nullptr)
        picker = (proprio = std::make_unique<FormBuscaCentral>(ctx_, this)).get();
    picker->CarregaItens();
    const bool escolheu = picker->exec() == QDialog::Accepted;
    escolhendo_ = false;
    if (!escolheu) {
        TimerEventos->start();
        return;
    }
    try {
        // The connection is made first, so a failure leaves CodigoPABX, the title and the grid on
        // the previous unit.
        ctx_.dados.ConectaBasePABX(picker->CodigoPABX);
    } catch (const ErroBasePABX& e) {
        ctx_.mensagens.Mostra(TipoMensagem::Erro, std::string(e.what()) + "\n" + e.detalhe);
        TimerEventos->start();
        return;
    } catch (const std::exception& e) {
        ctx_.mensagens.Mostra(TipoMensagem::Erro, e.what());
        TimerEventos->start();
        return;
    }
    CodigoPABX = picker->CodigoPABX;
    meCentral->setText(QString::fromStdString(picker->NomePABX));
    setWindowTitle(Tr("Ramais do Veruzadu da central") + " " +
                   QString::fromStdString(picker->NomePABX));
    // As in Abre, a unit with no rows is read from the PABX at once by Comeca.
    LeituraPendente = true;
    CarregaConfiguracaoRamais("");
    Comeca();
}

void FormCfgRamais::TimerEventosTimer() {
    // Reloads only when a change is flagged and no read-out runs. During a read-out the flag stays
    // set for a later tick.
    if (!ctx_.dados.EventoCadastro || Executando()) return;
    ctx_.dados.EventoCadastro = false;
    CarregaConfiguracaoRamais(RamalSelecionado);
}

void FormCfgRamais::closeEvent(QCloseEvent* e) {
    if (Executando()) {
        e->ignore();
        return;
    }
    TimerEventos->stop();
    QDialog::closeEvent(e);
}

// Covers accept, reject and Escape alike: none of them closes the window while a read-out runs.
void FormCfgRamais::done(int r) {
    // The window stays while its read-out runs.
    if (Executando()) return;
    TimerEventos->stop();
    QDialog::done(r);
}

void FormCfgRamais::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
        case Qt::Key_Insert:
            // Each shortcut acts only when its button is enabled, so the keys follow the same
            // rules as the buttons.
            if (btnNovo->isEnabled()) btnNovoClick();
            return;
        case Qt::Key_Delete:
            if (btnApagar->isEnabled()) btnApagarClick();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (btnEditar->isEnabled()) btnEditarClick();
            return;
        // Other keys, Escape included, go to QDialog, whose reject ends in the overridden done.
        default: QDialog::keyPressEvent(e);
    }
}

bool FormCfgRamais::eventFilter(QObject* o, QEvent* e) {
    // The unit is chosen in the picker, never typed.
    if (o == meCentral && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() != Qt::Key_Tab && k->key() != Qt::Key_Backtab) {
            // The picker is queued to the event loop rather than run inside the key event's
            // dispatch. Tab and Backtab still move focus.
            QTimer::singleShot(0, this, &FormCfgRamais::spBtnCentraisClick);
            return true;
        }
    }
    return QDialog::eventFilter(o, e);
}

}  // namespace formularios
