// The console's link: the frames of the extension-block requests, which
// replies answer them (and which never do), the console's result texts and
// trace, and a programming round against the simulated unit.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "common/IniFile.h"
#include "common/pabx/QuadroPABX.h"
#include "tests/common/pabx/PABXSemRede.h"

using namespace comum;
using namespace pabx;

namespace {

// Renders bytes as uppercase two-digit hex separated by single spaces, e.g. {0x55, 0x0E} gives "55
// 0E", the form of the expected frames below.
std::string HexDe(const Bytes& b) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i) s += ' ';
        s += d[b[i] >> 4];
        s += d[b[i] & 15];
    }
    return s;
}

// A console link without a network: frames sent are kept, replies fed.
struct ConsoleSemRede {
    TPABX pabx{ModoPABX::Console};
    std::vector<Bytes> enviados;
    ConsoleSemRede() {
        // Each frame is recorded and reported as sent, so requests complete without a socket. The
        // error text argument is left untouched.
        pabx.DefineEnvio([this](const std::uint8_t* b, std::size_t n, std::string&) {
            enviados.emplace_back(b, b + n);
            return true;
        });
    }
    // Feeds bytes as if they had been read from the TCP connection.
    void Recebe(const Bytes& b) { pabx.TCPRecebeu(b); }
};

}  // namespace

// Extension numbers appear as little-endian words: 1001 = 0x03E9 as E9 03, 1005 as ED 03, 3999 as
// 9F 0F, 3001 as B9 0B and 1899 as 6B 07. In the expected frames, writes carry 05 and reads 04 in
// the seventh byte. Frames with four data bytes carry 0E in the second byte, and those with none
// carry 0A.
TEST(PABXConsole, QuadrosDosPedidosDeRamal) {
    struct Caso {
        const char* nome;
        std::function<bool(TPABX&)> pedido;
        const char* quadro;
    } casos[] = {
        {"lista do ramal",
         [](TPABX& p) {
             // The leading space in " 1002" is tolerated; the number still encodes as EA 03.
             return p.GravaListaRamal(1001, {"1001", " 1002"});
         },
         "55 0E 00 03 00 05 00 E9 03 0A 00 02 00 E9 03 EA 03"},
        {"parametro", [](TPABX& p) { return p.GravaParametroRamal(1005, 7); },
         "55 0E 00 03 00 05 00 ED 03 09 00 02 00 07 00 00 00"},
        {"lista vazia", [](TPABX& p) { return p.GravaListaRamal(3999, {}); },
         "55 0A 00 03 00 05 00 9F 0F 0A 00 00 00"},
        {"lista de ramais",
         [](TPABX& p) {
             p.FListaRamais = {"3001", "1899"};
             return p.GravaListaRamais();
         },
         "55 0E 00 03 00 05 00 0A 00 23 00 02 00 B9 0B 6B 07"},
        {"pede lista de ramais", [](TPABX& p) { return p.PedeListaRamais(); },
         "55 0A 00 03 00 04 00 0A 00 23 00 00 00"},
        {"pede parametro", [](TPABX& p) { return p.PedeParametroRamal(3001); },
         "55 0A 00 03 00 04 00 B9 0B 09 00 00 00"},
        {"pede lista", [](TPABX& p) { return p.PedeListaRamal(1000); },
         "55 0A 00 03 00 04 00 E8 03 0A 00 00 00"},
    };
    for (const Caso& c : casos) {
        ConsoleSemRede l;
        // Prefilling with 0xEE makes any byte the request failed to set show up in the compared
        // frame.
        l.pabx.FQuadroTX.fill(0xEE);  // each request zeroes it first
        ASSERT_TRUE(c.pedido(l.pabx)) << c.nome;
        ASSERT_EQ(l.enviados.size(), 1u) << c.nome;
        EXPECT_EQ(HexDe(l.enviados[0]), c.quadro) << c.nome;
    }
}

