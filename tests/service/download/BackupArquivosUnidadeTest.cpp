// The recordings backup on its own, without a run around it: the unit's
// working files, the CONFIG snapshot and the mount tables handed in, a
// folder target on the local disk (or on a small tmpfs) and the test FTP
// server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/Texto.h"
#include "service/download/BackupArquivosUnidade.h"
#include "tests/service/download/BackupTeste.h"
#include "tests/service/download/ServidorFTPTeste.h"
#include "tests/support/DiscoPequeno.h"
#include "tests/support/PastaTemporaria.h"

using namespace comum;
using namespace bd;
using namespace pabx;
using namespace servico;

namespace fs = std::filesystem;

namespace {

TEST(BackupArquivosUnidade, PastaRecebeAsGravacoesOuOAlertaDizPorQueNao) {
    struct Caso {
        bool relativo;
        bool copia;
    };
    for (const Caso c : {Caso{false, true}, Caso{true, false}}) {
        SCOPED_TRACE(c.relativo);
        PastaTemporaria tmp;
        UnidadePABX unidade;
        unidade.PastaPABX = (tmp.Caminho() / "PABX007").string() + "/";
        const fs::path audiorec = fs::path(unidade.PastaPABX) / "NORVIKA" / "AUDIOREC";
        GravaTeste(audiorec / "GR050324" / "X0001000" / "R0000001.WAV", std::string(500, 'w'));
        GravaTeste(audiorec / "GR050324" / "X0001000" / "r0000001.xml", "<a/>");
        GravaTeste(audiorec / "GR050324" / "R0000009.WAV", "fora do lugar");
        GravaTeste(tmp.Caminho() / "fstab", "");
        GravaTeste(tmp.Caminho() / "mountinfo", "");
        const fs::path destino = tmp.Caminho() / "destino";
        fs::create_directories(destino);

        auto geral = std::make_shared<ConfiguracaoGeral>();
        geral->CFG_NETBACKUP = 1;
        geral->CFG_NETDSTPATH = c.relativo ? std::string("destino") : destino.string();
        const ConfiguracaoServico config;
        std::vector<std::string> alertas;
        BackupArquivosUnidade b(LigacaoBackupArquivos{
            7,
            unidade,
            config,
            [&] { return std::shared_ptr<const ConfiguracaoGeral>(geral); },
            {[](std::uint16_t, bool, std::string_view) {},
             [](std::string_view texto) { return std::string(texto); }, [] { return false; }},
            [&](std::string_view texto) { alertas.emplace_back(texto); }});
        b.TabelaFstab = tmp.Caminho() / "fstab";
        b.TabelaMontagens = tmp.Caminho() / "mountinfo";
        b.BackupArquivos(true);

        const fs::path alvo = destino / "PABX007" / "GR050324" / "X0001000";
        EXPECT_EQ(fs::exists(alvo / "R0000001.WAV") &&
                      LeTudo(alvo / "R0000001.WAV") == std::string(500, 'w'),
                  c.copia);
        EXPECT_EQ(fs::exists(alvo / "R0000001.XML"), c.copia);
        EXPECT_FALSE(fs::exists(destino / "PABX007" / "GR050324" / "R0000009.WAV"));
        if (c.relativo) {
            ASSERT_EQ(alertas.size(), 1u);
            EXPECT_EQ(alertas[0], "Erro ao acessar pasta de backup: caminho relativo: destino/ "
                                  "(Gravações aguardando cópia de backup: 1)");
        } else {
            EXPECT_TRUE(alertas.empty());
        }
    }
}

}  // namespace

namespace {

// A unit's working folder and a backup over it, with its lines, alerts and
// stop request at hand.
class BackupSolto : public ::testing::Test {
  protected:
    void SetUp() override {
        unidade_.PastaPABX = (tmp_.Caminho() / "PABX001").string() + "/";
        config_.FTPTimeOut = 3000;
        GravaTeste(tmp_.Caminho() / "fstab", "");
        GravaTeste(tmp_.Caminho() / "mountinfo", "");
    }

    fs::path Audiorec() const { return fs::path(unidade_.PastaPABX) / "NORVIKA" / "AUDIOREC"; }

    // One backup call, as a run makes it.
    auto Passagem() { return Backup().BackupArquivos(true); }

    BackupArquivosUnidade Backup() {
        BackupArquivosUnidade b(LigacaoBackupArquivos{
            1,
            unidade_,
            config_,
            [this] { return std::shared_ptr<const ConfiguracaoGeral>(geral_); },
            {[this](std::uint16_t, bool, std::string_view texto) {
                 linhas_.emplace_back(texto);
                 if (aoLogar_) aoLogar_(texto);
             },
             [](std::string_view texto) { return std::string(texto); }, [this] { return parar_; }},
            [this](std::string_view texto) { alertas_.emplace_back(texto); }});
        b.TabelaFstab = tmp_.Caminho() / "fstab";
        b.TabelaMontagens = tmp_.Caminho() / "mountinfo";
        return b;
    }

