// What each reply handler stores, and the status it leaves.
#include <gtest/gtest.h>

#include "tests/common/pabx/PABXSemRede.h"

using namespace pabx;

namespace {
// Pads the text with zeros to the field width. A longer text would be cut to the width.
Bytes Campo(std::string_view texto, std::size_t largura) {
    Bytes b(texto.begin(), texto.end());
    b.resize(largura, 0);
    return b;
}

// A 16-byte record: a zero word, the disabled flag word, then a 12-byte name.
Bytes RegistroNomeDNS(bool desabilitado, std::string_view nome) {
    Bytes r{0, 0};
    Palavra(r, desabilitado ? 1 : 0);
    const Bytes c = Campo(nome, 12);
    r.insert(r.end(), c.begin(), c.end());
    return r;
}

// A 16-byte record: the 32-bit type as a low word then a high word, the extension number, zero
// padding to byte 12, the name index, then a zero word.
Bytes RegistroIndiceDNS(std::uint32_t tipo, std::uint16_t numero, std::uint16_t indice) {
    Bytes r;
    Palavra(r, static_cast<std::uint16_t>(tipo & 0xFFFF));
    Palavra(r, static_cast<std::uint16_t>(tipo >> 16));
    Palavra(r, numero);
    r.resize(12, 0);
    Palavra(r, indice);
    Palavra(r, 0);
    return r;
}

// A short record is 34 bytes (number, zero word, 30-byte name). A long record is 48 bytes (a
// 32-byte name, then zero padding).
Bytes RegistroAgenda(std::uint16_t numero, std::string_view nome, bool longa) {
    Bytes r;
    Palavra(r, numero);
    Palavra(r, 0);
    const Bytes c = Campo(nome, longa ? 32 : 30);
    r.insert(r.end(), c.begin(), c.end());
    r.resize(longa ? 48 : 34, 0);
    return r;
}

Bytes Junta(const std::vector<Bytes>& partes) {
    Bytes r;
    for (const auto& p : partes) r.insert(r.end(), p.begin(), p.end());
    return r;
}

// 128 bytes of spaces, with the model in a zero-padded 20-byte field at offset 82.
Bytes Parametros(std::string_view modelo) {
    Bytes dados(128, 0x20);
    const Bytes c = Campo(modelo, 20);
    std::copy(c.begin(), c.end(), dados.begin() + 82);
    return dados;
}

// The text is followed by ten zero bytes and sent as a CTRL reply with command 9 and result 1.
Bytes RespostaXML(std::uint16_t codigo, std::string_view texto) {
    Bytes dados(texto.begin(), texto.end());
    dados.resize(dados.size() + 10, 0);
    return RespostaCTRL(9, 1, codigo, dados);
}

// The result of IndiceRamal is not checked for -1, so only valid extension numbers may be passed.
const TRamalPABX& Ramal(const TPABX& p, int numero) {
    return p.FRamais[static_cast<std::size_t>(TPABX::IndiceRamal(numero))];
}
}  // namespace

// The minor number and the release are written with at least two digits, so 5 becomes "05" and 100
// stays "100".
TEST(Respostas, VersaoERelease) {
    struct Caso {
        std::uint16_t maior, menor, release;
        const char* texto;
    };
    for (const Caso c :
         {Caso{3, 16, 50, "3.16.50"}, Caso{3, 5, 7, "3.05.07"}, Caso{12, 100, 0, "12.100.00"}}) {
        PABXSemRede link;
        Bytes v, r;
        Palavra(v, c.maior);
        Palavra(v, c.menor);
        Palavra(r, c.release);
        ASSERT_TRUE(link.pabx.PedeVersao());
        link.Recebe(RespostaPROG(102, 0, v));
        EXPECT_EQ(link.pabx.FStatusPROG.Le(), "OK");
        ASSERT_TRUE(link.pabx.PedeRelease());
        link.Recebe(RespostaPROG(102, 2, r));
        EXPECT_EQ(link.pabx.FStatusPROG.Le(), "OK");
        EXPECT_EQ(link.pabx.FVersao, c.texto);
        EXPECT_EQ(link.pabx.FVersaoMaior, c.maior);
        EXPECT_EQ(link.pabx.FRelease, c.release);
    }
}

