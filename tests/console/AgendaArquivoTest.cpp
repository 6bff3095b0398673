// The contact file formats as bytes: golden lines of both formats, what the
// readers make of them (and of hostile bytes), the refusals, and the helpers.

#include <gtest/gtest.h>

#include "console/AgendaArquivo.h"

using namespace console;

namespace {

// Its 14-digit identifier passes CNPJValido (see Auxiliares), and its Vostrel line says JURIDICA.
// The phones cover a trunk "0" prefix, an "00" prefix and a bare number.
ClienteAgenda EmpresaAlfa() {
    ClienteAgenda c;
    c.descricao = "Empresa Alfa";
    c.identificador = "11222333000181";
    c.endereco = "Rua das Flores";
    c.endernum = "100";
    c.bairro = "Centro";
    c.cep = "88000000";
    c.cidade = "Florianópolis";
    c.uf = "SC";
    c.email = "a@b.com";
    c.contato = "Ana";
    c.fones = {{"04833334444", 1}, {"00351912345678", 0}, {"4899998888", 2}};
    return c;
}

// Has no number, district or e-mail, an 11-digit identifier that CNPJValido refuses, and a comma
// in the contact name.
ClienteAgenda PessoaBeta() {
    ClienteAgenda c;
    c.descricao = "Pessoa Beta";
    c.identificador = "12345678909";
    c.endereco = "Av. Brasil";
    c.cidade = "São José";
    c.uf = "SC";
    c.cep = "88100000";
    c.contato = "Souza, Ana";
    c.fones = {{"4833334444", 1}, {"48991234567", 0}, {"554833334444", 1}};
    return c;
}

}  // namespace

TEST(AgendaArquivo, VostrelGravaELeDeVolta) {
    // The city is upper-cased without accents and joined to the state with a backslash. Each phone
    // gets a CONTATO line: type 1 Trabalho, 0 Celular with a final 1, 2 Residência. 04833334444
    // splits into area 48 and 33334444, and 00351912345678 loses its "00".
    const std::string bytes = LinhasAgenda(FormatoAgenda::Vostrel, EmpresaAlfa(), "48");
    EXPECT_EQ(bytes,
              "PESSOA:Empresa Alfa;JURIDICA;Rua das Flores,100,Centro;88000000;FLORIANOPOLIS\\SC;"
              "a@b.com;;;0;\r\n"
              "CONTATO:Ana;48;33334444;Trabalho;;0;\r\n"
              "CONTATO:Ana;;351912345678;Celular;;1;\r\n"
              "CONTATO:Ana;;4899998888;Resid\xEAncia;;0;\r\n");
    EXPECT_EQ(CabecalhoAgenda(FormatoAgenda::Vostrel), "");

    const LeituraAgenda l = LeAgenda(bytes, FormatoAgenda::Vostrel, "48");
    ASSERT_FALSE(l.Recusada()) << l.erro;
    ASSERT_EQ(l.contatos.size(), 1u);
    const ContatoLido& c = l.contatos[0];
    // linha is the file line of the contact's PESSOA line, counting from 1.
    EXPECT_EQ(c.linha, 1);
    RegistroContatoAgenda esperado;
    esperado.nome = "Empresa Alfa";
    esperado.endereco = "Rua das Flores";
    esperado.numero = "100";
    esperado.bairro = "Centro";
    esperado.cep = "88000000";
    esperado.cidade = "FLORIANOPOLIS";
    esperado.uf = "SC";
    esperado.email = "a@b.com";
    EXPECT_EQ(c.registro, esperado);
    EXPECT_TRUE(c.cepLido);
    // The leading "0" of a trunk call is not read back; "00" is.
    const std::vector<FoneAgenda> fones{
        {"4833334444", 1}, {"00351912345678", 0}, {"4899998888", 2}};
    EXPECT_EQ(c.fones, fones);
}

