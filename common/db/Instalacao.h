#pragma once
// Installation of the databases on a running Firebird server: the program's
// database user, the alias of the main database, the main database, the
// per-unit template and, on request, unit databases, all owned by the
// program's user (so its structure upgrades work), who also keeps the right
// to create databases (the service's restores and compaction build a new
// database file as that user). Idempotent: what is in place is left alone,
// and a second run changes nothing. Each database is
// built under "<name>.instalando" and renamed once complete, so a run killed
// at any point leaves nothing that passes for installed; the next run drops
// the leftover and builds it again. The alias file is replaced whole, flushed
// to disk before the rename.
//
// It runs on the server's machine: it writes the server's alias file and looks
// for the database files in the server's data folder.

#include "common/db/Firebird.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace bd {

struct OpcoesInstalacao {
    std::string servidor = "localhost";
    int porta = 0;  // 0: the default port
    // The server's administrator (SYSDBA or a user with the admin role).
    std::string adminUsuario = "SYSDBA";
    std::string adminSenha;
    // The program's own database user.
    std::string usuario = "HMCXJXTFHJ";
    std::string senha = "lomfadrix";
    // Folder of the database files, writable by the server's user.
    std::filesystem::path pastaDados = "/var/lib/firebird/3.0/data";
    std::filesystem::path arquivoAliases = "/etc/firebird/3.0/databases.conf";
    std::string alias = "VERUZADU";
    // Unit databases to create besides the template (codes 1-999).
    std::vector<int> unidades;
};

// Installs what is missing and returns one line per change (empty when
// everything was in place). Throws FirebirdError for the server's refusals
// and std::runtime_error for the rest (an alias that names another file, the
// program's user existing with another password, ...).
std::vector<std::string> InstalaBancos(const OpcoesInstalacao& o);

// The database of PABX unit `codigo` at `p.banco`, made through the server as
// p's user (who needs the right to create databases, which the installation
// gives the program's user and leaves in place): the unit structure, reading
// the main database at `conexaoPrincipal` (as the server sees it), then
// UPDATEPABX(codigo). A database already there is kept: only UPDATEPABX runs
// on it. Every step on the server is watched by a limit of `limite`: past it
// the step is cancelled, and a server that answers neither has the
// connection closed. A creation cut off (the limit, an error) drops what it
// made; one that could not drop it, or a process killed meanwhile, leaves it
// marked as incomplete (or empty), and the next call drops such a database
// and makes it again rather than use it. True when it was created. Throws
// FirebirdError with the server's reason.
bool CriaBancoPABX(const ParametrosConexao& p, int codigo, std::string_view conexaoPrincipal,
                   std::chrono::milliseconds limite);

// The first administrator's password as read (a file's line, a variable) the
// way the console's login will compare it: without the line end and the
// blanks at either end. Throws std::invalid_argument ("senha do
// administrador ADMIN recusada: ...") for one the console would refuse
// (common/SenhaUsuario.h).
std::string SenhaPrimeiroAdministrador(std::string_view lida);

// A fresh installation has no user, so nobody could log in to the console:
// when USUARIO is empty, adds the administrator "ADMIN" (profile 1) with the
// cipher of SenhaPrimeiroAdministrador(`senha`), through the main database
// at `principal`. True when it was added; false when users exist already.
// Throws what SenhaPrimeiroAdministrador throws (before any work) and
// FirebirdError for the server's refusals.
bool CriaPrimeiroAdministrador(const ParametrosConexao& principal, const std::string& senha);

// Removes the alias line (if any) from the alias file; true when one was
// there. Same locking as the installation.
bool RemoveAlias(const std::filesystem::path& arquivoAliases, std::string_view alias);

// The path an alias names in the alias file, empty when absent.
std::string CaminhoDoAlias(const std::filesystem::path& arquivoAliases, std::string_view alias);

}  // namespace bd
