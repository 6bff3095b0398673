// The structure upgrade at the end of a main connection, against the real
// server: packages applied once per database through the ledger, applied
// twice, failing half-way, a unit down, hostile and newer packages, the
// area-code fix-ups.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "MensageiroTeste.h"
#include "PacoteTeste.h"
#include "TesteConsole.h"
#include "common/db/Instalacao.h"
#include "console/AtualizacaoBD.h"
#include "console/MDados.h"

using namespace comum;
using namespace bd;
using namespace console;

namespace {

// Returns true when the catalogue lists a relation of exactly that name; Firebird's RDB$RELATIONS
// holds tables and views alike.
bool Tabela(Attachment att, const std::string& nome) {
    Transaction tr(att);
    Statement st(tr, "SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?");
    st.SetText(0, nome);
    return st.Abre().Proxima();
}

// Returns true when the relation has a field of exactly that name.
bool Coluna(Attachment att, const std::string& tabela, const std::string& campo) {
    Transaction tr(att);
    Statement st(tr, "SELECT 1 FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = ? AND "
                     "RDB$FIELD_NAME = ?");
    st.SetText(0, tabela).SetText(1, campo);
    return st.Abre().Proxima();
}

// Ledger rows as "name=sha-prefix" in name order; empty without the table.
std::vector<std::string> LeLedger(Attachment att) {
    std::vector<std::string> v;
    Transaction tr(att);
    Statement ex(tr, "SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'ATUALIZACAO'");
    // Without the table there is no ledger yet, as on a database that no package has touched.
    if (!ex.Abre().Proxima()) return v;
    // Ordered by script name, so two reads compare equal when nothing was applied in between.
    Statement st(tr, "SELECT ATU_SCRIPT, ATU_SHA256 FROM ATUALIZACAO ORDER BY ATU_SCRIPT");
    auto c = st.Abre();
    while (c.Proxima()) v.push_back(c.GetText(0) + "=" + c.GetText(1).substr(0, 8));
    return v;
}

// Joins the first column of every row, each followed by ";", with NULL written as "<null>". Two
// rows 011 and 021 give "011;021;", and no rows give an empty string.
std::string Texto(Attachment att, const std::string& sql) {
    Transaction tr(att);
    Statement st(tr, sql);
    auto c = st.Abre();
    std::string r;
    while (c.Proxima()) r += (c.IsNull(0) ? "<null>" : c.GetText(0)) + ";";
    return r;
}

// The console's connection with the upgrade step, as ContextoConsole wires it.
struct Console {
    MensageiroTeste msg;
    MDados dados{msg};
    AtualizacaoBD atualizacao{dados, msg};
    Console() {
        // Makes the upgrade step part of every connection. The lambda keeps this, so a Console
        // must stay where it was made.
        dados.VerificaAtualizacaoBD = [this] { atualizacao.VerificaAtualizacaoBD(); };
    }
    // Connects and disconnects at once, which is enough for the upgrade to run. A failed ASSERT
    // here returns from Conecta only, and the test carries on.
    void Conecta() {
        std::string erro;
        ASSERT_TRUE(dados.ConectaBancoDados(erro)) << erro;
        dados.Desconecta();
    }
};

// The prefix decides where each script runs, as the first test shows. quv_ runs in the main
// database, grvest_ in unit 0 and every unit, and grvpab_ in the units but not unit 0. The last
// script uses SET TERM for a procedure body.
const std::vector<std::pair<std::string, std::string>> ScriptsBasicos = {
    {"quv_1.sql", "CREATE TABLE NOVA_PRINCIPAL (NP_CODIGO INTEGER NOT NULL);\n"
                  "INSERT INTO NOVA_PRINCIPAL VALUES (1);\n"},
    {"grvest_1.sql", "ALTER TABLE PABX ADD PAB_EXTRA_TESTE INTEGER;\n"},
    {"grvpab_1.sql",
     "SET TERM ^ ;\nCREATE OR ALTER PROCEDURE P_TESTE RETURNS (R INTEGER) AS\n"
     "BEGIN R = 1; SUSPEND; END^\nSET TERM ; ^\nCREATE TABLE NOVA_UNIDADE (NU INTEGER);\n"},
};

// Writes or overwrites the PABX row for codigo through p.Admin, with description 'U' and area code
// ddd, in one committed transaction.
void CadastraUnidade(ProgramaTeste& p, int codigo, const std::string& ddd) {
    Attachment att = p.Admin();
    Transaction tr(att);
    Statement st(tr, "UPDATE OR INSERT INTO PABX (PAB_CODIGO, PAB_DESCRICAO, PAB_DDDCODIGO) "
                     "VALUES (?, 'U', ?) MATCHING (PAB_CODIGO)");
    st.SetInt(0, codigo).SetText(1, ddd);
    st.Executa();
    tr.Commit();
}

}  // namespace

