// The recordings backup against temporary folders and the test FTP server:
// what lands at each target (names and bytes), the lines, the alerts, and
// that one target's failure leaves the other running.

#include "tests/service/download/BackupTeste.h"
#include "tests/support/DiscoPequeno.h"
#include "tools/pabx-sim/Recordings.h"

using namespace backupteste;
using namespace servico;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string D1 = "D0000001/X0000001/";
const std::string D2 = "D0000001/X0000002/";

class BackupGravacoes : public BackupBase {
  protected:
    void SetUp() override {
        BackupBase::SetUp();
        if (IsSkipped()) return;
        fs::create_directories(raizFTP_);
        // The working files as download, import and filing leave them: the
        // unit's ".wav"/".xml", the filing's copies; one recording without
        // its description; one file outside the L1/L2 folders.
        Arquivo(D1 + "R0000001.wav", 1);
        Arquivo(D1 + "r0000001.xml", 2, 300);
        Arquivo(D1 + "C0000001.WAV", 3);
        Arquivo(D1 + "C0000001.ogg", 4);
        Arquivo(D1 + "C0000001.dad", 5);
        Arquivo(D2 + "R0000002.WAV", 6);
        Arquivo(D2 + "C0000002.OGG", 7);
        Arquivo(D2 + "C0000002.DAD", 8);
        Arquivo("R0000009.WAV", 9);
    }

    void Arquivo(const std::string& nome, unsigned semente, std::size_t n = 0) {
        const fs::path p = Audiorec() / nome;
        fs::create_directories(p.parent_path());
        Grava(p, Bytes(n ? n : tamanho_ + semente, semente));
        fonte_[nome] = LeTudo(p);
    }
    // What a target must hold, from the working files: {source, name there}.
    std::map<std::string, std::string>
    Esperado(const std::vector<std::pair<std::string, std::string>>& itens) {
        std::map<std::string, std::string> r;
        for (const auto& [origem, nome] : itens) r["PABX001/" + nome] = fonte_.at(origem);
        return r;
    }

    std::size_t tamanho_ = 5000;
    std::map<std::string, std::string> fonte_;
    fs::path destino_ = tmp_ / "rede" / "backup";
    fs::path raizFTP_ = tmp_ / "ftp";
};

TEST_F(BackupGravacoes, PastaFormato1LevaGravacoesEDescricoesUmaVez) {
    Alvos a;
    a.net = 1;
    a.pastaNet = destino_.string();  // no trailing separator; the folder is missing
    Configura(a);
    auto r = Execucao();
    r->BackupDeArquivos().BackupArquivos(true);
    const auto esperado = Esperado({{D1 + "R0000001.wav", D1 + "R0000001.wav"},
                                    {D1 + "r0000001.xml", D1 + "R0000001.XML"},
                                    {D2 + "R0000002.WAV", D2 + "R0000002.WAV"}});
    EXPECT_EQ(Conteudo(destino_), esperado);
    const std::string log = Log();
    EXPECT_THAT(log, HasSubstr("Início backup arquivos"));
    EXPECT_THAT(log, HasSubstr("Backup XML não existe arquivo: " + (Audiorec() / D2).string() +
                               "R0000002.XML"));
    EXPECT_THAT(log, HasSubstr("Fim backup arquivos"));
    EXPECT_TRUE(Alertas().empty());
    EXPECT_EQ(exec_->banco.Configuracao()->CFG_NETDSTPATH,
              destino_.string());  // the snapshot is untouched

    // A second run copies nothing; a target cut short is replaced.
    const fs::path um = destino_ / "PABX001" / D1 / "R0000001.wav";
    const fs::path dois = destino_ / "PABX001" / D2 / "R0000002.WAV";
    Grava(um, std::string(fonte_[D1 + "R0000001.wav"].size(), 'x'));
    fs::resize_file(dois, 100);
    Execucao()->BackupDeArquivos().BackupArquivos(true);
    EXPECT_EQ(LeTudo(um), std::string(fonte_[D1 + "R0000001.wav"].size(), 'x'));
    EXPECT_EQ(LeTudo(dois), fonte_[D2 + "R0000002.WAV"]);
    EXPECT_EQ(Conteudo(destino_).size(), esperado.size());
}

