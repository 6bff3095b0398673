/*
 * Searches recordings: the filter fields become a FiltroGravacoes, ModeloGravacoes runs the query,
 * and the table shows the rows. Ticks in the mark column enable Edit, Save and Play. TimerEventos
 * reloads the model when the shared data raises EventoGravacao; the reload is skipped while a
 * recording plays and is paused while rows are edited or exported. Player buttons reach Reproducao
 * only while a unit is connected. Edit walks the ticked rows through one reused FormEdGrava. Save
 * exports the ticked rows to a chosen folder, and each of these actions writes a history row.
 */
#include "console/forms/FormGravacoes.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/Texto.h"
#include "common/db/OperacaoHistorico.h"
#include "console/Acesso.h"
#include "console/ExportaGravacoes.h"
#include "console/MDados.h"
#include "console/forms/ContextoConsole.h"
#include "console/forms/TrabalhoComProgresso.h"
#include "console/forms/EscolheCentral.h"
#include "console/forms/EscolhePasta.h"
#include "console/forms/FormEdGrava.h"
#include "console/forms/KitJanela.h"
#include "console/forms/TextoTela.h"

using namespace comum;
using namespace bd;
using namespace console;

namespace formularios {

namespace {

// Rows whose duration cell holds a marker are written in red; the row being
// played in bold.
class DelegadoGravacoes final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

  protected:
    void initStyleOption(QStyleOptionViewItem* o, const QModelIndex& i) const override {
        QStyledItemDelegate::initStyleOption(o, i);
        if (i.data(ModeloGravacoes::PapelMarcador).toBool()) {
            o->palette.setColor(QPalette::Text, Qt::red);
            // HighlightedText is recoloured too, so a marked row stays red while it is selected.
            o->palette.setColor(QPalette::HighlightedText, Qt::red);
        }
        if (i.data(ModeloGravacoes::PapelTocando).toBool()) o->font.setBold(true);
    }
};

}  // namespace

