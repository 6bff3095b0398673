// The audio conversions, read back by sox as the independent reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "common/Processos.h"
#include "service/download/ConversaoAudio.h"
#include "tests/support/PastaTemporaria.h"
#include "tools/pabx-sim/Recordings.h"

using namespace comum;
using namespace servico;

namespace fs = std::filesystem;

namespace {

// Runs a sox tool and gives its output; fails the test when it does not exit with 0.
std::string Sox(const PastaTemporaria& pasta, std::vector<std::string> args) {
    // Output goes to one file in the test folder, overwritten by each call, and the two-minute
    // limit stops a hung sox from stalling the test.
    const fs::path saida = pasta.Caminho() / "sox.out";
    OpcoesProcesso o;
    o.saida = saida;
    o.limite = std::chrono::minutes(2);
    const ResultadoProcesso r = ExecutaProcesso(args, o);
    // The failure message quotes only the tool and its first argument plus what it printed, so
    // args needs at least two elements.
    EXPECT_TRUE(r.Sucesso()) << args[0] << " " << args[1] << ": " << LeTudo(saida);
    // Trailing line ends are stripped so a soxi answer compares equal to a bare string such as
    // "8000".
    std::string s = LeTudo(saida);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// An A-law WAV of `segundos` of a voice-like signal loud enough for a gain of 8 to clip.
void GravaALaw(const fs::path& arquivo, double segundos) {
    // One A-law byte per sample at 8000 samples per second: 10 s gives n = 80000 and 12.3 s gives
    // 98400.
    const auto n = static_cast<std::uint32_t>(segundos * 8000);
    // The header is sized for n data bytes, and the encoded samples are appended right after it.
    pabxsim::Bytes h = pabxsim::ALawWavHeader(n);
    std::string bytes(h.begin(), h.end());
    // A fixed seed makes every run write the same bytes, so the clipping count in the first test
    // is repeatable.
    std::mt19937 rng(5);
    std::normal_distribution<double> ruido(0, 300);
    for (std::uint32_t i = 0; i < n; ++i) {
        const double t = i / 8000.0;
        // A 440 Hz tone of peak 9000 whose amplitude swings between 0.2 and 1.0 of that at 0.5 Hz,
        // plus Gaussian noise of deviation 300. Peaks near 9000 × 8 = 72000 exceed the int16
        // range, so a gain of 8 must clip.
        double v =
            9000 * std::sin(2 * M_PI * 440 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 0.5 * t)) +
            ruido(rng);
        // The value is clamped to the int16 range before the cast, so a noise peak past the range
        // saturates instead of being cast out of range.
        bytes.push_back(static_cast<char>(
            pabxsim::LinearToALaw(static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0)))));
    }
    Grava(arquivo, bytes);
}

// Reads raw bytes as 16-bit samples in host byte order, which matches the little-endian output
// requested from sox with -L on a little-endian host. An odd trailing byte is dropped.
std::vector<std::int16_t> Amostras(const std::string& bruto) {
    std::vector<std::int16_t> a(bruto.size() / 2);
    std::memcpy(a.data(), bruto.data(), a.size() * 2);
    return a;
}

// Reads a header field at byte offset pos in host byte order. The caller must keep pos + 4 within
// the string.
std::uint32_t U32(const std::string& s, std::size_t pos) {
    std::uint32_t v;
    std::memcpy(&v, s.data() + pos, 4);
    return v;
}
std::uint16_t U16(const std::string& s, std::size_t pos) {
    std::uint16_t v;
    std::memcpy(&v, s.data() + pos, 2);
    return v;
}

}  // namespace

