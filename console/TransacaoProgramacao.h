#pragma once
// One programming of a unit's extensions as the unit's database and the
// PABX must tell it alike: the unit's programming lock, and the transaction
// the programming's rows are written in, held open while the PABX is
// programmed and committed only once the PABX took every write (otherwise
// rolled back, so the rows stay as the PABX has them).
//
// The lock is the unit's PABX row in the main database, taken WITH LOCK in
// a transaction of a connection of its own and released by a rollback
// (the row is never changed): a second console that wants to program the
// same unit meanwhile waits for it at most EsperaTrava seconds and is then
// refused (ProgramacaoOcupada), so two programmings of one unit never
// interleave. Writers of the row (the service's download marks, the units
// editor) wait for the end of the programming as for any row lock. The rows
// are written on a connection of its own to the unit's database, so that
// nothing else of the console (its reloads, other windows) sees them or
// ends them before the end of the programming.
//
// Main thread only; the per-PABX database must be connected for the unit.
// Errors: ProgramacaoOcupada, FirebirdError; a killed console leaves the
// rows uncommitted (the server rolls them back) and the lock free.

#include <memory>
#include <stdexcept>

#include "common/db/Firebird.h"

namespace console {

class MDados;

class ProgramacaoOcupada : public std::runtime_error {
  public:
    ProgramacaoOcupada()
        : std::runtime_error("Outra programação desta central está em andamento") {}
};

class TransacaoProgramacao final {
  public:
    // Seconds a second programming of the unit waits for the first.
    static constexpr int EsperaTrava = 1;

    TransacaoProgramacao(MDados& dados, int codigo);
    ~TransacaoProgramacao();
    TransacaoProgramacao(const TransacaoProgramacao&) = delete;
    TransacaoProgramacao& operator=(const TransacaoProgramacao&) = delete;

    // The unit's database, for the programming's rows.
    bd::Transaction& Transacao() { return *linhas_; }
    // The PABX took everything: the rows are kept (the lock goes with the
    // object). Throws FirebirdError when the server refuses the commit.
    void Confirma();

  private:
    bd::Attachment trava_;
    std::unique_ptr<bd::Transaction> travada_;
    bd::Attachment unidade_;
    std::unique_ptr<bd::Transaction> linhas_;
};

}  // namespace console
