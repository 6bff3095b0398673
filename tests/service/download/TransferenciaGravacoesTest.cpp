// The transfer of a unit's store on its own, without a run around it: the
// unit's settings, the statistics and a stop request handed in, against the
// simulated unit's FTP server.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/db/Firebird.h"
#include "service/download/TransferenciaGravacoes.h"
#include "tests/service/download/ServidorFTPTeste.h"
#include "tests/support/PastaTemporaria.h"

using namespace comum;
using namespace bd;
using namespace pabx;
using namespace servico;

namespace fs = std::filesystem;

namespace {

// A stop request is checked between files. Without a stop, all four files arrive. Stopping once
// the first WAV exists fetches only that WAV, and the other three are recorded as kept at the unit
// rather than as transfer errors.
TEST(TransferenciaGravacoes, ParadaPedidaFicaNaUnidadeOQueNaoVeio) {
    struct Caso {
        bool paraAposPrimeiroAudio;
        int baixados;
        std::set<std::string> ficam;
    };
    const std::string pasta = "AUDIOREC/GR050324/X0001000/";
    for (const Caso& c :
         {Caso{false, 4, {}},
          Caso{
              true, 1, {pasta + "R0000001.XML", pasta + "R0000002.WAV", pasta + "R0000002.XML"}}}) {
        SCOPED_TRACE(c.paraAposPrimeiroAudio);
        PastaTemporaria tmp;
        const fs::path gr =
            tmp.Caminho() / "loja" / "NORVIKA" / "AUDIOREC" / "GR050324" / "X0001000";
        for (const char* n : {"R0000001", "R0000002"}) {
            GravaTeste(gr / (std::string(n) + ".WAV"), std::string(1000, 'w'));
            GravaTeste(gr / (std::string(n) + ".XML"), "<a/>");
        }
        ServidorFTPTeste srv(tmp.Caminho() / "loja", tmp.Caminho() / "srv");

        UnidadePABX unidade;
        // The working folder must end in '/' and must exist before the transfer.
        unidade.PastaPABX = (tmp.Caminho() / "PABX001").string() + "/";
        fs::create_directories(unidade.PastaPABX);
        unidade.FTPHost = "127.0.0.1";
        unidade.FTPPorta = static_cast<std::uint16_t>(srv.Porta());
        unidade.FTPUsuario = srv.Usuario();
        unidade.FTPSenha = srv.Senha();
        unidade.InicioPeriodo = DataHora{2024, 3, 5, 0, 0, 0, 0};
        unidade.FimPeriodo = DataHora{2024, 3, 5, 23, 59, 0, 0};
        const ConfiguracaoServico config;
        std::vector<std::string> linhas;
        // Collects every logged line so the last one can be checked.
        auto log = [&](std::uint16_t, bool, std::string_view texto) { linhas.emplace_back(texto); };
        auto traduz = [](std::string_view texto) { return std::string(texto); };
        // Statistics whose database is out of reach: the transfer goes on.
        EstatisticaExecucao estatistica(LigacaoEstatistica{
            1,
            [&] {
                return ParametrosConexao{MontaStringConexao("127.0.0.1", 1, "/nada.fdb"), "u", "s"};
            },
            {log, traduz, [] { return false; }},
            [] {},
            1,
            nullptr});
        AlertasEmail alertas([] { return 3; });
        const fs::path audio = fs::path(unidade.PastaPABX) / "NORVIKA" / "AUDIOREC" / "GR050324" /
                               "X0001000" / "R0000001.WAV";
        TransferenciaGravacoes t(LigacaoTransferencia{
            1,
            unidade,
            config,
            estatistica,
            alertas,
            [] { return DataHora{2024, 3, 5, 10, 0, 0, 0}; },
            {log, traduz, [&] { return c.paraAposPrimeiroAudio && fs::exists(audio); }},
            {}});

        EXPECT_TRUE(t.DownloadFTP());
        EXPECT_EQ(estatistica.Historico.DWN_ARQBAIXAR, 4);
        EXPECT_EQ(estatistica.Historico.DWN_ARQBAIXADO, c.baixados);
        EXPECT_EQ(estatistica.Historico.DWN_RESULTADO, ResultadoSucesso);
        EXPECT_EQ(t.FicamNaUnidade, c.ficam);
        EXPECT_TRUE(t.ErrosTransferencia.empty());
        EXPECT_EQ(LeTudo(audio), std::string(1000, 'w'));
        // Even a stopped transfer finishes by logging its end line.
        EXPECT_EQ(linhas.back(), "Fim download FTP");
    }
}

}  // namespace
