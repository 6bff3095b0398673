#include "console/ArquivoAudio.h"

#include <fstream>
#include <system_error>

#include "common/ArmazenamentoAudio.h"
#include "common/ArquivoCriptografado.h"
#include "common/CifraTexto.h"
#include "common/Texto.h"
#include "common/Traducao.h"

using namespace comum;

namespace console {

namespace fs = std::filesystem;

namespace {

// The deciphered passphrase, wiped however the scope is left.
struct SenhaTemporaria {
    std::string bytes;
    ~SenhaTemporaria() {
        volatile char* p = bytes.data();
        for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
    }
};

// Whether the file starts as audio of the plain type `tipo` does: "RIFF" for
// WAV, "OggS" for Ogg, an ID3 tag or an MPEG frame sync for MP3.
bool CabecalhoDoTipo(const fs::path& arquivo, int tipo) {
    std::ifstream f(arquivo, std::ios::binary);
    char c[4] = {};
    if (!f.read(c, sizeof c)) return false;
    const std::string_view inicio(c, sizeof c);
    switch (tipo) {
        case TipoArquivo::OGG: return inicio == "OggS";
        case TipoArquivo::MP3:
            return inicio.starts_with("ID3") || (static_cast<unsigned char>(c[0]) == 0xFF &&
                                                 (static_cast<unsigned char>(c[1]) & 0xE0) == 0xE0);
        default: return inicio == "RIFF";
    }
}

}  // namespace

std::string ExtensaoArquivoAudio(int tipo) { return ExtensaoTipoArquivo(tipo); }

bool DescriptografaArquivo(int tipo, std::string_view chave, const fs::path& caminho,
                           std::string* erro) {
    fs::path destino = caminho;
    destino.replace_extension(ExtensaoArquivoAudio(tipo & TipoArquivo::MascaraPlano));
    try {
        SenhaTemporaria senha{DescriptografaBytes(CortaUtf8(chave, 30))};
        // The core writes under a temporary name and renames, so the plain
        // name holds either the whole file or what it held before; an old
        // plain copy from an earlier run must not pass for this one.
        std::error_code ec;
        fs::remove(destino, ec);
        DescriptografaArquivoDad(caminho, destino, senha.bytes);
        // The cipher has no check of its own: a key that does not fit gives
        // noise of the right length. Audio of the stored type starts with its
        // format's mark; anything else is not kept.
        if (!CabecalhoDoTipo(destino, tipo & TipoArquivo::MascaraPlano)) {
            fs::remove(destino, ec);
            if (erro) *erro = Traduz("A chave da gravação não decifra o arquivo");
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        if (erro) *erro = e.what();
        return false;
    }
}

std::string ParteNomeArquivo(std::string_view parte) {
    std::string r(Apara(parte));
    for (char& c : r)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    if (!r.empty() && r.find_first_not_of('.') == std::string::npos) r.assign(r.size(), '_');
    return r;
}

std::string NomeArquivoExportado(std::string_view ramal, const DataHora& data,
                                 std::string_view destino, int codigo, int tipo) {
    return "GRV_" + ParteNomeArquivo(ramal) + "_" + FormataDataHora(data, "yyyymmddhhnnss") + "_" +
           ParteNomeArquivo(destino) + "_" + std::to_string(codigo) + ExtensaoArquivoAudio(tipo);
}

}  // namespace console
