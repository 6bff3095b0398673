// The FTP client against the simulated unit's FTP server (pyftpdlib): listings
// by MLSD and LIST, odd names, 64-bit sizes, cuts, stalls, a silent server and
// the four security modes; uploads to slow, full and rename-refusing servers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "service/download/ClienteFTP.h"
#include "tests/support/PastaTemporaria.h"
#include "tests/service/download/ServidorFTPTeste.h"

using namespace servico;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string Bytes(std::size_t n, char semente) {
    std::string s(n, '\0');
    // The i >> 9 term adds one for each 512-byte block, so a transfer that drops or repeats a
    // block shows in the content, not only in the size.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(semente + i * 31 + (i >> 9));
    return s;
}

OpcoesFTP Opcoes(const ServidorFTPTeste& s, int seguranca = 0, int timeoutMs = 10000) {
    OpcoesFTP o;
    o.host = "127.0.0.1";
    o.porta = s.Porta();
    o.usuario = s.Usuario();
    o.senha = s.Senha();
    o.seguranca = seguranca;
    // Certificates are not checked, so the TLS cases can connect to the test server.
    o.verificaCertificado = false;  // the simulated board's self-made certificate
    o.timeoutMs = timeoutMs;
    return o;
}

std::vector<std::string> Nomes(const std::vector<EntradaFTP>& l, EntradaFTP::Tipo tipo) {
    std::vector<std::string> r;
    for (const auto& e : l)
        if (e.tipo == tipo) r.push_back(e.nome);
    // Sorting makes the comparison independent of the order in which the server lists entries.
    std::sort(r.begin(), r.end());
    return r;
}

bool SemTemporarios(const fs::path& pasta) {
    // Any name starting with "~" counts as a temporary left behind by an interrupted transfer.
    for (const auto& e : fs::directory_iterator(pasta))
        if (e.path().filename().string().starts_with("~")) return false;
    return true;
}

class DownloadFTPClienteTest : public ::testing::Test {
  protected:
    PastaTemporaria tmp;
    fs::path raiz = tmp.Caminho() / "raiz";
    // pasta is the folder the server shows as kPasta under raiz, so this path and kPasta must
    // change together.
    fs::path pasta = raiz / "NORVIKA" / "AUDIOREC" / "GR010124" / "X0001000";
    fs::path local = tmp.Caminho() / "local";
    void SetUp() override {
        fs::create_directories(pasta);
        fs::create_directories(local);
    }
};

const std::string kPasta = "/NORVIKA/AUDIOREC/GR010124/X0001000";

}  // namespace

TEST(DownloadFTPListagem, AnalisaMLSDeLIST) {
    // Only three entries survive: the cdir and pdir lines and the line without facts are dropped.
    // Fact names are read without regard to case.
    const auto m = AnalisaMLSD("type=cdir;modify=20240101000000; .\r\n"
                               "type=pdir; ..\r\n"
                               "type=file;size=5368709120;modify=20240102030405; R 1.WAV\r\n"
                               "Type=Dir;Modify=20240101000000; GR010124\r\n"
                               "type=OS.unix=symlink;size=3; ligacao\r\n"
                               "lixo sem fatos\r\n");
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].nome, "R 1.WAV");
    EXPECT_EQ(m[0].tipo, EntradaFTP::Arquivo);
    EXPECT_EQ(*m[0].tamanho, 5368709120LL);
    EXPECT_EQ(*m[0].modificacao, 1704164645);  // 2024-01-02 03:04:05 UTC
    EXPECT_EQ(m[1].tipo, EntradaFTP::Pasta);
    // A symlink's type is neither file nor folder.
    EXPECT_EQ(m[2].tipo, EntradaFTP::Outro);

    // Unix and DOS listing styles are mixed, and a "\n" line ending sits among "\r\n" ones. The
    // "total" line is not an entry, which leaves five.
    const auto l =
        AnalisaLIST("total 12\r\n"
                    "-rw-r--r--   1 owner group 5368709120 Jan 01 00:00  R 2.WAV\r\n"
                    "drwxr-xr-x   2 owner group       4096 Jan 01  2024 GR010124\n"
                    "lrwxrwxrwx   1 owner group          9 Jan 01 00:00 l -> /etc/passwd\r\n"
                    "12-11-26  01:41PM       <DIR>          X0001000\r\n"
                    "12-11-26  01:41PM                 1234 R3.XML\r\n");
    ASSERT_EQ(l.size(), 5u);
    EXPECT_EQ(l[0].nome, " R 2.WAV");  // a leading blank is part of the name
    EXPECT_EQ(*l[0].tamanho, 5368709120LL);
    EXPECT_EQ(l[1].tipo, EntradaFTP::Pasta);
    // The link entry, whose target lies outside the store, is Outro rather than a file the client
    // would fetch.
    EXPECT_EQ(l[2].tipo, EntradaFTP::Outro);
    // The DOS <DIR> marker makes a folder, and its name follows the size column.
    EXPECT_EQ(l[3].tipo, EntradaFTP::Pasta);
    EXPECT_EQ(l[3].nome, "X0001000");
    EXPECT_EQ(*l[4].tamanho, 1234);
}