// The numbers the requests accept elsewhere lie in 1000..1899 and 3001..3999. Each value here (the
// edges 999, 1900, 2999 and 4000, plus 0, 1999 and -1) must be refused before anything is sent.
TEST(PABXConsole, NumeroForaDasFaixasNaoEnvia) {
    // 66537 would wrap to 1001 in 16 bits.
    for (int ramal : {0, 999, 1900, 1999, 2999, 4000, 66537, -1}) {
        ConsoleSemRede l;
        EXPECT_FALSE(l.pabx.GravaParametroRamal(ramal, 1)) << ramal;
        EXPECT_FALSE(l.pabx.PedeParametroRamal(ramal)) << ramal;
        EXPECT_FALSE(l.pabx.PedeListaRamal(ramal)) << ramal;
        // A single bad entry refuses the whole list, even though the first entry is valid.
        EXPECT_FALSE(l.pabx.GravaListaRamal(1001, {"1002", std::to_string(ramal)})) << ramal;
        EXPECT_TRUE(l.enviados.empty()) << ramal;
    }
    ConsoleSemRede l;
    // Text that is not a number throws std::invalid_argument instead of returning false. This
    // holds for a list entry and for an empty name in FListaRamais, and in both cases nothing is
    // sent.
    EXPECT_THROW(l.pabx.GravaListaRamal(1001, {"1002", "10a"}), std::invalid_argument);
    l.pabx.FListaRamais = {""};
    EXPECT_THROW(l.pabx.GravaListaRamais(), std::invalid_argument);
    EXPECT_TRUE(l.enviados.empty());
}

TEST(PABXConsole, RespostasAosBlocosDeRamal) {
    struct Caso {
        const char* nome;
        std::function<bool(TPABX&)> pedido;
        Bytes resposta;
        std::string status;
        Bytes dados;  // the copy, when the status is "OK"
    };
    // A reply with 65535 - 12 data bytes whose second and third bytes are forced to FF FF. Byte
    // 15, the first data byte, is marked 0x47 so the truncated copy can be recognised.
    Bytes enorme = RespostaPROG(1005, 9, Bytes(65535 - 12, 0));
    enorme[1] = enorme[2] = 0xFF;
    enorme[15] = 0x47;
    // A reply for another block, another index or a refusal of another block must leave the status
    // empty. Only the matching reply ends the wait. A cut reply still yields "OK" with the bytes
    // it has.
    const Caso casos[] = {
        {"palavra", [](TPABX& p) { return p.PedeParametroRamal(1005); },
         RespostaPROG(1005, 9, Hex("07 00 00 00")), "OK", Hex("07 00 00 00")},
        {"faixa 3000", [](TPABX& p) { return p.PedeParametroRamal(3005); },
         RespostaPROG(3005, 9, Hex("47 80 00 00")), "OK", Hex("47 80 00 00")},
        {"lista", [](TPABX& p) { return p.PedeListaRamal(1005); },
         RespostaPROG(1005, 10, Hex("E9 03 EA 03")), "OK", Hex("E9 03 EA 03")},
        {"outro bloco",
         [](TPABX& p) { return p.PedeParametroRamal(1005); },
         RespostaPROG(1006, 9, Hex("07 00 00 00")),
         "",
         {}},
        {"outro indice",
         [](TPABX& p) { return p.PedeParametroRamal(1005); },
         RespostaPROG(1005, 10, Hex("E9 03")),
         "",
         {}},
        {"cortada", [](TPABX& p) { return p.PedeParametroRamal(1005); },
         RespostaPROG(1005, 9, Hex("07")), "OK", Hex("07")},
        {"grande demais", [](TPABX& p) { return p.PedeParametroRamal(1005); }, enorme, "OK",
         [&] {
             // The kept data is MaximoGuardadoRX - 15 bytes: the stored frame minus the 15 bytes
             // before the data, with 0x47 first.
             Bytes d(MaximoGuardadoRX - 15, 0);
             d[0] = 0x47;
             return d;
         }()},
        {"recusa de leitura",
         [](TPABX& p) { return p.PedeParametroRamal(1005); },
         RespostaCTRL(0x84, 4, 1005),
         "Negado",
         {}},
        {"recusa de escrita",
         [](TPABX& p) { return p.GravaListaRamal(1005, {"1001"}); },
         RespostaCTRL(0x85, 4, 1005),
         "Negado",
         {}},
        {"recusa de outro bloco",
         [](TPABX& p) { return p.PedeParametroRamal(1005); },
         RespostaCTRL(0x84, 4, 1006),
         "",
         {}},
        {"confirmacao",
         [](TPABX& p) { return p.GravaParametroRamal(1005, 1); },
         Confirmacao(1005, 9),
         "OK",
         {}},
        {"confirmacao de outro bloco",
         [](TPABX& p) { return p.GravaParametroRamal(1005, 1); },
         Confirmacao(1004, 9),
         "",
         {}},
    };
    for (const Caso& c : casos) {
        ConsoleSemRede l;
        ASSERT_TRUE(c.pedido(l.pabx)) << c.nome;
        l.Recebe(c.resposta);
        EXPECT_EQ(l.pabx.FStatusPROG.Le(), c.status) << c.nome;
        // Confirmations and refusals carry no data, so only data replies are compared.
        if (c.status == "OK" && !c.dados.empty()) {
            const TRespostaRamal r = l.pabx.RespostaRamal();
            // The block number is the little-endian word at bytes 9 and 10 of the reply.
            EXPECT_EQ(r.Bloco, LePalavra(&c.resposta[9])) << c.nome;
            EXPECT_EQ(r.Dados, c.dados) << c.nome;
        }
        // Extension-block replies must not fill the DNS names or the extension list.
        EXPECT_TRUE(l.pabx.NomesDNS().empty()) << c.nome;
        EXPECT_TRUE(l.pabx.ListaRamais().empty()) << c.nome;
    }
}

