// The export of a period's recordings out of a unit database on the test
// Firebird server to both backup targets, the request's clearing, and the
// local test run over the simulated unit's FTP store.

#include <fstream>

#include "common/ArquivoCriptografado.h"
#include "common/IniFile.h"
#include "tests/service/download/BackupTeste.h"
#include "tools/pabx-sim/Recordings.h"

using namespace comum;
using namespace bd;
using namespace backupteste;
using namespace servico;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The key every encrypted row is written under; ConfereCifrados deciphers the exported .DAD files
// with the same text, so the two must stay equal for those checks to hold.
const std::string kSenhaCifra = "chave-das-gravacoes";

// One GRAVACAO row as Insere stores it: codigo goes to GRV_CODIGO, data to GRV_DATAGRV, id to
// GRV_IDFILE, tipo to GRV_TPFILE and dados to GRV_BINDADOS; every row is given to unit 1.
struct LinhaGravacao {
    int codigo;
    DataHora data;
    std::string id;
    int tipo;
    std::string dados;
};

// Each test fills unit 1's GRAVACAO table, writes an export request into the program folder's INI,
// runs an export, and then checks the targets, the log, the alerts and what became of the request.
class ExportaGravacoes : public BackupBase {
  protected:
    void SetUp() override {
        BackupBase::SetUp();
        // When the base skips the test because the database is missing, the rest of SetUp would
        // fail, so it stops here. Emptying the table lets each test see only the rows it inserts.
        if (IsSkipped()) return;
        Executa("DELETE FROM GRAVACAO");
        fs::create_directories(raizFTP_);
        fs::create_directories(tmp_ / "prog");
    }

    void Executa(const std::string& sql) {
        // Each helper opens its own attachment and commits before returning, so the export's own
        // connection sees the rows when it runs.
        Attachment att = Attachment::Conecta(inst_->Unidade(1));
        Transaction tr(att);
        tr.Executa(sql);
        tr.Commit();
    }
    void Insere(const LinhaGravacao& l) {
        Attachment att = Attachment::Conecta(inst_->Unidade(1));
        Transaction tr(att);
        Statement st(
            tr, "INSERT INTO GRAVACAO (GRV_CODIGO,PAB_CODIGO,GRV_DATAGRV,GRV_CONTROLE,GRV_IDFILE,"
                "GRV_TPFILE,GRV_BINDADOS) VALUES (?,1,?,?,?,?,?)");
        st.SetInt(0, l.codigo).SetTimestamp(1, l.data);
        // Bit 0x80 of the type marks an encrypted row. GRV_CONTROLE then holds the enciphered key
        // and the BLOB holds the enciphered payload. Any other row gets an empty control and its
        // bytes as given.
        st.SetText(2, (l.tipo & 0x80) ? CriptografaBytes(kSenhaCifra) : std::string());
        st.SetText(3, l.id).SetInt(4, l.tipo);
        // An empty payload is stored as NULL, not as a zero-length BLOB. Row 5 of PeriodoTipico
        // relies on this, and its export is still expected as an empty file.
        if (l.dados.empty())
            st.SetNull(5);
        else
            st.SetBlob(5, (l.tipo & 0x80) ? CriptografaBytesDad(l.dados, kSenhaCifra) : l.dados);
        st.Executa();
        tr.Commit();
    }
    int ContaLinhas() {
        Attachment att = Attachment::Conecta(inst_->Unidade(1));
        Transaction tr(att, true);
        Statement st(tr, "SELECT COUNT(*) FROM GRAVACAO");
        Cursor c = st.Abre();
        // COUNT(*) always returns exactly one row, so the result of Proxima is not checked.
        c.Proxima();
        return c.GetInt(0);
    }

