#pragma once
// SessaoPABX: the dialogue of a download run with its PABX unit over the
// unit's control link, as a table of steps.
//
// A session connects, logs in, asks the unit's version, release and
// parameters, its SD-card volume, its extension directory (names, indices,
// agenda; written to the unit's DNSPABX), reconnects the USB store, opens
// access to the recordings, has them brought over and imported, closes the
// access and reads the volume again. Each step either sends one request (the
// session ends when it cannot be sent) or waits for the answer on one of the
// link's status texts (PROG or CTRL): "OK" passes it, any other text is a
// refusal, and nothing within PABXTimeOut seconds of the last progress is a
// time-out. Where a step passes the session logs its line and goes to the
// next step of the table.
//
// A few steps read their answers in their own way (the connection, the
// login, the two volume reads, the agenda); they are in the table for their
// end lines and the session's code handles them. The table is constant data.
//
// The session owns the link object (ClientePABX), alive only while
// ProcessaPABX runs, and the session's end. What it needs from its run (the
// unit's settings, the service's configuration, the run's statistics, where
// the A-law gain goes, the unit's database, the volume store, log, clock, alert line and stop
// request, and the transfer and import it hands the recordings to) is handed
// in (LigacaoSessao) and must outlive it.
//
// Threads: used by the run's own thread only; the link's network thread sets
// the status texts the steps read.
//
// Errors: the ends are logged, alerted and written to the statistics row; an
// exception that escapes a step is logged and the session still runs its end
// actions. A database error of the extension directory is logged and the
// session goes on.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/Configuracao.h"
#include "common/DataHora.h"
#include "common/db/Firebird.h"
#include "common/pabx/PABX.h"
#include "service/download/ContextoParte.h"
#include "service/download/EstatisticaExecucao.h"
#include "service/download/UnidadePABX.h"

namespace servico {

// Ends of a PABX session.
enum TFimSessao : int {
    efNenhum,
    efTimeout,
    efFalhaEnvio,
    efRecusado,
    efVersaoAntiga,
    efConcluido
};

// Steps of a PABX session (the numbers are the ones the end lines name).
enum TPassoSessao : int {
    epAguardaConexao = 1,
    epAguardaLogin = 2,
    epPedeNomesDNS = 3,
    epAguardaNomesDNS = 4,
    epPedeIndicesDNS = 5,
    epAguardaIndicesDNS = 6,
    epPedeReconexaoUSB = 7,
    epAguardaReconexaoUSB = 8,
    epPedeAcesso = 9,
    epTransfere = 10,
    epPedeFimAcesso = 11,
    epAguardaFimAcesso = 12,
    epPedeAgenda = 17,
    epAguardaAgenda = 18,
    epPedeVersao = 21,
    epAguardaVersao = 22,
    epPedeRelease = 23,
    epAguardaRelease = 24,
    epPedeParametros = 27,
    epAguardaParametros = 28,
    epPedeVolumeSDCard = 29,
    epAguardaVolumeSDCard = 30,
    epPedeVolumeFinal = 31,
    epAguardaVolumeFinal = 32,
};

// How a step works.
enum class TipoPasso {
    Envia,        // sends `pedido`
    AguardaPROG,  // waits for the answer on the PROG status
    AguardaCTRL,  // waits on the CTRL status; a dropped link is a refusal at once
    Proprio,      // read in its own way by the session
};

struct PassoSessao {
    TPassoSessao passo;
    TipoPasso tipo;
    bool (*pedido)(pabx::TPABX&);  // Envia: the request; else null
    const char* linha;             // status line logged when the step passes; null: none
    TPassoSessao proximo;          // the step after it (a Proprio step chooses its own)
    // Lines logged when the session ends at this step, by end; null: none.
    const char* linhaTimeout;
    const char* linhaFalhaEnvio;
    const char* linhaRecusado;
};

// The table's row of `passo`; null for a number that is not a step.
const PassoSessao* PassoDaSessao(int passo);

// Stores the SD-card volume of a unit in its PABX row (the SD-card area's
// BDAtualizaSDCard): alerta, unit code, description, volume. The download
// run passes alerta = false. May be empty (nothing is stored). False: the
// volume was not stored, and the run is not recorded as a success.
using AtualizaSDCardFn = std::function<bool(bool alerta, int codigo, const std::string& descricao,
                                            const pabx::TVolumeSDCard& volume)>;

// What a session needs from its run. The referenced objects outlive it.
struct LigacaoSessao {
    int CodigoPABX = 0;
    const UnidadePABX& Unidade;                // the link's settings, description, working folder
    const comum::ConfiguracaoServico& Config;  // PABXTimeOut, gains, minimum version
    EstatisticaExecucao& Estatistica;          // the run's row and last-run stamp
    // Hands the filing the A-law gain the unit's model calls for.
    std::function<void(int ganho)> DefineGanho;
    std::function<bd::ParametrosConexao()> ConexaoPABX;  // the unit's database (DNSPABX)
    AtualizaSDCardFn AtualizaSDCard;                     // where the volume read goes
    std::function<comum::DataHora()> Agora;              // the local clock
    ContextoParte Contexto;  // the run's log, translator and stop request
    // "PABX " + code + ": " + text to the consoles and as an alert e-mail.
    std::function<void(std::string_view texto)> LogAlerta;
    // The transfer once access is open: the FTP download or the USB copy
    // (from the link's FRaizUSB), each true when what came may be imported,
    // then the import of the working folder over the session's link.
    std::function<bool()> DownloadFTP;
    std::function<bool(const std::string& raizUSB)> CopiaUSB;
    std::function<bool(pabx::TPABX& pabx)> Importa;
};

class SessaoPABX {
  public:
    explicit SessaoPABX(LigacaoSessao ligacao);
    ~SessaoPABX();
    SessaoPABX(const SessaoPABX&) = delete;
    SessaoPABX& operator=(const SessaoPABX&) = delete;

