#pragma once
// A fresh folder per test under $VERUZADU_TEST_TMP (or the system's temporary
// folder), removed with everything in it at the end of the test; whole files
// written to and read from it, and the files and folders of a tree.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

class PastaTemporaria final {
  public:
    PastaTemporaria() {
        const char* base = std::getenv("VERUZADU_TEST_TMP");
        std::string modelo = ((base && *base) ? std::filesystem::path(base)
                                              : std::filesystem::temp_directory_path()) /
                             "teste.XXXXXX";
        // Without a folder of its own a test would write where it runs.
        if (!::mkdtemp(modelo.data())) std::abort();
        caminho_ = modelo;
    }
    ~PastaTemporaria() {
        std::error_code ec;
        std::filesystem::remove_all(caminho_, ec);
    }
    PastaTemporaria(const PastaTemporaria&) = delete;
    PastaTemporaria& operator=(const PastaTemporaria&) = delete;

    const std::filesystem::path& Caminho() const { return caminho_; }
    std::filesystem::path operator/(std::string_view nome) const { return caminho_ / nome; }
    // The folder as the programs write one in their settings: ending in "/".
    std::string Texto() const { return caminho_.string() + "/"; }

  private:
    std::filesystem::path caminho_;
};

// Writes `conteudo` as the whole file, making the folders above it.
inline void Grava(const std::filesystem::path& arquivo, std::string_view conteudo) {
    std::filesystem::create_directories(arquivo.parent_path());
    std::ofstream(arquivo, std::ios::binary) << conteudo;
}

// The whole file ("" when it cannot be read).
inline std::string LeTudo(const std::filesystem::path& arquivo) {
    std::ifstream f(arquivo, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The regular files (with `comLinks`, the links too) below `raiz`, relative
// to it; a tree changing meanwhile (a service at work) is read as far as it
// can be.
inline std::set<std::string> ArquivosDaArvore(const std::filesystem::path& raiz,
                                              bool comLinks = false) {
    namespace fs = std::filesystem;
    std::set<std::string> r;
    std::error_code ec;
    if (!fs::exists(raiz, ec)) return r;
    for (auto it = fs::recursive_directory_iterator(raiz, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec) || (comLinks && it->is_symlink(ec)))
            r.insert(fs::relative(it->path(), raiz).string());
    return r;
}

// The folders below `raiz`, relative to it.
inline std::set<std::string> PastasDaArvore(const std::filesystem::path& raiz) {
    namespace fs = std::filesystem;
    std::set<std::string> r;
    std::error_code ec;
    if (!fs::exists(raiz, ec)) return r;
    for (auto it = fs::recursive_directory_iterator(raiz, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec)) r.insert(fs::relative(it->path(), raiz).string());
    return r;
}