    PastaTemporaria tmp_;
    UnidadePABX unidade_;
    std::shared_ptr<ConfiguracaoGeral> geral_ = std::make_shared<ConfiguracaoGeral>();
    ConfiguracaoServico config_;
    std::vector<std::string> linhas_, alertas_;
    std::function<void(std::string_view)> aoLogar_;
    bool parar_ = false;
};

// A copy the target did not get is made at its next pass, though the working
// tree is gone by then; until then the failure alert counts what waits.
TEST_F(BackupSolto, CopiaNaoFeitaEFeitaNaProximaPassagem) {
    const std::string l = "GR050324/X0001000/";
    std::map<std::string, std::string> fonte;  // path below the unit's folder at the target
    for (int i = 1; i <= 3; ++i) {
        const std::string n = "R000000" + std::to_string(i);
        fonte[l + n + ".WAV"] = backupteste::Bytes(300 * 1024 + i, i);
        fonte[l + n + ".XML"] = "<gravacao " + n + "/>";
    }
    struct Caso {
        const char* nome;
        int copiadasAntes;  // recordings at the target after the failed pass
    };
    const std::vector<Caso> casos = {{"pasta cheia", 1},
                                     {"FTP recusa", 0},
                                     {"FTP cheio", 1},
                                     {"parada", 1},
                                     {"pasta desmontada", 1}};
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const std::string caso = c.nome;
        fs::remove_all(unidade_.PastaPABX);
        for (const auto& [nome, bytes] : fonte) GravaTeste(Audiorec() / nome, bytes);
        const fs::path destino = tmp_.Caminho() / "destino";
        fs::remove_all(destino);
        fs::create_directories(destino);
        linhas_.clear();
        alertas_.clear();
        aoLogar_ = {};
        parar_ = false;
        *geral_ = ConfiguracaoGeral{};
        std::unique_ptr<ServidorFTPTeste> ftp;
        fs::path alvo = destino / "PABX001";
        DiscoPequeno disco;
        std::function<void()> conserta;

        if (caso.starts_with("FTP")) {
            // A full server refuses the second recording once it has it, once.
            const std::vector<std::string> opcoes =
                caso == "FTP recusa"
                    ? std::vector<std::string>{"--refuse-stor"}
                    : std::vector<std::string>{"--fault-stor", "full:R0000002:100000:1"};
            ftp = std::make_unique<ServidorFTPTeste>(destino, tmp_.Caminho() / "ftp", opcoes);
            geral_->CFG_FTPBACKUP = 1;
            geral_->CFG_FTPHOST = "127.0.0.1";
            geral_->CFG_FTPPORT = ftp->Porta();
            geral_->CFG_FTPUSER = ftp->Usuario();
            geral_->SenhaFTP = ftp->Senha();
            conserta = [&, caso] {
                if (caso != "FTP recusa") return;
                ftp.reset();
                ftp = std::make_unique<ServidorFTPTeste>(destino, tmp_.Caminho() / "ftp");
                geral_->CFG_FTPPORT = ftp->Porta();
            };
        } else {
            geral_->CFG_NETBACKUP = 1;
            geral_->CFG_NETDSTPATH = destino.string();
        }
        if (caso == "pasta cheia") {
            if (!disco.Monta(destino)) {
                ADD_FAILURE() << "tmpfs cannot be mounted here";
                continue;
            }
            // Room for one recording and its description, not for two.
            GravaTeste(destino / "ocupado", std::string(500 * 1024, 'o'));
            conserta = [&] { fs::remove(destino / "ocupado"); };
        } else if (caso == "parada") {
            aoLogar_ = [&](std::string_view texto) {
                if (texto.starts_with("Backup XML: ")) parar_ = true;
            };
            conserta = [&] {
                aoLogar_ = {};
                parar_ = false;
            };
        } else if (caso == "pasta desmontada") {
            // The share is mounted at the start and goes away after the first copy.
            const std::string montada =
                "36 35 0:99 / " + destino.string() + " rw - cifs //srv/backup rw\n";
            GravaTeste(tmp_.Caminho() / "fstab",
                       "//srv/backup " + destino.string() + " cifs 0 0\n");
            GravaTeste(tmp_.Caminho() / "mountinfo", montada);
            aoLogar_ = [&](std::string_view texto) {
                if (texto.starts_with("Backup XML: ")) GravaTeste(tmp_.Caminho() / "mountinfo", "");
            };
            conserta = [&, montada] {
                aoLogar_ = {};
                GravaTeste(tmp_.Caminho() / "mountinfo", montada);
            };
        }

        EXPECT_FALSE(static_cast<bool>(Passagem()));
        auto noAlvo = backupteste::Conteudo(alvo);
        int copiadas = 0;
        for (const auto& [nome, bytes] : noAlvo)
            if (nome.ends_with(".WAV")) {
                EXPECT_TRUE(fonte.contains(nome) && bytes == fonte.at(nome)) << nome;
                ++copiadas;
            }
        EXPECT_EQ(copiadas, c.copiadasAntes);
        EXPECT_EQ(alertas_.size(), 1u);
        for (const auto& alerta : alertas_) {
            EXPECT_THAT(alerta, ::testing::HasSubstr("Gravações aguardando cópia de backup: " +
                                                     std::to_string(3 - c.copiadasAntes)));
            // The server's own answer, not a lost connection.
            if (caso == "FTP cheio") {
                EXPECT_THAT(alerta, ::testing::HasSubstr("426 No space left on device"));
            }
        }

        // The run deletes its working tree (DelDir); the target is put right.
        fs::remove_all(fs::path(unidade_.PastaPABX) / "NORVIKA");
        conserta();
        alertas_.clear();
        EXPECT_TRUE(Passagem());
        EXPECT_TRUE(alertas_.empty()) << alertas_[0];
        EXPECT_TRUE(MesmosArquivos(backupteste::Conteudo(alvo), fonte));
        // Nothing waits any more: a third pass sends nothing.
        linhas_.clear();
        EXPECT_TRUE(Passagem());
        for (const auto& linha : linhas_)
            EXPECT_THAT(linha, ::testing::Not(::testing::HasSubstr("Backup WAV")));
    }
}

