/*
 * Tests the service's database layer against a real Firebird main database. Each test gets a
 * database from BancoServicoTeste, reshapes it with plain SQL, drives a BancoServico through the
 * Servico helper, and then checks return values, the log and the database itself. TipoColuna and
 * FormatoTabela read the RDB$ system tables directly. This lets the schema upgrade be judged by
 * what is in the catalog rather than by what the service reports. Servico fixes the IP source, so
 * the values written to CONTROLE are predictable.
 */
#include "service/BancoServico.h"

#include <gtest/gtest.h>

#include "common/CifraTexto.h"
#include "common/IniFile.h"
#include "tests/support/BancoServicoTeste.h"
#include "tests/support/RelogioFalso.h"

using namespace comum;
using namespace bd;
using namespace servico;

namespace {

// Reads the RDB$FIELD_TYPE code of one column. Returns -1 when the table or the column does not
// exist, so a missing column shows up as a wrong value instead of an exception.
int TipoColuna(Attachment& att, const std::string& tabela, const std::string& coluna) {
    Transaction tr(att, true);
    Statement st(tr, "SELECT F.RDB$FIELD_TYPE FROM RDB$RELATION_FIELDS R JOIN RDB$FIELDS F"
                     " ON R.RDB$FIELD_SOURCE = F.RDB$FIELD_NAME"
                     " WHERE R.RDB$RELATION_NAME = ? AND R.RDB$FIELD_NAME = ?");
    st.SetText(0, tabela).SetText(1, coluna);
    Cursor c = st.Abre();
    // A relation name and a field name identify at most one row, so only the first row is read.
    return c.Proxima() ? c.GetInt(0) : -1;
}

// Every ALTER of a table raises its format number: a start that changes
// nothing leaves it as it was.
int FormatoTabela(Attachment& att, const std::string& tabela) {
    Transaction tr(att, true);
    Statement st(tr, "SELECT RDB$FORMAT FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?");
    st.SetText(0, tabela);
    Cursor c = st.Abre();
    // -1 means the table is not in RDB$RELATIONS.
    return c.Proxima() ? c.GetInt(0) : -1;
}

// Members are built in declaration order: the folder exists before the log opens in it. The
// service is created in the body, after the log mask is set.
struct Servico {
    PastaTemporaria pasta;
    LogServico log{pasta.Caminho()};
    std::unique_ptr<BancoServico> banco;
    explicit Servico(const ParametrosBDServico& p) {
        log.DefineMascara(31);
        banco = std::make_unique<BancoServico>(log, p);
        banco->DefineFonteIP([](std::string*) { return std::string("10.1.2.3"); });
    }
    // The whole log of the current month. It is used as context in failure messages and as text to
    // search.
    std::string Registro() const { return LeTudo(log.ArquivoDoMes(Agora())); }
};

// Field type codes as they appear in RDB$FIELD_TYPE, compared with the results of TipoColuna.
constexpr int SMALLINT = 7, INTEGER = 8, BIGINT = 16, TIMESTAMP = 35;

// DWNHISTORY as older installations created it: every counter SMALLINT
// except those listed in `jaLargas`.
std::string DwnhistoryAntiga(const std::set<std::string>& jaLargas) {
    // The fixed columns come first, then each ColunasDWNHISTORY counter. With jaLargas =
    // {"DWN_ARQBAIXAR"}, that column gets its entry's type and every other counter gets SMALLINT.
    std::string sql =
        "CREATE TABLE DWNHISTORY (PAB_CODIGO INTEGER NOT NULL, DWN_DTINIDOWN TIMESTAMP NOT NULL,"
        " DWN_RESULTADO INTEGER, DWN_OPERATUAL INTEGER, DWN_TIMEOUT INTEGER";
    for (const auto& a : ColunasDWNHISTORY)
        sql +=
            std::string(", ") + a.coluna + " " + (jaLargas.count(a.coluna) ? a.tipo : "SMALLINT");
    sql += ", DWN_DTFIMDOWN TIMESTAMP, DWN_DTFIMIMP TIMESTAMP,"
           " CONSTRAINT PK_DWNHISTORY PRIMARY KEY (PAB_CODIGO, DWN_DTINIDOWN))";
    return sql;
}

// DWNHISTORY counters must be BIGINT where their entry says BIGINT and INTEGER otherwise. PABX
// columns must be BIGINT or TIMESTAMP. The column name goes into each failure message.
void EsperaFormaAtual(Attachment& att) {
    for (const auto& a : ColunasDWNHISTORY)
        EXPECT_EQ(TipoColuna(att, "DWNHISTORY", a.coluna),
                  std::string(a.tipo) == "BIGINT" ? BIGINT : INTEGER)
            << a.coluna;
    for (const auto& a : ColunasPABX)
        EXPECT_EQ(TipoColuna(att, "PABX", a.coluna),
                  std::string(a.tipo) == "BIGINT" ? BIGINT : TIMESTAMP)
            << a.coluna;
}

}  // namespace

