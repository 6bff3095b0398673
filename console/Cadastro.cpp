/*
 * Turns the outcome of a register's save or removal into a success flag and the message its window
 * shows, and gives the registers a column's text trimmed.
 */
#include "console/Cadastro.h"

#include <exception>

#include "common/Texto.h"
#include "common/db/Firebird.h"
#include "common/db/FirebirdError.h"
#include "console/MDados.h"
#include "console/UtilConsole.h"

namespace console {

std::string TextoCampo(const bd::Linha& l, unsigned i) {
    return l.IsNull(i) ? std::string() : comum::Apara(l.GetText(i));
}

bool ExecutaCadastro(MDados& dados, const std::function<void(bd::Transaction&)>& trabalho,
                     const std::string& falha, const std::string& registro, std::string& mensagem,
                     const std::function<std::string(const bd::FirebirdError&)>& mensagemErroBD) {
    try {
        dados.Executa(trabalho);
        return true;
    } catch (const Recusa& r) {
        mensagem = r.mensagem;
    } catch (const SemConexaoBD&) {
        // Left empty on purpose: the caller shows nothing for a lost connection.
        mensagem.clear();
    } catch (const bd::FirebirdError& e) {
        GravaLogConsole(registro + ": " + e.what());
        const std::string propria = mensagemErroBD ? mensagemErroBD(e) : std::string();
        // The caller's own text wins only when it is non-empty; a missing mensagemErroBD, or one
        // that returns "", gives falha, a newline and the server's text.
        mensagem = propria.empty() ? falha + "\n" + e.what() : propria;
    } catch (const std::exception& e) {
        GravaLogConsole(registro + ": " + e.what());
        mensagem = falha + "\n" + e.what();
    }
    return false;
}

}  // namespace console