TEST_F(BackupGravacoes, PastaFormato3LevaCifradosComADescricaoR) {
    Alvos a;
    a.net = 3;
    a.pastaNet = destino_.string() + "/";
    Configura(a);
    Execucao()->BackupDeArquivos().BackupArquivos(true);
    EXPECT_EQ(Conteudo(destino_), Esperado({{D1 + "C0000001.dad", D1 + "C0000001.dad"},
                                            {D1 + "r0000001.xml", D1 + "R0000001.XML"},
                                            {D2 + "C0000002.DAD", D2 + "C0000002.DAD"}}));
    EXPECT_TRUE(Alertas().empty());
}

TEST_F(BackupGravacoes, PastaInutilizavelNaoGravaNada) {
    // An fstab entry for the share's mount point that is not mounted.
    Grava(tmp_ / "fstab", "//srv/share " + (tmp_ / "rede").string() + " cifs defaults 0 0\n");
    Grava(tmp_ / "mountinfo", "");
    fs::create_directories(tmp_ / "rede");
    const fs::path cwd = fs::current_path();
    fs::current_path(tmp_.Caminho());
    struct Caso {
        std::string pasta;
    };
    for (const Caso& c : {Caso{""}, Caso{"relativa/backup"}, Caso{destino_.string()}}) {
        SCOPED_TRACE(c.pasta);
        Alvos a;
        a.net = 1;
        a.pastaNet = c.pasta;
        Configura(a);
        auto r = Execucao();
        r->BackupDeArquivos().TabelaFstab = tmp_ / "fstab";
        r->BackupDeArquivos().TabelaMontagens = tmp_ / "mountinfo";
        r->BackupDeArquivos().BackupArquivos(true);
        EXPECT_FALSE(fs::exists(tmp_ / "relativa"));
        EXPECT_FALSE(fs::exists(destino_));
        EXPECT_FALSE(fs::exists("/PABX001"));
        const auto alertas = Alertas();
        ASSERT_EQ(alertas.size(), 1u);
        EXPECT_THAT(alertas[0], HasSubstr("PABX 1: Erro ao acessar pasta de backup: "));
    }
    fs::current_path(cwd);
}

TEST_F(BackupGravacoes, DiscoCheioNaoDeixaArquivoParcial) {
    const fs::path ponto = tmp_ / "cheio";
    fs::create_directories(ponto);
    const DiscoPequeno disco(ponto);
    if (!disco.Montado()) GTEST_SKIP() << "tmpfs cannot be mounted here";
    for (const std::string& d : {D1, D2}) fs::remove_all(Audiorec() / d);
    for (int i = 1; i <= 4; ++i)
        Arquivo(D1 + "R000000" + std::to_string(i) + ".WAV", i, 400 * 1024);
    Alvos a;
    a.net = 1;
    a.pastaNet = ponto.string();
    Configura(a);
    Execucao()->BackupDeArquivos().BackupArquivos(true);
    const auto alertas = Alertas();
    ASSERT_EQ(alertas.size(), 1u);
    EXPECT_THAT(alertas[0], HasSubstr("Não foi possível criar o arquivo de backup: "));
    EXPECT_THAT(alertas[0], HasSubstr(" para: "));
    // Whatever is there under a recording's name is whole; nothing else is left.
    const auto la = Conteudo(ponto);
    EXPECT_EQ(la.size(), 2u);
    for (const auto& [nome, bytes] : la)
        EXPECT_EQ(bytes, fonte_.at(fs::path(nome).lexically_relative("PABX001").string())) << nome;
}

