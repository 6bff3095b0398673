/*
 * Runs long work through an executor or directly, on a dedicated connection whose watch guard is
 * taken around each transaction or script. The guard therefore covers everything from the start of
 * the work to its commit or rollback.
 */
#include "console/TrabalhoLongo.h"

#include "common/Traducao.h"
#include "common/db/Script.h"
#include "console/MDados.h"

using namespace bd;

namespace console {

TrabalhoEmCurso::TrabalhoEmCurso()
    : std::runtime_error(comum::Traduz("Aguarde o fim da operação em andamento")) {}

void ExecutaLongo(const ExecutorLongo& executor, const std::string& texto,
                  const std::function<void()>& trabalho) {
    // An empty executor tests false, so the work runs on the calling thread and its exceptions
    // reach the caller directly.
    if (executor)
        executor(texto, trabalho);
    else
        trabalho();
}

ConexaoLonga::ConexaoLonga(const ParametrosConexao& conexao, std::chrono::milliseconds limite)
    : vigia_(limite), att_(Attachment::Conecta(conexao)) {
    vigia_.DefineVerificacao(conexao);
}

void ConexaoLonga::Executa(const std::function<void(Transaction&)>& trabalho,
                           const OpcoesTransacao& opcoes) {
    // The guard is declared before tr, so tr is destroyed first and its end still runs inside the
    // watch.
    auto guarda = vigia_.Vigia(att_.Interface());
    Transaction tr(att_, opcoes.somenteLeitura, opcoes.isolamento, opcoes.esperaTrava);
    ExecutaVigiado(guarda, tr, trabalho);
}

void ConexaoLonga::ExecutaScript(std::string_view script, const TextoSecreto& segredo,
                                 const ProgressoScript& progresso) {
    auto guarda = vigia_.Vigia(att_.Interface());
    try {
        bd::ExecutaScript(att_, script, segredo, progresso);
    } catch (const FirebirdError&) {
        // Only a FirebirdError is reported through Respondeu before the rethrow; any other
        // exception leaves the guard as it is.
        guarda.Respondeu();
        throw;
    }
}

}  // namespace console
