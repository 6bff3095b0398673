/*
 * Runs the main database's backup, compaction and restore for the service loop. HoraRealizarBackup
 * decides on each pass: it first recovers recorded interrupted work, then picks a restore
 * requested in the INI, a due periodic backup, or a compaction requested in CONTROLE while no
 * other user is attached. RealizaBackupBaseDadosPrincipal writes the backup through GravaBackup.
 * When compacting, it also shuts the database down and holds its only attachment in guarda_ until
 * RestauraBackupBaseDados restores that same backup into a new file and swaps it in.
 * TrabalhoPendente records each step that could leave the database shut down or half swapped.
 * bancoDesligado_ with a doubling delay drives the retries in ReligaBancoDesligado.
 */
#include "service/BackupPrincipal.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "common/IniFile.h"
#include "common/Processos.h"
#include "common/Texto.h"
#include "common/db/FirebirdError.h"
#include "common/db/Servicos.h"

using namespace comum;
using namespace bd;
using namespace gbak;

namespace servico {

namespace fs = std::filesystem;

namespace {

// Base name of the main database file in the server folder; .FDB, .FDB.novo and .BAK are appended
// to it.
constexpr const char* kBancoPrincipal = "QUVVERUZADU";
// Status file name used when [Backup] Log is absent.
constexpr const char* kStatusPadrao = "Backup.txt";
// How long bringing a database back online waits for someone who took the
// one place of its shutdown.
constexpr auto kEsperaReligar = std::chrono::seconds(60);
// The loop's retries of a database left shut down: the first wait, doubled
// after each failure up to the last.
constexpr std::chrono::milliseconds kReligacaoInicial{1000};
// The retries after a failure wait 1 s, then 2, 4, 8, 16 and 32 s, then 60 s each.
constexpr std::chrono::milliseconds kReligacaoMaxima{60000};

}  // namespace

// pendente_ is built from pasta_, which relies on pasta_ being initialized first, that is,
// declared before it.
BackupPrincipal::BackupPrincipal(std::string pastaPrograma, fs::path arquivoIni,
                                 BancoServico& banco, LogServico& log, AlertasEmail& alertas,
                                 const Relogio& relogio)
    : pasta_(ComBarraTrocaContrabarra(std::move(pastaPrograma))),
      arquivoIni_(std::move(arquivoIni)), banco_(banco), log_(log), alertas_(alertas),
      relogio_(relogio), pausa_(PausaDoAmbiente()), pendente_(pasta_) {}

// Read afresh from the INI on every call, so edits to it apply at the next run. The vigia of the
// main connection bounds the services-manager calls too.
ContaGbak BackupPrincipal::Conta() const {
    const ParametrosBDServico p = banco_.Parametros();
    ContaGbak conta =
        ContaDoIni(IniFile(arquivoIni_), p.ServidorBD, p.UsuarioBD, p.SenhaBD, interrompe_);
    conta.vigia = banco_.ConexaoPrincipal().vigia;
    return conta;
}

// The line goes to the log and to a failure e-mail alert; the reason goes only to the error log,
// and only when there is one.
void BackupPrincipal::Falha(const std::string& linha, const std::string& motivo) {
    log_.Log(LogSempre, true, linha);
    if (!motivo.empty()) log_.Log(LogErro, false, motivo);
    alertas_.EnfileiraAlertaEmail(AlertaFalha, nullptr, linha);
}

// ---- decision ----

bool BackupPrincipal::HoraRealizarBackup(bool& compactar, bool& restaurar,
                                         DataHora& ultimaVerificacao) {
    compactar = false;
    restaurar = false;
    const DataHora agora = relogio_.Agora();
    // A database left shut down (someone held its one place for too long)
    // goes back online here at the latest.
    if (!CompactacaoEmCurso()) RecuperaTrabalhoInterrompido();
    IniFile ini(arquivoIni_);
    // Either a unit code above zero or a file named for the main database counts as a restore
    // request.
    restaurar = ini.ReadInteger("Backup", "RestauraPABX", 0) > 0 ||
                !ini.ReadString("Backup", "Restaura", "").empty();
    if (restaurar) {
        // A restore request wins over backup and compaction, and is returned at once unless the
        // previous attempt was deferred.
        if (!restauracaoAdiada_) return true;
        // It failed at the previous decision: the same failure again at every
        // pass would only repeat its lines and alerts.
        restauracaoAdiada_ = false;
        restaurar = false;
        // The skipped pass still counts as a check. Clearing the flag makes the pass after this
        // one retry the restore, so a failing restore is tried every other pass.
        ultimaVerificacao = agora;
        return false;
    }
    // With no request, a leftover deferral is dropped, so a later request is tried at once.
    restauracaoAdiada_ = false;

    const DataHora limpeza = log_.UltimaLimpezaLog();
    // Log cleanup runs at most once per elapsed day, or at once when it never ran.
    if (limpeza.Vazia() || DiasEntre(limpeza, agora) >= 1) log_.RealizaLimpezaLog();

    ultimaVerificacao = agora;
    // Whether a backup is due is judged against the database server's date.
    const DataHora servidor = banco_.BDPegaDataServidor();
    banco_.BDCarregaConfiguracaoGeral();
    const auto cfg = banco_.Configuracao();
    // With no configuration loaded, no periodic backup is due.
    bool resultado = cfg && BackupVencido(cfg->CFG_DBBACKUP, banco_.UltimoBackupBD(), servidor);
    // A pending compaction forces a backup whatever the period, since the compaction is carried
    // out as a backup and then a restore.
    if (VerificaCompactacaoBaseDados()) {
        compactar = true;
        resultado = true;
    }
    return resultado;
}

bool BackupPrincipal::VerificaCompactacaoBaseDados() {
    // Held in an optional so the catch can tell whether a connection was obtained before it
    // reports the current statement.
    std::optional<ConexaoServico> con;
    try {
        con.emplace(banco_.ConexaoPrincipal());
        int pedido = 0;
        {
            Transaction tr(con->Conexao(), true);
            Statement st(tr, con->Comando("SELECT CRL_COMPBD FROM CONTROLE"));
            Cursor c = st.Abre();
            // No row leaves pedido at 0: no compaction.
            if (c.Proxima()) pedido = c.GetInt(0);
            c.Fecha();
            tr.Commit();
        }
        // Only the value 1 requests a compaction.
        if (pedido != 1) return false;
        con->Comando("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0");
        // This check's own connection is one of them.
        const int anexos = con->Conexao().ContaConexoesUsuarios();
        con->Conexao().Desconecta();
        // Example: only this check attached gives 1, which is allowed; any other user makes it 2
        // or more. The connection is closed first so it does not stay attached.
        return anexos < 2;
    } catch (const FirebirdError& e) {
        // A database error only logs and denies the compaction; the decision pass goes on.
        log_.Log(LogErro, false, LinhaErroBD("VERCOMP", e, con ? con->ComandoAtual() : ""));
        return false;
    }
}

// ---- backup ----

bool BackupPrincipal::PreparaCompactacao(const ContaGbak& conta, const std::string& banco) {
    // A compaction swaps the server's files through this computer's file system, so it is refused
    // when the server is elsewhere.
    if (!ServidorNesteComputador(conta.servidor, banco_.IPConectado())) {
        log_.Log(LogSempre, true,
                 Traduz("Compactação não realizada: o servidor de banco de dados não está neste "
                        "computador"));
        return false;
    }
    std::error_code ec;
    // An old .novo is removed before the record names it as this run's leftover.
    fs::remove(ArquivoNovoBanco(banco), ec);
    // The record is written before the shutdown, so a crash after the shutdown still brings the
    // database back online at the next start.
    if (!pendente_.Registra(banco, ArquivoNovoBanco(banco), "")) {
        log_.Log(LogSempre, true, Traduz("Compactação não realizada"));
        return false;
    }
    try {
        DesligaBancoExclusivo(RemoveBarrasIniciais(conta.servidor), conta.usuario, conta.senha,
                              banco, conta.vigia.get());
    } catch (const FirebirdError& e) {
        // A lost connection may mean the shutdown happened, so the database is brought online with
        // one attempt. A refusal means users are attached, so only the record is dropped.
        log_.Log(LogSempre, true,
                 e.ConexaoPerdida()
                     ? Traduz("Compactação não realizada")
                     : Traduz("Há usuários conectados. Compactação não será realizada"));
        log_.Log(LogErro, false, std::string("Compactação: ") + e.what());
        // Cut short, the server may have carried the shutdown out all the
        // same: online again now. A refusal left the database as it was.
        if (e.ConexaoPerdida())
            ReligaOuAvisa(conta, banco, false);
        else
            pendente_.Conclui();
        return false;
    }
    // A non-empty bancoCompactacao_ is what marks the compaction as active for the backup and the
    // restore that follow.
    bancoCompactacao_ = banco;
    return true;
}

int BackupPrincipal::Segura(const ContaGbak& conta, const std::string& banco) {
    // Any earlier hold is released first. On failure the holder is left empty and -1 is returned.
    guarda_.reset();
    try {
        // The attachment goes through the main connection's vigia. The id read from
        // CURRENT_CONNECTION is returned, and callers use only its sign.
        guarda_.emplace(
            Attachment::Conecta({MontaStringConexao(RemoveBarrasIniciais(conta.servidor), 0, banco),
                                 conta.usuario, conta.senha, 0, banco_.ConexaoPrincipal().vigia}));
        Transaction tr(*guarda_, true);
        Statement st(tr, "SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
        Cursor c = st.Abre();
        c.Proxima();
        const int id = c.GetInt(0);
        c.Fecha();
        tr.Commit();
        return id;
    } catch (const FirebirdError&) {
        guarda_.reset();
        return -1;
    }
}

bool BackupPrincipal::Religa(const ContaGbak& conta, const std::string& banco) {
    // Retries every 500 ms for up to 60 s on the monotonic clock, so someone who briefly took the
    // shutdown's single place is waited out.
    const auto limite = monotonico_() + kEsperaReligar;
    for (;;) {
        try {
            ReligaBanco(RemoveBarrasIniciais(conta.servidor), conta.usuario, conta.senha, banco,
                        conta.vigia.get());
            return true;
        } catch (const FirebirdError& e) {
            // A stop does not wait out the retries either.
            if (monotonico_() >= limite || (conta.interrompe && conta.interrompe())) {
                // The record stays: the next decision or start tries again.
                log_.Log(LogSempre, true,
                         Traduz("Não foi possível recolocar a base de dados em linha") + ": " +
                             e.what());
                return false;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

void BackupPrincipal::ReligaOuAvisa(const ContaGbak& conta, const std::string& banco,
                                    bool aguarda) {
    // With aguarda, the 60-second retry loop runs; without it, a single attempt, as after a lost
    // connection.
    if (aguarda ? Religa(conta, banco) : ReligaUmaVez(conta, banco)) {
        // Success drops the record and cancels any scheduled retry.
        pendente_.Conclui();
        bancoDesligado_.clear();
        return;
    }
    // The record stays for the next start; the loop tries again before that.
    const std::string linha = Traduz("A base de dados principal continua desligada") + ": " + banco;
    log_.Log(LogSempre, true, linha);
    alertas_.EnfileiraAlertaEmail(AlertaFalha, nullptr, linha);
    // From here ReligaBancoDesligado retries, the first time after 1 s.
    bancoDesligado_ = banco;
    esperaReligacao_ = kReligacaoInicial;
    proximaReligacao_ = monotonico_() + esperaReligacao_;
}

bool BackupPrincipal::ReligaUmaVez(const ContaGbak& conta, const std::string& banco) {
    try {
        ReligaBanco(RemoveBarrasIniciais(conta.servidor), conta.usuario, conta.senha, banco,
                    conta.vigia.get());
        return true;
    } catch (const FirebirdError& e) {
        log_.Log(LogSempre, true,
                 Traduz("Não foi possível recolocar a base de dados em linha") + ": " + e.what());
        return false;
    }
}

void BackupPrincipal::ReligaBancoDesligado() {
    // Nothing to do unless a database was left shut down, no compaction is in progress and the
    // back-off time has come.
    if (bancoDesligado_.empty() || CompactacaoEmCurso() || monotonico_() < proximaReligacao_)
        return;
    // Copied, since a successful recovery clears bancoDesligado_ before the log line uses the
    // name.
    const std::string banco = bancoDesligado_;
    // Recovery goes through the pending record, so it also completes a recorded swap, not only a
    // plain shutdown.
    if (RecuperaTrabalhoInterrompido()) {
        log_.Log(LogSempre, true, Traduz("Base de dados recolocada em linha") + ": " + banco);
        return;
    }
    // Doubled after each failure, up to kReligacaoMaxima.
    esperaReligacao_ = std::min(esperaReligacao_ * 2, kReligacaoMaxima);
    proximaReligacao_ = monotonico_() + esperaReligacao_;
}

void BackupPrincipal::LiberaCompactacao(const ContaGbak& conta) {
    // The held attachment is released before the database is brought back online.
    guarda_.reset();
    if (bancoCompactacao_.empty()) return;
    // Waits out other holders, then clears every trace of the compaction, including the open
    // backup descriptor.
    ReligaOuAvisa(conta, bancoCompactacao_, true);
    bancoCompactacao_.clear();
    arquivoCompactacao_.clear();
    backupCompactacao_.Fecha();
}

bool BackupPrincipal::RealizaBackupBaseDadosPrincipal(bool compactar) {
    // Leftovers of an earlier compaction are dropped, so a restore cannot reuse another run's
    // backup.
    arquivoCompactacao_.clear();
    backupCompactacao_.Fecha();
    log_.Log(LogInfo, true, Traduz("Realizando backup base de dados"));
    const auto cfg = banco_.Configuracao();
    const std::string destinoCfg = cfg ? cfg->CFG_DBDSTPATH : std::string();
    // A compaction does not need the configured destination; it falls back to the program's backup
    // folder.
    if (destinoCfg.empty() && !compactar) {
        const std::string linha =
            Traduz("Caminho de destino de backup da base de dados não configurado");
        log_.Log(LogSempre, true, linha);
        alertas_.EnfileiraAlertaEmail(AlertaFalha, nullptr, linha);
        return false;
    }
    std::string pasta = banco_.PastaBaseDadosServidor();
    banco_.UsuariosConectados(std::string(kBancoPrincipal) + ".FDB", pasta);

    const std::string destino =
        destinoCfg.empty() ? pasta_ + "backup/" : ComBarraTrocaContrabarra(destinoCfg);
    log_.Log(LogInfo, true, "Destino backup: " + destino);
    const std::string falha = Traduz("Falha ao realizar backup da base de dados QuvVeruzadu");
    std::string motivo;
    if (!PreparaDestino(destino, motivo)) {
        Falha(falha, motivo);
        return false;
    }
    // Before gbak, whatever becomes of this backup: earlier ones stay open
    // to no one while backups keep failing.
    EstreitaBackupsAnteriores(destino, "veruzadu_");
    // The name carries the local date from relogio_, so a second backup on the same day targets
    // the same file name.
    const std::string arquivo = destino + NomeBackupPrincipal(relogio_.Agora());

    IniFile ini(arquivoIni_);
    const ContaGbak conta = Conta();
    const std::string nomeStatus = ini.ReadString("Backup", "Log", kStatusPadrao);
    // RestauraBackupBaseDados reads PathBDServer back from here.
    ini.WriteString("Backup", "PathBDServer", pasta);
    ini.WriteString("Backup", "Destino", arquivo);
    bool recusado = false;
    const std::string status = ArquivoStatusGbak(pasta_, nomeStatus, recusado);
    // A refused status name is logged, and the run goes on with no status file.
    if (recusado)
        log_.Log(LogSempre, true,
                 Traduz("Nome do arquivo de status do backup recusado") + ": " + nomeStatus);

    const std::string banco = pasta + kBancoPrincipal + ".FDB";
    log_.Log(LogInfo, true, "Origem backup: " + banco);

    // A failed preparation leaves bancoCompactacao_ empty, so the backup still runs as a plain
    // one.
    if (compactar) PreparaCompactacao(conta, banco);
    DescritorArquivo escrito;
    // The backup is written under the .tmp name before it takes arquivo. escrito is passed only
    // during a compaction, so the restore can later read the file that was written.
    if (!GravaBackup(RegraServico(conta), status, banco, ArquivoTemporarioBackup(arquivo), arquivo,
                     pausa_, motivo, bancoCompactacao_.empty() ? nullptr : &escrito)) {
        Falha(falha, motivo);
        // A failed backup ends any compaction, bringing the database back online.
        LiberaCompactacao(conta);
        return false;
    }
    log_.Log(LogInfo, true, Traduz("Backup da base de dados foi realizado"));
    if (!bancoCompactacao_.empty()) {
        // Held from here to the swap. Anyone who took the place before the
        // backup made it fail; anyone who takes it as gbak leaves keeps it
        // from us, and the compaction gives up.
        if (Segura(conta, bancoCompactacao_) < 0) {
            log_.Log(LogSempre, true,
                     Traduz("Há usuários conectados. Compactação não será realizada"));
            LiberaCompactacao(conta);
        } else {
            // Both are kept only once the hold succeeded; RestauraBackupBaseDados takes them as
            // its source.
            arquivoCompactacao_ = arquivo;
            backupCompactacao_ = std::move(escrito);
        }
    }
    return true;
}

// ---- restore ----

bool BackupPrincipal::DesligaParaTroca(const ContaGbak& conta, const std::string& viva) {
    std::error_code ec;
    if (!fs::exists(viva, ec)) return true;  // nothing to keep anyone out of
    const std::string servidor = RemoveBarrasIniciais(conta.servidor);
    try {
        // Exclusive shutdown, then Segura takes the one place, so nobody attaches between now and
        // the swap.
        DesligaBancoExclusivo(servidor, conta.usuario, conta.senha, viva, conta.vigia.get());
        if (Segura(conta, viva) >= 0) return true;
        // Someone took the one place first.
        Religa(conta, viva);
        return false;
    } catch (const FirebirdError&) {
    }
    // Refused: someone is attached, or the server cannot open the file at all
    // (a broken database is simply replaced).
    try {
        // A test attachment: if the server can open the file, the refusal came from attached users
        // and the swap is refused. If it cannot, the file is broken and is replaced.
        Attachment att = Attachment::Conecta({MontaStringConexao(servidor, 0, viva), conta.usuario,
                                              conta.senha, 0, banco_.ConexaoPrincipal().vigia});
        att.Desconecta();
    } catch (const FirebirdError&) {
        return true;
    }
    return false;
}

// All reads share one read transaction, committed at the end.
BancoRestaurado BancoRestaurado::Le(Attachment& att) {
    BancoRestaurado b;
    Transaction tr(att, true);
    const auto temTabela = [&](const char* nome) {
        Statement st(tr, "SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?");
        st.SetText(0, nome);
        Cursor c = st.Abre();
        return c.Proxima();
    };
    // Each flag only records whether the named tables exist.
    b.principal = temTabela("CONTROLE") && temTabela("CONFIG");
    b.gravacoes = temTabela("PABX") && temTabela("GRAVACAO");
    b.ramais = temTabela("RAMALGRAVA");
    if (b.gravacoes) {
        // A unit's database holds its own row of PABX; one that never got it
        // still names its unit in every recording.
        for (const char* sql :
             {"SELECT DISTINCT PAB_CODIGO FROM PABX", "SELECT FIRST 1 PAB_CODIGO FROM GRAVACAO"}) {
            Statement st(tr, sql);
            for (Cursor c = st.Abre(); c.Proxima();) b.codigos.push_back(c.GetInt(0));
            // The GRAVACAO query runs only when PABX gave no rows.
            if (!b.codigos.empty()) break;
        }
        Statement st(tr, "SELECT FIRST 1 1 FROM GRAVACAO");
        Cursor c = st.Abre();
        // Whether any recording exists at all, whatever its unit.
        b.algumaGravacao = c.Proxima();
    }
    tr.Commit();
    return b;
}

bool BancoRestaurado::De(int unidade) const {
    // Unit 0 is the main database: only CONTROLE and CONFIG matter.
    if (unidade == 0) return principal;
    if (!gravacoes) return false;
    // The main database of a site installed anew has neither: its GRAVACAO is
    // left from the previous version, and stays empty.
    if (principal) return unidade == 1 && (ramais || algumaGravacao);
    // Example: unit 7 accepts codigos {7} or none at all, but refuses {7, 9} or {3}, and any
    // database without RAMALGRAVA.
    return ramais && (codigos.empty() || codigos == std::vector<int>{unidade});
}

std::string BackupPrincipal::ConfereBancoRestaurado(const ContaGbak& conta, const std::string& novo,
                                                    int unidade) {
    BancoRestaurado banco;
    try {
        Attachment att =
            Attachment::Conecta({MontaStringConexao(RemoveBarrasIniciais(conta.servidor), 0, novo),
                                 conta.usuario, conta.senha, 0, banco_.ConexaoPrincipal().vigia});
        banco = BancoRestaurado::Le(att);
        att.Desconecta();
    } catch (const FirebirdError& e) {
        // A restored file that cannot be opened yields a reason text, which the caller treats as a
        // failure.
        return Traduz("O arquivo restaurado não pôde ser aberto") + ": " + e.what();
    }
    // An empty result means the file matches; any text is the reason it does not.
    if (banco.De(unidade)) return {};
    const std::string esperado =
        unidade == 0 ? Traduz("base de dados principal")
                     : Traduz("base de dados da PABX") + " " + CodigoTresDigitos(unidade);
    return Traduz("O backup não é da base de dados a restaurar") + ": " + DescreveBanco(banco) +
           " (" + Traduz("esperada") + ": " + esperado + ")";
}

std::string BackupPrincipal::DescreveBanco(const BancoRestaurado& b) const {
    // Same order as De: a database with the main tables is named as the main one even if it also
    // has recording tables.
    if (b.principal) return Traduz("base de dados principal");
    if (!b.gravacoes || !b.ramais) return Traduz("não é uma base de dados do sistema");
    if (b.codigos.empty()) return Traduz("base de dados de PABX sem código");
    std::string d = Traduz("base de dados da PABX");
    // Example: codigos {2, 5} give the PABX text, then both codes separated by a comma.
    for (std::size_t i = 0; i < b.codigos.size(); ++i)
        d += (i == 0 ? " " : ", ") + CodigoTresDigitos(b.codigos[i]);
    return d;
}

bool BackupPrincipal::RestauraBackupBaseDados(bool compactar, bool& arquivoAusente) {
    arquivoAusente = false;
    log_.Log(LogSempre, true, Traduz("Realizando restauração de backup base de dados"));
    IniFile ini(arquivoIni_);
    const ContaGbak conta = Conta();
    std::string pasta = ini.ReadString("Backup", "PathBDServer", "");
    std::string nomeStatus = ini.ReadString("Backup", "Log", kStatusPadrao);
    int unidade = ini.ReadInteger("Backup", "RestauraPABX", 0);
    std::string origem = ini.ReadString("Backup", "Restaura", "");
    // A compaction always restores the backup it just made into the main database.
    if (compactar) {
        unidade = 0;
        origem = arquivoCompactacao_;
    }
    log_.Log(LogSempre, true, "PABXRestauraBD: " + std::to_string(unidade));

    // Logs, alerts and marks the restore deferred, so HoraRealizarBackup skips one pass before
    // retrying; it always returns false.
    const auto adia = [this](const std::string& linha) {
        log_.Log(LogSempre, true, linha);
        alertas_.EnfileiraAlertaEmail(AlertaFalha, nullptr, linha);
        restauracaoAdiada_ = true;
        return false;
    };

    if (compactar && bancoCompactacao_.empty()) {
        // The backup ran without holding the database: nothing to swap.
        log_.Log(LogSempre, true, Traduz("Compactação não realizada"));
        return false;
    }
    std::string banco = kBancoPrincipal;
    if (unidade != 0) {
        // Unit codes run from 1 to 999.
        if (unidade < 1 || unidade > 999)
            return adia(Traduz("Código de PABX inválido para restauração") + ": " +
                        std::to_string(unidade));
        // A unit reads its own Backup section and restores its own GRVPAB file, both named with
        // CodigoTresDigitos of the unit.
        const std::string secao = "Backup" + CodigoTresDigitos(unidade);
        banco = "GRVPAB" + CodigoTresDigitos(unidade);
        nomeStatus = ini.ReadString(secao, "Log", kStatusPadrao);
        // The unit's own Restaura replaces the [Backup] one read above.
        origem = ini.ReadString(secao, "Restaura", "");
    }
    log_.Log(LogSempre, true, "Origem backup: " + origem);
    if (origem.empty()) return adia(Traduz("Arquivo para restauração não informado"));
    std::error_code ec;
    // Opened once, here: what is restored is the file checked now, whoever
    // may write in its folder.
    DescritorArquivo aberta;
    if (compactar) {
        // The compaction takes over the descriptor kept after its backup, so the restore reads
        // exactly what was written.
        aberta = std::move(backupCompactacao_);
        if (!aberta.Aberto()) {
            Falha(Traduz("Falha ao restaurar backup da base de dados"), "");
            LiberaCompactacao(conta);
            return false;
        }
    } else {
        std::string motivoAbertura;
        aberta = AbreBackup(origem, arquivoAusente, motivoAbertura);
        // A missing file is reported through arquivoAusente and is not deferred.
        if (arquivoAusente) {
            log_.Log(LogSempre, true, Traduz("Arquivo para restauração não encontrado"));
            return false;
        }
        if (!aberta.Aberto()) return adia(motivoAbertura);
    }
    if (!compactar) {
        if (!ServidorNesteComputador(conta.servidor, banco_.IPConectado()))
            return adia(Traduz("Restauração não realizada: o servidor de banco de dados não está "
                               "neste computador"));
        // Two or more users on the target database stop the restore without deferring it.
        if (banco_.UsuariosConectados(banco + ".FDB", pasta) >= 2) {
            log_.Log(LogSempre, true,
                     Traduz("Há usuários conectados. Restauração não será realizada"));
            return false;
        }
    } else {
        // A compaction works in the folder of the database it shut down.
        pasta = fs::path(bancoCompactacao_).parent_path().string();
    }
    pasta = ComBarraTrocaContrabarra(pasta);

    log_.Log(LogSempre, true, Traduz("Iniciando restauração"));
    const std::string viva = pasta + banco + ".FDB";
    const std::string novo = ArquivoNovoBanco(viva).string();
    // Example: with folder /db/ and unit 0, the names are /db/QUVVERUZADU.FDB,
    // /db/QUVVERUZADU.FDB.novo and /db/QUVVERUZADU.BAK.
    const std::string bak = pasta + banco + ".BAK";
    bool recusado = false;
    const std::string status = ArquivoStatusGbak(pasta_, nomeStatus, recusado);
    if (recusado)
        log_.Log(LogSempre, true,
                 Traduz("Nome do arquivo de status do backup recusado") + ": " + nomeStatus);
    {
        // This gbak is configured only to log the program and settings the restore will use.
        TvekIbGbak g;
        ConfiguraGbak(g, conta, status);
        const std::string programa = g.ProgramaGbak();
        log_.Log(LogInfo, true, Traduz("Servidor") + ": " + conta.servidor);
        log_.Log(LogInfo, true, "GBDir : " + fs::path(programa).parent_path().string() + "/");
        log_.Log(LogInfo, true, Traduz("Origem") + ": " + origem);
        log_.Log(LogInfo, true, Traduz("Destino") + ": " + viva);
        log_.Log(LogInfo, true, "Log: " + status);
    }

    // A compaction already has its record from PreparaCompactacao. A restore records its new file
    // as a leftover before creating it.
    if (!compactar) {
        fs::remove(novo, ec);
        pendente_.Registra("", novo, "");
    }
    std::string motivo;
    if (pausa_) pausa_("restauracao");
    bool ok = RestauraEmNovo(RegraServico(conta), status, aberta, novo, motivo);
    // Closed right after the restore, whatever the result.
    aberta.Fecha();
    if (ok) {
        // A backup of another database (the main one, or another unit's)
        // restores as well as the right one: swapped in, it would file one
        // unit's recordings under another's name or leave the service
        // without its tables.
        const std::string outro = ConfereBancoRestaurado(conta, novo, unidade);
        if (!outro.empty()) {
            log_.Log(LogSempre, true, outro);
            ok = false;
        }
    }
    // Tracks whether the live database is shut down by this run; a compaction has already shut it
    // down.
    bool desligado = compactar;
    // The swap is recorded before the shutdown and the renames. Unit -1 marks a compaction, so
    // recovery clears no restore request.
    if (ok && !pendente_.RegistraTroca(viva, novo, ArquivoNovoBanco(bak), bak,
                                       compactar ? -1 : unidade)) {
        ok = false;
        motivo = Traduz("Não foi possível registrar a troca da base de dados");
    }
    if (ok && !compactar) {
        ok = desligado = DesligaParaTroca(conta, viva);
        if (!ok) motivo = Traduz("Há usuários conectados. Restauração não será realizada");
    }
    // Reached only after the check, the record and the shutdown all succeeded.
    if (ok) ok = TrocaBanco(viva, novo, bak, pausa_, motivo);
    // The hold is dropped whatever the outcome.
    guarda_.reset();
    if (!ok) {
        fs::remove(novo, ec);
        if (compactar) {
            LiberaCompactacao(conta);
        } else {
            // The record is kept only when the database stays shut down, so the loop or the next
            // start brings it online. The request is then deferred for one pass.
            if (!desligado || Religa(conta, viva)) pendente_.Conclui();
            restauracaoAdiada_ = true;
        }
        Falha(Traduz("Falha ao restaurar backup da base de dados"), motivo);
        return false;
    }
    bancoCompactacao_.clear();
    arquivoCompactacao_.clear();
    // The old file keeps the shutdown it was swapped out with; online again it
    // can be opened by whoever needs to look back.
    try {
        ReligaBanco(RemoveBarrasIniciais(conta.servidor), conta.usuario, conta.senha, bak,
                    conta.vigia.get());
    } catch (const FirebirdError&) {
    }
    // The request goes before the record of the swap: killed in between, the
    // next start finds the swap done and clears the request once more, and a
    // restore swapped in is never run again over the database it replaced.
    if (!compactar) RegistraRestauracaoFeita(unidade);
    pendente_.Conclui();
    if (compactar) log_.Log(LogSempre, true, Traduz("Restauração da base de dados realizada"));
    // The backup time written between the backup and the swap went with the
    // old file.
    if (compactar) banco_.BDRegistraControle(true, false);
    return true;
}

// Clears both main-level request keys and, for a unit, its own Restaura. Recovery of a completed
// swap calls it as well.
void BackupPrincipal::RegistraRestauracaoFeita(int unidade) {
    IniFile ini(arquivoIni_);
    ini.WriteInteger("Backup", "RestauraPABX", 0);
    ini.WriteString("Backup", "Restaura", "");
    if (unidade > 0) ini.WriteString("Backup" + CodigoTresDigitos(unidade), "Restaura", "");
    log_.Log(LogSempre, true, Traduz("Restauração da base de dados realizada"));
}

bool BackupPrincipal::RecuperaTrabalhoInterrompido() {
    bool ok = true;
    if (pendente_.Existe()) {
        std::string relato;
        // The callback clears the INI request when recovery completes a swapped restore.
        ok = pendente_.Recupera(Conta(), relato,
                                [this](int unidade) { RegistraRestauracaoFeita(unidade); });
        if (!relato.empty()) log_.Log(LogSempre, false, relato);
    }
    // A failed recovery keeps bancoDesligado_, so the loop keeps retrying with back-off.
    if (ok) bancoDesligado_.clear();
    return ok;
}

}  // namespace servico
