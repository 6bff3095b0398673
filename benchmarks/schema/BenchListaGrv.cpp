// Search of a unit's recordings through LISTAGRV on a database of 1,000,000
// recordings spread over a year (no audio) with 50 group rows in the main
// database: one day and one month. The counters show how many GRAVACAO rows
// each search read sequentially (0: the period's index did the work) and
// through an index.
//
// Needs the test server: run it through scripts/test's environment, e.g.
//   VERUZADU_FB_HOST=localhost VERUZADU_FB_USER=SYSDBA VERUZADU_FB_PASSWORD=...
//   VERUZADU_FB_DATA=/folder/owned/by/firebird build/benchmarks/schema/bench_schema
// The filled databases stay in $VERUZADU_FB_DATA/bench-schema for later runs.

#include "benchmarks/ServidorBench.h"
#include "common/db/Esquema.h"
#include "common/db/Firebird.h"
#include "common/db/Instalacao.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

using namespace comum;
using namespace bd;

namespace {

// Target row count: Prepara refills only when GRAVACAO holds fewer rows than this, and the fill
// loop runs to it in blocks of 100,000, so a fill is 10 EXECUTE BLOCK statements.
constexpr int Gravacoes = 1'000'000;
// A fixed name, with no process id, so the filled databases and their alias are found again by
// later runs; it also serves as the main database's connection target.
const char* const Alias = "VERUZADU_BENCH_SCHEMA";

struct Ambiente {
    OpcoesInstalacao o;
    bool pronto = false;
    std::string erro;

