// Backup of the unit's database at the end of a run and the unit folder's log
// cleanup (see BackupBaseDadosUnidade.h).

#include "service/download/BackupBaseDadosUnidade.h"

#include <cctype>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/IniFile.h"
#include "common/Texto.h"
#include "common/db/FirebirdError.h"
#include "common/gbak/TrabalhoGbak.h"
#include "service/BackupBanco.h"
#include "service/LogServico.h"

using namespace comum;
using namespace bd;
using namespace gbak;

namespace servico {

namespace fs = std::filesystem;

namespace {

// True for "<three letters><yyyymm>.LOG" (any case) with yyyymm below `limite`;
// other names (SDCard, MAIL, anything else) are never removable.
bool LogUnidadeRemovivel(std::string_view nome, std::string_view limite) {
    // Only exact 13-character names qualify: three letters, six digits, then ".LOG". A limite that
    // is not six characters long removes nothing.
    if (nome.size() != 13 || limite.size() != 6) return false;
    for (int i = 0; i < 3; ++i)
        if (!std::isalpha(static_cast<unsigned char>(nome[i]))) return false;
    for (int i = 3; i < 9; ++i)
        if (!std::isdigit(static_cast<unsigned char>(nome[i]))) return false;
    // substr(9) is the last four characters, compared to ".log" without case, so ".LOG" and ".Log"
    // both pass.
    if (!IgualSemCaixa(nome.substr(9), ".log")) return false;
    // Both sides are six digits, so string order is month order. With limite "202303",
    // "ABC202301.LOG" is removed, while "ABC202303.LOG" and "ABC202304.LOG" are kept.
    return nome.substr(3, 6) < limite;
}

}  // namespace

BackupBaseDadosUnidade::BackupBaseDadosUnidade(LigacaoBackupBaseDados ligacao)
    : ligacao_(std::move(ligacao)) {}

void BackupBaseDadosUnidade::Log(std::uint16_t nivel, const std::string& texto) const {
    ligacao_.Contexto.Log(nivel, true, texto);
}

std::string BackupBaseDadosUnidade::Traduz(std::string_view texto) const {
    return ligacao_.Contexto.Traduz(texto);
}

std::shared_ptr<const ConfiguracaoGeral> BackupBaseDadosUnidade::Configuracao() {
    // Fetched only when no snapshot is held, which means on first use or after HoraBackup's reset.
    // A null from the run becomes a default-constructed configuration, so callers can always
    // dereference the result.
    if (!configBackup_) configBackup_ = ligacao_.ConfigGeral();
    if (!configBackup_) configBackup_ = std::make_shared<const ConfiguracaoGeral>();
    return configBackup_;
}

bool BackupBaseDadosUnidade::HoraBackup() {
    const LigacaoBackupBaseDados& l = ligacao_;
    // Whether cleanup is due depends on the unit code and the local clock. It runs before the due
    // test and whatever that test decides.
    if (l.Limpeza.Vence(l.CodigoPABX, l.Relogio.Agora())) LimpaLogs();
    // One snapshot for the decision and the backup that follows it.
    configBackup_.reset();
    // The reset just above makes this a fresh fetch. BackupBaseDados then reuses the same snapshot
    // instead of fetching again.
    const auto cfg = Configuracao();
    // The server's clock is used, not the local Relogio, because UltimoBackupBD is also set from
    // the server in BDRegistraBackup.
    const DataHora servidor = l.Banco.BDPegaDataServidor();
    return BackupVencido(cfg->CFG_DBBACKUP, l.Unidade.UltimoBackupBD, servidor);
}

int BackupBaseDadosUnidade::BDUsuariosConectados(std::string& pasta) {
    constexpr const char* sql = "SELECT * FROM PABX";
    try {
        // Attaches to the unit's own database, not the main one. The short read of PABX below is
        // done and committed before the server file name and user count are asked for.
        Attachment att = Attachment::Conecta(ligacao_.ConexaoPABX());
        {
            Transaction tr(att, true);
            Statement st(tr, sql);
            Cursor cur = st.Abre();
            cur.Proxima();
            cur.Fecha();
            tr.Commit();
        }
        const std::string nome = att.NomeArquivoServidor();
        const int anexos = att.ContaConexoesUsuarios();
        att.Desconecta();
        const auto barra = nome.find_last_of("/\\");
        // The folder runs up to and including the last '/' or '\'. For example,
        // "D:\dados\GRVPAB007.FDB" gives "D:\dados\". A name with neither separator leaves pasta
        // as the caller passed it.
        if (barra != std::string::npos) pasta = nome.substr(0, barra + 1);
        return anexos;
    } catch (const FirebirdError& e) {
        Log(LogErro, LinhaErroBD("LOADUSR", e, sql));
        return 0;
    }
}

bool BackupBaseDadosUnidade::BackupBaseDados() {
    const LigacaoBackupBaseDados& l = ligacao_;
    Log(LogInfo, Traduz("Realizando backup base de dados"));
    const auto cfg = Configuracao();
    // An unset destination is alerted and fails before any connection, INI write or gbak run.
    if (cfg->CFG_DBDSTPATH.empty()) {
        const std::string linha =
            Traduz("Caminho de destino de backup da base de dados não configurado");
        Log(LogSempre, linha);
        l.Alertas.EnfileiraAlertaEmail(AlertaFalha, nullptr, linha);
        return false;
    }
    const std::string nnn = CodigoTresDigitos(l.CodigoPABX);
    const std::string falha = "PABX " + std::to_string(l.CodigoPABX) + ": " +
                              Traduz("Falha ao realizar backup da base de dados");
    // Every later failure goes through here. The fixed falha line is always logged and mailed;
    // motivo is only logged, and only when it is not empty.
    const auto falhou = [&](const std::string& motivo) {
        Log(LogSempre, falha);
        if (!motivo.empty()) Log(LogErro, motivo);
        l.Alertas.EnfileiraAlertaEmail(AlertaFalha, nullptr, falha);
        return false;
    };

    std::string pasta = l.Banco.PastaBaseDadosServidor();
    // The main database's folder is the default. It is replaced by the folder the unit database's
    // server reports, when that connection succeeds; the count itself is not used.
    BDUsuariosConectados(pasta);
    const std::string destino = ComBarraTrocaContrabarra(cfg->CFG_DBDSTPATH);
    Log(LogInfo, "Destino backup: " + destino);
    std::string motivo;
    // An unusable destination ends the backup with the failure alert, and motivo carries
    // PreparaDestino's reason.
    if (!PreparaDestino(destino, motivo)) return falhou(motivo);
    // Before gbak, whatever becomes of this backup: earlier ones stay open
    // to no one while backups keep failing.
    EstreitaBackupsAnteriores(destino, "grvpab" + nnn + "_");
    const std::string arquivo = destino + NomeBackupUnidade(l.CodigoPABX, l.Relogio.Agora());

    IniFile ini(ArquivoSemCaixa(l.Config.PastaPrograma, "VERUZADU.INI"));
    const ParametrosConexao base = l.ConexaoPABX();
    const ContaGbak conta = ContaDoIni(ini, l.Banco.Parametros().ServidorBD, base.usuario,
                                       base.senha, l.Contexto.Parar);
    // The main section's status name also serves the units.
    const std::string nomeStatus = ini.ReadString("Backup", "Log", "Backup.txt");
    // The unit's "Backup<nnn>" section of VERUZADU.INI gets the server folder and the final file
    // name before gbak starts.
    ini.WriteString("Backup" + nnn, "PathBDServer", pasta);
    ini.WriteString("Backup" + nnn, "Destino", arquivo);
    bool recusado = false;
    const std::string status =
        ArquivoStatusGbak(ComBarraTrocaContrabarra(l.Unidade.PastaPABX), nomeStatus, recusado);
    // A refused status name is only logged. The backup goes on with the status path
    // ArquivoStatusGbak returned.
    if (recusado)
        Log(LogSempre, Traduz("Nome do arquivo de status do backup recusado") + ": " + nomeStatus);

    // With pasta "D:\dados\" and nnn "007", the source is "D:\dados\GRVPAB007.FDB".
    const std::string banco = pasta + "GRVPAB" + nnn + ".FDB";
    Log(LogInfo, "Origem backup: " + banco);
    // gbak writes to the temporary name derived from arquivo. A false result carries its reason in
    // motivo to the failure alert.
    if (!GravaBackup(RegraServico(conta), status, banco, ArquivoTemporarioBackup(arquivo), arquivo,
                     PausaDoAmbiente(), motivo))
        return falhou(motivo);
    Log(LogInfo, Traduz("Backup da base de dados foi realizado"));
    return true;
}

bool BackupBaseDadosUnidade::BDRegistraBackup() {
    // The connection is optional so the error line can name the current statement only when the
    // connection was actually made.
    std::optional<ConexaoServico> con;
    try {
        con.emplace(ligacao_.Banco.ConexaoPrincipal());
        Transaction tr(con->Conexao());
        {
            Statement st(tr, con->Comando("SELECT CURRENT_TIMESTAMP FROM RDB$DATABASE "));
            Cursor cur = st.Abre();
            // If no row comes back, UltimoBackupBD keeps its old value and the UPDATE still runs.
            // If a later step throws, the in-memory value may already have changed even though
            // false is returned.
            if (cur.Proxima()) ligacao_.Unidade.UltimoBackupBD = cur.GetTimestamp(0);
            cur.Fecha();
        }
        // Both the timestamp read and this UPDATE run in one transaction and take their time from
        // the server.
        Statement up(tr, con->Comando("UPDATE PABX SET PAB_ULTBACKUPBD='NOW' WHERE PAB_CODIGO=?"));
        up.SetInt(0, ligacao_.CodigoPABX);
        up.Executa();
        tr.Commit();
        con->Conexao().Desconecta();
        return true;
    } catch (const FirebirdError& e) {
        Log(LogErro, LinhaErroBD("UPDWAT", e, con ? con->ComandoAtual() : ""));
        return false;
    }
}

void BackupBaseDadosUnidade::LimpaLogs() {
    const std::string limite = LimiteLimpezaLog(ligacao_.Relogio.Agora());
    // Matches are collected first and deleted only after the scan, so the folder is not changed
    // while directory_iterator walks it.
    std::vector<fs::path> removiveis;
    std::error_code ec;
    // If the folder cannot be opened, nothing is collected. An error while advancing ends the scan
    // with what was found so far.
    for (fs::directory_iterator it(ComBarraTrocaContrabarra(ligacao_.Unidade.PastaPABX), ec), fim;
         !ec && it != fim; it.increment(ec)) {
        std::error_code ecTipo;
        // A separate error code means an entry whose type cannot be read is skipped, without
        // ending the scan.
        if (!it->is_regular_file(ecTipo)) continue;
        if (LogUnidadeRemovivel(it->path().filename().string(), limite))
            removiveis.push_back(it->path());
    }
    for (const auto& arquivo : removiveis) {
        Log(LogInfo, Traduz("Removido log") + ": " + arquivo.string());
        // The line is logged before the attempt, and a failed removal is ignored.
        fs::remove(arquivo, ec);
    }
}

}  // namespace servico