    IniFile Ini() const { return IniFile(tmp_ / "prog" / "VERUZADU.INI"); }
    // The dates are written as day/month/year text. An empty fim leaves the request's end open, as
    // SemDelDir and SemBackup do.
    void Pede(const std::string& inicio, const std::string& fim) {
        IniFile ini = Ini();
        ASSERT_TRUE(ini.WriteInteger("Exporta", "PABX", 1));
        ASSERT_TRUE(ini.WriteString("Exporta", "DataInicio", inicio));
        ASSERT_TRUE(ini.WriteString("Exporta", "DataFim", fim));
    }
    bool PedidoLimpo() const {
        const IniFile ini = Ini();
        // A served request reads back as PABX=0 with both dates empty. The defaults -1 and "x"
        // make a missing key fail this check instead of passing as cleared.
        return ini.ReadInteger("Exporta", "PABX", -1) == 0 &&
               ini.ReadString("Exporta", "DataInicio", "x").empty() &&
               ini.ReadString("Exporta", "DataFim", "x").empty();
    }

    // The period's rows: WAV, Ogg, encrypted WAV and Ogg, an empty BLOB; and
    // rows on both sides of it.
    void PeriodoTipico() {
        Insere(
            {1, Data(2024, 2, 1, 0, 0, 0), "D0000001\\X0000001\\R0000001.WAV", 1, Bytes(7000, 1)});
        Insere(
            {2, Data(2024, 2, 2, 9, 30, 0), "D0000001\\X0000001\\R0000002.WAV", 2, Bytes(5000, 2)});
        Insere({3, Data(2024, 2, 10, 12, 0, 0), "D0000001\\X0000002\\R0000003.WAV", 0x81,
                Bytes(6001, 3)});
        Insere({4, Data(2024, 2, 20, 18, 0, 0), "D0000001\\X0000002\\R0000004.WAV", 0x82,
                Bytes(4099, 4)});
        Insere({5, Data(2024, 2, 29, 23, 59, 59), "D0000001\\X0000002\\R0000005.WAV", 1, ""});
        // Row 6 lies one second before 1 February, and row 7 lies exactly at 1 March 00:00:00, one
        // second past the end the tests pass. Neither may reach a target.
        Insere({6, Data(2024, 1, 31, 23, 59, 59), "D0000001\\X0000001\\R0000006.WAV", 1,
                Bytes(100, 6)});
        Insere(
            {7, Data(2024, 3, 1, 0, 0, 0), "D0000001\\X0000001\\R0000007.WAV", 1, Bytes(100, 7)});
    }
    std::map<std::string, std::string> EsperadoTipico() const {
        const std::string a = "PABX001/D0000001/X0000001/", b = "PABX001/D0000001/X0000002/";
        // Each backslash in an id becomes a subfolder under PABX001/. The type picks the
        // extension, so type 2 and type 0x82 end in .OGG although their ids say .WAV.
        return {{a + "R0000001.WAV", Bytes(7000, 1)},
                {a + "R0000002.OGG", Bytes(5000, 2)},
                {b + "R0000003.WAV", Bytes(6001, 3)},
                {b + "R0000004.OGG", Bytes(4099, 4)},
                {b + "R0000005.WAV", ""}};
    }
    // The encrypted files at a target decipher to their plain copies.
    void ConfereCifrados(const fs::path& alvo) {
        // Rows 3 and 4 are the only encrypted rows, and both sit under X0000002. Their .DAD copies
        // are read back and deciphered with the fixture's key.
        const fs::path b = alvo / "PABX001/D0000001/X0000002";
        EXPECT_EQ(DescriptografaBytesDad(LeTudo(b / "R0000003.DAD"), kSenhaCifra), Bytes(6001, 3));
        EXPECT_EQ(DescriptografaBytesDad(LeTudo(b / "R0000004.DAD"), kSenhaCifra), Bytes(4099, 4));
    }
    std::map<std::string, std::string> SemCifrados(std::map<std::string, std::string> m) {
        // Dropping the .DAD entries lets the plain files be compared as a map. Callers count the
        // .DAD files separately, through the size of the full listing.
        std::erase_if(m, [](const auto& p) { return p.first.ends_with(".DAD"); });
        return m;
    }

    fs::path destino_ = tmp_ / "rede";
    fs::path raizFTP_ = tmp_ / "ftp";
};

