/*
 * Converts text between UTF-8 and Latin-1 or Windows-1252, counts and cuts UTF-8 by characters,
 * and provides ASCII case, trimming and slash helpers. Decoding goes through DecodificaUtf8, which
 * advances one byte on any malformed input, so each bad byte becomes one '?' and counts as one
 * character. Encoding goes through AcrescentaUtf8. TextoColuna and CabeNaColuna round-trip text
 * through Windows-1252 to see it as a WIN1252 column stores it. SequenciaUtf8 is a separate strict
 * check that reports 0 instead of marking the byte.
 */
#include "common/Texto.h"

#include <array>
#include <cstdint>
#include <utility>

namespace comum {

namespace {

constexpr char32_t kInvalido = 0xFFFFFFFF;

struct Decodificado {
    char32_t codigo;  // kInvalido for a malformed byte
    std::size_t tamanho;
};

// Strict UTF-8 (RFC 3629): rejects over-long forms, surrogates and code points
// above U+10FFFF. A malformed sequence consumes one byte, so the caller
// resynchronises on the next byte.
Decodificado DecodificaUtf8(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t n;
    char32_t cp;
    char32_t minimo;
    if ((b0 & 0xE0) == 0xC0) {
        // The lead byte's pattern gives the length and its payload bits; minimo is the smallest
        // code point that needs this length, which rejects over-long forms.
        n = 2, cp = b0 & 0x1F, minimo = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, cp = b0 & 0x0F, minimo = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, cp = b0 & 0x07, minimo = 0x10000;
    } else {
        return {kInvalido, 1};
    }
    // A sequence cut short by the end of the text is malformed.
    if (i + n > s.size()) return {kInvalido, 1};
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return {kInvalido, 1};
        // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        cp = (cp << 6) | (b & 0x3F);
    }
    // E0 80 80 decodes to 0, below 0x800, so the over-long form is rejected.
    if (cp < minimo || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kInvalido, 1};
    return {cp, n};
}

// Picks one to four bytes by range; 0xE9 becomes C3 A9 and 0x20AC becomes E2 82 AC. Every caller
// here passes a byte value or a table entry.
void AcrescentaUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Windows-1252 bytes 0x80-0x9F. The unassigned codes keep their C1 value.
constexpr std::array<char16_t, 32> kWin1252Alto = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

int CodigoWin1252(char32_t cp) {
    // ASCII and 0xA0-0xFF are the same in Unicode and Windows-1252; only 0x80-0x9F go through the
    // table. U+20AC gives 0x80, and U+0080 is not in the table, so it gives -1.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
    for (std::size_t k = 0; k < kWin1252Alto.size(); ++k)
        if (kWin1252Alto[k] == cp) return static_cast<int>(0x80 + k);
    return -1;
}

}  // namespace

std::string Latin1ParaUtf8(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size() + latin1.size() / 4);
    // The unsigned cast keeps bytes 0x80-0xFF from turning into negative code points.
    for (char c : latin1) AcrescentaUtf8(out, static_cast<unsigned char>(c));
    return out;
}

std::string Utf8ParaLatin1(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto d = DecodificaUtf8(utf8, i);
        // kInvalido is above 0xFF, so a malformed byte becomes '?' like a character outside
        // Latin-1.
        out += d.codigo <= 0xFF ? static_cast<char>(d.codigo) : '?';
        i += d.tamanho;
    }
    return out;
}

std::string Win1252ParaUtf8(std::string_view win1252) {
    std::string out;
    out.reserve(win1252.size() + win1252.size() / 4);
    for (char c : win1252) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes 0x80-0x9F take their table value; every other byte is the same code point.
        AcrescentaUtf8(out, b >= 0x80 && b < 0xA0 ? kWin1252Alto[b - 0x80] : char32_t{b});
    }
    return out;
}

std::string Utf8ParaWin1252(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto d = DecodificaUtf8(utf8, i);
        // A malformed byte and a character outside the set both end as '?'.
        const int b = d.codigo == kInvalido ? -1 : CodigoWin1252(d.codigo);
        out += b < 0 ? '?' : static_cast<char>(b);
        i += d.tamanho;
    }
    return out;
}

std::size_t ContaCaracteresUtf8(std::string_view utf8) {
    std::size_t n = 0;
    // A malformed byte advances one byte and counts as one character.
    for (std::size_t i = 0; i < utf8.size(); i += DecodificaUtf8(utf8, i).tamanho) ++n;
    return n;
}

