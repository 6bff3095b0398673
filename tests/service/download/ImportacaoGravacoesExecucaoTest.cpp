// The import of a downloaded store into a unit database on the test Firebird
// server, with the PABX simulator answering the removals over its control
// link: what is filed, what leaves the unit, what stays, what is set aside.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "tests/support/PastaTemporaria.h"
#include "tests/support/InstalacaoTeste.h"
#include "tests/service/download/ExecucaoTransferencia.h"
#include "tests/service/download/ServidorFTPTeste.h"
#include "tools/pabx-sim/Recordings.h"
#include "tools/pabx-sim/Simulator.h"

using namespace bd;
using namespace pabx;
using namespace servico;

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

class ImportaArquivos : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { inst_ = new InstalacaoTeste("imp15", {1}); }
    static void TearDownTestSuite() {
        delete inst_;
        inst_ = nullptr;
    }

    void SetUp() override {
        EXIGE_SERVIDOR(*inst_);
        static int proximo = 500;
        codigo_ = ++proximo;
        const auto p = inst_->Principal();
        exec_ = std::make_unique<ExecucaoFTPTeste>(
            tmp_.Caminho() / "prog",
            ParametrosBDServico{inst_->srv.host, p.banco, p.usuario, p.senha});
        exec_->config->PABXTimeOut = 10;
        ASSERT_TRUE(exec_->banco.BDCarregaConfiguracaoGeral());
        PABXTimeOut = 10;
    }
    void TearDown() override {
        if (pabx_) pabx_->Desconecta();
        PABXTimeOut = 90;
    }

    // The unit: simulator over the store, with faults; the link logged in
    // and access to the recordings opened, as the session leaves it.
    void IniciaUnidade(const std::vector<std::string>& falhas = {}) {
        pabxsim::Scenario sc;
        sc.password = "4321";
        sc.store = loja_;
        sc.faults = falhas;
        pabxsim::SimulatorOptions op;
        op.keepFrames = true;
        sim_ = std::make_unique<pabxsim::Simulator>(sc, op);
        sim_->Start();
        pabx_ = std::make_unique<TPABX>();
        pabx_->FEnderecoIP = "127.0.0.1";
        pabx_->FPorta = sim_->Port();
        pabx_->FSenha = sc.password;
        pabx_->Conecta();
        ASSERT_TRUE(pabx_->AguardaResposta());
        ASSERT_EQ(pabx_->FEstadoLink, elConectado);
        pabx_->FStatusPROG.Esvazia();
        ASSERT_TRUE(pabx_->EnviaLogin());
        ASSERT_TRUE(pabx_->AguardaResposta());
        ASSERT_TRUE(pabx_->PedeAcessoGravacoes(true));
        ASSERT_TRUE(pabx_->AguardaStatus(pabx_->FStatusCTRL));
    }

    // The download's part: the store's tree into the working folder.
    void Transfere() {
        fs::remove_all(pastaPABX_ / "NORVIKA");
        fs::create_directories(pastaPABX_);
        fs::copy(loja_ / "NORVIKA", pastaPABX_ / "NORVIKA", fs::copy_options::recursive);
    }

    std::unique_ptr<TPABXDownloadFTP> Execucao() {
        auto r = exec_->Cria(codigo_, pastaPABX_);
        r->Unidade().BaseDadosPABX = inst_->Unidade(1).banco;
        return r;
    }

    // Rows of this test's unit: IDFILE -> GRV_TEMAUDIO.
    std::multimap<std::string, int> Linhas() {
        Attachment att = Attachment::Conecta(inst_->Unidade(1));
        Transaction tr(att, true);
        Statement st(tr, "SELECT GRV_IDFILE, GRV_TEMAUDIO FROM GRAVACAO WHERE PAB_CODIGO=?");
        st.SetInt(0, codigo_);
        std::multimap<std::string, int> r;
        for (Cursor c = st.Abre(); c.Proxima();) r.emplace(c.GetText(0), c.GetInt(1));
        return r;
    }

    // Rows of this test's unit: IDFILE -> GRV_COMANDA ("DEVICE" when filed
    // without a description).
    std::multimap<std::string, std::string> Comandas() {
        Attachment att = Attachment::Conecta(inst_->Unidade(1));
        Transaction tr(att, true);
        Statement st(tr, "SELECT GRV_IDFILE, GRV_COMANDA FROM GRAVACAO WHERE PAB_CODIGO=?");
        st.SetInt(0, codigo_);
        std::multimap<std::string, std::string> r;
        for (Cursor c = st.Abre(); c.Proxima();) r.emplace(c.GetText(0), c.GetText(1));
        return r;
    }

    // Removal requests the unit received, as the paths they carried.
    std::vector<std::string> Remocoes() {
        std::vector<std::string> r;
        for (const auto& q : sim_->ReceivedFrames()) {
            const std::string s(q.begin(), q.end());
            const auto i = s.find("0:/NORVIKA/");
            if (i != std::string::npos) r.push_back(s.substr(i, s.find('\0', i) - i));
        }
        return r;
    }

    fs::path Audiorec() const { return loja_ / "NORVIKA" / "AUDIOREC"; }

    // The lines of the alert mails queued since the last call.
    std::string Correio() {
        std::string r;
        while (auto m = exec_->fila->RetiraPrimeiro())
            for (const auto& l : m->FLinhas) r += l + "\n";
        return r;
    }

    // One run of the download road over FTP: the store fetched from a server
    // started with `opcoesFTP`, then imported over the unit's link when the
    // transfer brought anything (as the session does).
    std::unique_ptr<TPABXDownloadFTP> CorridaFTP(const std::vector<std::string>& opcoesFTP = {}) {
        ServidorFTPTeste srv(loja_, tmp_.Caminho() / ("srv" + std::to_string(++servidores_)),
                             opcoesFTP);
        auto r = Execucao();
        r->Unidade().FTPHost = "127.0.0.1";
        r->Unidade().FTPPorta = static_cast<std::uint16_t>(srv.Porta());
        r->Unidade().FTPUsuario = srv.Usuario();
        r->Unidade().FTPSenha = srv.Senha();
        if (r->Transferencia().DownloadFTP()) r->Importacao().ImportaArquivos(*pabx_);
        return r;
    }

    // Folder removals asked of the unit for the date folder `l1` or its
    // device folder `l1/l2`.
    std::vector<std::string> RemocoesDePasta(const std::string& l1, const std::string& l2) {
        std::vector<std::string> r;
        for (std::string p : Remocoes()) {
            if (!p.empty() && p.back() == '/') p.pop_back();
            if (p == "0:/NORVIKA/AUDIOREC/" + l1 || p == "0:/NORVIKA/AUDIOREC/" + l1 + "/" + l2)
                r.push_back(p);
        }
        return r;
    }

    static InstalacaoTeste* inst_;
    int codigo_ = 0;
    PastaTemporaria tmp_;
    fs::path loja_ = tmp_.Caminho() / "loja";
    fs::path pastaPABX_ = tmp_.Caminho() / "prog" / "PABX001";
    std::unique_ptr<ExecucaoFTPTeste> exec_;
    std::unique_ptr<pabxsim::Simulator> sim_;
    std::unique_ptr<TPABX> pabx_;
    int servidores_ = 0;
};

