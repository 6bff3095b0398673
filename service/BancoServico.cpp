/*
 * Runs the service's work on its main Firebird database through short-lived ConexaoServico
 * connections, each of which records the statement in progress so LinhaErroBD can name it in a log
 * line. BDCarregaControle is the start-up path: it gets the IP through the fonteIP_ hook and
 * connects through Conecta, which registers the database user and tries again once when the login
 * is refused. It then reads and writes the CONTROLE row and runs AtualizaEstrutura. The other BD
 * methods each open their own connection from ConexaoPrincipal. Mutable state shared with other
 * threads is read and written only while estado_ is held, and hooks copied out under it are called
 * after it is released.
 */
#include "service/BancoServico.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "common/CifraTexto.h"
#include "common/Configuracao.h"
#include "common/IniFile.h"
#include "common/Processos.h"
#include "common/Texto.h"
#include "common/db/FirebirdError.h"
#include "common/db/Esquema.h"
#include "service/PlacasRede.h"

using namespace comum;
using namespace bd;

namespace servico {

// Target types for DWNHISTORY columns: AtualizaEstrutura only widens an existing integer column to
// these and never adds one.
const AlteracaoColuna ColunasDWNHISTORY[12] = {
    {"DWN_ARQBAIXAR", "INTEGER"},   {"DWN_ARQBAIXADO", "INTEGER"}, {"DWN_BYTESBAIXAR", "BIGINT"},
    {"DWN_BYTESBAIXADO", "BIGINT"}, {"DWN_ARQCONVOGG", "INTEGER"}, {"DWN_ARQIMPORTADO", "INTEGER"},
    {"DWN_FALHASDOWN", "INTEGER"},  {"DWN_FALHASOGG", "INTEGER"},  {"DWN_FALHASXML", "INTEGER"},
    {"DWN_FALHASIMP", "INTEGER"},   {"DWN_AVDUPIMP", "INTEGER"},   {"DWN_BYTESTIMEOUT", "BIGINT"},
};

// Columns added to PABX when they are missing; the type of a column that is already present is
// never checked.
const AlteracaoColuna ColunasPABX[5] = {
    {"PAB_SDCARDTOTAL", "BIGINT"},    {"PAB_SDCARDFREE", "BIGINT"},
    {"PAB_SDCARDUSED", "BIGINT"},     {"PAB_ULTVERIFSDC", "TIMESTAMP"},
    {"PAB_ULTALERTSDC", "TIMESTAMP"},
};

namespace {

// A row another program updated at the same moment (the console writes the
// control row too): FirebirdError::ConflitoAtualizacao, tried again.
constexpr int kTentativasConflito = 5;

// Widening rank of the integer types an upgrade may replace.
int Largura(std::string_view tipo) {
    // Any other type ranks 0, including the empty string TipoCampo gives for a missing column or a
    // failed lookup, and AtualizaEstrutura skips a column of rank 0.
    if (tipo == "SMALLINT") return 2;
    if (tipo == "INTEGER") return 4;
    if (tipo == "INT64" || tipo == "BIGINT") return 8;
    return 0;
}

}  // namespace

std::string TextoComando(std::string_view sql) {
    // A control character, blank, comma or double quote makes the statement need quoting; an empty
    // statement needs none and comes back empty.
    const bool aspas = std::any_of(sql.begin(), sql.end(), [](char c) {
        return static_cast<unsigned char>(c) <= ' ' || c == ',' || c == '"';
    });
    if (!aspas) return std::string(sql);
    std::string s = "\"";
    for (char c : sql) {
        // Inner quotes are doubled: a"b becomes "a""b" once it is enclosed.
        if (c == '"') s += '"';
        s += c;
    }
    s += '"';
    return s;
}

std::string LinhaErroBD(std::string_view tag, const std::exception& erro, std::string_view sql) {
    // The layer may already have appended the statement to its message.
    std::string_view mensagem = erro.what();
    // Example: the message "lock conflict (UPDATE T)" with sql "UPDATE T" is cut to "lock
    // conflict", so the statement is not shown twice.
    const std::string sufixo = " (" + std::string(sql) + ")";
    if (!sql.empty() && mensagem.size() >= sufixo.size() &&
        mensagem.substr(mensagem.size() - sufixo.size()) == sufixo)
        mensagem.remove_suffix(sufixo.size());
    std::string linha(tag);
    linha += ": ";
    // A server going down also refuses new attachments for a moment
    // ("Error occurred during login", isc_login_error, or "connection
    // rejected by remote interface", isc_connect_reject) before it stops
    // listening: that is the same loss.
    constexpr std::intptr_t kErroLoginServidor = 335545106;
    constexpr std::intptr_t kConexaoRecusada = 335544421;
    // The connection-loss form drops the statement, so every lost-connection line reads the same
    // whatever was running.
    if (const auto* fb = dynamic_cast<const FirebirdError*>(&erro);
        fb && (fb->ConexaoPerdida() || fb->Tem(kErroLoginServidor) || fb->Tem(kConexaoRecusada))) {
        linha += kConexaoBDPerdida;
        linha += ": ";
        linha += mensagem;
        return linha;
    }
    // With sql empty the line still ends in " ()".
    linha += mensagem;
    linha += " (";
    linha += TextoComando(sql);
    linha += ")";
    return linha;
}

ConexaoServico::ConexaoServico(const ParametrosConexao& parametros)
    : att_(Attachment::Conecta(parametros)) {}

namespace {
// A call the server did not answer is cancelled after its limit; a server
// that does not answer the cancel either has its connection closed this much
// later.
constexpr std::chrono::seconds kLimiteComandosPadrao{30};
constexpr std::chrono::seconds kLimiteFechaConexao{3};
}  // namespace

// Defaults: a call times out after 30 s, and an unanswered cancel closes the connection 3 s later.
// The IP and computer-name hooks call the platform functions until they are replaced, and the
// configuration starts as a default record.
BancoServico::BancoServico(LogServico& log, ParametrosBDServico parametros)
    : log_(log),
      vigia_(std::make_shared<VigiaComandos>(kLimiteComandosPadrao, kLimiteFechaConexao)),
      parametros_(std::move(parametros)),
      fonteIP_([](std::string* falha) { return GetIPConectado(falha); }),
      nomeComputador_(NomeComputador), configuracao_(std::make_shared<const ConfiguracaoGeral>()) {}

void BancoServico::DefineParametros(ParametrosBDServico parametros) {
    std::lock_guard lock(estado_);
    parametros_ = std::move(parametros);
}

ParametrosBDServico BancoServico::Parametros() const {
    std::lock_guard lock(estado_);
    return parametros_;
}

ParametrosConexao BancoServico::ConexaoPrincipal() const {
    std::lock_guard lock(estado_);
    // Copied under estado_, so a concurrent DefineParametros never yields a mixed set. The shared
    // watcher puts every connection built from this under the same limit.
    return {parametros_.CaminhoBD, parametros_.UsuarioBD, parametros_.SenhaBD, 0, vigia_};
}

void BancoServico::DefineLimiteComandos(std::chrono::milliseconds limite) {
    vigia_->DefineLimite(limite);
}

void BancoServico::AntecipaLimiteComandos(std::chrono::milliseconds limite) {
    vigia_->Antecipa(limite);
}

void BancoServico::DefineCredenciaisAdmin(CredenciaisAdmin c) {
    std::lock_guard lock(estado_);
    administrador_ = std::move(c);
}

void BancoServico::DefineFonteIP(std::function<std::string(std::string*)> fonte) {
    std::lock_guard lock(estado_);
    fonteIP_ = std::move(fonte);
}

void BancoServico::DefineNomeComputador(std::function<std::string()> nome) {
    std::lock_guard lock(estado_);
    nomeComputador_ = std::move(nome);
}

std::shared_ptr<const ConfiguracaoGeral> BancoServico::Configuracao() const {
    std::lock_guard lock(estado_);
    return configuracao_;
}

void BancoServico::DefineDDD(const std::string& ddd) {
    std::lock_guard lock(estado_);
    // Copy-on-write: readers still holding the previous snapshot from Configuracao keep seeing it
    // unchanged, and only the pointer swap is visible.
    auto nova = std::make_shared<ConfiguracaoGeral>(*configuracao_);
    nova->DDD = CortaUtf8(ddd, 4);
    configuracao_ = std::move(nova);
}

DataHora BancoServico::UltimoBackupBD() const {
    std::lock_guard lock(estado_);
    return ultimoBackupBD_;
}

std::string BancoServico::IPConectado() const {
    std::lock_guard lock(estado_);
    return ipConectado_;
}

std::string BancoServico::PastaBaseDadosServidor() const {
    std::lock_guard lock(estado_);
    return pastaBaseDadosServidor_;
}

void BancoServico::DefinePastaBaseDadosServidor(const std::string& pasta) {
    std::lock_guard lock(estado_);
    pastaBaseDadosServidor_ = pasta;
}

std::vector<std::intptr_t> BancoServico::CodigosUltimaFalhaConexao() const {
    std::lock_guard lock(estado_);
    return codigosFalhaConexao_;
}

std::vector<std::string> BancoServico::AlteracoesExecutadas() const {
    std::lock_guard lock(estado_);
    return alteracoes_;
}

void BancoServico::LogaErro(std::string_view tag, const std::exception& e, std::string_view sql) {
    log_.Log(LogErro, false, LinhaErroBD(tag, e, sql));
}

// Tries the connection once, and only a refused login leads to registering the user and one more
// attempt. erro and codigosFalhaConexao_ keep the latest failure, so when the registration itself
// fails they describe the first attempt. Exceptions other than FirebirdError propagate.
bool BancoServico::Conecta(std::optional<ConexaoServico>& con, std::string& erro) {
    auto registraFalha = [&](const FirebirdError& e) {
        erro = e.what();
        std::lock_guard lock(estado_);
        codigosFalhaConexao_ = e.Codigos();
    };
    try {
        con.emplace(ConexaoPrincipal());
        return true;
    } catch (const FirebirdError& e) {
        registraFalha(e);
        if (!e.LoginRecusado()) return false;
    }
    log_.Log(LogInfo, false, log_.Traduz("Registrando usuário"));
    if (!RegistraUserGRV()) return false;
    try {
        con.emplace(ConexaoPrincipal());
        return true;
    } catch (const FirebirdError& e) {
        registraFalha(e);
        // Only the second failure is logged here; the first is reported only through erro and the
        // codes.
        LogaErro("LOADCFG", e, "");
        return false;
    }
}

bool BancoServico::BDCarregaControle(int porta, std::string& erro) {
    erro.clear();
    {
        std::lock_guard lock(estado_);
        codigosFalhaConexao_.clear();
        alteracoes_.clear();
    }

    std::function<std::string(std::string*)> fonteIP;
    std::function<std::string()> nomeComputador;
    {
        std::lock_guard lock(estado_);
        fonteIP = fonteIP_;
        nomeComputador = nomeComputador_;
    }
    std::string falhaRede;
    const std::string ip = fonteIP(&falhaRede);
    // A network failure is logged but does not stop the start; the IP is still stored, possibly
    // empty.
    if (!falhaRede.empty()) log_.Log(LogErro, true, falhaRede);
    {
        std::lock_guard lock(estado_);
        ipConectado_ = ip;
    }

    log_.Log(LogInfo, false, log_.Traduz("Carregando configurações"));

    std::optional<ConexaoServico> con;
    if (!Conecta(con, erro)) {
        log_.Log(LogSempre, false, log_.Traduz("Não foi possível ler configurações"));
        return false;
    }

    try {
        {
            Transaction tr(con->Conexao(), true);
            Statement st(tr, con->Comando("SELECT CRL_ULTBACKUPBD FROM CONTROLE"));
            Cursor c = st.Abre();
            // Stays empty when CONTROLE has no row or the column is null, so UltimoBackupBD then
            // reports no backup.
            DataHora ultimo;
            if (c.Proxima() && !c.IsNull(0)) {
                ultimo = c.GetTimestamp(0);
                // The installation writes 01/01/2012 for "never backed up".
                if (ultimo.ano == 2012 && ultimo.mes == 1 && ultimo.dia == 1) ultimo = DataHora{};
            }
            c.Fecha();
            tr.Commit();
            std::lock_guard lock(estado_);
            ultimoBackupBD_ = ultimo;
        }
        // The console writes this row too: an update conflict with it is
        // tried again after a short pause rather than failing the start.
        for (int tentativa = 1;; ++tentativa) {
            try {
                Transaction tr(con->Conexao());
                Statement st(tr, con->Comando("UPDATE CONTROLE SET CRL_GRVSERVER=?, CRL_GRVIP=?, "
                                              "CRL_GRVPORTA=?"));
                st.SetText(0, CortaUtf8(nomeComputador(), 30));
                st.SetText(1, CortaUtf8(ip, 20));
                st.SetInt(2, porta);
                st.Executa();
                tr.Commit();
                break;
            } catch (const FirebirdError& e) {
                if (tentativa >= kTentativasConflito || !e.ConflitoAtualizacao()) throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(200 * tentativa));
            }
        }
        // A failing single-column upgrade is logged inside and does not fail the start. A
        // FirebirdError from CampoPresente is not caught there and ends the start here with false.
        AtualizaEstrutura(*con);
        con->Conexao().Desconecta();
        return true;
    } catch (const FirebirdError& e) {
        erro = e.what();
        // con is always engaged here, since Conecta returned true before the try.
        LogaErro("LOADCFG", e, con->ComandoAtual());
        return false;
    }
}