TEST(AgendaArquivo, KandrupGravaELeDeVolta) {
    EXPECT_EQ(CabecalhoAgenda(FormatoAgenda::Kandrup),
              "name;surname;nick;birthday;address;email;jobPosition;sector;comments;ringPathFile;"
              "priority;phoneNumbers;company;user;label;\r\n");
    // With "48" passed, numbers starting with 48 lose it (48991234567 becomes 991234567) while
    // 554833334444 is kept; reading with "48" restores it, as b.fones shows.
    const std::string beta = LinhasAgenda(FormatoAgenda::Kandrup, PessoaBeta(), "48");
    // The contact person's "," would split the phone list: a blank instead.
    EXPECT_EQ(beta, "Pessoa Beta;;;;Av. Brasil,S\xE3o Jos\xE9,SC,88100000;;;;;;0;"
                    "33334444:Souza  Ana,991234567:Souza  Ana,554833334444:Souza  Ana,;;;;\r\n");
    // With "" no number is shortened; a company name also fills the company column, which stays
    // empty for Beta.
    const std::string alfa = LinhasAgenda(FormatoAgenda::Kandrup, EmpresaAlfa(), "");
    EXPECT_EQ(
        alfa,
        "Empresa Alfa;;;;Rua das Flores,100,Centro,Florian\xF3polis,SC,88000000;a@b.com;;;;;0;"
        "04833334444:Ana,00351912345678:Ana,4899998888:Ana,;Empresa Alfa;;;\r\n");

    const LeituraAgenda l = LeAgenda(CabecalhoAgenda(FormatoAgenda::Kandrup) + beta + alfa,
                                     FormatoAgenda::Kandrup, "48");
    ASSERT_FALSE(l.Recusada()) << l.erro;
    ASSERT_EQ(l.contatos.size(), 2u);
    const ContatoLido& b = l.contatos[0];
    // The header takes the file's first line.
    EXPECT_EQ(b.linha, 2);
    // Optional parts missing shift the items; the postal code without "CEP "
    // is not read (and the stored one stays).
    EXPECT_EQ(b.registro.endereco, "Av. Brasil");
    EXPECT_EQ(b.registro.numero, "São José");
    EXPECT_EQ(b.registro.bairro, "SC");
    EXPECT_EQ(b.registro.cidade, "88100000");
    EXPECT_FALSE(b.cepLido);
    const std::vector<FoneAgenda> fones{{"4833334444", 1}, {"48991234567", 0}, {"554833334444", 1}};
    EXPECT_EQ(b.fones, fones);
    const ContatoLido& a = l.contatos[1];
    EXPECT_EQ(a.registro.cidade, "Florianópolis");
    EXPECT_EQ(a.registro.uf, "SC");
    EXPECT_EQ(a.fones.size(), 3u);
}

TEST(AgendaArquivo, LeiturasDoFormatoKandrup) {
    const std::string cab = CabecalhoAgenda(FormatoAgenda::Kandrup);
    // "CEP " gives the postal code; E/R prefixes and "@..." are dropped; an
    // empty list leaves the phones alone; a line without a name is no contact.
    const LeituraAgenda l =
        LeAgenda(cab + "Gama;;;;Rua A,1,Bairro,Cidade,SC,CEP 88000-000 fim;g@x;;;;;0;"
                       "E3333-4444,R91234567@pabx:Joao,,  ;;;;\r\n"
                       "Delta;;;;Rua B;;;;;;0;;;;;\n"
                       ";;;;;;;;;;0;1234567;;;;\r",
                 FormatoAgenda::Kandrup, "");
    // The rows end in \r\n, \n and \r in turn; the nameless third row is skipped.
    ASSERT_EQ(l.contatos.size(), 2u);
    // Only the text after "CEP " up to the next blank is taken, so " fim" is left out.
    EXPECT_EQ(l.contatos[0].registro.cep, "88000-000");
    EXPECT_TRUE(l.contatos[0].cepLido);
    EXPECT_EQ(l.contatos[0].registro.uf, "SC");
    // E3333-4444 loses its E and dash, and R91234567@pabx:Joao loses its R and all from "@". Both
    // give type 1; the empty and blank list items add nothing.
    const std::vector<FoneAgenda> fones{{"33334444", 1}, {"91234567", 1}};
    EXPECT_EQ(l.contatos[0].fones, fones);
    EXPECT_EQ(l.contatos[1].registro.endereco, "Rua B");
    EXPECT_FALSE(l.contatos[1].cepLido);
    EXPECT_TRUE(l.contatos[1].fones.empty());
}

