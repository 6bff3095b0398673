/*
 * Maps window names to help contexts and contexts to HTML page files, then finds each page on
 * disk. ContextoDaJanela turns a window's object name into a context, PaginaDe turns the context
 * into its table row, and CaminhoAjuda tries that row's file name in each folder of PastasAjuda in
 * turn. Both tables are function-local statics, built once on the first call and only read after
 * that.
 */
#include "console/PaginasAjuda.h"

#include <map>
#include <system_error>

#include "common/Configuracao.h"

using namespace comum;

namespace console {

namespace fs = std::filesystem;

const std::vector<PaginaAjuda>& PaginasAjuda() {
    // The main window's row must stay first, because PaginaDe falls back to front() for a context
    // that has no row.
    static const std::vector<PaginaAjuda> paginas = {
        {ContextoAjuda::Principal, "index.html", "Janela principal"},
        {ContextoAjuda::Gravacoes, "gravacoes.html", "Gravações"},
        {ContextoAjuda::Apagamento, "apagar-registros.html", "Apagar registros"},
        {ContextoAjuda::Estado, "estado-downloads.html", "Estado dos downloads"},
        {ContextoAjuda::Centrais, "centrais.html", "Centrais PABX"},
        {ContextoAjuda::EdicaoCentral, "edicao-central.html", "Edição de central PABX"},
        {ContextoAjuda::Permissoes, "permissoes-ramais.html", "Permissões de ramais"},
        {ContextoAjuda::Grupos, "grupos.html", "Grupos"},
        {ContextoAjuda::Usuarios, "usuarios.html", "Usuários"},
        {ContextoAjuda::Contatos, "contatos.html", "Contatos"},
        {ContextoAjuda::ArquivosContatos, "arquivos-contatos.html", "Importar e exportar contatos"},
        {ContextoAjuda::Configuracao, "configuracao.html", "Configuração"},
        {ContextoAjuda::Historico, "historico.html", "Histórico de ocorrências"},
    };
    return paginas;
}

// Linear search over the table's rows. A context without a row gets the first row, the main
// window's page, so the reference returned always points into the static table.
const PaginaAjuda& PaginaDe(ContextoAjuda contexto) {
    for (const PaginaAjuda& p : PaginasAjuda())
        if (p.contexto == contexto) return p;
    return PaginasAjuda().front();
}

// Exact, case-sensitive match on the object name. For example, "FormEdCliente" gives Contatos,
// while "formclientes" or an unknown name gives Principal.
ContextoAjuda ContextoDaJanela(const std::string& nomeJanela) {
    static const std::map<std::string, ContextoAjuda> janelas = {
        {"FormGravacoes", ContextoAjuda::Gravacoes},
        {"FormEdGrava", ContextoAjuda::Gravacoes},
        {"FormApagaReg", ContextoAjuda::Apagamento},
        {"FormStatus", ContextoAjuda::Estado},
        {"FormLogGrv", ContextoAjuda::Estado},
        {"FormCentrais", ContextoAjuda::Centrais},
        {"FormBuscaCentral", ContextoAjuda::Centrais},
        {"FormEdCentral", ContextoAjuda::EdicaoCentral},
        {"FormEdHoraCentral", ContextoAjuda::EdicaoCentral},
        {"FormCfgRamais", ContextoAjuda::Permissoes},
        {"FormEdCfgRamal", ContextoAjuda::Permissoes},
        {"FormAtualizaRamais", ContextoAjuda::Permissoes},
        {"FormGrupos", ContextoAjuda::Grupos},
        {"FormEdGrupo", ContextoAjuda::Grupos},
        {"FormUsuarios", ContextoAjuda::Usuarios},
        {"FormEdUsuario", ContextoAjuda::Usuarios},
        {"FormAcesso", ContextoAjuda::Usuarios},
        {"FormTrocaSenha", ContextoAjuda::Usuarios},
        {"FormClientes", ContextoAjuda::Contatos},
        {"FormEdCliente", ContextoAjuda::Contatos},
        {"FormEdFone", ContextoAjuda::Contatos},
        {"FormEdDDD", ContextoAjuda::Contatos},
        {"EscolheArquivo", ContextoAjuda::ArquivosContatos},
        {"FormConfig", ContextoAjuda::Configuracao},
        {"FormCfgAlerta", ContextoAjuda::Configuracao},
        {"FormConfigBD", ContextoAjuda::Configuracao},
        {"FormHistorico", ContextoAjuda::Historico},
    };
    const auto i = janelas.find(nomeJanela);
    return i == janelas.end() ? ContextoAjuda::Principal : i->second;
}

std::vector<fs::path> PastasAjuda() {
    std::vector<fs::path> pastas{fs::path(PastaPrograma()) / "ajuda"};
    std::error_code ec;
    // /proc/self/exe is Linux's link to the running executable. When it cannot be read, only the
    // program folder's "ajuda" is searched.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        pastas.push_back(exe.parent_path() / "ajuda");
        // lexically_normal folds the ".." without touching the disk: an executable in /usr/bin
        // gives /usr/share/veruzadu/ajuda.
        pastas.push_back(
            (exe.parent_path() / ".." / "share" / "veruzadu" / "ajuda").lexically_normal());
    }
    return pastas;
}

fs::path CaminhoAjuda(ContextoAjuda contexto) {
    const char* arquivo = PaginaDe(contexto).arquivo;
    for (const fs::path& pasta : PastasAjuda()) {
        std::error_code ec;
        // Any error, such as a missing folder or no permission, counts as absent and the next
        // folder is tried. A directory named like the page does not match.
        if (fs::is_regular_file(pasta / arquivo, ec)) return pasta / arquivo;
    }
    // An empty path tells the caller that no folder holds the page.
    return {};
}

}  // namespace console
