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

namespace {

// The run the scheduler makes of unit `codigo`'s row, reaching its simulated
// unit at `porta`, with the test's working folder and unit database.
std::unique_ptr<TPABXDownloadFTP> RunDaLinha(AmbienteDownloadTeste& amb, int codigo,
                                             std::uint16_t porta) {
    UnidadePABX u = UnidadeDaLinha(amb, codigo);
    auto t = amb.Run(codigo, porta);
    const UnidadePABX& local = t->Unidade();
    u.MascaraLog = local.MascaraLog;
    u.PastaPABX = local.PastaPABX;
    u.DescricaoPABX = local.DescricaoPABX;
    u.KELVEnderIP = local.KELVEnderIP;
    u.KELVPorta = local.KELVPorta;
    u.KELVSenha = local.KELVSenha;
    u.BaseDadosPABX = local.BaseDadosPABX;
    t->Unidade() = u;
    return t;
}

void RegistraUSB(AmbienteDownloadTeste& amb, int codigo, const std::string& pasta) {
    amb.RegistraUnidade(codigo);
    Attachment att = amb.db.Conecta();
    Transaction tr(att);
    Statement st(tr, "UPDATE PABX SET PAB_USB_ZIMB = 1, PAB_USBPATH = ?, PAB_USBWAIT = 10 "
                     "WHERE PAB_CODIGO = ?");
    st.SetText(0, pasta).SetInt(1, codigo).Executa();
    tr.Commit();
}

}  // namespace

// One drive folder belongs to one unit. Unit 2 given unit 1's drive folder,
// or a link to it, reads nothing there: unit 1's recordings are not filed as
// unit 2's, and unit 2's own, of the same names, stay at its unit. Controls:
// two units with two folders, and a drive folder that is itself a link to
// the unit's own store, are read as ever.
TEST(DiscoUSB, PastaDoDiscoDeOutraUnidadeNaoELida) {
    AmbienteDownloadTeste amb("discousb2");
    EXIGE_BANCO(amb.db);
    amb.config.PABXTimeOut = 15;
    pabx::PABXTimeOut = 15;
    amb.CriaBancoUnidade();
    ASSERT_TRUE(amb.banco->BDCarregaConfiguracaoGeral());
    PastaTemporaria base;
    const fs::path a = base.Caminho() / "a", b = base.Caminho() / "b";
    const fs::path ligacao = base.Caminho() / "ligacao";

    struct Caso {
        const char* nome;
        bool recusada;
        fs::path pasta2;       // unit 2's drive folder
        fs::path alvoLigacao;  // `ligacao` made to point here first, when not empty
    };
    const std::vector<Caso> casos = {
        {"a pasta da outra unidade", true, a, {}},
        {"a pasta da outra unidade com barra", true, a.string() + "/", {}},
        {"ligação para a pasta da outra unidade", true, ligacao, a},
        {"duas unidades, duas pastas", false, b, {}},
        {"ligação para a sua própria pasta", false, ligacao, b},
    };
    int codigo = 0;
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        fs::remove_all(a);
        fs::remove_all(b);
        fs::remove(ligacao);
        // Both units hold recordings of the same names.
        LojaCompleta(a, 41);
        const std::set<std::string> ids2 = LojaCompleta(b, 41);
        ASSERT_FALSE(ids2.empty());
        const auto arvoreA = ArquivosDaArvore(a), arvoreB = ArquivosDaArvore(b);
        if (!caso.alvoLigacao.empty()) fs::create_directory_symlink(caso.alvoLigacao, ligacao);
        amb.db.Executa({"UPDATE PABX SET PAB_USB_ZIMB = 0"});  // the earlier cases' units
        const int um = ++codigo, dois = ++codigo;
        RegistraUSB(amb, um, a.string());
        RegistraUSB(amb, dois, caso.pasta2.string());

        pabxsim::Scenario cenario;
        cenario.store = b;  // unit 2's own store
        pabxsim::Simulator sim(cenario);
        sim.Start();
        auto t = RunDaLinha(amb, dois, sim.Port());
        t->Resume();
        ASSERT_TRUE(t->AguardaFim(240s));

        EXPECT_EQ(ArquivosDaArvore(a), arvoreA);  // unit 1's store untouched
        if (caso.recusada) {
            EXPECT_TRUE(Arquivadas(amb, dois).empty());
            EXPECT_EQ(ArquivosDaArvore(b), arvoreB);
            EXPECT_EQ(t->Historico().DWN_RESULTADO, ResultadoFalha);
            EXPECT_TRUE(Contem(amb.LinhasIMP(dois), "Pasta do disco USB inutilizável"))
                << ::testing::PrintToString(amb.LinhasIMP(dois));
        } else {
            EXPECT_EQ(Arquivadas(amb, dois), ids2);
            EXPECT_TRUE(ArquivosDaArvore(b).empty()) << "left at the unit";
            EXPECT_EQ(t->Historico().DWN_RESULTADO, ResultadoSucesso);
        }
        if (HasFailure()) break;
    }
}