// A file filed under the name of one still waiting for the target takes
// its place there: the target gets the newer file, though the working tree
// is gone when the target is back. Once nothing waits, the store holds no
// file, and its folders go at the next pass that files nothing into them.
TEST_F(BackupSolto, ArquivoNovoSubstituiOQueEsperaComOMesmoNome) {
    const std::string rel = "GR050324/X0001000/R0000001.WAV";
    const fs::path destino = tmp_.Caminho() / "destino";
    const fs::path pendentes = fs::path(unidade_.PastaPABX) / "BACKUPPENDENTE" / "PASTA";
    const fs::path arvore = fs::path(unidade_.PastaPABX) / "NORVIKA";
    fs::create_directories(destino);
    geral_->CFG_NETBACKUP = 1;
    geral_->CFG_NETDSTPATH = "destino";  // relative: refused, the copies wait
    for (const std::string bytes : {"antigo", "o novo, mais longo"}) {
        fs::remove_all(arvore);
        GravaTeste(Audiorec() / rel, bytes);
        EXPECT_FALSE(static_cast<bool>(Passagem()));
        EXPECT_EQ(LeTudo(pendentes / rel), bytes);
    }

    fs::remove_all(arvore);
    geral_->CFG_NETDSTPATH = destino.string();
    EXPECT_TRUE(Passagem());
    EXPECT_EQ(LeTudo(destino / "PABX001" / rel), "o novo, mais longo");
    EXPECT_TRUE(backupteste::Conteudo(pendentes).empty());
    EXPECT_TRUE(Passagem());
    EXPECT_FALSE(fs::exists(pendentes));
}

// A file handed to the backup (an export's) under the name of a recording
// that waits with its description, and without one of its own: the waiting
// description still reaches the target, at that pass or at a later one.
TEST_F(BackupSolto, ArquivoSemDescricaoNaoDescartaADescricaoQueEspera) {
    const std::string l = "GR050324/X0001000/";
    const fs::path destino = tmp_.Caminho() / "destino";
    const fs::path arvore = fs::path(unidade_.PastaPABX) / "NORVIKA";
    for (const bool alvoDeVolta : {true, false}) {
        SCOPED_TRACE(alvoDeVolta);
        fs::remove_all(unidade_.PastaPABX);
        fs::remove_all(destino);
        fs::create_directories(destino);
        alertas_.clear();
        geral_->CFG_NETBACKUP = 1;
        geral_->CFG_NETDSTPATH = "destino";  // relative: refused, the copies wait
        GravaTeste(Audiorec() / l / "R0000001.WAV", "a-law");
        GravaTeste(Audiorec() / l / "R0000001.XML", "<descricao/>");
        EXPECT_FALSE(static_cast<bool>(Passagem()));
        fs::remove_all(arvore);

        // The export writes the recording again, with no description.
        const fs::path exportado = Audiorec() / l / "R0000001.WAV";
        GravaTeste(exportado, "pcm de 16 bits");
        if (alvoDeVolta) geral_->CFG_NETDSTPATH = destino.string();
        EXPECT_EQ(static_cast<bool>(Backup().BackupArquivos({exportado.string()})), alvoDeVolta);
        fs::remove_all(arvore);
        geral_->CFG_NETDSTPATH = destino.string();
        EXPECT_TRUE(static_cast<bool>(Passagem()));
        EXPECT_EQ(backupteste::Conteudo(destino / "PABX001"),
                  (std::map<std::string, std::string>{{l + "R0000001.WAV", "pcm de 16 bits"},
                                                      {l + "R0000001.XML", "<descricao/>"}}));
    }
}

