// Reading upgrade packages: what a release makes is read whole; anything a
// hostile or damaged package may hold refuses the whole package.

#include <gtest/gtest.h>

#include "PacoteTeste.h"
#include "console/PacoteScripts.h"

using namespace console;

// A package made the release's way holds one script per name prefix, and each prefix gives its own
// type: quv_ Principal, grvest_ Estrutura, grvpab_ Unidade.
TEST(PacoteScripts, PacoteDeReleaseLidoInteiro) {
    PastaTemporaria d;
    ASSERT_TRUE(
        FazPacoteRelease(d / "scripts1.gkp", {{"quv_2.sql", "SELECT 1 FROM RDB$DATABASE;\n"},
                                              {"grvest_1.sql", "-- ação\n"},
                                              {"grvpab_1.sql", "\n"}}));
    const PacoteScripts p = LePacoteScripts(d / "scripts1.gkp");
    EXPECT_EQ(p.versao, "1.0.0");
    ASSERT_EQ(p.scripts.size(), 3u);
    // The types are keyed by script name, so the checks do not depend on the order in which the
    // package lists its entries.
    std::map<std::string, TipoScript> tipos;
    for (const auto& s : p.scripts) tipos[s.nome] = s.tipo;
    EXPECT_EQ(tipos["quv_2.sql"], TipoScript::Principal);
    EXPECT_EQ(tipos["grvest_1.sql"], TipoScript::Estrutura);
    EXPECT_EQ(tipos["grvpab_1.sql"], TipoScript::Unidade);
    // Each stored digest must be the hash of that script's own text, including the script that is
    // only "\n".
    for (const auto& s : p.scripts) EXPECT_EQ(s.sha256, Sha256Hex(s.texto));
    // A fixed reference digest pins Sha256Hex itself, so the loop above cannot pass just because a
    // wrong hash computed both sides.
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Each case puts one bad entry beside a valid manifest, or changes the manifest itself. The
// refusal must name that entry, or "" for the package as a whole: the 1 GB of zeros names no
// entry, while 17000000 bytes names quv_1.sql.
TEST(PacoteScripts, PacotesHostisRecusadosInteiros) {
    const EntradaTeste manifesto{"PACOTE.INI", 'f', ManifestoTeste};
    const EntradaTeste script{"quv_1.sql", 'f', "SELECT 1 FROM RDB$DATABASE;\n"};
    struct Caso {
        const char* nome;
        std::vector<EntradaTeste> entradas;
        std::string entrada;  // the entry the refusal names ("" = the package)
    } casos[] = {
        {"dot-dot", {manifesto, {"../x.sql", 'f', "x"}}, "../x.sql"},
        {"absolute", {manifesto, {"/tmp/quv_1.sql", 'f', "x"}}, "/tmp/quv_1.sql"},
        {"symlink", {manifesto, {"quv_1.sql", 'l', "VERUZADU.INI"}}, "quv_1.sql"},
        {"hard link", {manifesto, script, {"quv_2.sql", 'h', "quv_1.sql"}}, "quv_2.sql"},
        {"ini entry", {manifesto, {"VERUZADU.INI", 'f', "[BD]\n"}}, "VERUZADU.INI"},
        {"upper case", {manifesto, {"QUV_1.sql", 'f', "x"}}, "QUV_1.sql"},
        {"folder", {manifesto, {"quv_d.sql", 'd', ""}}, "quv_d.sql/"},
        {"duplicate", {manifesto, script, script}, "quv_1.sql"},
        {"latin-1", {manifesto, {"quv_1.sql", 'f', "-- a\xe7\xe3o\n"}}, "quv_1.sql"},
        {"no manifest", {script}, "PACOTE.INI"},
        {"format 2",
         {{"PACOTE.INI", 'f', "[Pacote]\nFormato=2\nVersao=1.0.0\n"}, script},
         "PACOTE.INI"},
        {"1 GB of zeros", {manifesto, {"quv_1.sql", 'z', "1073741824"}}, ""},
        {"entry over its cap", {manifesto, {"quv_1.sql", 'z', "17000000"}}, "quv_1.sql"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // A fresh folder per case holds only the package, so after the read its entry count must
        // still be one.
        PastaTemporaria d;
        // The kind letter matches the case names: 'f' file, 'l' symbolic link, 'h' hard link, 'd'
        // folder, 'z' a run of zeros as long as the third field.
        ASSERT_TRUE(FazPacote(d / "scripts1.gkp", c.entradas));
        // A refusal must come as PacoteRecusado. Any other exception escapes and fails the test,
        // and acceptance is reported on its own.
        try {
            LePacoteScripts(d / "scripts1.gkp");
            ADD_FAILURE() << "accepted";
        } catch (const PacoteRecusado& e) {
            EXPECT_EQ(e.entrada, c.entrada) << e.what();
        }
        // Nothing was unpacked anywhere.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.Caminho()), {}), 1);
    }
}

TEST(PacoteScripts, ArquivosQueNaoSaoTarGzRecusados) {
    PastaTemporaria d;
    ASSERT_TRUE(FazPacoteRelease(d / "bom.gkp", {{"quv_1.sql", std::string(200000, 'x') + "\n"}}));
    // bom is a valid gzip. The bad crc case zeroes its 4-byte CRC-32, which in a gzip trailer sits
    // just before the last 4 bytes, the input size.
    const std::string bom = LeTudo(d / "bom.gkp");
    // With false the tar is left uncompressed, the input of the "plain tar" case.
    ASSERT_TRUE(FazPacote(d / "tar.gkp", {{"PACOTE.INI", 'f', ManifestoTeste}}, false));
    const std::string zip = "PK\x03\x04" + std::string(60, '\0');
    struct Caso {
        const char* nome;
        std::string conteudo;
    } casos[] = {
        {"text", "quv_1.sql\nSELECT 1;\n"},
        {"zip", zip},
        {"cut gzip", bom.substr(0, bom.size() / 2)},
        {"bad crc",
         bom.substr(0, bom.size() - 8) + std::string("\0\0\0\0", 4) + bom.substr(bom.size() - 4)},
        {"plain tar", LeTudo(d / "tar.gkp")},
        {"empty", ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // Every case overwrites the same x.gkp before the read.
        Grava(d / "x.gkp", c.conteudo);
        EXPECT_THROW(LePacoteScripts(d / "x.gkp"), PacoteRecusado);
    }
}

// Listing keeps only regular files named exactly scripts<name>.gkp in lower case. It drops
// Scripts1, .GKP, the hidden name, the .recusado suffix, the folder scripts3.gkp and the symlink
// scripts4.gkp, and sorts names as strings, so scripts10 comes before scripts2.
TEST(PacoteScripts, NomesEOrdemDosPacotes) {
    PastaTemporaria d;
    for (const char* n : {"scripts2.gkp", "scripts10.gkp", "scripts1.gkp", "Scripts1.gkp",
                          "scripts1.GKP", ".scripts1.gkp", "scripts1.gkp.recusado", "scriptsB.gkp"})
        Grava(d / n, "x");
    std::filesystem::create_directory(d / "scripts3.gkp");
    std::filesystem::create_symlink(d / "scripts1.gkp", d / "scripts4.gkp");
    std::vector<std::string> nomes;
    for (const auto& p : ListaPacotes(d.Caminho(), NomePacoteScripts))
        nomes.push_back(p.filename());
    EXPECT_EQ(nomes, (std::vector<std::string>{"scripts1.gkp", "scripts10.gkp", "scripts2.gkp",
                                               "scriptsB.gkp"}));

    // An empty number after quv_ still counts, and grvest.sql without an underscore is Estrutura.
    // grvpab.sql and an upper-case .SQL are Nenhum.
    EXPECT_EQ(TipoDoScript("quv_.sql"), TipoScript::Principal);
    EXPECT_EQ(TipoDoScript("grvest.sql"), TipoScript::Estrutura);
    EXPECT_EQ(TipoDoScript("grvpab.sql"), TipoScript::Nenhum);
    EXPECT_EQ(TipoDoScript("quv_1.SQL"), TipoScript::Nenhum);
}

// Parts compare as numbers, so 9 is below 10, and a missing part counts as zero, so 1.0 equals
// 1.0.0. Only the sign of the result is checked.
TEST(PacoteScripts, VersoesEUtf8) {
    EXPECT_LT(ComparaVersoes("1.0.9", "1.0.10"), 0);
    EXPECT_EQ(ComparaVersoes("1.0", "1.0.0"), 0);
    EXPECT_GT(ComparaVersoes("2", "1.9.9"), 0);
    EXPECT_TRUE(TextoUtf8Valido("ação €"));
    EXPECT_FALSE(TextoUtf8Valido("a\xe7\xe3o"));
    EXPECT_FALSE(TextoUtf8Valido("\xc0\xaf"));      // overlong "/"
    EXPECT_FALSE(TextoUtf8Valido("\xed\xa0\x80"));  // surrogate
    EXPECT_FALSE(TextoUtf8Valido("a\xe2\x82"));     // cut
}