TEST_F(BackupGravacoes, FTPFormato2SubstituiNaSegundaVez) {
    ServidorFTPTeste srv(raizFTP_, tmp_ / "ftpw");
    Configura(FTP(srv, 2));
    Execucao()->BackupDeArquivos().BackupArquivos(true);
    const auto esperado = Esperado({{D1 + "C0000001.ogg", D1 + "C0000001.ogg"},
                                    {D1 + "r0000001.xml", D1 + "R0000001.XML"},
                                    {D2 + "C0000002.OGG", D2 + "C0000002.OGG"}});
    EXPECT_EQ(Conteudo(raizFTP_), esperado);
    EXPECT_THAT(Log(), HasSubstr("Fim backup FTP"));
    EXPECT_TRUE(Alertas().empty());

    Grava(raizFTP_ / "PABX001" / D1 / "C0000001.ogg", "velho");
    Execucao()->BackupDeArquivos().BackupArquivos(true);
    EXPECT_EQ(Conteudo(raizFTP_), esperado);
}

TEST_F(BackupGravacoes, FTPOutrosServidoresMesmaArvore) {
    struct Caso {
        std::vector<std::string> opcoes;
        int seguranca;
    };
    // TLS servers: FTPCertificadoDoServidorDeBackup.
    for (const Caso& c : {Caso{{"--syst", "Windows_NT"}, 0}, Caso{{"--no-mlsd"}, 0}}) {
        SCOPED_TRACE(c.opcoes[0]);
        fs::remove_all(raizFTP_);
        fs::create_directories(raizFTP_);
        ServidorFTPTeste srv(raizFTP_, tmp_ / "ftpw", c.opcoes);
        Alvos a = FTP(srv, 1);
        a.seguranca = c.seguranca;
        Configura(a);
        Execucao()->BackupDeArquivos().BackupArquivos(true);
        EXPECT_EQ(Conteudo(raizFTP_), Esperado({{D1 + "R0000001.wav", D1 + "R0000001.wav"},
                                                {D1 + "r0000001.xml", D1 + "R0000001.XML"},
                                                {D2 + "R0000002.WAV", D2 + "R0000002.WAV"}}));
        EXPECT_TRUE(Alertas().empty());
    }
}

// Certificates for the backup's server, made by openssl: an authority of the
// test's own (ca.pem), a server certificate it signed for 127.0.0.1
// (confiavel.pem), one it signed for another host (outro.pem) and one the
// server made for itself (proprio.pem); each server file holds key and
// certificate.
bool FazCertificados(const fs::path& pasta) {
    fs::create_directories(pasta);
    const std::string script = R"(set -e
cd "$1"
ec="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
openssl req -x509 $ec -keyout ca.key -out ca.pem -days 2 -subj /CN=teste-CA \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
assina() {
  openssl req $ec -keyout $1.key -out $1.csr -subj /CN=$1
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$2" >$1.ext
  openssl x509 -req -in $1.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $1.crt -days 2 \
    -extfile $1.ext
  cat $1.key $1.crt >$1.pem
}
assina confiavel IP:127.0.0.1,DNS:localhost
assina outro DNS:outro.exemplo
openssl req -x509 $ec -keyout proprio.key -out proprio.crt -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1
cat proprio.key proprio.crt >proprio.pem
)";
    comum::OpcoesProcesso op;
    op.saida = pasta / "openssl.txt";
    return comum::ExecutaProcesso({"bash", "-c", script, "bash", pasta.string()}, op).Sucesso();
}

