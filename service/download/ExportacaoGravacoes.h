#pragma once
// ExportacaoGravacoes: the export of a period's recordings and the local test
// run of a download run.
//
// The export writes the unit's recordings of a period out of its database
// into a folder of its own beside the download's working tree (encrypted ones
// also deciphered beside them; never under the download's names, which the
// next import would take for the unit's recordings) and
// hands exactly those files to the recordings backup (the ones written, when
// some rows could not be). The operator asks for it in VERUZADU.INI
// ([Exporta]); the request is cleared once every row was written and backed
// up, unless a new one was written meanwhile. An export not done whole is
// alerted and its request kept, so the unit's next run makes it again; a run
// asked to stop keeps the request without an alert.
//
// The local test run empties the unit's GRAVACAO table and imports whatever
// the unit's recording board offers by FTP, without the PABX's control link:
// its link object (set up from the unit's settings, never connected) lives
// only while the run's transfer and import use it.
//
// It owns nothing but its settings; what it needs from its run (the unit's
// settings, the service's configuration, the run's statistics, alert queue,
// databases, log, clock and stop request, the deciphering of an exported
// file, the recordings backup, and for the local run the transfer and the
// import) is handed in (LigacaoExportacao) and must outlive it.
//
// Threads: used by the run's own thread only.
//
// Errors: the export logs a recording it cannot write and goes on with the
// next; that, a database error or a backup that failed is reported as false
// (and alerted). BDApagaGravacoes logs its failure and
// reports false. An exception of the local run's transfer or import leaves
// ProcessaLocal after the last-run stamp is written.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/Configuracao.h"
#include "common/DataHora.h"
#include "common/db/Firebird.h"
#include "common/pabx/PABX.h"
#include "service/AlertaEmail.h"
#include "service/ConfiguracaoGeral.h"
#include "service/download/BackupArquivosUnidade.h"
#include "service/download/ContextoParte.h"
#include "service/download/EstatisticaExecucao.h"
#include "service/download/UnidadePABX.h"

namespace servico {

// What an export and a local run need from their run. The referenced
// objects outlive them.
struct LigacaoExportacao {
    const UnidadePABX& Unidade;                // working folder, the local run's link settings
    const comum::ConfiguracaoServico& Config;  // program folder (VERUZADU.INI), DelDir
    EstatisticaExecucao& Estatistica;          // the local run's row and last-run stamp
    AlertasEmail& Alertas;                     // an export with no backup target
    std::function<bd::ParametrosConexao()> ConexaoPABX;  // the unit's database
    // The service's CONFIG snapshot in force (the backup targets).
    std::function<std::shared_ptr<const ConfiguracaoGeral>()> ConfigGeral;
    std::function<comum::DataHora()> Agora;  // the local clock
    ContextoParte Contexto;                  // the run's log, translator and stop request
    // Deciphers an exported encrypted file beside it: GRV_TPFILE, GRV_CONTROLE,
    // the file; false when it could not.
    std::function<bool(int tipo, const std::string& chave, const std::string& caminho)>
        Descriptografa;
    // The recordings backup of exactly the files given; not Completo when a
    // target did not take them all.
    std::function<ResultadoBackup(const std::vector<std::string>& arquivos)> Backup;
    // The local run: the transfer from the recording board, then the import
    // of the working folder over the link given.
    std::function<bool()> Transfere;
    std::function<bool(pabx::TPABX& pabx)> Importa;
    // An export not done: logged for the consoles and mailed as an alert.
    std::function<void(std::string_view texto)> Alerta;
    // Before the export writes into a working tree an earlier run left (and
    // which it deletes with DelDir): keeps what that run filed for the
    // recordings backup; false when something could not be kept, and the
    // tree then stays. Empty: nothing to keep.
    std::function<bool()> GuardaArvoreAnterior;
};

class ExportacaoGravacoes {
  public:
    explicit ExportacaoGravacoes(LigacaoExportacao ligacao);

    // The export of the recordings dated inicio..fim (an empty fim: no end);
    // true when every one was written and backed up, or when no backup is
    // configured (alerted, the request kept). An empty inicio is no
    // request: false, nothing done.
    bool ExportaGravacoes(const comum::DataHora& inicio, const comum::DataHora& fim);
    // The local test run in place of the PABX session.
    void ProcessaLocal();
    // Deletes every GRAVACAO row of the unit's database (the local test run).
    bool BDApagaGravacoes();

  private:
    // The export's steps: the period's rows written out, one at a time.
    struct Escrita;
    void EscrevePeriodo(const comum::DataHora& inicio, const comum::DataHora& fim,
                        Escrita& escrita);
    // One row of the cursor to its file (`arquivo` names it once known).
    void EscreveGravacao(bd::Cursor& c, const std::string& audiorec, std::string& arquivo,
                         Escrita& escrita);

    // The folder the export writes the period's files to, beside the
    // download's working tree: PastaPABX/EXPORTACAO (<L1>/<L2>/<name> below).
    std::string PastaExportacao() const { return ligacao_.Unidade.PastaPABX + "EXPORTACAO"; }

    void Log(std::uint16_t nivel, bool console, std::string_view texto) {
        ligacao_.Contexto.Log(nivel, console, texto);
    }
    std::string Traduz(std::string_view texto) const { return ligacao_.Contexto.Traduz(texto); }

    LigacaoExportacao ligacao_;
};

}  // namespace servico
