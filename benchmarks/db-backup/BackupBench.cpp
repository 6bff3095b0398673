// A unit database's backup: 2,000 recordings of 100 KB each, backed up by the
// service's BackupBaseDados path (settings, temporary name, rename) and by a
// plain gbak -b with the same switches, in the same run against the same
// server and database. MB/s of the database file; read the medians of the
// five repetitions: the service's path should reach at least 0.9 of gbak's.
//
// Needs the server that scripts/test starts (VERUZADU_FB_* variables):
//   scripts/firebird start; VERUZADU_FB_...=... build/benchmarks/db-backup/bench_db_backup

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "benchmarks/ServidorBench.h"
#include "common/IniFile.h"
#include "common/Arquivos.h"
#include "common/Processos.h"
#include "common/db/Esquema.h"
#include "common/db/Firebird.h"
#include "common/db/Script.h"
#include "common/gbak/vekIbGbak.h"
#include "service/download/BackupBaseDadosUnidade.h"

using namespace comum;
using namespace bd;
using namespace servico;

namespace fs = std::filesystem;

namespace {

// 2,000 × 100 KiB is 204,800,000 bytes of audio, so the database file is larger than that.
constexpr int Gravacoes = 2000;
constexpr std::size_t TamanhoGravacao = 100 * 1024;
constexpr int Codigo = 1;

// Built once by Amb and shared by both benchmarks. It lives in a static unique_ptr, so the
// destructor runs at program exit: it drops the database and removes both folders, and ignores any
// error it meets.
struct Ambiente {
    std::string servidor;
    std::string pastaBanco;  // on the server, "/" at the end
    fs::path trabalho;       // program folder, destination, password file
    std::uintmax_t bytes = 0;
    ParametrosConexao unidade;
    std::optional<LogServico> log;
    std::optional<BancoServico> banco;
    AlertasEmail alertas{[] { return 0; }};
    TemposLimpezaLog limpeza;

    ~Ambiente() {
        try {
            Attachment::Conecta(unidade).ApagaBanco();
        } catch (...) {
        }
        std::error_code ec;
        fs::remove_all(pastaBanco, ec);
        fs::remove_all(trabalho, ec);
    }
};

// The lambda runs only on the first call, and every later call gets the same pointer. That pointer
// is null when the server variables are missing or the database folder could not be given to the
// server's user, and each benchmark then skips itself.
Ambiente* Amb() {
    static std::unique_ptr<Ambiente> a = []() -> std::unique_ptr<Ambiente> {
        const auto srv = servidorbench::Le();
        if (!srv) return nullptr;
        auto r = std::make_unique<Ambiente>();
        r->servidor = srv->Servidor();
        r->pastaBanco = srv->PastaDoProcesso("bench-backup");
        if (r->pastaBanco.empty()) return nullptr;
        // The working folder is local and carries the pid. destino receives the backups, and
        // PABX001 is the unit's folder.
        r->trabalho = fs::temp_directory_path() / ("bench-backup-" + std::to_string(getpid()));
        fs::create_directories(r->trabalho / "destino");
        fs::create_directories(r->trabalho / "PABX001");

        // The database file sits in the folder owned by the server's user, so the server can
        // create and write it.
        r->unidade = srv->Parametros(r->pastaBanco + "GRVPAB001.FDB");
        Attachment att = Attachment::Cria(r->unidade);
        ExecutaScript(att, ScriptBancoPABX());
        // Seed 3 and year 2026, so every run fills the database with the same bytes.
        servidorbench::InsereGravacoes(att, Gravacoes, TamanhoGravacao, 3, 2026);
        att.Desconecta();
        // The file size is measured after filling. Both benchmarks report it per run, so the MB/s
        // figures count the database file, not the backup.
        r->bytes = fs::file_size(r->pastaBanco + "GRVPAB001.FDB");

        IniFile ini(r->trabalho / "VERUZADU.INI");
        ini.WriteString("BD", "Server", r->servidor);
        r->log.emplace(r->trabalho);
        // The service's database connection uses the same administrator and the unit's file path.
        // It goes through the log kept in the Ambiente, which outlives it.
        r->banco.emplace(
            *r->log, ParametrosBDServico{r->servidor, r->unidade.banco, srv->usuario, srv->senha});
        return r;
    }();
    return a.get();
}

// CFG_DBBACKUP is 1 and CFG_DBDSTPATH is set to the destino folder. The configuration and the
// unit's connection parameters reach BackupBaseDadosUnidade through the callbacks, so each call
// reads the shared cfg and a->unidade.
void BM_BackupBaseDados(benchmark::State& state) {
    Ambiente* a = Amb();
    if (!a) {
        state.SkipWithError("no test server (VERUZADU_FB_* variables)");
        return;
    }
    UnidadePABX unidade;
    unidade.PastaPABX = (a->trabalho / "PABX001").string();
    ConfiguracaoServico programa;
    programa.PastaPrograma = a->trabalho.string() + "/";
    auto cfg = std::make_shared<ConfiguracaoGeral>();
    cfg->CFG_DBBACKUP = 1;
    cfg->CFG_DBDSTPATH = (a->trabalho / "destino").string();
    BackupBaseDadosUnidade u(LigacaoBackupBaseDados{
        Codigo,
        unidade,
        programa,
        *a->banco,
        [cfg] { return std::shared_ptr<const ConfiguracaoGeral>(cfg); },
        a->alertas,
        a->limpeza,
        RelogioDoSistema(),
        [a] { return a->unidade; },
        {[](std::uint16_t, bool, std::string_view) {},
         [](std::string_view texto) { return std::string(texto); }, [] { return false; }},
    });
    // With Iterations(1), each repetition times exactly one full BackupBaseDados call.
    for (auto _ : state)
        if (!u.BackupBaseDados()) state.SkipWithError("backup failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a->bytes));
}

// The password goes into a file readable only by its owner and reaches gbak through
// -fetch_password, so it never appears on the command line.
void BM_GbakPuro(benchmark::State& state) {
    Ambiente* a = Amb();
    if (!a) {
        state.SkipWithError("no test server (VERUZADU_FB_* variables)");
        return;
    }
    const fs::path senha = a->trabalho / "senha";
    {
        std::ofstream(senha) << a->unidade.senha;
        fs::permissions(senha, fs::perms::owner_read | fs::perms::owner_write);
    }
    const fs::path status = a->trabalho / "PABX001" / "puro.txt";
    const fs::path saida = a->trabalho / "destino" / "puro.gbk";
    for (auto _ : state) {
        // The status file for -y is removed before each run, so no output from an earlier run is
        // left in it.
        fs::remove(status);
        const auto r = ExecutaProcesso(
            {PastaBinFirebird(IniFile("/nonexistent")) + "gbak", "-b", "-user", a->unidade.usuario,
             "-fetch_password", senha.string(), "-tra", "-y", status.string(), "-ver",
             a->servidor + ":" + a->pastaBanco + "GRVPAB001.FDB", saida.string()});
        // A failing gbak marks the run as an error instead of reporting its time.
        if (!r.Sucesso()) state.SkipWithError("gbak failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a->bytes));
}

// Five single-iteration repetitions of each. Only the aggregates are reported, and the median is
// the figure to compare.
BENCHMARK(BM_GbakPuro)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackupBaseDados)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
