// The download run's FTP walk and USB copy against the simulated unit's FTP
// server: what arrives, what is refused, what stays at the unit, the error
// mail, the window end.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "service/download/ClienteFTP.h"
#include "tests/support/PastaTemporaria.h"
#include "tests/service/download/ExecucaoTransferencia.h"
#include "tests/service/download/ServidorFTPTeste.h"

using namespace comum;
using namespace servico;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Fills n bytes with a pattern that depends on position, so a chunk written at the wrong offset or
// lost shows up as a mismatch. For example, seed 'a' gives 'a', 'h', 'o' at offsets 0 to 2. The i
// >> 8 term shifts each 256-byte block, so blocks are not copies of one another.
std::string Bytes(std::size_t n, char semente) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(semente + i * 7 + (i >> 8));
    return s;
}

class DownloadFTPCaminhada : public ::testing::Test {
  protected:
    PastaTemporaria tmp;
    // The simulated server serves this folder as its root. Each test writes the unit's recordings
    // here before starting the server.
    fs::path loja = tmp.Caminho() / "loja";                   // the unit's store (FTP root)
    fs::path pastaPABX = tmp.Caminho() / "prog" / "PABX001";  // the run's working folder
    // This is one device folder of the store. Local() is where the run must place the same tree
    // under the working folder.
    fs::path gr = loja / "NORVIKA" / "AUDIOREC" / "GR050324" / "X0001000";
    ExecucaoFTPTeste exec{tmp.Caminho() / "prog"};

    // Builds run number 1 on the working folder and points its unit at the local server's port and
    // credentials. Tests that need other credentials change them on the returned run before
    // calling DownloadFTP.
    std::unique_ptr<TPABXDownloadFTP> Execucao(const ServidorFTPTeste& srv) {
        auto r = exec.Cria(1, pastaPABX);
        r->Unidade().FTPHost = "127.0.0.1";
        r->Unidade().FTPPorta = static_cast<std::uint16_t>(srv.Porta());
        r->Unidade().FTPUsuario = srv.Usuario();
        r->Unidade().FTPSenha = srv.Senha();
        return r;
    }
    fs::path Local() const { return pastaPABX / "NORVIKA" / "AUDIOREC" / "GR050324" / "X0001000"; }
    // Returns the first file in the working folder whose name starts with MAIL, or an empty string
    // when the run wrote none.
    std::string Mail() const {
        for (const auto& e : fs::directory_iterator(pastaPABX))
            if (e.path().filename().string().starts_with("MAIL")) return LeTudo(e.path());
        return {};
    }
};

}  // namespace

class DownloadFTPNomesHostis : public DownloadFTPCaminhada,
                               public ::testing::WithParamInterface<bool> {};