TEST(DownloadFTPListagem, ClassesDosCodigos) {
    // The table covers setup failures (Conexao), drops mid-transfer (Queda), per-file problems
    // including a time-out (Arquivo), a local write error (Local) and a stop requested by the
    // callback (Parada).
    struct Caso {
        CURLcode codigo;
        ClasseErroFTP classe;
    } casos[] = {
        {CURLE_COULDNT_CONNECT, ClasseErroFTP::Conexao},
        {CURLE_LOGIN_DENIED, ClasseErroFTP::Conexao},
        {CURLE_USE_SSL_FAILED, ClasseErroFTP::Conexao},
        {CURLE_RECV_ERROR, ClasseErroFTP::Queda},
        {CURLE_PARTIAL_FILE, ClasseErroFTP::Queda},
        {CURLE_REMOTE_FILE_NOT_FOUND, ClasseErroFTP::Arquivo},
        {CURLE_FTP_COULDNT_RETR_FILE, ClasseErroFTP::Arquivo},
        {CURLE_OPERATION_TIMEDOUT, ClasseErroFTP::Arquivo},
        {CURLE_WRITE_ERROR, ClasseErroFTP::Local},
        {CURLE_ABORTED_BY_CALLBACK, ClasseErroFTP::Parada},
    };
    for (const auto& c : casos) EXPECT_EQ(ClassificaErroFTP(c.codigo), c.classe) << c.codigo;
}

class DownloadFTPNomesTest : public DownloadFTPClienteTest,
                             public ::testing::WithParamInterface<bool> {};

TEST_P(DownloadFTPNomesTest, NomesEstranhosChegamInteiros) {
    // true starts the server with --no-mlsd, so the client has to fall back to LIST.
    const bool semMLSD = GetParam();
    // The names hold a blank and characters that URLs or shell patterns treat specially, and they
    // must reach the server and come back unchanged.
    const std::vector<std::string> nomes = {"R 1.WAV", "#R2.WAV", "R%3.WAV",
                                            "R\xe7\xe3o.WAV",  // Latin-1 bytes
                                            "r*.wav"};
    std::map<std::string, std::string> conteudo;
    char semente = 'a';
    for (const auto& n : nomes) {
        // Sizes run from 1097 for 'a' to 1101 for 'e', so each file differs in both length and
        // bytes.
        conteudo[n] = Bytes(1000 + semente, semente);
        GravaTeste(pasta / n, conteudo[n]);
        ++semente;
    }
    // The subfolder must come back as Pasta and never be fetched as a file.
    fs::create_directories(pasta / "SUB");
    ServidorFTPTeste srv(raiz, tmp.Caminho() / "srv",
                         semMLSD ? std::vector<std::string>{"--no-mlsd"}
                                 : std::vector<std::string>{});
    ClienteFTP c(Opcoes(srv));
    c.Conecta();
    const auto lista = c.Lista(kPasta);
    // The client switches to LIST exactly when the server lacks MLSD.
    EXPECT_EQ(c.UsaLIST(), semMLSD);
    auto esperados = nomes;
    std::sort(esperados.begin(), esperados.end());
    EXPECT_EQ(Nomes(lista, EntradaFTP::Arquivo), esperados);
    EXPECT_EQ(Nomes(lista, EntradaFTP::Pasta), std::vector<std::string>{"SUB"});
    for (const auto& e : lista) {
        if (e.tipo != EntradaFTP::Arquivo) continue;
        ASSERT_TRUE(e.tamanho);
        EXPECT_EQ(*e.tamanho, static_cast<std::int64_t>(conteudo[e.nome].size()));
        // The size and date from the listing are passed in, so the download is checked against
        // what was listed.
        const auto n = c.Baixa(kPasta, e.nome, local / e.nome, *e.tamanho, e.modificacao);
        EXPECT_EQ(n, *e.tamanho);
        EXPECT_TRUE(LeTudo(local / e.nome) == conteudo[e.nome]) << e.nome;
        // The local file carries the server's date (from MLSD, or MDTM).
        const auto remoto = fs::last_write_time(pasta / e.nome);
        // The 2 s margin allows for the coarse date resolution of the server's listing.
        EXPECT_LT(std::chrono::abs(fs::last_write_time(local / e.nome) - remoto), 2s) << e.nome;
    }
    EXPECT_TRUE(SemTemporarios(local));
}