std::string BancoServico::TipoCampo(ConexaoServico& con, const char* tabela, const char* coluna) {
    try {
        Transaction tr(con.Conexao(), true);
        // Records a description rather than a statement to run, so an error line names the column
        // being inspected.
        con.Comando("SELECT RDB$FIELD_TYPE OF " + std::string(tabela) + "." + coluna);
        const int codigo = CodigoTipoCampo(tr, tabela, coluna);
        tr.Commit();
        // A negative code means the column was not found; a server error also gives the empty
        // string, which Largura ranks 0.
        return codigo < 0 ? std::string() : NomeTipoCampo(codigo);
    } catch (const FirebirdError&) {
        return {};
    }
}

bool BancoServico::CampoPresente(ConexaoServico& con, const char* tabela, const char* coluna) {
    // Unlike TipoCampo, errors here are not caught and leave AtualizaEstrutura.
    Transaction tr(con.Conexao(), true);
    con.Comando("SELECT * FROM RDB$RELATION_FIELDS rf WHERE rf.RDB$RELATION_NAME = '" +
                std::string(tabela) + "' AND rf.RDB$FIELD_NAME = '" + coluna + "'");
    const bool existe = CampoExiste(tr, tabela, coluna);
    tr.Commit();
    return existe;
}

// Each column is tested and altered in a transaction of its own, so a
// database that an earlier start left half upgraded is completed, and one
// failing statement never keeps the others from running.
void BancoServico::AtualizaEstrutura(ConexaoServico& con) {
    // Only statements that committed are added to alteracoes_; a failing one is logged under its
    // tag and the loop moves on to the next column.
    auto executa = [&](const char* tag, const std::string& sql) {
        try {
            Transaction tr(con.Conexao());
            tr.Executa(con.Comando(sql));
            tr.Commit();
            std::lock_guard lock(estado_);
            alteracoes_.push_back(sql);
        } catch (const FirebirdError& e) {
            LogaErro(tag, e, sql);
        }
    };

    for (const auto& a : ColunasDWNHISTORY) {
        const std::string atual = TipoCampo(con, "DWNHISTORY", a.coluna);
        const int largura = Largura(atual);
        // Example: a SMALLINT column (2) with target INTEGER (4) is altered. A BIGINT column
        // already at or above its target, or a column of unknown type, is left alone.
        if (largura == 0 || largura >= Largura(a.tipo)) continue;
        executa("AlterField", SqlAlteraTipoCampo("DWNHISTORY", a.coluna, a.tipo));
    }
    for (const auto& a : ColunasPABX) {
        if (CampoPresente(con, "PABX", a.coluna)) continue;
        executa("AlteraPABX", SqlAdicionaCampo("PABX", a.coluna, a.tipo));
    }
}

