// A unit whose recording store shows as a folder standing in for its USB
// drive: the run the scheduler makes of the unit's row reads the store from
// that very folder, whatever the length of its path, and never from a folder
// beside or above it; a path that cannot be used fails the run and touches
// nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "common/Texto.h"
#include "service/AgendaDownload.h"
#include "service/download/ArquivadorGravacao.h"
#include "tests/service/download/AmbienteDownload.h"
#include "tools/pabx-sim/Recordings.h"
#include "tools/pabx-sim/Simulator.h"

using namespace bd;
using namespace servico;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A generated store below `pasta` kept to its complete recordings (a WAV with
// audio and its description): every one of them can be filed. Gives their ids.
std::set<std::string> LojaCompleta(const fs::path& pasta, std::uint32_t semente) {
    pabxsim::MakeRecordings(pasta, 6, semente);
    std::set<std::string> ids;
    for (const auto& rel : ArquivosDaArvore(pasta)) {
        fs::path wav = pasta / rel, xml = pasta / rel;
        if (wav.extension() == ".XML") {
            if (!fs::exists(fs::path(wav).replace_extension(".WAV"))) fs::remove(xml);
            continue;
        }
        xml.replace_extension(".XML");
        if (!fs::exists(xml) || fs::file_size(wav) <= 44) {
            fs::remove(wav);
            fs::remove(xml);
            continue;
        }
        ids.insert(comum::Maiusculas(IdArquivo(wav)));
    }
    return ids;
}

std::set<std::string> Arquivadas(AmbienteDownloadTeste& amb, int codigo) {
    std::set<std::string> r;
    Attachment att = Attachment::Conecta(amb.unidadeParametros);
    Transaction tr(att, true);
    Statement st(tr, "SELECT GRV_IDFILE FROM GRAVACAO WHERE PAB_CODIGO = ?");
    st.SetInt(0, codigo);
    for (Cursor c = st.Abre(); c.Proxima();) r.insert(comum::Maiusculas(c.GetText(0)));
    return r;
}

// The unit's settings as the scheduler reads them from its row.
UnidadePABX UnidadeDaLinha(AmbienteDownloadTeste& amb, int codigo) {
    ListaThreads downloads, sdcards;
    AgendaDownload agenda(amb.log, *amb.banco, amb.alertas, amb.relogio, downloads, sdcards,
                          [&amb] { return amb.Config(); });
    UnidadePABX u;
    agenda.AoCriarDownload = [&](TPABXDownloadFTP& t) { u = t.Unidade(); };
    EXPECT_EQ(agenda.VerificaDownloadPedidoUsuario(codigo), ResultadoPedido::Listado);
    return u;
}

}  // namespace

// The drive's folder at lengths around where "/norvika/audiorec" no longer
// fits in 80 characters, up to the column's own 80, in a parent folder that
// holds another unit's store; and paths that cannot be used (relative, or
// leading back up to that parent).
TEST(DiscoUSB, LojaLidaDaPastaDoDiscoEmQualquerLargura) {
    AmbienteDownloadTeste amb("discousb");
    EXIGE_BANCO(amb.db);
    amb.config.PABXTimeOut = 15;
    pabx::PABXTimeOut = 15;
    amb.CriaBancoUnidade();
    ASSERT_TRUE(amb.banco->BDCarregaConfiguracaoGeral());
    PastaTemporaria base;
    const fs::path pai = base.Caminho() / "pai";
    fs::create_directories(pai);
    const std::set<std::string> outra = LojaCompleta(pai, 99);
    ASSERT_FALSE(outra.empty());
    const auto arvorePai = ArquivosDaArvore(pai / "NORVIKA");

    struct Caso {
        int largura;          // characters of the drive's path; 0: `caminho` as given
        std::string caminho;  // relative to `pai` when it does not start with "/"
    };
    const std::vector<Caso> casos = {{50, ""},
                                     {63, ""},
                                     {64, ""},
                                     {71, ""},
                                     {72, ""},
                                     {73, ""},
                                     {75, ""},
                                     {79, ""},
                                     {80, ""},
                                     {0, "relativa"},
                                     {0, pai.string() + "/disco/.."}};
    int codigo = 0;
    for (const auto& caso : casos) {
        ++codigo;
        const bool utilizavel = caso.largura > 0;
        std::string caminho = caso.caminho;
        fs::path disco = pai / "disco";
        if (utilizavel) {
            const int resta = caso.largura - static_cast<int>(pai.string().size()) - 1;
            if (resta < 1) {
                std::printf("temporary folder too long for a %d-character drive path\n",
                            caso.largura);
                continue;
            }
            disco = pai / std::string(static_cast<std::size_t>(resta), 'd');
            caminho = disco.string();
            ASSERT_EQ(caminho.size(), static_cast<std::size_t>(caso.largura));
        }
        SCOPED_TRACE(caminho);
        fs::remove_all(disco);
        fs::create_directories(disco);
        const std::set<std::string> ids = LojaCompleta(disco, 41);
        ASSERT_FALSE(ids.empty());
        const auto arvoreDisco = ArquivosDaArvore(disco);

        amb.RegistraUnidade(codigo);
        {
            Attachment att = amb.db.Conecta();
            Transaction tr(att);
            Statement st(tr, "UPDATE PABX SET PAB_USB_ZIMB = 1, PAB_USBPATH = ?, PAB_USBWAIT = 10 "
                             "WHERE PAB_CODIGO = ?");
            st.SetText(0, caminho).SetInt(1, codigo).Executa();
            tr.Commit();
        }
        const UnidadePABX lida = UnidadeDaLinha(amb, codigo);

        pabxsim::Scenario cenario;
        cenario.store = disco;
        pabxsim::Simulator sim(cenario);
        sim.Start();
        auto t = amb.Run(codigo, sim.Port());
        t->Unidade().ModoUSB = lida.ModoUSB;
        t->Unidade().EsperaUSB = lida.EsperaUSB;
        t->Unidade().RaizUSB = lida.RaizUSB;
        t->Unidade().CaminhoUSB = lida.CaminhoUSB;
        t->Resume();
        ASSERT_TRUE(t->AguardaFim(240s));

        EXPECT_EQ(t->Sessao().FimSessao(), efConcluido);
        // The other unit's store is never read, nor anything of it removed.
        EXPECT_EQ(ArquivosDaArvore(pai / "NORVIKA"), arvorePai);
        if (utilizavel) {
            EXPECT_EQ(Arquivadas(amb, codigo), ids);
            EXPECT_TRUE(ArquivosDaArvore(disco).empty()) << "left at the unit";
            EXPECT_EQ(t->Historico().DWN_RESULTADO, ResultadoSucesso);
        } else {
            EXPECT_TRUE(Arquivadas(amb, codigo).empty());
            EXPECT_EQ(ArquivosDaArvore(disco), arvoreDisco);
            EXPECT_EQ(t->Historico().DWN_RESULTADO, ResultadoFalha);
            EXPECT_TRUE(Contem(amb.LinhasIMP(codigo), "Pasta do disco USB inutilizável"))
                << ::testing::PrintToString(amb.LinhasIMP(codigo));
        }
        if (HasFailure()) break;
    }
}
