/*
 * Implements the ".dad" format for files and for memory buffers, all through CifraDad, which
 * hashes the salt and passphrase into a Triple DES key and runs two OpenSSL contexts over it. File
 * routes read a 16-byte header, then stream the rest in TamanhoPedacoDad pieces through
 * Transforma. The output goes through ArquivoSaida, so a throw anywhere drops the temporary file.
 * Each CifraDad must see its pieces in file order and must get no piece after a partial one,
 * because the CBC context and cv_ carry the chaining state from one call to the next.
 */
#include "common/ArquivoCriptografado.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "common/ArmazenamentoAudio.h"
#include "common/ArquivoSaida.h"

namespace comum {

namespace {

// Deleter that lets CtxPtr free an OpenSSL cipher context through unique_ptr.
struct LiberaCtx {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, LiberaCtx>;

// Wraps EVP_CIPHER_CTX_new so that an allocation failure throws instead of yielding a null
// context.
CtxPtr NovoCtx() {
    CtxPtr c(EVP_CIPHER_CTX_new());
    if (!c) throw std::runtime_error("Falha ao criar a cifra");
    return c;
}

// Wipes a buffer on every way out of a scope.
template <std::size_t N> struct Segredo {
    // Zero-initialised, so any bytes a routine leaves unwritten stay zero.
    std::array<std::uint8_t, N> bytes{};
    // Runs on normal exit and while an exception unwinds, so keys and keystream are wiped either
    // way.
    ~Segredo() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace

// Default FonteAleatoria; callers here ask for 8 bytes at a time.
void BytesAleatorios(std::uint8_t* destino, std::size_t tamanho) {
    if (RAND_bytes(destino, static_cast<int>(tamanho)) != 1)
        throw std::runtime_error("Falha do gerador de números aleatórios");
}

// Whole blocks go through OpenSSL's CBC in one call per piece; the chaining
// value is kept here too, because the final partial block needs E(CV), which
// is one block through the same key in ECB.
struct CifraDad::Contextos {
    // Decrypts or encrypts according to Sentido, with padding off.
    CtxPtr cbc;
    // Used only to encrypt one block, E(CV), for the final partial block.
    CtxPtr ecb;
};

CifraDad::CifraDad(Sentido sentido, const std::array<std::uint8_t, 8>& salt, std::string_view senha,
                   const std::array<std::uint8_t, 8>& iv)
    : sentido_(sentido), cv_(iv) {
    // SHA-1 fills bytes 0-19 and the zero initialisation leaves bytes 20-23 zero, giving K3 =
    // digest bytes 16-19 followed by four zeros.
    Segredo<24> chave;  // digest (20 bytes) followed by four zero bytes
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
        unsigned int n = 0;
        // The key is SHA-1 of the salt followed by the passphrase, hashed in that order; any other
        // order or encoding gives another key.
        if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha1(), nullptr) != 1 ||
            EVP_DigestUpdate(sha.get(), salt.data(), salt.size()) != 1 ||
            EVP_DigestUpdate(sha.get(), senha.data(), senha.size()) != 1 ||
            EVP_DigestFinal_ex(sha.get(), chave.bytes.data(), &n) != 1 || n != 20)
            throw std::runtime_error("Falha ao calcular a chave");
    }
    auto ctx = std::make_unique<Contextos>();
    ctx->cbc = NovoCtx();
    ctx->ecb = NovoCtx();
    const int cifra = sentido == Sentido::Cifra ? 1 : 0;
    // The ECB context is set to encrypt even when deciphering, because the partial-block rule XORs
    // with E(CV) in both directions.
    if (EVP_CipherInit_ex(ctx->cbc.get(), EVP_des_ede3_cbc(), nullptr, chave.bytes.data(),
                          iv.data(), cifra) != 1 ||
        EVP_CipherInit_ex(ctx->ecb.get(), EVP_des_ede3_ecb(), nullptr, chave.bytes.data(), nullptr,
                          1) != 1)
        throw std::runtime_error("Falha ao preparar a cifra");
    // With padding on, a deciphering update would hold back its last block and the output-length
    // check below would fail; padding off also keeps the cipher text exactly as long as the plain
    // text.
    EVP_CIPHER_CTX_set_padding(ctx->cbc.get(), 0);
    EVP_CIPHER_CTX_set_padding(ctx->ecb.get(), 0);
    // The contexts are handed to ctx_ only after every step above has succeeded, because a throw
    // in a constructor skips the destructor; until then the unique_ptr frees them.
    ctx_ = ctx.release();
}

CifraDad::~CifraDad() {
    // EVP_CIPHER_CTX_free cleanses the key schedule.
    delete ctx_;
    OPENSSL_cleanse(cv_.data(), cv_.size());
}

void CifraDad::Processa(const std::uint8_t* origem, std::size_t n, std::uint8_t* destino) {
    if (terminado_) throw std::logic_error("CifraDad: piece after the end of the file");
    // Splits n into whole blocks and a tail; for example n = 8195 gives 8192 bytes through CBC and
    // a 3-byte tail.
    const std::size_t inteiros = n - n % 8;
    if (inteiros > 0) {
        // Deciphering chains on the cipher text, which may be overwritten in place.
        std::array<std::uint8_t, 8> ultimo{};
        // When deciphering, the next chaining value is the last cipher block of the input; it is
        // saved before the update because origem and destino may be the same buffer.
        if (sentido_ == Sentido::Decifra) std::copy_n(origem + inteiros - 8, 8, ultimo.begin());
        int saida = 0;
        if (EVP_CipherUpdate(ctx_->cbc.get(), destino, &saida, origem,
                             static_cast<int>(inteiros)) != 1 ||
            static_cast<std::size_t>(saida) != inteiros)
            throw std::runtime_error("Falha da cifra");
        // When enciphering, the last cipher block is in the output.
        if (sentido_ == Sentido::Cifra) std::copy_n(destino + inteiros - 8, 8, ultimo.begin());
        cv_ = ultimo;
    }
    const std::size_t resto = n - inteiros;
    if (resto > 0) {
        // For a file shorter than 8 bytes no CBC step runs, so cv_ is still the IV and the tail is
        // XORed with E(IV).
        Segredo<8> fluxo;
        int saida = 0;
        if (EVP_CipherUpdate(ctx_->ecb.get(), fluxo.bytes.data(), &saida, cv_.data(), 8) != 1 ||
            saida != 8)
            throw std::runtime_error("Falha da cifra");
        // cv_ now holds E(CV); terminado_ is set next, so no later call can use it as a chaining
        // value.
        cv_ = fluxo.bytes;
        for (std::size_t i = 0; i < resto; ++i)
            destino[inteiros + i] = origem[inteiros + i] ^ fluxo.bytes[i];
        terminado_ = true;
    }
}

namespace {

// Streams `tamanho` bytes from entrada through the cipher into saida, in
// pieces of TamanhoPedacoDad (a multiple of 8, so only the last may be partial).
void Transforma(ArquivoEntrada& entrada, std::uint64_t tamanho, CifraDad& cifra,
                ArquivoSaida& saida) {
    // The piece holds plain text; it is wiped however the loop ends.
    Segredo<TamanhoPedacoDad> pedaco;
    // Every piece but the last is full and a multiple of 8, so only the last can reach the
    // partial-block rule.
    while (tamanho > 0) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(tamanho, pedaco.bytes.size()));
        entrada.LeTudo(pedaco.bytes.data(), n);
        cifra.Processa(pedaco.bytes.data(), n, pedaco.bytes.data());
        saida.Escreve(pedaco.bytes.data(), n);
        tamanho -= n;
    }
}

}  // namespace