// Formats 1 to 3 are each sent to both a network folder and an FTP server. Both targets are wiped
// first, so each pass sees only its own files.
TEST_F(ExportaGravacoes, PeriodoVaiAosDoisAlvosEmTodoFormato) {
    PeriodoTipico();
    ServidorFTPTeste srv(raizFTP_, tmp_ / "ftpw");
    for (int formato : {1, 2, 3}) {
        SCOPED_TRACE(formato);
        fs::remove_all(destino_);
        fs::remove_all(raizFTP_);
        fs::create_directories(raizFTP_);
        Alvos a = FTP(srv, formato);
        // The folder target is given the same format as the FTP target, so both targets must end
        // up with the same content.
        a.net = formato;
        a.pastaNet = destino_.string();
        Configura(a);
        Pede("01/02/2024", "29/02/2024");
        // A new run on each pass keeps one format's state from carrying into the next.
        auto r = Execucao();
        EXPECT_TRUE(r->Exportacao().ExportaGravacoes(Data(2024, 2, 1, 0, 0, 0),
                                                     Data(2024, 2, 29, 23, 59, 59)));
        for (const fs::path& alvo : {destino_, raizFTP_}) {
            SCOPED_TRACE(alvo.string());
            const auto la = Conteudo(alvo);
            // A target of encrypted copies gets those alone, never the
            // deciphered audio; the others get every file written.
            if (formato == 3) {
                // With format 3, each target gets only the two .DAD files of rows 3 and 4. With
                // formats 1 and 2, each gets the five plain files plus those two, seven in all.
                EXPECT_EQ(SemCifrados(la), (std::map<std::string, std::string>{}));
                EXPECT_EQ(la.size(), 2u);
            } else {
                EXPECT_EQ(SemCifrados(la), EsperadoTipico());
                EXPECT_EQ(la.size(), EsperadoTipico().size() + 2);
            }
            ConfereCifrados(alvo);
        }
        EXPECT_TRUE(PedidoLimpo());
        EXPECT_FALSE(fs::exists(pastaPABX_ / "NORVIKA"));  // DelDir
        EXPECT_TRUE(Alertas().empty());
        const std::string log = Log();
        EXPECT_THAT(log, HasSubstr("Inicio exportação"));
        EXPECT_THAT(log,
                    HasSubstr("Exportar arquivos(5): 02/01/2024 00:00:00 à 02/29/2024 23:59:59"));
        EXPECT_THAT(log, HasSubstr("Fim exportação"));
        // Clearing the log stops the next pass from matching this pass's lines.
        ApagaLog();
    }
}

// A 16-bit PCM WAV file, as an export writes a plain recording.
std::string WavPCM16(std::size_t amostras) {
    // Little-endian writers for the RIFF header fields.
    auto u32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8),
                           static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    };
    auto u16 = [](std::uint16_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
    };
    const auto dados = static_cast<std::uint32_t>(amostras * 2);
    // This is the standard 44-byte header: the RIFF size is 36 plus the data size, followed by
    // mono PCM at 8000 samples per second, 16000 bytes per second and 2-byte blocks of 16 bits.
    // For 400 samples, dados is 800, the RIFF size is 836 and the file is 844 bytes. Every data
    // byte is 0x10.
    return "RIFF" + u32(36 + dados) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(8000) +
           u32(16000) + u16(2) + u16(16) + "data" + u32(dados) + std::string(dados, '\x10');
}