FormGravacoes::FormGravacoes(ContextoConsole& ctx, QWidget* pai) : JanelaCentral(ctx, pai) {
    setObjectName("FormGravacoes");
    setWindowTitle(Tr("Pesquisa de registro de gravações"));
    modelo_ = new ModeloGravacoes(ctx.dados, this);
    // The model reports a tick change with a 1-based row; AoMarcar therefore looks the row up at
    // linha - 1.
    modelo_->AoMarcar = [this](int linha) { AoMarcar(linha); };

    CamposData(this, dtIni, dtFim);
    CamposHora(this, hrIni, hrFim);
    cbLigacao = new QComboBox(this);
    cbLigacao->setObjectName("cbLigacao");
    // Index 0, the empty item, means any call type; Filtro maps indexes 1 to 3 onto 0 to 2.
    cbLigacao->addItems({QString(), Tr("Internas"), Tr("Originadas"), Tr("Recebidas")});
    auto edit = [this](const char* nome, int max) {
        auto* e = new QLineEdit(this);
        e->setObjectName(nome);
        e->setMaxLength(max);
        return e;
    };
    meRamal = edit("meRamal", 10);
    meFone = edit("meFone", 20);
    meGrupo = edit("meGrupo", 30);
    meIdentificador = edit("meIdentificador", 30);
    meCliente = edit("meCliente", 30);
    meCNPJ = edit("meCNPJ", 20);
    btnPesquisa = new QPushButton(TrLNG("&Pesquisar"), this);
    btnPesquisa->setObjectName("btnPesquisa");
    btnLimpar = new QPushButton(TrLNG("&Limpar"), this);
    btnLimpar->setObjectName("btnLimpar");

    GridGrv = new QTableView(this);
    GridGrv->setObjectName("GridGrv");
    GridGrv->setModel(modelo_);
    GridGrv->setItemDelegate(new DelegadoGravacoes(GridGrv));
    GridGrv->setSelectionBehavior(QAbstractItemView::SelectRows);
    GridGrv->setSelectionMode(QAbstractItemView::SingleSelection);
    GridGrv->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GridGrv->verticalHeader()->hide();
    GridGrv->horizontalHeader()->setStretchLastSection(true);
    // The code column only carries the row's key: kept out of sight.
    GridGrv->setColumnHidden(ModeloGravacoes::ColCodigo, true);
    // A model reset can bring the code column back into view, so it is hidden again after each
    // reset.
    connect(modelo_, &QAbstractItemModel::modelReset, this,
            [this] { GridGrv->setColumnHidden(ModeloGravacoes::ColCodigo, true); });
    GridGrv->setColumnWidth(ModeloGravacoes::ColMarca, 24);
    GridGrv->setColumnWidth(ModeloGravacoes::ColData, 130);

    auto botao = [this](const char* nome, const char* texto) {
        auto* b = new QToolButton(this);
        b->setObjectName(nome);
        b->setText(QString::fromUtf8(texto));
        return b;
    };
    btnRewind = botao("btnRewind", "◀◀");
    btnPlay = botao("btnPlay", "▶");
    btnForward = botao("btnForward", "▶▶");
    btnStop = botao("btnStop", "■");
    TrackSound = new QSlider(Qt::Horizontal, this);
    TrackSound->setObjectName("TrackSound");
    LabelTrackIni = new QLabel("00:00:00", this);
    LabelTrackIni->setObjectName("LabelTrackIni");
    LabelTrackFim = new QLabel("00:00:00", this);
    LabelTrackFim->setObjectName("LabelTrackFim");
    LabelIncompleta = new QLabel(Tr("Lista incompleta: a pesquisa falhou"), this);
    LabelIncompleta->setObjectName("LabelIncompleta");
    LabelIncompleta->setStyleSheet("color: red");
    LabelIncompleta->hide();
    TimerPlay = new QTimer(this);
    TimerPlay->setObjectName("TimerPlay");
    btnEditar = new QPushButton(TrLNG("&Editar"), this);
    btnEditar->setObjectName("btnEditar");
    btnSalvar = new QPushButton(TrLNG("&Salvar"), this);
    btnSalvar->setObjectName("btnSalvar");
    btnFechar = new QPushButton(TrLNG("&Ok"), this);
    btnFechar->setObjectName("btnFechar");

    auto rotulo = [this](const char* texto) { return new QLabel(Tr(texto), this); };
    auto* filtros = new QGridLayout;
    filtros->addWidget(rotulo("Central"), 0, 0);
    filtros->addWidget(meCentral, 0, 1, 1, 3);
    filtros->addWidget(spBtnCentrais, 0, 4);
    filtros->addWidget(rotulo("Período"), 1, 0);
    filtros->addWidget(dtIni, 1, 1);
    filtros->addWidget(hrIni, 1, 2);
    filtros->addWidget(rotulo("até"), 1, 3);
    filtros->addWidget(dtFim, 1, 4);
    filtros->addWidget(hrFim, 1, 5);
    filtros->addWidget(rotulo("Ligação"), 2, 0);
    filtros->addWidget(cbLigacao, 2, 1);
    filtros->addWidget(rotulo("Ramal"), 2, 2);
    filtros->addWidget(meRamal, 2, 3);
    filtros->addWidget(rotulo("Telefone"), 2, 4);
    filtros->addWidget(meFone, 2, 5);
    filtros->addWidget(rotulo("Grupo"), 3, 0);
    filtros->addWidget(meGrupo, 3, 1);
    filtros->addWidget(rotulo("Identificador"), 3, 2);
    filtros->addWidget(meIdentificador, 3, 3);
    filtros->addWidget(rotulo("Contato"), 3, 4);
    filtros->addWidget(meCliente, 3, 5);
    filtros->addWidget(rotulo("CPF/CNPJ"), 4, 0);
    filtros->addWidget(meCNPJ, 4, 1);
    filtros->addWidget(btnPesquisa, 4, 4);
    filtros->addWidget(btnLimpar, 4, 5);
    auto* player = new QHBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{btnRewind, btnPlay, btnForward, btnStop,
                                                      LabelTrackIni, TrackSound, LabelTrackFim})
        player->addWidget(w);
    auto* botoes = new QHBoxLayout;
    botoes->addStretch();
    for (QPushButton* b : {btnEditar, btnSalvar, btnFechar}) botoes->addWidget(b);
    auto* l = new QVBoxLayout(this);
    l->addLayout(filtros);
    l->addWidget(GridGrv, 1);
    l->addWidget(LabelIncompleta);
    l->addLayout(player);
    l->addLayout(botoes);
    resize(900, 600);

    connect(btnPesquisa, &QPushButton::clicked, this, &FormGravacoes::btnPesquisaClick);
    connect(btnLimpar, &QPushButton::clicked, this, &FormGravacoes::btnLimparClick);
    connect(btnSalvar, &QPushButton::clicked, this, &FormGravacoes::btnSalvarClick);
    connect(btnEditar, &QPushButton::clicked, this, &FormGravacoes::btnEditarClick);
    connect(btnFechar, &QPushButton::clicked, this, &QDialog::accept);
    connect(TimerEventos, &QTimer::timeout, this, &FormGravacoes::TimerEventosTimer);
    connect(GridGrv, &QTableView::clicked, this, &FormGravacoes::AoClicarCelula);
    // Wraps a player method so that each button and the slider release do nothing when there is no
    // player or the unit is not connected.
    auto player_ = [this](void (ReproducaoGravacoes::*f)()) {
        return [this, f] {
            if (Reproducao && UnidadeConectada()) (Reproducao.get()->*f)();
        };
    };
    connect(btnPlay, &QToolButton::clicked, this, player_(&ReproducaoGravacoes::btnPlayClick));
    connect(btnStop, &QToolButton::clicked, this, player_(&ReproducaoGravacoes::btnStopClick));
    connect(btnForward, &QToolButton::clicked, this,
            player_(&ReproducaoGravacoes::btnForwardClick));
    connect(btnRewind, &QToolButton::clicked, this, player_(&ReproducaoGravacoes::btnRewindClick));
    connect(TrackSound, &QSlider::sliderReleased, this,
            player_(&ReproducaoGravacoes::TrackSoundMouseUp));
    // The playback tick needs only a player; it does not check the connection.
    connect(TimerPlay, &QTimer::timeout, this, [this] {
        if (Reproducao) Reproducao->TimerPlayTimer();
    });
    // A single editor is made here and reused by btnEditarClick for every ticked row.
    formEdGrava = std::make_unique<FormEdGrava>(ctx, this);
}