// A reply too short for its fields leaves the status empty, neither "OK" nor a failure. This holds
// for a missing minor word, a one-byte release, a result 5 without a detail word, and a CTRL frame
// with no sub-code.
TEST(Respostas, QuadroCurtoDemaisContaComoSemResposta) {
    PABXSemRede link;
    ASSERT_TRUE(link.pabx.PedeVersao());
    link.Recebe(RespostaPROG(102, 0, {3, 0}));  // the minor word is missing
    EXPECT_TRUE(link.pabx.FStatusPROG.Vazio());
    ASSERT_TRUE(link.pabx.PedeRelease());
    link.Recebe(RespostaPROG(102, 2, {50}));
    EXPECT_TRUE(link.pabx.FStatusPROG.Vazio());
    ASSERT_TRUE(link.pabx.PedeVolumeSDCard());
    link.Recebe(RespostaCTRL(0x82, 5, 0x8C));  // no detail word
    EXPECT_TRUE(link.pabx.FStatusCTRL.Vazio());
    link.Recebe(Quadro(6, 0x82, {1, 0}));  // no sub-code
    EXPECT_TRUE(link.pabx.FStatusCTRL.Vazio());
}

// The model is upper-cased. ORVAL500 anywhere in it selects the long agenda and takes precedence
// over BRELVO. BRELVO or TK506_4M selects the XML agenda read over CTRL. Anything else, including
// an empty model, uses the short agenda. The request bytes differ by form: CTRL 26 for XML, and
// PROG block 9 with index 15 (long) or 5 (short).
TEST(Respostas, ModeloEscolheOTipoDeAgenda) {
    enum Agenda { Curta, Longa, XML };
    struct Caso {
        const char* modelo;
        const char* esperado;
        Agenda agenda;
    };
    for (const Caso c : {Caso{"Norvika orval500", "NORVIKA ORVAL500", Longa},
                         Caso{"xORVAL500-BRELVO", "XORVAL500-BRELVO", Longa},
                         Caso{"brelvo 24", "BRELVO 24", XML}, Caso{"TK506_4M", "TK506_4M", XML},
                         Caso{"TK506_2M", "TK506_2M", Curta}, Caso{"", "", Curta}}) {
        SCOPED_TRACE(c.modelo);
        PABXSemRede link;
        ASSERT_TRUE(link.pabx.EnviaLogin());
        ASSERT_TRUE(link.pabx.PedeParametros());
        link.Recebe(RespostaPROG(19, 1, Parametros(c.modelo)));
        EXPECT_EQ(link.pabx.FStatusPROG.Le(), "OK");
        EXPECT_EQ(link.pabx.FModelo, c.esperado);
        EXPECT_EQ(link.pabx.FAgendaLonga, c.agenda == Longa);
        EXPECT_EQ(link.pabx.FAgendaViaCTRL, c.agenda == XML);
        link.enviados.clear();
        ASSERT_TRUE(link.pabx.PedeAgenda());
        const Bytes& pedido = link.enviados.at(0);
        if (c.agenda == XML)
            EXPECT_EQ(pedido, Hex("55 08 00 06 00 09 00 1A 00 00 00"));
        else
            EXPECT_EQ(pedido, Hex(c.agenda == Longa ? "55 08 00 03 00 04 00 09 00 0F 00"
                                                    : "55 08 00 03 00 04 00 09 00 05 00"));
    }
}

// 88 data bytes make a 103-byte frame, which is too short to reach the model, so the login's
// "NORVIKA" stays. A 104-byte frame holds only seven model bytes, "ORVAL50", which lacks ORVAL500,
// so the agenda stays short.
TEST(Respostas, ParametrosCurtosOuCortados) {
    PABXSemRede link;
    ASSERT_TRUE(link.pabx.EnviaLogin());
    ASSERT_TRUE(link.pabx.PedeParametros());
    link.Recebe(RespostaPROG(19, 1, Bytes(88, 0)));  // 103 bytes: below 104
    EXPECT_EQ(link.pabx.FStatusPROG.Le(), "OK");
    EXPECT_EQ(link.pabx.FModelo, "NORVIKA");
    // A frame ending inside the model field: the model is what the frame holds.
    ASSERT_TRUE(link.pabx.PedeParametros());
    Bytes dados = Parametros("ORVAL500XYZ");
    dados.resize(82 + 7);  // a 104-byte frame
    link.Recebe(RespostaPROG(19, 1, dados));
    EXPECT_EQ(link.pabx.FModelo, "ORVAL50");
    EXPECT_FALSE(link.pabx.FAgendaLonga);
}

