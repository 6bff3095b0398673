// The import on its own, without a run around it: the filing part is handed
// in, wired to a unit database on the test server (one recording's audio is
// not a WAV, so its filing fails), and the removals go to the PABX simulator
// over its control link. Only what was filed leaves the unit, and so does no
// folder that still holds anything.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/ALaw.h"
#include "common/db/Firebird.h"
#include "service/download/ImportacaoGravacoes.h"
#include "service/download/ArquivamentoGravacoes.h"
#include "tests/service/download/AmbienteDownload.h"
#include "tests/service/download/ServidorFTPTeste.h"
#include "tests/support/PastaTemporaria.h"
#include "tools/pabx-sim/Recordings.h"
#include "tools/pabx-sim/Simulator.h"

using namespace comum;
using namespace bd;
using namespace pabx;
using namespace servico;

namespace fs = std::filesystem;

namespace {

// An A-law WAV of `amostras` samples.
std::string WavALaw(std::uint32_t amostras) {
    const pabxsim::Bytes cabecalho = pabxsim::ALawWavHeader(amostras);
    std::string wav(cabecalho.begin(), cabecalho.end());
    for (std::uint32_t i = 0; i < amostras; ++i)
        wav += static_cast<char>(pabxsim::LinearToALaw(static_cast<std::int16_t>(i * 37)));
    return wav;
}

TEST(ImportacaoGravacoes, SoSaiDaUnidadeOQueFoiArquivado) {
    AmbienteDownloadTeste a("importacao");
    EXIGE_BANCO(a.db);
    a.CriaBancoUnidade();
    PastaTemporaria tmp;
    const fs::path loja = tmp.Caminho() / "loja";
    const fs::path gr = loja / "NORVIKA" / "AUDIOREC" / "GR050324" / "X0001000";
    GravaTeste(gr / "R0000001.WAV", WavALaw(800));
    GravaTeste(gr / "R0000002.WAV", std::string(100, 'w'));  // refused: it stays at the unit
    for (const char* n : {"R0000001", "R0000002"})
        GravaTeste(gr / (std::string(n) + ".XML"), "<a/>");
    GravaTeste(loja / "NORVIKA" / "AUDIOREC" / "GR050325" / "X0001000" / "R0000003.WAV",
               WavALaw(400));
    GravaTeste(loja / "NORVIKA" / "AUDIOREC" / "GR050325" / "X0001000" / "R0000003.XML", "x");
    pabxsim::Scenario sc;
    sc.password = "4321";
    sc.store = loja;
    pabxsim::Simulator sim(sc);
    sim.Start();
    const int timeoutAntes = PABXTimeOut;
    PABXTimeOut = 10;
    TPABX pabx;
    pabx.FEnderecoIP = "127.0.0.1";
    pabx.FPorta = sim.Port();
    pabx.FSenha = sc.password;
    pabx.Conecta();
    ASSERT_TRUE(pabx.AguardaResposta());
    pabx.FStatusPROG.Esvazia();
    ASSERT_TRUE(pabx.EnviaLogin());
    ASSERT_TRUE(pabx.AguardaResposta());
    ASSERT_TRUE(pabx.PedeAcessoGravacoes(true));
    ASSERT_TRUE(pabx.AguardaStatus(pabx.FStatusCTRL));

    // The transfer's part: the store's tree in the working folder.
    UnidadePABX unidade;
    unidade.PastaPABX = (tmp.Caminho() / "PABX001").string() + "/";
    fs::create_directories(unidade.PastaPABX);
    fs::copy(loja / "NORVIKA", fs::path(unidade.PastaPABX) / "NORVIKA",
             fs::copy_options::recursive);

    ConfiguracaoServico config;
    config.PABXTimeOut = 10;
    std::vector<std::string> linhas;
    auto log = [&](std::uint16_t, bool, std::string_view texto) { linhas.emplace_back(texto); };
    auto traduz = [](std::string_view texto) { return std::string(texto); };
    auto agora = [] { return DataHora{2024, 3, 5, 10, 0, 0, 0}; };
    auto nunca = [] { return false; };
    // Statistics whose database is out of reach: the import goes on.
    EstatisticaExecucao estatistica(LigacaoEstatistica{
        1,
        [] {
            return ParametrosConexao{MontaStringConexao("127.0.0.1", 1, "/nada.fdb"), "u", "s"};
        },
        {log, traduz, nunca},
        [] {},
        1,
        nullptr});
    AlertasEmail alertas([] { return 3; });
    TransferenciaGravacoes transferencia(LigacaoTransferencia{
        1, unidade, config, estatistica, alertas, agora, {log, traduz, nunca}, {}});

    int voltas = 0, backups = 0;
    auto geral = std::make_shared<ConfiguracaoGeral>();
    geral->CFG_NETBACKUP = 1;
    ArquivamentoGravacoes arquivamento(
        LigacaoArquivamento{1,
                            unidade,
                            config,
                            estatistica,
                            [&] { return a.unidadeParametros; },
                            [&] { return a.db.conexao; },
                            [&] { return std::shared_ptr<const ConfiguracaoGeral>(geral); },
                            a.relogio,
                            {log, traduz, nunca}});
    arquivamento.DefineGanho(GanhoALaw);
    ImportacaoGravacoes importacao(
        LigacaoImportacao{unidade,
                          config,
                          transferencia,
                          estatistica,
                          agora,
                          {log, traduz, nunca},
                          arquivamento,
                          [&] { ++voltas; },
                          [&] { return std::shared_ptr<const ConfiguracaoGeral>(geral); },
                          [&] {
                              ++backups;
                              return ResultadoBackup{};
                          }});

    EXPECT_FALSE(importacao.ImportaArquivos(pabx));
    pabx.Desconecta();
    PABXTimeOut = timeoutAntes;

    // Every recording went to the filing, which took two and refused one.
    EXPECT_EQ(estatistica.Historico.DWN_ARQIMPORTADO, 2);
    EXPECT_EQ(Conta(linhas, "Falhou conversão WAV: "), 1);
    {
        Attachment att = Attachment::Conecta(a.unidadeParametros);
        Transaction tr(att, true);
        Statement st(tr, "SELECT GRV_IDFILE FROM GRAVACAO ORDER BY GRV_IDFILE");
        Cursor c = st.Abre();
        std::vector<std::string> ids;
        while (c.Proxima()) ids.push_back(c.GetText(0));
        EXPECT_EQ(ids, (std::vector<std::string>{"GR050324\\X0001000\\R0000001.WAV",
                                                 "GR050325\\X0001000\\R0000003.WAV"}));
    }
    EXPECT_EQ(voltas, 2);
    EXPECT_EQ(backups, 1);  // what was filed goes to the backup
    // At the unit: the refused recording and its folders; the other date
    // folder emptied and removed.
    EXPECT_FALSE(fs::exists(gr / "R0000001.WAV"));
    EXPECT_FALSE(fs::exists(gr / "R0000001.XML"));
    EXPECT_TRUE(fs::exists(gr / "R0000002.WAV"));
    EXPECT_TRUE(fs::exists(gr / "R0000002.XML"));
    EXPECT_FALSE(fs::exists(loja / "NORVIKA" / "AUDIOREC" / "GR050325"));
    EXPECT_EQ(estatistica.Historico.DWN_RESULTADO, ResultadoFalha);
    EXPECT_EQ(estatistica.Historico.DWN_OPERATUAL, OpImportacaoFim);
    EXPECT_EQ(estatistica.Historico.DWN_DTFIMIMP, agora());
}

}  // namespace