    ParametrosConexao Unidade() const {
        return {MontaStringConexao(o.servidor, o.porta,
                                   (o.pastaDados / NomeArquivoBancoPABX(1)).string()),
                o.usuario, o.senha};
    }
};

// The lambda runs once, on the first call from either benchmark; both benchmarks then share the
// same Ambiente, including a failure recorded in erro with pronto left false.
Ambiente& Prepara() {
    static Ambiente ambiente = [] {
        Ambiente a;
        const auto srv = servidorbench::Le();
        if (!srv) {
            a.erro = "VERUZADU_FB_* not set";
            return a;
        }
        a.o = srv->Instalacao(Alias, srv->pasta + "/bench-schema");
        a.o.unidades = {1};
        std::filesystem::create_directories(a.o.pastaDados);
        std::filesystem::permissions(a.o.pastaDados, std::filesystem::perms::all);
        InstalaBancos(a.o);

        Attachment unidade = Attachment::Conecta(a.Unidade());
        std::int64_t existentes = 0;
        {
            Transaction tr(unidade, true);
            Statement st(tr, "SELECT COUNT(*) FROM GRAVACAO");
            auto c = st.Abre();
            c.Proxima();
            existentes = c.GetBigInt(0);
        }
        // A database already holding at least Gravacoes rows is reused as it is, which skips the
        // long fill.
        if (existentes < Gravacoes) {
            std::cerr << "filling " << Gravacoes << " recordings...\n";
            Attachment principal = Attachment::Conecta(
                {MontaStringConexao(a.o.servidor, a.o.porta, Alias), a.o.usuario, a.o.senha});
            // GRPRAMAL rows carry a group code in their first column, so they are cleared before
            // the GRUPO rows they name.
            principal.Executa("DELETE FROM GRPRAMAL");
            principal.Executa("DELETE FROM GRUPO");
            principal.Executa("INSERT INTO GRUPO VALUES (1, 'Vendas')");
            principal.Executa("INSERT INTO GRUPO VALUES (2, 'Suporte')");
            // 50 group rows: extensions 300-349, half in each group.
            principal.Executa(
                "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 50) DO BEGIN "
                "INSERT INTO GRPRAMAL VALUES (1 + MOD(:I, 2), CAST(300 + :I AS VARCHAR(30)), "
                "'Ramal ' || :I, 1); I = I + 1; END END");
            // Clears a partial earlier fill so the count ends at exactly Gravacoes; codes come
            // from GEN_GRV_ID, so they keep rising across refills.
            unidade.Executa("DELETE FROM GRAVACAO");
            // One recording every 31.536 s from 2024-01-01: a year; 80 extensions, 50 of them
            // grouped.
            for (int bloco = 0; bloco < Gravacoes; bloco += 100'000) {
                unidade.Executa(
                    "EXECUTE BLOCK AS DECLARE I INTEGER = " + std::to_string(bloco) +
                    "; BEGIN WHILE (I < " + std::to_string(bloco + 100'000) +
                    ") DO BEGIN INSERT INTO GRAVACAO (GRV_CODIGO, PAB_CODIGO, GRV_RAMGRAVADO, "
                    "GRV_DESTINO, "
                    "GRV_DATARG, GRV_DATAGRV, GRV_IDFILE, GRV_TPLIGA, GRV_DURACAO, GRV_TEMAUDIO, "
                    "CLI_CODIGO) "
                    "VALUES (GEN_ID(GEN_GRV_ID, 1), 1, CAST(300 + MOD(:I, 80) AS VARCHAR(20)), "
                    "'4830' || :I, "
                    "'NOW', TIMESTAMP '2024-01-01 00:00:00' + CAST(:I AS DOUBLE PRECISION) * "
                    "31.536 / 86400, "
                    "'GR\\X\\R' || :I || '.WAV', MOD(:I, 3), 60, 0, 0); I = I + 1; END END");
            }
            // Recomputes the date index's selectivity after the bulk load so the optimizer judges
            // it with the real row count.
            unidade.Executa("SET STATISTICS INDEX IX_GRAVACAO_DATAGRV");
        }
        a.pronto = true;
        return a;
    }();
    return ambiente;
}

// GRAVACAO rows this attachment has read so far, sequentially and by index.
std::pair<std::int64_t, std::int64_t> Leituras(Attachment& att) {
    // A new transaction per call: Firebird's MON$ tables are a snapshot fixed for a transaction's
    // life, so reusing one would give stale counters.
    Transaction tr(att, true);
    Statement st(
        tr,
        "SELECT COALESCE(SUM(s.MON$RECORD_SEQ_READS), 0), COALESCE(SUM(s.MON$RECORD_IDX_READS), 0) "
        "FROM MON$TABLE_STATS t JOIN MON$RECORD_STATS s ON s.MON$STAT_ID = t.MON$RECORD_STAT_ID "
        "JOIN MON$ATTACHMENTS a ON a.MON$STAT_ID = t.MON$STAT_ID "
        "WHERE t.MON$STAT_GROUP = 1 AND t.MON$TABLE_NAME = 'GRAVACAO' "
        "AND a.MON$ATTACHMENT_ID = CURRENT_CONNECTION");
    // MON$STAT_GROUP 1 is the attachment level, and CURRENT_CONNECTION limits the sums to att
    // itself, so other sessions' reads are not counted.
    auto c = st.Abre();
    c.Proxima();
    return {c.GetBigInt(0), c.GetBigInt(1)};
}

void Busca(benchmark::State& state, DataHora ini, DataHora fim) {
    Ambiente& a = Prepara();
    if (!a.pronto) {
        state.SkipWithError(a.erro.c_str());
        return;
    }
    Attachment att = Attachment::Conecta(a.Unidade());
    std::int64_t linhas = 0;
    // Taken outside the loop, so the difference over all iterations divided by their count gives
    // reads per search.
    auto antes = Leituras(att);
    for (auto _ : state) {
        Transaction tr(att, true);
        Statement st(tr, "SELECT * FROM LISTAGRV(?, ?)");
        st.SetTimestamp(0, ini).SetTimestamp(1, fim);
        auto c = st.Abre();
        // Reset per iteration: the rows counter reports the last search's result count.
        linhas = 0;
        while (c.Proxima()) {
            // Reading column 0 of each row keeps the fetch from being optimized away.
            benchmark::DoNotOptimize(c.GetInt(0));
            ++linhas;
        }
    }
    auto depois = Leituras(att);
    const double n = static_cast<double>(state.iterations());
    state.counters["rows"] = static_cast<double>(linhas);
    state.counters["seq_reads"] = static_cast<double>(depois.first - antes.first) / n;
    state.counters["idx_reads"] = static_cast<double>(depois.second - antes.second) / n;
}

void BM_ListaGrvUmDia(benchmark::State& state) {
    // At one recording per 31.536 s a day holds about 86,400 / 31.536 ≈ 2,740 recordings before
    // LISTAGRV's own selection.
    Busca(state, DataHora{2024, 6, 10, 0, 0, 0, 0}, DataHora{2024, 6, 10, 23, 59, 59, 0});
}
void BM_ListaGrvUmMes(benchmark::State& state) {
    // Thirty days hold about 82,190 recordings, thirty times the one-day search.
    Busca(state, DataHora{2024, 6, 1, 0, 0, 0, 0}, DataHora{2024, 6, 30, 23, 59, 59, 0});
}

}  // namespace

BENCHMARK(BM_ListaGrvUmDia)->Unit(benchmark::kMillisecond);
// A fixed five iterations, since each month search reads about thirty times as many rows as the
// day search.
BENCHMARK(BM_ListaGrvUmMes)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