// Snapshots the settings under estado_, then does the file and server work unlocked. A blank
// BD/Server key in the INI is filled with two backslashes followed by the computer name before it
// is read back. Only ResultadoRegistro::Registrado returns true. An admin refusal tells the user
// to run Veruzadu, and any other failure logs its message under REGUSR.
bool BancoServico::RegistraUserGRV() {
    std::filesystem::path arquivoIni;
    CredenciaisAdmin admin;
    ParametrosBDServico p;
    std::function<std::string()> nomeComputador;
    {
        std::lock_guard lock(estado_);
        arquivoIni = arquivoIni_;
        admin = administrador_;
        p = parametros_;
        nomeComputador = nomeComputador_;
    }
    // An unset path falls back to ArquivoVeruzaduIni.
    if (arquivoIni.empty()) arquivoIni = ArquivoVeruzaduIni();
    const std::string padrao = "\\\\" + nomeComputador();
    IniFile ini(arquivoIni);
    if (Apara(ini.ReadString("BD", "Server", "")).empty()) ini.WriteString("BD", "Server", padrao);
    const std::string servidor = RemoveBarrasIniciais(ini.ReadString("BD", "Server", padrao));

    const RegistroUsuarioBD r =
        RegistraUsuarioBD(servidor, p.UsuarioBD, p.SenhaBD, admin, vigia_.get());
    switch (r.resultado) {
        case ResultadoRegistro::Registrado: return true;
        case ResultadoRegistro::AdminRecusado:
            log_.Log(LogSempre, false,
                     log_.Traduz("Execute o aplicativo Veruzadu para registrar usuário no "
                                 "gerenciador de banco de dados"));
            return false;
        case ResultadoRegistro::Falhou: break;
    }
    log_.Log(LogErro, false, "REGUSR: " + r.mensagem);
    return false;
}