// Names are stored with a leading '0' (enabled) or '1' (disabled). NomeDNS drops the '{'. A full
// 12-byte name keeps only its first 11 characters. The 15 trailing bytes, less than a record, are
// ignored.
TEST(Respostas, NomesEIndicesDNS) {
    PABXSemRede link;
    TPABX& p = link.pabx;
    ASSERT_TRUE(p.PedeNomesDNS());
    link.Recebe(RespostaPROG(
        2, 0,
        Junta({RegistroNomeDNS(false, "Recepcao"), RegistroNomeDNS(true, "Oculto"),
               RegistroNomeDNS(false, "{Chaves"), RegistroNomeDNS(false, "NomeComDozeX"),
               RegistroNomeDNS(false, "Vendas"), Bytes(15, 'x')})));
    EXPECT_EQ(p.FStatusPROG.Le(), "OK");
    ASSERT_EQ(p.FNomesDNS, (std::vector<std::string>{"0Recepcao", "1Oculto", "0{Chaves",
                                                     "0NomeComDoze", "0Vendas"}));
    EXPECT_TRUE(p.NomeDNSHabilitado(0));
    EXPECT_FALSE(p.NomeDNSHabilitado(1));
    // An index past the table reads as disabled, and a negative index gives an empty name.
    EXPECT_FALSE(p.NomeDNSHabilitado(5));
    EXPECT_EQ(p.NomeDNS(2), "Chaves");
    EXPECT_EQ(p.NomeDNS(-1), "");

    ASSERT_TRUE(p.PedeIndicesDNS());
    // Types 2, 3 and 45 are taken, while 7 and 0x10002 are not, so the type is compared in 32
    // bits. A disabled name, index 99, number 1900 (no valid index) and 3002 with type 2 all leave
    // the name empty.
    link.Recebe(RespostaPROG(2, 3,
                             Junta({RegistroIndiceDNS(2, 1000, 0), RegistroIndiceDNS(3, 1001, 2),
                                    RegistroIndiceDNS(45, 1002, 3), RegistroIndiceDNS(7, 1003, 0),
                                    RegistroIndiceDNS(45, 1005, 1),  // name disabled
                                    RegistroIndiceDNS(45, 3001, 4), RegistroIndiceDNS(2, 3002, 0),
                                    RegistroIndiceDNS(45, 1900, 0), RegistroIndiceDNS(45, 1004, 99),
                                    RegistroIndiceDNS(0x10002, 1006, 0)})));
    EXPECT_EQ(p.FStatusPROG.Le(), "OK");
    EXPECT_EQ(Ramal(p, 1000).NomeDNS, "Recepcao");
    EXPECT_EQ(Ramal(p, 1000).Nome, "Recepcao");
    EXPECT_EQ(Ramal(p, 1001).NomeDNS, "Chaves");
    EXPECT_EQ(Ramal(p, 1002).NomeDNS, "NomeComDoze");
    for (int sem : {1003, 1004, 1005, 1006, 3002}) EXPECT_EQ(Ramal(p, sem).NomeDNS, "") << sem;
    EXPECT_EQ(Ramal(p, 3001).NomeDNS, "Vendas");
    EXPECT_EQ(p.BuscaRamalPorNome("Vendas"), 3001);
}