TEST(BancoServico, TextoDoComandoNaLinhaDeErro) {
    // Text with a space is quoted, a bare word stays as it is, and inner quotes are doubled: a,"b"
    // becomes "a,""b""".
    EXPECT_EQ(TextoComando("SELECT 1"), "\"SELECT 1\"");
    EXPECT_EQ(TextoComando("X"), "X");
    EXPECT_EQ(TextoComando("a,\"b\""), "\"a,\"\"b\"\"\"");
    // The statement inside the message is replaced by its quoted form, and the operation name goes
    // first.
    EXPECT_EQ(LinhaErroBD("LOADCFG", std::runtime_error("falhou (SELECT 1)"), "SELECT 1"),
              "LOADCFG: falhou (\"SELECT 1\")");
    // A server that is going down refuses the attachment: a lost connection,
    // said without the statement.
    for (std::intptr_t codigo : {335544421, 335545106})
        EXPECT_EQ(LinhaErroBD("INSGRV", FirebirdError({1, codigo}, "recusada (INSERT INTO X)"),
                              "INSERT INTO X"),
                  "INSGRV: " + std::string(kConexaoBDPerdida) + ": recusada")
            << codigo;
}

// An old main database: the start widens each counter and adds each SD-card
// column, publishes the service in CONTROLE, and a second start changes
// nothing.
TEST(BancoServico, BancoAntigoAtualizadoColunaPorColuna) {
    BancoServicoTeste b("antigo");
    EXIGE_BANCO(b);
    // Rebuilds the oldest shape: every counter SMALLINT, and the five SD-card columns removed from
    // PABX.
    b.Executa({"DROP TABLE DWNHISTORY", DwnhistoryAntiga({}),
               "ALTER TABLE PABX DROP PAB_SDCARDTOTAL, DROP PAB_SDCARDFREE, DROP PAB_SDCARDUSED,"
               " DROP PAB_ULTVERIFSDC, DROP PAB_ULTALERTSDC"});
    Servico s(b.Parametros());
    // A 40-character computer name. CRL_GRVSERVER is expected to hold only the first 30
    // characters.
    s.banco->DefineNomeComputador([] { return std::string(40, 'H'); });

    std::string erro;
    ASSERT_TRUE(s.banco->BDCarregaControle(51051, erro)) << s.Registro();
    EXPECT_EQ(erro, "");
    // The expected count is each ColunasDWNHISTORY counter widened plus the five PABX columns
    // added back.
    EXPECT_EQ(s.banco->AlteracoesExecutadas().size(), 17u);
    EXPECT_EQ(s.banco->IPConectado(), "10.1.2.3");
    EXPECT_TRUE(s.banco->UltimoBackupBD().Vazia());  // the installation's 01/01/2012

    Attachment att = b.Conecta();
    EsperaFormaAtual(att);
    {
        Transaction tr(att, true);
        Statement st(tr, "SELECT CRL_GRVSERVER, CRL_GRVIP, CRL_GRVPORTA FROM CONTROLE");
        Cursor c = st.Abre();
        ASSERT_TRUE(c.Proxima());
        EXPECT_EQ(c.GetText(0), std::string(30, 'H'));
        EXPECT_EQ(c.GetText(1), "10.1.2.3");
        EXPECT_EQ(c.GetInt(2), 51051);
    }
    // Format numbers from after the first start. Any ALTER on the second start would raise them.
    const int formatoDwn = FormatoTabela(att, "DWNHISTORY");
    const int formatoPabx = FormatoTabela(att, "PABX");

    // A different port, so the second start still has something to write to CONTROLE, but no
    // schema change may run.
    ASSERT_TRUE(s.banco->BDCarregaControle(51052, erro));
    EXPECT_TRUE(s.banco->AlteracoesExecutadas().empty());
    EXPECT_EQ(FormatoTabela(att, "DWNHISTORY"), formatoDwn);
    EXPECT_EQ(FormatoTabela(att, "PABX"), formatoPabx);
    EXPECT_EQ(s.Registro().find("AlterField"), std::string::npos);
}

