#pragma once
// EstatisticaExecucao: the statistics of one download run. It owns the
// values of the run's DWNHISTORY row (Historico), its own connection to the
// main database for that row (opened at the first write, dropped after a
// failure), the mark that a write failed since the last complete one, and
// writes the unit's last-run stamp (PAB_DTULTDOWN).
//
// The run (TPABXDownloadFTP) owns one as a member and hands it what it needs
// from the run (LigacaoEstatistica): the unit, the main database, the run's
// import log, whether a stop was asked, the service's pending rows.
//
// Threads: used by the run's own thread only, after the creator filled it.
//
// Errors: a refused write is logged to the run's import log ("DWNUPD: ...",
// "UPDPBX: ...") and reported as false; nothing throws. A row the database
// never got whole is rewritten while the run lasts and, at its end, handed
// to the service's pending rows (HistoricosPendentes) to land later.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/db/Firebird.h"
#include "service/download/ContextoParte.h"
#include "service/download/HistoricoDownload.h"

namespace servico {

// Writes a run's whole statistics row (inserted when missing) on a
// connection of its own; false, with the server's message in `erro`, when
// the database refused it or could not be reached.
bool GravaHistoricoCompleto(const bd::ParametrosConexao& banco, int codigo,
                            const THistoricoDownload& h, std::string& erro);

// What the statistics need from their run.
struct LigacaoEstatistica {
    int CodigoPABX = 0;
    std::function<bd::ParametrosConexao()> Conexao;  // the main database
    // The run's log, translator and stop request (a stop: a rewrite waits
    // no longer; Parar may be empty).
    ContextoParte Contexto;
    // A write succeeded: the run says once that a lost connection is back.
    std::function<void()> ConexaoVoltou;
    int SegundosRegravacao = 1;  // how long a rewrite keeps trying
    // The service's pending rows; null: a row that never landed is lost.
    HistoricosPendentes* Pendentes = nullptr;
};

class EstatisticaExecucao {
  public:
    explicit EstatisticaExecucao(LigacaoEstatistica ligacao);
    EstatisticaExecucao(const EstatisticaExecucao&) = delete;
    EstatisticaExecucao& operator=(const EstatisticaExecucao&) = delete;

    THistoricoDownload Historico;  // values of the run's DWNHISTORY row

    // Writes the row (kinds in HistoricoDownload.h); false when the database
    // refused it (logged "DWNUPD: ..."). An insertion whose start second a
    // previous run of the unit holds takes the next free second.
    bool BDRegistraHistoricoDownload(int tipo);
    // PAB_DTULTDOWN := the server's now; false when refused ("UPDPBX: ...").
    bool BDRegistraUltimoDownload();
    // The transfer's size is known: logs what is to be fetched and writes
    // the row as transferring.
    void RegistraAContar();
    // Writes the rows of this unit that earlier runs left pending.
    void GravaHistoricosPendentes();
    // At the end of the run: a row the database never got whole goes to
    // the service's pending rows.
    void EntregaHistoricoPendente();
    // Whether the counters show files given up by the transfer or
    // recordings the filing refused.
    bool FalhasNaExecucao() const;
    // After a write of the row failed (the database away for a while),
    // writes the whole row again, retrying for up to SegundosRegravacao
    // while no stop is asked; false when it stays out of reach.
    bool RegravaHistoricoPendente();

  private:
    // One write of the row; with `duplicada`, a key violation is reported
    // there instead of being logged.
    bool GravaHistorico(int tipo, bool* duplicada);

    LigacaoEstatistica ligacao_;
    std::optional<bd::Attachment> conexao_;
    // A write of the row failed since the last complete one: its values
    // are only in Historico until RegravaHistoricoPendente succeeds.
    bool pendente_ = false;
};

}  // namespace servico