TEST(AtualizacaoBD, PacoteAplicadoUmaVezEmCadaBase) {
    ProgramaTeste p("atupac", {1, 2});
    EXIGE_SERVIDOR(p.inst);
    CadastraUnidade(p, 1, "");
    CadastraUnidade(p, 2, "021");
    {
        Attachment u = p.Unidade(1, true);
        u.Executa("UPDATE OR INSERT INTO PABX (PAB_CODIGO, PAB_DESCRICAO, PAB_DDDCODIGO) "
                  "VALUES (1, 'U', '') MATCHING (PAB_CODIGO)");
    }
    // Unit 1's area code is empty both here and in unit 1's own PABX, so the fix-ups fill it from
    // this value. " 0119 " loses its spaces and keeps its first three characters, "011", while
    // unit 2's "021" stays.
    p.Ini().WriteString("Veruzadu", "DDD", " 0119 ");
    ASSERT_TRUE(FazPacoteRelease(p.pasta / "scripts1.gkp", ScriptsBasicos));

    Console c;
    c.Conecta();
    // A full apply shows no message, removes the package and writes no log.
    EXPECT_TRUE(c.msg.mostradas.empty()) << c.msg.mostradas.front().second;
    EXPECT_FALSE(std::filesystem::exists(p.pasta / "scripts1.gkp"));
    EXPECT_FALSE(std::filesystem::exists(ArquivoLogUpgrade())) << LeTudo(ArquivoLogUpgrade());

    EXPECT_TRUE(Tabela(p.Principal(), "NOVA_PRINCIPAL"));
    // grvest_1 leaves the main database alone but adds the column to units 0, 1 and 2. grvpab_1's
    // table reaches units 1 and 2 only.
    EXPECT_FALSE(Coluna(p.Principal(), "PABX", "PAB_EXTRA_TESTE"));
    for (int u : {0, 1, 2}) EXPECT_TRUE(Coluna(p.Unidade(u), "PABX", "PAB_EXTRA_TESTE")) << u;
    EXPECT_FALSE(Tabela(p.Unidade(0), "NOVA_UNIDADE"));
    EXPECT_TRUE(Tabela(p.Unidade(1), "NOVA_UNIDADE"));
    EXPECT_TRUE(Tabela(p.Unidade(2), "NOVA_UNIDADE"));
    // Each ledger entry reads "name=" plus 8 characters of the hash, so the first 10 characters of
    // quv_1's entry are "quv_1.sql=". Unit 0 records one script and unit 1 records two.
    const auto principal = LeLedger(p.Principal());
    ASSERT_EQ(principal.size(), 1u);
    EXPECT_EQ(principal[0].substr(0, 10), "quv_1.sql=");
    EXPECT_EQ(LeLedger(p.Unidade(0)).size(), 1u);
    const auto u1 = LeLedger(p.Unidade(1));
    EXPECT_EQ(u1.size(), 2u);
    // Area codes: the main database's empty one gets the first 3 characters,
    // every row of a unit's copy gets them.
    EXPECT_EQ(Texto(p.Principal(), "SELECT PAB_DDDCODIGO FROM PABX WHERE PAB_CODIGO IN (1, 2) "
                                   "ORDER BY PAB_CODIGO"),
              "011;021;");
    EXPECT_EQ(Texto(p.Unidade(1), "SELECT DISTINCT PAB_DDDCODIGO FROM PABX"), "011;");

    // The same package again, and a second console: nothing changes, nothing said.
    ASSERT_TRUE(FazPacoteRelease(p.pasta / "scripts1.gkp", ScriptsBasicos));
    Console c2, c3;
    c2.Conecta();
    c3.Conecta();
    EXPECT_TRUE(c2.msg.mostradas.empty());
    EXPECT_TRUE(c3.msg.mostradas.empty());
    EXPECT_FALSE(std::filesystem::exists(p.pasta / "scripts1.gkp"));
    EXPECT_FALSE(std::filesystem::exists(ArquivoLogUpgrade()));
    EXPECT_EQ(LeLedger(p.Principal()), principal);
    EXPECT_EQ(LeLedger(p.Unidade(1)), u1);
    // quv_1 inserts a row, so running it a second time would make this 2.
    EXPECT_EQ(Texto(p.Principal(), "SELECT COUNT(*) FROM NOVA_PRINCIPAL"), "1;");
}