// A pass that fails and cannot keep what it did not send (the store's name
// taken by a file, the store's disk full or read-only): the alert counts
// only what really waits and names each file not kept.
TEST_F(BackupSolto, FalhaQueNaoGuardaAsCopiasDizQuais) {
    const std::string l = "GR050324/X0001000/";
    const fs::path pendentes = fs::path(unidade_.PastaPABX) / "BACKUPPENDENTE";
    struct Caso {
        const char* nome;
        unsigned long flags;  // of the store's tmpfs
    };
    for (const Caso c :
         {Caso{"nome tomado", 0}, Caso{"disco cheio", 0}, Caso{"somente leitura", MS_RDONLY}}) {
        SCOPED_TRACE(c.nome);
        const std::string caso = c.nome;
        fs::remove_all(unidade_.PastaPABX);
        alertas_.clear();
        GravaTeste(Audiorec() / l / "R0000001.WAV", std::string(40 * 1024, 'a'));
        GravaTeste(Audiorec() / l / "R0000001.XML", "<1/>");
        GravaTeste(Audiorec() / l / "R0000002.WAV", std::string(40 * 1024, 'b'));
        geral_->CFG_NETBACKUP = 1;
        geral_->CFG_NETDSTPATH = "destino";  // relative: refused
        DiscoPequeno disco;
        if (caso == "nome tomado") {
            GravaTeste(pendentes, "um arquivo");
        } else {
            fs::create_directories(pendentes);
            if (!disco.Monta(pendentes, "16k", c.flags)) {
                ADD_FAILURE() << "tmpfs cannot be mounted here";
                continue;
            }
        }
        EXPECT_FALSE(static_cast<bool>(Passagem()));
        ASSERT_EQ(alertas_.size(), 1u);
        EXPECT_THAT(alertas_[0], ::testing::HasSubstr("Gravações aguardando cópia de backup: 0;"));
        for (const char* nome : {"R0000001.WAV", "R0000002.WAV"})
            EXPECT_THAT(alertas_[0], ::testing::HasSubstr((Audiorec() / l / nome).string()));
    }
}

