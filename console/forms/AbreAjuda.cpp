/*
 * Resolves the help page of a context and hands its path to MostraPaginaAjuda, whose default turns
 * the local path into a file URL for the desktop to open. An empty path means the page is not
 * installed, and that case is logged and shown instead.
 */
#include "console/forms/AbreAjuda.h"

#include <QDesktopServices>
#include <QUrl>

#include "common/Traducao.h"
#include "console/Mensageiro.h"
#include "console/UtilConsole.h"

using namespace comum;
using namespace console;

namespace formularios {

std::function<void(const std::filesystem::path&)> MostraPaginaAjuda =
    [](const std::filesystem::path& pagina) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(pagina.string())));
    };

void AbreAjuda(ContextoAjuda contexto, Mensageiro& mensagens) {
    const std::filesystem::path pagina = CaminhoAjuda(contexto);
    if (pagina.empty()) {
        const std::string texto =
            Traduz("Página de ajuda não encontrada") + ": " + PaginaDe(contexto).arquivo;
        GravaLogConsole(texto);
        mensagens.Mostra(TipoMensagem::Erro, texto);
        return;
    }
    // An empty hook is skipped, because calling an empty std::function throws bad_function_call.
    if (MostraPaginaAjuda) MostraPaginaAjuda(pagina);
}

}  // namespace formularios