// Without DelDir the download's working tree stays between runs: the export
// leaves it as it is (its files reach the targets with the descriptions the
// tree holds), and a tree an older export wrote into (16-bit copies under the
// unit's names) is imported without a new failure.
TEST_F(ExportaGravacoes, SemDelDirNaoEscreveNaArvoreDoDownload) {
    // With DelDir off, the working tree under NORVIKA outlives the run, so the test can compare it
    // before and after the export.
    exec_->config->DelDir = false;
    const std::string id = "D0000001\\X0000001\\R0000001.WAV";
    Insere({1, Data(2024, 2, 1, 10, 0, 0), id, 1, WavPCM16(400)});
    const fs::path pasta = Audiorec() / "D0000001" / "X0000001";
    // The tree already holds the unit's own file for this id, plus an XML description. The export
    // must leave both untouched.
    GravaTeste(pasta / "R0000001.WAV", "a-law da unidade");
    GravaTeste(pasta / "R0000001.XML", "<descricao/>");
    const auto antes = Conteudo(pastaPABX_ / "NORVIKA");
    Alvos a;
    a.net = 1;
    a.pastaNet = destino_.string();
    Configura(a);
    Pede("01/02/2024", "");
    EXPECT_TRUE(Execucao()->Exportacao().ExportaGravacoes(Data(2024, 2, 1), {}));
    EXPECT_EQ(Conteudo(pastaPABX_ / "NORVIKA"), antes);
    const std::string l = "PABX001/D0000001/X0000001/";
    // The target gets the database's WAV, not the tree's file. The tree's XML is copied next to
    // it.
    EXPECT_EQ(Conteudo(destino_),
              (std::map<std::string, std::string>{{l + "R0000001.WAV", WavPCM16(400)},
                                                  {l + "R0000001.XML", "<descricao/>"}}));

    // What an older export left in the kept tree.
    GravaTeste(pasta / "R0000001.WAV", WavPCM16(400));
    // The import runs against a default-constructed TPABX. It must read the rewritten 16-bit WAV,
    // succeed, log no error and leave the table at one row.
    pabx::TPABX desligado;
    auto r = Execucao();
    EXPECT_TRUE(r->Importacao().ImportaArquivos(desligado));
    EXPECT_EQ(r->Historico().DWN_RESULTADO, ResultadoSucesso);
    EXPECT_THAT(Log(), Not(HasSubstr("ao importar")));
    EXPECT_EQ(ContaLinhas(), 1);
}

TEST_F(ExportaGravacoes, SemBackupConfiguradoAlertaEGuardaOPedido) {
    PeriodoTipico();
    Configura(Alvos{});
    Pede("01/02/2024", "");
    auto r = Execucao();
    // With no target configured, the export still returns true. It only raises the alert, keeps
    // the request, builds no tree and logs no start.
    EXPECT_TRUE(r->Exportacao().ExportaGravacoes(Data(2024, 2, 1), DataHora{}));
    EXPECT_EQ(Alertas(), std::vector<std::string>{"Backup não está configurado"});
    EXPECT_EQ(Ini().ReadString("Exporta", "DataInicio", ""), "01/02/2024");
    EXPECT_EQ(Ini().ReadInteger("Exporta", "PABX", 0), 1);
    EXPECT_FALSE(fs::exists(pastaPABX_ / "NORVIKA"));
    EXPECT_THAT(Log(), Not(HasSubstr("Inicio exportação")));

    // An unreadable start: nothing at all, the request as it was.
    Alvos a;
    a.net = 1;
    a.pastaNet = destino_.string();
    Configura(a);
    // A default start date fails before any work is done. The result is false, the request is
    // unchanged and the target folder is never created.
    EXPECT_FALSE(Execucao()->Exportacao().ExportaGravacoes(DataHora{}, DataHora{}));
    EXPECT_EQ(Ini().ReadString("Exporta", "DataInicio", ""), "01/02/2024");
    EXPECT_EQ(Ini().ReadInteger("Exporta", "PABX", 0), 1);
    EXPECT_FALSE(fs::exists(destino_));
}