// A database an earlier start left half done (the first counter already
// INTEGER, PAB_SDCARDUSED already there) is completed, not skipped.
TEST(BancoServico, BancoParcialmenteAtualizadoEhCompletado) {
    BancoServicoTeste b("parcial");
    EXIGE_BANCO(b);
    b.Executa({"DROP TABLE DWNHISTORY",
               DwnhistoryAntiga({"DWN_ARQBAIXAR", "DWN_ARQBAIXADO", "DWN_BYTESBAIXAR"}),
               "ALTER TABLE PABX DROP PAB_ULTVERIFSDC, DROP PAB_ULTALERTSDC"});
    Servico s(b.Parametros());
    std::string erro;
    ASSERT_TRUE(s.banco->BDCarregaControle(51051, erro)) << s.Registro();
    // The 9 counters not in jaLargas are widened, and the 2 PABX columns dropped above are added
    // back.
    EXPECT_EQ(s.banco->AlteracoesExecutadas().size(), 9u + 2u);
    Attachment att = b.Conecta();
    EsperaFormaAtual(att);
}

TEST(BancoServico, UltimoBackupRegistradoELido) {
    BancoServicoTeste b("backup");
    EXIGE_BANCO(b);
    Servico s(b.Parametros());
    struct Caso {
        const char* valor;
        DataHora esperado;
    };
    // Both the installation default and NULL read as an empty DataHora. A real time is read field
    // by field, with the last field 0.
    const Caso casos[] = {
        {"'2012-01-01 15:30:00'", {}},
        {"NULL", {}},
        {"'2024-05-06 07:08:09'", {2024, 5, 6, 7, 8, 9, 0}},
    };
    std::string erro;
    for (const auto& c : casos) {
        // Each case rewrites CONTROLE and reloads it, so UltimoBackupBD reflects only that case's
        // value.
        b.Executa({std::string("UPDATE CONTROLE SET CRL_ULTBACKUPBD=") + c.valor});
        ASSERT_TRUE(s.banco->BDCarregaControle(51051, erro));
        EXPECT_EQ(s.banco->UltimoBackupBD(), c.esperado) << c.valor;
    }

    const DataHora servidor = s.banco->BDPegaDataServidor();
    EXPECT_GE(servidor.ano, 2024);
    // Recording a backup stamps the server's time. It must land within 60 seconds of the server
    // time read just before.
    ASSERT_TRUE(s.banco->BDRegistraControle(true, false));
    const DataHora ultimo = s.banco->UltimoBackupBD();
    EXPECT_LE(std::llabs(SegundosDesdeEpoca(ultimo) - SegundosDesdeEpoca(servidor)), 60);

    // Marks a compaction as pending. BDRegistraControle(false, true) must clear the mark back to
    // 0.
    b.Executa({"UPDATE CONTROLE SET CRL_COMPBD=1"});
    ASSERT_TRUE(s.banco->BDRegistraControle(false, true));
    Attachment att = b.Conecta();
    Transaction tr(att, true);
    Statement st(tr, "SELECT CRL_COMPBD, CRL_ULTBACKUPBD FROM CONTROLE");
    Cursor c = st.Abre();
    ASSERT_TRUE(c.Proxima());
    EXPECT_EQ(c.GetInt(0), 0);
    EXPECT_EQ(c.GetTimestamp(1), ultimo);  // compaction leaves the backup time alone
}

