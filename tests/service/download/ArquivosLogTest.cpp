// Every log and trace the service writes names hosts, users and numbers: each
// is created for the owner and the group only (0640, whatever the umask lets
// through), and one found with wider rights (an older version, a copy, a hand
// edit) is narrowed the next time it is written.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/pabx/PABX.h"
#include "service/VerificaSDCard.h"
#include "tests/service/download/ExecucaoTransferencia.h"
#include "tests/service/download/ServidorFTPTeste.h"
#include "tests/support/PastaTemporaria.h"
#include "tools/pabx-sim/Simulator.h"

using namespace comum;
using namespace pabx;
using namespace servico;

namespace fs = std::filesystem;

namespace {

// The files of `pasta` whose names start with `prefixo`.
std::vector<fs::path> ArquivosCom(const fs::path& pasta, const std::string& prefixo) {
    std::vector<fs::path> r;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(pasta, ec))
        if (e.is_regular_file() && e.path().filename().string().starts_with(prefixo))
            r.push_back(e.path());
    return r;
}

unsigned Modo(const fs::path& arquivo) {
    struct stat st {};
    return ::stat(arquivo.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// One session with trace against the simulated unit: connection, login and
// the parameters (a PROG data block, dumped beside the trace).
void SessaoComTrace(const pabxsim::Simulator& sim, const std::string& senha,
                    const fs::path& pasta) {
    EventoPABX evento;
    TPABX link;
    link.FTempoLimite = 5;
    link.FEvento = &evento;
    link.FEnderecoIP = "127.0.0.1";
    link.FPorta = static_cast<std::uint16_t>(sim.Port());
    link.FSenha = senha;
    link.FPastaPABX = pasta.string() + "/";
    link.FTrace = true;
    link.Conecta();
    EXPECT_TRUE(link.AguardaResposta() && link.FEstadoLink == elConectado);
    link.FStatusPROG.Esvazia();
    EXPECT_TRUE(link.EnviaLogin() && link.AguardaResposta());
    link.FStatusPROG.Esvazia();
    EXPECT_TRUE(link.PedeParametros() && link.AguardaResposta());
    link.Desconecta();
}

}  // namespace

TEST(ArquivosLog, CriadosSoParaDonoEGrupoEOsMaisAbertosSaoEstreitados) {
    PastaTemporaria tmp;
    const fs::path prog = tmp.Caminho() / "prog";
    const fs::path pastaPABX = prog / "PABX001";
    ExecucaoFTPTeste exec{prog};
    exec.config->FTPTimeOut = 2000;

    // The unit: its control link and an FTP server that never greets, so
    // the run writes its error mail.
    pabxsim::Scenario cenario;
    cenario.password = "4321";
    cenario.store = tmp.Caminho() / "loja";
    fs::create_directories(cenario.store);
    pabxsim::Simulator sim(cenario);
    sim.Start();
    ServidorFTPTeste ftp(cenario.store, tmp.Caminho() / "srv", {"--fault", "no-greet"});

    DadosVerificaSDCard dados;
    dados.CodigoPABX = 1;
    dados.MascaraLog = 31;
    dados.PastaPABX = pastaPABX.string() + "/";
    TPABXVerificaSDCard sdcard(dados, ContextoSDCard{exec.banco, exec.alertas, 7});

    struct Caso {
        const char* nome;
        fs::path pasta;
        std::string prefixo;
        std::function<void()> escreve;
        bool substituido = false;  // each write puts a new file in its place
    };
    const std::vector<Caso> casos = {
        {"service log", prog, "GRV", [&] { exec.log.Log(LogSempre, false, "linha"); }},
        {"run's import log", pastaPABX, "IMP",
         [&] { exec.Cria(1, pastaPABX)->Log(LogSempre, false, "linha"); }},
        {"SD-card log", pastaPABX, "SDCard", [&] { sdcard.Log("linha"); }},
        {"FTP error mail", pastaPABX, "MAIL",
         [&] {
             auto r = exec.Cria(1, pastaPABX);
             r->Unidade().FTPHost = "127.0.0.1";
             r->Unidade().FTPPorta = static_cast<std::uint16_t>(ftp.Porta());
             r->Unidade().FTPUsuario = ftp.Usuario();
             r->Unidade().FTPSenha = ftp.Senha();
             EXPECT_FALSE(r->Transferencia().DownloadFTP());
         }},
        {"link trace", tmp.Caminho() / "trace", "COM_",
         [&] { SessaoComTrace(sim, cenario.password, tmp.Caminho() / "trace"); }},
        {"link block dump", tmp.Caminho() / "dump", "S0",
         [&] { SessaoComTrace(sim, cenario.password, tmp.Caminho() / "dump"); }, true},
    };
    for (const Caso& c : casos) fs::create_directories(c.pasta);

    const mode_t antes = ::umask(022);
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        c.escreve();
        auto arquivos = ArquivosCom(c.pasta, c.prefixo);
        ASSERT_FALSE(arquivos.empty());
        for (const auto& a : arquivos) EXPECT_EQ(Modo(a), 0640u) << a << " as created";

        for (const auto& a : arquivos) fs::permissions(a, fs::perms(0666));
        c.escreve();
        arquivos = ArquivosCom(c.pasta, c.prefixo);
        ASSERT_FALSE(arquivos.empty());
        for (const auto& a : arquivos) EXPECT_EQ(Modo(a), 0640u) << a << " written again";
        // Narrowing takes rights away and never adds one.
        for (const auto& a : arquivos) fs::permissions(a, fs::perms(0600));
        c.escreve();
        for (const auto& a : ArquivosCom(c.pasta, c.prefixo))
            EXPECT_EQ(Modo(a), c.substituido ? 0640u : 0600u) << a << " narrower before";
    }
    ::umask(antes);
}