InstalacaoTeste* ImportaArquivos::inst_ = nullptr;

}  // namespace

TEST_F(ImportaArquivos, TodasArquivadasUmaLinhaCadaPastasRemovidas) {
    const auto resumo = pabxsim::MakeRecordings(loja_, 2, 7);
    IniciaUnidade();
    Transfere();
    auto r = Execucao();
    EXPECT_TRUE(r->Importacao().ImportaArquivos(*pabx_));
    EXPECT_EQ(Linhas().size(), 2u);
    EXPECT_TRUE(ArquivosDaArvore(Audiorec()).empty());
    EXPECT_TRUE(PastasDaArvore(Audiorec()).empty()) << *PastasDaArvore(Audiorec()).begin();
    EXPECT_EQ(r->Historico().DWN_RESULTADO, ResultadoSucesso);
    EXPECT_EQ(r->Historico().DWN_OPERATUAL, OpImportacaoFim);
    EXPECT_FALSE(r->Historico().DWN_DTFIMIMP.Vazia());
    EXPECT_FALSE(fs::exists(pastaPABX_ / "NORVIKA"));  // DelDir
}

TEST_F(ImportaArquivos, UmaFalhaFicaNaUnidadeSemPedirSuasPastas) {
    const auto resumo = pabxsim::MakeRecordings(loja_, 2, 11);
    // A second device folder whose recording is cut inside its WAV header.
    const fs::path ruim = resumo.wavFiles[1].parent_path().parent_path() / "X0009999";
    fs::create_directories(ruim);
    fs::copy_file(resumo.wavFiles[1], ruim / "R0000099.WAV");
    fs::copy_file(resumo.xmlFiles[1], ruim / "R0000099.XML");
    fs::resize_file(ruim / "R0000099.WAV", 20);
    IniciaUnidade();
    Transfere();
    auto r = Execucao();
    EXPECT_FALSE(r->Importacao().ImportaArquivos(*pabx_));
    EXPECT_EQ(Linhas().size(), 2u);
    EXPECT_EQ(r->Historico().DWN_RESULTADO, ResultadoFalha);
    const std::string l1 = ruim.parent_path().filename().string();
    EXPECT_EQ(ArquivosDaArvore(Audiorec()), (std::set<std::string>{l1 + "/X0009999/R0000099.WAV",
                                                                   l1 + "/X0009999/R0000099.XML"}));
    for (const auto& p : Remocoes()) {
        EXPECT_THAT(p, ::testing::Not(HasSubstr("X0009999"))) << p;
        EXPECT_NE(p, "0:/NORVIKA/AUDIOREC/" + l1) << p;
    }
    EXPECT_TRUE(fs::exists(pastaPABX_ / "NORVIKA"));  // kept after a failed run
}

