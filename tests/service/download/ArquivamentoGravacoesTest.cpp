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

// The filing part of unit 8 wired by hand as a run wires it, over a unit
// database on the test server and a run's statistics row.
struct ArquivamentoMontado {
    explicit ArquivamentoMontado(AmbienteDownloadTeste& ambiente) : a(ambiente) {
        a.relogio.Define(Data(2026, 12, 10, 9, 0));
        a.CriaBancoUnidade();
        a.RegistraUnidade(8);
        estatistica.Historico.DWN_DTINIDOWN = a.relogio.Agora();
        EXPECT_TRUE(estatistica.BDRegistraHistoricoDownload(HistoricoInsere));
        arquivamento.DefineGanho(4);  // the gain the session set
        // The unit's folder is set after the part is made, as a run's is.
        unidade.PastaPABX = a.PastaUnidade(8);
    }
    int Arquiva(const fs::path& w) {
        return arquivamento.BDRegistraGravacao(link, w.parent_path().string() + "/",
                                               w.filename().string());
    }

    AmbienteDownloadTeste& a;
    std::vector<std::string> linhas;
    const ContextoParte contexto{
        [this](std::uint16_t, bool, std::string_view texto) { linhas.emplace_back(texto); },
        [](std::string_view texto) { return std::string(texto); },
        [] { return false; },
    };
    EstatisticaExecucao estatistica{
        LigacaoEstatistica{8, [this] { return a.db.conexao; }, contexto, [] {}, 1, nullptr}};
    UnidadePABX unidade;
    ArquivamentoGravacoes arquivamento{LigacaoArquivamento{
        8,
        unidade,
        a.config,
        estatistica,
        [this] { return a.unidadeParametros; },
        [this] { return a.db.conexao; },
        [this] { return a.banco->Configuracao(); },
        a.relogio,
        contexto,
    }};
    TPABX link;  // not connected: no extension has a name
};

TEST(ArquivamentoGravacoes, ArquivaComOGanhoDaCorridaEContaNaEstatistica) {
    AmbienteDownloadTeste ambiente("arquivamento");
    EXIGE_BANCO(ambiente.db);
    ArquivamentoMontado m(ambiente);
    auto& a = m.a;
    auto& arquivamento = m.arquivamento;
    auto& estatistica = m.estatistica;
    auto& linhas = m.linhas;
    const pabxsim::RecordingsSummary loja = pabxsim::MakeRecordings(m.unidade.PastaPABX, 2, 3);
    ASSERT_EQ(loja.pairs, 2);
    auto arquiva = [&](const fs::path& w) { return m.Arquiva(w); };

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

// A file the conversion refuses under the name of a filed recording counts as
// that recording only when it is what an export wrote for its row (the row's
// audio, deciphered); any other refused file (a new call the unit recorded
// under a reused name, cut at the unit) is a failure and stays at the unit.
TEST(ArquivamentoGravacoes, RecusadoComONomeDeArquivadaSoDuplicadoSeForOArquivado) {
    AmbienteDownloadTeste ambiente("recusado");
    EXIGE_BANCO(ambiente.db);
    ArquivamentoMontado m(ambiente);
    const pabxsim::RecordingsSummary loja = pabxsim::MakeRecordings(m.unidade.PastaPABX, 1, 5);
    ASSERT_EQ(loja.pairs, 1);
    const fs::path wav = loja.wavFiles[0], xml = loja.xmlFiles[0];
    const std::string alaw = LeTudo(wav), descricao = LeTudo(xml);
    ASSERT_EQ(m.Arquiva(wav), 0);
    std::string filed;
    {
        Attachment att = Attachment::Conecta(m.a.unidadeParametros);
        Transaction tr(att, true);
        Statement st(tr, "SELECT GRV_BINDADOS FROM GRAVACAO WHERE PAB_CODIGO = 8");
        Cursor c = st.Abre();
        ASSERT_TRUE(c.Proxima());
        filed = c.ReadBlob(0);
    }
    // Another call under the same name: another destination and day, its
    // WAV cut at the unit (the header whole, half its data).
    std::string outra = descricao;
    outra.replace(outra.find("<nomedestino>") + 13, 0, "9");
    outra.replace(outra.find("<iniciogravacao>") + 16, 0, "1");
    const std::string cortado = alaw.substr(0, 44 + (alaw.size() - 44) / 2);
    // What an older export left: the filed audio (16-bit PCM) under the name.
    const std::string cortadoDoArquivado = filed.substr(0, filed.size() - 2);

    struct Caso {
        const char* nome;
        std::string wav, xml;
        int resultado;
    };
    const Caso casos[] = {
        {"outra chamada, WAV cortado", cortado, outra, 6},
        {"outra chamada, o PCM arquivado", filed, outra, 1},
        {"mesma descrição, WAV cortado", cortado, descricao, 6},
        {"o PCM arquivado, cortado", cortadoDoArquivado, descricao, 6},
        {"o PCM arquivado (exportação antiga)", filed, descricao, 1},
    };
    int duplicados = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        Grava(wav, c.wav);
        Grava(xml, c.xml);
        m.linhas.clear();
        EXPECT_EQ(m.Arquiva(wav), c.resultado);
        if (c.resultado == 1) ++duplicados;
        EXPECT_EQ(Conta(m.linhas, "Arquivo duplicado: "), c.resultado == 1 ? 1 : 0);
        EXPECT_EQ(m.estatistica.Historico.DWN_AVDUPIMP, duplicados);
        EXPECT_EQ(m.a.ImportadosDe(8), std::make_pair(1, duplicados));
    }
}

}  // namespace
