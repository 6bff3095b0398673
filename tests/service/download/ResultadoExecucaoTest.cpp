// The outcome a whole run records in its statistics row (DWN_RESULTADO) when
// part of the unit's store could not be brought over or filed: the session
// with the simulated unit, the FTP transfer and the import into a unit
// database on the test server.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "tests/service/download/AmbienteDownload.h"
#include "tests/service/download/ServidorFTPTeste.h"
#include "tools/pabx-sim/Recordings.h"
#include "tools/pabx-sim/Simulator.h"

using namespace bd;
using namespace pabx;
using namespace servico;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

namespace {

// The run's row: DWN_RESULTADO and DWN_FALHASDOWN; -1 without a row.
std::pair<int, int> ResultadoDaLinha(AmbienteDownloadTeste& amb, int codigo) {
    Attachment att = amb.db.Conecta();
    Transaction tr(att, true);
    Statement st(tr, "SELECT DWN_RESULTADO, DWN_FALHASDOWN FROM DWNHISTORY WHERE PAB_CODIGO = ?");
    st.SetInt(0, codigo);
    Cursor c = st.Abre();
    if (!c.Proxima()) return {-1, -1};
    return {c.GetInt(0), c.GetInt(1)};
}

// What a case does to the store: the FTP server's options, the file or
// folder that must stay at the unit (the first recording when empty), the
// text that names the failure in the run's log and alert mail (none: the
// failure is not the transfer's), the simulated unit's faults and what to
// undo once the run is over.
struct Preparo {
    std::vector<std::string> opcoesFTP;
    fs::path fica;
    std::string nomeado;
    std::vector<std::string> falhasUnidade = {};
    std::function<void()> limpa = {};
};

// A file below `pasta` whose whole path is too long to be looked at, while
// its folder can still be listed: a chain of folders, then the file made
// from the folder's own descriptor. Gives the chain's first folder and the
// file's name; `limpa` removes the file.
std::pair<fs::path, std::string> EntradaIlegivel(const fs::path& pasta,
                                                 std::function<void()>& limpa) {
    const std::string nome = "R" + std::string(240, 'Z') + ".XML";
    // The folder's path one byte too long for the file's, with room left for
    // the working folder's longer base.
    const std::size_t tamanho = PATH_MAX - nome.size();
    fs::path fundo = pasta;
    while (fundo.string().size() + 203 <= tamanho) fundo /= std::string(200, 'C');
    fundo /= std::string(tamanho - fundo.string().size() - 1, 'C');
    fs::create_directories(fundo);
    const int dir = ::open(fundo.c_str(), O_DIRECTORY | O_RDONLY);
    const int fd = ::openat(dir, nome.c_str(), O_CREAT | O_WRONLY, 0644);
    ::close(fd);
    ::close(dir);
    limpa = [fundo, nome] {
        const int d = ::open(fundo.c_str(), O_DIRECTORY | O_RDONLY);
        ::unlinkat(d, nome.c_str(), 0);
        ::close(d);
    };
    return {pasta / std::string(200, 'C'), nome};
}

// The store's first recording moved into a device folder of its own that
// sorts before its siblings under the same date folder.
fs::path PrimeiraEmPastaPropria(const pabxsim::RecordingsSummary& r, const std::string& pasta) {
    const fs::path destino = r.wavFiles.front().parent_path().parent_path() / pasta;
    fs::create_directories(destino);
    for (fs::path origem :
         {r.wavFiles.front(), fs::path(r.wavFiles.front()).replace_extension(".XML")})
        fs::rename(origem, destino / origem.filename());
    return destino;
}

std::string Texto(const std::vector<std::string>& linhas) {
    std::string r;
    for (const auto& l : linhas) r += l + "\n";
    return r;
}

TEST(ResultadoExecucao, ArquivosDesistidosOuGravacoesRecusadasDaoFalha) {
    const std::string longo = std::string(246, 'L') + ".WAV";  // no room for a temporary name
    const std::string pastaLonga = "A" + [] {
        std::string s;
        for (int i = 0; i < 150; ++i) s += "\xC3\xA7";  // "ç": a FAT long name, over 255 bytes
        return s;
    }();
    // A copy of the first recording under a name with no room beside it
    // for a temporary name.
    const auto nomeLongo = [&](const pabxsim::RecordingsSummary& r, const fs::path&) {
        const fs::path arquivo = r.wavFiles.front().parent_path() / longo;
        fs::copy_file(r.wavFiles.front(), arquivo);
        return Preparo{{}, arquivo, longo};
    };
    struct Caso {
        const char* nome;
        // Spoils the store (given its recordings and a scratch folder).
        std::function<Preparo(const pabxsim::RecordingsSummary&, const fs::path&)> prepara;
        int falhasDown;    // at least this many files given up
        int falhasImp;     // at least this many recordings refused by the filing
        bool usb = false;  // the store as the unit's USB drive instead of its FTP server
    } casos[] = {
        {"one file given up after every attempt",
         [](const pabxsim::RecordingsSummary& r, const fs::path&) {
             const std::string nome = r.wavFiles.front().filename().string();
             return Preparo{{"--fault", "cut-data:" + nome + ":300"}, {}, nome};
         },
         1, 0},
        {"one recording the filing refuses (cut inside its header)",
         [](const pabxsim::RecordingsSummary& r, const fs::path&) {
             fs::resize_file(r.wavFiles.front(), 20);
             return Preparo{};
         },
         0, 0},
        {"the first of two device folders cannot be listed",
         [](const pabxsim::RecordingsSummary& r, const fs::path&) {
             const fs::path pasta = PrimeiraEmPastaPropria(r, "X0000001");
             return Preparo{{"--fault", "refuse-list:X0000001:0"},
                            pasta / r.wavFiles.front().filename(),
                            "X0000001"};
         },
         1, 0},
        {"a description refused after its recording came",
         [](const pabxsim::RecordingsSummary& r, const fs::path&) {
             const fs::path xml = fs::path(r.wavFiles.front()).replace_extension(".XML");
             return Preparo{{"--fault", "refuse:" + xml.filename().string() + ":0"},
                            xml,
                            xml.filename().string()};
         },
         1, 0},
        {"a name too long for the local disk", nomeLongo, 1, 0},
        {"a case twin refused",
         [](const pabxsim::RecordingsSummary& r, const fs::path&) {
             std::string nome = r.wavFiles.front().filename().string();
             nome[0] = 'r';
             const fs::path gemeo = r.wavFiles.front().parent_path() / nome;
             fs::copy_file(r.wavFiles.front(), gemeo);
             return Preparo{{}, gemeo, nome};
         },
         1, 0},
        {"a folder name too long for the local disk, sorted first",
         [&](const pabxsim::RecordingsSummary& r, const fs::path& rascunho) {
             // No file system here holds the name: the server lists it in
             // the date folder and serves a folder outside the store under it.
             const fs::path pasta = r.wavFiles.front().parent_path().parent_path();
             const fs::path raiz = pasta.parent_path().parent_path().parent_path();
             const fs::path servida = raiz / "SERVIDA";
             fs::create_directories(servida);
             for (fs::path f :
                  {r.wavFiles.front(), fs::path(r.wavFiles.front()).replace_extension(".XML")})
                 fs::rename(f, servida / f.filename());
             const fs::path listagem = rascunho / "listagem.json";
             GravaTeste(listagem, "{\"" + fs::relative(pasta, raiz).generic_string() +
                                      "\": [{\"name\": \"" + pastaLonga +
                                      "\", \"type\": \"dir\", \"path\": \"SERVIDA\"}]}");
             return Preparo{{"--listing", listagem.string()},
                            servida / r.wavFiles.front().filename(),
                            pastaLonga};
         },
         1, 0},
        {"a USB copy that fails (no room for its temporary name)", nomeLongo, 1, 0, true},
        {"an entry of a kind the walk does not take",
         [](const pabxsim::RecordingsSummary& r, const fs::path& rascunho) {
             const fs::path pasta = r.wavFiles.front().parent_path();
             const fs::path raiz = pasta.parent_path().parent_path().parent_path().parent_path();
             const fs::path listagem = rascunho / "listagem.json";
             GravaTeste(listagem, "{\"" + fs::relative(pasta, raiz).generic_string() +
                                      "\": [{\"name\": \"R0000777.WAV\", \"type\": \"link\"}]}");
             return Preparo{{"--listing", listagem.string()}, pasta, "R0000777.WAV"};
         },
         1, 0},
        {"a removal the unit refuses after the filing",
         [](const pabxsim::RecordingsSummary& r, const fs::path&) {
             return Preparo{{}, {}, r.wavFiles.front().filename().string(), {"remove refuse"}};
         },
         1, 0},
        {"a USB entry whose state cannot be read",
         [](const pabxsim::RecordingsSummary& r, const fs::path&) {
             Preparo p;
             std::tie(p.fica, p.nomeado) =
                 EntradaIlegivel(r.wavFiles.front().parent_path(), p.limpa);
             return p;
         },
         1, 0, true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        AmbienteDownloadTeste amb("resultado");
        EXIGE_BANCO(amb.db);
        constexpr int codigo = 16;
        amb.config.PABXTimeOut = 15;
        amb.config.FTPTentaDownload = 2;
        PABXTimeOut = 15;
        amb.RegistraUnidade(codigo);
        amb.CriaBancoUnidade();
        ASSERT_TRUE(amb.banco->BDCarregaConfiguracaoGeral());

        // Only whole recordings with their descriptions: a store that would
        // file cleanly but for the one item the case spoils.
        PastaTemporaria gerada, loja;
        const auto todas = pabxsim::MakeRecordings(gerada.Caminho(), 12, 5);
        pabxsim::RecordingsSummary resumo;
        for (const auto& w : todas.wavFiles) {
            fs::path x = w;
            x.replace_extension(".XML");
            if (!fs::exists(x) || fs::file_size(w) < 1000) continue;
            const fs::path destino = loja.Caminho() / fs::relative(w, gerada.Caminho());
            fs::create_directories(destino.parent_path());
            fs::copy_file(w, destino);
            fs::path destinoXML = destino;
            destinoXML.replace_extension(".XML");
            fs::copy_file(x, destinoXML);
            resumo.wavFiles.push_back(destino);
        }
        ASSERT_GE(resumo.wavFiles.size(), 2u);
        Preparo preparo = c.prepara(resumo, amb.pasta.Caminho());
        if (preparo.fica.empty()) preparo.fica = resumo.wavFiles.front();
        pabxsim::Scenario cenario;
        cenario.store = loja.Caminho();
        cenario.faults = preparo.falhasUnidade;
        pabxsim::Simulator sim(cenario);
        sim.Start();
        ServidorFTPTeste ftp(loja.Caminho(), amb.pasta.Caminho() / "ftp", preparo.opcoesFTP);

        auto t = amb.Run(codigo, sim.Port());
        t->Unidade().FTPPorta = static_cast<std::uint16_t>(ftp.Porta());
        t->Unidade().FTPUsuario = ftp.Usuario();
        t->Unidade().FTPSenha = ftp.Senha();
        t->Transferencia().PausaReconexaoFTP = 100ms;
        if (c.usb) {
            t->Unidade().ModoUSB = 1;
            t->Unidade().RaizUSB = loja.Caminho().string() + "/";
            t->Unidade().CaminhoUSB = t->Unidade().RaizUSB + "NORVIKA/AUDIOREC";
        }
        t->Resume();
        ASSERT_TRUE(t->AguardaFim(240s));
        PABXTimeOut = 90;

        ASSERT_EQ(t->Sessao().FimSessao(), efConcluido);
        EXPECT_GE(t->Historico().DWN_FALHASDOWN, c.falhasDown);
        EXPECT_GE(t->Historico().DWN_FALHASIMP, c.falhasImp);
        // Something was filed all the same: only the failure marks the run.
        EXPECT_GT(t->Historico().DWN_ARQIMPORTADO, 0);
        EXPECT_EQ(t->Historico().DWN_RESULTADO, ResultadoFalha);
        const auto [resultado, falhasDown] = ResultadoDaLinha(amb, codigo);
        EXPECT_EQ(resultado, ResultadoFalha);
        EXPECT_EQ(falhasDown, t->Historico().DWN_FALHASDOWN);
        // What could not be taken is still at the unit.
        EXPECT_TRUE(fs::exists(preparo.fica)) << preparo.fica;
        if (!preparo.nomeado.empty()) {
            std::vector<std::string> mail;
            while (auto m = amb.emails->RetiraPrimeiro())
                mail.insert(mail.end(), m->FLinhas.begin(), m->FLinhas.end());
            EXPECT_THAT(Texto(amb.LinhasIMP(codigo)), HasSubstr(preparo.nomeado));
            EXPECT_THAT(Texto(mail), HasSubstr(preparo.nomeado));
        }
        if (preparo.limpa) preparo.limpa();
    }
}

// A USB drive whose store cannot be listed (here a file stands where its
// folder should): the transfer fails and nothing is imported, not even what
// an earlier run left in the working folder; the failure is in the row, the
// log and the mail.
TEST(ResultadoExecucao, LojaUSBQueNaoSeListaFalhaATransferencia) {
    AmbienteDownloadTeste amb("resultado");
    EXIGE_BANCO(amb.db);
    constexpr int codigo = 17;
    amb.config.PABXTimeOut = 15;
    amb.config.DelDir = false;  // the earlier run's copy stays
    PABXTimeOut = 15;
    amb.RegistraUnidade(codigo);
    amb.CriaBancoUnidade();
    ASSERT_TRUE(amb.banco->BDCarregaConfiguracaoGeral());
    pabxsim::MakeRecordings(amb.PastaUnidade(codigo), 2, 41);
    PastaTemporaria disco;
    GravaTeste(disco.Caminho() / "NORVIKA", "no folder");
    pabxsim::Scenario cenario;
    cenario.store = disco.Caminho();
    pabxsim::Simulator sim(cenario);
    sim.Start();

    auto t = amb.Run(codigo, sim.Port());
    t->Unidade().ModoUSB = 1;
    t->Unidade().RaizUSB = disco.Caminho().string() + "/";
    t->Unidade().CaminhoUSB = t->Unidade().RaizUSB + "NORVIKA/AUDIOREC";
    t->Resume();
    ASSERT_TRUE(t->AguardaFim(240s));
    PABXTimeOut = 90;

    ASSERT_EQ(t->Sessao().FimSessao(), efConcluido);
    EXPECT_EQ(t->Historico().DWN_FALHASDOWN, 1);
    EXPECT_EQ(t->Historico().DWN_ARQIMPORTADO, 0);
    EXPECT_FALSE(Contem(amb.LinhasIMP(codigo), "Importando arquivos"));
    EXPECT_EQ(ResultadoDaLinha(amb, codigo), std::make_pair(ResultadoFalha, 1));
    std::vector<std::string> mail;
    while (auto m = amb.emails->RetiraPrimeiro())
        mail.insert(mail.end(), m->FLinhas.begin(), m->FLinhas.end());
    EXPECT_THAT(Texto(mail), HasSubstr("Falha ao listar pasta"));
}

}  // namespace