TEST_F(ImportaArquivos, XMLQueFaltaSeparaEDepoisArquivaComAudio) {
    const auto resumo = pabxsim::MakeRecordings(loja_, 1, 3);
    const fs::path xml = resumo.xmlFiles[0];
    const std::string guardado = LeTudo(xml);
    fs::remove(xml);
    IniciaUnidade();
    Transfere();
    auto r = Execucao();
    EXPECT_TRUE(r->Importacao().ImportaArquivos(*pabx_));
    EXPECT_TRUE(Linhas().empty());
    EXPECT_TRUE(fs::exists(resumo.wavFiles[0]));  // stays at the unit
    EXPECT_EQ(ArquivosDaArvore(pastaPABX_ / "ARQNOK").size(), 1u);

    GravaTeste(xml, guardado);  // the description shows up
    Transfere();
    auto r2 = Execucao();
    EXPECT_TRUE(r2->Importacao().ImportaArquivos(*pabx_));
    const auto linhas = Linhas();
    ASSERT_EQ(linhas.size(), 1u);
    EXPECT_EQ(linhas.begin()->second, 1);  // with its audio
    EXPECT_TRUE(ArquivosDaArvore(Audiorec()).empty());
    EXPECT_TRUE(ArquivosDaArvore(pastaPABX_ / "ARQNOK").empty());
}

TEST_F(ImportaArquivos, WAVSozinhoNaSegundaVezArquivadoComAudio) {
    const auto resumo = pabxsim::MakeRecordings(loja_, 1, 5);
    fs::remove(resumo.xmlFiles[0]);
    IniciaUnidade();
    for (int vez = 0; vez < 2; ++vez) {
        Transfere();
        auto r = Execucao();
        EXPECT_TRUE(r->Importacao().ImportaArquivos(*pabx_));
    }
    const auto linhas = Linhas();
    ASSERT_EQ(linhas.size(), 1u);
    EXPECT_EQ(linhas.begin()->second, 1);
    EXPECT_FALSE(fs::exists(resumo.wavFiles[0]));
}

TEST_F(ImportaArquivos, DescricaoSemWAVSeparaDepoisRegistraSozinha) {
    const auto resumo = pabxsim::MakeRecordings(loja_, 1, 9);
    fs::remove(resumo.wavFiles[0]);
    IniciaUnidade();
    Transfere();
    EXPECT_TRUE(Execucao()->Importacao().ImportaArquivos(*pabx_));
    EXPECT_TRUE(Linhas().empty());
    EXPECT_TRUE(fs::exists(resumo.xmlFiles[0]));
    Transfere();
    EXPECT_TRUE(Execucao()->Importacao().ImportaArquivos(*pabx_));
    const auto linhas = Linhas();
    ASSERT_EQ(linhas.size(), 1u);
    EXPECT_NE(linhas.begin()->second, 1);  // no audio
    EXPECT_FALSE(fs::exists(resumo.xmlFiles[0]));
    EXPECT_TRUE(ArquivosDaArvore(pastaPABX_ / "ARQNOK").empty());
}

