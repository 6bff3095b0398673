// The recordings backup on its own, without a run around it: the unit's
// working files, the CONFIG snapshot and the mount tables handed in, a
// folder target on the local disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "service/download/BackupGravacoes.h"
#include "tests/service/download/DownloadFTPServidor.h"
#include "tests/support/PastaTemporaria.h"

using namespace comum;
using namespace bd;
using namespace pabx;
using namespace servico;

namespace fs = std::filesystem;

namespace {

TEST(BackupArquivosUnidade, PastaRecebeAsGravacoesOuOAlertaDizPorQueNao) {
    struct Caso {
        bool relativo;
        bool copia;
    };
    for (const Caso c : {Caso{false, true}, Caso{true, false}}) {
        SCOPED_TRACE(c.relativo);
        PastaTemporaria tmp;
        UnidadePABX unidade;
        unidade.PastaPABX = (tmp.Caminho() / "PABX007").string() + "/";
        const fs::path audiorec = fs::path(unidade.PastaPABX) / "NORVIKA" / "AUDIOREC";
        GravaTeste(audiorec / "GR050324" / "X0001000" / "R0000001.WAV", std::string(500, 'w'));
        GravaTeste(audiorec / "GR050324" / "X0001000" / "r0000001.xml", "<a/>");
        GravaTeste(audiorec / "GR050324" / "R0000009.WAV", "fora do lugar");
        GravaTeste(tmp.Caminho() / "fstab", "");
        GravaTeste(tmp.Caminho() / "mountinfo", "");
        const fs::path destino = tmp.Caminho() / "destino";
        fs::create_directories(destino);

        auto geral = std::make_shared<ConfiguracaoGeral>();
        geral->CFG_NETBACKUP = 1;
        geral->CFG_NETDSTPATH = c.relativo ? std::string("destino") : destino.string();
        const ConfiguracaoServico config;
        std::vector<std::string> alertas;
        BackupArquivosUnidade b(LigacaoBackupArquivos{
            7,
            unidade,
            config,
            [&] { return std::shared_ptr<const ConfiguracaoGeral>(geral); },
            {[](std::uint16_t, bool, std::string_view) {},
             [](std::string_view texto) { return std::string(texto); }, [] { return false; }},
            [&](std::string_view texto) { alertas.emplace_back(texto); }});
        b.TabelaFstab = tmp.Caminho() / "fstab";
        b.TabelaMontagens = tmp.Caminho() / "mountinfo";
        b.BackupArquivos(true);

        const fs::path alvo = destino / "PABX007" / "GR050324" / "X0001000";
        EXPECT_EQ(fs::exists(alvo / "R0000001.WAV") &&
                      LeTudo(alvo / "R0000001.WAV") == std::string(500, 'w'),
                  c.copia);
        EXPECT_EQ(fs::exists(alvo / "R0000001.XML"), c.copia);
        EXPECT_FALSE(fs::exists(destino / "PABX007" / "GR050324" / "R0000009.WAV"));
        if (c.relativo) {
            ASSERT_EQ(alertas.size(), 1u);
            EXPECT_EQ(alertas[0], "Erro ao acessar pasta de backup: caminho relativo: destino/");
        } else {
            EXPECT_TRUE(alertas.empty());
        }
    }
}

}  // namespace