// An account that may upload and rename but not delete, on a server that
// will not rename over a file. A file the server holds whole (same size) is
// not sent again, so unchanged recordings cost the server nothing however
// many passes run; a changed one is sent, and at most one old copy of a name
// is set aside (named once): a change that would need a second is refused,
// its copy waits, and the server keeps the one it has.
TEST_F(BackupSolto, FTPSemApagarNemSubstituirRecebeCadaEnvio) {
    const std::string l = "GR050324/X0001000/";
    const fs::path raiz = tmp_.Caminho() / "ftp-raiz";
    fs::create_directories(raiz);
    ServidorFTPTeste ftp(raiz, tmp_.Caminho() / "ftp", {"--refuse-dele", "--rename-no-replace"});
    geral_->CFG_FTPBACKUP = 1;
    geral_->CFG_FTPHOST = "127.0.0.1";
    geral_->CFG_FTPPORT = ftp.Porta();
    geral_->CFG_FTPUSER = ftp.Usuario();
    geral_->SenhaFTP = ftp.Senha();
    const fs::path alvo = raiz / "PABX001" / l;
    auto passa = [&](const std::string& r1, const std::string& r2) {
        fs::remove_all(fs::path(unidade_.PastaPABX) / "NORVIKA");
        GravaTeste(Audiorec() / l / "R0000001.WAV", r1);
        GravaTeste(Audiorec() / l / "R0000002.WAV", r2);
        GravaTeste(Audiorec() / l / "R0000002.XML", "<2/>");
        alertas_.clear();
        return static_cast<bool>(Passagem());
    };
    // Unchanged files, pass after pass (the working tree kept, DelDir off).
    for (int passagem = 1; passagem <= 4; ++passagem) {
        SCOPED_TRACE(passagem);
        EXPECT_TRUE(passa("primeiro", "segundo")) << (alertas_.empty() ? "" : alertas_[0]);
        EXPECT_EQ(backupteste::Conteudo(raiz),
                  (std::map<std::string, std::string>{{"PABX001/" + l + "R0000001.WAV", "primeiro"},
                                                      {"PABX001/" + l + "R0000002.WAV", "segundo"},
                                                      {"PABX001/" + l + "R0000002.XML", "<2/>"}}));
    }
    // A changed file of the same name (another size) is sent; the old copy
    // set aside stays, named once.
    EXPECT_TRUE(passa("primeiro, mudado", "segundo"));
    EXPECT_EQ(LeTudo(alvo / "R0000001.WAV"), "primeiro, mudado");
    EXPECT_EQ(LeTudo(alvo / "~R0000001.WAV.anterior"), "primeiro");
    EXPECT_EQ(LeTudo(alvo / "R0000002.WAV"), "segundo");
    // Changed again: a second old copy would be needed. The change waits,
    // the other file still goes, and the alert says why.
    EXPECT_FALSE(passa("primeiro, mudado outra vez", "segundo, mudado"));
    EXPECT_EQ(LeTudo(alvo / "R0000001.WAV"), "primeiro, mudado");
    EXPECT_EQ(LeTudo(alvo / "R0000002.WAV"), "segundo, mudado");
    ASSERT_EQ(alertas_.size(), 1u);
    EXPECT_THAT(alertas_[0], ::testing::HasSubstr("R0000001.WAV"));
    EXPECT_THAT(alertas_[0], ::testing::HasSubstr("Gravações aguardando cópia de backup: 1)"));
    std::size_t copiasDoNome = 0;
    for (const auto& [nome, bytes] : backupteste::Conteudo(alvo))
        if (nome.find("R0000001.WAV") != std::string::npos) ++copiasDoNome;
    EXPECT_LE(copiasDoNome, 3u);  // the name, one old copy, one upload not placed
    // Each leftover named once, with its folder.
    std::map<std::string, int> sobras;
    for (const auto& linha : linhas_)
        if (linha.find("não deixou apagar") != std::string::npos)
            ++sobras[linha.substr(linha.rfind(": ") + 2)];
    for (const auto& [nome, vezes] : sobras) {
        EXPECT_EQ(vezes, 1) << nome;
        EXPECT_TRUE(fs::exists(raiz / nome)) << nome;
    }
    EXPECT_TRUE(sobras.contains("PABX001/" + l + "~R0000001.WAV.anterior"));

    // A name the server refuses (its upload name taken by a folder).
    fs::remove_all(unidade_.PastaPABX);
    fs::remove(alvo / "~R0000001.WAV.enviando");
    fs::create_directories(alvo / "~R0000001.WAV.enviando");
    GravaTeste(Audiorec() / l / "R0000001.WAV", "recusado");
    GravaTeste(Audiorec() / l / "R0000003.WAV", "vai");
    alertas_.clear();
    EXPECT_FALSE(static_cast<bool>(Passagem()));
    EXPECT_EQ(LeTudo(alvo / "R0000003.WAV"), "vai");
    ASSERT_EQ(alertas_.size(), 1u);
    EXPECT_THAT(alertas_[0], ::testing::HasSubstr("R0000001.WAV: 550"));
    EXPECT_THAT(alertas_[0], ::testing::HasSubstr("Gravações aguardando cópia de backup: 1)"));
}

// The temporary name of a copy a killed pass left at the folder target is
// removed when a later pass comes to its folder; names the pass never makes
// stay, however close their shape.
TEST_F(BackupSolto, TemporarioDeCopiaMortaSaiNaProximaPassagem) {
    const std::string l = "GR050324/X0001000/";
    const fs::path destino = tmp_.Caminho() / "destino";
    const fs::path alvo = destino / "PABX001" / l;
    for (const char* morto : {".R0000001.WAV.a1B2c3", ".R0000009.XML.Zz9Yy8",
                              ".c0000004.dad.000000", ".C0000005.OGG.zzzzzz"})
        GravaTeste(alvo / morto, "metade");
    const std::map<std::string, std::string> alheios = {
        {".oculto", "do administrador"},         {".Relatorio.pdf.ab12cd", "de outro"},
        {".cache.backup", "de outro"},           {".R0000009.XML.Zz9Yy", "curto"},
        {".R0000009.XML.Zz9Yy8x", "longo"},      {".R000000A.WAV.a1B2c3", "não é número"},
        {".R0000001.TXT.a1B2c3", "outro tipo"},  {".X0000001.WAV.a1B2c3", "outra letra"},
        {".R0000001.WAV.a1-2c3", "outro sufixo"}};
    for (const auto& [nome, bytes] : alheios) GravaTeste(alvo / nome, bytes);
    GravaTeste(Audiorec() / l / "R0000001.WAV", "inteiro");
    geral_->CFG_NETBACKUP = 1;
    geral_->CFG_NETDSTPATH = destino.string();
    EXPECT_TRUE(static_cast<bool>(Passagem()));
    auto esperado = alheios;
    esperado["R0000001.WAV"] = "inteiro";
    EXPECT_EQ(backupteste::Conteudo(alvo), esperado);
}