TEST_F(ImportaArquivos, MesmoArquivoDuasVezesUmaLinha) {
    const auto resumo = pabxsim::MakeRecordings(loja_, 1, 13);
    IniciaUnidade({"remove refuse times=2"});  // both tries of the first removal
    Transfere();
    EXPECT_TRUE(Execucao()->Importacao().ImportaArquivos(*pabx_));
    EXPECT_TRUE(fs::exists(resumo.wavFiles[0]));
    Transfere();
    auto r = Execucao();
    EXPECT_TRUE(r->Importacao().ImportaArquivos(*pabx_));  // already filed: result 1
    EXPECT_EQ(Linhas().size(), 1u);
    EXPECT_EQ(r->Historico().DWN_RESULTADO, ResultadoSucesso);
    EXPECT_TRUE(ArquivosDaArvore(Audiorec()).empty());
}

TEST_F(ImportaArquivos, DuasRecusasComTentaDel2NaoPedeODescritivo) {
    const auto resumo = pabxsim::MakeRecordings(loja_, 1, 17);
    exec_->config->PABXTentaDel = 2;
    IniciaUnidade({"remove refuse"});
    Transfere();
    EXPECT_TRUE(Execucao()->Importacao().ImportaArquivos(*pabx_));
    const auto remocoes = Remocoes();
    ASSERT_EQ(remocoes.size(), 2u);  // the WAV twice; no XML, no folder
    EXPECT_THAT(remocoes[0], HasSubstr(".WAV"));
    EXPECT_EQ(remocoes[0], remocoes[1]);
}

TEST_F(ImportaArquivos, DelXMLFalsoSoOWAVSai) {
    const auto resumo = pabxsim::MakeRecordings(loja_, 1, 19);
    exec_->config->DelXML = false;
    IniciaUnidade();
    Transfere();
    EXPECT_TRUE(Execucao()->Importacao().ImportaArquivos(*pabx_));
    EXPECT_FALSE(fs::exists(resumo.wavFiles[0]));
    EXPECT_TRUE(fs::exists(resumo.xmlFiles[0]));
    for (const auto& p : Remocoes()) EXPECT_THAT(p, HasSubstr(".WAV"));
}

TEST_F(ImportaArquivos, PastaDeDataVaziaRemovidaPeloNome) {
    pabxsim::MakeRecordings(loja_, 1, 23);
    fs::create_directories(Audiorec() / "GR311299");
    IniciaUnidade();
    Transfere();
    EXPECT_TRUE(Execucao()->Importacao().ImportaArquivos(*pabx_));
    const auto remocoes = Remocoes();
    EXPECT_THAT(remocoes, ::testing::Contains("0:/NORVIKA/AUDIOREC/GR311299"));
    EXPECT_THAT(remocoes, ::testing::Not(::testing::Contains("0:/NORVIKA/AUDIOREC")));
    EXPECT_TRUE(PastasDaArvore(Audiorec()).empty());
}

TEST_F(ImportaArquivos, LigacaoDesconectadaArquivaENadaRemove) {
    pabxsim::MakeRecordings(loja_, 2, 29);
    const auto antes = ArquivosDaArvore(Audiorec());
    Transfere();
    TPABX desligado;  // the local run's unconnected link
    EXPECT_TRUE(Execucao()->Importacao().ImportaArquivos(desligado));
    EXPECT_EQ(Linhas().size(), 2u);
    EXPECT_EQ(ArquivosDaArvore(Audiorec()), antes);
}

TEST_F(ImportaArquivos, LigacaoCaiNoMeioCadaUmArquivadoUmaVezOuAindaNaUnidade) {
    const auto resumo = pabxsim::MakeRecordings(loja_, 6, 31);
    IniciaUnidade({"remove drop nth=3"});
    Transfere();
    Execucao()->Importacao().ImportaArquivos(*pabx_);
    const auto linhas = Linhas();
    std::set<std::string> unicos;
    for (const auto& [id, audio] : linhas) unicos.insert(id);
    EXPECT_EQ(unicos.size(), linhas.size());  // never twice
    // Whatever was removed at the unit is in the database.
    std::size_t removidos = 0;
    for (const auto& w : resumo.wavFiles) removidos += fs::exists(w) ? 0 : 1;
    EXPECT_LE(removidos, linhas.size());
    // A later run with a new link finishes the job, still once each.
    pabx_->Desconecta();
    IniciaUnidade();
    Transfere();
    Execucao()->Importacao().ImportaArquivos(*pabx_);
    std::set<std::string> depois;
    const auto linhas2 = Linhas();
    for (const auto& [id, audio] : linhas2) depois.insert(id);
    EXPECT_EQ(depois.size(), linhas2.size());
    EXPECT_GE(linhas2.size(), linhas.size());
    std::size_t restam = 0;
    for (const auto& w : resumo.wavFiles) restam += fs::exists(w) ? 1 : 0;
    EXPECT_EQ(restam, 0u);
}

