#pragma once
// Work that may run longer than the window may wait on the server: a
// deletion by period, a contacts import or export, the linking of
// recordings, an export of recordings. It runs on a connection of its own
// (ConexaoLonga), each transaction watched by a long limit of its own, so
// neither the main connection's limit cuts it off nor a server gone silent
// keeps it for good; the console runs it on a worker behind a progress
// window (ExecutorLongo).
//
// A ConexaoLonga belongs to the thread that made it. Errors: FirebirdError
// and what the work throws.

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/db/Firebird.h"
#include "common/db/Script.h"
#include "common/db/VigiaComandos.h"

namespace console {

// How long one transaction of long work may take.
inline constexpr std::chrono::minutes LimiteTrabalhoLongo{10};

// Runs `trabalho` (which uses nothing of the main thread) and returns once it
// has ended, rethrowing what it threw; `texto` says what it does. The
// console's runs it on a worker behind a progress window; none: at once.
using ExecutorLongo =
    std::function<void(const std::string& texto, const std::function<void()>& trabalho)>;

// Long work asked for while another runs behind its window: nothing ran.
class TrabalhoEmCurso : public std::runtime_error {
  public:
    TrabalhoEmCurso();
};

// Runs through `executor`, or at once without one.
void ExecutaLongo(const ExecutorLongo& executor, const std::string& texto,
                  const std::function<void()>& trabalho);

struct OpcoesTransacao {
    bool somenteLeitura = false;
    bd::Isolamento isolamento = bd::Isolamento::LeituraConfirmada;
    int esperaTrava = 0;  // seconds; 0 waits as long as the other holds the row
};

class ConexaoLonga final {
  public:
    // Connects now; throws FirebirdError.
    explicit ConexaoLonga(const bd::ParametrosConexao& conexao,
                          std::chrono::milliseconds limite = LimiteTrabalhoLongo);
    ConexaoLonga(const ConexaoLonga&) = delete;
    ConexaoLonga& operator=(const ConexaoLonga&) = delete;

    // `trabalho` in one transaction, committed when it returns.
    void Executa(const std::function<void(bd::Transaction&)>& trabalho,
                 const OpcoesTransacao& opcoes = {});
    // An isql-style script (bd::ExecutaScript), the whole of it under the limit.
    void ExecutaScript(std::string_view script, const bd::TextoSecreto& segredo = {},
                       const bd::ProgressoScript& progresso = {});

  private:
    // Declared first: it outlives the connection it watches.
    bd::VigiaComandos vigia_;
    bd::Attachment att_;
};

}  // namespace console