// Rows whose names would leave the folder are refused; the rows that could be
// written still reach the target, and the export reports itself incomplete:
// an alert, and the request stays for the next run.
TEST_F(ExportaGravacoes, IdentificacaoHostilNaoSaiDaPastaEORestoVaiAoBackup) {
    PeriodoTipico();
    // These two ids climb out of their folder with "..", one from the top and one from inside a
    // subfolder. Both dates fall in the period, which raises the row count to 7.
    Insere({8, Data(2024, 2, 15), "..\\..\\x", 1, Bytes(50, 8)});
    Insere({9, Data(2024, 2, 16), "D0000001\\..\\x", 1, Bytes(50, 9)});
    Alvos a;
    a.net = 1;
    a.pastaNet = destino_.string();
    Configura(a);
    Pede("01/02/2024", "29/02/2024");
    auto r = Execucao();
    // The unit's folder is moved under tmp_/prog, so any place an escaping name could reach still
    // lies inside the scan of tmp_ at the end.
    r->Unidade().PastaPABX = (tmp_ / "prog" / "PABX001").string() + "/";
    EXPECT_FALSE(r->Exportacao().ExportaGravacoes(Data(2024, 2, 1), Data(2024, 2, 29, 23, 59, 59)));
    const std::string log = Log();
    EXPECT_THAT(log, HasSubstr("Ao exportar: ..\\..\\x ocorreu erro: "));
    EXPECT_THAT(log, HasSubstr("Ao exportar: D0000001\\..\\x ocorreu erro: "));
    EXPECT_THAT(log, Not(HasSubstr("Fim exportação")));
    EXPECT_EQ(SemCifrados(Conteudo(destino_)), EsperadoTipico());
    ConfereCifrados(destino_);
    // In 5/7, the 5 is the rows written and the 7 is the rows found in the period. Because the
    // export is incomplete, no "Fim exportação" line appears.
    EXPECT_EQ(Alertas(), std::vector<std::string>{
                             "PABX 1: Falha na exportação de gravações: gravações exportadas: 5/7; "
                             "o pedido será repetido na próxima execução"});
    EXPECT_EQ(Ini().ReadInteger("Exporta", "PABX", 0), 1);
    EXPECT_EQ(Ini().ReadString("Exporta", "DataInicio", ""), "01/02/2024");
    // Nothing was written anywhere but the unit's own folder and the target.
    for (const auto& [nome, bytes] : Conteudo(tmp_.Caminho())) {
        // Names from the typical rows use only uppercase X, so a lowercase x can only come from a
        // hostile row. The content check looks for row 8's payload anywhere.
        EXPECT_THAT(nome, Not(HasSubstr("x"))) << nome;
        EXPECT_NE(bytes, Bytes(50, 8)) << nome;
    }
}

// A target that takes no copy (a folder path that is a file, an FTP server
// refusing uploads): the export is not done, says so and runs again.
TEST_F(ExportaGravacoes, AlvoSemCopiaAlertaEGuardaOPedido) {
    PeriodoTipico();
    // This server refuses uploads. The folder target points below a regular file, so its
    // directories cannot be made.
    ServidorFTPTeste srv(raizFTP_, tmp_ / "ftpw", {"--refuse-stor"});
    const fs::path arquivo = tmp_ / "nao-pasta";
    std::ofstream(arquivo) << "x";
    Alvos pasta;
    pasta.net = 1;
    pasta.pastaNet = (arquivo / "rede").string();
    struct Caso {
        const char* nome;
        Alvos alvos;
        const char* falhaBackup;
    };
    for (const Caso& c : {Caso{"pasta", pasta, "Erro ao acessar pasta de backup"},
                          Caso{"ftp", FTP(srv, 1), "Falha ao fazer upload em FTP de backup"}}) {
        SCOPED_TRACE(c.nome);
        Configura(c.alvos);
        Pede("01/02/2024", "29/02/2024");
        // The log is cleared per case, so the absent end line belongs to this case.
        ApagaLog();
        EXPECT_FALSE(Execucao()->Exportacao().ExportaGravacoes(Data(2024, 2, 1),
                                                               Data(2024, 2, 29, 23, 59, 59)));
        const auto alertas = Alertas();
        // Two alerts in order: first the backup's own failure, then the export's summary. The
        // summary says all 5 rows were written but the copies were not backed up.
        ASSERT_EQ(alertas.size(), 2u);
        EXPECT_THAT(alertas[0], HasSubstr(c.falhaBackup));
        EXPECT_EQ(alertas[1],
                  "PABX 1: Falha na exportação de gravações: gravações exportadas: 5/5; "
                  "backup das gravações exportadas não realizado; o pedido será repetido na "
                  "próxima execução");
        EXPECT_THAT(Log(), Not(HasSubstr("Fim exportação")));
        EXPECT_EQ(Ini().ReadInteger("Exporta", "PABX", 0), 1);
        EXPECT_EQ(Ini().ReadString("Exporta", "DataInicio", ""), "01/02/2024");
    }
}