TEST_F(ImportaArquivos, DoFTPAoBancoDeAPonta) {
    pabxsim::MakeRecordings(loja_, 3, 37);
    IniciaUnidade();
    ServidorFTPTeste srv(loja_, tmp_.Caminho() / "srv");
    auto r = Execucao();
    r->Unidade().FTPHost = "127.0.0.1";
    r->Unidade().FTPPorta = static_cast<std::uint16_t>(srv.Porta());
    r->Unidade().FTPUsuario = srv.Usuario();
    r->Unidade().FTPSenha = srv.Senha();
    ASSERT_TRUE(r->Transferencia().DownloadFTP());
    EXPECT_TRUE(r->Importacao().ImportaArquivos(*pabx_));
    EXPECT_EQ(Linhas().size(), 3u);
    EXPECT_TRUE(ArquivosDaArvore(Audiorec()).empty());
    EXPECT_TRUE(PastasDaArvore(Audiorec()).empty());
}

// Half of a pair that could not be fetched keeps the other half waiting:
// neither filed nor removed nor set aside, the run counting the failure; once
// it comes the pair is filed once, with its audio and its description's
// metadata, and both leave the unit.
TEST_F(ImportaArquivos, ParEsperaAMetadeQueFicouNaUnidade) {
    for (const char* falha : {"refuse:R0000001.WAV:0", "cut-data:R0000001.WAV:1000",
                              "refuse:R0000001.XML:0", "cut-data:R0000001.XML:40"}) {
        SCOPED_TRACE(falha);
        fs::remove_all(loja_);
        fs::remove_all(pastaPABX_);
        codigo_ += 100;  // rows of a unit of its own
        const auto resumo = pabxsim::MakeRecordings(loja_, 2, 41);
        ASSERT_EQ(resumo.xmlFiles[0].filename(), "R0000001.XML");
        IniciaUnidade();
        for (int vez = 0; vez < 2; ++vez) {
            SCOPED_TRACE("run " + std::to_string(vez + 1));
            auto r = CorridaFTP({"--fault", falha});
            EXPECT_EQ(r->Historico().DWN_FALHASDOWN, 1);
            // The import's end already says failure, and the mail names the
            // recording held at the unit.
            EXPECT_EQ(r->Historico().DWN_RESULTADO, ResultadoFalha);
            EXPECT_THAT(Correio(), HasSubstr("R0000001.WAV"));
            EXPECT_EQ(Linhas().size(), 1u);  // the other recording only
            EXPECT_TRUE(fs::exists(resumo.wavFiles[0]));
            EXPECT_TRUE(fs::exists(resumo.xmlFiles[0]));
            EXPECT_TRUE(ArquivosDaArvore(pastaPABX_ / "ARQNOK").empty());
            for (const auto& p : Remocoes()) EXPECT_THAT(p, ::testing::Not(HasSubstr("R0000001")));
        }
        CorridaFTP();
        const auto linhas = Linhas();
        EXPECT_EQ(linhas.size(), 2u);
        for (const auto& [id, audio] : linhas) EXPECT_EQ(audio, 1) << id;
        for (const auto& [id, comanda] : Comandas()) EXPECT_NE(comanda, "DEVICE") << id;
        EXPECT_TRUE(ArquivosDaArvore(Audiorec()).empty());
        EXPECT_TRUE(ArquivosDaArvore(pastaPABX_ / "ARQNOK").empty());
        pabx_->Desconecta();
    }
}

// A recording whose description is not at the unit at all is set aside the
// first time and filed without one the second.
TEST_F(ImportaArquivos, WAVSemDescricaoNaUnidadeArquivadoSozinhoNaSegundaCorrida) {
    const auto resumo = pabxsim::MakeRecordings(loja_, 2, 41);
    fs::remove(resumo.xmlFiles[0]);
    IniciaUnidade();
    CorridaFTP();
    EXPECT_EQ(Linhas().size(), 1u);
    EXPECT_TRUE(fs::exists(resumo.wavFiles[0]));
    CorridaFTP();
    EXPECT_EQ(Linhas().size(), 2u);
    EXPECT_FALSE(fs::exists(resumo.wavFiles[0]));
    EXPECT_TRUE(ArquivosDaArvore(pastaPABX_ / "ARQNOK").empty());
}