TEST(BancoServico, ServidorInalcancavel) {
    BancoServicoTeste b("inalcancavel");
    EXIGE_BANCO(b);
    PastaTemporaria pasta;
    // A fake local time far from the real date. The log file for that month, and the fallback
    // value of BDPegaDataServidor, are then easy to tell apart.
    const DataHora local{2030, 1, 2, 3, 4, 5, 6};
    const RelogioFalso relogio(local);
    LogServico log(pasta.Caminho(), relogio);
    log.DefineMascara(31);
    BancoServico banco(log, ParametrosInalcancaveis(b.Parametros(), b.arquivo));
    banco.DefineFonteIP([](std::string*) { return std::string("10.1.2.3"); });

    std::string erro;
    EXPECT_FALSE(banco.BDCarregaControle(51051, erro));
    EXPECT_FALSE(erro.empty());
    const auto codigos = banco.CodigosUltimaFalhaConexao();
    // The failure codes kept from the last connection attempt must include the network error.
    EXPECT_NE(std::find(codigos.begin(), codigos.end(), fbcodigo::NetworkError), codigos.end());
    // With no server to ask, the date comes from the local clock.
    EXPECT_EQ(banco.BDPegaDataServidor(), local);
    EXPECT_FALSE(banco.BDRegistraControle(true, false));
    std::string pastaServidor = "inalterada";
    // Without a connection there are no users, and the output folder is left unwritten.
    EXPECT_EQ(banco.UsuariosConectados("QUVVERUZADU.FDB", pastaServidor), 0);
    EXPECT_EQ(pastaServidor, "inalterada");

    const std::string registro = LeTudo(log.ArquivoDoMes(local));
    for (const char* texto :
         {"Carregando configurações", "Não foi possível ler configurações",
          "SELDTH: ", "UPDWAT: ", "Não foi possível obter caminho da restauração do servidor"})
        EXPECT_NE(registro.find(texto), std::string::npos) << texto;
}