INSTANTIATE_TEST_SUITE_P(MLSDeLIST, DownloadFTPNomesTest, ::testing::Bool());

TEST_F(DownloadFTPClienteTest, TamanhoDe64BitsPelaListagemEPeloSIZE) {
    { std::ofstream f(pasta / "R0000001.WAV"); }
    // resize_file makes a sparse file of 5 GiB without using that much disk. Its size, above 32
    // bits, must come intact through both the listing and Consulta.
    fs::resize_file(pasta / "R0000001.WAV", 5368709120ULL);  // sparse
    ServidorFTPTeste srv(raiz, tmp.Caminho() / "srv");
    ClienteFTP c(Opcoes(srv));
    c.Conecta();
    const auto lista = c.Lista(kPasta);
    ASSERT_EQ(lista.size(), 1u);
    EXPECT_EQ(*lista[0].tamanho, 5368709120LL);
    const auto a = c.Consulta(kPasta, "R0000001.WAV");
    EXPECT_EQ(a.tamanho, 5368709120LL);
    ASSERT_TRUE(a.modificacao);
}

TEST_F(DownloadFTPClienteTest, CorteNoMeioNaoDeixaArquivoParcialEVoltaInteiro) {
    const std::string dados = Bytes(400000, 'x');
    GravaTeste(pasta / "R0000001.WAV", dados);
    GravaTeste(pasta / "R0000002.WAV", dados);
    ServidorFTPTeste srv(raiz, tmp.Caminho() / "srv",
                         {"--fault", "cut-data:R0000001.WAV:150000:1", "--fault",
                          "cut-control:R0000002.WAV:150000:1"});
    ClienteFTP c(Opcoes(srv));
    c.Conecta();
    for (const std::string nome : {"R0000001.WAV", "R0000002.WAV"}) {
        try {
            c.Baixa(kPasta, nome, local / nome, 400000, std::nullopt);
            FAIL() << "the cut transfer of " << nome << " came through";
        } catch (const ErroFTP& e) {
            // Both cuts count as Queda, whichever connection fell.
            EXPECT_EQ(e.Classe(), ClasseErroFTP::Queda) << nome << ": " << e.what();
        }
        // A failed download leaves neither the target file nor a temporary behind.
        EXPECT_FALSE(fs::exists(local / nome));
        EXPECT_TRUE(SemTemporarios(local));
        // Reconnecting before the retry is needed because the control connection may be the one
        // that was cut.
        c.Conecta();
        EXPECT_EQ(c.Baixa(kPasta, nome, local / nome, 400000, std::nullopt), 400000);
        EXPECT_TRUE(LeTudo(local / nome) == dados);
    }
}

TEST_F(DownloadFTPClienteTest, TransferenciaParadaTerminaPeloLimiteDeVelocidade) {
    GravaTeste(pasta / "R0000001.WAV", Bytes(400000, 'y'));
    // The server stops sending at 100000 bytes and keeps the connection open.
    ServidorFTPTeste srv(raiz, tmp.Caminho() / "srv", {"--fault", "stall:R0000001.WAV:100000"});
    // The 2000 ms time-out is what ends the stalled transfer.
    ClienteFTP c(Opcoes(srv, 0, 2000));
    c.Conecta();
    const auto inicio = std::chrono::steady_clock::now();
    try {
        c.Baixa(kPasta, "R0000001.WAV", local / "R0000001.WAV", 400000, std::nullopt);
        FAIL() << "a stalled transfer came through";
    } catch (const ErroFTP& e) {
        // A stall counts as a file problem, as CURLE_OPERATION_TIMEDOUT does in the class table,
        // not as a dropped connection.
        EXPECT_EQ(e.Classe(), ClasseErroFTP::Arquivo) << e.what();
    }
    const auto tempo = std::chrono::steady_clock::now() - inicio;
    // The lower bound shows the time-out waited about its 2 s, and the upper bound shows the
    // transfer did end.
    EXPECT_GE(tempo, 1500ms);
    EXPECT_LT(tempo, 30s);
    EXPECT_FALSE(fs::exists(local / "R0000001.WAV"));
    EXPECT_TRUE(SemTemporarios(local));
}