TEST(AtualizacaoBD, ScriptQueFalhaNoMeioFicaParaAProximaConexao) {
    ProgramaTeste p("atufalha", {1});
    EXIGE_SERVIDOR(p.inst);
    CadastraUnidade(p, 1, "011");
    // quv_1's second statement names a table that does not exist, so the script stops after
    // creating META; quv_2 still applies on its own.
    ASSERT_TRUE(FazPacoteRelease(p.pasta / "scripts1.gkp",
                                 {{"quv_1.sql", "CREATE TABLE META (M INTEGER);\n"
                                                "INSERT INTO NAO_EXISTE VALUES (1);\n"},
                                  {"quv_2.sql", "CREATE TABLE OUTRA (O INTEGER);\n"}}));
    // Two connections in a row give the same result: the failed script is tried again, one warning
    // is shown, and the package stays.
    for (int vez = 0; vez < 2; ++vez) {
        SCOPED_TRACE(vez);
        Console c;
        c.Conecta();
        ASSERT_EQ(c.msg.mostradas.size(), 1u);
        EXPECT_EQ(c.msg.mostradas[0].first, TipoMensagem::Aviso);
        EXPECT_NE(c.msg.mostradas[0].second.find("não foi concluída"), std::string::npos);
        EXPECT_TRUE(std::filesystem::exists(p.pasta / "scripts1.gkp"));
        EXPECT_TRUE(Tabela(p.Principal(), "META"));     // the first change is kept
        EXPECT_EQ(LeLedger(p.Principal()).size(), 1u);  // quv_2 only
        const std::string log = LeTudo(ArquivoLogUpgrade());
        // The log line names the failed script after " -> ".
        EXPECT_NE(log.find(" -> quv_1.sql-> VERUZADU: "), std::string::npos) << log;
    }
    // A fixed package takes the failed name over; both packages go.
    ASSERT_TRUE(FazPacoteRelease(p.pasta / "scripts2.gkp",
                                 {{"quv_1.sql", "CREATE TABLE META (M INTEGER);\n"
                                                "INSERT INTO META VALUES (1);\n"}}));
    // The fixed quv_1 goes on after CREATE TABLE META, so META is not created twice and holds one
    // row. Once both scripts are in the ledger, both packages are removed.
    Console c;
    c.Conecta();
    EXPECT_TRUE(c.msg.mostradas.empty());
    EXPECT_FALSE(std::filesystem::exists(p.pasta / "scripts1.gkp"));
    EXPECT_FALSE(std::filesystem::exists(p.pasta / "scripts2.gkp"));
    EXPECT_EQ(LeLedger(p.Principal()).size(), 2u);
    EXPECT_EQ(Texto(p.Principal(), "SELECT COUNT(*) FROM META"), "1;");
}

// A script stopped after its first change (a table it needs is missing, the
// long limit, a lost server) goes on at a later connection from the statement
// where it stopped: what it committed is not run again, and what it had not
// committed yet is run once.
TEST(AtualizacaoBD, ScriptParadoNoMeioContinuaDeOndeParou) {
    ProgramaTeste p("atuparou", {1});
    EXIGE_SERVIDOR(p.inst);
    CadastraUnidade(p, 1, "011");
    ASSERT_TRUE(FazPacoteRelease(p.pasta / "scripts1.gkp",
                                 {{"quv_1.sql", "CREATE TABLE META (M INTEGER);\n"
                                                "INSERT INTO META VALUES (1);\n"
                                                "INSERT INTO FALTA VALUES (1);\n"}}));
    {
        Console c;
        c.Conecta();
        ASSERT_EQ(c.msg.mostradas.size(), 1u);
        EXPECT_TRUE(Tabela(p.Principal(), "META"));
        // After the first run META exists but is empty: the table creation stayed, while the
        // insert made before the failing statement did not.
        EXPECT_EQ(Texto(p.Principal(), "SELECT COUNT(*) FROM META"), "0;");
        const std::string log = LeTudo(ArquivoLogUpgrade());
        // The stop is logged with the statement's position, here the third of three.
        EXPECT_NE(log.find(" -> quv_1.sql-> VERUZADU: parou no comando 3 de 3: "),
                  std::string::npos)
            << log;
    }
    // Once the missing table exists, the next connection goes on from statement 2. META gets its
    // row once and FALTA gets one row.
    p.Admin().Executa("CREATE TABLE FALTA (F INTEGER)");
    Console c;
    c.Conecta();
    EXPECT_TRUE(c.msg.mostradas.empty()) << LeTudo(ArquivoLogUpgrade());
    EXPECT_FALSE(std::filesystem::exists(p.pasta / "scripts1.gkp"));
    EXPECT_EQ(LeLedger(p.Principal()).size(), 1u);
    EXPECT_EQ(Texto(p.Principal(), "SELECT COUNT(*) FROM META"), "1;");
    EXPECT_EQ(Texto(p.Principal(), "SELECT COUNT(*) FROM FALTA"), "1;");
}