// The folder target is a share others can write to: a link one of them
// plants below it (a folder or a file of the unit's tree pointing at a folder
// of the service's user) is never followed. The pass fails with a line
// naming the link, nothing is written where it points, and the copies wait.
// With root running the tests, an unprivileged user (VERUZADU_TEST_USER)
// plants the links.
TEST_F(BackupSolto, LinkPlantadoNaPastaDeBackupERecusado) {
    const std::string l = "GR050324/X0001000/";
    const char* usuario = std::getenv("VERUZADU_TEST_USER");
    auto comoUsuario = [&](const std::string& comando) {
        const std::string linha = usuario && *usuario ? "runuser -u " + std::string(usuario) +
                                                            " -- sh -c '" + comando + "'"
                                                      : comando;
        ASSERT_EQ(std::system(linha.c_str()), 0) << linha;
    };
    // The share sits where the other user can reach it (the test's own
    // folder is root's alone); the service's folder stays root's.
    std::string modelo = "/tmp/veruzadu-compartilhada.XXXXXX";
    ASSERT_NE(::mkdtemp(modelo.data()), nullptr);
    const fs::path destino = fs::path(modelo) / "backup";
    const std::unique_ptr<const char, std::function<void(const char*)>> apaga(
        modelo.c_str(), [](const char* p) { fs::remove_all(p); });
    fs::permissions(modelo, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path protegida = tmp_.Caminho() / "so-do-servico";
    struct Caso {
        const char* link;  // below the unit's folder at the target
        const char* aponta;
    };
    for (const Caso c : {Caso{"", "."}, Caso{"GR050324", "."}, Caso{"GR050324/X0001000", "."},
                         Caso{"GR050324/X0001000/R0000001.WAV", "alvo.wav"},
                         Caso{"GR050324/X0001000/R0000001.XML", "alvo.xml"}}) {
        SCOPED_TRACE(c.link);
        fs::remove_all(unidade_.PastaPABX);
        fs::remove_all(destino);
        fs::remove_all(protegida);
        alertas_.clear();
        fs::create_directories(destino);
        fs::permissions(destino, fs::perms::all | fs::perms::sticky_bit);
        fs::create_directories(protegida);
        fs::permissions(protegida, fs::perms::owner_all);
        GravaTeste(Audiorec() / l / "R0000001.WAV", "gravacao");
        GravaTeste(Audiorec() / l / "R0000001.XML", "<descricao/>");
        geral_->CFG_NETBACKUP = 1;
        geral_->CFG_NETDSTPATH = destino.string();

        const std::string link = SemBarraFinal((destino / "PABX001" / c.link).string());
        comoUsuario("mkdir -p " + fs::path(link).parent_path().string() + " && ln -s " +
                    (protegida / c.aponta).string() + " " + link);
        EXPECT_FALSE(static_cast<bool>(Passagem()));
        EXPECT_TRUE(backupteste::Conteudo(protegida).empty());
        EXPECT_TRUE(fs::is_symlink(link));
        ASSERT_EQ(alertas_.size(), 1u);
        EXPECT_THAT(alertas_[0], ::testing::HasSubstr("link recusado: " + link));
        EXPECT_THAT(alertas_[0], ::testing::HasSubstr("Gravações aguardando cópia de backup: 1"));

        // The link gone, the copies that waited reach the target.
        fs::remove(link);
        fs::remove_all(fs::path(unidade_.PastaPABX) / "NORVIKA");
        EXPECT_TRUE(static_cast<bool>(Passagem()));
        EXPECT_EQ(backupteste::Conteudo(destino / "PABX001"),
                  (std::map<std::string, std::string>{{l + "R0000001.WAV", "gravacao"},
                                                      {l + "R0000001.XML", "<descricao/>"}}));
    }
}

// A target of encrypted copies receives those alone, in an export and in a
// download's pass: none of the export's deciphered copies, nor a plain
// recording that waited for it from before its format changed (that one
// keeps waiting). A target of plain recordings still gets every file the
// export wrote, the deciphered copy included.
TEST_F(BackupSolto, AlvoCriptografadoSoRecebeCopiasCriptografadas) {
    const std::string l = "GR050324/X0001000/";
    const fs::path destino = tmp_.Caminho() / "destino";
    const fs::path raiz = tmp_.Caminho() / "ftp-raiz";
    fs::create_directories(destino);
    fs::create_directories(raiz);
    geral_->CFG_NETBACKUP = 1;
    geral_->CFG_NETDSTPATH = "destino";  // relative: refused, the recording waits
    GravaTeste(Audiorec() / l / "R0000001.WAV", "a-law");
    EXPECT_FALSE(static_cast<bool>(Passagem()));
    fs::remove_all(fs::path(unidade_.PastaPABX) / "NORVIKA");

    ServidorFTPTeste ftp(raiz, tmp_.Caminho() / "ftp");
    geral_->CFG_NETBACKUP = 3;
    geral_->CFG_NETDSTPATH = destino.string();
    geral_->CFG_FTPBACKUP = 1;
    geral_->CFG_FTPHOST = "127.0.0.1";
    geral_->CFG_FTPPORT = ftp.Porta();
    geral_->CFG_FTPUSER = ftp.Usuario();
    geral_->SenhaFTP = ftp.Senha();
    const fs::path exportacao = fs::path(unidade_.PastaPABX) / "EXPORTACAO" / l;
    GravaTeste(exportacao / "R0000002.DAD", "cifrado");
    GravaTeste(exportacao / "R0000002.WAV", "decifrado");
    GravaTeste(exportacao / "R0000003.WAV", "plano");
    EXPECT_TRUE(static_cast<bool>(Backup().BackupArquivos(
        {(exportacao / "R0000002.DAD").string(), (exportacao / "R0000002.WAV").string(),
         (exportacao / "R0000003.WAV").string()})))
        << (alertas_.empty() ? "" : alertas_[0]);
    EXPECT_EQ(backupteste::Conteudo(destino / "PABX001"),
              (std::map<std::string, std::string>{{l + "R0000002.DAD", "cifrado"}}));
    EXPECT_EQ(backupteste::Conteudo(raiz / "PABX001"),
              (std::map<std::string, std::string>{{l + "R0000002.DAD", "cifrado"},
                                                  {l + "R0000002.WAV", "decifrado"},
                                                  {l + "R0000003.WAV", "plano"}}));
    EXPECT_EQ(
        LeTudo(fs::path(unidade_.PastaPABX) / "BACKUPPENDENTE" / "PASTA" / l / "R0000001.WAV"),
        "a-law");
}

// The working tree a killed run left, about to be deleted: what that run
// filed goes to the target at the next pass; a recording it only downloaded
// does not (the new run fetches and files it again), but for one without
// audio, whose filing leaves no mark.
TEST_F(BackupSolto, ArvoreAnteriorGuardaOQueFoiArquivado) {
    const std::string l = "GR050324/X0001000/";
    const std::map<std::string, std::string> arvore = {
        {"R0000001.WAV", "audio 1"}, {"R0000001.XML", "<1/>"},    {"C0000001.WAV", "pcm 1"},
        {"C0000001.ogg", "ogg 1"},   {"R0000002.WAV", "audio 2"}, {"R0000002.XML", "<2/>"},
        {"R0000003.WAV", ""},        {"R0000003.XML", "<3/>"},
    };
    struct Caso {
        int formato;
        std::vector<std::string> noAlvo;
    };
    const std::vector<Caso> casos = {
        {1, {"R0000001.WAV", "R0000001.XML", "R0000003.WAV", "R0000003.XML"}},
        {2, {"C0000001.ogg", "R0000001.XML"}},
    };
    const fs::path destino = tmp_.Caminho() / "destino";
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.formato);
        fs::remove_all(destino);
        fs::create_directories(destino);
        for (const auto& [nome, bytes] : arvore) GravaTeste(Audiorec() / l / nome, bytes);
        *geral_ = ConfiguracaoGeral{};
        geral_->CFG_NETBACKUP = c.formato;
        geral_->CFG_NETDSTPATH = destino.string();
        EXPECT_TRUE(Backup().GuardaArvoreAnterior());
        fs::remove_all(fs::path(unidade_.PastaPABX) / "NORVIKA");
        EXPECT_TRUE(Passagem());
        std::map<std::string, std::string> esperado;
        for (const auto& nome : c.noAlvo) esperado[l + nome] = arvore.at(nome);
        EXPECT_EQ(backupteste::Conteudo(destino / "PABX001"), esperado);
    }
}