// Hostile names reach the run in two ways: as real files in the store and as entries of a forged
// listing. Safe names must arrive intact; every other name must be refused without writing outside
// the working folder.
TEST_P(DownloadFTPNomesHostis, RecusadosNadaSaiDaPastaORestoChega) {
    GravaTeste(gr / "R0000001.WAV", Bytes(3000, 'a'));
    GravaTeste(gr / "R0000001.XML", "<xml/>");
    // This name differs from R0000001.WAV only by case. It is expected to be refused and named in
    // the mail rather than overwrite the recording.
    GravaTeste(gr / "r0000001.wav", "gemeo");  // a case twin of the recording
    GravaTeste(gr / "R 0000002.WAV", Bytes(100, 'b'));
    GravaTeste(gr / "#R%3.WAV", Bytes(10, 'c'));
    GravaTeste(loja / "segredo.txt", "fora da loja");
    // This is a link in the store that leads out of it. The run must not bring its target into the
    // working folder.
    fs::create_symlink("/etc/passwd", gr / "R0000004.WAV");
    const auto listagem = tmp.Caminho() / "listagem.json";
    // This listing is handed to the server for the device folder. It carries parent and absolute
    // paths, both slash kinds, NUL, CR/LF and an empty name, so the run's own checks are exercised
    // whatever the real files are.
    GravaTeste(listagem, R"({"NORVIKA/AUDIOREC/GR050324/X0001000": [
        {"name": "..", "type": "dir"}, {"name": ".", "type": "dir"},
        {"name": "../../x", "size": 3}, {"name": "a/b", "size": 3},
        {"name": "/etc/x", "size": 3}, {"name": "a\\b", "size": 3},
        {"name": "R5\u0000.WAV", "size": 3}, {"name": "R6\r\n.WAV", "size": 3},
        {"name": "../../../fora", "type": "dir"}, {"name": "", "size": 1}]})");
    std::vector<std::string> op = {"--listing", listagem.string()};
    // With the parameter set, the server is started without MLSD, so the same names also pass
    // through the plain LIST path.
    if (GetParam()) op.push_back("--no-mlsd");
    ServidorFTPTeste srv(loja, tmp.Caminho() / "srv", op);
    // This is a snapshot of every file before the run. Only files the run created are judged
    // below.
    const auto antes = ArquivosDaArvore(tmp.Caminho());
    auto r = Execucao(srv);
    EXPECT_TRUE(r->Transferencia().DownloadFTP());

    EXPECT_TRUE(LeTudo(Local() / "R0000001.WAV") == Bytes(3000, 'a'));
    EXPECT_EQ(LeTudo(Local() / "R0000001.XML"), "<xml/>");
    EXPECT_TRUE(LeTudo(Local() / "R 0000002.WAV") == Bytes(100, 'b'));
    EXPECT_TRUE(LeTudo(Local() / "#R%3.WAV") == Bytes(10, 'c'));
    EXPECT_FALSE(fs::exists(Local() / "r0000001.wav"));
    // Whatever the listing said, every new file is inside PastaPABX/NORVIKA,
    // or is the run's error mail.
    for (const auto& f : ArquivosDaArvore(tmp.Caminho())) {
        if (antes.count(f)) continue;
        // the store's copy, or the run's own logs and mail
        const bool dentro =
            f.starts_with("prog/PABX001/NORVIKA/") ||
            (f.starts_with("prog/PABX001/") && f.find('/', 13) == std::string::npos) ||
            (f.starts_with("prog/") && f.find('/', 5) == std::string::npos);
        EXPECT_TRUE(dentro) << f;
    }
    const std::string mail = Mail();
    EXPECT_THAT(mail, HasSubstr("Nome de arquivo recusado"));
    EXPECT_THAT(mail, HasSubstr("../../x"));
    EXPECT_THAT(mail, HasSubstr("r0000001.wav"));
    // The mail may describe refusals but must never carry the server's password.
    EXPECT_THAT(mail, Not(HasSubstr(srv.Senha())));
    EXPECT_GE(exec.fila->Quantidade(), 1u);
    EXPECT_EQ(r->Historico().DWN_RESULTADO, ResultadoSucesso);
}

// Runs the hostile-name test twice, with the parameter false and then true.
INSTANTIATE_TEST_SUITE_P(MLSDeLIST, DownloadFTPNomesHostis, ::testing::Bool());

// The 5 GiB file is sparse, so it takes almost no disk. Its size still exceeds any 32-bit count,
// and the total must keep every byte.
TEST_F(DownloadFTPCaminhada, ArquivoEsparsoDe5GiBContaTodosOsBytes) {
    fs::create_directories(gr);
    { std::ofstream f(gr / "R0000001.WAV"); }
    // 5368709120 bytes is 5 GiB. Adding the 5-byte XML gives the 5368709125 expected below.
    fs::resize_file(gr / "R0000001.WAV", 5368709120ULL);
    GravaTeste(gr / "R0000001.XML", "12345");
    ServidorFTPTeste srv(loja, tmp.Caminho() / "srv");
    auto r = Execucao(srv);
    OpcoesFTP o;
    o.host = "127.0.0.1";
    o.porta = srv.Porta();
    o.usuario = srv.Usuario();
    o.senha = srv.Senha();
    // The size walk needs a client that is already connected, so the test builds and connects one
    // apart from the run.
    ClienteFTP ftp(o);
    ftp.Conecta();
    EXPECT_EQ(r->Transferencia().CalculaTamanhoFTP(ftp, "/NORVIKA"), 5368709125LL);
    // The size walk also sets the count of files to fetch: one WAV and one XML.
    EXPECT_EQ(r->Historico().DWN_ARQBAIXAR, 2);
}

