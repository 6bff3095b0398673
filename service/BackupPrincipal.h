#pragma once
// The main database's backup, its compaction (a backup restored into a new
// file that takes the live one's place) and the restore an operator asks for
// in VERUZADU.INI ([Backup] RestauraPABX / Restaura, for the main database
// or a unit's), plus the hourly decision among them.
//
// Keeping the data whole: a compaction shuts the database down to a single
// attachment before its backup begins (refused while anyone else is attached)
// and keeps it so until the new file has taken the live name, so nothing
// written after the backup began can be lost by the swap; every way out brings
// the database back online. A requested restore swaps only after gbak has
// built the new file and nobody is attached. Neither runs unless the database
// server is this computer. The work in progress is recorded (TrabalhoPendente)
// so a killed service finishes cleaning up at its next start. A database a
// failed or cut step may have left shut down is brought back online at once;
// when that fails, an alert says so and the main loop's passes try again
// (ReligaBancoDesligado) with a back-off, until it is online.
//
// Owned by the service; runs on the service thread only (the main loop calls
// it between passes). The service's BancoServico, log and alert object must
// outlive it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/DataHora.h"
#include "common/Relogio.h"
#include "service/AlertaEmail.h"
#include "service/BackupBanco.h"
#include "service/BancoServico.h"
#include "service/LogServico.h"

namespace servico {

// What a restored database holds, as far as telling whose it is goes.
struct BancoRestaurado {
    bool principal = false;  // CONTROLE and CONFIG
    bool gravacoes = false;  // PABX and GRAVACAO
    bool ramais = false;     // RAMALGRAVA, which only a unit's database has
    bool algumaGravacao = false;
    // The codes of its PABX rows, else the unit of its first recording.
    std::vector<int> codigos;

    // Reads it. Throws FirebirdError.
    static BancoRestaurado Le(bd::Attachment& att);
    // Unit 0: the main database, which holds CONTROLE and CONFIG. A unit's:
    // a unit's database holding that unit's code, or no code at all (just
    // installed, it has no PABX row and no recording); for unit 1 also the
    // previous version's single database the migration restored under its
    // name, which holds the main tables with recordings or the unit tables
    // the console adds to it.
    bool De(int unidade) const;
};

class BackupPrincipal final {
  public:
    // pastaPrograma: PastaPrograma (status files, the default backup folder,
    // the record of interrupted work); arquivoIni: VERUZADU.INI.
    BackupPrincipal(std::string pastaPrograma, std::filesystem::path arquivoIni,
                    BancoServico& banco, LogServico& log, AlertasEmail& alertas,
                    const comum::Relogio& relogio);
    BackupPrincipal(const BackupPrincipal&) = delete;
    BackupPrincipal& operator=(const BackupPrincipal&) = delete;

    // Tests stop the work at its named points; the default is PausaDoAmbiente.
    void DefinePausa(gbak::PontoPausa pausa) { pausa_ = std::move(pausa); }
    // True when the service is stopping: a running gbak is ended at once.
    void DefineInterrupcao(std::function<bool()> interrompe) {
        interrompe_ = std::move(interrompe);
    }
    // The clock of the waits for a database to come back online.
    void DefineRelogioMonotonico(comum::RelogioMonotonico relogio) {
        monotonico_ = std::move(relogio);
    }

    // The hourly decision, asked once the loop's hour gate has passed. A
    // pending restore answers at once and leaves the decision time alone,
    // unless it failed at the previous decision: then it waits for the next
    // hour. `ultimaVerificacao` is the loop's decision time.
    bool HoraRealizarBackup(bool& compactar, bool& restaurar, comum::DataHora& ultimaVerificacao);
    // CRL_COMPBD is 1 and no one but this check is attached.
    bool VerificaCompactacaoBaseDados();
    bool RealizaBackupBaseDadosPrincipal(bool compactar);
    bool RestauraBackupBaseDados(bool compactar, bool& arquivoAusente);
    // At start: a database left shut down by a killed run goes back online
    // and the leftovers go.
    // True when nothing is left to put right.
    bool RecuperaTrabalhoInterrompido();
    // Called at every pass of the main loop: a database a failed step left
    // shut down is tried again once its wait (1 s, doubling up to 60 s) has
    // run out.
    void ReligaBancoDesligado();
    // Between a compaction's backup and its swap the database admits no one
    // else, the service's own control-row writes included: the backup time
    // is then recorded after the swap.
    bool CompactacaoEmCurso() const { return guarda_.has_value(); }

  private:
    ContaGbak Conta() const;
    std::string Traduz(std::string_view texto) const { return log_.Traduz(texto); }
    void Falha(const std::string& linha, const std::string& motivo);
    bool PreparaCompactacao(const ContaGbak& conta, const std::string& banco);
    void LiberaCompactacao(const ContaGbak& conta);
    bool DesligaParaTroca(const ContaGbak& conta, const std::string& viva);
    // Empty when the restored file `novo` is the database it is to replace
    // (unit 0: the main database; else that unit's); otherwise the line that
    // says what the file is.
    std::string ConfereBancoRestaurado(const ContaGbak& conta, const std::string& novo,
                                       int unidade);
    // "base de dados principal", "base de dados da PABX nnn" (with every
    // code it holds), or what else it is.
    std::string DescreveBanco(const BancoRestaurado& b) const;
    // Takes the one place a single-user shutdown leaves; the attachment's
    // number, or -1 when someone else holds it.
    int Segura(const ContaGbak& conta, const std::string& banco);
    // Online again, waiting for a while for whoever holds the one place.
    bool Religa(const ContaGbak& conta, const std::string& banco);
    // The restore asked for in VERUZADU.INI is done: the request goes.
    void RegistraRestauracaoFeita(int unidade);
    // One try, for a shutdown whose outcome is unknown (a silent server is
    // not waited out for a minute).
    bool ReligaUmaVez(const ContaGbak& conta, const std::string& banco);
    // Religa (`aguarda`) or ReligaUmaVez, and the record of the work
    // concluded; when the database stays shut down, an alert and the loop's
    // retries.
    void ReligaOuAvisa(const ContaGbak& conta, const std::string& banco, bool aguarda);

    const std::string pasta_;
    const std::filesystem::path arquivoIni_;
    BancoServico& banco_;
    LogServico& log_;
    AlertasEmail& alertas_;
    const comum::Relogio& relogio_;
    gbak::PontoPausa pausa_;
    std::function<bool()> interrompe_;
    comum::RelogioMonotonico monotonico_ = comum::AgoraMonotonico;
    TrabalhoPendente pendente_;

    // A database left shut down after a failed step, retried by the loop
    // at `proximaReligacao_`; empty when there is none.
    std::string bancoDesligado_;
    std::chrono::milliseconds esperaReligacao_{0};
    std::chrono::steady_clock::time_point proximaReligacao_{};
    // A restore that failed waits for the next hourly decision.
    bool restauracaoAdiada_ = false;
    // Between a compaction's backup and its restore: the database held shut
    // down, and the file the backup wrote.
    std::string bancoCompactacao_;
    std::string arquivoCompactacao_;
    // That file, kept open since gbak wrote it: the compaction restores it,
    // whatever stands under its name by then.
    gbak::DescritorArquivo backupCompactacao_;
    // The one attachment a shut-down database admits, held by us from the
    // end of a compaction's backup (or the start of a restore's swap) to the
    // swap, so no one can write what the swap would lose.
    std::optional<bd::Attachment> guarda_;
};

}  // namespace servico
