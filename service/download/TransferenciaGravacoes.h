#pragma once
// TransferenciaGravacoes: brings a unit's recording store into its working
// folder (PastaPABX + "NORVIKA"): over FTP from the unit's recording board
// (DownloadFTP: the size count, then the walk down the store's folders) or
// as a copy from the unit's USB drive (CopiaUSB: TamanhoPasta, CopiaPasta).
// Either way it writes the end of the transfer to the run's statistics row.
//
// The rule it keeps: nothing is ever removed at the unit here. A file that
// cannot be had stays where it is and comes at a later run; what arrives is
// whole (downloads land under a temporary name and are renamed once every
// listed byte is there) and sits inside the working folder whatever name the
// unit listed. What was seen at the unit and not brought is kept in
// FicamNaUnidade for the import.
//
// It owns the transfer's error lines (ErrosTransferencia, mailed at the end of a
// transfer), FicamNaUnidade and the walk's own state. What it needs from its
// run (the unit's settings, the service's configuration, the run's
// statistics, log, clock, alert queue and stop request) is handed in
// (LigacaoTransferencia) and must outlive it.
//
// Threads: used by the run's own thread only.
//
// Errors: FTP and file errors are logged and reported through the results,
// ErrosTransferencia and the statistics counters; nothing throws out of DownloadFTP.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/Configuracao.h"
#include "common/DataHora.h"
#include "service/AlertaEmail.h"
#include "service/download/ContextoParte.h"
#include "service/download/EstatisticaExecucao.h"
#include "service/download/UnidadePABX.h"

namespace servico {

class ClienteFTP;
class ErroFTP;
struct EntradaFTP;

// What a transfer needs from its run. The referenced objects outlive it.
struct LigacaoTransferencia {
    int CodigoPABX = 0;
    const UnidadePABX& Unidade;                // FTP store, working folder, window
    const comum::ConfiguracaoServico& Config;  // tries, time-outs, DelDir
    EstatisticaExecucao& Estatistica;          // the run's counters and row
    AlertasEmail& Alertas;                     // where the error lines are mailed
    std::function<comum::DataHora()> Agora;    // the local clock
    ContextoParte Contexto;                    // the run's log, translator and stop request
    // Before the working tree an earlier run left is deleted (DelDir): keeps
    // what that run filed for the recordings backup; false when something
    // could not be kept, and the tree then stays. Empty: nothing to keep.
    std::function<bool()> GuardaArvoreAnterior;
};

class TransferenciaGravacoes {
  public:
    explicit TransferenciaGravacoes(LigacaoTransferencia ligacao);
    TransferenciaGravacoes(const TransferenciaGravacoes&) = delete;
    TransferenciaGravacoes& operator=(const TransferenciaGravacoes&) = delete;

    // The whole FTP transfer: empties the working folder with DelDir (see
    // ApagaArvoreAnterior), connects, counts, walks the store, mails the
    // error lines and writes the row's transfer end. True when the
    // recordings brought may be imported.
    bool DownloadFTP();
    // `nivel`: how many folders below the store's root `pastaRemota` is; the
    // walk and the count do not go below the store's device folders.
    bool BaixaPastaFTP(ClienteFTP& ftp, const std::string& pastaRemota, bool& parar,
                       const std::string& pastaLocal, int nivel = 0);
    std::int64_t CalculaTamanhoFTP(ClienteFTP& ftp, const std::string& pastaRemota, int nivel = 0);
    // The store's root folder as the server lists it ("/NORVIKA" in any
    // case); "/NORVIKA" when the top folder cannot be listed.
    std::string RaizLojaFTP(ClienteFTP& ftp);
    // Whether the local clock is inside the run's window (a window without
    // an end never closes).
    bool DentroDoPeriodo() const;

    // The whole USB copy: counts and copies the drive's store (the NORVIKA
    // folder, in any case, of raizUSB: the unit's drive folder, the link's
    // FRaizUSB) into the working folder (emptied first, as by the FTP
    // transfer), mails the error lines and writes the row's transfer counts
    // and end.
    // A file that cannot be copied stays at the unit. True when the copy may
    // be imported: it met no failure, or it brought at least one file (as the
    // FTP download decides).
    bool CopiaUSB(const std::string& raizUSB);
    // USB drive: the copy of a folder tree and the count of its files.
    void CopiaPasta(const std::string& origem, const std::string& destino);
    std::int64_t TamanhoPasta(const std::string& pasta);

    // FicamNaUnidade's key of a path in the working NORVIKA folder (empty
    // for the folder itself or a path outside it).
    std::string ChaveNaUnidade(const std::string& caminhoLocal, bool pasta) const;
    // Whether the last transfer saw the file of the working folder at the
    // unit (VistosNaUnidade), brought or not.
    bool VistoNaUnidade(const std::string& caminhoLocal) const;
    // Whether a file of the working folder lies below a folder that the last
    // transfer did not list whole (PastasNaoListadas): what the tree holds
    // there is no account of the unit's store.
    bool ForaDaListagem(const std::string& caminhoLocal) const;