TEST_F(DownloadFTPCaminhada, CorteUmaVezReconectaEChegaInteiro) {
    GravaTeste(gr / "R0000001.WAV", Bytes(300000, 'd'));
    GravaTeste(gr / "R0000001.XML", "<a/>");
    GravaTeste(gr / "R0000002.WAV", Bytes(1000, 'e'));
    // The server drops the control connection once while sending the large WAV. One retry must
    // then bring the file whole.
    ServidorFTPTeste srv(loja, tmp.Caminho() / "srv",
                         {"--fault", "cut-control:R0000001.WAV:100000:1"});
    auto r = Execucao(srv);
    EXPECT_TRUE(r->Transferencia().DownloadFTP());
    EXPECT_TRUE(LeTudo(Local() / "R0000001.WAV") == Bytes(300000, 'd'));
    EXPECT_EQ(r->Historico().DWN_ARQBAIXADO, 3) << Mail();
    EXPECT_EQ(r->Historico().DWN_FALHASDOWN, 0);
    // The sum is the three files' bytes: 300000 for the first WAV, 4 for "<a/>" and 1000 for the
    // second WAV.
    EXPECT_EQ(r->Historico().DWN_BYTESBAIXADO, 300000 + 4 + 1000);
    // No name holding '~' may remain in the copied tree after the retry.
    EXPECT_THAT(ArquivosDaArvore(pastaPABX / "NORVIKA"), ::testing::Each(Not(HasSubstr("~"))));
}

TEST_F(DownloadFTPCaminhada, CorteDuasVezesDesisteMantemNaUnidadeEVemInteiroDepois) {
    GravaTeste(gr / "R0000001.WAV", Bytes(300000, 'f'));
    GravaTeste(gr / "R0000001.XML", "<a/>");
    GravaTeste(gr / "R0000002.WAV", Bytes(1000, 'g'));
    {
        // This fault cuts the data connection twice on the same file, so this run gives up on it.
        ServidorFTPTeste srv(loja, tmp.Caminho() / "srv",
                             {"--fault", "cut-data:R0000001.WAV:100000:2"});
        auto r = Execucao(srv);
        // The run still succeeds, because the other files arrived and can be imported.
        EXPECT_TRUE(r->Transferencia().DownloadFTP());  // the others came: importable
        EXPECT_FALSE(fs::exists(Local() / "R0000001.WAV"));
        EXPECT_TRUE(fs::exists(Local() / "R0000002.WAV"));  // the walk went on
        EXPECT_EQ(r->Historico().DWN_FALHASDOWN, 1);
        EXPECT_THAT(Mail(), HasSubstr("R0000001.WAV"));
        EXPECT_TRUE(fs::exists(gr / "R0000001.WAV"));  // still at the unit
    }
    // A fresh server on the same store, with no fault and a new server folder, must now deliver
    // the file that was left behind.
    ServidorFTPTeste srv(loja, tmp.Caminho() / "srv2");
    auto r = Execucao(srv);
    EXPECT_TRUE(r->Transferencia().DownloadFTP());
    EXPECT_TRUE(LeTudo(Local() / "R0000001.WAV") == Bytes(300000, 'f'));
    EXPECT_EQ(r->Historico().DWN_FALHASDOWN, 0);
}

