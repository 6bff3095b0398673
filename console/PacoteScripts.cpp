/*
 * Reads and checks a script package: a gzip-compressed tar whose entries have flat names and are
 * either the manifest PACOTE.INI or scripts matched by name mask. LePacoteScripts first inflates
 * the whole file through VerificaGzip, so a cut, damaged or oversized stream is refused. It then
 * reads the file again with libarchive, limited to gzip and tar, and checks each entry's name,
 * type, uniqueness, size and text, hashes each script, and finally takes the version from the
 * manifest. Every refusal is a PacoteRecusado that names the entry, or names nothing when the
 * package as a whole is at fault. ListaPacotes finds candidate files in a folder, and
 * ComparaVersoes orders dotted version strings.
 */
#include "console/PacoteScripts.h"

#include "common/Texto.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

using namespace comum;

namespace console {

namespace {

// substr clamps to the string's end, so a name shorter than the prefix compares unequal instead of
// throwing.
bool Comeca(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool Termina(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
// prefix + "*" + suffix, as a file mask matches it.
bool Mascara(std::string_view nome, std::string_view prefixo, std::string_view sufixo) {
    // The length check keeps prefix and suffix from overlapping, and the middle may be empty:
    // "scripts.gkp" matches "scripts" + "*" + ".gkp".
    return nome.size() >= prefixo.size() + sufixo.size() && Comeca(nome, prefixo) &&
           Termina(nome, sufixo);
}

constexpr std::string_view Manifesto = "PACOTE.INI";

struct FechaArquivo {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
struct FechaArchive {
    void operator()(archive* a) const { archive_read_free(a); }
};

// Inflates the whole gzip stream once, checking its CRC and length (zlib does)
// and counting the output against the cap, so a cut or damaged package is
// refused before its contents are looked at.
void VerificaGzip(const std::filesystem::path& arquivo, std::size_t limite) {
    std::unique_ptr<std::FILE, FechaArquivo> f(std::fopen(arquivo.c_str(), "rb"));
    if (!f) throw PacoteRecusado("", "não foi possível abrir o pacote");
    z_stream z{};
    // 16 + MAX_WBITS makes zlib accept only a gzip header and trailer, not a bare zlib stream.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
    struct Fim {
        z_stream* z;
        ~Fim() { inflateEnd(z); }
    } fim{&z};
    std::vector<unsigned char> entrada(64 * 1024), saida(256 * 1024);
    std::size_t total = 0;
    bool inicio = true, terminou = false;
    for (;;) {
        const std::size_t n = std::fread(entrada.data(), 1, entrada.size(), f.get());
        if (n == 0) break;
        z.next_in = entrada.data();
        z.avail_in = static_cast<uInt>(n);
        while (z.avail_in > 0) {
            if (terminou) {
                // Another gzip member follows (a valid, concatenated gzip).
                inflateReset(&z);
                terminou = false;
            }
            z.next_out = saida.data();
            z.avail_out = static_cast<uInt>(saida.size());
            const int r = inflate(&z, Z_NO_FLUSH);
            // Z_BUF_ERROR only means no progress was possible with the buffers given, so it is not
            // a failure. An error on the very first call means the file was never gzip.
            if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR)
                throw PacoteRecusado("", inicio ? "não é um arquivo tar.gz"
                                                : "pacote danificado (gzip inválido)");
            inicio = false;
            // Counts inflated bytes across every member, so a small file that expands past
            // porPacote is refused before libarchive reads it.
            total += saida.size() - z.avail_out;
            if (total > limite) throw PacoteRecusado("", "pacote maior que o limite");
            if (r == Z_STREAM_END) terminou = true;
            // No progress while output space remained means this input chunk is used up, so the
            // next chunk is read.
            if (r == Z_BUF_ERROR && z.avail_out != 0) break;
        }
    }
    if (std::ferror(f.get())) throw PacoteRecusado("", "erro de leitura do pacote");
    // inicio still set means inflate was never called, so the file had no bytes.
    if (inicio) throw PacoteRecusado("", "pacote vazio");
    // Without Z_STREAM_END, zlib never checked the last member's trailer, so the stream ended
    // early.
    if (!terminou) throw PacoteRecusado("", "pacote incompleto (gzip cortado)");
}

// Keys count only inside [Pacote], and a later duplicate key overrides an earlier one. For
// example, "[Pacote]\nFormato = 1\nVersao=2.3" gives "2.3".
std::string LeManifesto(const std::string& texto) {
    // IniFile reads files; the manifest is tiny, so a private parse.
    std::string secao, formato, versao;
    std::size_t i = 0;
    // The <= lets a last line with no trailing newline be parsed as well.
    while (i <= texto.size()) {
        std::size_t fimLinha = texto.find('\n', i);
        if (fimLinha == std::string::npos) fimLinha = texto.size();
        std::string linha = texto.substr(i, fimLinha - i);
        i = fimLinha + 1;
        while (!linha.empty() && (linha.back() == '\r' || linha.back() == ' ')) linha.pop_back();
        linha.erase(0, linha.find_first_not_of(' '));
        if (linha.empty() || linha[0] == ';' || linha[0] == '#') continue;
        if (linha.front() == '[' && linha.back() == ']') {
            secao = linha.substr(1, linha.size() - 2);
            continue;
        }
        const auto igual = linha.find('=');
        if (igual == std::string::npos || secao != "Pacote") continue;
        std::string chave = linha.substr(0, igual), valor = linha.substr(igual + 1);
        while (!chave.empty() && chave.back() == ' ') chave.pop_back();
        valor.erase(0, valor.find_first_not_of(' '));
        if (chave == "Formato") formato = valor;
        if (chave == "Versao") versao = valor;
    }
    // Only format "1" is understood; an absent key leaves formato empty and is refused here too.
    if (formato != "1")
        throw PacoteRecusado(std::string(Manifesto),
                             "formato de pacote desconhecido: '" + formato + "'");
    if (versao.empty()) throw PacoteRecusado(std::string(Manifesto), "versão ausente");
    return versao;
}

}  // namespace

// The three prefixes are disjoint, so the order of the tests cannot change the result. Note that
// "grvest" has no underscore, so "grvest.sql" is a structure script.
TipoScript TipoDoScript(std::string_view nome) {
    if (Mascara(nome, "quv_", ".sql")) return TipoScript::Principal;
    if (Mascara(nome, "grvpab_", ".sql")) return TipoScript::Unidade;
    if (Mascara(nome, "grvest", ".sql")) return TipoScript::Estrutura;
    return TipoScript::Nenhum;
}

bool NomePacoteScripts(std::string_view nome) { return Mascara(nome, "scripts", ".gkp"); }

bool TextoUtf8Valido(std::string_view s) {
    // NUL bytes are refused on their own, whatever Utf8Valido accepts.
    return s.find('\0') == std::string_view::npos && Utf8Valido(s);
}

std::string Sha256Hex(std::string_view dados) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(dados.data(), dados.size(), md, &n, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    static constexpr char hex[] = "0123456789abcdef";
    std::string s;
    // Two lowercase hex digits per byte, high nibble first (0x3f gives "3f"), so SHA-256 yields 64
    // characters.
    for (unsigned i = 0; i < n; ++i) {
        s += hex[md[i] >> 4];
        s += hex[md[i] & 15];
    }
    return s;
}

PacoteScripts LePacoteScripts(const std::filesystem::path& arquivo, const LimitesPacote& limites) {
    // Runs before libarchive, so the tar parser never sees a damaged or oversized stream; the file
    // is opened twice.
    VerificaGzip(arquivo, limites.porPacote);

    std::unique_ptr<archive, FechaArchive> a(archive_read_new());
    if (!a) throw std::bad_alloc();
    // Only the tar format behind the gzip filter: no other parser ever sees a package.
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_filename(a.get(), arquivo.c_str(), 64 * 1024) != ARCHIVE_OK)
        throw PacoteRecusado("", std::string("não é um arquivo tar.gz: ") +
                                     archive_error_string(a.get()));

    PacoteScripts pacote;
    std::set<std::string> vistos;
    std::string manifesto;
    bool temManifesto = false;
    std::size_t total = 0;
    archive_entry* e = nullptr;
    for (;;) {
        const int r = archive_read_next_header(a.get(), &e);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) {
            const char* m = archive_error_string(a.get());
            throw PacoteRecusado("", std::string("tar inválido: ") + (m ? m : "?"));
        }
        // libarchive counts the final "none" filter too, so a gzip-compressed tar has two filters
        // with gzip at index 0, while a plain tar has one and is refused.
        if (archive_filter_count(a.get()) < 2 ||
            archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP)
            throw PacoteRecusado("", "não é um arquivo tar.gz");
        const char* p = archive_entry_pathname(e);
        const std::string nome = p ? p : "";
        // Only flat names are allowed: any '/', "..", or leading '.' is refused, so "./quv_a.sql"
        // is rejected.
        if (nome.empty() || nome.find('/') != std::string::npos ||
            nome.find("..") != std::string::npos || nome[0] == '.')
            throw PacoteRecusado(nome, "nome de entrada não permitido");
        const bool ehManifesto = nome == Manifesto;
        const TipoScript tipo = TipoDoScript(nome);
        if (!ehManifesto && tipo == TipoScript::Nenhum)
            throw PacoteRecusado(nome, "nome de entrada não permitido");
        if (archive_entry_filetype(e) != AE_IFREG || archive_entry_hardlink(e) != nullptr ||
            archive_entry_symlink(e) != nullptr)
            throw PacoteRecusado(nome, "entrada não é um arquivo comum");
        // A repeated name would make it ambiguous which text is meant, so the whole package is
        // refused.
        if (!vistos.insert(nome).second) throw PacoteRecusado(nome, "entrada repetida");
        // The size in the header is only a first check; the bytes actually read are counted again
        // below, because the header size may be absent.
        if (archive_entry_size_is_set(e) &&
            archive_entry_size(e) > static_cast<la_int64_t>(limites.porEntrada))
            throw PacoteRecusado(nome, "entrada maior que o limite");

        std::string texto;
        char bloco[64 * 1024];
        for (;;) {
            const la_ssize_t n = archive_read_data(a.get(), bloco, sizeof bloco);
            if (n == 0) break;
            if (n < 0) {
                const char* m = archive_error_string(a.get());
                throw PacoteRecusado(nome, std::string("erro de leitura: ") + (m ? m : "?"));
            }
            // total adds up the bytes of every entry, so many entries that are each within
            // porEntrada still cannot exceed porPacote.
            total += static_cast<std::size_t>(n);
            if (texto.size() + static_cast<std::size_t>(n) > limites.porEntrada)
                throw PacoteRecusado(nome, "entrada maior que o limite");
            if (total > limites.porPacote) throw PacoteRecusado(nome, "pacote maior que o limite");
            texto.append(bloco, static_cast<std::size_t>(n));
        }
        if (!TextoUtf8Valido(texto)) throw PacoteRecusado(nome, "texto não é UTF-8");
        if (ehManifesto) {
            manifesto = std::move(texto);
            temManifesto = true;
        } else {
            ScriptPacote s;
            s.nome = nome;
            s.sha256 = Sha256Hex(texto);
            s.texto = std::move(texto);
            s.tipo = tipo;
            pacote.scripts.push_back(std::move(s));
        }
    }
    // The manifest may come anywhere in the archive, but it must be present.
    if (!temManifesto) throw PacoteRecusado(std::string(Manifesto), "manifesto ausente");
    pacote.versao = LeManifesto(manifesto);
    return pacote;
}

std::vector<std::filesystem::path> ListaPacotes(const std::filesystem::path& pasta,
                                                bool (*casa)(std::string_view)) {
    std::vector<std::filesystem::path> achados;
    std::error_code ec;
    // A folder error ends the listing quietly and returns what was found so far.
    for (std::filesystem::directory_iterator it(pasta, ec), fim; !ec && it != fim;
         it.increment(ec)) {
        const std::string nome = it->path().filename().string();
        if (nome.empty() || nome[0] == '.' || !casa(nome)) continue;
        std::error_code ec2;
        // is_regular_file follows links, so the is_symlink test is what drops a link to a regular
        // file. Either call failing skips the entry.
        if (!it->is_regular_file(ec2) || it->is_symlink(ec2)) continue;
        achados.push_back(it->path());
    }
    // Sorted bytewise by file name, so later checks and uses see the packages in a fixed order.
    std::sort(achados.begin(), achados.end(), [](const auto& a, const auto& b) {
        return a.filename().string() < b.filename().string();
    });
    return achados;
}

// Returns -1, 0 or 1. Parts between dots are compared as numbers when both are all digits, and an
// absent part counts as 0, so "1.10" > "1.9" and "1.2" equals "1.2.0". Otherwise the two parts are
// compared bytewise, so "1.2a" < "1.2b" and "1.10" < "1.x". A number that overflows is compared as
// text.
int ComparaVersoes(std::string_view a, std::string_view b) {
    auto parte = [](std::string_view& s) {
        const auto ponto = s.find('.');
        std::string_view p = s.substr(0, ponto);
        s = ponto == std::string_view::npos ? std::string_view{} : s.substr(ponto + 1);
        return p;
    };
    // Runs until both strings are used up; the shorter one keeps supplying empty parts that count
    // as 0.
    while (!a.empty() || !b.empty()) {
        const std::string_view pa = parte(a), pb = parte(b);
        unsigned long long na = 0, nb = 0;
        const auto ra = std::from_chars(pa.data(), pa.data() + pa.size(), na);
        const auto rb = std::from_chars(pb.data(), pb.data() + pb.size(), nb);
        const bool numA = pa.empty() || (ra.ec == std::errc{} && ra.ptr == pa.data() + pa.size());
        const bool numB = pb.empty() || (rb.ec == std::errc{} && rb.ptr == pb.data() + pb.size());
        if (numA && numB) {
            if (na != nb) return na < nb ? -1 : 1;
        } else if (const int c = pa.compare(pb); c != 0) {
            return c < 0 ? -1 : 1;
        }
    }
    return 0;
}

}  // namespace console
