/*
 * Turns a recording's XML description into DadosGravacao. The bytes are decoded to UTF-8, by the
 * declared encoding or by a UTF-8 check, and parsed with pugixml. The required elements are then
 * read in a fixed order, and each is trimmed or cut to its field's length. The path overload first
 * fills the defaults from the file's folder and name, then reads the whole file and hands the
 * bytes to the in-memory overload, so both go through one parser. Beside these are the lookup of a
 * recording's description in any letter case, and two file probes that give 0 or false where they
 * would otherwise throw.
 */
#include "service/download/LeituraXML.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <pugixml.hpp>
#include <stdexcept>

#include "common/ArquivoSaida.h"
#include "common/Texto.h"
#include "service/download/NomesGravacao.h"

using namespace comum;

namespace servico {

namespace fs = std::filesystem;

namespace {

// The encoding named in the declaration, lower case; "" when none.
std::string CodificacaoDeclarada(std::string_view s) {
    // Only a declaration at the very start counts; with no "?>" the search runs over the whole
    // text. Example: <?xml version="1.0" encoding="ISO-8859-1"?> gives "iso-8859-1".
    if (!s.starts_with("<?xml")) return "";
    const auto fim = s.find("?>");
    const std::string_view decl = s.substr(0, fim);
    auto p = decl.find("encoding");
    if (p == std::string_view::npos) return "";
    p = decl.find_first_of("\"'", p);
    if (p == std::string_view::npos) return "";
    // The closing quote must match the opening one, so encoding='latin1' and encoding="latin1"
    // both give "latin1".
    const auto q = decl.find(decl[p], p + 1);
    if (q == std::string_view::npos) return "";
    return Minusculas(decl.substr(p + 1, q - p - 1));
}

// An element's text as a DOM's text property gives it: every text and CDATA
// piece below it, in document order.
std::string TextoElemento(const pugi::xml_node& no) {
    std::string r;
    // Comments and processing instructions add nothing, and child elements add their text
    // recursively, so <a>1<b>2</b>3</a> gives "123".
    for (pugi::xml_node n = no.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata)
            r += n.value();
        else if (n.type() == pugi::node_element)
            r += TextoElemento(n);
    }
    return r;
}

std::string Requerido(const pugi::xml_node& raiz, const char* nome) {
    const pugi::xml_node no = raiz.child(nome);
    // Only absence throws, which ends the read at this element; a present but empty element yields
    // "".
    if (!no) throw std::runtime_error(std::string("Elemento ausente: ") + nome);
    return TextoElemento(no);
}

std::int32_t InteiroOuZero(std::string_view texto) {
    texto = AparaBrancos(texto);
    // One leading plus is dropped because from_chars does not accept it.
    if (!texto.empty() && texto.front() == '+') texto.remove_prefix(1);
    long long v = 0;
    const auto [fim, ec] = std::from_chars(texto.data(), texto.data() + texto.size(), v);
    // Blank text, trailing junk or a parse error give 0: "12a" gives 0, " +42 " gives 42, and
    // "3000000000" (outside 32 bits) gives 0 below.
    if (texto.empty() || ec != std::errc() || fim != texto.data() + texto.size()) return 0;
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
        return 0;
    return static_cast<std::int32_t>(v);
}

}  // namespace

std::string TextoXMLParaUtf8(std::string_view bytes) {
    // The byte-order mark is dropped before the declaration test, which needs the text to begin
    // with "<?xml".
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    const std::string cod = CodificacaoDeclarada(bytes);
    if (cod == "iso-8859-1" || cod == "iso8859-1" || cod == "latin1" || cod == "latin-1" ||
        cod == "l1")
        return Latin1ParaUtf8(bytes);
    if (cod == "windows-1252" || cod == "cp1252") return Win1252ParaUtf8(bytes);
    // With any other declaration or none, valid UTF-8 is kept as it is and anything else is taken
    // as Latin-1, even text that declares UTF-8.
    if (Utf8Valido(bytes)) return std::string(bytes);
    return Latin1ParaUtf8(bytes);
}

DadosGravacao DadosIniciais(const fs::path& xml) {
    DadosGravacao d;
    const std::string cauda =
        xml.parent_path().filename().string() + "\\" + xml.filename().string();
    // Example: folder "R1234567" and file "R0000001.XML" give "1234567". A folder shorter than
    // seven characters lets the "\" and the file name in: folder "R12" with "R00.XML" gives
    // "12\R00.".
    std::string ramal = cauda.size() > 1 ? cauda.substr(1, 7) : "";
    if (!ramal.empty() && ramal.front() == 'R') ramal.erase(0, 1);
    d.RamalGravado = CortaUtf8(Latin1ParaUtf8(Utf8ParaLatin1(ramal)), 10);
    return d;
}