TEST_F(DownloadFTPCaminhada, TransferenciaParadaCadaTentativaAcabaNoLimite) {
    GravaTeste(gr / "R0000001.WAV", Bytes(300000, 'h'));
    GravaTeste(gr / "R0000001.XML", "<a/>");
    // The timeout is 2000 ms with two tries. The stalled file must therefore cost about 4 s before
    // the run gives up.
    exec.config->FTPTimeOut = 2000;
    exec.config->FTPTentaDownload = 2;
    ServidorFTPTeste srv(loja, tmp.Caminho() / "srv", {"--fault", "stall:R0000001.WAV:100000"});
    auto r = Execucao(srv);
    const auto inicio = std::chrono::steady_clock::now();
    r->Transferencia().DownloadFTP();
    const auto tempo = std::chrono::steady_clock::now() - inicio;
    // The 3 s floor leaves slack under the two 2 s tries. The 90 s ceiling catches a transfer that
    // never times out.
    EXPECT_GE(tempo, 3s);  // two tries of about two seconds each
    EXPECT_LT(tempo, 90s);
    EXPECT_FALSE(fs::exists(Local() / "R0000001.WAV"));
    EXPECT_EQ(r->Historico().DWN_FALHASDOWN, 1);
    EXPECT_TRUE(fs::exists(gr / "R0000001.WAV"));
}

TEST_F(DownloadFTPCaminhada, ServidorMudoNaoConectaEAvisa) {
    exec.config->FTPTimeOut = 2000;
    GravaTeste(gr / "R0000001.WAV", "x");
    // The server accepts the connection but never greets. The client must give up within the 2000
    // ms timeout and report it as a failed login.
    ServidorFTPTeste srv(loja, tmp.Caminho() / "srv", {"--fault", "no-greet"});
    auto r = Execucao(srv);
    EXPECT_FALSE(r->Transferencia().DownloadFTP());
    EXPECT_EQ(r->Historico().DWN_OPERATUAL, OpLoginRecusado);
    EXPECT_EQ(r->Historico().DWN_RESULTADO, ResultadoFalha);
    EXPECT_THAT(Mail(), HasSubstr("Não foi possível conectar FTP"));
    // Exactly one alert is queued. Its first line names the unit's number and description.
    ASSERT_EQ(exec.fila->Quantidade(), 1u);
    const auto alerta = exec.fila->RetiraPrimeiro();
    EXPECT_EQ(alerta->FCategoria, AlertaFalha);
    EXPECT_EQ(alerta->FLinhas.front(), "PABX 1 - Unidade de teste");
    // A failed connection must leave no store folder in the working folder.
    EXPECT_FALSE(fs::exists(pastaPABX / "NORVIKA"));
}

TEST_F(DownloadFTPCaminhada, SenhaErradaEmNenhumArquivoNemLinhaDeComando) {
    GravaTeste(gr / "R0000001.WAV", "x");
    ServidorFTPTeste srv(loja, tmp.Caminho() / "srv");
    auto r = Execucao(srv);
    // The unit's password is changed after the run is built, so the server refuses the login.
    r->Unidade().FTPSenha = "Senh@QueNaoPodeVazar";
    EXPECT_FALSE(r->Transferencia().DownloadFTP());
    // Every file the run left under prog is searched for the wrong password.
    for (const auto& f : ArquivosDaArvore(tmp.Caminho() / "prog"))
        EXPECT_THAT(LeTudo(tmp.Caminho() / "prog" / f), Not(HasSubstr("Senh@QueNaoPodeVazar")))
            << f;
    // Reads the command line of both the test process and the server process from /proc. Neither
    // may hold either password.
    for (const int pid : {static_cast<int>(::getpid()), srv.Pid()}) {
        const std::string linha = LeTudo("/proc/" + std::to_string(pid) + "/cmdline");
        EXPECT_THAT(linha, Not(HasSubstr(srv.Senha())));
        EXPECT_THAT(linha, Not(HasSubstr("Senh@QueNaoPodeVazar")));
    }
}