// The first nine bytes of a reply post nothing. The next request's full reply must then be read on
// its own, giving block 1002 and its data rather than a mix with the leftover bytes.
TEST(PABXConsole, MetadeDeQuadroNaoContaminaOProximoPedido) {
    ConsoleSemRede l;
    ASSERT_TRUE(l.pabx.PedeParametroRamal(1001));
    const Bytes r = RespostaPROG(1001, 9, Hex("07 00 00 00"));
    l.Recebe(Bytes(r.begin(), r.begin() + 9));
    EXPECT_TRUE(l.pabx.FStatusPROG.Vazio());
    ASSERT_TRUE(l.pabx.PedeParametroRamal(1002));
    l.Recebe(RespostaPROG(1002, 9, Hex("03 00 00 00")));
    EXPECT_EQ(l.pabx.FStatusPROG.Le(), "OK");
    EXPECT_EQ(l.pabx.RespostaRamal().Bloco, 1002);
    EXPECT_EQ(l.pabx.RespostaRamal().Dados, Hex("03 00 00 00"));
}

TEST(PABXConsole, ListaDeRamaisVersaoEResultadosCTRL) {
    ConsoleSemRede l;
    ASSERT_TRUE(l.pabx.PedeListaRamais());
    // Words E9 03, 00 00 and B9 0B give "1001", nothing, and "3001". The odd trailing byte 05
    // gives no entry.
    l.Recebe(RespostaPROG(10, 35, Hex("E9 03 00 00 B9 0B 05")));
    EXPECT_EQ(l.pabx.FStatusPROG.Le(), "OK");
    EXPECT_EQ(l.pabx.ListaRamais(), (std::vector<std::string>{"1001", "3001"}));

    // Words 03 00 and 05 00 at index 0 and 07 00 at index 2 combine as "3.5.7".
    ASSERT_TRUE(l.pabx.PedeVersao());
    l.Recebe(RespostaPROG(102, 0, Hex("03 00 05 00")));
    ASSERT_TRUE(l.pabx.PedeRelease());
    l.Recebe(RespostaPROG(102, 2, Hex("07 00")));
    EXPECT_EQ(l.pabx.Versao(), "3.5.7");

    struct Caso {
        std::uint16_t comando, resultado, subcodigo;
        Bytes dados;
        const char* texto;
    } casos[] = {
        {0x83, 1, 10005, {}, "OK"},
        {0x82, 1, 0x8C, Bytes(32, 9), "OK"},  // no volume branch in the console
        {0x82, 5, 0x8C, Hex("04 00"), "SdCard não conectado"},
        {0x83, 4, 10005, {}, "Negado"},
        {0x83, 9, 10005, {}, "Desconhecido"},
    };
    for (const Caso& c : casos) {
        // The request goes out with the high bit cleared (0x83 & 0x7F = 0x03). The reply's command
        // has it set.
        ASSERT_TRUE(l.pabx.EnviaCTRL(c.comando & 0x7F, c.subcodigo, 0));
        l.Recebe(RespostaCTRL(c.comando, c.resultado, c.subcodigo, c.dados));
        EXPECT_EQ(l.pabx.FStatusCTRL.Le(), c.texto) << c.resultado;
    }
    // The 32-byte reply to 0x8C above was taken as "OK" without filling the SD card volume.
    EXPECT_EQ(l.pabx.VolumeSDCard().Total, 0);
}