// The backup's server is checked as the alert mail's is: certificate and host
// name against the configured authority, unless the check is turned off; a
// refused server gets nothing, not even the login. "TLS when offered" to a
// server without TLS goes on in clear, and says so.
TEST_F(BackupGravacoes, FTPCertificadoDoServidorDeBackup) {
    const fs::path certs = tmp_ / "certs";
    ASSERT_TRUE(FazCertificados(certs)) << LeTudo(certs / "openssl.txt");
    exec_->config->BackupFTPArquivoCA = (certs / "ca.pem").string();
    struct Caso {
        const char* nome;
        const char* tls;          // the server's --tls mode, "" none
        const char* certificado;  // the server's certificate
        int seguranca;            // CFG_FTPSECURITY
        bool verifica;            // [Veruzadu] BackupFTPVerificaCertificado
        bool conecta;
        bool semTLS;  // the line that the backup went without TLS
    };
    const Caso casos[] = {
        {"when offered, trusted", "explicit", "confiavel", 1, true, true, false},
        {"required, trusted", "required", "confiavel", 2, true, true, false},
        {"implicit, trusted", "implicit", "confiavel", 3, true, true, false},
        {"when offered, self-made", "explicit", "proprio", 1, true, false, false},
        {"required, self-made", "required", "proprio", 2, true, false, false},
        {"implicit, self-made", "implicit", "proprio", 3, true, false, false},
        {"when offered, wrong host", "explicit", "outro", 1, true, false, false},
        {"required, wrong host", "required", "outro", 2, true, false, false},
        {"check off, self-made", "required", "proprio", 2, false, true, false},
        {"check off, wrong host", "implicit", "outro", 3, false, true, false},
        {"when offered, no TLS", "", "", 1, true, true, true},
        {"plain, no TLS", "", "", 0, true, true, false},
        {"required, no TLS", "", "", 2, true, false, false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        fs::remove_all(raizFTP_);
        fs::create_directories(raizFTP_);
        std::vector<std::string> opcoes;
        if (*c.tls)
            opcoes = {"--tls", c.tls, "--cert",
                      (certs / (std::string(c.certificado) + ".pem")).string()};
        ServidorFTPTeste srv(raizFTP_, tmp_ / "ftpw", opcoes);
        exec_->config->BackupFTPVerificaCertificado = c.verifica;
        Alvos a = FTP(srv, 1);
        a.seguranca = c.seguranca;
        Configura(a);
        ApagaLog();
        Execucao()->BackupDeArquivos().BackupArquivos(true);
        const auto alertas = Alertas();
        if (c.conecta) {
            EXPECT_EQ(Conteudo(raizFTP_), Esperado({{D1 + "R0000001.wav", D1 + "R0000001.wav"},
                                                    {D1 + "r0000001.xml", D1 + "R0000001.XML"},
                                                    {D2 + "R0000002.WAV", D2 + "R0000002.WAV"}}));
            EXPECT_TRUE(alertas.empty()) << ::testing::PrintToString(alertas);
        } else {
            EXPECT_TRUE(Conteudo(raizFTP_).empty());
            EXPECT_THAT(alertas, ::testing::Contains(HasSubstr("Falha ao conectar FTP de backup")));
        }
        EXPECT_EQ(Log().find("Backup FTP sem TLS") != std::string::npos, c.semTLS) << Log();
    }
}

// FTP failures, with the folder target on too: it still runs, whole.
TEST_F(BackupGravacoes, FTPFalhasTerminamSoOAlvoFTP) {
    tamanho_ = 300 * 1024;
    for (const std::string& d : {D1, D2}) fs::remove_all(Audiorec() / d);
    Arquivo(D1 + "R0000001.wav", 1);
    Arquivo(D2 + "R0000002.WAV", 2);
    struct Caso {
        std::vector<std::string> opcoes;
        bool senhaErrada;
        std::string texto;
    };
    const std::vector<Caso> casos = {
        {{}, true, "Falha ao conectar FTP de backup"},
        {{"--refuse-stor"}, false, "Falha ao fazer upload em FTP de backup"},
        {{"--fault-stor", "cut-control:R0000001:100000"},
         false,
         "Conexão com servidor FTP de backup foi perdida"},
        {{"--fault-stor", "stall:R0000001:100000"},
         false,
         "Falha ao fazer upload em FTP de backup"},
        {{"--fault", "no-greet"}, false, "Falha ao conectar FTP de backup"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.texto + (c.opcoes.empty() ? "" : " " + c.opcoes[0]));
        fs::remove_all(raizFTP_);
        fs::remove_all(destino_);
        fs::create_directories(raizFTP_);
        ServidorFTPTeste srv(raizFTP_, tmp_ / "ftpw", c.opcoes);
        Alvos a = FTP(srv, 1);
        if (c.senhaErrada) a.senha = "errada";
        a.net = 1;
        a.pastaNet = destino_.string();
        Configura(a);
        const auto inicio = std::chrono::steady_clock::now();
        Execucao()->BackupDeArquivos().BackupArquivos(true);
        // Every wait is bounded: by FTPTimeOut (3 s here) a few times over, and
        // the server's answer to an upload by a minute.
        EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(120));
        const auto alertas = Alertas();
        ASSERT_EQ(alertas.size(), 1u);
        EXPECT_THAT(alertas[0], HasSubstr("PABX 1: " + c.texto));
        EXPECT_THAT(alertas[0], Not(HasSubstr(srv.Senha())));
        EXPECT_THAT(Log(), Not(HasSubstr(srv.Senha())));
        // Nothing under a recording's final name at the server; a failure of
        // the server or the connection ends the pass, so the second recording
        // is not tried, and a refused one leaves nothing.
        for (const auto& [nome, bytes] : Conteudo(raizFTP_)) {
            EXPECT_THAT(nome, Not(HasSubstr("R0000002"))) << nome;
            if (fs::path(nome).filename().string().front() != '~') ADD_FAILURE() << nome;
        }
        EXPECT_EQ(Conteudo(destino_).size(), 2u);
    }
}

