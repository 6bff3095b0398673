#pragma once
// The names of the main window's entries (its buttons and menu items, by
// object name). One name ties together the widget the window shows, the
// entry's guard and level (RegrasMain) and the action registered for it
// (ContextoConsole::acoes): written once here, so a misspelt one cannot leave
// an entry silently disabled.

namespace console::EntradaMain {

inline constexpr const char* Gravacoes = "btnGravacoes";
inline constexpr const char* Usuarios = "btnUsuarios";
inline constexpr const char* Contatos = "btnContatos";
inline constexpr const char* Centrais = "Centrais1";
inline constexpr const char* Armazenamento = "Armazenamento1";
inline constexpr const char* EmailAlertas = "Emaildealertas1";
inline constexpr const char* HistoricoAtividades = "Histricoatividades1";
inline constexpr const char* ApagarRegistros = "Apagarregistros1";
inline constexpr const char* EstadoBotao = "btnEstadoVeruzadu";  // and the label beside it
inline constexpr const char* EstadoMenu = "Estadoveruzadu1";
inline constexpr const char* IniciarServico = "IniciarServioGravaoNorvika1";
inline constexpr const char* PararServico = "PararServioGravacoNorvika1";
inline constexpr const char* Sobre = "Sobre1";
inline constexpr const char* Ajuda = "Ajuda1";

}  // namespace console::EntradaMain