// A corrected script of the same name goes on after the statements done,
// each recognised by its own text: they never run again, whatever changed
// after them. A done statement whose text changed stops the script with a
// line naming it, and nothing of it runs.
TEST(AtualizacaoBD, ScriptCorrigidoContinuaPeloTextoDeCadaComando) {
    ProgramaTeste p("atucorrige", {1});
    EXIGE_SERVIDOR(p.inst);
    CadastraUnidade(p, 1, "011");
    p.Admin().Executa("CREATE TABLE PRECO (P INTEGER)");
    // In the first release each script runs a data statement and a table creation, then fails on
    // the missing PRECOS. PRECO keeps 1 and 10 from the two first statements.
    ASSERT_TRUE(FazPacoteRelease(p.pasta / "scripts1.gkp",
                                 {{"quv_1.sql", "INSERT INTO PRECO VALUES (1);\n"
                                                "CREATE TABLE META (M INTEGER);\n"
                                                "INSERT INTO PRECOS VALUES (2);\n"},
                                  {"quv_2.sql", "INSERT INTO PRECO VALUES (10);\n"
                                                "CREATE TABLE META2 (M INTEGER);\n"
                                                "INSERT INTO PRECOS VALUES (20);\n"}}));
    {
        Console c;
        c.Conecta();
        ASSERT_EQ(c.msg.mostradas.size(), 1u);
        EXPECT_EQ(Texto(p.Principal(), "SELECT P FROM PRECO ORDER BY P"), "1;10;");
    }
    // The next release: quv_1's third statement fixed; quv_2's first one,
    // done already, rewritten.
    ASSERT_TRUE(FazPacoteRelease(p.pasta / "scripts2.gkp",
                                 {{"quv_1.sql", "INSERT INTO PRECO VALUES (1);\n"
                                                "CREATE TABLE META (M INTEGER);\n"
                                                "INSERT INTO PRECO VALUES (2);\n"},
                                  {"quv_2.sql", "INSERT INTO PRECO VALUES (11);\n"
                                                "CREATE TABLE META2 (M INTEGER);\n"
                                                "INSERT INTO PRECO VALUES (20);\n"}}));
    // The log is removed before each run, so each search sees only that connection's lines.
    std::filesystem::remove(ArquivoLogUpgrade());
    for (int vez = 0; vez < 2; ++vez) {
        SCOPED_TRACE(vez);
        Console c;
        c.Conecta();
        const std::string log = LeTudo(ArquivoLogUpgrade());
        // quv_1 goes on with its fixed third statement and completes, leaving no line. quv_2's
        // first statement was done as "VALUES (10)" but now reads "VALUES (11)", so nothing of
        // quv_2 runs and 11 never appears.
        EXPECT_EQ(log.find("quv_1.sql"), std::string::npos) << log;
        EXPECT_NE(log.find(" -> quv_2.sql-> VERUZADU: o comando 1 de 3, já feito, mudou de "
                           "texto; o script não foi executado"),
                  std::string::npos)
            << log;
        ASSERT_EQ(c.msg.mostradas.size(), 1u);
        EXPECT_EQ(c.msg.mostradas[0].first, TipoMensagem::Aviso);
        EXPECT_EQ(Texto(p.Principal(), "SELECT P FROM PRECO ORDER BY P"), "1;2;10;");
        // Only quv_1 is in the ledger, and scripts2 stays because quv_2 is still unfinished.
        EXPECT_EQ(Texto(p.Principal(), "SELECT ATU_SCRIPT FROM ATUALIZACAO"), "quv_1.sql;");
        EXPECT_TRUE(std::filesystem::exists(p.pasta / "scripts2.gkp"));
        std::filesystem::remove(ArquivoLogUpgrade());
    }
    // quv_2 as it was done, its second statement fixed: it goes on, and
    // both packages go.
    ASSERT_TRUE(FazPacoteRelease(p.pasta / "scripts3.gkp",
                                 {{"quv_2.sql", "INSERT INTO PRECO VALUES (10);\n"
                                                "CREATE TABLE META2 (M INTEGER);\n"
                                                "INSERT INTO PRECO VALUES (20);\n"}}));
    Console c;
    c.Conecta();
    EXPECT_TRUE(c.msg.mostradas.empty()) << LeTudo(ArquivoLogUpgrade());
    EXPECT_EQ(Texto(p.Principal(), "SELECT P FROM PRECO ORDER BY P"), "1;2;10;20;");
    EXPECT_EQ(Texto(p.Principal(), "SELECT ATU_SCRIPT FROM ATUALIZACAO ORDER BY 1"),
              "quv_1.sql;quv_2.sql;");
    for (const char* pacote : {"scripts1.gkp", "scripts2.gkp", "scripts3.gkp"})
        EXPECT_FALSE(std::filesystem::exists(p.pasta / pacote)) << pacote;
}