// The player is released in the destructor body, so it goes before the other members and the child
// widgets it may still refer to.
FormGravacoes::~FormGravacoes() { Reproducao.reset(); }

// The selected code lives in the model; a reference is returned so callers can assign to it
// directly.
int& FormGravacoes::CodigoSelecionado() { return modelo_->CodigoSelecionado; }

int FormGravacoes::Abre(int codigo, const std::string& nome) {
    DefineCentral(codigo, nome);
    return exec();
}

void FormGravacoes::LimpaFiltros() {
    cbLigacao->setCurrentIndex(0);
    for (QLineEdit* e : {meRamal, meFone, meGrupo, meIdentificador, meCliente, meCNPJ}) e->clear();
}

// Brings playback to rest: the timer stops, the player ends, the playing row is cleared, and the
// track controls are reset and disabled; AtualizaBotoes may later enable Play again.
void FormGravacoes::PlayerEmRepouso() {
    TimerPlay->stop();
    if (Reproducao) Reproducao->Encerra();
    modelo_->DefineLinhaTocando(0);
    TrackSound->setValue(0);
    TrackSound->setEnabled(false);
    LabelTrackIni->setText("00:00:00");
    LabelTrackFim->setText("00:00:00");
    for (QToolButton* b : {btnPlay, btnStop, btnForward, btnRewind}) b->setEnabled(false);
}

