#pragma once
// What the group and user registers share when they save or remove a row:
// the refusal that is not the server's, a column's trimmed text, and the
// rule that turns the work's outcome into the message the window shows.
// Called on the thread that owns the MDados given (the main thread).

#include <functional>
#include <string>

namespace bd {
class FirebirdError;
class Linha;
class Transaction;
}  // namespace bd

namespace console {

class MDados;

// A save or removal that must not go on (a name taken, the row gone): thrown
// inside the work, it rolls the transaction back; its text is the message.
struct Recusa {
    std::string mensagem;
};

// The column's text with its blanks trimmed; empty when NULL.
std::string TextoCampo(const bd::Linha& l, unsigned i);

// Runs `trabalho` in a transaction of `dados`: true when it was committed.
// Otherwise `mensagem` is the refusal's text; empty when the connection is
// gone (the main window says so); for any other error `falha`, a line break
// and the reason, after "<registro>: <reason>" went to the console log. A
// server error for which `mensagemErroBD` gives a text shows that text
// instead (a key another console took meanwhile).
bool ExecutaCadastro(
    MDados& dados, const std::function<void(bd::Transaction&)>& trabalho, const std::string& falha,
    const std::string& registro, std::string& mensagem,
    const std::function<std::string(const bd::FirebirdError&)>& mensagemErroBD = {});

}  // namespace console