// A package's scripts run as long work: behind the progress window, each
// database's on a connection of its own, every script under the long limit.
// A script held past that limit (a row another program keeps) is cancelled
// and not recorded, the others still run, and the package stays for the next
// connection, which applies what is left.
TEST(AtualizacaoBD, ScriptsRodamComoTrabalhoLongoComLimite) {
    ProgramaTeste p("atulongo", {1});
    EXIGE_SERVIDOR(p.inst);
    CadastraUnidade(p, 1, "");
    // quv_1 updates the CONTROLE row that the other thread holds, so it has to wait; quv_2 and
    // grvest_1 touch nothing that is held.
    ASSERT_TRUE(
        FazPacoteRelease(p.pasta / "scripts1.gkp",
                         {{"quv_1.sql", "UPDATE CONTROLE SET CRL_COMPBD = 7;\n"},
                          {"quv_2.sql", "CREATE TABLE OUTRA (O INTEGER);\n"},
                          {"grvest_1.sql", "ALTER TABLE PABX ADD PAB_EXTRA_TESTE INTEGER;\n"}}));
    std::mutex m;
    std::condition_variable cv;
    bool segura = false, solta = false;
    // The other thread updates CONTROLE in the main database and keeps its transaction open until
    // solta is set or 25 seconds pass.
    std::thread outro([&] {
        Attachment outra = p.Principal();
        Transaction tr(outra);
        tr.Executa("UPDATE CONTROLE SET CRL_COMPBD = 3");
        std::unique_lock lk(m);
        segura = true;
        cv.notify_all();
        cv.wait_for(lk, std::chrono::seconds(25), [&] { return solta; });
        lk.unlock();
        tr.Rollback();
    });
    {
        std::unique_lock lk(m);
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return segura; }));
    }

    Console c;
    std::vector<std::string> textos;
    bool foraDaPrincipal = true;
    // Replaces the progress window's runner. It records each text and runs the work on a new
    // thread, joined at once, passing any exception back to the caller.
    c.atualizacao.ExecutaLongo = [&](const std::string& texto,
                                     const std::function<void()>& trabalho) {
        textos.push_back(texto);
        const auto principal = std::this_thread::get_id();
        std::exception_ptr erro;
        std::thread t([&] {
            if (std::this_thread::get_id() == principal) foraDaPrincipal = false;
            try {
                trabalho();
            } catch (...) {
                erro = std::current_exception();
            }
        });
        t.join();
        if (erro) std::rethrow_exception(erro);
    };
    // With a 2-second limit, quv_1 is cancelled long before the 25-second hold ends. A duration
    // under 20 seconds shows that the limit cut it short.
    c.atualizacao.limiteLongo = std::chrono::seconds(2);
    const auto inicio = std::chrono::steady_clock::now();
    c.Conecta();
    const auto duracao = std::chrono::steady_clock::now() - inicio;
    {
        // The holder is released only after the connection, so the row stays locked for the whole
        // upgrade.
        std::lock_guard lk(m);
        solta = true;
    }
    cv.notify_all();
    outro.join();

    EXPECT_LT(duracao, std::chrono::seconds(20));
    // The main database, the template and unit 1, each behind the window.
    EXPECT_EQ(textos,
              std::vector<std::string>(3, "Atualizando estrutura da base de dados. Aguarde ..."));
    EXPECT_TRUE(foraDaPrincipal);
    // Of the main database's scripts, only quv_2 is recorded; unit 1 records grvest_1.
    EXPECT_EQ(LeLedger(p.Principal()).size(), 1u);  // quv_2 only
    EXPECT_TRUE(Tabela(p.Principal(), "OUTRA"));
    EXPECT_EQ(LeLedger(p.Unidade(1)).size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(p.pasta / "scripts1.gkp"));
    const std::string log = LeTudo(ArquivoLogUpgrade());
    EXPECT_NE(log.find(" -> quv_1.sql-> VERUZADU: "), std::string::npos) << log;

    // Nothing holds the row now: the next connection finishes the package.
    Console d;
    d.Conecta();
    EXPECT_TRUE(d.msg.mostradas.empty());
    EXPECT_FALSE(std::filesystem::exists(p.pasta / "scripts1.gkp"));
    EXPECT_EQ(LeLedger(p.Principal()).size(), 2u);
    // quv_1 now runs, and CRL_COMPBD becomes 7, because the holder's 3 was rolled back.
    EXPECT_EQ(Texto(p.Principal(), "SELECT CRL_COMPBD FROM CONTROLE"), "7;");
}