// Each showing starts blank: an idle player, empty filters, today from 00:00:00 to 23:59:59, an
// empty list, no selection, and no reloads until a search succeeds or Limpar is used.
void FormGravacoes::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    PlayerEmRepouso();
    LimpaFiltros();
    const QDate hoje = QDate::currentDate();
    dtIni->setDate(hoje);
    dtFim->setDate(hoje);
    hrIni->setTime(QTime(0, 0, 0));
    hrFim->setTime(QTime(23, 59, 59));
    modelo_->Limpa();
    CodigoSelecionado() = 0;
    AtualizaBotoes();
    TimerEventos->stop();
}

// Every way of closing (OK, Escape, or the end of Abre's exec) stops the reload timer and the
// player before the base class finishes the close.
void FormGravacoes::done(int r) {
    TimerEventos->stop();
    PlayerEmRepouso();
    JanelaCentral::done(r);
}

FiltroGravacoes FormGravacoes::Filtro() const {
    FiltroGravacoes f;
    f.inicio = JuntaDataHora(dtIni->date(), hrIni->time());
    f.fim = JuntaDataHora(dtFim->date(), hrFim->time());
    // For example, "Originadas" at index 2 gives tipoLigacao 1, and the empty item gives -1.
    f.tipoLigacao = cbLigacao->currentIndex() > 0 ? cbLigacao->currentIndex() - 1 : -1;
    auto t = [](const QLineEdit* e) { return e->text().toStdString(); };
    f.ramal = t(meRamal);
    f.telefone = t(meFone);
    f.grupo = t(meGrupo);
    f.identificador = t(meIdentificador);
    f.cliente = t(meCliente);
    f.cnpj = t(meCNPJ);
    return f;
}

void FormGravacoes::LigaRecarga(bool liga) {
    if (liga) {
        // The flag is cleared before the timer starts, so a recording filed before this point does
        // not cause an immediate reload.
        ctx_.dados.EventoGravacao = false;
        TimerEventos->start();
    } else {
        TimerEventos->stop();
    }
}