// Short agenda: names lose their leading spaces and are cut to 18 characters. "bridge", in any
// case, clears the name. Latin-1 text comes out as UTF-8. FAgendaRamais lists only the 3000-range
// entries, bridge ones included, as "number;name".
TEST(Respostas, AgendaCurtaELonga) {
    PABXSemRede link;
    TPABX& p = link.pabx;
    ASSERT_TRUE(p.PedeAgenda());
    link.Recebe(RespostaPROG(
        9, 5,
        Junta({RegistroAgenda(1001, "  Maria da Silva Souza Lima ", false),
               RegistroAgenda(1002, "bridge  ", false), RegistroAgenda(3005, "Jo\xE3o", false),
               RegistroAgenda(3006, "BRIDGE", false), RegistroAgenda(2000, "Fora", false)})));
    EXPECT_EQ(p.FStatusPROG.Le(), "OK");
    EXPECT_EQ(Ramal(p, 1001).Nome, "Maria da Silva Sou");  // 18 characters
    EXPECT_EQ(Ramal(p, 1002).Nome, "");
    EXPECT_EQ(Ramal(p, 3005).Nome, "João");
    EXPECT_EQ(p.FAgendaRamais, (std::vector<std::string>{"3005;João", "3006;BRIDGE"}));

    // Long agenda: names are cut to 30 characters, keeping a trailing space left by the cut. "
    // Bridge" still clears the name.
    ASSERT_TRUE(p.PedeLeituraPROG(9, 15));
    link.Recebe(RespostaPROG(9, 15,
                             Junta({RegistroAgenda(1001, "Nome Longo Com Mais De Trinta Cx", true),
                                    RegistroAgenda(3005, " Bridge", true)})));
    EXPECT_EQ(p.FStatusPROG.Le(), "OK");
    EXPECT_EQ(Ramal(p, 1001).Nome, "Nome Longo Com Mais De Trinta ");
    EXPECT_EQ(Ramal(p, 3005).Nome, "");
    EXPECT_EQ(p.FAgendaRamais.size(), 2u);  // the long agenda leaves the list alone
}

// In the XML agenda, <n> gives the number, <c> the DNS name and <l> the name, cut to 30
// characters. Entries without <n>, with a non-numeric <n>, or with number 2000 change nothing.
TEST(Respostas, AgendaXML) {
    PABXSemRede link;
    TPABX& p = link.pabx;
    ASSERT_TRUE(p.EnviaLogin());
    ASSERT_TRUE(p.PedeParametros());
    link.Recebe(RespostaPROG(19, 1, Parametros("BRELVO")));
    ASSERT_TRUE(p.FAgendaViaCTRL);

    ASSERT_TRUE(p.PedeAgenda());
    link.Recebe(RespostaXML(
        26, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><zirurezuverizizir><idramais>"
            "<r><n>1001</n><c>Ana</c><l>Ana Souza</l></r>"
            "<r><a>1001</a><b>Outra</b><c>Outra Ana</c></r>"
            "<r><n>3010</n><c>Jos\xE9</c><l>Jos\xE9 da Silva Pereira Lima Souza Neto</l></r>"
            "<r><n>abc</n><c>X</c><l>Y</l></r>"
            "<r><n>2000</n><c>Z</c><l>W</l></r>"
            "</idramais></zirurezuverizizir>"));
    EXPECT_EQ(p.FStatusPROG.Le(), "OK");
    EXPECT_EQ(Ramal(p, 1001).NomeDNS, "Ana");
    EXPECT_EQ(Ramal(p, 1001).Nome, "Ana Souza");
    EXPECT_EQ(Ramal(p, 3010).NomeDNS, "José");
    EXPECT_EQ(Ramal(p, 3010).Nome, "José da Silva Pereira Lima Sou");

    // Not well-formed: the status stays empty, the tables stay as they were.
    ASSERT_TRUE(p.PedeAgenda());
    // A document that is not well-formed leaves the status empty and the tables untouched.
    link.Recebe(RespostaXML(26, "<zirurezuverizizir><idramais><r><n>1001</n>"));
    EXPECT_TRUE(p.FStatusPROG.Vazio());
    EXPECT_EQ(Ramal(p, 1001).NomeDNS, "Ana");

    // An empty document is an answer.
    ASSERT_TRUE(p.PedeAgenda());
    link.Recebe(RespostaXML(26, ""));
    EXPECT_EQ(p.FStatusPROG.Le(), "OK");
}

