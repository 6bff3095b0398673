/*
 * Every piece of work, on either connection, follows one path: the watchdog guard (vigia_->Vigia)
 * is taken on the attachment's interface, one transaction is opened, and ExecutaVigiado runs and
 * commits it. A failed main work is then judged by PerdaPrincipal, which decides whether it is a
 * loss (MarcaPerda); a failed per-PABX work only closes that attachment when the watchdog closed
 * it. ConectaBancoDados loops until it connects or gives up, and it runs the structure checks
 * while the state is still Conectando, so those checks use NaPrincipal and bypass the state test
 * in Executa. Server events arrive through a QSocketNotifier and go to TomaEventos, which only
 * sets flags.
 */
#include "console/MDados.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <vector>

#include "common/Configuracao.h"
#include "common/IniFile.h"
#include "common/Processos.h"
#include "common/Texto.h"
#include "common/Traducao.h"
#include "common/db/Esquema.h"
#include "common/db/Eventos.h"
#include "common/db/Script.h"
#include "console/UtilConsole.h"

using namespace comum;
using namespace bd;

namespace console {

namespace {

// HabilitaEventosBD registers these names with the server. TomaEventos maps each one to a flag, so
// a name added here also needs a branch there, or its counts are skipped.
const std::vector<std::string> NomesEventos{"GRVGRAVACAO", "GRVHISTORY", "GRVCONFIG",
                                            "GRVCADASTRO"};

}  // namespace

// The commit is inside the try, so a commit the server refuses also tells the guard it answered.
// Only FirebirdError is caught, so any other exception from `trabalho` passes on without reaching
// the guard.
void ExecutaVigiado(VigiaComandos::Guarda& guarda, Transaction& tr,
                    const std::function<void(Transaction&)>& trabalho) {
    try {
        trabalho(tr);
        tr.Commit();
    } catch (const FirebirdError&) {
        // Told before the rollback runs, which gets a limit of its own.
        guarda.Respondeu();
        throw;
    }
}

std::string RemoveBarrasServidor(std::string_view servidor) {
    return RemoveBarrasIniciais(servidor);
}

// Only the first ':' splits the string, and only a '/' port suffix of the host is kept. Example:
// "SRV/3051:VERUZADU" gives host "SRV/3051" and then "localhost/3051:VERUZADU".
// "SRV:C:\dados\X.FDB" gives "localhost:C:\dados\X.FDB". With no colon, "VERUZADU" gives
// "localhost:VERUZADU".
std::string PrincipalVistaDoServidor(const std::string& conexao) {
    const auto doisPontos = conexao.find(':');
    if (doisPontos == std::string::npos) return "localhost:" + conexao;
    const std::string host = conexao.substr(0, doisPontos);
    const auto barra = host.find('/');
    return "localhost" + (barra == std::string::npos ? std::string() : host.substr(barra)) +
           conexao.substr(doisPontos);
}

// r.servidor keeps the value as read, even a blank one; only the connection string uses the
// trimmed server or 127.0.0.1. Example: with no [BD] keys, computador "PC1" and pasta "/dados/",
// GRVPAB001 gives servidor "PC1" and conexao "PC1:/dados/GRVPAB001.FDB", while VERUZADU gives
// "PC1:VERUZADU".
CaminhoBD MontaCaminhoBD(const IniFile& ini, std::string_view nome, std::string_view pastaDadosBD,
                         std::string_view computador) {
    CaminhoBD r;
    const bool usaAlias = ini.ReadBool("BD", "AliasGRVPABX", false);
    r.servidor =
        RemoveBarrasServidor(ini.ReadString("BD", "Server", "\\\\" + std::string(computador)));
    // A blank server (a per-PABX one included) means this computer's server.
    const std::string_view aparado = AparaEspacos(r.servidor);
    const std::string servidor = aparado.empty() ? std::string("127.0.0.1") : std::string(aparado);
    // Every database read through this branch asks for the same [BD] Alias key; `nome` is used
    // only when that key is absent.
    if (nome == "VERUZADU" || usaAlias)
        r.conexao = servidor + ":" + ini.ReadString("BD", "Alias", nome);
    else
        r.conexao =
            servidor + ":" +
            ini.ReadString("BD", "AdvPath", std::string(pastaDadosBD) + std::string(nome) + ".FDB");
    return r;
}

// The watchdog limit is 120 seconds until DefineTempoLimiteComando is called. horaPerdida_ starts
// at construction, so it always holds a time.
MDados::MDados(Mensageiro& mensagens, const Relogio& relogio, QObject* pai)
    : QObject(pai), UsuarioBD(UsuarioBDPadrao), SenhaBD(SenhaBDPadrao), mensagens_(mensagens),
      relogio_(relogio), vigia_(std::make_unique<VigiaComandos>(std::chrono::seconds(120))) {
    horaPerdida_ = relogio_.Agora();
}

void MDados::DefineTempoLimiteComando(int segundos) {
    // A limit of 0 or below becomes 1 second, so work is never left without a limit.
    vigia_->DefineLimite(std::chrono::seconds(std::max(segundos, 1)));
}

MDados::~MDados() { Desconecta(); }

void MDados::RegistraRecusaPABX(const std::string& linha) {
    Registra(linha);
    recusasPABX_.push_back(linha);
}

// Each line goes both to standard error, with the "veruzadu: " prefix, and to the console log.
void MDados::Registra(const std::string& linha) {
    std::cerr << "veruzadu: " << linha << '\n';
    GravaLogConsole(linha);
}

// The notifier and the listener are released before the attachment they were built on. Errors from
// Desconecta are swallowed so the function can stay noexcept and principal_ is always emptied.
void MDados::FechaPrincipal() noexcept {
    notificador_.reset();
    eventos_.reset();
    if (principal_) {
        try {
            principal_->Desconecta();
        } catch (...) {
        }
        principal_.reset();
    }
}

void MDados::Desconecta() {
    // Cleared first so a later ReabrePrincipal does not register the events again.
    querEventos_ = false;
    FechaPrincipal();
    FechaBasePABX();
    estado_ = NaoConectado;
}

// estado_ and querEventos_ are left as they are, so the next Executa reopens with
// parametrosPrincipal_ and registers the events again.
void MDados::FechaConexaoPrincipal() { FechaPrincipal(); }

// Only the first loss raises the notice and records the time; later losses keep the original time.
// State 3 makes Executa and ExecutaInstantaneo throw SemConexaoBD until ConectaBancoDados runs
// again.
void MDados::MarcaPerda() {
    if (!conexaoPerdida_) {
        avisoPendente_ = true;
        horaPerdida_ = relogio_.Agora();
    }
    conexaoPerdida_ = true;
    estado_ = ConexaoPerdidaBD;
    FechaPrincipal();
}

// There is no state check and no reopen, so principal_ must already be set. ConectaBancoDados uses
// it in state Conectando, and Executa uses it after reopening. fechou_ is reset here and set only
// when the server raised an error.
void MDados::NaPrincipal(const std::function<void(Transaction&)>& trabalho) {
    fechou_ = false;
    auto guarda = vigia_->Vigia(principal_->Interface());
    try {
        Transaction tr(*principal_, false, Isolamento::LeituraConfirmada, TempoEsperaTrava);
        ExecutaVigiado(guarda, tr, trabalho);
    } catch (const FirebirdError&) {
        fechou_ = guarda.Fechou();
        throw;
    }
}

void MDados::ReabrePrincipal() {
    // A failed connect raises FirebirdError. Inside Executa that error reaches PerdaPrincipal like
    // any failed work.
    principal_.emplace(Attachment::Conecta(parametrosPrincipal_));
    if (querEventos_) HabilitaEventosBD(true);
}

void MDados::Executa(const std::function<void(Transaction&)>& trabalho) {
    if (estado_ != Conectado) throw SemConexaoBD();
    fechou_ = false;
    try {
        // principal_ is empty after FechaConexaoPrincipal. The reopen sits inside the try so a
        // failed reconnect is judged as a loss too.
        if (!principal_) ReabrePrincipal();
        NaPrincipal(trabalho);
    } catch (const FirebirdError& e) {
        PerdaPrincipal(e);
        throw;
    }
}

// The same guard and error path as NaPrincipal, written inline because this transaction is a
// snapshot and takes no lock-wait argument.
void MDados::ExecutaInstantaneo(const std::function<void(Transaction&)>& trabalho) {
    if (estado_ != Conectado) throw SemConexaoBD();
    fechou_ = false;
    try {
        if (!principal_) ReabrePrincipal();
        auto guarda = vigia_->Vigia(principal_->Interface());
        try {
            Transaction tr(*principal_, true, Isolamento::Instantaneo);
            ExecutaVigiado(guarda, tr, trabalho);
        } catch (const FirebirdError&) {
            fechou_ = guarda.Fechou();
            throw;
        }
    } catch (const FirebirdError& e) {
        PerdaPrincipal(e);
        throw;
    }
}

void MDados::PerdaPrincipal(const FirebirdError& e) {
    // When the watchdog closed the connection, SemConexaoBD replaces the server's error, and the
    // caller's own rethrow is never reached. Otherwise the caller rethrows `e`, and only a
    // connection error has marked the loss.
    if (fechou_) {
        // The server answered neither the work nor its cancel.
        Registra("Sem resposta do servidor: " + std::string(e.what()));
        MarcaPerda();
        throw SemConexaoBD();
    }
    if (e.ConexaoPerdida()) MarcaPerda();
}

// This path has no state rule and no reopen. After FechaBasePABX, every call throws ErroBasePABX
// (empty detail) until ConectaBasePABX runs again. It uses a local flag, so fechou_ of the main
// connection is untouched.
void MDados::ExecutaPABX(const std::function<void(Transaction&)>& trabalho) {
    if (!pabx_)
        throw ErroBasePABX(Traduz("Não foi possível conectar base de dados GRVPAB" +
                                  CodigoTresDigitos(codigoPABX_)),
                           "");
    bool fechou = false;
    try {
        auto guarda = vigia_->Vigia(pabx_->Interface());
        try {
            Transaction tr(*pabx_, false, Isolamento::LeituraConfirmada, TempoEsperaTrava);
            ExecutaVigiado(guarda, tr, trabalho);
        } catch (const FirebirdError&) {
            fechou = guarda.Fechou();
            throw;
        }
    } catch (const FirebirdError& e) {
        if (fechou) {
            // Closed on a silent server: the next use connects again.
            Registra("Sem resposta do servidor: " + std::string(e.what()));
            FechaBasePABX();
        }
        throw;
    }
}

bool MDados::BaseConectada() {
    if (estado_ == Conectado) return true;
    // While avisoPendente_ is set, the box is held back so the user sees only the timer's loss
    // notice.
    if (!avisoPendente_)
        mensagens_.Mostra(TipoMensagem::Aviso, Traduz("Base de dados não está conectada"));
    return false;
}

void MDados::HabilitaEventosBD(bool habilita) {
    // The wish is recorded even without a connection, so ReabrePrincipal can honour it later. The
    // old notifier and listener are always dropped first.
    querEventos_ = habilita;
    notificador_.reset();
    eventos_.reset();
    if (!habilita || !principal_) return;
    try {
        eventos_ = std::make_unique<EventListener>(*principal_, NomesEventos);
    } catch (const FirebirdError& e) {
        Registra("Eventos: " + std::string(e.what()));
        // A failed registration leaves the connection without events. Only a connection error in
        // state 2 counts as a loss; during connection the caller decides.
        if (e.ConexaoPerdida() && estado_ == Conectado) MarcaPerda();
        return;
    }
    // The notifier watches the listener's descriptor and calls TomaEventos on the main thread.
    notificador_ = std::make_unique<QSocketNotifier>(eventos_->Descritor(), QSocketNotifier::Read);
    connect(notificador_.get(), &QSocketNotifier::activated, this, &MDados::TomaEventos);
}

void MDados::TomaEventos() {
    if (!eventos_) return;
    bool algum = false;
    // Names with a zero count and unknown names set nothing. AoEvento runs once per batch, however
    // many flags were set. Flags are only ever set here; the windows clear them.
    for (const auto& [nome, contagem] : eventos_->Toma()) {
        if (contagem == 0) continue;
        if (nome == "GRVGRAVACAO")
            EventoGravacao = true;
        else if (nome == "GRVHISTORY")
            EventoHistorico = true;
        else if (nome == "GRVCONFIG")
            EventoConfiguracao = true;
        else if (nome == "GRVCADASTRO")
            EventoCadastro = true;
        else
            continue;
        algum = true;
    }
    if (algum && AoEvento) AoEvento();
}

// Each statement runs in its own transaction. A refusal is logged with its SQL and gives false.
// Only a connection error propagates, so a connection attempt can abort on it.
bool MDados::ExecutaEstrutura(const std::string& sql) {
    try {
        NaPrincipal([&](Transaction& tr) { tr.Executa(sql); });
        return true;
    } catch (const FirebirdError& e) {
        Registra(sql + ": " + e.what());
        if (e.ConexaoPerdida()) throw;
        return false;
    }
}

bool MDados::ExisteTabela(const std::string& tabela) {
    bool r = false;
    auto f = [&](Transaction& tr) { r = TabelaExiste(tr, tabela); };
    // While connecting, Executa would throw SemConexaoBD because the state is not 2, so
    // NaPrincipal is used directly.
    estado_ == Conectando ? NaPrincipal(f) : Executa(f);
    return r;
}

bool MDados::ExisteCampo(const std::string& campo, const std::string& tabela) {
    bool r = false;
    auto f = [&](Transaction& tr) { r = CampoExiste(tr, tabela, campo); };
    estado_ == Conectando ? NaPrincipal(f) : Executa(f);
    return r;
}

int MDados::TamanhoCampo(const std::string& campo, const std::string& tabela) {
    int r = 0;
    auto f = [&](Transaction& tr) { r = ::TamanhoCampo(tr, tabela, campo); };
    estado_ == Conectando ? NaPrincipal(f) : Executa(f);
    return r;
}

bool MDados::ExisteCampoPABX(const std::string& campo, const std::string& tabela) {
    bool r = false;
    ExecutaPABX([&](Transaction& tr) { r = CampoExiste(tr, tabela, campo); });
    return r;
}

int MDados::TamanhoCampoPABX(const std::string& campo, const std::string& tabela) {
    int r = 0;
    ExecutaPABX([&](Transaction& tr) { r = ::TamanhoCampo(tr, tabela, campo); });
    return r;
}

bool MDados::AlteraTamanhoCampo(const std::string& tabela, const std::string& campo, int n) {
    return ExecutaEstrutura(SqlAlteraTamanhoCampo(tabela, campo, n));
}

// Every FirebirdError here, a lost connection included, is kept in recusasPABX_ and gives false.
// Unlike ExecutaEstrutura, nothing is rethrown.
bool MDados::AlteraTamanhoCampoPABX(const std::string& tabela, const std::string& campo, int n) {
    const std::string sql = SqlAlteraTamanhoCampo(tabela, campo, n);
    try {
        ExecutaPABX([&](Transaction& tr) { tr.Executa(sql); });
        return true;
    } catch (const FirebirdError& e) {
        RegistraRecusaPABX(sql + ": " + e.what());
        return false;
    }
}

bool MDados::CriaGeradorSeFalta(
    const std::string& gerador,
    const std::vector<std::pair<std::string_view, std::string_view>>& colunas) {
    bool existe = false;
    // An error from this existence check propagates. The statements below run in order, and the
    // first refusal stops the rest.
    NaPrincipal([&](Transaction& tr) { existe = GeradorExiste(tr, gerador); });
    if (existe) return true;
    for (const std::string& sql : CriacaoGerador(gerador, colunas))
        if (!ExecutaEstrutura(sql)) return false;
    return true;
}

bool MDados::CriaIndiceSeFalta(const std::string& indice, const std::string& sqlCriacao) {
    bool existe = false;
    NaPrincipal([&](Transaction& tr) { existe = IndiceExiste(tr, indice); });
    return existe || ExecutaEstrutura(sqlCriacao);
}

void MDados::CriaCamposSDCard() {
    // The statements are independent: a refused one is logged and the next still runs.
    for (const std::string& sql : AlteracoesPABX()) ExecutaEstrutura(sql);
}

void MDados::CriaCampoNomeRamal() {
    ExecutaEstrutura("ALTER TABLE GRPRAMAL ADD RML_NOME VARCHAR (20)");
}

void MDados::CriaCampoDNSUpdate() {
    // The flag is set to 1 only right after the column was added, so every unit of an upgraded
    // database is marked once. A refused ALTER skips the UPDATE.
    if (ExecutaEstrutura("ALTER TABLE PABX ADD PAB_DNSUPDATE SMALLINT"))
        ExecutaEstrutura("UPDATE PABX SET PAB_DNSUPDATE=1");
}

bool MDados::RegistraUsuarioBD(const std::string& servidor) {
    // The loop repeats after each administrator refusal that the dialog answered. It ends on
    // success, on any other result, when no dialog seam is set, or when the dialog is cancelled.
    for (;;) {
        const RegistroUsuarioBD r = ::RegistraUsuarioBD(servidor, UsuarioBD, SenhaBD, Admin);
        if (r.resultado == ResultadoRegistro::Registrado) return true;
        if (r.resultado != ResultadoRegistro::AdminRecusado || !PedeCredenciaisAdmin) {
            Registra("Registro do usuario: " + r.mensagem);
            return false;
        }
        mensagens_.Mostra(
            TipoMensagem::Informacao,
            Traduz("O Veruzadu necessita registrar-se como usuário no gerenciador de banco de "
                   "dados.") +
                "\n" +
                Traduz("Para isto será necessário que o administrador do banco de dados forneça as "
                       "informações a seguir."));
        CredenciaisAdmin novas;
        if (!PedeCredenciaisAdmin(novas)) return false;
        // The typed credentials replace Admin for every later attempt in this run.
        Admin = std::move(novas);
    }
}

bool MDados::ConectaBancoDados(std::string& erro) {
    // An exception from the seam is both returned in `erro` and logged, and no connection is
    // attempted.
    if (AntesDeConectar) {
        // A recovery that cannot run now (another long work holds the
        // program) leaves the databases as they are: no connection yet.
        try {
            AntesDeConectar();
        } catch (const std::exception& e) {
            erro = e.what();
            Registra(erro);
            return false;
        }
    }
    const IniFile ini(ArquivoVeruzaduIni());
    // Each pass resets the loss flags, the loss time, the event flags and the state. A retry after
    // registering the user therefore starts clean.
    for (;;) {
        conexaoPerdida_ = false;
        avisoPendente_ = false;
        horaPerdida_ = relogio_.Agora();
        estado_ = Conectando;
        EventoGravacao = EventoHistorico = EventoConfiguracao = EventoCadastro = false;
        querEventos_ = false;
        FechaPrincipal();

        const CaminhoBD caminho = MontaCaminhoBD(ini, "VERUZADU", pastaDadosBD_, NomeComputador());
        usaAliasGRVPABX_ = ini.ReadBool("BD", "AliasGRVPABX", false);
        servidorBD_ = caminho.servidor;
        parametrosPrincipal_ =
            ParametrosConexao{caminho.conexao, UsuarioBD, SenhaBD, TempoLimiteConexao};
        vigia_->DefineVerificacao(parametrosPrincipal_);
        try {
            principal_.emplace(Attachment::Conecta(parametrosPrincipal_));
        } catch (const FirebirdError& e) {
            // Only a refused login with a non-empty user that was then registered retries the
            // whole pass. Every other failure ends with state 0.
            if (e.LoginRecusado() && !UsuarioBD.empty() && RegistraUsuarioBD(servidorBD_)) continue;
            estado_ = NaoConectado;
            erro = e.what();
            return false;
        }
        try {
            NaPrincipal([&](Transaction& tr) {
                Statement st(
                    tr, "SELECT RDB$GET_CONTEXT('SYSTEM', 'ENGINE_VERSION') FROM RDB$DATABASE");
                auto c = st.Abre();
                // With no row, versaoServidorBD_ keeps its earlier value.
                if (c.Proxima()) versaoServidorBD_ = c.GetText(0);
            });
            // The data folder is taken from the file the server itself opened, for example
            // "/dados/VERUZADU.FDB" gives "/dados/". It is saved as [BD] Path and becomes the
            // default folder of the per-PABX paths. A new IniFile is opened because `ini` is
            // const.
            pastaDadosBD_ =
                std::filesystem::path(principal_->NomeArquivoServidor()).parent_path().string() +
                "/";
            IniFile(ArquivoVeruzaduIni()).WriteString("BD", "Path", pastaDadosBD_);

            // This must run before state 2, so the catalogue helpers go through NaPrincipal.
            ChecaEstruturaPrincipal();
        } catch (const FirebirdError& e) {
            if (e.ConexaoPerdida()) {
                FechaPrincipal();
                estado_ = NaoConectado;
                erro = e.what();
                return false;
            }
            // A refused catalogue read: logged; the connection stays usable.
            Registra(e.what());
        }
        // State 2 is set before the events, so a lost connection while registering them is marked
        // as a loss.
        estado_ = Conectado;
        HabilitaEventosBD(true);
        break;
    }
    // Runs only after a successful connection, outside the loop, and may close the connection
    // again.
    if (VerificaAtualizacaoBD) VerificaAtualizacaoBD();
    return true;
}

void MDados::ChecaEstruturaPrincipal() {
    if (!ExisteCampo("CRL_COMPBD", "CONTROLE"))
        ExecutaEstrutura("ALTER TABLE CONTROLE ADD CRL_COMPBD SMALLINT");
    if (!ExisteCampo("PAB_SDCARDUSED", "PABX")) CriaCamposSDCard();
    if (!ExisteCampo("RML_NOME", "GRPRAMAL")) CriaCampoNomeRamal();
    if (!ExisteCampo("PAB_DNSUPDATE", "PABX")) CriaCampoDNSUpdate();
    CriaGeradorSeFalta("GEN_USR_ID", {{"USUARIO", "USR_CODIGO"}});
    CriaIndiceSeFalta("UNQ_GRUPO_DESCRICAO",
                      "CREATE UNIQUE INDEX UNQ_GRUPO_DESCRICAO ON GRUPO (GRP_DESCRICAO)");
    if (TamanhoCampo("RML_RAMAL", "GRPRAMAL") < 30) {
        AlteraTamanhoCampo("GRPRAMAL", "RML_RAMAL", 30);
        AlteraTamanhoCampo("GRPRAMAL", "RML_NOME", 30);
    }
    // --- Contacts' codes: never given twice; an older database gets the
    // generator, started at the highest code its contacts and its recordings
    // hold.
    CriaGeradorSeFalta("GEN_CLI_ID", {{"CLIENTE", "CLI_CODIGO"}, {"GRAVACAO", "CLI_CODIGO"}});
    // --- end of contacts' codes.
}

void MDados::VerificaEstruturaPrincipal() {
    if (!principal_) throw SemConexaoBD();
    const int antes = estado_;
    // The state is forced to Conectando so the helpers use NaPrincipal on the connection
    // ConectaBaseVeruzadu made. The earlier state is restored whether the checks end or throw.
    estado_ = Conectando;
    try {
        ChecaEstruturaPrincipal();
    } catch (...) {
        estado_ = antes;
        throw;
    }
    estado_ = antes;
}

bool MDados::ConectaBaseVeruzadu() {
    const IniFile ini(ArquivoVeruzaduIni());
    const CaminhoBD caminho = MontaCaminhoBD(ini, "VERUZADU", pastaDadosBD_, NomeComputador());
    servidorBD_ = caminho.servidor;
    return ConectaBaseVeruzadu(caminho.conexao);
}

bool MDados::ConectaBaseVeruzadu(const std::string& conexao) {
    // estado_, the events and the loss flags are not touched. A later reopen uses these
    // parameters.
    FechaPrincipal();
    parametrosPrincipal_ = ParametrosConexao{conexao, UsuarioBD, SenhaBD, TempoLimiteConexao};
    vigia_->DefineVerificacao(parametrosPrincipal_);
    try {
        principal_.emplace(Attachment::Conecta(parametrosPrincipal_));
        return true;
    } catch (const FirebirdError& e) {
        Registra(e.what());
        mensagens_.Mostra(TipoMensagem::Aviso,
                          Traduz("Não foi possível conectar base de dados VERUZADU"));
        return false;
    }
}

void MDados::RecriaProceduresPABX(const std::vector<ScriptProcedures>& scripts) {
    if (!pabx_) throw FirebirdError({}, "per-PABX database not connected");
    // The same main database the unit's database was made to read, on the
    // port [BD] Server names.
    const IniFile ini(ArquivoVeruzaduIni());
    // Built from the configured main connection string, not from parametrosPrincipal_. A
    // connection under another name (ConectaBaseVeruzadu with `conexao`) does not change it.
    const std::string principal = PrincipalVistaDoServidor(
        MontaCaminhoBD(ini, "VERUZADU", pastaDadosBD_, NomeComputador()).conexao);
    for (const ScriptProcedures script : scripts)
        ExecutaScript(*pabx_, "SET TERM ^ ;\n" + script(principal) + "\nSET TERM ; ^\n");
}

bool MDados::PABX_AlteraTabelaProcedures_UPDSCRIPT() {
    bool ok = true;
    // Each script is tried on its own so every refusal is logged. Example: if LISTAGRV fails, the
    // result is false, no marker is added, and the next ConectaBasePABX runs this again.
    for (const ScriptProcedures script : {&ScriptLISTARAMGRUPO, &ScriptLISTAGRV}) {
        try {
            RecriaProceduresPABX({script});
        } catch (const FirebirdError& e) {
            RegistraRecusaPABX("GRVPAB" + CodigoTresDigitos(codigoPABX_) + ": " + e.what());
            ok = false;
        }
    }
    if (!ok) return false;
    try {
        ExecutaPABX(
            [](Transaction& tr) { tr.Executa("ALTER TABLE PABX ADD PAB_UPDSCRIPT SMALLINT"); });
    } catch (const FirebirdError& e) {
        RegistraRecusaPABX("GRVPAB" + CodigoTresDigitos(codigoPABX_) + ": " + e.what());
        return false;
    }
    return true;
}

void MDados::AtualizaListaGrv() {
    bool desatualizada = false;
    // An error from this check propagates to the caller; only the re-creation is caught.
    ExecutaPABX([&](Transaction& tr) { desatualizada = ListaGrvDesatualizada(tr); });
    if (!desatualizada) return;
    try {
        RecriaProceduresPABX({&ScriptLISTAGRV});
    } catch (const FirebirdError& e) {
        RegistraRecusaPABX("GRVPAB" + CodigoTresDigitos(codigoPABX_) + ": " + e.what());
    }
}

void MDados::FechaBasePABX() noexcept {
    if (pabx_) {
        try {
            pabx_->Desconecta();
        } catch (...) {
        }
        pabx_.reset();
    }
}

void MDados::ConectaBasePABX(int codigo) {
    const std::string nome = "GRVPAB" + CodigoTresDigitos(codigo);
    const IniFile ini(ArquivoVeruzaduIni());
    ConectaBasePABX(codigo, MontaCaminhoBD(ini, nome, pastaDadosBD_, NomeComputador()).conexao);
}

void MDados::ConectaBasePABX(int codigo, const std::string& conexao) {
    const std::string nome = "GRVPAB" + CodigoTresDigitos(codigo);
    const std::string texto = Traduz("Não foi possível conectar base de dados " + nome);
    FechaBasePABX();
    // codigoPABX_ and the refusal list are reset before connecting, so a failed connect still
    // names this unit. Failed catalogue reads and checks throw and leave the new attachment open,
    // while refused changes are only kept in recusasPABX_.
    codigoPABX_ = codigo;
    recusasPABX_.clear();
    try {
        parametrosPABX_ = {conexao, UsuarioBD, SenhaBD, TempoLimiteConexao};
        pabx_.emplace(Attachment::Conecta(parametrosPABX_));
        if (!ExisteCampoPABX("PAB_UPDSCRIPT", "PABX"))
            PABX_AlteraTabelaProcedures_UPDSCRIPT();
        else
            AtualizaListaGrv();
        // The length of one column decides the widening of both columns.
        if (TamanhoCampoPABX("DNS_NUMERO", "DNSPABX") < 30) {
            AlteraTamanhoCampoPABX("DNSPABX", "DNS_NOME", 30);
            AlteraTamanhoCampoPABX("DNSPABX", "DNS_NUMERO", 30);
        }
        if (TamanhoCampoPABX("RML_RAMAL", "RAMALGRAVA") < 30) {
            AlteraTamanhoCampoPABX("RAMALGRAVA", "RML_RAMAL", 30);
            AlteraTamanhoCampoPABX("RAMALGRAVA", "RML_RMLGRAVA", 30);
            AlteraTamanhoCampoPABX("RMLPERMISS", "RML_RAMAL", 30);
        }
    } catch (const FirebirdError& e) {
        Registra(nome + ": " + e.what());
        throw ErroBasePABX(texto, e.what());
    }
}

bool MDados::AtualizaRamaisGrupos(int codigo) {
    try {
        std::vector<std::string> ramais;
        // The extensions are read first. Then, for each one, the lookup in the unit database and
        // the update in the main database run as separate transactions, so an error part-way
        // leaves the earlier rows rewritten.
        Executa([&](Transaction& tr) {
            Statement st(tr,
                         "SELECT RML_RAMAL FROM GRPRAMAL WHERE PAB_CODIGO = ? ORDER BY RML_RAMAL");
            st.SetInt(0, codigo);
            auto c = st.Abre();
            while (c.Proxima()) ramais.push_back(c.GetText(0));
        });
        for (const std::string& ramal : ramais) {
            std::optional<std::pair<std::string, std::string>> achado;
            ExecutaPABX([&](Transaction& tr) {
                Statement st(tr,
                             "SELECT DNS_NUMERO, DNS_NOME FROM DNSPABX WHERE PAB_CODIGO = ? AND "
                             "(DNS_NUMERO = ? OR DNS_NOME = ?)");
                st.SetInt(0, codigo).SetText(1, ramal).SetText(2, ramal);
                auto c = st.Abre();
                if (c.Proxima()) achado.emplace(c.GetText(0), c.GetText(1));
            });
            if (!achado) continue;
            Executa([&](Transaction& tr) {
                Statement st(tr,
                             "UPDATE GRPRAMAL SET RML_RAMAL = ?, RML_NOME = ? WHERE PAB_CODIGO = ? "
                             "AND RML_RAMAL = ?");
                st.SetText(0, achado->first)
                    .SetText(1, achado->second)
                    .SetInt(2, codigo)
                    .SetText(3, ramal);
                st.Executa();
            });
        }
    } catch (const std::exception& e) {
        Registra("AtualizaRamaisGrupos: " + std::string(e.what()));
        return false;
    }
    return true;
}

bool MDados::LimpaDNSUpdate(int codigo) {
    try {
        // Runs through Executa, so a lost connection also marks the loss before being logged here.
        Executa([&](Transaction& tr) {
            Statement st(tr, "UPDATE PABX SET PAB_DNSUPDATE = 0 WHERE PAB_CODIGO = ?");
            st.SetInt(0, codigo);
            st.Executa();
        });
    } catch (const std::exception& e) {
        Registra("LimpaDNSUpdate: " + std::string(e.what()));
        return false;
    }
    return true;
}

}  // namespace console
