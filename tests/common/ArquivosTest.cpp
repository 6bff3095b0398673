#include "common/Arquivos.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/ArquivoSaida.h"
#include "common/IniFile.h"
#include "tests/support/PastaTemporaria.h"

using namespace comum;

namespace fs = std::filesystem;

namespace {

TEST(Arquivos, FileDatesRoundTrip) {
    PastaTemporaria pasta;
    const auto arquivo = pasta / "a.wav";
    Grava(arquivo, "x");
    const DataHora local{2024, 2, 29, 13, 45, 10, 250};
    ASSERT_TRUE(AjustaDataArquivo(arquivo, local));
    DataHora criacao, acesso, escrita;
    ASSERT_TRUE(DatasArquivo(arquivo, criacao, acesso, escrita));
    // Set as local time, read back in UTC.
    EXPECT_EQ(SegundosDesdeEpoca(escrita), static_cast<long long>(InstanteLocal(local)));
    EXPECT_EQ(escrita.milissegundo, 250);
    EXPECT_FALSE(criacao.Vazia());
    EXPECT_FALSE(acesso.Vazia());

    EXPECT_FALSE(DatasArquivo(pasta / "falta", criacao, acesso, escrita));
    EXPECT_FALSE(AjustaDataArquivo(pasta / "falta", local));
    EXPECT_FALSE(AjustaDataArquivo(arquivo, DataHora{2024, 2, 30, 0, 0, 0, 0}));
}

// A converted or deciphered recording is for the owner and the group (0640,
// like the logs), never for every user, and the umask narrows it further.
TEST(ArquivoSaida, RecordingForOwnerAndGroupNarrowedByUmask) {
    for (const mode_t mascara : {mode_t{022}, mode_t{027}, mode_t{077}}) {
        SCOPED_TRACE(mascara);
        PastaTemporaria pasta;
        const mode_t antes = ::umask(mascara);
        {
            ArquivoSaida saida(pasta / "C0000001.WAV");
            saida.Escreve("abc", 3);
            saida.Conclui();
        }
        ::umask(antes);
        struct stat st {};
        ASSERT_EQ(::stat((pasta / "C0000001.WAV").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u & ~mascara);
    }
}

TEST(Arquivos, CopiaArquivo) {
    PastaTemporaria pasta;
    Grava(pasta / "origem.wav", "novo");
    Grava(pasta / "dest/rec.wav", "antigo");

    // Without overwrite the existing file is kept and the copy takes a free name.
    EXPECT_TRUE(CopiaArquivo(pasta / "origem.wav", pasta / "dest/rec.wav", false));
    EXPECT_EQ(LeTudo(pasta / "dest/rec.wav"), "antigo");
    EXPECT_EQ(LeTudo(pasta / "dest/rec (2).wav"), "novo");
    EXPECT_TRUE(CopiaArquivo(pasta / "origem.wav", pasta / "dest/rec.wav", false));
    EXPECT_EQ(LeTudo(pasta / "dest/rec (3).wav"), "novo");

    EXPECT_TRUE(CopiaArquivo(pasta / "origem.wav", pasta / "dest/rec.wav", true));
    EXPECT_EQ(LeTudo(pasta / "dest/rec.wav"), "novo");
    // Into a folder: under the source's own name.
    EXPECT_TRUE(CopiaArquivo(pasta / "origem.wav", pasta / "dest", false));
    EXPECT_EQ(LeTudo(pasta / "dest/origem.wav"), "novo");

    EXPECT_FALSE(CopiaArquivo(pasta / "falta.wav", pasta / "dest/x.wav", true));
    EXPECT_FALSE(CopiaArquivo(pasta / "origem.wav", pasta / "nao/existe/x.wav", true));
    // Failed or finished copies leave no temporary file.
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(pasta / "dest")) n += !e.path().empty();
    EXPECT_EQ(n, 4u);
}

// A finished file takes its final name only once it is on the disk: the
// whole content under the new name and the temporary name gone; one that
// cannot be flushed (a FIFO: fsync refuses it) is not renamed, and the final
// name keeps what it held.
TEST(Arquivos, RenomeiaSincronizadoSoDepoisDeGravarEmDisco) {
    PastaTemporaria pasta;
    const fs::path final = pasta / "backup_20240301.gbk";
    std::string conteudo(3 * 1024 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < conteudo.size(); ++i) conteudo[i] = static_cast<char>(i * 131);
    Grava(final, "backup de ontem");
    Grava(pasta / "backup_20240301.gbk.tmp", conteudo);

    ASSERT_TRUE(RenomeiaSincronizado(pasta / "backup_20240301.gbk.tmp", final));
    EXPECT_EQ(LeTudo(final), conteudo);
    EXPECT_FALSE(fs::exists(pasta / "backup_20240301.gbk.tmp"));

    ASSERT_EQ(::mkfifo((pasta / "fila.tmp").c_str(), 0600), 0);
    errno = 0;
    EXPECT_FALSE(RenomeiaSincronizado(pasta / "fila.tmp", final));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(fs::is_fifo(pasta / "fila.tmp"));
    ASSERT_TRUE(fs::is_regular_file(final));  // reading a FIFO there would never end
    EXPECT_EQ(LeTudo(final), conteudo);

    EXPECT_FALSE(RenomeiaSincronizado(pasta / "falta.tmp", final));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(LeTudo(final), conteudo);
}

TEST(Arquivos, FolderDeletionAndEmptyFolders) {
    PastaTemporaria pasta;
    EXPECT_TRUE(ApagaPasta(pasta / "falta"));
    EXPECT_FALSE(ApagaPastaShell(pasta / "falta"));

    // a/b/c with c empty and b holding only c; a/d holds a file; a/e is empty.
    fs::create_directories(pasta / "a/b/c");
    fs::create_directories(pasta / "a/e");
    Grava(pasta / "a/d/f.txt", "x");
    EXPECT_FALSE(PastaVazia(pasta / "a/b"));
    EXPECT_TRUE(PastaVazia(pasta / "a/b/c"));
    EXPECT_FALSE(PastaVazia(pasta / "falta"));

    std::vector<std::string> lista;
    ListaPastasVazias(lista, pasta / "a", false);
    EXPECT_TRUE(lista.empty());
    ListaPastasVazias(lista, pasta / "a", true);
    EXPECT_EQ(lista,
              (std::vector<std::string>{(pasta / "a/b/c/").string(), (pasta / "a/e/").string()}));
    EXPECT_TRUE(fs::exists(pasta / "a/b/c"));  // listing never deletes

    ApagaPastasVazias(pasta / "a");
    EXPECT_FALSE(fs::exists(pasta / "a/b"));  // c went first, then b
    EXPECT_FALSE(fs::exists(pasta / "a/e"));
    EXPECT_TRUE(fs::exists(pasta / "a/d/f.txt"));  // a keeps its file and so stays

    fs::create_directories(pasta / "b/c");
    ApagaPastasVazias(pasta / "b");
    EXPECT_FALSE(fs::exists(pasta / "b"));

    EXPECT_TRUE(ApagaPasta(pasta / "a"));
    EXPECT_FALSE(fs::exists(pasta / "a"));
}

TEST(Arquivos, DiscoProntoWantsAMountedReadableFolder) {
    PastaTemporaria pasta;
    fs::create_directories(pasta / "usb drive");
    fs::create_directories(pasta / "livre");
    const auto montagem = (pasta / "usb drive").string();
    const std::string escapado = (pasta / "usb\\040drive").string();
    Grava(pasta / "fstab", "# comment\n/dev/sdb1 " + escapado + " vfat noauto 0 0\n");
    Grava(pasta / "mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
    Grava(pasta / "montado", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                             "40 22 8:17 / " +
                                 escapado + " rw - vfat /dev/sdb1 rw\n");

    EXPECT_FALSE(DiscoPronto(montagem, pasta / "fstab", pasta / "mountinfo"));  // not mounted
    EXPECT_TRUE(DiscoPronto(montagem + "/", pasta / "fstab", pasta / "montado"));
    EXPECT_TRUE(DiscoPronto((pasta / "livre").string(), pasta / "fstab", pasta / "mountinfo"));
    EXPECT_FALSE(DiscoPronto((pasta / "falta").string(), pasta / "fstab", pasta / "montado"));
    EXPECT_FALSE(DiscoPronto("", pasta / "fstab", pasta / "montado"));
    EXPECT_TRUE(DiscoPronto("/"));
}

TEST(Arquivos, PastaBinFirebird) {
    PastaTemporaria pasta;
    IniFile ini(pasta / "VERUZADU.INI");
    EXPECT_EQ(PastaBinFirebird(ini), "/usr/bin/");
    ASSERT_TRUE(ini.WriteString("Firebird", "Bin", "/opt/firebird/bin"));
    EXPECT_EQ(PastaBinFirebird(ini), "/opt/firebird/bin/");
    ASSERT_TRUE(ini.WriteString("Firebird", "Bin", "/opt/fb/"));
    EXPECT_EQ(PastaBinFirebird(ini), "/opt/fb/");
}

TEST(Arquivos, PastaEspecial) {
    EXPECT_EQ(PastaEspecial(19).back(), '/');
    EXPECT_EQ(PastaEspecial(21), "/opt/");
    EXPECT_EQ(PastaEspecial(-1), "");
    EXPECT_EQ(PastaEspecial(27), "");
}

TEST(Arquivos, RetiraParteCaminhoEBuscaArquivos) {
    EXPECT_EQ(RetiraParteCaminho("/p/A/B/C.WAV", 3), "A/B/C.WAV");
    EXPECT_EQ(RetiraParteCaminho("/p/A/B/C.WAV", 1), "C.WAV");
    EXPECT_EQ(RetiraParteCaminho("A/B/C.WAV", 2), "B/C.WAV");
    try {
        RetiraParteCaminho("A/B/C.WAV", 3);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Caminho original é muito curto, não foi possível retirar parte do caminho.");
    }

    PastaTemporaria tmp;
    Grava(tmp.Caminho() / "b" / "R2.WAV", "x");
    Grava(tmp.Caminho() / "a" / "r1.xml", "x");
    Grava(tmp.Caminho() / "R0.WAV", "x");
    Grava(tmp.Caminho() / "X.WAV", "x");
    fs::create_symlink(tmp.Caminho() / "R0.WAV", tmp.Caminho() / "R9.WAV");
    std::vector<std::string> lista;
    BuscaArquivos(lista, tmp.Caminho().string(), "R*.*", true);
    const std::string b = tmp.Caminho().string() + "/";
    EXPECT_EQ(lista, (std::vector<std::string>{b + "R0.WAV", b + "a/r1.xml", b + "b/R2.WAV"}));
}

}  // namespace