TEST_F(DownloadFTPCaminhada, FimDaJanelaEntreOWAVESeuXML) {
    for (const char* n : {"R0000001", "R0000002"}) {
        GravaTeste(gr / (std::string(n) + ".WAV"), Bytes(2000, 'i'));
        GravaTeste(gr / (std::string(n) + ".XML"), "<a/>");
    }
    ServidorFTPTeste srv(loja, tmp.Caminho() / "srv");
    auto r = Execucao(srv);
    // The window ends as soon as the first recording's audio has arrived.
    exec.relogio.Define([this] {
        return fs::exists(Local() / "R0000001.WAV") ? DataHora{2024, 3, 5, 23, 59, 30, 0}
                                                    : DataHora{2024, 3, 5, 10, 0, 0, 0};
    });
    EXPECT_TRUE(r->Transferencia().DownloadFTP());
    EXPECT_TRUE(fs::exists(Local() / "R0000001.WAV"));
    // The XML that belongs to a WAV already fetched is still brought after the window ends. The
    // second recording is not started.
    EXPECT_TRUE(fs::exists(Local() / "R0000001.XML"));  // its description still comes
    EXPECT_FALSE(fs::exists(Local() / "R0000002.WAV"));
    // Counts one window timeout for the run.
    EXPECT_EQ(r->Historico().DWN_TIMEOUT, 1);
    EXPECT_THAT(Mail(), HasSubstr("05/03/2024 00:00:00 - 05/03/2024 23:59:00"));
}

TEST_F(DownloadFTPCaminhada, UsuarioVazioEntraComoAnonimo) {
    GravaTeste(gr / "R0000001.WAV", "abc");
    // The server accepts only the anonymous user with the anonymous password.
    ServidorFTPTeste srv(loja, tmp.Caminho() / "srv", {}, "anonymous", "anonymous");
    auto r = Execucao(srv);
    // Clearing both of the unit's credentials must make the client log in as anonymous.
    r->Unidade().FTPUsuario.clear();
    r->Unidade().FTPSenha.clear();
    EXPECT_TRUE(r->Transferencia().DownloadFTP());
    EXPECT_EQ(LeTudo(Local() / "R0000001.WAV"), "abc");
}

// A unit's recording board carries a self-made certificate: its FTPS is not
// checked, whatever the backup's server settings say.
TEST_F(DownloadFTPCaminhada, FTPSDaUnidadeComCertificadoProprio) {
    GravaTeste(gr / "R0000001.WAV", "abc");
    ServidorFTPTeste srv(loja, tmp.Caminho() / "srv", {"--tls", "required"});
    // Certificate checking is switched on in the configuration, yet the unit's self-made
    // certificate must still be accepted.
    exec.config->BackupFTPVerificaCertificado = true;
    auto r = Execucao(srv);
    r->Unidade().FTPSeguranca = 2;
    EXPECT_TRUE(r->Transferencia().DownloadFTP());
    EXPECT_EQ(LeTudo(Local() / "R0000001.WAV"), "abc");
}