TEST_F(DownloadFTPClienteTest, ServidorQueNuncaSaudaEFalhaDeConexao) {
    ServidorFTPTeste srv(raiz, tmp.Caminho() / "srv", {"--fault", "no-greet"});
    ClienteFTP c(Opcoes(srv, 0, 2000));
    const auto inicio = std::chrono::steady_clock::now();
    try {
        c.Conecta();
        FAIL() << "connected to a server that never greets";
    } catch (const ErroFTP& e) {
        // A server that never sends its greeting fails as Conexao within the time-out and leaves
        // the client not connected.
        EXPECT_EQ(e.Classe(), ClasseErroFTP::Conexao) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, 30s);
    EXPECT_FALSE(c.Conectado());
}

TEST_F(DownloadFTPClienteTest, SenhaErradaNaoApareceNoTexto) {
    GravaTeste(pasta / "R0000001.WAV", "abc");
    ServidorFTPTeste srv(raiz, tmp.Caminho() / "srv");
    auto o = Opcoes(srv);
    o.senha = "Outr@SenhaSecreta";
    ClienteFTP c(o);
    try {
        c.Conecta();
        FAIL() << "a wrong password was accepted";
    } catch (const ErroFTP& e) {
        EXPECT_EQ(e.Classe(), ClasseErroFTP::Conexao);
        // Neither the wrong password nor the user name may appear in the error text.
        EXPECT_THAT(e.what(), ::testing::Not(::testing::HasSubstr("Outr@SenhaSecreta")));
        EXPECT_THAT(e.what(), ::testing::Not(::testing::HasSubstr(srv.Usuario())));
    }
    // Url(kPasta) must not contain the credentials either.
    EXPECT_THAT(c.Url(kPasta), ::testing::Not(::testing::HasSubstr(srv.Usuario())));
}

TEST_F(DownloadFTPClienteTest, UsuarioVazioEntraComoAnonimo) {
    GravaTeste(pasta / "R0000001.WAV", "abc");
    // The server's only user is "anonymous" with the password "anonymous".
    ServidorFTPTeste srv(raiz, tmp.Caminho() / "srv", {}, "anonymous", "anonymous");
    auto o = Opcoes(srv);
    o.usuario.clear();
    o.senha = "ignorada";
    ClienteFTP c(o);
    // The login succeeds although o.senha is not the server's password, so an empty user makes the
    // client log in as anonymous without sending the given password.
    c.Conecta();
    EXPECT_EQ(c.Lista(kPasta).size(), 1u);
}

TEST_F(DownloadFTPClienteTest, ParadaPeloServicoInterrompeATransferencia) {
    GravaTeste(pasta / "R0000001.WAV", Bytes(400000, 'z'));
    ServidorFTPTeste srv(raiz, tmp.Caminho() / "srv", {"--fault", "stall:R0000001.WAV:100000"});
    auto o = Opcoes(srv);
    const auto inicio = std::chrono::steady_clock::now();
    // parar turns true after 500 ms. With a 10 s time-out and a stalled server, only that callback
    // can end the transfer this early, and it must come back as Parada.
    o.parar = [&] { return std::chrono::steady_clock::now() - inicio > 500ms; };
    ClienteFTP c(o);
    c.Conecta();
    try {
        c.Baixa(kPasta, "R0000001.WAV", local / "R0000001.WAV", 400000, std::nullopt);
        FAIL();
    } catch (const ErroFTP& e) {
        EXPECT_EQ(e.Classe(), ClasseErroFTP::Parada) << e.what();
    }
    EXPECT_TRUE(SemTemporarios(local));
}

