// The service's start-up read opens VERUZADU.INI once per key (about forty
// keys), and every configuration write rewrites the whole file under its lock.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/Configuracao.h"
#include "common/IniFile.h"

using namespace comum;

namespace {

// Builds the test INI once, on the first call, in a new mkdtemp folder, and returns that same path
// on every later call, so all three benchmarks share one file. The folder is removed at exit
// through a static copy of its path, because the atexit callback cannot capture locals.
std::filesystem::path ArquivoDeTeste() {
    static const std::filesystem::path caminho = [] {
        std::string modelo = (std::filesystem::temp_directory_path() / "bench_ini.XXXXXX").string();
        const std::filesystem::path pasta = ::mkdtemp(modelo.data());
        std::ofstream f(pasta / "VERUZADU.INI");
        f << "[BD]\nServer=\\\\SERVIDOR\nAlias=VERUZADU\n[Veruzadu]\n";
        // Forty keys, Chave0 to Chave39, each valued i * 7 (Chave3=21), sit between the [BD] and
        // [Log] sections.
        for (int i = 0; i < 40; ++i) f << "Chave" << i << "=" << i * 7 << "\n";
        f << "[Log]\nInfo=1\nErro=1\n";
        static const std::filesystem::path apagar = pasta;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(apagar, ec);
        });
        return pasta / "VERUZADU.INI";
    }();
    return caminho;
}

void BM_ReadInteger(benchmark::State& estado) {
    const IniFile ini(ArquivoDeTeste());
    // DoNotOptimize keeps the result of each read, so the loop is not optimised away.
    for (auto _ : estado) benchmark::DoNotOptimize(ini.ReadInteger("Log", "Erro", 0));
}
BENCHMARK(BM_ReadInteger);

void BM_LeConfiguracaoServico(benchmark::State& estado) {
    const IniFile ini(ArquivoDeTeste());
    for (auto _ : estado) benchmark::DoNotOptimize(LeConfiguracaoServico(ini, {}));
}
BENCHMARK(BM_LeConfiguracaoServico);

void BM_WriteInteger(benchmark::State& estado) {
    IniFile ini(ArquivoDeTeste());
    int i = 0;
    // Each write stores a new value (1, 2, 3...), so no two consecutive writes are the same, and
    // each goes to the shared file.
    for (auto _ : estado) ini.WriteInteger("Veruzadu", "Contador", ++i);
}
BENCHMARK(BM_WriteInteger);

}  // namespace