TEST(AtualizacaoBD, UnidadeForaDoArEAtualizadaDepois) {
    ProgramaTeste p("atudown", {1});
    EXIGE_SERVIDOR(p.inst);
    CadastraUnidade(p, 1, "011");
    // Unit 7 is registered but has no database, since the program was installed with unit 1 only.
    CadastraUnidade(p, 7, "011");
    ASSERT_TRUE(FazPacoteRelease(p.pasta / "scripts1.gkp", ScriptsBasicos));
    {
        Console c;
        c.Conecta();
        // Unit 7's failure is reported while unit 1 is still updated, and the package stays for a
        // later connection.
        ASSERT_EQ(c.msg.mostradas.size(), 2u);
        EXPECT_NE(c.msg.mostradas[0].second.find("GRVPAB007"), std::string::npos);
        EXPECT_TRUE(std::filesystem::exists(p.pasta / "scripts1.gkp"));
        EXPECT_TRUE(Coluna(p.Unidade(1), "PABX", "PAB_EXTRA_TESTE"));
    }
    OpcoesInstalacao o = p.inst.opcoes;
    o.unidades = {1, 7};
    // Installing again with unit 7 creates its database. The next connection gives it both unit
    // scripts and leaves unit 1's ledger at two.
    InstalaParaTeste(o);
    Console c;
    c.Conecta();
    EXPECT_TRUE(c.msg.mostradas.empty());
    EXPECT_FALSE(std::filesystem::exists(p.pasta / "scripts1.gkp"));
    EXPECT_TRUE(Tabela(p.Unidade(7), "NOVA_UNIDADE"));
    EXPECT_EQ(LeLedger(p.Unidade(7)).size(), 2u);
    EXPECT_EQ(LeLedger(p.Unidade(1)).size(), 2u);
}