void BancoServico::DefineArquivoIni(std::filesystem::path arquivo) {
    std::lock_guard lock(estado_);
    arquivoIni_ = std::move(arquivo);
}

bool BancoServico::BDRegistraControle(bool backup, bool compactacao) {
    std::optional<ConexaoServico> con;
    try {
        con.emplace(ConexaoPrincipal());
        {
            Transaction tr(con->Conexao());
            // Compaction wins when both flags are set, so only CRL_COMPBD is written, yet the
            // reread below still runs. With neither flag the transaction commits nothing and the
            // call returns true.
            if (compactacao)
                tr.Executa(con->Comando("UPDATE CONTROLE SET CRL_COMPBD=0"));
            else if (backup)
                tr.Executa(con->Comando("UPDATE CONTROLE SET CRL_ULTBACKUPBD='NOW'"));
            tr.Commit();
        }
        if (backup) {
            Transaction tr(con->Conexao(), true);
            // Rereads the timestamp the server stored for 'NOW', so the cached value follows the
            // database clock rather than the local one.
            Statement st(tr, con->Comando("SELECT CRL_ULTBACKUPBD FROM CONTROLE"));
            Cursor c = st.Abre();
            DataHora ultimo;
            if (c.Proxima() && !c.IsNull(0)) ultimo = c.GetTimestamp(0);
            c.Fecha();
            tr.Commit();
            std::lock_guard lock(estado_);
            ultimoBackupBD_ = ultimo;
        }
        con->Conexao().Desconecta();
        return true;
    } catch (const FirebirdError& e) {
        // con is empty when the connection itself failed, hence the check before reading its
        // statement.
        LogaErro("UPDWAT", e, con ? con->ComandoAtual() : "");
        return false;
    }
}