// The source is opened before the output, so a missing source creates no temporary file; the salt
// and IV are written as the header before any cipher text.
void CriptografaArquivoDad(const std::filesystem::path& origem,
                           const std::filesystem::path& destino, std::string_view senha,
                           const FonteAleatoria& fonte) {
    ArquivoEntrada entrada(origem);
    const std::uint64_t tamanho = entrada.Tamanho();
    ArquivoSaida saida(destino);
    std::array<std::uint8_t, 8> salt{}, iv{};
    fonte(salt.data(), salt.size());
    fonte(iv.data(), iv.size());
    saida.Escreve(salt.data(), salt.size());
    saida.Escreve(iv.data(), iv.size());
    CifraDad cifra(CifraDad::Sentido::Cifra, salt, senha, iv);
    Transforma(entrada, tamanho, cifra, saida);
    // Renames the temporary file over destino; if anything above throws, ArquivoSaida removes the
    // temporary file instead.
    saida.Conclui();
}

void DescriptografaArquivoDad(const std::filesystem::path& origem,
                              const std::filesystem::path& destino, std::string_view senha) {
    ArquivoEntrada entrada(origem);
    const std::uint64_t tamanho = entrada.Tamanho();
    // The length is checked before ArquivoSaida is built, so a short file leaves no output at all;
    // a 21-byte file, for example, yields a 5-byte body that goes through the partial-block rule
    // alone.
    if (tamanho < TamanhoCabecalhoDad)
        throw std::runtime_error("Arquivo criptografado incompleto: " + origem.string());
    std::array<std::uint8_t, 8> salt{}, iv{};
    entrada.LeTudo(salt.data(), salt.size());
    entrada.LeTudo(iv.data(), iv.size());
    ArquivoSaida saida(destino);
    CifraDad cifra(CifraDad::Sentido::Decifra, salt, senha, iv);
    Transforma(entrada, tamanho - TamanhoCabecalhoDad, cifra, saida);
    saida.Conclui();
}

