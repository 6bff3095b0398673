/*
 * Builds one unit's download run from its parts and runs it on its own thread. The constructor
 * wires each part to the run and to the parts it calls, through lambdas over this. Execute reads
 * VERUZADU.INI, serves an export asked for this unit, then runs the PABX session or the local run.
 * It then hands over a pending statistics row and, when due, backs up the unit's database,
 * checking the stop request between steps. Every part logs through Log, which writes the unit's
 * monthly import log and the console; Log reports a lost database connection once, and
 * ConexaoBDVoltou reports its return once.
 */
#include "service/download/PABXDownloadFTP.h"

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

#include "common/Arquivos.h"
#include "common/IniFile.h"
#include "common/LinhaLog.h"
#include "common/Texto.h"
#include "service/download/RegrasDownload.h"

using namespace comum;

namespace servico {

// Members are built in declaration order, so config_ exists before estatistica_ reads its
// PABXTimeOut and before the parts get *config_. When no configuration is handed in, config_ holds
// a default one, and it keeps the snapshot alive for the run. The lambdas given to transferencia_
// and importacao_ reach backup_, which is built after them, so they are only stored here and must
// not be called from a part's constructor.
TPABXDownloadFTP::TPABXDownloadFTP(int codigoPABX, UnidadePABX unidade, AmbienteDownload ambiente,
                                   std::shared_ptr<const ConfiguracaoServico> config)
    : ThreadServico(codigoPABX), unidade_(std::move(unidade)), ambiente_(std::move(ambiente)),
      config_(config ? std::move(config) : std::make_shared<const ConfiguracaoServico>()),
      estatistica_(LigacaoEstatistica{
          codigoPABX,
          [this] { return ConexaoPrincipal(); },
          Contexto(),
          [this] { ConexaoBDVoltou(); },
          config_->PABXTimeOut,
          ambiente_.Pendentes,
      }),
      transferencia_(LigacaoTransferencia{
          codigoPABX,
          unidade_,
          *config_,
          estatistica_,
          ambiente_.Alertas,
          [this] { return AgoraLocal(); },
          Contexto(),
          [this] { return backup_.GuardaArvoreAnterior(); },
      }),
      arquivamento_(LigacaoArquivamento{
          codigoPABX,
          unidade_,
          *config_,
          estatistica_,
          [this] { return ConexaoPABX(); },
          [this] { return ConexaoPrincipal(); },
          [this] { return ConfigGeral(); },
          ambiente_.RelogioLocal,
          Contexto(),
      }),
      importacao_(LigacaoImportacao{
          unidade_,
          *config_,
          transferencia_,
          estatistica_,
          [this] { return AgoraLocal(); },
          Contexto(),
          arquivamento_,
          [this] { ConexaoBDVoltou(); },
          [this] { return ConfigGeral(); },
          [this] { return backup_.BackupArquivos(true); },
      }),
      backup_(LigacaoBackupArquivos{
          codigoPABX,
          unidade_,
          *config_,
          [this] { return ConfigGeral(); },
          Contexto(),
          [this](std::string_view texto) { LogAlerta(texto); },
      }),
      exportacao_(LigacaoExportacao{
          unidade_,
          *config_,
          estatistica_,
          ambiente_.Alertas,
          [this] { return ConexaoPABX(); },
          [this] { return ConfigGeral(); },
          [this] { return AgoraLocal(); },
          Contexto(),
          [this](int tipo, const std::string& chave, const std::string& caminho) {
              // The export does no decryption or backup of its own: it calls the filing part and
              // the recordings backup through these lambdas.
              return arquivamento_.DescriptografaArquivo(tipo, chave, caminho);
          },
          [this](const std::vector<std::string>& arquivos) {
              return backup_.BackupArquivos(arquivos);
          },
          [this] { return transferencia_.DownloadFTP(); },
          [this](pabx::TPABX& pabx) { return importacao_.ImportaArquivos(pabx); },
          [this](std::string_view texto) { LogAlerta(texto); },
          [this] { return backup_.GuardaArvoreAnterior(); },
      }),
      backupBase_(LigacaoBackupBaseDados{
          codigoPABX,
          unidade_,
          *config_,
          ambiente_.Banco,
          [this] { return ConfigGeral(); },
          ambiente_.Alertas,
          ambiente_.LogSrv.TemposLimpeza(),
          ambiente_.RelogioLocal,
          [this] { return ConexaoPABX(); },
          Contexto(),
      }),
      sessao_(LigacaoSessao{
          codigoPABX,
          unidade_,
          *config_,
          estatistica_,
          [this](int ganho) { arquivamento_.DefineGanho(ganho); },
          [this] { return ConexaoPABX(); },
          ambiente_.AtualizaSDCard,
          [this] { return AgoraLocal(); },
          Contexto(),
          [this](std::string_view texto) { LogAlerta(texto); },
          [this] { return transferencia_.DownloadFTP(); },
          [this](const std::string& raizUSB) { return transferencia_.CopiaUSB(raizUSB); },
          [this](pabx::TPABX& pabx) { return importacao_.ImportaArquivos(pabx); },
      }) {}

ContextoParte TPABXDownloadFTP::Contexto() {
    // Each call makes a new ContextoParte whose lambdas capture this. Every part therefore logs
    // through Log, with its once-per-run database-loss rule, uses the service's translator and
    // sees the thread's stop request.
    return ContextoParte{
        [this](std::uint16_t nivel, bool console, std::string_view texto) {
            Log(nivel, console, texto);
        },
        [this](std::string_view texto) { return Traduz(texto); },
        [this] { return Terminated(); },
    };
}

TPABXDownloadFTP::~TPABXDownloadFTP() {
    // The body uses this object's members: it must be gone before they are.
    Terminate();
    // Terminate only asks the body to stop; the wait for it to finish is capped at five minutes.
    AguardaFim(std::chrono::minutes(5));
}

// ------------------------------------------------------------- Thread body

void TPABXDownloadFTP::Execute() {
    bool local = false;
    int unidadeExporta = 0;
    std::string textoInicio, textoFim;
    {
        // The file is looked up in the configured program folder, or in the program's own folder
        // when none is set. It is read once at the start, so a change takes effect at the next
        // run.
        const IniFile ini(ArquivoSemCaixa(config_->PastaPrograma.empty() ? PastaPrograma()
                                                                         : config_->PastaPrograma,
                                          "VERUZADU.INI"));
        local = ini.ReadBool("FTP", "Local", false);
        unidadeExporta = ini.ReadInteger("Exporta", "PABX", 0);
        textoInicio = Apara(ini.ReadString("Exporta", "DataInicio", ""));
        textoFim = Apara(ini.ReadString("Exporta", "DataFim", ""));
    }

    // Runs a step and logs any exception under its label at the error level, so a failing export,
    // hand-over or backup does not stop the steps after it.
    auto protegido = [this](const char* etiqueta, const std::function<void()>& passo) {
        try {
            passo();
        } catch (const std::exception& e) {
            Log(LogErro, false, std::string(etiqueta) + ": " + e.what());
        } catch (...) {
            Log(LogErro, false, std::string(etiqueta) + ": erro desconhecido");
        }
    };

    // An export is served only by the run whose code equals [Exporta] PABX, and only when
    // DataInicio is not blank.
    if (unidadeExporta == CodigoPABX && !textoInicio.empty()) {
        // The start date gets midnight and the end date 23:59:59, so the whole last day is
        // included; an unreadable date or a missing end is passed as DataHora{}.
        const auto inicio = LeDataDiaPrimeiro(textoInicio + " 00:00:00");
        const auto fim =
            textoFim.empty() ? std::nullopt : LeDataDiaPrimeiro(textoFim + " 23:59:59");
        protegido("EXPORTA", [&] {
            exportacao_.ExportaGravacoes(inicio.value_or(DataHora{}), fim.value_or(DataHora{}));
        });
    }
    // A stop asked during the export skips the session and every step after it.
    if (Terminated()) return;

    // [FTP] Local chooses the local test run instead of the session with the unit.
    if (local)
        protegido("LOCAL", [this] { exportacao_.ProcessaLocal(); });
    else
        sessao_.ProcessaPABX();
    // A row the database never got whole is kept by the service until it lands.
    protegido("DWNPEND", [this] { estatistica_.EntregaHistoricoPendente(); });

    // A stop request leaves the backup for the next run, so the service's
    // join is not held up by it.
    if (Terminated()) return;
    protegido("BACKUPBD", [this] {
        // The backup is recorded only when it is due and succeeded; a false from either leaves no
        // record.
        if (backupBase_.HoraBackup() && backupBase_.BackupBaseDados())
            backupBase_.BDRegistraBackup();
    });
}

void TPABXDownloadFTP::LogAlerta(std::string_view texto) {
    // Example: unit 7 and "falha" give "PABX 7: falha", which is written at LogSempre to the file
    // and the console and queued as a failure alert.
    const std::string linha = "PABX " + std::to_string(CodigoPABX) + ": " + std::string(texto);
    Log(LogSempre, true, linha);
    ambiente_.Alertas.EnfileiraAlertaEmail(AlertaFalha, nullptr, linha);
}

// -------------------------------------------------------------- Thread log

void TPABXDownloadFTP::Log(std::uint16_t nivel, bool console, std::string_view texto) {
    // A database away for a while fails every statement of the run: its
    // loss is said once, not once per statement.
    if (texto.find(kConexaoBDPerdida) != std::string_view::npos) {
        // Only the first lost-connection line of the run passes, moving the state from 0 to 1. At
        // 1 or 2 the exchange fails and the line is dropped, so a loss after a return is not
        // reported again.
        int nunca = 0;
        if (!conexaoBD_.compare_exchange_strong(nunca, 1)) return;
    }
    // Every bit of the level must be in the unit's mask: level 0x4 with mask 0x6 is written, but
    // level 0x6 with mask 0x4 is not.
    if ((unidade_.MascaraLog & nivel) == nivel) {
        try {
            const DataHora agora = AgoraLocal();
            const std::string mes = FormataDataHora(agora, "yyyymm");
            // The file name is worked out again only when the month of the line's own time
            // changes, giving IMP<yyyymm>.LOG in the unit's folder.
            if (mes != mesLog_ || arquivoLog_.empty()) {
                mesLog_ = mes;
                arquivoLog_ = ArquivoSemCaixa(unidade_.PastaPABX, "IMP" + mes + ".LOG");
            }
            AcrescentaAoArquivo(arquivoLog_, LinhaLog(agora, texto));
        } catch (...) {
            // A line that cannot be written is lost; the run goes on.
        }
    }
    // The console copy does not depend on the mask, and is queued only while a console is
    // connected.
    if (console && ambiente_.LogSrv.ConsoleConectado())
        ambiente_.LogSrv.EnfileiraConsole(LinhaConsolePABX(CodigoPABX, texto));
}

void TPABXDownloadFTP::ConexaoBDVoltou() {
    int perdida = 1;
    // Only the move from 1 to 2 logs. With no loss reported (0), or the return already reported
    // (2), nothing is written.
    if (conexaoBD_.compare_exchange_strong(perdida, 2))
        Log(LogInfo, true, Traduz(kConexaoBDRestabelecida));
}

// ----------------------------------------------------------------- Helpers

DataHora TPABXDownloadFTP::AgoraLocal() const { return ambiente_.RelogioLocal.Agora(); }

std::string TPABXDownloadFTP::Traduz(std::string_view texto) const {
    return ambiente_.LogSrv.Traduz(texto);
}

std::shared_ptr<const ConfiguracaoGeral> TPABXDownloadFTP::ConfigGeral() const {
    return ambiente_.Banco.Configuracao();
}

bd::ParametrosConexao TPABXDownloadFTP::ConexaoPrincipal() const {
    return ambiente_.Banco.ConexaoPrincipal();
}

bd::ParametrosConexao TPABXDownloadFTP::ConexaoPABX() const {
    // The server and credentials are the main database's; only the database name is replaced by
    // the unit's.
    bd::ParametrosConexao p = ambiente_.Banco.ConexaoPrincipal();
    p.banco = unidade_.BaseDadosPABX;
    return p;
}

}  // namespace servico