// Whatever the walk listed in a folder and did not bring keeps the folder
// (and its date folder) at the unit: their removal is never asked.
TEST_F(ImportaArquivos, PastaComArquivosNaoBaixadosNaoPedidaParaRemocao) {
    struct Caso {
        const char* nome;
        std::vector<std::string> servidor;
        std::function<void(const fs::path& pastaGravacao)> prepara;
    };
    const std::vector<Caso> casos = {
        {"ambos os arquivos recusados",
         {"--fault", "refuse:R0000001.WAV:0", "--fault", "refuse:R0000001.XML:0"},
         [](const fs::path&) {}},
        {"gemeo de caixa recusado pela caminhada",
         {},
         [](const fs::path& p) { GravaTeste(p / "r0000001.xml", "<gemeo/>"); }},
        {"pasta abaixo da pasta do ramal",
         {},
         [](const fs::path& p) { GravaTeste(p / "SUB" / "R0000099.WAV", "fundo"); }},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        fs::remove_all(loja_);
        fs::remove_all(pastaPABX_);
        codigo_ += 100;
        const auto resumo = pabxsim::MakeRecordings(loja_, 2, 43);
        const fs::path pasta = resumo.wavFiles[0].parent_path();
        caso.prepara(pasta);
        const auto antes = ArquivosDaArvore(pasta);
        IniciaUnidade();
        auto r = CorridaFTP(caso.servidor);
        EXPECT_GE(Linhas().size(), 1u);
        EXPECT_THAT(
            RemocoesDePasta(pasta.parent_path().filename().string(), pasta.filename().string()),
            ::testing::IsEmpty());
        EXPECT_FALSE(ArquivosDaArvore(pasta).empty());
        pabx_->Desconecta();
    }
}

// The store's folders in another case on the FTP server: every recording is
// filed and leaves the unit.
TEST_F(ImportaArquivos, PastasDaLojaEmOutraCaixaArquivadas) {
    const std::vector<std::pair<std::string, std::string>> grafias = {{"NORVIKA", "audiorec"},
                                                                      {"NORVIKA", "AudioRec"},
                                                                      {"norvika", "AUDIOREC"},
                                                                      {"Norvika", "audiorec"}};
    for (const auto& [norvika, audiorec] : grafias) {
        SCOPED_TRACE(norvika + "/" + audiorec);
        fs::remove_all(loja_);
        fs::remove_all(pastaPABX_);
        codigo_ += 100;
        pabxsim::MakeRecordings(loja_, 2, 47);
        fs::rename(loja_ / "NORVIKA" / "AUDIOREC", loja_ / "NORVIKA" / audiorec);
        fs::rename(loja_ / "NORVIKA", loja_ / norvika);
        IniciaUnidade();
        auto r = CorridaFTP();
        const auto linhas = Linhas();
        EXPECT_EQ(linhas.size(), 2u);
        for (const auto& [id, audio] : linhas) EXPECT_EQ(audio, 1) << id;
        EXPECT_TRUE(ArquivosDaArvore(loja_ / norvika / audiorec).empty());
        EXPECT_EQ(r->Historico().DWN_RESULTADO, ResultadoSucesso);
        pabx_->Desconecta();
    }
}