    // One whole session, from the statistics row's start to the last-run
    // stamp.
    void ProcessaPABX();
    // The unit's extension directory from the link's tables (DiretorioDNS.cpp).
    void BDAtualizaDNS(pabx::TPABX& pabx);
    void BDAtualizaNomesAgenda(pabx::TPABX& pabx);

    // The end the last session reached and its step.
    TFimSessao FimSessao() const { return fimSessao_; }
    int PassoFimSessao() const { return passoFim_; }

    std::unique_ptr<pabx::TPABX> ClientePABX;  // the session's link; null outside it
    // Test seam: called with the step number before each pass of the session
    // runs that step; an exception it throws is handled like any escaped error.
    std::function<void(int passo)> AoExecutarPasso;

  private:
    struct Estado;
    void ExecutaPasso(Estado& s);
    void ExecutaPassoProprio(Estado& s, const PassoSessao& passo);
    // The session's own work where a step passed; the step to go to, 0 to
    // stay (the session ended or is stopping).
    int PassouPasso(Estado& s, const PassoSessao& passo);
    void TerminaSessao(Estado& s, TFimSessao fim);
    // The unit's model chooses the A-law gain; false (the session ends) when
    // its version is older than the service accepts.
    bool RegraModelo(Estado& s);
    void TransfereImporta(Estado& s);
    void EncerraSessao(Estado& s);
    bool AguardaUSB();
    void RegistraEstado(int operacao);
    void RegistraResultado(int resultado);
    void AtualizaSDCard(const pabx::TPABX& pabx);
    void Log(std::uint16_t nivel, bool console, std::string_view texto) {
        ligacao_.Contexto.Log(nivel, console, texto);
    }
    std::string Traduz(std::string_view texto) const { return ligacao_.Contexto.Traduz(texto); }
    void LogEstado(std::string_view texto) { Log(comum::LogInfo, true, Traduz(texto)); }
    bool Terminated() const { return ligacao_.Contexto.Parar(); }
    THistoricoDownload& Historico() { return ligacao_.Estatistica.Historico; }

    LigacaoSessao ligacao_;
    TFimSessao fimSessao_ = efNenhum;
    int passoFim_ = 0;
    // The card's volume did not reach the unit's row: the run is no success.
    bool volumeNaoGravado_ = false;
};

}  // namespace servico