TEST(AgendaArquivo, LeiturasDoFormatoVostrel) {
    const LeituraAgenda l = LeAgenda("PESSOA:Eta;FISICA;Rua 'X, Y',2;;FLORIANOPOLIS;;;;0;\r\n"
                                     "CONTATO:;;33334444;;;x;\r\n"
                                     "qualquer coisa\r\n"
                                     "PESSOA:;FISICA;;;;;;;0;\r\n"
                                     "CONTATO:;;5555;Celular;;0;\r\n"
                                     "pessoa:Teta;FISICA;;;SAO JOSE\\SC\\X;;;;0;\r\n",
                                     FormatoAgenda::Vostrel, "48");
    ASSERT_FALSE(l.Recusada());
    // The unmarked line is ignored, and the nameless PESSOA line is skipped.
    ASSERT_EQ(l.contatos.size(), 2u);
    // The quotes keep the comma inside the address item, so "2" stays the number.
    EXPECT_EQ(l.contatos[0].registro.endereco, "Rua 'X, Y'");
    EXPECT_EQ(l.contatos[0].registro.numero, "2");
    EXPECT_EQ(l.contatos[0].registro.cidade, "FLORIANOPOLIS");
    // A city without a backslash leaves the state empty.
    EXPECT_EQ(l.contatos[0].registro.uf, "");
    ASSERT_EQ(l.contatos[0].fones.size(), 1u);
    // An empty type and a final "x" still give type 1, and the eight-digit number gains no area.
    EXPECT_EQ(l.contatos[0].fones[0], (FoneAgenda{"33334444", 1}));
    // The nameless contact's phone line goes with it.
    EXPECT_EQ(l.contatos[1].registro.nome, "Teta");
    // A lower-case "pessoa:" is accepted, and of SAO JOSE\SC\X only the first two parts are used.
    EXPECT_EQ(l.contatos[1].registro.cidade, "SAO JOSE");
    EXPECT_EQ(l.contatos[1].registro.uf, "SC");
    EXPECT_TRUE(l.contatos[1].fones.empty());

    // A phone line before any contact is ignored.
    const LeituraAgenda s =
        LeAgenda("PESSOA:Z;;;;;;;;0;\nCONTATO:;;1;;;0;\n", FormatoAgenda::Vostrel, "");
    EXPECT_EQ(s.contatos.size(), 1u);
}