// The PCM made with a gain table of 8 must equal sox's own A-law decoding times 8, clamped to
// int16, sample by sample.
TEST(GravacaoAudio, CopiaPCMEhADecodificacaoDoSoxVezesOGanhoCortada) {
    PastaTemporaria pasta;
    const fs::path alaw = pasta.Caminho() / "R0000001.WAV", pcm = pasta.Caminho() / "C0000001.WAV";
    GravaALaw(alaw, 10);
    ConverteALawParaPCM(alaw, pcm, TabelaALaw(8));

    // 80 000 A-law bytes: 160 000 PCM bytes behind a 16-bit header, 10 s.
    const std::string p = LeTudo(pcm);
    // The 44-byte canonical header plus two bytes per sample: 80000 × 2 = 160000.
    ASSERT_EQ(p.size(), 44u + 160000u);
    // The RIFF size is the file size minus 8: 160000 + 44 − 8 = 160000 + 36.
    EXPECT_EQ(U32(p, 4), 160000u + 36u);
    // Format 1, one channel, 8000 Hz, byte rate 8000 × 2 = 16000, block align 2, 16 bits, and a
    // data size of 160000.
    EXPECT_EQ(U16(p, 20), 1);
    EXPECT_EQ(U16(p, 22), 1);
    EXPECT_EQ(U32(p, 24), 8000u);
    EXPECT_EQ(U32(p, 28), 16000u);
    EXPECT_EQ(U16(p, 32), 2);
    EXPECT_EQ(U16(p, 34), 16);
    EXPECT_EQ(U32(p, 40), 160000u);
    EXPECT_EQ(DuracaoWAV(alaw), 10);
    EXPECT_EQ(DuracaoWAV(pcm), 10);

    EXPECT_EQ(Sox(pasta, {"soxi", "-r", pcm.string()}), "8000");
    EXPECT_EQ(Sox(pasta, {"soxi", "-c", pcm.string()}), "1");
    EXPECT_EQ(Sox(pasta, {"soxi", "-b", pcm.string()}), "16");
    // sox decodes both files to raw signed 16-bit little-endian, so the comparison does not rest
    // on the code under test reading its own output.
    const fs::path decodificado = pasta.Caminho() / "alaw.raw", lido = pasta.Caminho() / "pcm.raw";
    Sox(pasta, {"sox", alaw.string(), "-t", "raw", "-e", "signed-integer", "-b", "16", "-L",
                decodificado.string()});
    Sox(pasta, {"sox", pcm.string(), "-t", "raw", "-e", "signed-integer", "-b", "16", "-L",
                lido.string()});
    const auto ref = Amostras(LeTudo(decodificado)), nosso = Amostras(LeTudo(lido));
    ASSERT_EQ(ref.size(), 80000u);
    ASSERT_EQ(nosso.size(), ref.size());
    int cortadas = 0;
    for (std::size_t i = 0; i < ref.size(); ++i) {
        // The product is computed in int, so even −32768 × 8 does not overflow, and the clamp
        // gives the saturated value.
        const int esperado = std::clamp(ref[i] * 8, -32768, 32767);
        // Counts the samples where clamping changed the value.
        cortadas += esperado != ref[i] * 8;
        ASSERT_EQ(nosso[i], esperado) << i;
    }
    EXPECT_GT(cortadas, 1000);  // the signal is loud enough that clipping, not wrapping, was tested
}

// The Ogg made from the PCM must keep its sample count and the four comments, and its decoded
// audio must stay close to the PCM.
TEST(GravacaoAudio, OggTemAsAmostrasOsComentariosEOSinal) {
    PastaTemporaria pasta;
    const fs::path alaw = pasta.Caminho() / "R0000001.WAV", pcm = pasta.Caminho() / "C0000001.WAV",
                   ogg = pasta.Caminho() / "C0000001.ogg";
    GravaALaw(alaw, 12.3);
    ConverteALawParaPCM(alaw, pcm, TabelaALaw(1));
    ConverteWAVParaOgg(pcm, ogg,
                       {"Quorvanta", "Norvika", "Gravação chamada", "05/03/2024 07:08:09"});

    EXPECT_EQ(Sox(pasta, {"soxi", "-t", ogg.string()}), "vorbis");
    // soxi -s gives the sample count: for 12.3 s both files must report the same count.
    EXPECT_EQ(Sox(pasta, {"soxi", "-s", ogg.string()}), Sox(pasta, {"soxi", "-s", pcm.string()}));
    const std::string comentarios = Sox(pasta, {"soxi", "-a", ogg.string()});
    // The four fields given to ConverteWAVParaOgg must appear as ALBUM, ARTIST, TITLE and DATE, in
    // that order of fields, in soxi's comment listing.
    for (const char* c : {"ALBUM=Quorvanta", "ARTIST=Norvika", "TITLE=Gravação chamada",
                          "DATE=05/03/2024 07:08:09"})
        EXPECT_NE(comentarios.find(c), std::string::npos) << comentarios;

    const fs::path a = pasta.Caminho() / "a.raw", b = pasta.Caminho() / "b.raw";
    Sox(pasta,
        {"sox", pcm.string(), "-t", "raw", "-e", "signed-integer", "-b", "16", "-L", a.string()});
    Sox(pasta,
        {"sox", ogg.string(), "-t", "raw", "-e", "signed-integer", "-b", "16", "-L", b.string()});
    const auto x = Amostras(LeTudo(a)), y = Amostras(LeTudo(b));
    ASSERT_EQ(x.size(), y.size());
    double sinal = 0, ruido = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sinal += double(x[i]) * x[i];
        ruido += (double(x[i]) - y[i]) * (double(x[i]) - y[i]);
    }
    // The signal-to-noise ratio must exceed 6 dB, which means the error energy is below about a
    // quarter of the signal energy. The max with 1 avoids dividing by zero if the decoding were
    // exact.
    EXPECT_GT(10 * std::log10(sinal / std::max(ruido, 1.0)), 6.0);
}