struct CasoTLS {
    const char* servidor;  // "" plain, or the --tls mode
    int seguranca;
    bool conecta;
};

class DownloadFTPTLSTest : public DownloadFTPClienteTest,
                           public ::testing::WithParamInterface<CasoTLS> {};

TEST_P(DownloadFTPTLSTest, ModosDeSeguranca) {
    const auto caso = GetParam();
    GravaTeste(pasta / "R0000001.WAV", Bytes(70000, 't'));
    std::vector<std::string> op;
    // A mode name starts the server with --tls in that mode, and an empty name leaves the server
    // plain.
    if (*caso.servidor) op = {"--tls", caso.servidor};
    ServidorFTPTeste srv(raiz, tmp.Caminho() / "srv", op);
    ClienteFTP c(Opcoes(srv, caso.seguranca, 3000));
    bool conectou = false;
    try {
        c.Conecta();
        const auto lista = c.Lista(kPasta);
        ASSERT_EQ(lista.size(), 1u);
        c.Baixa(kPasta, "R0000001.WAV", local / "R0000001.WAV", *lista[0].tamanho,
                lista[0].modificacao);
        EXPECT_TRUE(LeTudo(local / "R0000001.WAV") == Bytes(70000, 't'));
        conectou = true;
    } catch (const ErroFTP& e) {
        EXPECT_EQ(e.Classe(), ClasseErroFTP::Conexao) << e.what();
        // A refused TLS setup is a Conexao error, and its text must not show the password.
        EXPECT_THAT(e.what(), ::testing::Not(::testing::HasSubstr(srv.Senha())));
    }
    EXPECT_EQ(conectou, caso.conecta);
}

INSTANTIATE_TEST_SUITE_P(
    Tabela, DownloadFTPTLSTest,
    ::testing::Values(CasoTLS{"", 0, true}, CasoTLS{"", 1, true}, CasoTLS{"", 2, false},
                      CasoTLS{"", 3, false}, CasoTLS{"explicit", 0, true},
                      CasoTLS{"explicit", 1, true}, CasoTLS{"explicit", 2, true},
                      CasoTLS{"explicit", 3, false}, CasoTLS{"required", 0, false},
                      CasoTLS{"required", 1, true}, CasoTLS{"required", 2, true},
                      CasoTLS{"implicit", 0, false}, CasoTLS{"implicit", 2, false},
                      CasoTLS{"implicit", 3, true}));

// ---- Uploads ----------------------------------------------------------------

namespace {

// Every file of a server folder: name -> bytes.
std::map<std::string, std::string> NoServidor(const fs::path& pasta) {
    std::map<std::string, std::string> r;
    // Only files directly in the folder are read, and subfolders are ignored.
    for (const auto& e : fs::directory_iterator(pasta))
        if (e.is_regular_file()) r[e.path().filename().string()] = LeTudo(e.path());
    return r;
}

}  // namespace

// An upload is cut only when nothing moves: a slow server that keeps reading
// takes the whole file, however long it lasts past the time-out.
TEST_F(DownloadFTPClienteTest, EnvioLentoComDadosFluindoChegaInteiro) {
    struct Caso {
        int taxa;  // bytes a second the server reads
        int timeoutMs;
        std::size_t bytes;
    };
    const fs::path pastaSrv = raiz / "ENVIO";
    // Each transfer lasts about twice its time-out; the time-outs leave room
    // for a busy machine, where the server may not read for a moment.
    for (const Caso c : {Caso{256 * 1024, 4000, 2048 * 1024}, Caso{128 * 1024, 3000, 768 * 1024}}) {
        SCOPED_TRACE(c.taxa);
        // The folder is emptied for each case, so the check below sees only this upload.
        fs::remove_all(pastaSrv);
        fs::create_directories(pastaSrv);
        const std::string dados = Bytes(c.bytes, 'e');
        GravaTeste(local / "R0000001.WAV", dados);
        ServidorFTPTeste srv(raiz, tmp.Caminho() / "srv", {"--throttle", std::to_string(c.taxa)});
        ClienteFTP cli(Opcoes(srv, 0, c.timeoutMs));
        cli.Conecta();
        try {
            EXPECT_EQ(cli.Envia("/ENVIO", "R0000001.WAV", local / "R0000001.WAV"),
                      static_cast<std::int64_t>(c.bytes));
        } catch (const ErroFTP& e) {
            // ADD_FAILURE instead of FAIL lets the check of the server folder still run after an
            // error.
            ADD_FAILURE() << e.what();
        }
        EXPECT_TRUE(MesmosArquivos(NoServidor(pastaSrv), {{"R0000001.WAV", dados}}));
    }
}