void FormGravacoes::btnPesquisaClick() {
    PlayerEmRepouso();
    TimerEventos->stop();
    // With no connected unit the list is emptied and no query runs.
    if (!UnidadeConectada()) {
        modelo_->Limpa();
        AtualizaBotoes();
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    VisaoUsuario visao;
    // Profile 1 sees every recording; other users are limited to the extensions listed for them on
    // this unit (CodigoPABX).
    visao.administrador = ctx_.UsuarioPerfil == 1;
    if (!visao.administrador) {
        Acesso acesso(ctx_.dados, ctx_.mensagens);
        visao.ramais = acesso.CarregaListaRamaisUsuarios(ctx_.UsuarioCodigo, CodigoPABX);
    }
    const bool ok = modelo_->Pesquisa(Filtro(), visao);
    // Reloading is turned on only after a successful search, so a failed one leaves the timer
    // stopped and the incomplete-list label showing.
    if (ok) LigaRecarga(true);
    // The recording selected before the search is selected again if it is still in the results.
    const int linha = modelo_->LinhaDoCodigo(CodigoSelecionado());
    if (linha >= 0) GridGrv->selectRow(linha);
    AtualizaBotoes();
    QApplication::restoreOverrideCursor();
}

void FormGravacoes::TimerEventosTimer() {
    if (!ctx_.dados.EventoGravacao) return;
    ctx_.dados.EventoGravacao = false;
    // The flag has already been cleared, so an event skipped here (no unit, or playback running)
    // is not reloaded on a later tick.
    if (!UnidadeConectada() || (Reproducao && Reproducao->Ativa())) return;
    const bool ok = modelo_->Recarrega();
    // A failed reload stops the timer until the next successful search or Limpar.
    if (!ok) TimerEventos->stop();
    const int linha = modelo_->LinhaDoCodigo(CodigoSelecionado());
    if (linha >= 0) GridGrv->selectRow(linha);
    AtualizaBotoes();
}

void FormGravacoes::btnLimparClick() {
    PlayerEmRepouso();
    // Limpar turns reloading on even though no search has run.
    LigaRecarga(true);
    LimpaFiltros();
    modelo_->Limpa();
    CodigoSelecionado() = 0;
    AtualizaBotoes();
}

void FormGravacoes::spBtnCentraisClick() {
    int codigo = 0;
    std::string nome;
    const TrocaCentral r = EscolheCentral(ctx_, codigo, nome);
    if (r == TrocaCentral::Cancelada) return;
    // The call type and text filters survive a change of unit: they are saved here, wiped by
    // btnLimparClick, then restored.
    const int tipo = cbLigacao->currentIndex();
    QStringList textos;
    for (QLineEdit* e : {meRamal, meFone, meGrupo, meIdentificador, meCliente, meCNPJ})
        textos << e->text();
    btnLimparClick();
    cbLigacao->setCurrentIndex(tipo);
    int i = 0;
    for (QLineEdit* e : {meRamal, meFone, meGrupo, meIdentificador, meCliente, meCNPJ})
        e->setText(textos[i++]);
    if (r == TrocaCentral::Conectada) {
        DefineCentral(codigo, nome);
    } else {
        // The old unit's connection is gone: show none rather than a name
        // that no longer matches what the actions would reach.
        DefineCentral(0, {});
        TimerEventos->stop();
    }
}

void FormGravacoes::AtualizaBotoes() {
    LabelIncompleta->setVisible(!modelo_->Completo());
    const bool marcada = UnidadeConectada() && modelo_->AlgumaMarcada();
    btnEditar->setEnabled(marcada);
    btnSalvar->setEnabled(marcada);
    const bool ativa = Reproducao && Reproducao->Ativa();
    // While playback is active, Play is left as the player set it; otherwise it needs a tick, a
    // connected unit and a player.
    if (!ativa) btnPlay->setEnabled(marcada && Reproducao != nullptr);
}

void FormGravacoes::AoMarcar(int linha) {
    AtualizaBotoes();
    // Changing a tick interrupts any running playback; the end label then shows the ticked row's
    // duration when the row has a destination.
    if (Reproducao && Reproducao->Ativa()) Reproducao->Interrompe();
    const LinhaGravacao* l = modelo_->Linha(linha - 1);
    if (l && !l->destino.empty()) LabelTrackFim->setText(QString::fromStdString(l->Duracao()));
}

void FormGravacoes::AoClicarCelula(const QModelIndex& i) {
    const LinhaGravacao* l = modelo_->Linha(i.row());
    if (!l) return;
    CodigoSelecionado() = l->codigo;
    // A click on any cell selects that row's recording. In the mark column the model's AoMarcar
    // callback already handled the tick, so nothing more is done here.
    if (i.column() == ModeloGravacoes::ColMarca) return;  // AoMarcar did the rest
    if (Reproducao && Reproducao->Ativa()) Reproducao->Interrompe();
    // A row with a marker shows 00:00:00 as its end time instead of its duration.
    LabelTrackFim->setText(l->TemMarcador() ? QString("00:00:00")
                                            : QString::fromStdString(l->Duracao()));
}

void FormGravacoes::btnSalvarClick() {
    // Nothing happens unless the button is enabled, the unit is connected and the database is
    // connected.
    if (!btnSalvar->isEnabled() || !UnidadeConectada() || !ctx_.dados.BaseConectada()) return;
    // The ticked rows as they are now: a reload while the folder is chosen
    // (a recording filed meanwhile) would clear the ticks, so it waits for
    // the export's end.
    std::vector<ItemExportacao> itens;
    for (int linha : modelo_->LinhasMarcadas()) {
        // Ticked rows are 1-based. Each item carries the code, the duration and a text made of
        // date, extension and destination, which also becomes the history detail.
        const LinhaGravacao* l = modelo_->Linha(linha - 1);
        itens.push_back(
            {l->codigo, l->Duracao(),
             FormataDataHora(l->data, "dd/mm/yy hh:nn:ss") + " " + l->ramal + " " + l->destino});
    }
    // Reloading is restarted afterwards only if it was running before the export.
    const bool recarregava = TimerEventos->isActive();
    TimerEventos->stop();
    // When EscolhePastaExportacao is set, it replaces the folder dialog. An empty path means the
    // user cancelled, so nothing is exported and no message is shown.
    const std::string pasta =
        EscolhePastaExportacao
            ? EscolhePastaExportacao()
            : BrowseForFolderPath(
                  QString::fromUtf8("Localize a pasta em que deseja salvar os arquivos de áudio"),
                  QString(), this, true)
                  .toStdString();
    if (!pasta.empty()) {
        // The export runs through ExecutorDaJanela(this), and the callback writes one
        // ExportadoGravacao history row with each text it receives.
        const ResultadoExportacao r = ExportaGravacoes(
            ctx_.dados, itens, pasta,
            [this](const std::string& d) {
                ctx_.RegistraHistorico(Operacao::ExportadoGravacao, d);
            },
            ExecutorDaJanela(this));
        const std::string m = r.Mensagem();
        // An empty message from the result counts as nothing exported; otherwise any failure turns
        // the message into an error.
        if (m.empty())
            ctx_.mensagens.Mostra(TipoMensagem::Aviso, Traduz("Nenhuma gravação foi exportada"));
        else
            ctx_.mensagens.Mostra(r.falhas > 0 ? TipoMensagem::Erro : TipoMensagem::Informacao, m);
    }
    if (recarregava) TimerEventos->start();
}

void FormGravacoes::btnEditarClick() {
    if (!btnEditar->isEnabled()) return;
    TimerEventos->stop();
    // Database events and reloads are held off for the whole loop, so the list cannot be reloaded
    // under the rows being edited.
    ctx_.dados.HabilitaEventosBD(false);
    if (UnidadeConectada() && ctx_.dados.BaseConectada()) {
        FormEdGrava& ed = *formEdGrava;
        auto t = [](const std::string& s) { return QString::fromStdString(s); };
        for (int linha : modelo_->LinhasMarcadas()) {
            // The row is copied before the dialog runs, so the history text built below uses the
            // values from before the edit.
            const LinhaGravacao l = *modelo_->Linha(linha - 1);
            ed.CodigoGravacao = l.codigo;
            CodigoSelecionado() = l.codigo;
            ed.edRamal->setText(t(l.ramal));
            ed.edGrupo->setText(t(l.grupo));
            ed.edData->setText(t(FormataDataHora(l.data, "dd/mm/yy hh:nn:ss")));
            ed.edDuracao->setText(t(l.Duracao()));
            ed.edFone->setText(t(l.destino));
            ed.edIdentificador->setText(t(l.identificador));
            ed.edCliente->setText(t(l.cliente));
            // tipoLigacao 1 shows "Originada", 2 shows "Recebida", and any other value shows
            // "Interna".
            ed.edLiga->setText(Tr(l.tipoLigacao == 1   ? "Originada"
                                  : l.tipoLigacao == 2 ? "Recebida"
                                                       : "Interna"));
            // Cancel ends the loop: rows accepted earlier stay saved, and the remaining ticked
            // rows are not offered.
            if (ed.exec() != QDialog::Accepted) break;
            // The editor accepts only after its save succeeds, so the model takes the typed texts
            // only once they are stored.
            modelo_->AtualizaEdicao(l.codigo, ed.edCliente->text().toStdString(),
                                    ed.edIdentificador->text().toStdString());
            ctx_.RegistraHistorico(Operacao::EditadoGravacao,
                                   FormataDataHora(l.data, "dd/mm/yy hh:nn:ss") + " " + l.ramal +
                                       " " + l.destino);
        }
    }
    // Any flag raised during the edit is dropped, and the timer restarts even if it was off before
    // Edit was clicked.
    ctx_.dados.EventoGravacao = false;
    TimerEventos->start();
    ctx_.dados.HabilitaEventosBD(true);
}

}  // namespace formularios