TEST(AtualizacaoBD, PacotesRecusadosENovosNaoTocamNada) {
    ProgramaTeste p("atuhostil", {1});
    EXIGE_SERVIDOR(p.inst);
    // scripts1 is built from raw entries: a manifest, one script, and quv_2.sql of kind 'l' with
    // the text "VERUZADU.INI". The whole package is refused.
    ASSERT_TRUE(FazPacote(p.pasta / "scripts1.gkp",
                          {{"PACOTE.INI", 'f', ManifestoTeste},
                           {"quv_1.sql", 'f', "CREATE TABLE NAO_DEVE (X INTEGER);\n"},
                           {"quv_2.sql", 'l', "VERUZADU.INI"}}));
    // scripts2 is well formed but asks for version 99.0, which is above the program's 1.0.0 set
    // below.
    ASSERT_TRUE(FazPacoteRelease(p.pasta / "scripts2.gkp",
                                 {{"quv_3.sql", "CREATE TABLE NEM_ESTA (X INTEGER);\n"}},
                                 "[Pacote]\nFormato=1\nVersao=99.0\n"));
    Console c;
    c.atualizacao.versaoPrograma = "1.0.0";
    c.Conecta();
    // The refusal comes as an error naming the package and the entry, and the newer package comes
    // as a warning. The refused file is renamed with ".recusado", while the newer one stays as it
    // is.
    ASSERT_EQ(c.msg.mostradas.size(), 2u);
    EXPECT_EQ(c.msg.mostradas[0].first, TipoMensagem::Erro);
    EXPECT_NE(c.msg.mostradas[0].second.find("scripts1.gkp (quv_2.sql)"), std::string::npos);
    EXPECT_EQ(c.msg.mostradas[1].first, TipoMensagem::Aviso);
    EXPECT_NE(c.msg.mostradas[1].second.find("99.0 > 1.0.0"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(p.pasta / "scripts1.gkp.recusado"));
    EXPECT_FALSE(std::filesystem::exists(p.pasta / "scripts1.gkp"));
    EXPECT_TRUE(std::filesystem::exists(p.pasta / "scripts2.gkp"));
    const std::string log = LeTudo(ArquivoLogUpgrade());
    EXPECT_NE(log.find("scripts1.gkp: quv_2.sql: "), std::string::npos) << log;
    EXPECT_NE(log.find("scripts2.gkp (99.0 > 1.0.0)"), std::string::npos) << log;
    // Neither package runs anything or writes the ledger, and no script is left extracted in the
    // folder.
    EXPECT_FALSE(Tabela(p.Principal(), "NAO_DEVE"));
    EXPECT_FALSE(Tabela(p.Principal(), "NEM_ESTA"));
    EXPECT_TRUE(LeLedger(p.Principal()).empty());
    EXPECT_FALSE(std::filesystem::exists(p.pasta / "quv_1.sql"));
}

namespace {

// The user part of a database's catalogue as text: columns (type, length,
// nullability), constraints, indexes with their columns, triggers and
// procedures with their source.
std::string Catalogo(Attachment att) {
    std::string r;
    // Each catalogue object becomes one line with a letter in front, and ORDER BY 1 sorts the
    // whole lines. Two databases holding the same objects therefore give the same text, whatever
    // their catalogue order.
    r += Texto(std::move(att), R"(
        SELECT 'C ' || TRIM(rf.RDB$RELATION_NAME) || '.' || TRIM(rf.RDB$FIELD_NAME) || ' ' ||
               f.RDB$FIELD_TYPE || ' ' || f.RDB$FIELD_LENGTH || ' ' || COALESCE(rf.RDB$NULL_FLAG, 0)
          FROM RDB$RELATION_FIELDS rf JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE
         WHERE rf.RDB$SYSTEM_FLAG = 0
        UNION ALL
        SELECT 'K ' || TRIM(c.RDB$CONSTRAINT_NAME) || ' ' || TRIM(c.RDB$CONSTRAINT_TYPE) || ' ' ||
               TRIM(c.RDB$RELATION_NAME) FROM RDB$RELATION_CONSTRAINTS c
         WHERE c.RDB$CONSTRAINT_TYPE IN ('PRIMARY KEY', 'UNIQUE', 'FOREIGN KEY')
        UNION ALL
        SELECT 'I ' || TRIM(i.RDB$INDEX_NAME) || ' ' || TRIM(i.RDB$RELATION_NAME) || ' ' ||
               COALESCE(i.RDB$UNIQUE_FLAG, 0) || ' ' || TRIM(s.RDB$FIELD_NAME) || ' ' || s.RDB$FIELD_POSITION
          FROM RDB$INDICES i JOIN RDB$INDEX_SEGMENTS s ON s.RDB$INDEX_NAME = i.RDB$INDEX_NAME
         WHERE COALESCE(i.RDB$SYSTEM_FLAG, 0) = 0
        UNION ALL
        SELECT 'T ' || TRIM(t.RDB$TRIGGER_NAME) || ' ' || COALESCE(TRIM(t.RDB$RELATION_NAME), '') || ' ' ||
               t.RDB$TRIGGER_TYPE || ' ' || CAST(t.RDB$TRIGGER_SOURCE AS VARCHAR(4000))
          FROM RDB$TRIGGERS t WHERE COALESCE(t.RDB$SYSTEM_FLAG, 0) = 0
        UNION ALL
        SELECT 'P ' || TRIM(p.RDB$PROCEDURE_NAME) || ' ' || CAST(p.RDB$PROCEDURE_SOURCE AS VARCHAR(8000))
          FROM RDB$PROCEDURES p WHERE COALESCE(p.RDB$SYSTEM_FLAG, 0) = 0
        ORDER BY 1)");
    return r;
}

}  // namespace

// A unit database of an older form (no unique key on GRAVACAO, no event
// trigger) brought up to date by a guarded package: its catalogue equals a
// fresh unit's, and the connection checks change nothing afterwards.
TEST(AtualizacaoBD, UnidadeAntigaFicaIgualAUmaNova) {
    ProgramaTeste p("atucat", {1, 2});
    EXIGE_SERVIDOR(p.inst);
    CadastraUnidade(p, 1, "011");
    CadastraUnidade(p, 2, "011");
    // Unit 2 is fresh and gives the catalogue the old unit must reach.
    const std::string nova = Catalogo(p.Unidade(2));
    {
        // Dropping the unique key and the event trigger turns unit 1 into the older form.
        Attachment u = p.Unidade(1, true);
        u.Executa("ALTER TABLE GRAVACAO DROP CONSTRAINT UNQ_GRAVACAO_ARQUIVO");
        u.Executa("DROP TRIGGER GRAVACAO_EVENTO");
    }
    ASSERT_NE(Catalogo(p.Unidade(1)), nova);
    // The EXECUTE BLOCK adds the key only when it is missing, and CREATE OR ALTER replaces the
    // trigger. The same script therefore runs without error on the older unit and on the fresh one
    // alike.
    const std::string script =
        "SET TERM ^ ;\n"
        "EXECUTE BLOCK AS\nBEGIN\n"
        "  IF (NOT EXISTS (SELECT 1 FROM RDB$RELATION_CONSTRAINTS\n"
        "                  WHERE RDB$CONSTRAINT_NAME = 'UNQ_GRAVACAO_ARQUIVO')) THEN\n"
        "    EXECUTE STATEMENT 'ALTER TABLE GRAVACAO ADD CONSTRAINT UNQ_GRAVACAO_ARQUIVO\n"
        "      UNIQUE (PAB_CODIGO, GRV_IDFILE, GRV_DATAGRV)';\n"
        "END^\n"
        "CREATE OR ALTER TRIGGER GRAVACAO_EVENTO FOR GRAVACAO AFTER INSERT OR UPDATE OR DELETE "
        "POSITION 10 AS\n"
        "DECLARE R INTEGER;\n"
        "BEGIN\n"
        "  POST_EVENT 'GRVGRAVACAO';\n"
        "  R = RDB$SET_CONTEXT('USER_TRANSACTION', 'VERUZADU_GRVGRAVACAO', '1');\n"
        "END^\n"
        "SET TERM ; ^\n";
    ASSERT_TRUE(FazPacoteRelease(p.pasta / "scripts1.gkp", {{"grvpab_gravacao.sql", script}}));
    Console c;
    c.Conecta();
    EXPECT_TRUE(c.msg.mostradas.empty());
    EXPECT_FALSE(std::filesystem::exists(ArquivoLogUpgrade())) << LeTudo(ArquivoLogUpgrade());
    // Both catalogues now equal the fresh one, so the guarded script left unit 2 as it was.
    EXPECT_EQ(Catalogo(p.Unidade(1)), nova);
    EXPECT_EQ(Catalogo(p.Unidade(2)), nova);
    Console c2;
    c2.Conecta();
    // A second connection that opens and closes unit 1's base must leave its catalogue unchanged.
    c2.dados.ConectaBasePABX(1);
    c2.dados.FechaBasePABX();
    EXPECT_EQ(Catalogo(p.Unidade(1)), nova);
}

TEST(AtualizacaoBD, LinhaDoLogDeAtualizacao) {
    // VERUZADU_HOME points the log at the temporary folder, where GravaLogUpgrade writes
    // Veruzadu.log; setenv and unsetenv are POSIX calls.
    PastaTemporaria d;
    ::setenv("VERUZADU_HOME", d.Caminho().c_str(), 1);
    GravaLogUpgrade("quv_1.sql-> erro", DataHora{2026, 3, 5, 7, 8, 9, 10});
    GravaLogUpgrade("segunda", DataHora{2026, 12, 31, 23, 59, 58, 0});
    // Each line is the time as dd/mm/yy hh:mm:ss, then " -> ", then the text. The seventh DataHora
    // field does not appear, whether it is 10 or 0.
    EXPECT_EQ(LeTudo(d / "Veruzadu.log"),
              "05/03/26 07:08:09 -> quv_1.sql-> erro\n31/12/26 23:59:58 -> segunda\n");
    ::unsetenv("VERUZADU_HOME");
}
