#pragma once
// Opens the help page of a context in the desktop's browser; an "Erro" box
// names the page when it is not installed. Main thread only.

#include <filesystem>
#include <functional>

#include "console/PaginasAjuda.h"

namespace console {
class Mensageiro;
}

namespace formularios {

void AbreAjuda(console::ContextoAjuda contexto, console::Mensageiro& mensagens);

// How a page is shown: the desktop's browser. Tests record the pages here.
extern std::function<void(const std::filesystem::path& pagina)> MostraPaginaAjuda;

}  // namespace formularios