// A copy that waits for the folder target is written again, not taken as
// made by its size, until a pass synced it: a pass whose sync failed (a
// write-back error) leaves files of the right size whose data never reached
// the disk. A copy that waits no more is not written again.
TEST_F(BackupSolto, CopiaQueEsperaEReescritaAteUmaPassagemSincronizada) {
    const std::string l = "GR050324/X0001000/";
    const fs::path destino = tmp_.Caminho() / "destino";
    const fs::path alvo = destino / "PABX001" / l;
    fs::create_directories(destino);
    const std::string r1 = backupteste::Bytes(4000, 1), r2 = backupteste::Bytes(4000, 2);
    auto arvore = [&] {
        GravaTeste(Audiorec() / l / "R0000001.WAV", r1);
        GravaTeste(Audiorec() / l / "R0000002.WAV", r2);
    };
    geral_->CFG_NETBACKUP = 1;
    geral_->CFG_NETDSTPATH = destino.string();
    bool falhaSync = true;
    auto passagem = [&] {
        BackupArquivosUnidade b = Backup();
        b.SincronizaDisco = [&](int descritor) {
            if (!falhaSync) return ::syncfs(descritor);
            errno = EIO;
            return -1;
        };
        return static_cast<bool>(b.BackupArquivos(true));
    };
    arvore();
    EXPECT_FALSE(passagem());
    // What the disk holds after a remount: the names, at their size, without
    // their data.
    GravaTeste(alvo / "R0000001.WAV", std::string(r1.size(), '\0'));
    GravaTeste(alvo / "R0000002.WAV", std::string(r2.size() / 2, 'x') + std::string(2000, '\0'));
    fs::remove_all(fs::path(unidade_.PastaPABX) / "NORVIKA");  // DelDir
    falhaSync = false;
    EXPECT_TRUE(passagem());
    EXPECT_EQ(LeTudo(alvo / "R0000001.WAV"), r1);
    EXPECT_EQ(LeTudo(alvo / "R0000002.WAV"), r2);

    // The same files once more (DelDir off): nothing waits, and a file of the
    // source's size at the target is left as it is.
    arvore();
    GravaTeste(alvo / "R0000001.WAV", std::string(r1.size(), 'y'));
    EXPECT_TRUE(passagem());
    EXPECT_EQ(LeTudo(alvo / "R0000001.WAV"), std::string(r1.size(), 'y'));
}