TEST(AgendaArquivo, ValoresHostisNaoDeslocamCampos) {
    ClienteAgenda c;
    c.descricao = "A;B\r\nC \"q\"";
    c.endereco = "Rua 1;2";
    c.email = std::string(60, 'e') + "€";
    c.contato = "Ana: chefe";
    c.fones = {{"123;4", 2}};
    // Each ";", "\r" and "\n" in a value becomes a blank, so "A;B\r\nC" is written "A B  C".
    // Quotes and the contact's colon stay, and € goes out as the byte 0x80.
    const std::string v = LinhasAgenda(FormatoAgenda::Vostrel, c, "");
    EXPECT_EQ(v, "PESSOA:A B  C \"q\";FISICA;Rua 1 2;;;" + std::string(60, 'e') +
                     "\x80;;;0;\r\nCONTATO:Ana: chefe;;123 4;Resid\xEAncia;;0;\r\n");
    const LeituraAgenda l = LeAgenda(v, FormatoAgenda::Vostrel, "");
    ASSERT_EQ(l.contatos.size(), 1u);
    EXPECT_EQ(l.contatos[0].registro.nome, "A B  C \"q\"");
    EXPECT_EQ(l.contatos[0].registro.email, std::string(60, 'e') + "€");
    // The blank in "123 4" goes on reading, leaving 1234 with type 2.
    EXPECT_EQ(l.contatos[0].fones[0], (FoneAgenda{"1234", 2}));
    const std::string k = LinhasAgenda(FormatoAgenda::Kandrup, c, "");
    // Kandrup writes each phone as number:name, so the name's ":" becomes a blank too.
    EXPECT_NE(k.find(";123 4:Ana  chefe,;"), std::string::npos) << k;

    // Controls read as blanks, unassigned bytes as "?", widths in characters.
    const LeituraAgenda h = LeAgenda("PESSOA:A\tB\x81"
                                     "C" +
                                         std::string(60, '\xE9') + ";",
                                     FormatoAgenda::Vostrel, "");
    ASSERT_EQ(h.contatos.size(), 1u);
    std::string nome = "A B?C";
    for (int i = 0; i < 35; ++i) nome += "é";
    // A tab reads as a blank and 0x81 as "?". The name stops at 40 characters: "A B?C" plus 35 of
    // the 60 é, each é one character though two bytes here.
    EXPECT_EQ(h.contatos[0].registro.nome, nome);
}

TEST(AgendaArquivo, ArquivosRecusados) {
    struct Caso {
        std::string bytes;
        FormatoAgenda formato;
        std::string erro;
        int linha;
        std::size_t contatos;
    } casos[] = {
        {"PESSOA:A;;;;;;;;0;\r\n", FormatoAgenda::Kandrup,
         "Arquivo não está no formato CSV exportado pela Kandrup Norvika", 0, 0},
        {"name;surname;\r\n", FormatoAgenda::Vostrel,
         "Arquivo não está no formato CSV exportado pelo Vostrel", 0, 0},
        {"NAME;x;\r\nA;\r\n", FormatoAgenda::Kandrup, "", 0, 1},
        {"", FormatoAgenda::Kandrup, "", 0, 0},
        {"PESSOA:A;\n" + std::string(64 * 1024 + 1, 'x') + "\n", FormatoAgenda::Vostrel,
         "Linha muito longa", 2, 0},
    };
    // A file of the other format is refused with 0 as its line, while a "NAME;x;" header still
    // passes as Kandrup and empty bytes are no error. An overlong line refuses the whole file with
    // its line number, so even the contact before it is dropped.
    for (const Caso& c : casos) {
        const LeituraAgenda l = LeAgenda(c.bytes, c.formato, "");
        EXPECT_EQ(l.erro, c.erro) << c.bytes.substr(0, 20);
        EXPECT_EQ(l.linhaErro, c.linha) << c.bytes.substr(0, 20);
        EXPECT_EQ(l.contatos.size(), c.contatos) << c.bytes.substr(0, 20);
    }
}

TEST(AgendaArquivo, Auxiliares) {
    struct {
        const char* texto;
        bool valido;
    } cnpjs[] = {{"11222333000181", true},   {"11.222.333/0001-81", true},
                 {"11222333000182", false},  {"11111111111111", false},
                 {"12345678909", false},     {"", false},
                 {"112223330001811", false}, {"00000000000191", true}};
    // A changed check digit, a run of one digit, and 11 or 15 digits all fail, while punctuation
    // is ignored.
    for (const auto& c : cnpjs) EXPECT_EQ(CNPJValido(c.texto), c.valido) << c.texto;
    // Accents go and letters are upper-cased, but ñ stays as it is.
    EXPECT_EQ(TextoSemAcento("São José do Cedro ñ"), "SAO JOSE DO CEDRO ñ");
    // One leading E, then one leading R, is dropped, along with everything from the first "@". So
    // ER123@x@y gives 123, RE123 keeps its E (the R came first), and EE1 loses one E.
    EXPECT_EQ(LimpaNumeroFone("ER123@x@y"), "123");
    EXPECT_EQ(LimpaNumeroFone("RE123"), "E123");
    EXPECT_EQ(LimpaNumeroFone("EE1"), "E1");
}