// A period with no rows counts as success: the count is 0, the end line appears, the request is
// cleared, the target stays empty and no alert is raised.
TEST_F(ExportaGravacoes, PeriodoVazioContaZeroELimpa) {
    PeriodoTipico();
    Alvos a;
    a.net = 2;
    a.pastaNet = destino_.string();
    Configura(a);
    Pede("01/01/2020", "31/12/2020");
    EXPECT_TRUE(Execucao()->Exportacao().ExportaGravacoes(Data(2020, 1, 1),
                                                          Data(2020, 12, 31, 23, 59, 59)));
    const std::string log = Log();
    EXPECT_THAT(log, HasSubstr("Exportar arquivos(0): "));
    EXPECT_THAT(log, HasSubstr("Fim exportação"));
    EXPECT_TRUE(PedidoLimpo());
    EXPECT_TRUE(Conteudo(destino_).empty());
    EXPECT_TRUE(Alertas().empty());
}

TEST_F(ExportaGravacoes, ModoLocalApagaTudoEImportaALoja) {
    PeriodoTipico();
    const fs::path loja = tmp_ / "loja";
    // The simulator fills a store, and the FTP server started on it serves the files the local run
    // fetches.
    pabxsim::MakeRecordings(loja, 3, 5);
    ServidorFTPTeste srv(loja, tmp_ / "ftpw");
    Configura(Alvos{});

    // The board's server down: the rows go all the same.
    {
        auto r = Execucao();
        r->Unidade().FTPHost = "127.0.0.1";
        // The connection to port 1 is expected to fail. The rows are deleted anyway, and no import
        // is logged.
        r->Unidade().FTPPorta = 1;
        r->Unidade().FTPUsuario = srv.Usuario();
        r->Unidade().FTPSenha = srv.Senha();
        r->Exportacao().ProcessaLocal();
        EXPECT_EQ(ContaLinhas(), 0);
        EXPECT_THAT(Log(), Not(HasSubstr("Arquivos importados")));
    }
    // The table is refilled because the first run emptied it.
    PeriodoTipico();
    auto r = Execucao();
    r->Unidade().FTPHost = "127.0.0.1";
    r->Unidade().FTPPorta = static_cast<std::uint16_t>(srv.Porta());
    r->Unidade().FTPUsuario = srv.Usuario();
    r->Unidade().FTPSenha = srv.Senha();
    // The period is wide enough for the store's files. After the run, the three rows in the table
    // are the imported ones.
    r->Unidade().InicioPeriodo = Data(2000, 1, 1);
    r->Unidade().FimPeriodo = Data(2099, 1, 1);
    r->Exportacao().ProcessaLocal();
    EXPECT_EQ(ContaLinhas(), 3);
    EXPECT_THAT(Log(), HasSubstr("Arquivos importados"));
}

}  // namespace

namespace {

// A request the operator writes while the export runs is the next one: it
// stays. The FTP target holds the export (a stalled upload, which then fails
// the backup) while it is written.
TEST_F(ExportaGravacoes, PedidoNovoDuranteAExportacaoFica) {
    PeriodoTipico();
    // The fault option holds the upload of R0000001, which gives the test time to change the
    // request in the middle of the export.
    ServidorFTPTeste srv(raizFTP_, tmp_ / "ftpw", {"--fault-stor", "stall:R0000001:10"});
    Configura(FTP(srv, 1));
    Pede("01/02/2024", "29/02/2024");
    auto r = Execucao();
    std::thread t(
        [&] { r->Exportacao().ExportaGravacoes(Data(2024, 2, 1), Data(2024, 2, 29, 23, 59, 59)); });
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The test waits up to 60 s for the upload's temporary file on the server, the sign that the
    // export is inside the stalled upload.
    while (std::chrono::steady_clock::now() < limite &&
           !fs::exists(raizFTP_ / "PABX001/D0000001/X0000001/~R0000001.WAV.enviando"))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    IniFile ini = Ini();
    // The new start date is written while the export runs. After the join, that date and PABX=1
    // remain, and the backup failure keeps the end line out of the log.
    ASSERT_TRUE(ini.WriteString("Exporta", "DataInicio", "01/03/2024"));
    t.join();
    EXPECT_EQ(Ini().ReadString("Exporta", "DataInicio", ""), "01/03/2024");
    EXPECT_EQ(Ini().ReadInteger("Exporta", "PABX", 0), 1);
    EXPECT_THAT(Log(), Not(HasSubstr("Fim exportação")));
}

}  // namespace
