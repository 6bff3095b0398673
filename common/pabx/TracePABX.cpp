/*
 * Formats a byte trace as text records and writes them to the unit's folder: GravaRegistroTrace
 * builds the record outside the lock, then appends it under travaTrace to the day's file, whose
 * name comes from the same timestamp. GravaArquivoDiagnostico writes a whole dump to a ".tmp"
 * sibling and renames it over the target. Every write failure ends quietly, through a false result
 * or an error_code.
 */
#include "common/pabx/TracePABX.h"

#include <cstdio>
#include <mutex>

#include "common/LinhaLog.h"

using namespace comum;

namespace pabx {

namespace {
// Serialises appends of whole records, so the two threads of a link (and the
// links of several units sharing a folder) never interleave inside a record.
std::mutex travaTrace;
}  // namespace

std::string RegistroTrace(const DataHora& quando, std::size_t contagem, std::string_view rotulo,
                          const std::uint8_t* bytes, std::size_t ocultoDe) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string r;
    // Room for the header, three characters per byte and five for each break after 20 bytes: 45
    // bytes reserve 40 + label + 135 + 10.
    r.reserve(40 + rotulo.size() + contagem * 3 + contagem / 20 * 5);
    r += '\n';
    r += FormataDataHora(quando, "hh:nn:ss zzz");
    r += "  ";
    r += std::to_string(contagem);
    r += '\n';
    r += rotulo;
    r += ": ";
    if (bytes != nullptr) {
        for (std::size_t i = 0; i < contagem; ++i) {
            // With the default SemOculto no index reaches the offset, so every byte shows in hex;
            // with 0 every byte is masked.
            if (i >= ocultoDe) {
                r += "**";
            } else {
                // High nibble, then low nibble: 0xA7 gives "A7".
                r += hex[bytes[i] >> 4];
                r += hex[bytes[i] & 0x0F];
            }
            r += ' ';
            // Breaks after bytes 20, 40 and so on; with exactly 40 bytes the record ends on a line
            // of four blanks before the final line break.
            if ((i + 1) % 20 == 0) r += "\n    ";
        }
    }
    r += '\n';
    return r;
}

std::string NomeArquivoTrace(const DataHora& quando) {
    return "COM_" + FormataDataHora(quando, "ddmmyy") + ".TXT";
}

std::string NomeDumpPROG(std::uint16_t bloco, std::uint16_t indice) {
    char nome[32];
    // At least three digits; values above 999 simply print more, and the longest name,
    // S65535B65535.DAD, fits the buffer.
    std::snprintf(nome, sizeof nome, "S%03uB%03u.DAD", unsigned{bloco}, unsigned{indice});
    return nome;
}

void GravaRegistroTrace(const std::filesystem::path& pasta, std::size_t contagem,
                        std::string_view rotulo, const std::uint8_t* bytes, std::size_t ocultoDe) {
    // One timestamp serves both the record and the file name, so a record written at midnight goes
    // to the file of the day it shows.
    const DataHora agora = Agora();
    const std::string registro = RegistroTrace(agora, contagem, rotulo, bytes, ocultoDe);
    // Only the append is locked; the formatting above runs without holding the mutex.
    std::lock_guard trava(travaTrace);
    AcrescentaAoArquivo(pasta / NomeArquivoTrace(agora), registro);
}

void GravaArquivoDiagnostico(const std::filesystem::path& pasta, const std::string& nome,
                             const std::uint8_t* bytes, std::size_t n) {
    std::error_code erro;
    const auto destino = pasta / nome;
    auto temporario = destino;
    temporario += ".tmp";
    // Writing to the temporary first means the target is replaced only by a complete file; a
    // failed write leaves the earlier one untouched.
    if (!GravaArquivoLog(temporario, {reinterpret_cast<const char*>(bytes), n})) {
        std::filesystem::remove(temporario, erro);
        return;
    }
    std::filesystem::rename(temporario, destino, erro);
    // A failed rename removes the temporary so no ".tmp" is left behind; the error itself is
    // dropped.
    if (erro) std::filesystem::remove(temporario, erro);
}

}  // namespace pabx