// CONFIG into the record: texts trimmed, the FTP password deciphered, the area
// code kept; a reader's snapshot never changes under it, and a failed reload
// leaves the published record as it was.
TEST(BancoServico, ConfiguracaoIdaEVolta) {
    BancoServicoTeste b("config");
    EXIGE_BANCO(b);
    {
        Attachment att = b.Conecta();
        Transaction tr(att);
        Statement st(tr, "UPDATE CONFIG SET CFG_CRIPTOGRAFIA=?, CFG_CONVERTOGG=?, CFG_CRIPTOKEY=?,"
                         " CFG_FTPBACKUP=?, CFG_FTPHOST=?, CFG_FTPPORT=?, CFG_FTPUSER=?,"
                         " CFG_FTPPASS=?, CFG_FTPSECURITY=?, CFG_FTPDSTPATH=?, CFG_NETBACKUP=?,"
                         " CFG_NETDSTPATH=?, CFG_ALMALERTA=?, CFG_ALMMAILTO=?, CFG_ALMMAILCC=?,"
                         " CFG_DBBACKUP=?, CFG_DBDSTPATH=?");
        // Indices follow the placeholders in order. The host and the backup path carry extra
        // spaces to test trimming, and both passwords are stored enciphered.
        st.SetInt(0, 1).SetInt(1, 1).SetText(2, CriptografaTexto("frase secreta"));
        st.SetInt(3, 2).SetText(4, "  ftp.exemplo.com.br ").SetInt(5, 2121).SetText(6, "backup");
        st.SetText(7, CriptografaTexto("s3nh@ ção")).SetInt(8, 3).SetText(9, "/gravacoes/");
        st.SetInt(10, 1).SetText(11, "/mnt/rede/").SetInt(12, 3).SetText(13, "a@x.br;b@x.br");
        st.SetText(14, "c@x.br").SetInt(15, 2).SetText(16, "/var/backup ");
        st.Executa();
        tr.Commit();
    }
    Servico s(b.Parametros());
    // From 01134 the record keeps 0113.
    s.banco->DefineDDD("01134");
    const auto antes = s.banco->Configuracao();
    EXPECT_EQ(antes->DDD, "0113");

    ASSERT_TRUE(s.banco->BDCarregaConfiguracaoGeral());
    const auto c = s.banco->Configuracao();
    EXPECT_EQ(antes->CFG_FTPHOST, "");  // the old snapshot stays as it was
    EXPECT_EQ(c->CFG_CRIPTOGRAFIA, 1);
    EXPECT_EQ(c->CFG_CONVERTOGG, 1);
    EXPECT_EQ(c->CFG_CRIPTOKEY, CriptografaTexto("frase secreta"));
    EXPECT_EQ(c->CFG_FTPBACKUP, 2);
    EXPECT_EQ(c->CFG_FTPHOST, "ftp.exemplo.com.br");
    EXPECT_EQ(c->CFG_FTPPORT, 2121);
    EXPECT_EQ(c->CFG_FTPUSER, "backup");
    EXPECT_EQ(c->CFG_FTPPASS, CriptografaTexto("s3nh@ ção"));
    EXPECT_EQ(c->SenhaFTP, "s3nh@ ção");
    EXPECT_EQ(c->CFG_FTPSECURITY, 3);
    EXPECT_EQ(c->CFG_FTPDSTPATH, "/gravacoes/");
    EXPECT_EQ(c->CFG_NETBACKUP, 1);
    EXPECT_EQ(c->CFG_NETDSTPATH, "/mnt/rede/");
    EXPECT_EQ(c->CFG_ALMALERTA, 3);
    EXPECT_EQ(c->CFG_ALMMAILTO, "a@x.br;b@x.br");
    EXPECT_EQ(c->CFG_ALMMAILCC, "c@x.br");
    EXPECT_EQ(c->CFG_DBBACKUP, 2);
    EXPECT_EQ(c->CFG_DBDSTPATH, "/var/backup");
    EXPECT_EQ(c->DDD, "0113");

    // An empty stored password must decipher to an empty SenhaFTP.
    b.Executa({"UPDATE CONFIG SET CFG_FTPPASS=''"});
    ASSERT_TRUE(s.banco->BDCarregaConfiguracaoGeral());
    EXPECT_EQ(s.banco->Configuracao()->SenhaFTP, "");

    const auto publicada = s.banco->Configuracao();
    // Points the service at an unreachable server. The failed reload must leave the very same
    // published pointer.
    s.banco->DefineParametros(ParametrosInalcancaveis(b.Parametros(), b.arquivo));
    EXPECT_FALSE(s.banco->BDCarregaConfiguracaoGeral());
    EXPECT_EQ(s.banco->Configuracao(), publicada);
}

TEST(BancoServico, UsuariosConectadosDeUmParaDois) {
    BancoServicoTeste b("conectados");
    EXIGE_BANCO(b);
    Servico s(b.Parametros());
    std::string pasta;
    // Only the service's own attachment exists. The output receives the server's database folder
    // with a trailing slash.
    EXPECT_EQ(s.banco->UsuariosConectados("QUVVERUZADU.FDB", pasta), 1);
    EXPECT_EQ(pasta, b.srv.pasta + "/");

    // Held open so that a second attachment is counted.
    Attachment outra = b.Conecta();
    s.banco->DefinePastaBaseDadosServidor(pasta);
    auto p = b.Parametros();
    p.ServidorBD = b.srv.Servidor();
    s.banco->DefineParametros(p);
    std::string pasta2;
    // Only the file name is passed, to be resolved inside the folder that was just set.
    const std::string arquivo = std::filesystem::path(b.arquivo).filename().string();
    EXPECT_EQ(s.banco->UsuariosConectados(arquivo, pasta2), 2);
    EXPECT_EQ(pasta2, pasta);

    std::string intocada = "x";
    // A name that climbs out of the folder gives 0 and leaves the output untouched.
    EXPECT_EQ(s.banco->UsuariosConectados("../" + arquivo, intocada), 0);
    EXPECT_EQ(intocada, "x");
}

