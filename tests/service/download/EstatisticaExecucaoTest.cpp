// A run's statistics on their own, without a run around them: its row against
// the test database, and what becomes of the row when the database goes away
// (rewritten when it is back, else handed to the service's pending rows and
// written by the unit's next run).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Configuracao.h"
#include "service/download/EstatisticaExecucao.h"
#include "tests/support/BancoServicoTeste.h"

using namespace comum;
using namespace bd;
using namespace servico;

namespace {

struct Estatistica {
    BancoServicoTeste db{"estatistica"};
    ParametrosConexao banco = db.conexao;  // where the statistics connect (the test moves it)
    HistoricosPendentes pendentes;
    std::vector<std::string> linhas;  // the run's import log
    int voltas = 0;                   // writes that landed, as told to the run
    bool parar = false;

    LigacaoEstatistica Ligacao() {
        return {
            7,
            [this] { return banco; },
            {[this](std::uint16_t, bool, std::string_view texto) { linhas.emplace_back(texto); },
             [](std::string_view texto) { return std::string(texto); }, [this] { return parar; }},
            [this] { ++voltas; },
            1,
            &pendentes};
    }
    void SemBanco() { banco.banco = MontaStringConexao("127.0.0.1", 1, db.arquivo); }
    bool Logou(const std::string& texto) const {
        for (const auto& l : linhas)
            if (l.find(texto) != std::string::npos) return true;
        return false;
    }
    // DWN_RESULTADO and DWN_ARQIMPORTADO of the unit's rows.
    std::vector<std::pair<int, int>> Linhas() const {
        std::vector<std::pair<int, int>> r;
        Attachment att = db.Conecta();
        Transaction tr(att, true);
        Statement st(tr, "SELECT DWN_RESULTADO, DWN_ARQIMPORTADO FROM DWNHISTORY WHERE "
                         "PAB_CODIGO = 7 ORDER BY DWN_DTINIDOWN");
        Cursor c = st.Abre();
        while (c.Proxima()) r.emplace_back(c.GetInt(0), c.GetInt(1));
        return r;
    }
    // A run's counters that tell its outcome.
    static void Desfecho(EstatisticaExecucao& e) {
        e.Historico.DWN_RESULTADO = ResultadoFalha;
        e.Historico.DWN_ARQIMPORTADO = 9;
    }
    static void Inicio(EstatisticaExecucao& e) {
        e.Historico.DWN_DTINIDOWN = DataHora{2026, 12, 10, 8, 0, 5, 0};
        e.Historico.DWN_OPERATUAL = OpIniciando;
    }
};

TEST(EstatisticaExecucao, LinhaReescritaInteiraQuandoOBancoVolta) {
    Estatistica t;
    EXIGE_BANCO(t.db);
    EstatisticaExecucao e(t.Ligacao());
    Estatistica::Inicio(e);
    ASSERT_TRUE(e.BDRegistraHistoricoDownload(HistoricoInsere));
    EXPECT_EQ(t.voltas, 1);  // each write that lands is told to the run
    // The outcome is refused for a while (a check stands for the trouble).
    t.db.Executa({"ALTER TABLE DWNHISTORY ADD CONSTRAINT CK_IMPORTADO CHECK "
                  "(DWN_ARQIMPORTADO < 5)"});
    Estatistica::Desfecho(e);
    EXPECT_FALSE(e.BDRegistraHistoricoDownload(HistoricoImportados));
    EXPECT_TRUE(t.Logou("DWNUPD: "));
    // A stop cuts the rewrite short; then the time it has runs out.
    t.parar = true;
    EXPECT_FALSE(e.RegravaHistoricoPendente());
    t.parar = false;
    EXPECT_FALSE(e.RegravaHistoricoPendente());
    EXPECT_EQ(t.Linhas(), (std::vector<std::pair<int, int>>{{ResultadoEmAndamento, 0}}));
    EXPECT_EQ(t.voltas, 1);

    t.db.Executa({"ALTER TABLE DWNHISTORY DROP CONSTRAINT CK_IMPORTADO"});
    EXPECT_TRUE(e.RegravaHistoricoPendente());
    EXPECT_EQ(t.Linhas(), (std::vector<std::pair<int, int>>{{ResultadoFalha, 9}}));
    EXPECT_EQ(t.voltas, 2);
    // Nothing is left over for the service.
    e.EntregaHistoricoPendente();
    EXPECT_EQ(t.pendentes.Quantidade(), 0u);
}

TEST(EstatisticaExecucao, LinhaQueNuncaChegouEntregueEGravadaPelaProximaExecucao) {
    Estatistica t;
    EXIGE_BANCO(t.db);
    t.SemBanco();
    {
        EstatisticaExecucao e(t.Ligacao());
        Estatistica::Inicio(e);
        EXPECT_FALSE(e.BDRegistraHistoricoDownload(HistoricoInsere));
        Estatistica::Desfecho(e);
        EXPECT_FALSE(e.BDRegistraHistoricoDownload(HistoricoImportados));
        EXPECT_FALSE(e.BDRegistraUltimoDownload());
        EXPECT_TRUE(t.Logou("DWNUPD: "));
        EXPECT_TRUE(t.Logou("UPDPBX: "));
        e.EntregaHistoricoPendente();
        EXPECT_EQ(t.pendentes.Quantidade(), 1u);
        EXPECT_TRUE(t.Logou("Histórico de download pendente até o banco de dados voltar: "
                            "10/12/2026 08:00:05"));
        // Handed over once.
        e.EntregaHistoricoPendente();
        EXPECT_EQ(t.pendentes.Quantidade(), 1u);
    }
    EXPECT_TRUE(t.Linhas().empty());
    EXPECT_EQ(t.voltas, 0);

    // The unit's next run, with the database back, writes it first, whole.
    t.banco = t.db.conexao;
    EstatisticaExecucao proxima(t.Ligacao());
    proxima.GravaHistoricosPendentes();
    EXPECT_EQ(t.pendentes.Quantidade(), 0u);
    EXPECT_EQ(t.Linhas(), (std::vector<std::pair<int, int>>{{ResultadoFalha, 9}}));
    EXPECT_TRUE(t.Logou("Histórico de download gravado: 10/12/2026 08:00:05"));
}

}  // namespace