TEST_F(DownloadFTPCaminhada, CopiaUSBPulaLigacoesEEspeciais) {
    const fs::path usb = tmp.Caminho() / "usb";
    // The drive's folders are in lower case. The copy must still land under NORVIKA in the working
    // folder.
    const fs::path grUSB = usb / "norvika" / "audiorec" / "GR050324" / "X0001000";
    GravaTeste(grUSB / "R0000001.WAV", Bytes(500, 'j'));
    GravaTeste(grUSB / "R0000001.XML", "<a/>");
    GravaTeste(tmp.Caminho() / "fora.txt", "fora");
    fs::create_symlink(tmp.Caminho() / "fora.txt", grUSB / "R0000002.WAV");
    fs::create_directory_symlink(tmp.Caminho(), grUSB / "LIGADA");
    // A FIFO would block a plain read forever. The copy must skip it rather than open it.
    ASSERT_EQ(::mkfifo((grUSB / "R0000003.WAV").c_str(), 0600), 0);
    GravaTeste(grUSB / "R0000004.WAV", "sem leitura");
    ::chmod((grUSB / "R0000004.WAV").c_str(), 0);
    const bool root = ::geteuid() == 0;
    auto r = exec.Cria(1, pastaPABX);
    // Copies the drive's store straight into the working folder. Both paths end in '/'.
    r->Transferencia().CopiaPasta((usb / "norvika").string() + "/",
                                  r->Unidade().PastaPABX + "NORVIKA/");
    const fs::path local = pastaPABX / "NORVIKA" / "AUDIOREC" / "GR050324" / "X0001000";
    EXPECT_TRUE(LeTudo(local / "R0000001.WAV") == Bytes(500, 'j'));
    EXPECT_TRUE(fs::exists(local / "R0000001.XML"));
    EXPECT_FALSE(fs::exists(local / "R0000002.WAV"));
    EXPECT_FALSE(fs::exists(local / "R0000003.WAV"));
    EXPECT_FALSE(fs::exists(local / "LIGADA"));
    // Root bypasses mode 0, so the unreadable file is copied only when the test runs as root. This
    // changes the count by one.
    EXPECT_EQ(fs::exists(local / "R0000004.WAV"), root);  // root reads it anyway
    EXPECT_EQ(r->Historico().DWN_ARQBAIXADO, root ? 3 : 2);
    // The expected size is 500 (WAV) + 4 ("<a/>") + 11 ("sem leitura"). The unreadable file still
    // counts by its size, the FIFO adds nothing, and the link's 4-byte target "fora" is not
    // counted.
    EXPECT_EQ(r->Transferencia().TamanhoPasta((usb / "norvika").string()), 500 + 4 + 11);
}

namespace {

// Folders below `raiz` more than `limite` levels down.
std::vector<std::string> PastasAlemDe(const fs::path& raiz, int limite) {
    // A missing root gives an empty list rather than an iterator error.
    std::vector<std::string> r;
    if (!fs::exists(raiz)) return r;
    for (auto it = fs::recursive_directory_iterator(raiz); it != fs::recursive_directory_iterator();
         ++it)
        if (it->is_directory() && it.depth() >= limite) {
            r.push_back(fs::relative(it->path(), raiz).string());
            // Stops the walk at the first folder that is too deep, so each deep branch is listed
            // once.
            it.disable_recursion_pending();
        }
    return r;
}

// Concatenates every file in the working folder whose name starts with IMP.
std::string LinhasIMP(const fs::path& pastaPABX) {
    std::string r;
    for (const auto& e : fs::directory_iterator(pastaPABX))
        if (e.path().filename().string().starts_with("IMP")) r += LeTudo(e.path());
    return r;
}

}  // namespace