// A pass syncs every file system it wrote on: with the unit's folder at the
// target the mount point of another disk, that disk's failed write-back
// fails the pass and its copies wait.
TEST_F(BackupSolto, PassagemSincronizaCadaDiscoEmQueEscreveu) {
    const std::string l = "GR050324/X0001000/";
    const fs::path destino = tmp_.Caminho() / "destino";
    fs::create_directories(destino / "PABX001");
    DiscoPequeno disco;
    if (!disco.Monta(destino / "PABX001")) GTEST_SKIP() << "tmpfs cannot be mounted here";
    struct stat raizSt {
    }, unidadeSt{};
    ASSERT_EQ(::stat(destino.c_str(), &raizSt), 0);
    ASSERT_EQ(::stat((destino / "PABX001").c_str(), &unidadeSt), 0);
    ASSERT_NE(raizSt.st_dev, unidadeSt.st_dev);
    GravaTeste(Audiorec() / l / "R0000001.WAV", "a-law");
    geral_->CFG_NETBACKUP = 1;
    geral_->CFG_NETDSTPATH = destino.string();
    std::set<dev_t> sincronizados;
    BackupArquivosUnidade b = Backup();
    b.SincronizaDisco = [&](int descritor) {
        struct stat st {};
        ::fstat(descritor, &st);
        sincronizados.insert(st.st_dev);
        if (st.st_dev != unidadeSt.st_dev) return ::syncfs(descritor);
        errno = EIO;
        return -1;
    };
    EXPECT_FALSE(static_cast<bool>(b.BackupArquivos(true)));
    EXPECT_TRUE(sincronizados.contains(unidadeSt.st_dev));
    ASSERT_EQ(alertas_.size(), 1u);
    EXPECT_THAT(alertas_[0], ::testing::HasSubstr("Gravações aguardando cópia de backup: 1)"));
    EXPECT_TRUE(
        fs::exists(fs::path(unidade_.PastaPABX) / "BACKUPPENDENTE" / "PASTA" / l / "R0000001.WAV"));
}

// A copy counts as made only when it has the source's size: a longer or a
// shorter file under the name is replaced.
TEST(BackupArquivosUnidade, CopiaSoContaComOTamanhoDaOrigem) {
    PastaTemporaria tmp;
    const fs::path origem = tmp.Caminho() / "R0000001.WAV";
    GravaTeste(origem, std::string(1000, 'a'));
    struct Caso {
        std::optional<std::string> existente;
        std::string depois;
    };
    const std::vector<Caso> casos = {
        {std::nullopt, std::string(1000, 'a')},
        {std::string(1000, 'b'), std::string(1000, 'b')},  // same size: taken as made
        {std::string(1500, 'c'), std::string(1000, 'a')},
        {std::string(10, 'd'), std::string(1000, 'a')},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.existente ? c.existente->size() : 0);
        const fs::path destino = tmp.Caminho() / "alvo" / "R0000001.WAV";
        fs::remove_all(destino.parent_path());
        fs::create_directories(destino.parent_path());
        if (c.existente) GravaTeste(destino, *c.existente);
        EXPECT_TRUE(BackupArquivosUnidade::CopiaArquivoBackup(origem.string(), destino.string()));
        EXPECT_TRUE(LeTudo(destino) == c.depois)
            << LeTudo(destino).substr(0, 1) << " x " << LeTudo(destino).size();
        EXPECT_EQ(backupteste::Conteudo(destino.parent_path()).size(), 1u);
    }
}

}  // namespace
