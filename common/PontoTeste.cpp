/*
 * Implements the two test points. MorteNoPonto reads the variable at every call and compares its
 * name part with the point. It counts passes in one process-wide record guarded by a mutex, and
 * the count restarts whenever the variable's whole value changes. PausaNoPonto creates a marker
 * file and then polls for its ".segue" companion.
 */
#include "common/PontoTeste.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace comum {

namespace {

// Passes of the chosen point, for the value the variable had when counted.
struct Passagens {
    std::mutex trava;  // guards the members below
    std::string valor;
    long contagem = 0;
};

Passagens& ContagemPassagens() {
    static Passagens p;
    return p;
}

}  // namespace

void MorteNoPonto(const char* variavel, std::string_view ponto) {
    const char* v = std::getenv(variavel);
    if (!v || !*v) return;
    const std::string_view valor(v);
    const auto dois = valor.find(':');
    if (valor.substr(0, dois) != ponto) return;
    // Example: "gravar:3" gives 3, so the third pass kills. "gravar" gives 1. "gravar:0" or
    // "gravar:x" makes strtol give 0, which max raises to 1.
    const long vez =
        dois == std::string_view::npos ? 1 : std::max(1L, std::strtol(v + dois + 1, nullptr, 10));
    Passagens& p = ContagemPassagens();
    std::lock_guard lock(p.trava);
    // A new value (another point, or another count for the same point) restarts counting from
    // zero. Passes counted under an earlier value never carry over.
    if (p.valor != valor) {
        p.valor = valor;
        p.contagem = 0;
    }
    if (++p.contagem == vez) ::raise(SIGKILL);
}

void PausaNoPonto(const char* variavel, std::string_view ponto) {
    namespace fs = std::filesystem;
    const char* pasta = std::getenv(variavel);
    if (!pasta || !*pasta) return;
    const fs::path marca = fs::path(pasta) / std::string(ponto);
    if (std::FILE* f = std::fopen(marca.c_str(), "w")) std::fclose(f);
    const fs::path segue = fs::path(marca.string() + ".segue");
    std::error_code ec;
    // 3000 rounds of 100 ms make the five-minute cap. An error from exists counts as the file not
    // being there yet.
    for (int i = 0; i < 3000 && !fs::exists(segue, ec); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace comum