// A server that will not rename the upload over the old copy never ends with
// fewer copies than it had: the old one stays (or is set aside until the new
// one has its name), and so does the whole new one.
TEST_F(DownloadFTPClienteTest, RenomeacaoRecusadaNaoApagaCopias) {
    struct Caso {
        const char* opcao;
        bool renomeia;  // the server renames, only not over a file
    };
    const fs::path pastaSrv = raiz / "ENVIO";
    const std::string novo = Bytes(5000, 'n');
    GravaTeste(local / "R0000001.WAV", novo);
    for (const Caso c : {Caso{"--refuse-rename", false}, Caso{"--rename-no-replace", true}}) {
        SCOPED_TRACE(c.opcao);
        fs::remove_all(pastaSrv);
        // The old copy is written to the server folder before the upload, so the rename has a file
        // to replace.
        GravaTeste(pastaSrv / "R0000001.WAV", "copia anterior");
        ServidorFTPTeste srv(raiz, tmp.Caminho() / "srv", {c.opcao});
        ClienteFTP cli(Opcoes(srv));
        cli.Conecta();
        if (c.renomeia) {
            // A server that renames, but not over an existing file, still ends with only the new
            // content under the name and no temporary left.
            EXPECT_EQ(cli.Envia("/ENVIO", "R0000001.WAV", local / "R0000001.WAV"), 5000);
            EXPECT_TRUE(MesmosArquivos(NoServidor(pastaSrv), {{"R0000001.WAV", novo}}));
            continue;
        }
        try {
            cli.Envia("/ENVIO", "R0000001.WAV", local / "R0000001.WAV");
            ADD_FAILURE() << "a refused rename came through";
        } catch (const ErroFTP& e) {
            // The refusal is a file problem, and the text carries the server's 550 reply.
            EXPECT_EQ(e.Classe(), ClasseErroFTP::Arquivo) << e.what();
            EXPECT_THAT(e.what(), ::testing::HasSubstr("550"));
        }
        // After a refused rename both copies stay: the old one under its name and the whole new
        // one under the client's temporary upload name.
        EXPECT_TRUE(MesmosArquivos(NoServidor(pastaSrv),
                                   {{"R0000001.WAV", "copia anterior"},
                                    {ClienteFTP::NomeTemporarioEnvio("R0000001.WAV"), novo}}));
    }
}

// A full server refuses the upload once it has it: the refusal is the
// server's own answer (not a lost connection), the partial file goes, and the
// connection serves the next file.
TEST_F(DownloadFTPClienteTest, ServidorCheioRecusaComSuaRespostaSemDeixarParcial) {
    const fs::path pastaSrv = raiz / "ENVIO";
    fs::create_directories(pastaSrv);
    GravaTeste(local / "R0000001.WAV", Bytes(300000, 'c'));
    GravaTeste(local / "R0000002.WAV", Bytes(1000, 'd'));
    // The server reports a full disk after 100000 of the 300000 bytes of R0000001.
    ServidorFTPTeste srv(raiz, tmp.Caminho() / "srv", {"--fault-stor", "full:R0000001:100000"});
    ClienteFTP cli(Opcoes(srv));
    cli.Conecta();
    try {
        cli.Envia("/ENVIO", "R0000001.WAV", local / "R0000001.WAV");
        ADD_FAILURE() << "an upload to a full server came through";
    } catch (const ErroFTP& e) {
        EXPECT_EQ(e.Classe(), ClasseErroFTP::Arquivo) << e.what();
        EXPECT_THAT(e.what(), ::testing::HasSubstr("426 No space left on device"));
    }
    // The partial upload is gone from the server folder.
    EXPECT_TRUE(NoServidor(pastaSrv).empty());
    // The same connection, with no new Conecta, must carry the next upload.
    EXPECT_EQ(cli.Envia("/ENVIO", "R0000002.WAV", local / "R0000002.WAV"), 1000);
    EXPECT_EQ(NoServidor(pastaSrv).size(), 1u);
}
