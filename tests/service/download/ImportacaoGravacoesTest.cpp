// The import on its own, without a run around it: the filing of one recording
// is handed in (here it refuses one recording as a database would), and the
// removals go to the PABX simulator over its control link. Only what was
// filed leaves the unit, and so does no folder that still holds anything.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/db/Firebird.h"
#include "service/download/ImportaArquivos.h"
#include "tests/service/download/DownloadFTPServidor.h"
#include "tests/support/PastaTemporaria.h"
#include "tools/pabx-sim/Simulator.h"

using namespace comum;
using namespace bd;
using namespace pabx;
using namespace servico;

namespace fs = std::filesystem;

namespace {

TEST(ImportacaoGravacoes, SoSaiDaUnidadeOQueFoiArquivado) {
    PastaTemporaria tmp;
    const fs::path loja = tmp.Caminho() / "loja";
    const fs::path gr = loja / "NORVIKA" / "AUDIOREC" / "GR050324" / "X0001000";
    for (const char* n : {"R0000001", "R0000002"}) {
        GravaTeste(gr / (std::string(n) + ".WAV"), std::string(100, 'w'));
        GravaTeste(gr / (std::string(n) + ".XML"), "<a/>");
    }
    GravaTeste(loja / "NORVIKA" / "AUDIOREC" / "GR050325" / "X0001000" / "R0000003.WAV", "w");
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
    const TransferenciaGravacoes transferencia(LigacaoTransferencia{
        1, unidade, config, estatistica, alertas, agora, {log, traduz, nunca}});

    std::vector<std::string> arquivadas;
    int voltas = 0, backups = 0;
    auto geral = std::make_shared<ConfiguracaoGeral>();
    geral->CFG_NETBACKUP = 1;
    ImportacaoGravacoes importacao(LigacaoImportacao{
        unidade,
        config,
        transferencia,
        estatistica,
        agora,
        {log, traduz, nunca},
        [&](TPABX&, const std::string&, const std::string& nome) {
            arquivadas.push_back(nome);
            return nome == "R0000002.WAV" ? 6 : 0;  // refused: it stays at the unit
        },
        [&] { ++voltas; },
        [&] { return std::shared_ptr<const ConfiguracaoGeral>(geral); },
        [&] { ++backups; }});

    EXPECT_FALSE(importacao.ImportaArquivos(pabx));
    pabx.Desconecta();
    PABXTimeOut = timeoutAntes;

    EXPECT_EQ(arquivadas,
              (std::vector<std::string>{"R0000001.WAV", "R0000002.WAV", "R0000003.WAV"}));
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