// A refused login registers the program's user with the administrator account
// and connects again; a refused administrator asks for the console.
TEST(BancoServico, LoginRecusadoRegistraOUsuario) {
    BancoServicoTeste b("registro");
    EXIGE_BANCO(b);
    // Grants to PUBLIC, so a user registered during the test can read and write the tables the
    // start touches.
    b.Executa({"GRANT ALL ON CONTROLE TO PUBLIC", "GRANT ALL ON CONFIG TO PUBLIC",
               "GRANT ALL ON DWNHISTORY TO PUBLIC", "GRANT ALL ON PABX TO PUBLIC"});
    // The process id keeps the user name unique per run. The user is dropped at the end of the
    // test.
    const std::string usuario = "VZSVC" + std::to_string(::getpid());
    auto p = b.Parametros();
    p.UsuarioBD = usuario;
    p.SenhaBD = "s3nhaSvc";

    struct Caso {
        bool adminCerto;
        bool iniVazio;
    };
    // First case: wrong administrator, with the INI already naming the server. Second case: right
    // administrator, with no INI entry.
    for (const Caso caso : {Caso{false, false}, Caso{true, true}}) {
        SCOPED_TRACE(caso.adminCerto ? "administrador certo" : "administrador recusado");
        Servico s(p);
        const auto ini = s.pasta.Caminho() / "VERUZADU.INI";
        const std::string servidor = b.srv.Servidor();
        if (!caso.iniVazio) IniFile(ini).WriteString("BD", "Server", "\\\\" + servidor);
        s.banco->DefineArquivoIni(ini);
        s.banco->DefineNomeComputador([&] { return servidor; });
        s.banco->DefineCredenciaisAdmin(
            {b.srv.usuario, caso.adminCerto ? b.srv.senha : std::string("errada")});

        std::string erro;
        // The start succeeds only when the administrator is accepted and the registered user can
        // connect.
        EXPECT_EQ(s.banco->BDCarregaControle(51051, erro), caso.adminCerto) << s.Registro();
        const std::string registro = s.Registro();
        EXPECT_NE(registro.find("Registrando usuário"), std::string::npos);
        EXPECT_EQ(registro.find("Execute o aplicativo Veruzadu") != std::string::npos,
                  !caso.adminCerto);
        EXPECT_EQ(IniFile(ini).ReadString("BD", "Server", ""), "\\\\" + servidor);
        EXPECT_EQ(registro.find(p.SenhaBD), std::string::npos);  // no secret in the log
    }
    b.Executa({"DROP USER " + usuario});
}

// A table the server will not change any more (it has used up its 255
// format versions): its ALTERs fail and are logged, and the other table's
// changes still run.
TEST(BancoServico, AlteracaoRecusadaNaoImpedeAsOutras) {
    BancoServicoTeste b("recusa");
    EXIGE_BANCO(b);
    b.Executa(
        {"DROP TABLE DWNHISTORY", DwnhistoryAntiga({}), "ALTER TABLE PABX DROP PAB_ULTVERIFSDC"});
    {
        Attachment att = b.Conecta();
        // Each ADD or DROP raises RDB$FORMAT by one. Alternating them drives the table to its
        // limit of 255, with the loop capped at 300 rounds.
        for (int i = 0; FormatoTabela(att, "DWNHISTORY") < 255 && i < 300; ++i)
            att.Executa(i % 2 == 0 ? "ALTER TABLE DWNHISTORY ADD X_FORMATO INTEGER"
                                   : "ALTER TABLE DWNHISTORY DROP X_FORMATO");
        ASSERT_GE(FormatoTabela(att, "DWNHISTORY"), 255);
    }
    Servico s(b.Parametros());
    std::string erro;
    ASSERT_TRUE(s.banco->BDCarregaControle(51051, erro)) << s.Registro();
    // Only the PABX column dropped above is restored. Every DWNHISTORY widening is refused and
    // logged as AlterField.
    EXPECT_EQ(s.banco->AlteracoesExecutadas().size(), 1u) << s.Registro();
    EXPECT_NE(s.Registro().find("AlterField"), std::string::npos);
    Attachment att = b.Conecta();
    EXPECT_EQ(TipoColuna(att, "PABX", "PAB_ULTVERIFSDC"), TIMESTAMP);
    // The refused widening leaves the counter at SMALLINT.
    EXPECT_EQ(TipoColuna(att, "DWNHISTORY", "DWN_ARQBAIXAR"), SMALLINT);
}