ResultadoXML LeDescricaoGravacao(std::string_view bytes, DadosGravacao& d) {
    ResultadoXML r;
    // The state starts as unreadable, so any throw below leaves it there with its message in erro;
    // only a complete pass sets Lido.
    r.estado = EstadoXML::Ilegivel;
    try {
        if (bytes.size() > TamanhoMaximoXML) throw std::runtime_error("Arquivo XML muito grande");
        // This is tested on the raw bytes, so it is set even when the read later fails, and
        // "<audio/>" or "<audio >" does not count.
        r.temElementoAudio = bytes.find("<audio>") != std::string_view::npos;
        const std::string texto = TextoXMLParaUtf8(bytes);
        pugi::xml_document doc;
        const pugi::xml_parse_result ok =
            doc.load_buffer(texto.data(), texto.size(), pugi::parse_default, pugi::encoding_utf8);
        if (!ok)
            throw std::runtime_error(std::string(ok.description()) + " (posição " +
                                     std::to_string(ok.offset) + ")");
        const pugi::xml_node raiz = doc.document_element();
        if (!raiz) throw std::runtime_error("Documento sem elemento");
        // Each field is written into d as soon as it is read, so a missing later element throws
        // with the earlier fields already set.
        d.Comanda = CortaUtf8(Requerido(raiz, "ramalcomanda"), 10);
        d.RamalGravado = CortaUtf8(Requerido(raiz, "ramalgravado"), 10);
        {
            const std::string destino = Requerido(raiz, "nomedestino");
            std::string digitos;
            // Only ASCII digits are kept, up to 20: " (011) 123-45 " gives "01112345".
            for (char c : AparaBrancos(destino))
                if (c >= '0' && c <= '9' && digitos.size() < 20) digitos += c;
            d.NumeroDestino = digitos;
        }
        d.CodConta = CortaUtf8(Requerido(raiz, "codconta"), 5);
        {
            const std::string tipo = Maiusculas(Requerido(raiz, "tipoligacao"));
            // Any other text, including empty text, counts as outgoing (1); a present tipoligacao
            // always replaces the -1 default.
            d.TipoLigacao = tipo == "INTERNA" ? 0 : tipo == "ENTRADA" ? 2 : 1;
        }
        d.Inicio = InteiroOuZero(Requerido(raiz, "iniciogravacao"));
        // The units write "sim"; a hand-made or converted description may
        // differ in case or carry blanks around it.
        if (r.temElementoAudio)
            d.TemAudio = Minusculas(AparaBrancos(Requerido(raiz, "audio"))) == "sim" ? 1 : 0;
        r.estado = EstadoXML::Lido;
    } catch (const std::exception& e) {
        r.erro = e.what();
    }
    return r;
}

ResultadoXML LeDescricaoGravacao(const fs::path& xml, DadosGravacao& d) {
    // d is reset first, so a missing or unreadable description still leaves the folder-derived
    // RamalGravado in d.
    d = DadosIniciais(xml);
    std::error_code ec;
    // A directory, a missing path or a failed status check all count as no description.
    if (!fs::is_regular_file(xml, ec)) return {EstadoXML::Inexistente, false, ""};
    std::string bytes;
    try {
        ArquivoEntrada f(xml);
        // The size is checked before any byte is read, so an oversized file is never loaded; its
        // temElementoAudio stays false.
        if (f.Tamanho() > TamanhoMaximoXML) {
            ResultadoXML r{EstadoXML::Ilegivel, false, "Arquivo XML muito grande"};
            return r;
        }
        bytes.resize(static_cast<std::size_t>(f.Tamanho()));
        f.LeTudo(bytes.data(), bytes.size());
    } catch (const std::exception& e) {
        return {EstadoXML::Ilegivel, false, e.what()};
    }
    return LeDescricaoGravacao(std::string_view(bytes), d);
}

fs::path DescricaoDaGravacao(const fs::path& wav) {
    fs::path exata = wav;
    exata.replace_extension(".XML");
    std::error_code ec;
    if (fs::exists(exata, ec)) return exata;
    // Another case of the same name: the one that sorts first, so that every
    // filing of this recording reads the same file.
    const std::string procurado = BaseMaiuscula(wav.filename().string()) + ".XML";
    std::string achado;
    // An error opening or stepping through the folder ends the scan with whatever was found so
    // far.
    for (fs::directory_iterator it(wav.parent_path(), ec), fim; !ec && it != fim;
         it.increment(ec)) {
        const std::string nome = it->path().filename().string();
        // The comparison is bytewise on the names as found: if "R1.xml" and "r1.Xml" are both
        // present, "R1.xml" wins because "R" sorts before "r".
        if (Maiusculas(nome) == procurado && (achado.empty() || nome < achado)) achado = nome;
    }
    return achado.empty() ? exata : wav.parent_path() / achado;
}

std::uint64_t TamanhoArquivo(const fs::path& arquivo) {
    std::error_code ec;
    const auto n = fs::file_size(arquivo, ec);
    // A failed size query gives 0, so a missing file and an empty one look alike.
    return ec ? 0 : n;
}

bool ArquivoContemTexto(const fs::path& arquivo, std::string_view texto) {
    try {
        ArquivoEntrada f(arquivo);
        std::string bytes(
            static_cast<std::size_t>(std::min<std::uint64_t>(f.Tamanho(), TamanhoMaximoXML)), '\0');
        f.LeTudo(bytes.data(), bytes.size());
        return bytes.find(texto) != std::string::npos;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace servico