// A file in valid UTF-8, with or without a byte order mark, reads as UTF-8
// (a character no column can hold as "?", as it would be stored); any other
// as Windows-1252, a byte order mark before it included.
TEST(AgendaArquivo, ArquivoEmUtf8OuWindows1252) {
    const std::string linha = "PESSOA:José Ñandú 日;FISICA;;;;;;;0;\r\n";
    struct {
        const char* caso;
        std::string bytes;
        std::string nome;  // empty: refused
    } casos[] = {
        {"UTF-8", linha, "José Ñandú ?"},
        {"UTF-8 with a byte order mark", "\xEF\xBB\xBF" + linha, "José Ñandú ?"},
        {"Windows-1252", "PESSOA:Jos\xE9 \xD1\x61nd\xFA;FISICA;;;;;;;0;\r\n", "José Ñandú"},
        {"a byte order mark before Windows-1252", "\xEF\xBB\xBFPESSOA:Jos\xE9;;;;;;;;0;\r\n", ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        const LeituraAgenda l = LeAgenda(c.bytes, FormatoAgenda::Vostrel, "");
        // An empty expected name marks a refusal, which is checked by its message alone.
        if (c.nome.empty()) {
            EXPECT_EQ(l.erro, "Arquivo não está no formato CSV exportado pelo Vostrel");
            continue;
        }
        ASSERT_EQ(l.contatos.size(), 1u) << l.erro;
        // Both UTF-8 cases expect the same name, so the byte order mark adds nothing to it.
        EXPECT_EQ(l.contatos[0].registro.nome, c.nome);
    }
}

// A phone number keeps its digits: dashes, blanks and brackets go; anything
// else refuses the number (named with its line) and the contact stays.
TEST(AgendaArquivo, NumerosSoComDigitos) {
    struct {
        const char* area;
        const char* numero;
        const char* lido;  // empty: refused
    } casos[] = {
        {"48", "3333-4444", "4833334444"},
        {"", "(48) 9988-7766", "4899887766"},
        {"(48)", "3333 4444", "4833334444"},
        {"", "4833334444", "4833334444"},
        {"", "48.3333.4444", ""},
        {"", "+55 48 3333-4444", ""},
        {"", "ramal 21", ""},
        {"", "-", ""},
        {"4a", "33334444", ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.area) + "|" + c.numero);
        // Each case is a one-contact file whose CONTATO line is the file's second, read with "48"
        // passed.
        const LeituraAgenda l = LeAgenda("PESSOA:A;;;;;;;;0;\r\nCONTATO:;" + std::string(c.area) +
                                             ";" + c.numero + ";Trabalho;;0;\r\n",
                                         FormatoAgenda::Vostrel, "48");
        ASSERT_EQ(l.contatos.size(), 1u);
        if (*c.lido) {
            // Area and number are joined once dashes, blanks and brackets are gone: "(48)" and
            // "3333 4444" give 4833334444.
            EXPECT_EQ(l.contatos[0].fones, (std::vector<FoneAgenda>{{c.lido, 1}}));
            EXPECT_TRUE(l.numerosRecusados.empty());
        } else {
            EXPECT_TRUE(l.contatos[0].fones.empty());
            // The refusal repeats the area and number as written, with a blank between them only
            // when the area is not empty, e.g. "4a 33334444".
            EXPECT_EQ(l.numerosRecusados,
                      (std::vector<std::string>{
                          "Linha 2: número recusado: " +
                          (std::string(c.area) + (*c.area ? " " : "") + c.numero)}));
        }
    }
}