// For command 0x82, results 1 to 4 map to fixed texts, and result 5 maps by its detail word.
// Command 0x190 with result 5 gives "IOCTRL Error" whatever the detail. An unknown result (77)
// reads as "OK" only while IgnoraCTRLDesconhecido is set.
TEST(Respostas, TextosDoResultadoCTRL) {
    struct Caso {
        std::uint16_t comando, resultado;
        Bytes dados;
        bool ignora;
        const char* texto;
    };
    const std::vector<Caso> casos = {
        {0x82, 1, {}, true, "OK"},
        {0x82, 2, {}, true, "Falha"},
        {0x82, 3, {}, true, "TimeOut"},
        {0x82, 4, {}, true, "Negado"},
        {0x82, 5, {4, 0}, true, "SdCard não conectado"},
        {0x82, 5, {5, 0}, true, "Identificador do SdCard é inválido ou inexistente"},
        {0x82, 5, {9, 0}, true, "Erro SdCard desconhecido"},
        {0x190, 5, {4, 0}, true, "IOCTRL Error"},
        {0x82, 77, {}, true, "OK"},
        {0x82, 77, {}, false, "Desconhecido"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.texto);
        IgnoraCTRLDesconhecido = c.ignora;
        PABXSemRede link;
        link.pabx.FStatusPROG.Grava("OK");
        ASSERT_TRUE(link.pabx.PedeReconexaoUSB());
        EXPECT_TRUE(link.pabx.FStatusCTRL.Vazio());
        link.Recebe(RespostaCTRL(c.comando, c.resultado, 0x8C, c.dados));
        EXPECT_EQ(link.pabx.FStatusCTRL.Le(), c.texto);
        EXPECT_EQ(link.pabx.FStatusPROG.Le(), "OK");
    }
    // The flag is global, so it is set back to true for the tests that follow.
    IgnoraCTRLDesconhecido = true;
}

// The login's CTRL result (code 10005), arriving after the volume request was sent, does not fill
// the volume request's status.
TEST(Respostas, VolumeDoSDCardERespostaAtrasadaDeOutroPedido) {
    PABXSemRede link;
    TPABX& p = link.pabx;
    ASSERT_TRUE(p.EnviaLogin());
    link.Recebe(Confirmacao(10005, 0));
    ASSERT_TRUE(p.PedeVolumeSDCard());
    // The login's own CTRL result arrives after the volume request went out.
    link.Recebe(RespostaCTRL(0x83, 1, 10005));
    EXPECT_TRUE(p.FStatusCTRL.Vazio());
    Bytes dados;
    // The volume data is total, free and used, each a 64-bit little-endian value, padded to 32
    // bytes.
    for (std::int64_t v : {std::int64_t{8} << 30, std::int64_t{3} << 30, std::int64_t{5} << 30})
        for (int i = 0; i < 8; ++i) dados.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    dados.resize(32, 0xEE);
    link.Recebe(RespostaCTRL(0x190, 1, 0x8C, dados));
    EXPECT_EQ(p.FStatusCTRL.Le(), "OK");
    EXPECT_EQ(p.FVolumeSDCard.Total, std::int64_t{8} << 30);
    EXPECT_EQ(p.FVolumeSDCard.Livre, std::int64_t{3} << 30);
    EXPECT_EQ(p.FVolumeSDCard.Usado, std::int64_t{5} << 30);
    // A short OK to a recordings-control request clears the stored volume.
    ASSERT_TRUE(p.PedeAcessoGravacoes(true));
    link.Recebe(RespostaCTRL(0x82, 1, 0x8C));
    EXPECT_EQ(p.FStatusCTRL.Le(), "OK");
    EXPECT_EQ(p.FVolumeSDCard.Total, 0);
}

// The search is case-sensitive and returns the first match in index order (1010 comes before
// 3010). It returns 0 when nothing matches, including for empty or blank names. The numbers 999
// and 1900 have no index.
TEST(Respostas, BuscaRamalPorNome) {
    PABXSemRede link;
    TPABX& p = link.pabx;
    p.FRamais[static_cast<std::size_t>(TPABX::IndiceRamal(3010))].NomeDNS = "Suporte";
    p.FRamais[static_cast<std::size_t>(TPABX::IndiceRamal(1010))].NomeDNS = "Suporte";
    EXPECT_EQ(p.BuscaRamalPorNome("Suporte"), 1010);
    EXPECT_EQ(p.BuscaRamalPorNome("suporte"), 0);
    EXPECT_EQ(p.BuscaRamalPorNome(""), 0);
    EXPECT_EQ(p.BuscaRamalPorNome("   "), 0);
    EXPECT_EQ(TPABX::IndiceRamal(999), -1);
    EXPECT_EQ(TPABX::IndiceRamal(1900), -1);
    EXPECT_EQ(TPABX::IndiceRamal(3999), 1899);
}