DataHora BancoServico::BDPegaDataServidor() {
    // Local time is the fallback kept whenever the connection, the query or the read fails.
    DataHora resultado = log_.AgoraLocal();
    std::optional<ConexaoServico> con;
    try {
        con.emplace(ConexaoPrincipal());
        Transaction tr(con->Conexao(), true);
        Statement st(tr, con->Comando("SELECT CURRENT_TIMESTAMP FROM RDB$DATABASE "));
        Cursor c = st.Abre();
        if (c.Proxima()) resultado = c.GetTimestamp(0);
        c.Fecha();
        tr.Commit();
    } catch (const FirebirdError& e) {
        LogaErro("SELDTH", e, con ? con->ComandoAtual() : "");
    }
    return resultado;
}

bool BancoServico::BDCarregaConfiguracaoGeral() {
    std::optional<ConexaoServico> con;
    try {
        con.emplace(ConexaoPrincipal());
        Transaction tr(con->Conexao(), true);
        con->Comando(SelecaoLinhaConfig);
        const std::optional<LinhaConfig> linha = LeLinhaConfig(tr);
        tr.Commit();
        // No CONFIG row leaves the published record untouched and still returns true.
        if (linha) {
            ConfiguracaoGeral nova;
            static_cast<LinhaConfig&>(nova) = Aparada(*linha);
            // The stored FTP password is decrypted only when present; an empty one leaves SenhaFTP
            // at its default.
            if (!nova.CFG_FTPPASS.empty()) nova.SenhaFTP = DescriptografaTexto(nova.CFG_FTPPASS);
            std::lock_guard lock(estado_);
            // DDD comes from the INI, not from CONFIG, so it is carried over from the current
            // snapshot under the same lock that publishes the new one.
            nova.DDD = configuracao_->DDD;
            configuracao_ = std::make_shared<const ConfiguracaoGeral>(std::move(nova));
        }
        return true;
    } catch (const FirebirdError& e) {
        LogaErro("SELDTH", e, con ? con->ComandoAtual() : "");
        return false;
    }
}