TEST_F(BackupGravacoes, AmbosLigadosComAPastaFalhandoDuasLinhasDoisAlertas) {
    ServidorFTPTeste srv(raizFTP_, tmp_ / "ftpw", {"--refuse-stor"});
    Alvos a = FTP(srv, 3);
    a.net = 3;
    a.pastaNet = "relativa";
    Configura(a);
    Execucao()->BackupDeArquivos().BackupArquivos(true);
    const auto alertas = Alertas();
    ASSERT_EQ(alertas.size(), 2u);
    EXPECT_THAT(alertas[0], HasSubstr("PABX 1: Erro ao acessar pasta de backup"));
    EXPECT_THAT(alertas[1], HasSubstr("PABX 1: Falha ao fazer upload em FTP de backup"));
    const std::string log = Log();
    EXPECT_THAT(log, HasSubstr("Início backup FTP"));
    EXPECT_THAT(log, HasSubstr("Fim backup FTP"));
}

}  // namespace

namespace {

// A name with a line break would end a command to the server and start
// another: it is refused before anything is sent, and the other files go.
TEST_F(BackupGravacoes, FTPNomeComQuebraDeLinhaNaoViraComando) {
    Arquivo(D1 + "R\r\nDELE R0000001.wav", 10);
    ServidorFTPTeste srv(raizFTP_, tmp_ / "ftpw");
    Configura(FTP(srv, 1));
    Execucao()->BackupDeArquivos().BackupArquivos(true);
    const auto alertas = Alertas();
    ASSERT_EQ(alertas.size(), 1u);
    EXPECT_THAT(alertas[0], HasSubstr("PABX 1: Falha ao fazer upload em FTP de backup"));
    const auto noServidor = Conteudo(raizFTP_);
    for (const auto& [nome, bytes] : noServidor) EXPECT_THAT(nome, Not(HasSubstr("DELE")));
    EXPECT_TRUE(noServidor.contains("PABX001/" + D1 + "R0000001.wav"));
}

}  // namespace