// The whole text goes through a single Processa call, so at most its last 0 to 7 bytes need the
// partial-block rule.
std::string CriptografaBytesDad(std::string_view plano, std::string_view senha,
                                const FonteAleatoria& fonte) {
    std::array<std::uint8_t, 8> salt{}, iv{};
    fonte(salt.data(), salt.size());
    fonte(iv.data(), iv.size());
    std::string saida(TamanhoCabecalhoDad + plano.size(), '\0');
    auto* p = reinterpret_cast<std::uint8_t*>(saida.data());
    std::copy(salt.begin(), salt.end(), p);
    std::copy(iv.begin(), iv.end(), p + 8);
    CifraDad cifra(CifraDad::Sentido::Cifra, salt, senha, iv);
    cifra.Processa(reinterpret_cast<const std::uint8_t*>(plano.data()), plano.size(),
                   p + TamanhoCabecalhoDad);
    return saida;
}

// Copies the body after the 16-byte header into the result and deciphers it in place.
std::string DescriptografaBytesDad(std::string_view dad, std::string_view senha) {
    if (dad.size() < TamanhoCabecalhoDad)
        throw std::runtime_error("Arquivo criptografado incompleto");
    std::array<std::uint8_t, 8> salt{}, iv{};
    std::copy_n(dad.data(), 8, salt.begin());
    std::copy_n(dad.data() + 8, 8, iv.begin());
    std::string plano(dad.substr(TamanhoCabecalhoDad));
    CifraDad cifra(CifraDad::Sentido::Decifra, salt, senha, iv);
    auto* p = reinterpret_cast<std::uint8_t*>(plano.data());
    cifra.Processa(p, plano.size(), p);
    return plano;
}

// The enciphered bit wins over the low bits, so 0x82 gives ".DAD"; the switch compares the whole
// value, so 1, 0 or any unknown type gives ".WAV".
std::string ExtensaoTipoArquivo(int tipo) {
    if (tipo & TipoArquivo::Criptografado) return ".DAD";
    switch (tipo) {
        case TipoArquivo::OGG: return ".OGG";
        case TipoArquivo::MP3: return ".MP3";
        default: return ".WAV";
    }
}

}  // namespace comum
