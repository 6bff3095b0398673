#pragma once
// The history rows the service writes to LOGHISTORY: the start and stop rows
// written directly, and the error lines queued by the log (FilaLogBD), written
// one per main-loop pass.
//
// A row carries the time its line was logged, whenever it is written, and a
// retried row is never stored twice. A queued row leaves the queue only once
// it is stored. While the database
// cannot be reached, or a write is cut short (the statement limit, a lock
// held past it, a lost connection), the row stays at the head and the next
// attempts are spaced out (1 s doubling up to 60 s); the writer's own failure
// lines go to the log file and the consoles' queue but never become rows
// themselves. Only a row the server refuses for what it holds is dropped,
// with a line naming it.
//
// GravaLogEmBancoDados is called by the main loop only; GravaMensagemLogBD may
// run on any thread (each call has its own connection).

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/Relogio.h"
#include "service/BancoServico.h"
#include "service/MsgVeruzadu.h"

namespace servico {

enum class ResultadoHistorico { Gravado, Indisponivel, Recusado };

// The detail as stored: every "(" and ")" removed, cut to 120 characters,
// characters the database's character set lacks replaced by '?'.
std::string DetalheHistorico(std::string_view texto);

class HistoricoServico final {
  public:
    explicit HistoricoServico(BancoServico& banco,
                              comum::RelogioMonotonico relogio = comum::AgoraMonotonico);
    HistoricoServico(const HistoricoServico&) = delete;
    HistoricoServico& operator=(const HistoricoServico&) = delete;

    // Inserts one row (code 65535 for the user, empty user name) dated
    // linha.FDataHora (now when empty) with the table's highest LOG_CODIGO
    // plus one; a key taken meanwhile by another writer is read again and the
    // insert retried. The code taken is kept in linha.FCodigoLog before the
    // insert: a later try of the same row first writes it under that code,
    // and finding that code taken by this very row (its commit went through
    // though its reply was lost) counts as written. Indisponivel: the server
    // could not be reached or the write was cut short; Recusado: the server
    // refused the row.
    ResultadoHistorico GravaMensagemLogBD(TMsgVeruzadu& linha);
    // A row of the event happening now.
    ResultadoHistorico GravaMensagemLogBD(int operacao, std::string_view texto);

    // Writes the oldest row of `fila` unless a back-off is running. Gives true
    // when a row left the queue (stored or dropped).
    bool GravaLogEmBancoDados(FilaMensagens& fila);

    // The database was found unreachable and the next attempt waits.
    bool EmEspera() const;

    // The stop's write-out: rows are written from the head without the
    // pause, until the queue is empty, the database is found unreachable or
    // `prazo` has passed. Gives how many rows are left unwritten.
    std::size_t GravaFilaNaParada(FilaMensagens& fila, std::chrono::steady_clock::time_point prazo);

    // Test hook: runs on the writing thread just before a row's commit.
    void DefineAntesDoCommit(std::function<void()> gancho) { antesDoCommit_ = std::move(gancho); }

  private:
    // A row an earlier try took a code for: written under that code now, or
    // found there already. False when that code holds another writer's row
    // (or the row never took one); the row then needs a new code.
    bool GravadaAntes(bd::Transaction& tr, ConexaoServico& con, const TMsgVeruzadu& linha,
                      const std::string& detalhe,
                      const std::function<void(bd::Transaction&, std::int32_t)>& insere);

    BancoServico& banco_;
    const comum::RelogioMonotonico relogio_;
    std::function<void()> antesDoCommit_;

    mutable std::mutex trava_;  // guards the back-off state
    std::chrono::steady_clock::time_point proximaTentativa_{};
    std::chrono::milliseconds espera_{0};
};

}  // namespace servico
