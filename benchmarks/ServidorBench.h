#pragma once
// The Firebird server the benchmarks run against, as benchmarks/run exports
// it (the tests' server description, whose data folder holds the databases a
// benchmark makes), and VERUZADU_BENCH_CACHE, where filled databases are kept
// for later runs (the data folder when unset).
// Also the recordings with audio several benchmarks fill a database with.

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <string>

#include "common/DataHora.h"
#include "common/db/Firebird.h"
#include "common/db/Instalacao.h"
#include "tests/support/ServidorTeste.h"

namespace servidorbench {

struct ServidorBench : ServidorTeste {
    std::string cache;  // the folder of kept databases

    // "<data folder>/<prefixo>-<pid><sufixo>": a name of this run's own.
    std::string DoProcesso(const std::string& prefixo, const std::string& sufixo = "") const {
        return pasta + "/" + prefixo + "-" + std::to_string(::getpid()) + sufixo;
    }
    // A folder of this run's own in the data folder, owned by the server's
    // user, with "/" at the end; empty when it could not be given to it.
    std::string PastaDoProcesso(const std::string& prefixo) const {
        const std::string propria = DoProcesso(prefixo) + "/";
        std::filesystem::create_directories(propria);
        if (const passwd* pw = ::getpwnam("firebird"))
            if (::chown(propria.c_str(), pw->pw_uid, pw->pw_gid) != 0) return {};
        return propria;
    }
    // The installation's options for this server, as its administrator.
    bd::OpcoesInstalacao Instalacao(const std::string& alias, const std::string& pastaDados) const {
        bd::OpcoesInstalacao o;
        o.servidor = host;
        o.porta = porta;
        o.adminUsuario = usuario;
        o.adminSenha = senha;
        o.alias = alias;
        o.pastaDados = pastaDados;
        return o;
    }
};

// The server of the environment; nothing (said on stderr) when a variable
// is missing.
inline std::optional<ServidorBench> Le() {
    const std::optional<ServidorTeste> t = ServidorTeste::DoAmbiente();
    if (!t) {
        std::cerr << "VERUZADU_FB_* not set: run it through benchmarks/run\n";
        return std::nullopt;
    }
    ServidorBench s{*t, {}};
    const char* cache = std::getenv("VERUZADU_BENCH_CACHE");
    s.cache = cache && *cache ? cache : s.pasta;
    return s;
}

// A whole number from the environment variable `nome`, or `padrao`.
inline int Numero(const char* nome, int padrao) {
    const char* v = std::getenv(nome);
    return v && *v ? std::atoi(v) : padrao;
}

// Recordings 1..n of unit 1 in GRAVACAO, each with `bytes` bytes of random
// audio (the same for a seed), dated through the days of January of `ano`,
// in one transaction.
inline void InsereGravacoes(bd::Attachment& att, int n, std::size_t bytes, unsigned semente,
                            int ano) {
    std::string audio(bytes, '\0');
    std::mt19937 g(semente);
    bd::Transaction tr(att);
    bd::Statement st(tr, "INSERT INTO GRAVACAO (GRV_CODIGO, PAB_CODIGO, GRV_DATAGRV, GRV_IDFILE, "
                         "GRV_BINDADOS) VALUES (?, 1, ?, ?, ?)");
    for (int i = 1; i <= n; ++i) {
        for (char& c : audio) c = static_cast<char>(g());
        st.SetInt(0, i).SetTimestamp(1, comum::DataHora{ano, 1, 1 + i % 28, i % 24, i % 60, 0});
        st.SetText(2, "R" + std::to_string(i) + ".WAV").SetBlob(3, audio);
        st.Executa();
    }
    tr.Commit();
}

}  // namespace servidorbench
