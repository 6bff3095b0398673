/*
 * Builds the console's main window: a banner, a row of tool buttons and three drop-down menus, a
 * status bar, and a one-second service timer. The entry buttons and every menu item dispatch by
 * object name through Executa into the context's action map, and AtualizaHabilitados enables each
 * of them only while that map holds its name. The first show posts the start-up sequence;
 * SynchroInicializa loops over reading the ini file, the server dialog, the connection and the
 * login, then starts the timer or closes the window. Each tick hands the window's flags to
 * TickConexao and carries out the steps it returns. Closing stops the timer and disconnects unless
 * long work is still running.
 */
#include "console/forms/FormMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmapCache>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "console/PostaEm.h"
#include "common/Configuracao.h"
#include "common/IniFile.h"
#include "console/UtilConsole.h"
#include "console/EntradasMain.h"
#include "console/forms/AbreAjuda.h"
#include "console/forms/ContextoConsole.h"
#include "console/forms/FormConfigBD.h"
#include "console/forms/FormSobre.h"
#include "console/forms/TextoTela.h"
#include "console/forms/TrabalhoComProgresso.h"

using namespace comum;
using namespace console;

namespace formularios {

namespace {

// The program's pictures by name ("<name>_normal", "<name>_press", "topo"),
// drawn once and cached: a button face with the entry's initial.
QPixmap Figura(const QString& nome) {
    // A cached picture is returned as is; only a miss draws one, so each name is painted once
    // unless the cache evicts it, in which case it is drawn again.
    QPixmap p;
    if (QPixmapCache::find(nome, &p)) return p;
    // The "_press" variant differs from "_normal" only by a darker fill, so the face darkens while
    // an action runs.
    const bool press = nome.endsWith("_press");
    // The banner is a 900x64 left-to-right gradient with the title in white, inset 16 pixels from
    // the left.
    if (nome == "topo") {
        p = QPixmap(900, 64);
        QPainter g(&p);
        QLinearGradient grad(0, 0, 900, 0);
        grad.setColorAt(0, QColor(16, 62, 112));
        grad.setColorAt(1, QColor(60, 140, 200));
        g.fillRect(p.rect(), grad);
        g.setPen(Qt::white);
        QFont f("DejaVu Sans", 20, QFont::Bold);
        g.setFont(f);
        g.drawText(p.rect().adjusted(16, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                   "Quv Veruzadu");
    } else {
        // Any other name gives a 40x40 rounded square with the name's first letter in upper case;
        // for example "gravacoes_normal" gives "G" on the lighter blue.
        p = QPixmap(40, 40);
        p.fill(Qt::transparent);
        QPainter g(&p);
        g.setRenderHint(QPainter::Antialiasing);
        g.setBrush(press ? QColor(30, 90, 150) : QColor(50, 130, 200));
        g.setPen(Qt::NoPen);
        g.drawRoundedRect(p.rect().adjusted(2, 2, -2, -2), 8, 8);
        g.setPen(Qt::white);
        g.setFont(QFont("DejaVu Sans", 16, QFont::Bold));
        g.drawText(p.rect(), Qt::AlignCenter, nome.left(1).toUpper());
    }
    // Stored under the full name, so "_normal" and "_press" of one button are two separate
    // entries.
    QPixmapCache::insert(nome, p);
    return p;
}

}  // namespace

FormMain::FormMain(ContextoConsole& ctx, QWidget* pai) : QMainWindow(pai), ctx_(ctx) {
    setObjectName("FormMain");
    resize(937, 511);

    // FormCreate
    inicializando_ = false;
    EstadoServicoAnterior = 255;
    monitorServicoAtivo_ = true;
    // No user is known until a login; after a successful one the status bar shows UsuarioNome.
    ctx_.UsuarioNome.clear();
    ctx_.UsuarioCodigo = 0;
    ctx_.UsuarioPerfil = 0;
    const QString titulo = Tr("Quv – Veruzadu de Chamadas");
    QApplication::setApplicationDisplayName(titulo);
    setWindowTitle(titulo);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* painelTopo = new QWidget(central);
    painelTopo->setObjectName("PainelTopo");
    auto* topo = new QHBoxLayout(painelTopo);
    auto* imagemTopo = new QLabel(painelTopo);
    imagemTopo->setObjectName("HSImageTopo");
    imagemTopo->setPixmap(Figura("topo"));
    imagemTopo->setScaledContents(false);
    topo->addWidget(imagemTopo);
    layout->addWidget(painelTopo);

    auto* painelMenu = new QWidget(central);
    painelMenu->setObjectName("PainelMenu");
    auto* menu = new QHBoxLayout(painelMenu);
    // The entry buttons carry EntradaMain names as object names, which is how Executa and
    // AtualizaHabilitados find their actions.
    btnGravacoes = Botao(EntradaMain::Gravacoes, "&Gravações", "gravacoes");
    btnUsuarios = Botao(EntradaMain::Usuarios, "&Usuários", "usuarios");
    btnContatos = Botao(EntradaMain::Contatos, "&Contatos", "contatos");
    // These four names are not action keys: the three menu buttons only open their menus and
    // Encerrar closes the window, so the enabling pass leaves them alone.
    btnManutencao = Botao("btnManutencao", "&Manutenção", "manutencao");
    btnConfiguracao = Botao("btnConfiguracao", "Con&figuração", "configuracao");
    btnAjuda = Botao("btnAjuda", "&Ajuda", "ajuda");
    btnEncerrar = Botao("btnEncerrar", "&Encerrar", "sair");
    for (QToolButton* b : {btnGravacoes, btnUsuarios, btnContatos, btnManutencao, btnConfiguracao,
                           btnAjuda, btnEncerrar})
        menu->addWidget(b);
    menu->addStretch();
    auto* estado = new QVBoxLayout;
    btnEstadoVeruzadu = new QToolButton(painelMenu);
    // The same key that a click on LabelStatus runs, so picture and label act alike.
    btnEstadoVeruzadu->setObjectName(EntradaMain::EstadoBotao);
    btnEstadoVeruzadu->setIcon(QIcon(Figura("parado_normal")));
    btnEstadoVeruzadu->setIconSize(QSize(40, 40));
    btnEstadoVeruzadu->setAutoRaise(true);
    LabelStatus = new QLabel(Tr("Parado"), painelMenu);
    LabelStatus->setObjectName("LabelStatus");
    LabelStatus->setAlignment(Qt::AlignCenter);
    // A QLabel has no click signal; its mouse releases reach eventFilter instead.
    LabelStatus->installEventFilter(this);
    estado->addWidget(btnEstadoVeruzadu, 0, Qt::AlignCenter);
    estado->addWidget(LabelStatus);
    menu->addLayout(estado);
    layout->addWidget(painelMenu);
    layout->addStretch();
    setCentralWidget(central);

    auto* barra = new QStatusBar(this);
    barra->setObjectName("grvStatusBar");
    PainelUsuario = new QLabel(Tr("Usuário") + ":", barra);
    PainelUsuario->setObjectName("PainelUsuario");
    PainelUsuario->setMinimumWidth(210);
    PainelMensagem = new QLabel(barra);
    PainelMensagem->setObjectName("PainelMensagem");
    PainelMensagem->setMinimumWidth(50);
    barra->addWidget(PainelUsuario);
    barra->addWidget(PainelMensagem, 1);
    setStatusBar(barra);

    // Each item's object name is its EntradaMain key, both for enabling and for running it.
    pmManutencao = new QMenu(this);
    pmManutencao->setObjectName("pmManutencao");
    ItemMenu(pmManutencao, EntradaMain::ApagarRegistros, "Apagar registros");
    ItemMenu(pmManutencao, EntradaMain::EstadoMenu, "Estado downloads");
    ItemMenu(pmManutencao, EntradaMain::HistoricoAtividades, "Histórico de ocorrências");
    ItemMenu(pmManutencao, EntradaMain::IniciarServico, "Iniciar Serviço Gravação Quv");
    ItemMenu(pmManutencao, EntradaMain::PararServico, "Parar Serviço Gravação Quv");
    pmConfiguracao = new QMenu(this);
    pmConfiguracao->setObjectName("pmConfiguracao");
    ItemMenu(pmConfiguracao, EntradaMain::Centrais, "&Centrais");
    ItemMenu(pmConfiguracao, EntradaMain::Armazenamento, "Armazenamento");
    ItemMenu(pmConfiguracao, EntradaMain::EmailAlertas, "E-mail de alertas");
    pmAjuda = new QMenu(this);
    pmAjuda->setObjectName("pmAjuda");
    ItemMenu(pmAjuda, EntradaMain::Ajuda, "&Ajuda");
    ItemMenu(pmAjuda, EntradaMain::Sobre, "&Sobre");

    connect(btnManutencao, &QToolButton::clicked, this,
            [this] { AbreMenu(btnManutencao, pmManutencao); });
    connect(btnConfiguracao, &QToolButton::clicked, this,
            [this] { AbreMenu(btnConfiguracao, pmConfiguracao); });
    connect(btnAjuda, &QToolButton::clicked, this, [this] { AbreMenu(btnAjuda, pmAjuda); });
    connect(btnEncerrar, &QToolButton::clicked, this, &FormMain::BtnEncerrarClick);
    // The lambda reads the button's object name at click time and passes the button so its picture
    // flashes.
    for (QToolButton* b : {btnGravacoes, btnUsuarios, btnContatos})
        connect(b, &QToolButton::clicked, this,
                [this, b] { Executa(b->objectName().toStdString(), b); });
    // No button is passed, so the state picture is not swapped while the action runs.
    connect(btnEstadoVeruzadu, &QToolButton::clicked, this,
            [this] { Executa(EntradaMain::EstadoBotao, nullptr); });

    TimerServico = new QTimer(this);
    TimerServico->setObjectName("TimerServico");
    // The timer only starts once a login succeeds or a connection loss hands over to it.
    TimerServico->setInterval(1000);
    connect(TimerServico, &QTimer::timeout, this, &FormMain::TimerServicoTimer);

    // The other windows and their actions come first; emplace leaves any entry already under the
    // same key in place.
    ctx_.CriaJanelas(*this);
    ctx_.acoes.emplace(EntradaMain::Sobre, [this] { ctx_.formSobre->exec(); });
    ctx_.acoes.emplace(EntradaMain::Ajuda, [this] { Ajuda1Click(); });
    // Consumed by the first showEvent, which alone starts the sequence.
    primeiraExibicao_ = true;
    // F1 in any window of the program (see eventFilter).
    qApp->installEventFilter(this);
}

// The windows made by CriaJanelas are torn down with the main window.
FormMain::~FormMain() { ctx_.DestroiJanelas(); }

// The "figura" property keeps the picture's base name so Executa can swap between its "_press" and
// "_normal" faces.
QToolButton* FormMain::Botao(const char* nome, const char* texto, const char* figura) {
    auto* b = new QToolButton(this);
    b->setObjectName(nome);
    b->setText(TrLNG(texto));
    b->setIcon(QIcon(Figura(QString(figura) + "_normal")));
    b->setIconSize(QSize(40, 40));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setAutoRaise(true);
    b->setMinimumWidth(88);
    b->setProperty("figura", figura);
    return b;
}

// The lambda captures the name pointer and looks the rule up again on every trigger.
QAction* FormMain::ItemMenu(QMenu* menu, const char* nome, const char* texto) {
    QAction* a = menu->addAction(Tr(texto));
    a->setObjectName(nome);
    connect(a, &QAction::triggered, this, [this, nome] {
        const RegraAcao* r = RegraDe(nome);
        QToolButton* botao = nullptr;
        // The rule's picture decides which menu button flashes; with no rule or another picture no
        // button changes.
        if (r && r->figura == "manutencao")
            botao = btnManutencao;
        else if (r && r->figura == "configuracao")
            botao = btnConfiguracao;
        else if (r && r->figura == "ajuda")
            botao = btnAjuda;
        Executa(nome, botao);
    });
    return a;
}

// Enabling is refreshed just before the menu opens, so its items reflect the actions and service
// state at that moment.
void FormMain::AbreMenu(QToolButton* botao, QMenu* menu) {
    AtualizaHabilitados();
    // The popup opens at the button's bottom-left corner, in screen coordinates.
    menu->popup(botao->mapToGlobal(QPoint(0, botao->height())));
}

void FormMain::AtualizaHabilitados() {
    for (QToolButton* b : {btnGravacoes, btnUsuarios, btnContatos, btnEstadoVeruzadu})
        b->setEnabled(ctx_.acoes.count(b->objectName().toStdString()) != 0);
    LabelStatus->setEnabled(btnEstadoVeruzadu->isEnabled());
    for (QMenu* m : {pmManutencao, pmConfiguracao, pmAjuda})
        for (QAction* a : m->actions())
            a->setEnabled(ctx_.acoes.count(a->objectName().toStdString()) != 0);
    // The service items also follow the service's state.
    if (ctx_.AtualizaEstadoServico) ctx_.AtualizaEstadoServico();
}

// A name with no registered action does nothing, not even the press picture.
void FormMain::Executa(const std::string& componente, QToolButton* botao) {
    auto acao = ctx_.acoes.find(componente);
    if (acao == ctx_.acoes.end()) return;
    const QString figura = botao ? botao->property("figura").toString() : QString();
    if (botao) {
        botao->setIcon(QIcon(Figura(figura + "_press")));
        // repaint paints at once, since the action may open a modal window before the event loop
        // could paint.
        botao->repaint();
    }
    const RegraAcao* regra = RegraDe(componente);
    // Entries without a rule run unguarded; with a rule the action runs only when AutorizaAcao
    // allows it for the current data and permission check.
    if (!regra || AutorizaAcao(*regra, ctx_.dados, ctx_.VerificaPermissao)) acao->second();
    // The normal face comes back after the action returns, and also when it was refused.
    if (botao) {
        botao->setIcon(QIcon(Figura(figura + "_normal")));
        botao->repaint();
    }
}

// Enabling is refreshed on every show, but the sequence starts only on the first.
void FormMain::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    AtualizaHabilitados();
    if (primeiraExibicao_) {
        primeiraExibicao_ = false;
        IniciaSequencia();
    }
}

// A minimised window is restored first, since raise and activate alone would leave it minimised.
void FormMain::Ativa() {
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

// sequenciaPendente_ stays true until the posted call runs; ticks report it to TickConexao in the
// meantime.
void FormMain::IniciaSequencia() {
    sequenciaPendente_ = true;
    PostaEm(this, [this] {
        sequenciaPendente_ = false;
        SynchroInicializa();
    });
}

// The dialog is destroyed before the error box appears, so only the box is on screen.
bool FormMain::MostraConfigBD() {
    bool ok = false;
    {
        FormConfigBD dialogo(ctx_.dados, ctx_.mensagens, this);
        ok = dialogo.exec() == QDialog::Accepted;
    }
    if (!ok)
        ctx_.mensagens.Mostra(TipoMensagem::Erro,
                              Traduz("Base de dados não localizada. O programa será encerrado"));
    // Any "connecting" text is cleared whatever the outcome.
    PainelMensagem->clear();
    return ok;
}

// A nested call, from a modal loop inside a pass, returns at once.
void FormMain::SynchroInicializa() {
    if (inicializando_) return;
    inicializando_ = true;
    bool sai = false;
    // Every pass reads the ini file again, so a server saved from the dialog in one pass is used
    // by the next.
    for (;;) {
        const IniFile ini(ArquivoVeruzaduIni());
        const ConfiguracaoConsole cfg = LeConfiguracaoConsole(ini);
        const std::string& servidor = cfg.Server;
        DefineLogConsoleAtivo(cfg.LogServico);
        // Every connection of this run logs in with the account read here.
        ctx_.dados.UsuarioBD = cfg.Conta.UsuarioBD;
        ctx_.dados.SenhaBD = cfg.Conta.SenhaBD;
        // An empty server name opens the server dialog; refusing it ends the console.
        if (servidor.empty() && !MostraConfigBD()) sai = true;
        if (!sai) {
            PainelMensagem->setText(Tr("Conectando com o banco de dados"));
            ctx_.dados.DefineHoraConexaoPerdida(ctx_.relogio.Agora());
            std::string erro;
            if (ctx_.dados.ConectaBancoDados(erro)) {
                PainelMensagem->clear();
                // A stop signal during the connection (the migration offer
                // on screen) ends the console here, without a login.
                const ResultadoLogin login = !encerrando_ && ctx_.ExecutaLogin
                                                 ? ctx_.ExecutaLogin(this)
                                                 : ResultadoLogin::Cancelado;
                // A cancelled login closes the window.
                if (login == ResultadoLogin::Cancelado) {
                    sai = true;
                } else if (login == ResultadoLogin::Interrompido) {
                    // A login closed by a connection loss is no cancel: the
                    // timer's reconnection takes over (started here too, as
                    // a loss during the first login finds it still stopped).
                    if (ctx_.dados.ConexaoPerdida())
                        TimerServico->start();
                    else
                        sai = true;
                } else {
                    // After a successful login the status bar shows the user, the configuration
                    // and player are loaded, and the timer starts.
                    PainelUsuario->setText(Tr("Usuário") + ": " +
                                           QString::fromStdString(ctx_.UsuarioNome));
                    if (ctx_.CarregaConfiguracao) ctx_.CarregaConfiguracao();
                    if (ctx_.ReconectaPlayer) ctx_.ReconectaPlayer();
                    TimerServico->start();
                }
            } else {
                // After a failed connection the error is shown and the server dialog offered
                // again, unless a stop signal came; accepting it runs another pass.
                PainelMensagem->setText(Tr("Falha ao conectar base de dados"));
                ctx_.mensagens.Mostra(TipoMensagem::Erro,
                                      Traduz("Falha ao conectar base de dados") + "\n" + erro);
                if (encerrando_ || !MostraConfigBD()) sai = true;
            }
        }
        // Stop when leaving, when connected, or when the connection counts as lost (the timer then
        // reconnects); for example, a failure followed by an accepted dialog passes none of these
        // and loops.
        if (sai || ctx_.dados.EstadoConexao() == Conectado || ctx_.dados.ConexaoPerdida()) break;
    }
    // Cleared before close, so the ticks and any later sequence are not held back by a finished
    // one.
    inicializando_ = false;
    if (sai) {
        // close runs closeEvent, which stops the timer and disconnects.
        close();
    }
}

void FormMain::TimerServicoTimer() {
    // A tick that shows the notice waits in the box's modal loop, where the
    // timer keeps firing: those ticks must not run the steps again.
    if (emTick_) return;
    emTick_ = true;
    // A snapshot of the window's flags; TickConexao decides from these and the clock alone.
    EstadoJanelaMain janela;
    janela.monitorAtivo = monitorServicoAtivo_;
    janela.inicializando = inicializando_;
    janela.sequenciaPendente = sequenciaPendente_;
    janela.avisoAberto = avisoAberto_;
    // Once closeEvent clears the monitor flag, ticks no longer refresh the service state.
    if (monitorServicoAtivo_ && ctx_.AtualizaEstadoServico) ctx_.AtualizaEstadoServico();
    const AcoesTick a = TickConexao(ctx_.dados, ctx_.relogio.Agora(), janela);
    // Told to turn off, the tick stops the timer and releases the guard so a later start ticks
    // normally.
    if (a.desliga) {
        TimerServico->stop();
        emTick_ = false;
        return;
    }
    if (a.textoPainel) PainelMensagem->setText(QString::fromStdString(*a.textoPainel));
    if (a.mostraAviso) {
        // The others close first, so the notice is the one box left on screen.
        FechaTodasJanelas(this);
        // Ticks inside the notice's modal loop see avisoAberto_ and do not raise a second notice.
        avisoAberto_ = true;
        emTick_ = false;  // the countdown keeps moving while the notice is up
        ctx_.mensagens.Mostra(TipoMensagem::Aviso,
                              Traduz("Conexão com o banco de dados foi perdida"));
        avisoAberto_ = false;
        return;
    }
    // The start-up sequence is posted again rather than run inside the tick.
    if (a.reinicia) IniciaSequencia();
    emTick_ = false;
}

// Shows the pressed face, then closes after a second through a single-shot timer, without blocking
// the event loop.
void FormMain::BtnEncerrarClick() {
    btnEncerrar->setIcon(QIcon(Figura("sair_press")));
    btnEncerrar->repaint();
    // Closing a second later lets the press show without blocking the window.
    QTimer::singleShot(1000, this, [this] { close(); });
}

void FormMain::Ajuda1Click() { AbreAjuda(ContextoAjuda::Principal, ctx_.mensagens); }

bool FormMain::eventFilter(QObject* alvo, QEvent* e) {
    // F1 in any of the program's windows opens that window's help page.
    if (e->type() == QEvent::KeyPress && alvo->isWidgetType() &&
        static_cast<QKeyEvent*>(e)->key() == Qt::Key_F1) {
        // window() gives the top-level window of whichever child had focus, so its object name
        // picks the help page.
        const QWidget* janela = static_cast<QWidget*>(alvo)->window();
        AbreAjuda(ContextoDaJanela(janela->objectName().toStdString()), ctx_.mensagens);
        // Returning true consumes F1 so no widget handles it as well.
        return true;
    }
    // A disabled label ignores clicks, matching the disabled state button above it.
    if (alvo == LabelStatus && e->type() == QEvent::MouseButtonRelease &&
        LabelStatus->isEnabled()) {
        Executa(EntradaMain::EstadoBotao, nullptr);
        return true;
    }
    // All other events continue as usual.
    return QMainWindow::eventFilter(alvo, e);
}

void FormMain::EncerraPorSinal() {
    // A question on screen or asked on the way out gets no answer: a signal
    // never chooses what a question's answer would write.
    encerrando_ = true;
    ctx_.mensagens.EncerraSemResposta();
    FechaTodasJanelas(this);
    close();
    // Every loop ends, the nested modal ones included, and loops opened on
    // the way out return at once; no window that refuses to close (a names
    // refresh still running) can hold the end back as with quit().
    QCoreApplication::exit(0);
}

void FormMain::closeEvent(QCloseEvent* e) {
    // Stopping the monitor and the timer first means no tick runs while the window is closing.
    monitorServicoAtivo_ = false;
    TimerServico->stop();
    // Long work under way (a stop signal came meanwhile) writes its history
    // rows once it has ended: the main connection then goes with the data
    // module, as the program ends, after those rows are in.
    if (!TrabalhoLongoEmCurso()) ctx_.dados.Desconecta();
    // The close is always accepted; this window never refuses it.
    e->accept();
}

}  // namespace formularios