int BancoServico::UsuariosConectados(const std::string& arquivo, std::string& pasta) {
    ParametrosConexao p = ConexaoPrincipal();
    // The main database keeps the main connection string; any other file is opened on ServidorBD
    // inside the server folder.
    if (arquivo != "QUVVERUZADU.FDB") {
        // Only a bare file name may be joined to the server's folder.
        if (arquivo.empty() || arquivo.find_first_of("/\\:") != std::string::npos ||
            arquivo == "." || arquivo == "..") {
            log_.Log(LogInfo, false,
                     "Não foi possível obter caminho da restauração do servidor. Utilizando "
                     "informação do arquivo INI");
            return 0;
        }
        std::lock_guard lock(estado_);
        // Example: ServidorBD "srv", folder "C:\Dados\" and arquivo "U1.FDB" give
        // "srv:C:\Dados\U1.FDB". The folder must end with its separator, since nothing is inserted
        // between it and the file name.
        p.banco = parametros_.ServidorBD + ":" + pastaBaseDadosServidor_ + arquivo;
    }
    try {
        ConexaoServico con(p);
        const std::string nome = con.Conexao().NomeArquivoServidor();
        const int quantos = con.Conexao().ContaConexoesUsuarios();
        const auto barra = nome.find_last_of("/\\");
        // pasta gets the server path up to and including its last separator; a name without a
        // separator leaves pasta untouched.
        if (barra != std::string::npos) pasta = nome.substr(0, barra + 1);
        con.Conexao().Desconecta();
        return quantos;
    } catch (const FirebirdError&) {
        log_.Log(LogInfo, false,
                 "Não foi possível obter caminho da restauração do servidor. Utilizando "
                 "informação do arquivo INI");
        return 0;
    }
}

}  // namespace servico
