// The filing part on its own, wired by hand as a run wires it: recordings of
// the simulated store filed into a unit database on the test server, each
// filing's counters in the run's statistics and its row, and the run's A-law
// gain followed when it changes between two filings.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/ALaw.h"
#include "service/download/ArquivamentoGravacoes.h"
#include "tests/service/download/AmbienteDownload.h"
#include "tools/pabx-sim/Recordings.h"

using namespace comum;
using namespace bd;
using namespace pabx;
using namespace servico;

namespace fs = std::filesystem;

namespace {

// The first samples of a filed PCM BLOB are the A-law bytes through the table.
void ConfereGanho(const std::string& pcm, const std::string& alaw, int ganho) {
    ASSERT_EQ(pcm.size(), 44 + 2 * (alaw.size() - 44));
    const TabelaALaw tabela(ganho);
    for (std::size_t i = 44; i < 1044; ++i) {
        const auto amostra =
            static_cast<std::int16_t>(static_cast<std::uint8_t>(pcm[44 + 2 * (i - 44)]) |
                                      (static_cast<std::uint8_t>(pcm[45 + 2 * (i - 44)]) << 8));
        ASSERT_EQ(amostra, tabela[static_cast<std::uint8_t>(alaw[i])]) << ganho << " " << i;
    }
}

TEST(ArquivamentoGravacoes, ArquivaComOGanhoDaCorridaEContaNaEstatistica) {
    AmbienteDownloadTeste a("arquivamento");
    EXIGE_BANCO(a.db);
    a.relogio.Define(Data(2026, 12, 10, 9, 0));
    a.CriaBancoUnidade();
    a.RegistraUnidade(8);

    std::vector<std::string> linhas;
    const ContextoParte contexto{
        [&](std::uint16_t, bool, std::string_view texto) { linhas.emplace_back(texto); },
        [](std::string_view texto) { return std::string(texto); },
        [] { return false; },
    };
    EstatisticaExecucao estatistica(
        LigacaoEstatistica{8, [&] { return a.db.conexao; }, contexto, [] {}, 1, nullptr});
    estatistica.Historico.DWN_DTINIDOWN = a.relogio.Agora();
    ASSERT_TRUE(estatistica.BDRegistraHistoricoDownload(HistoricoInsere));

    UnidadePABX unidade;
    ArquivamentoGravacoes arquivamento(LigacaoArquivamento{
        8,
        unidade,
        a.config,
        estatistica,
        [&] { return a.unidadeParametros; },
        [&] { return a.db.conexao; },
        [&] { return a.banco->Configuracao(); },
        a.relogio,
        contexto,
    });
    arquivamento.DefineGanho(4);  // the gain the session set
    // The unit's folder is set after the part is made, as a run's is.
    unidade.PastaPABX = a.PastaUnidade(8);
    const pabxsim::RecordingsSummary loja = pabxsim::MakeRecordings(unidade.PastaPABX, 2, 3);
    ASSERT_EQ(loja.pairs, 2);
    TPABX link;  // not connected: no extension has a name
    auto arquiva = [&](const fs::path& w) {
        return arquivamento.BDRegistraGravacao(link, w.parent_path().string() + "/",
                                               w.filename().string());
    };

    EXPECT_EQ(arquiva(loja.wavFiles[0]), 0);
    EXPECT_EQ(arquiva(loja.wavFiles[0]), 1);
    arquivamento.DefineGanho(8);  // the session read another model
    EXPECT_EQ(arquiva(loja.wavFiles[1]), 0);
    EXPECT_EQ(estatistica.Historico.DWN_ARQIMPORTADO, 2);
    EXPECT_EQ(estatistica.Historico.DWN_AVDUPIMP, 1);
    EXPECT_EQ(Conta(linhas, "Registrou arquivo: "), 2);
    EXPECT_EQ(Conta(linhas, "Arquivo duplicado: "), 1);

    // The statistics row holds the counters after every filing.
    EXPECT_EQ(a.ImportadosDe(8), std::make_pair(2, 1));
    // Each recording converted with the gain in force when it was filed.
    {
        Attachment att = Attachment::Conecta(a.unidadeParametros);
        Transaction tr(att, true);
        Statement st(tr, "SELECT GRV_BINDADOS FROM GRAVACAO WHERE PAB_CODIGO = 8 "
                         "ORDER BY GRV_CODIGO");
        Cursor c = st.Abre();
        std::vector<std::string> blobs;
        while (c.Proxima()) blobs.push_back(c.ReadBlob(0));
        ASSERT_EQ(blobs.size(), 2u);
        ConfereGanho(blobs[0], LeTudo(loja.wavFiles[0]), 4);
        ConfereGanho(blobs[1], LeTudo(loja.wavFiles[1]), 8);
    }
}

}  // namespace