// The drive's store is the real folder NORVIKA (in any case) of the drive's
// folder, never one reached through a link: a link of that name leading out
// of the drive is refused and nothing is copied; a plain file of that name
// does not hide the folder beside it. Control: a drive folder that is itself
// a link is read as ever.
TEST_F(DownloadFTPCaminhada, CopiaUSBSoDaPastaRealDaLoja) {
    // Each case pairs a drive layout, built below disco and fora, with whether CopiaUSB must
    // report a copy.
    struct Caso {
        const char* nome;
        std::function<std::string(const fs::path& disco, const fs::path& fora)> prepara;
        bool copia;
    };
    const auto grava = [](const fs::path& pasta) {
        const fs::path g = pasta / "AUDIOREC" / "GR050324" / "X0001000";
        GravaTeste(g / "R0000001.WAV", Bytes(300, 'u'));
        GravaTeste(g / "R0000001.XML", "<a/>");
    };
    const std::vector<Caso> casos = {
        {"ligação NORVIKA para fora do disco",
         [&](const fs::path& disco, const fs::path& fora) {
             grava(fora / "NORVIKA");
             fs::create_directories(disco);
             fs::create_directory_symlink(fora / "NORVIKA", disco / "NORVIKA");
             return disco.string() + "/";
         },
         false},
        {"arquivo NORVIKA ao lado da pasta Norvika",
         [&](const fs::path& disco, const fs::path&) {
             grava(disco / "Norvika");
             GravaTeste(disco / "NORVIKA", "arquivo");
             return disco.string() + "/";
         },
         true},
        {"pasta do disco que é uma ligação",
         [&](const fs::path& disco, const fs::path& fora) {
             grava(fora / "NORVIKA");
             fs::create_directory_symlink(fora, disco);
             return disco.string() + "/";
         },
         true},
    };
    const std::set<std::string> esperados{"AUDIOREC/GR050324/X0001000/R0000001.WAV",
                                          "AUDIOREC/GR050324/X0001000/R0000001.XML"};
    int n = 0;
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        // The working folder is emptied before each case, so one case's files cannot satisfy the
        // next.
        fs::remove_all(pastaPABX);
        // Each case gets its own numbered disco and fora folders, so links from earlier cases
        // cannot interfere.
        const fs::path disco = tmp.Caminho() / ("disco" + std::to_string(++n));
        const fs::path fora = tmp.Caminho() / ("fora" + std::to_string(n));
        const std::string raiz = caso.prepara(disco, fora);
        // Together with the check at the end, this proves the copy neither writes nor removes
        // anything in the folder outside the drive.
        const auto antes = ArquivosDaArvore(fora);
        auto r = exec.Cria(1, pastaPABX);
        // The returned flag must match whether the store was accepted.
        EXPECT_EQ(r->Transferencia().CopiaUSB(raiz), caso.copia);
        if (caso.copia) {
            EXPECT_EQ(ArquivosDaArvore(pastaPABX / "NORVIKA"), esperados);
            EXPECT_EQ(r->Historico().DWN_RESULTADO, ResultadoSucesso);
        } else {
            EXPECT_THAT(ArquivosDaArvore(pastaPABX / "NORVIKA"), ::testing::IsEmpty());
            EXPECT_EQ(r->Historico().DWN_ARQBAIXADO, 0);
            // A refused link is logged with the drive root followed by NORVIKA, and it is kept at
            // the unit.
            EXPECT_THAT(LinhasIMP(pastaPABX),
                        HasSubstr("Entrada ignorada, mantida no PABX: " + raiz + "NORVIKA"));
        }
        EXPECT_EQ(ArquivosDaArvore(fora), antes);
    }
}

// A name the working folder cannot hold beside its temporary name is left at
// the unit with a log line; the walk goes on to the next folder.
TEST_F(DownloadFTPCaminhada, NomeLongoDemaisFicaNaUnidadeECaminhadaSegue) {
    // Each case gives a name length and whether the name exists only in a forged listing. It also
    // says whether that name must arrive.
    struct Caso {
        std::size_t tamanho;
        bool listado;  // only in the listing (no file system holds it)
        bool baixa;
    };
    // 240 fits beside its temporary name. 250 and 255 exist on disk at the unit but leave no room
    // for the temporary name. 300 cannot exist on disk, so only the listing offers it.
    for (const Caso c : {Caso{240, false, true}, Caso{250, false, false}, Caso{255, false, false},
                         Caso{300, true, false}}) {
        SCOPED_TRACE(c.tamanho);
        fs::remove_all(loja);
        fs::remove_all(pastaPABX);
        // The name has tamanho - 4 X characters plus ".WAV", so it is exactly tamanho characters
        // long.
        const std::string longo = std::string(c.tamanho - 4, 'X') + ".WAV";
        GravaTeste(gr / "R0000001.WAV", Bytes(500, 'k'));
        GravaTeste(gr / "R0000001.XML", "<a/>");
        // A second device folder shows that the walk goes on after the refused name.
        GravaTeste(gr.parent_path() / "X0002000" / "R0000002.WAV", Bytes(700, 'l'));
        std::vector<std::string> op;
        if (c.listado) {
            const auto listagem = tmp.Caminho() / "longo.json";
            GravaTeste(listagem, R"({"NORVIKA/AUDIOREC/GR050324/X0001000": [{"name": ")" + longo +
                                     R"(", "size": 5}]})");
            op = {"--listing", listagem.string()};
        } else {
            GravaTeste(gr / longo, "longo");
        }
        // Each case uses its own server folder, named by its length.
        ServidorFTPTeste srv(loja, tmp.Caminho() / ("srv" + std::to_string(c.tamanho)), op);
        auto r = Execucao(srv);
        EXPECT_TRUE(r->Transferencia().DownloadFTP());
        EXPECT_TRUE(fs::exists(Local() / "R0000001.XML"));
        EXPECT_TRUE(LeTudo(Local().parent_path() / "X0002000" / "R0000002.WAV") == Bytes(700, 'l'));
        // With an error code, exists returns false instead of throwing when the name is longer
        // than the file system allows.
        std::error_code ec;  // a name longer than the file system holds
        EXPECT_EQ(fs::exists(Local() / longo, ec), c.baixa);
        EXPECT_EQ(r->Historico().DWN_RESULTADO, ResultadoSucesso);
        if (!c.baixa) {
            EXPECT_THAT(LinhasIMP(pastaPABX), HasSubstr(longo));
            // The names kept at the unit are stored relative to NORVIKA.
            EXPECT_TRUE(
                r->Transferencia().FicamNaUnidade.count("AUDIOREC/GR050324/X0001000/" + longo));
        }
        EXPECT_THAT(ArquivosDaArvore(pastaPABX / "NORVIKA"), ::testing::Each(Not(HasSubstr("~"))));
        // Only names that were really written to disk can be checked at the unit.
        if (!c.listado) {
            EXPECT_TRUE(fs::exists(gr / longo));
        }
    }
}