    // A failure that keeps something at the unit: counted in DWN_FALHASDOWN
    // (unless `conta` is false: a line that only names what waits there),
    // logged for the consoles and added to ErrosTransferencia. The import reports its
    // own through it as well.
    void MantidoNaUnidade(const std::string& linha, bool conta = true);

    // Mails ErrosTransferencia (and writes it to MAIL<yyyymm>.LOG) when it holds
    // anything, then clears it. DownloadFTP and CopiaUSB call it at their end,
    // the import at its own; the second mail of one transfer's run adds its
    // lines to the file instead of rewriting it.
    void EnviaErrosTransferencia();

    std::vector<std::string> ErrosTransferencia;  // error lines of a transfer (FTP or USB)
    // What the last transfer (FTP or USB) saw at the unit and did not bring:
    // paths below the working NORVIKA folder, upper case, "/" between names.
    // A file listed and not fetched (given up, refused, too long a name, not
    // reached before the walk ended) is "AUDIOREC/L1/L2/NAME"; a folder not
    // walked whole (not listed, too deep, holding something the walk skips)
    // ends with "/". The import leaves these folders at the unit and lets a
    // recording and its description wait for each other when one of them is
    // listed here. Cleared by each transfer. Each failure that keeps
    // something at the unit (a file given up, refused or not copied, a folder
    // not listed whole or not entered, an entry that cannot be read or is of
    // no kind the transfer takes, a removal the unit refused after the
    // filing) counts once in DWN_FALHASDOWN and has its line in ErrosTransferencia and
    // the log.
    std::set<std::string> FicamNaUnidade;
    // Every file (or entry of another kind) the last transfer listed at the
    // unit, keys as in FicamNaUnidade: what the import asks the unit to
    // remove is there unless the unit removed it, whatever its answer says.
    // Cleared by each transfer.
    std::set<std::string> VistosNaUnidade;
    // Folders (keys as in FicamNaUnidade, "" for the store's root) that the
    // last transfer did not list whole: listing refused, reading broken off,
    // never entered. Whatever the working tree holds below them (kept from an
    // earlier run without DelDir) is left alone by the import, as if it had
    // stayed at the unit. Cleared by each transfer.
    std::set<std::string> PastasNaoListadas;
    // Pause after a failed reconnection attempt (tests shorten it).
    std::chrono::milliseconds PausaReconexaoFTP{5000};

  private:
    // The walk of one folder (BaixaPastaFTP) as named steps over what it
    // keeps from one to the next: the listing and the account of what it
    // shows, the window's end between recordings, one file's download with
    // its retries and reconnection, a file given up, then the subfolders.
    struct CaminhadaFTP;
    bool ListaPastaFTP(CaminhadaFTP& c, std::vector<EntradaFTP>& lista, bool& recusou);
    bool FimDaJanela(CaminhadaFTP& c, const std::string& base);
    void BaixaArquivoFTP(CaminhadaFTP& c, const EntradaFTP& e);
    bool ReconectaFTP(CaminhadaFTP& c, const ErroFTP& causa);
    void DesisteArquivo(CaminhadaFTP& c, const EntradaFTP& e, const std::string& texto);
    bool BaixaSubpastasFTP(CaminhadaFTP& c);
    // With DelDir, deletes the working tree an earlier run left, once what
    // it filed is kept for the backup. True when no such tree is left (false
    // without DelDir, or when the tree had to stay).
    bool ApagaArvoreAnterior(const std::filesystem::path& arvore);
    void FicaNaUnidade(const std::string& caminhoLocal, bool pasta);
    void SaiuDaUnidade(const std::string& caminhoLocal, bool pasta);
    // A folder is not (or is no longer) listed whole.
    void NaoListada(const std::string& pastaLocal);
    void Listada(const std::string& pastaLocal);
    // A new transfer: no account of the unit yet, no mail written.
    void IniciaConta();
    void RegistraEstado(int operacao);
    // The row's end of a transfer: its outcome and its time.
    void FimTransferencia(bool ok);
    void Log(std::uint16_t nivel, bool console, std::string_view texto) {
        ligacao_.Contexto.Log(nivel, console, texto);
    }
    std::string Traduz(std::string_view texto) const { return ligacao_.Contexto.Traduz(texto); }
    THistoricoDownload& Historico() { return ligacao_.Estatistica.Historico; }

    LigacaoTransferencia ligacao_;
    // The walk ended for good (a local write failed): no further folder.
    bool fimCaminhada_ = false;
    // When the walk last wrote its transfer counts to the statistics row.
    std::chrono::steady_clock::time_point ultimoRegistro_;
    // This transfer's run already wrote its MAIL<yyyymm>.LOG.
    bool mailGravado_ = false;
};

}  // namespace servico