// A stop asked while a recording is being removed: that removal ends with its
// answers, nothing is sent twice, and no further recording is filed.
TEST_F(ImportaArquivos, ParadaNoMeioTerminaARemocaoEmCursoENaoArquivaMais) {
    pabxsim::MakeRecordings(loja_, 3, 53);
    IniciaUnidade({"remove delay=400"});
    Transfere();
    auto r = Execucao();
    std::atomic<bool> fim{false};
    std::thread vigia([&] {
        while (!fim && Remocoes().empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        r->Terminate();
    });
    r->Importacao().ImportaArquivos(*pabx_);
    fim = true;
    vigia.join();
    EXPECT_EQ(Linhas().size(), 1u);
    const auto remocoes = Remocoes();
    EXPECT_EQ(remocoes.size(), 2u);  // the WAV and its description, once each
    EXPECT_EQ(std::set<std::string>(remocoes.begin(), remocoes.end()).size(), remocoes.size());
    EXPECT_EQ(ArquivosDaArvore(Audiorec()).size(), 4u);  // the other two recordings, whole
}

// A description leaves the unit only once the import read it. A recording
// seen alone, then with its description refused, then in a folder whose
// listing is refused: with the working tree kept (DelDir off) its copy there
// is no account of the unit and is neither filed alone nor removed; the next
// run files the pair whole.
TEST_F(ImportaArquivos, DescricaoSaiDaUnidadeSoDepoisDeLida) {
    for (const bool delDir : {false, true}) {
        SCOPED_TRACE(delDir ? "DelDir" : "sem DelDir");
        fs::remove_all(loja_);
        fs::remove_all(pastaPABX_);
        codigo_ += 100;
        exec_->config->DelDir = delDir;
        const auto resumo = pabxsim::MakeRecordings(loja_, 2, 41);
        ASSERT_EQ(resumo.wavFiles[0].filename(), "R0000001.WAV");
        // The first recording in a device folder of its own; the other one is
        // brought back before the third run, so that run imports something.
        const fs::path pasta = resumo.wavFiles[0].parent_path().parent_path() / "X0000001";
        fs::create_directories(pasta);
        const fs::path wav = pasta / "R0000001.WAV", xml = pasta / "R0000001.XML";
        fs::rename(resumo.wavFiles[0], wav);
        const std::string descricao = LeTudo(resumo.xmlFiles[0]);
        fs::remove(resumo.xmlFiles[0]);
        const std::string outraWAV = LeTudo(resumo.wavFiles[1]);
        const std::string outraXML = LeTudo(resumo.xmlFiles[1]);
        IniciaUnidade();

        CorridaFTP();  // the recording alone: set aside
        EXPECT_EQ(Linhas().size(), 1u);
        GravaTeste(xml, descricao);
        CorridaFTP({"--fault", "refuse:R0000001.XML:0"});  // the description refused
        GravaTeste(resumo.wavFiles[1], outraWAV);
        GravaTeste(resumo.xmlFiles[1], outraXML);
        auto r = CorridaFTP({"--fault", "refuse-list:X0000001:0"});  // its folder not listed
        EXPECT_GT(r->Historico().DWN_ARQBAIXADO, 0);
        EXPECT_EQ(Linhas().size(), 1u);
        EXPECT_TRUE(fs::exists(wav));
        EXPECT_TRUE(fs::exists(xml));
        for (const auto& p : Remocoes()) EXPECT_THAT(p, ::testing::Not(HasSubstr("R0000001")));

        CorridaFTP();
        EXPECT_EQ(Linhas().size(), 2u);
        for (const auto& [id, comanda] : Comandas()) EXPECT_NE(comanda, "DEVICE") << id;
        EXPECT_FALSE(fs::exists(wav));
        EXPECT_FALSE(fs::exists(xml));
        pabx_->Desconecta();
    }
}

// A recording filed without a description (seen alone twice) leaves at the
// unit a description written there after the store was read.
TEST_F(ImportaArquivos, DescricaoNaoLidaFicaNaUnidade) {
    const auto resumo = pabxsim::MakeRecordings(loja_, 1, 3);
    const fs::path xml = resumo.xmlFiles[0];
    const std::string descricao = LeTudo(xml);
    fs::remove(xml);
    IniciaUnidade();
    Transfere();
    EXPECT_TRUE(Execucao()->Importacao().ImportaArquivos(*pabx_));  // set aside
    Transfere();
    GravaTeste(xml, descricao);
    EXPECT_TRUE(Execucao()->Importacao().ImportaArquivos(*pabx_));
    EXPECT_EQ(Linhas().size(), 1u);
    EXPECT_FALSE(fs::exists(resumo.wavFiles[0]));
    EXPECT_TRUE(fs::exists(xml));
    for (const auto& p : Remocoes()) EXPECT_THAT(p, ::testing::Not(HasSubstr(".XML")));
}

// The USB copy starts from an empty working tree with DelDir, as the FTP
// download does: what a failed import left there is not imported again.
TEST_F(ImportaArquivos, CopiaUSBComecaDeArvoreVazia) {
    const auto resumo = pabxsim::MakeRecordings(loja_, 2, 11);
    const fs::path ruim = resumo.wavFiles[1].parent_path().parent_path() / "X0009999";
    fs::create_directories(ruim);
    fs::copy_file(resumo.wavFiles[1], ruim / "R0000099.WAV");
    fs::copy_file(resumo.xmlFiles[1], ruim / "R0000099.XML");
    fs::resize_file(ruim / "R0000099.WAV", 20);  // the filing refuses it
    IniciaUnidade();
    auto r = Execucao();
    r->Transferencia().CopiaUSB(loja_.string() + "/");
    EXPECT_FALSE(r->Importacao().ImportaArquivos(*pabx_));
    EXPECT_EQ(Linhas().size(), 2u);
    fs::remove_all(ruim);  // gone from the unit before the next run

    auto r2 = Execucao();
    r2->Transferencia().CopiaUSB(loja_.string() + "/");
    EXPECT_TRUE(r2->Importacao().ImportaArquivos(*pabx_));
    EXPECT_EQ(r2->Historico().DWN_AVDUPIMP, 0);
    EXPECT_EQ(r2->Historico().DWN_FALHASIMP, 0);
    EXPECT_EQ(r2->Historico().DWN_RESULTADO, ResultadoSucesso);
}

// A unit that cannot remove its files (its card locked read-only) answers
// "Falha" to every removal: each recording this run brought stays there, is
// named, and the run is not a success, over FTP and from the USB drive; the
// next run finds them filed and fails the same way, never reading as done.
TEST_F(ImportaArquivos, FalhaNaRemocaoDeArquivoTrazidoFicaNaUnidadeEFalhaACorrida) {
    for (const bool usb : {false, true}) {
        SCOPED_TRACE(usb ? "USB" : "FTP");
        fs::remove_all(loja_);
        fs::remove_all(pastaPABX_);
        codigo_ += 100;
        const auto resumo = pabxsim::MakeRecordings(loja_, 3, 59);
        const auto antes = ArquivosDaArvore(Audiorec());
        IniciaUnidade({"remove refuse=2"});
        for (int vez = 0; vez < 2; ++vez) {
            SCOPED_TRACE("run " + std::to_string(vez + 1));
            std::unique_ptr<TPABXDownloadFTP> r;
            if (usb) {
                r = Execucao();
                if (r->Transferencia().CopiaUSB(loja_.string() + "/"))
                    r->Importacao().ImportaArquivos(*pabx_);
            } else {
                r = CorridaFTP();
            }
            EXPECT_EQ(Linhas().size(), 3u);
            EXPECT_EQ(r->Historico().DWN_RESULTADO, ResultadoFalha);
            EXPECT_EQ(r->Historico().DWN_FALHASDOWN, 3);
            const std::string correio = Correio();
            for (const auto& w : resumo.wavFiles)
                EXPECT_THAT(correio, HasSubstr(w.filename().string()));
            EXPECT_EQ(ArquivosDaArvore(Audiorec()), antes);
        }
        pabx_->Desconecta();
    }
}

// Control: a recording the unit no longer holds (its WAV removed by a run
// cut off before its description's removal) is found only in the kept
// working tree (DelDir off); the unit's "Falha" for it means "no such file",
// its description still leaves the unit and the run succeeds.
TEST_F(ImportaArquivos, FalhaDeArquivoSoDaArvoreMantidaContaComoRemovido) {
    exec_->config->DelDir = false;
    exec_->config->PABXTentaDel = 1;
    const auto resumo = pabxsim::MakeRecordings(loja_, 1, 61);
    IniciaUnidade({"remove refuse nth=2"});  // the first run's description
    auto r1 = CorridaFTP();
    EXPECT_EQ(r1->Historico().DWN_RESULTADO, ResultadoFalha);
    EXPECT_FALSE(fs::exists(resumo.wavFiles[0]));
    ASSERT_TRUE(fs::exists(resumo.xmlFiles[0]));
    Correio();
    auto r2 = CorridaFTP();
    EXPECT_EQ(Linhas().size(), 1u);
    EXPECT_FALSE(fs::exists(resumo.xmlFiles[0]));
    EXPECT_EQ(r2->Historico().DWN_RESULTADO, ResultadoSucesso);
    EXPECT_EQ(r2->Historico().DWN_FALHASDOWN, 0);
    EXPECT_THAT(Correio(), ::testing::Not(HasSubstr(resumo.wavFiles[0].filename().string())));
}