std::string CortaUtf8(std::string_view utf8, std::size_t maximo) {
    std::size_t i = 0;
    // Stops after `maximo` characters or at the end. Well-formed sequences are passed whole, so
    // the cut never falls inside one.
    for (std::size_t n = 0; n < maximo && i < utf8.size(); ++n)
        i += DecodificaUtf8(utf8, i).tamanho;
    return std::string(utf8.substr(0, i));
}

std::string TextoColuna(std::string_view utf8, std::size_t largura) {
    // "a€ĉ" becomes "a€?" before cutting, so the count matches what the column holds.
    return CortaUtf8(Win1252ParaUtf8(Utf8ParaWin1252(utf8)), largura);
}

bool CabeNaColuna(std::string_view utf8, std::size_t largura) {
    if (ContaCaracteresUtf8(utf8) > largura) return false;
    // Equal only when every character exists in Windows-1252 and the UTF-8 is well formed; a
    // malformed byte comes back as '?' and differs.
    return Win1252ParaUtf8(Utf8ParaWin1252(utf8)) == utf8;
}

std::string Maiusculas(std::string_view texto) {
    // Only a-z change, and bytes 0x80 and above are left alone, so UTF-8 stays valid.
    std::string r(texto);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

std::string Minusculas(std::string_view texto) {
    std::string r(texto);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

bool IgualSemCaixa(std::string_view a, std::string_view b) {
    // Case folding never changes length, so different sizes are never equal.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

namespace {

// Strips from both ends. All-blank text gives an empty view, and the result points into the
// argument.
template <typename Branco> std::string_view AparaPor(std::string_view s, Branco branco) {
    while (!s.empty() && branco(s.front())) s.remove_prefix(1);
    while (!s.empty() && branco(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string Apara(std::string_view texto) { return std::string(AparaVista(texto)); }

std::string_view AparaVista(std::string_view texto) {
    // The unsigned cast keeps UTF-8 bytes (0x80 and above) from counting as blanks, as they would
    // if compared as negative signed chars.
    return AparaPor(texto, [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

std::string_view AparaBrancos(std::string_view s) {
    return AparaPor(s, [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
    });
}

std::string_view AparaEspacos(std::string_view s) {
    return AparaPor(s, [](char c) { return c == ' ' || c == '\t'; });
}

std::string ComBarra(std::string pasta) {
    // An empty name stays empty here, while ComBarraOuRaiz turns it into "/".
    if (!pasta.empty() && pasta.back() != '/') pasta += '/';
    return pasta;
}

std::string ComBarraOuRaiz(std::string caminho) {
    if (caminho.empty() || caminho.back() != '/') caminho += '/';
    return caminho;
}

std::string ComBarraTrocaContrabarra(std::string pasta) {
    // Only the last backslash changes: "C:\dados\" becomes "C:\dados/".
    if (!pasta.empty() && pasta.back() == '\\') pasta.back() = '/';
    return ComBarra(std::move(pasta));
}

std::string SemBarraFinal(std::string caminho) {
    while (caminho.size() > 1 && caminho.back() == '/') caminho.pop_back();
    return caminho;
}

std::size_t SequenciaUtf8(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned minimo;
    // C0, C1 and F5-FF can only begin over-long or out-of-range forms, so they are rejected at
    // once.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        minimo = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        minimo = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        minimo = 0x10000;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    // The payload mask depends on length: n=2 gives 0xFF >> 3 = 0x1F, n=3 gives 0x0F, n=4 gives
    // 0x07.
    unsigned ponto = c & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        ponto = (ponto << 6) | (b(i + k) & 0x3F);
    }
    if (ponto < minimo || ponto > 0x10FFFF || (ponto >= 0xD800 && ponto <= 0xDFFF)) return 0;
    return n;
}

// Empty text is valid; any bad sequence stops the walk at once.
bool Utf8Valido(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = SequenciaUtf8(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string RemoveBarrasIniciais(std::string_view texto) {
    // At most two are removed, so "\\\NAME" becomes "\NAME".
    for (int i = 0; i < 2 && !texto.empty() && texto.front() == '\\'; ++i) texto.remove_prefix(1);
    return std::string(texto);
}

}  // namespace comum