namespace {

class BackupImportacao : public BackupBase {};

// The import's backup to a full folder: the run does not read as a success,
// the alert counts the recordings that wait, the working tree still goes
// (DelDir), and the next run's backup makes the copies.
TEST_F(BackupImportacao, AlvoCheioNaoLeComoSucessoEAProximaCorridaFazAsCopias) {
    const fs::path ponto = tmp_ / "cheio";
    fs::create_directories(ponto);
    const DiscoPequeno disco(ponto);
    if (!disco.Montado()) GTEST_SKIP() << "tmpfs cannot be mounted here";
    GravaTeste(ponto / "ocupado", std::string(1024 * 1024, 'o'));  // as much as fits
    const auto resumo = pabxsim::MakeRecordings(pastaPABX_, 3, 41);
    ASSERT_EQ(resumo.pairs, 3);
    std::map<std::string, std::string> esperado;
    for (const auto& lista : {resumo.wavFiles, resumo.xmlFiles})
        for (const auto& f : lista)
            esperado["PABX001/" + f.lexically_relative(Audiorec()).string()] = LeTudo(f);
    Alvos a;
    a.net = 1;
    a.pastaNet = ponto.string();
    Configura(a);

    pabx::TPABX desligado;  // the local run's link: nothing is removed at a unit
    auto r = Execucao();
    EXPECT_TRUE(r->Importacao().ImportaArquivos(desligado));  // every recording was filed
    EXPECT_EQ(r->Historico().DWN_RESULTADO, ResultadoFalha);
    EXPECT_FALSE(fs::exists(pastaPABX_ / "NORVIKA"));
    auto alertas = Alertas();
    ASSERT_EQ(alertas.size(), 1u);
    EXPECT_THAT(alertas[0], HasSubstr("PABX 1: Não foi possível criar o arquivo de backup"));
    EXPECT_THAT(alertas[0], HasSubstr("Gravações aguardando cópia de backup: 3"));

    fs::remove(ponto / "ocupado");
    auto seguinte = Execucao();  // a run that brings nothing new
    EXPECT_TRUE(seguinte->Importacao().ImportaArquivos(desligado));
    EXPECT_EQ(seguinte->Historico().DWN_RESULTADO, ResultadoSucesso);
    EXPECT_TRUE(Alertas().empty());
    EXPECT_TRUE(MesmosArquivos(Conteudo(ponto), esperado));
}

// The import's backup fails and cannot keep the copies it owes (the store's
// name taken by a file): the run is a failure, the working tree stays, the
// alert names what could not be kept, and a later run sends the copies from
// the kept tree.
TEST_F(BackupImportacao, CopiasQueNaoPodemEsperarMantemAArvore) {
    const auto resumo = pabxsim::MakeRecordings(pastaPABX_, 2, 43);
    ASSERT_EQ(resumo.pairs, 2);
    std::map<std::string, std::string> esperado;
    for (const auto& lista : {resumo.wavFiles, resumo.xmlFiles})
        for (const auto& f : lista)
            esperado["PABX001/" + f.lexically_relative(Audiorec()).string()] = LeTudo(f);
    const fs::path destino = tmp_ / "destino";
    Alvos a;
    a.net = 1;
    a.pastaNet = "destino";  // relative: refused
    Configura(a);
    GravaTeste(pastaPABX_ / "BACKUPPENDENTE", "um arquivo no nome da loja");

    pabx::TPABX desligado;
    auto r = Execucao();
    EXPECT_TRUE(r->Importacao().ImportaArquivos(desligado));
    EXPECT_EQ(r->Historico().DWN_RESULTADO, ResultadoFalha);
    for (const auto& f : resumo.wavFiles) EXPECT_TRUE(fs::exists(f)) << f;
    EXPECT_THAT(Log(), HasSubstr("Pasta de trabalho mantida: gravações sem cópia de backup"));
    auto alertas = Alertas();
    ASSERT_EQ(alertas.size(), 1u);
    EXPECT_THAT(alertas[0], HasSubstr("Gravações aguardando cópia de backup: 0;"));
    EXPECT_THAT(alertas[0], HasSubstr(resumo.wavFiles.front().string()));

    fs::remove(pastaPABX_ / "BACKUPPENDENTE");
    fs::create_directories(destino);
    a.pastaNet = destino.string();
    Configura(a);
    auto seguinte = Execucao();
    EXPECT_TRUE(seguinte->Importacao().ImportaArquivos(desligado));
    EXPECT_EQ(seguinte->Historico().DWN_RESULTADO, ResultadoSucesso);
    EXPECT_TRUE(Alertas().empty());
    EXPECT_TRUE(MesmosArquivos(Conteudo(destino), esperado));
}

}  // namespace