// Each single corruption of a good one-second A-law header must throw and must leave no output
// file.
TEST(GravacaoAudio, CabecalhosQueNaoSaoALawCanonicoSaoRecusados) {
    PastaTemporaria pasta;
    const fs::path bom = pasta.Caminho() / "bom.wav";
    GravaALaw(bom, 1);
    const std::string original = LeTudo(bom);
    struct Caso {
        const char* nome;
        std::size_t pos;
        std::string bytes;
    };
    // Each case overwrites bytes at pos in the good file. The targets are the chunk ids, the fmt
    // size, the format code, the bit depth, a data size past the end of the file, and a channel
    // count of zero.
    const Caso casos[] = {
        {"RIFF", 0, "RIFX"},
        {"WAVE", 8, "AVI "},
        {"fmt", 12, "junk"},
        {"fmt size 18", 16, "\x12"},
        {"formato PCM", 20, "\x01"},
        {"16 bits", 34, "\x10"},
        {"data", 36, "LIST"},
        {"dados alem do fim", 40, "\xff\xff\x00\x00"},
        {"sem canais", 22, std::string("\x00", 1)},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        std::string s = original;
        // The replacement has the same length as the bytes it replaces, so the file size is
        // unchanged and only the targeted field differs.
        s.replace(c.pos, c.bytes.size(), c.bytes);
        Grava(pasta.Caminho() / "x.wav", s);
        EXPECT_THROW(ConverteALawParaPCM(pasta.Caminho() / "x.wav", pasta.Caminho() / "y.wav",
                                         TabelaALaw(8)),
                     std::runtime_error);
        EXPECT_FALSE(fs::exists(pasta.Caminho() / "y.wav"));
    }
    // 30 bytes stop short of the 44-byte header.
    Grava(pasta.Caminho() / "curto.wav", original.substr(0, 30));
    EXPECT_THROW(ConverteALawParaPCM(pasta.Caminho() / "curto.wav", pasta.Caminho() / "y.wav",
                                     TabelaALaw(8)),
                 std::runtime_error);
    // DuracaoWAV gives 0 both for a truncated header and for a file that does not exist.
    EXPECT_EQ(DuracaoWAV(pasta.Caminho() / "curto.wav"), 0);
    EXPECT_EQ(DuracaoWAV(pasta.Caminho() / "nenhum.wav"), 0);
    // A PCM input is not an Ogg source unless it is 16-bit PCM.
    EXPECT_THROW(ConverteWAVParaOgg(bom, pasta.Caminho() / "z.ogg", {}), std::runtime_error);
    std::size_t arquivos = 0;
    // Only the three inputs written above may remain, with no y.wav or z.ogg left behind.
    for ([[maybe_unused]] auto& e : fs::directory_iterator(pasta.Caminho())) ++arquivos;
    EXPECT_EQ(arquivos, 3u);  // bom, x, curto: nothing half-written
}