// The time limit and trace switch come from VERUZADU.INI in the folder named by VERUZADU_HOME. The
// variable's previous value is saved and restored at the end.
TEST(PABXConsole, LimiteETraceDaPastaDoPrograma) {
    PastaTemporaria pasta;
    const char* antes = std::getenv("VERUZADU_HOME");
    const std::string anterior = antes ? antes : "";
    setenv("VERUZADU_HOME", pasta.Caminho().c_str(), 1);
    {
        // With no ini file, the defaults are a 30 s limit and no trace.
        TPABX padrao(ModoPABX::Console);
        EXPECT_EQ(padrao.FTempoLimite, 30);
        EXPECT_FALSE(padrao.FTrace);
    }
    {
        // Scoped so the IniFile is gone before the next link reads the folder.
        IniFile ini(pasta.Caminho() / "VERUZADU.INI");
        ini.WriteInteger("Veruzadu", "PABXTimeOut", 7);
        ini.WriteBool("Log", "PABX", true);
    }
    {
        ConsoleSemRede l;
        EXPECT_EQ(l.pabx.FTempoLimite, 7);
        ASSERT_TRUE(l.pabx.FTrace);
        ASSERT_TRUE(l.pabx.EnviaLogin());
        // A confirmation and a CTRL result arrive in one read. They are traced as two separate RX
        // lines.
        l.Recebe(Confirmacao(10005, 0) + RespostaCTRL(0x83, 1, 10005));
        ASSERT_TRUE(l.pabx.PedeNomesDNS());
        l.Recebe(RespostaPROG(2, 0, Hex("00 00 00 00") + Bytes(12, 'A')));
    }
    std::vector<std::string> arquivos;
    std::string trace;
    // The trace is the file whose name starts with "COM_". All names are kept to check that no
    // ".DAD" file was written.
    for (const auto& e : std::filesystem::directory_iterator(pasta.Caminho())) {
        arquivos.push_back(e.path().filename().string());
        if (e.path().filename().string().rfind("COM_", 0) == 0) {
            std::ifstream f(e.path());
            std::stringstream s;
            s << f.rdbuf();
            trace = s.str();
        }
    }
    for (const auto& a : arquivos) EXPECT_EQ(a.find(".DAD"), std::string::npos) << a;
    std::vector<std::string> rotulos;
    std::istringstream linhas(trace);
    // A label line holds ": ", does not start with four spaces and has no double space anywhere.
    // Its label is the text before ": ", which leaves one label per frame sent or received.
    for (std::string linha; std::getline(linhas, linha);)
        if (auto p = linha.find(": "); p != std::string::npos && linha.rfind("    ", 0) != 0 &&
                                       linha.find("  ") == std::string::npos)
            rotulos.push_back(linha.substr(0, p));
    EXPECT_EQ(rotulos,
              (std::vector<std::string>{"TX CTRL", "RX PROG", "RX CTRL", "TX PROG", "RX PROG"}));
    if (anterior.empty())
        unsetenv("VERUZADU_HOME");
    else
        setenv("VERUZADU_HOME", anterior.c_str(), 1);
}
