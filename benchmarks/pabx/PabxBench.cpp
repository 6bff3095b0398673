// Receiver throughput: a DNS-index block (the largest reply of a session) and
// a stream of small CTRL replies, cut into reads of various sizes, through the
// receiver and the handlers of a TPABX without a socket.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/pabx/PABX.h"

using namespace pabx;

namespace {
using Bytes = std::vector<std::uint8_t>;

// Frame layout: 0x55, then at offset 1 a 16-bit length covering the type and command words plus
// the payload, the type at 3, the command at 5, and then the payload. A 6-byte payload gives
// length 10 and a 13-byte frame.
Bytes Quadro(std::uint16_t tipo, std::uint16_t comando, const Bytes& resto) {
    Bytes b{0x55, 0, 0};
    GravaPalavra(b.data() + 1, static_cast<std::uint16_t>(resto.size() + 4));
    // b has only three bytes at this point, so it is grown to seven before the type and command
    // words are written at offsets 3 and 5.
    b.resize(7);
    GravaPalavra(b.data() + 3, tipo);
    GravaPalavra(b.data() + 5, comando);
    b.insert(b.end(), resto.begin(), resto.end());
    return b;
}

// Payload: an 8-byte header with words 1, 2 and 3 at offsets 0, 2 and 4, then one 16-byte record
// per registro. Each record has 2 at offset 0, 1000 + i % 900 at offset 4 and i % 64 at offset 12.
// With 3600 records the payload is 57,608 bytes and the frame is 57,615.
Bytes BlocoIndices(int registros) {
    Bytes r(8, 0);
    GravaPalavra(r.data(), 1);
    GravaPalavra(r.data() + 2, 2);
    GravaPalavra(r.data() + 4, 3);
    for (int i = 0; i < registros; ++i) {
        Bytes reg(16, 0);
        GravaPalavra(reg.data(), 2);
        GravaPalavra(reg.data() + 4, static_cast<std::uint16_t>(1000 + i % 900));
        GravaPalavra(reg.data() + 12, static_cast<std::uint16_t>(i % 64));
        r.insert(r.end(), reg.begin(), reg.end());
    }
    return Quadro(3, 0x8004, r);
}

// Feeds the stream in reads of range(0) bytes, and the last read takes what is left. The
// 57,615-byte block at 1460 gives 39 full reads plus one of 675 bytes. Each iteration is counted
// as the whole stream.
void Alimenta(benchmark::State& estado, const Bytes& fluxo, TPABX& pabx) {
    const std::size_t leitura = static_cast<std::size_t>(estado.range(0));
    for (auto _ : estado) {
        for (std::size_t i = 0; i < fluxo.size(); i += leitura)
            pabx.TCPRecebeu({fluxo.data() + i, std::min(leitura, fluxo.size() - i)});
        benchmark::ClobberMemory();
    }
    estado.SetBytesProcessed(static_cast<std::int64_t>(estado.iterations() * fluxo.size()));
}

void BlocoIndicesDNS(benchmark::State& estado) {
    TPABX pabx;
    // The send callback always reports success, so the TPABX works without a socket.
    pabx.DefineEnvio([](const std::uint8_t*, std::size_t, std::string&) { return true; });
    // A block of 64 records, each holding "Ramal<i>" at offset 4, is fed once before timing, with
    // the same type and command as the timed index block.
    Bytes nomes(8, 0);
    for (int i = 0; i < 64; ++i) {
        Bytes reg(16, 0);
        const std::string nome = "Ramal" + std::to_string(i);
        std::copy(nome.begin(), nome.end(), reg.begin() + 4);
        nomes.insert(nomes.end(), reg.begin(), reg.end());
    }
    GravaPalavra(nomes.data() + 2, 2);
    pabx.TCPRecebeu(Quadro(3, 0x8004, nomes));
    Alimenta(estado, BlocoIndices(3600), pabx);  // 57.6 kB: near the receive buffer
}
// One read size is the 1460 used for the index block above; the other, 65536, is larger than the
// whole block.
BENCHMARK(BlocoIndicesDNS)->Arg(1460)->Arg(65536);

void RespostasCTRL(benchmark::State& estado) {
    TPABX pabx;
    pabx.DefineEnvio([](const std::uint8_t*, std::size_t, std::string&) { return true; });
    pabx.PedeAcessoGravacoes(true);
    Bytes fluxo;
    // The stream is 1000 frames of 13 bytes each (13,000 bytes), so with Arg(1) every byte is a
    // separate TCPRecebeu call.
    for (int i = 0; i < 1000; ++i) {
        Bytes r(6, 0);
        GravaPalavra(r.data(), 1);
        GravaPalavra(r.data() + 2, 0x8C);
        const Bytes q = Quadro(6, 0x82, r);
        fluxo.insert(fluxo.end(), q.begin(), q.end());
    }
    Alimenta(estado, fluxo, pabx);
}
BENCHMARK(RespostasCTRL)->Arg(1)->Arg(1460);
}  // namespace
BENCHMARK_MAIN();
