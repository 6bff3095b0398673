// A run's statistics row is rewritten after every filed recording (kind 11),
// so its cost is paid once per recording. Compared in the same run against
// the same server: BDRegistraHistoricoDownload, and the same UPDATE prepared
// once and committed after each execution on one open connection (the
// fastest a single writer can do). Target: at least half the plain rate.
//
// Needs the server that scripts/test starts (VERUZADU_FB_* variables).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "benchmarks/ServidorBench.h"
#include "common/db/Firebird.h"
#include "common/db/Script.h"
#include "service/download/PABXDownloadFTP.h"

using namespace comum;
using namespace bd;
using namespace servico;

namespace {

// Reads the whole file as bytes. Prepara uses it to load the schema script from the source tree.
std::string LeArquivo(const std::string& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A scratch folder for the run's import log, removed at the end.
struct PastaTemporaria {
    std::filesystem::path caminho;
    // mkdtemp fills in the XXXXXX in place, so the buffer must be writable. Without a folder the
    // service log has nowhere to write, so failure aborts the whole run.
    PastaTemporaria() {
        std::string modelo = "/tmp/bench-historico-XXXXXX";
        if (::mkdtemp(modelo.data()) == nullptr) std::abort();
        caminho = modelo;
    }
    // The error_code overload keeps the destructor from throwing when removal fails.
    ~PastaTemporaria() {
        std::error_code ec;
        std::filesystem::remove_all(caminho, ec);
    }
    const std::filesystem::path& Caminho() const { return caminho; }
};

struct Ambiente {
    ParametrosConexao params;
    std::string host;
};

// Stays empty when Prepara found no server. Each benchmark checks it first and skips with an error
// instead of touching a database.
std::optional<Ambiente>& Amb() {
    static std::optional<Ambiente> a;
    return a;
}

// Creates this process's own database, runs the full schema script on it, and inserts the single
// DWNHISTORY row that both benchmarks then update over and over.
bool Prepara() {
    const auto srv = servidorbench::Le();
    if (!srv) return false;
    Ambiente a;
    a.params = srv->Parametros(srv->DoProcesso("bench-historico", ".fdb"));
    a.host = srv->host;
    Attachment att = Attachment::Cria(a.params, "WIN1252");
    ExecutaScript(att, LeArquivo(std::string(VERUZADU_SOURCE_DIR) + "/common/db/sql/veruzadu.sql"));
    // Unit 1 and this start time are the key that BM_RegistraHistoricoDownload sets on its history
    // and that BM_UpdateDireto binds to its WHERE. Without this row both updates would match
    // nothing.
    att.Executa("INSERT INTO DWNHISTORY (PAB_CODIGO, DWN_DTINIDOWN, DWN_RESULTADO, DWN_OPERATUAL) "
                "VALUES (1, '2026-12-10 08:00:00', 0, 15)");
    att.Desconecta();
    Amb() = std::move(a);
    return true;
}

// Drops the scratch database. Any error is swallowed, so a failed drop does not change the exit
// status.
void Limpa() {
    if (!Amb()) return;
    try {
        Attachment::Conecta(Amb()->params).ApagaBanco();
    } catch (...) {
    }
}

void BM_RegistraHistoricoDownload(benchmark::State& state) {
    if (!Amb()) return state.SkipWithError("no test server (VERUZADU_FB_*)");
    PastaTemporaria pasta;
    LogServico log(pasta.Caminho());
    BancoServico banco(log, ParametrosBDServico{Amb()->host, Amb()->params.banco,
                                                Amb()->params.usuario, Amb()->params.senha});
    AlertasEmail alertas([] { return 0; });
    RelogioSistema relogio;
    UnidadePABX unidade;
    unidade.MascaraLog = static_cast<std::uint16_t>(ConfiguracaoServico{}.MascaraLog);
    TPABXDownloadFTP t(1, unidade, AmbienteDownload{log, banco, alertas, relogio, {}},
                       std::make_shared<const ConfiguracaoServico>());
    t.Unidade().PastaPABX = pasta.Caminho().string() + "/";
    // Same key and operation as the inserted row, so each update rewrites that row.
    t.Historico().DWN_DTINIDOWN = DataHora{2026, 12, 10, 8, 0, 0, 0};
    t.Historico().DWN_OPERATUAL = 15;
    for (auto _ : state) {
        // Bumping the count each iteration means every update writes a new value, as a run does
        // after each filed recording.
        ++t.Historico().DWN_ARQIMPORTADO;
        if (!t.Estatistica().BDRegistraHistoricoDownload(HistoricoImportados))
            return state.SkipWithError("update failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_UpdateDireto(benchmark::State& state) {
    if (!Amb()) return state.SkipWithError("no test server (VERUZADU_FB_*)");
    // One connection, one transaction and one prepared statement serve all iterations. Only
    // execution and commit are timed.
    Attachment att = Attachment::Conecta(Amb()->params);
    Transaction tr(att);
    Statement st(tr,
                 "UPDATE DWNHISTORY SET DWN_OPERATUAL = ?, DWN_RESULTADO = ?, DWN_ARQCONVOGG = ?, "
                 "DWN_ARQIMPORTADO = ?, DWN_FALHASOGG = ?, DWN_FALHASXML = ?, DWN_FALHASIMP = ?, "
                 "DWN_AVDUPIMP = ? WHERE PAB_CODIGO = ? AND DWN_DTINIDOWN = ?");
    int n = 0;
    for (auto _ : state) {
        // Parameter 3 counts up like DWN_ARQIMPORTADO in the other benchmark. The other values are
        // constants.
        st.SetInt(0, 15).SetInt(1, 0).SetInt(2, 0).SetInt(3, ++n).SetInt(4, 0).SetInt(5, 0).SetInt(
            6, 0);
        st.SetInt(7, 0).SetInt(8, 1).SetTimestamp(9, DataHora{2026, 12, 10, 8, 0, 0, 0});
        st.Executa();
        // CommitRetaining commits each execution but keeps the transaction and the prepared
        // statement open, so nothing is prepared again per iteration.
        tr.CommitRetaining();
    }
    tr.Commit();
    state.SetItemsProcessed(state.iterations());
}

// Real time is measured because most of the cost is spent waiting on the server, not in this
// process's CPU.
BENCHMARK(BM_RegistraHistoricoDownload)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_UpdateDireto)->MinTime(3.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const bool pronto = Prepara();
    if (!pronto) std::fprintf(stderr, "bench_historico: no test server, benchmarks skipped\n");
    benchmark::RunSpecifiedBenchmarks();
    // Runs after every benchmark has finished, so the database stays in place for all of them.
    Limpa();
    benchmark::Shutdown();
    return 0;
}