// The store has two folder levels under AUDIOREC: a deeper folder, or a link
// that the server lists as a folder and that leads back up the tree, is not
// walked, and its device folder is noted as keeping something at the unit.
TEST_F(DownloadFTPCaminhada, ProfundidadeLimitadaLacosEPastasFundas) {
    struct Caso {
        const char* nome;
        std::function<void(const fs::path&)> prepara;
        const char* pasta;
    };
    // LACO points to X0001000 itself, and VOLTA's "../.." climbs to AUDIOREC. Both would loop if
    // walked. The third case is a real folder two levels below the device folder.
    const std::vector<Caso> casos = {
        {"ligacao para a propria pasta",
         [](const fs::path& p) { fs::create_directory_symlink(".", p / "LACO"); }, "LACO"},
        {"ligacao para AUDIOREC",
         [](const fs::path& p) { fs::create_directory_symlink("../..", p / "VOLTA"); }, "VOLTA"},
        {"pastas reais mais fundas",
         [](const fs::path& p) { GravaTeste(p / "A" / "B" / "R0000009.WAV", "fundo"); }, "A"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        fs::remove_all(loja);
        fs::remove_all(pastaPABX);
        GravaTeste(gr / "R0000001.WAV", Bytes(500, 'm'));
        GravaTeste(gr / "R0000001.XML", "<a/>");
        // The extra entry is created inside the device folder, one level deeper than the store
        // allows.
        caso.prepara(gr);
        ServidorFTPTeste srv(loja, tmp.Caminho() / (std::string("srv-") + caso.pasta));
        auto r = Execucao(srv);
        EXPECT_TRUE(r->Transferencia().DownloadFTP());
        // Nothing deeper than the device folders may be created in the working folder.
        EXPECT_THAT(PastasAlemDe(pastaPABX / "NORVIKA", 3), ::testing::IsEmpty());
        EXPECT_EQ(ArquivosDaArvore(pastaPABX / "NORVIKA"),
                  (std::set<std::string>{"AUDIOREC/GR050324/X0001000/R0000001.WAV",
                                         "AUDIOREC/GR050324/X0001000/R0000001.XML"}));
        // R0000009.WAV in the deep folder is neither fetched nor counted to fetch.
        EXPECT_EQ(r->Historico().DWN_ARQBAIXAR, 2);
        // The refused subfolder is recorded with its trailing '/' as something kept at the unit.
        EXPECT_TRUE(r->Transferencia().FicamNaUnidade.count(
            std::string("AUDIOREC/GR050324/X0001000/") + caso.pasta + "/"));
    }
}
