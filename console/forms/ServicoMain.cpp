/*
 * Binds the service controller to the main window. InstalaServicoMain creates a shared ServicoMain
 * that holds a ControleServicoConsole over the given backend and stores it in the context. It also
 * installs three callbacks (state refresh, start, stop) that reach the ServicoMain only through
 * weak pointers, so they do nothing once the context drops it. Aplica enables the start and stop
 * actions from the state and the controller's busy flag, and redraws the label and picture only
 * when the state differs from the one last shown. Comanda checks rights and installation, then
 * hands the request to the controller with an end callback that refreshes, records history or
 * reports the failure.
 */
#include "console/forms/ServicoMain.h"

#include <unistd.h>

#include <QAction>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

#include "common/Configuracao.h"
#include "common/IniFile.h"
#include "common/db/OperacaoHistorico.h"
#include "console/UtilConsole.h"
#include "console/EntradasMain.h"
#include "console/forms/ContextoConsole.h"
#include "console/forms/FormMain.h"
#include "console/forms/TextoTela.h"

using namespace comum;
using namespace bd;
using namespace console;

namespace formularios {

namespace {

// Draws a 32-pixel disc inside a transparent 40x40 picture: green for "status_emexecucao", red for
// "status_parado", grey for any other name, outlined in a darker shade of its own colour.
QPixmap FiguraEstado(const std::string& nome) {
    QPixmap p(40, 40);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    const QColor cor = nome == "status_emexecucao" ? QColor(40, 160, 60)
                       : nome == "status_parado"   ? QColor(200, 50, 40)
                                                   : QColor(150, 150, 150);
    g.setBrush(cor);
    g.setPen(cor.darker());
    g.drawEllipse(4, 4, 32, 32);
    return p;
}

const char* Booleano(bool b) { return b ? "True" : "False"; }

// Writes the inputs of a rights decision to the console log: effective root or not, the configured
// group beside the process's groups joined with commas (groups a and b give "Grupo: g (a,b)"), the
// backend name and the outcome. It is called before a refusal, so denied attempts are logged too.
void RegistraDireitos(ServicoMain& s, const std::string& grupo, bool pode) {
    std::string grupos;
    for (const std::string& g : GruposDoProcesso()) grupos += (grupos.empty() ? "" : ",") + g;
    GravaLogConsole(std::string("Root: ") + Booleano(geteuid() == 0));
    GravaLogConsole("Grupo: " + grupo + " (" + grupos + ")");
    GravaLogConsole("Backend: " + s.backend);
    GravaLogConsole(std::string("PodeControlarServico: ") + Booleano(pode));
}

// Does nothing until both the main window and the controller exist.
void Aplica(ContextoConsole& ctx, ServicoMain& s) {
    FormMain* m = ctx.formMain;
    if (!m || !s.controle) return;
    const EstadoServico e = s.controle->Estado();
    const ExibicaoServico x = ExibeEstadoServico(e);
    const bool ocupado = s.controle->Ocupado();
    if (auto* a = m->findChild<QAction*>(EntradaMain::IniciarServico))
        a->setEnabled(x.iniciar && !ocupado);
    if (auto* a = m->findChild<QAction*>(EntradaMain::PararServico))
        a->setEnabled(x.parar && !ocupado);
    // The actions above are refreshed on every call, so a change of the busy flag alone still
    // reaches them. The label and icon are redrawn only when the state, compared as an int,
    // differs from the one the main window remembers.
    if (static_cast<int>(e) == m->EstadoServicoAnterior) return;
    m->EstadoServicoAnterior = static_cast<int>(e);
    m->LabelStatus->setText(QString::fromStdString(x.texto));
    m->btnEstadoVeruzadu->setIcon(QIcon(FiguraEstado(x.figura)));
    m->btnEstadoVeruzadu->repaint();
}

void Comanda(ContextoConsole& ctx, const std::shared_ptr<ServicoMain>& s, bool iniciar) {
    // Read from the INI on every command, so an edited GrupoServico counts without a restart; it
    // is empty when absent.
    const std::string grupo =
        IniFile(ArquivoVeruzaduIni()).ReadString("Veruzadu", "GrupoServico", "");
    const bool pode = s->PodeControlar ? s->PodeControlar()
                                       : PodeControlarServico(geteuid(), GruposDoProcesso(), grupo);
    RegistraDireitos(*s, grupo, pode);
    if (!pode) {
        ctx.mensagens.Mostra(
            TipoMensagem::Informacao,
            Traduz("Execute este programa como administrador para realizar esta operação."));
        return;
    }
    // A missing service is refused here, before the controller is asked.
    if (s->controle->Estado() == EstadoServico::NaoInstalado) {
        ctx.mensagens.Mostra(TipoMensagem::Informacao,
                             Traduz("Serviço Gravação Quv não está instalado"));
        return;
    }
    // The end callback captures ctx by reference, so the context must outlive any pending request.
    const bool aceito = s->controle->Executa(iniciar, [&ctx, w = std::weak_ptr<ServicoMain>(s),
                                                       iniciar](bool ok, const std::string& erro) {
        // The controller holds this end: a strong reference would keep
        // it alive through itself.
        const auto servico = w.lock();
        // The ServicoMain was replaced or dropped while the request ran; nothing is shown for it.
        if (!servico) return;
        Aplica(ctx, *servico);
        if (ok) {
            ctx.RegistraHistorico(iniciar ? Operacao::ServicoIniciado : Operacao::ServicoParado,
                                  "");
            return;
        }
        GravaLogConsole(std::string("Status Serviço de Gravação Quv: ") +
                        NomeEstadoServico(servico->controle->Estado()) + " - " + erro);
        ctx.mensagens.Mostra(TipoMensagem::Informacao,
                             Traduz(iniciar ? "Não foi possível iniciar o Serviço Gravação Quv"
                                            : "Não foi possível parar o Serviço Gravação Quv"));
    });
    // Only an accepted request refreshes here, so the actions turn off while the controller is
    // busy. The end callback refreshes again once the request finishes.
    if (aceito) Aplica(ctx, *s);
}

}  // namespace

// Must run before the main window's timer or menu can use ctx.AtualizaEstadoServico or the two
// actions. The callbacks keep a reference to ctx, so ctx must outlive them.
void InstalaServicoMain(ContextoConsole& ctx, std::unique_ptr<ServiceControl> backend,
                        const std::string& nomeBackend) {
    auto s = std::make_shared<ServicoMain>();
    s->backend = nomeBackend;
    s->controle = std::make_unique<ControleServicoConsole>(std::move(backend), ctx.formMain);
    // The context holds the owning reference; the callbacks below hold weak ones, so replacing
    // ctx.servico silences them.
    ctx.servico = s;
    ctx.AtualizaEstadoServico = [&ctx, w = std::weak_ptr<ServicoMain>(s)] {
        if (auto servico = w.lock()) Aplica(ctx, *servico);
    };
    ctx.acoes[EntradaMain::IniciarServico] = [&ctx, w = std::weak_ptr<ServicoMain>(s)] {
        if (auto servico = w.lock()) Comanda(ctx, servico, true);
    };
    ctx.acoes[EntradaMain::PararServico] = [&ctx, w = std::weak_ptr<ServicoMain>(s)] {
        if (auto servico = w.lock()) Comanda(ctx, servico, false);
    };
}

}  // namespace formularios
