// The main window's entries as the program builds them: each one the window
// shows has its guard and level and an action, and neither the rules nor the
// actions name an entry the window does not show (a misspelt name would
// leave an entry disabled, or run one without its guard).

#include <QAction>
#include <QMenu>
#include <QToolButton>

#include <set>
#include <string>

#include "tests/console/TesteConsole.h"
#include "common/ServiceControl.h"
#include "console/ControleMain.h"
#include "console/forms/ContextoConsole.h"
#include "console/forms/FormMain.h"
#include "console/forms/ServicoMain.h"

using namespace comum;
using namespace console;
using namespace formularios;

TEST(EntradasMain, CadaEntradaMostradaTemRegraEAcao) {
    PastaTemporaria pasta;
    ::setenv("VERUZADU_HOME", pasta.Caminho().c_str(), 1);
    std::set<std::string> mostradas, regras, acoes;
    {
        ContextoConsole ctx;
        FormMain main(ctx);
        // As the program does: the service items' actions come with the
        // service control (here over a service that is not installed).
        InstalaServicoMain(
            ctx, std::make_unique<ServiceControlPidFile>(pasta / "pelmoran", pasta.Caminho()),
            "pidfile");

        // The window's own buttons and menus (not those of the windows it
        // owns); the buttons that open a menu or close the window are no
        // entries.
        const std::set<QString> naoEntradas{"btnManutencao", "btnConfiguracao", "btnAjuda",
                                            "btnEncerrar"};
        for (QToolButton* b : main.findChildren<QToolButton*>())
            if (b->window() == &main && !b->objectName().isEmpty() &&
                !naoEntradas.count(b->objectName()))
                mostradas.insert(b->objectName().toStdString());
        for (QMenu* m : main.findChildren<QMenu*>()) {
            if (m->parentWidget() != &main) continue;
            for (QAction* a : m->actions())
                if (!a->objectName().isEmpty()) mostradas.insert(a->objectName().toStdString());
        }
        for (const auto& [nome, acao] : ctx.acoes) acoes.insert(nome);
    }
    ::unsetenv("VERUZADU_HOME");
    for (const RegraAcao& r : RegrasMain()) regras.insert(r.componente);

    EXPECT_EQ(regras, mostradas);
    EXPECT_EQ(acoes, mostradas);
}
