// Database backups, restores and compaction against the test server: the
// decision rules, a unit's and the main database's round trip, a compaction,
// the refusals that keep the live database whole, gbak failures and the log
// cleanup of the unit folders.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <deque>
#include <fstream>
#include <future>
#include <thread>

#include "common/IniFile.h"
#include "common/Processos.h"
#include "common/db/Servicos.h"
#include "service/BackupPrincipal.h"
#include "service/download/BackupBaseDadosUnidade.h"
#include "tests/service/BackupTeste.h"
#include "tests/support/DiscoPequeno.h"
#include "tests/support/ProxyBancoTeste.h"

using namespace comum;
using namespace bd;
using namespace servico;

namespace fs = std::filesystem;

namespace {

DataHora Menos(const DataHora& d, long long segundos) { return SomaSegundos(d, -segundos); }

struct Ambiente {
    Ambiente() {
        if (!bancos.Pronto()) return;
        log.DefineMascara(0x1F);
        alertas.DefineFila(fila);
        IniFile(ini).WriteString("BD", "Server", bancos.srv.Servidor());
        banco.DefinePastaBaseDadosServidor(bancos.pasta);
        banco.BDCarregaConfiguracaoGeral();
    }
    std::string Log() const { return LeTudo(log.ArquivoDoMes(Agora())); }
    std::vector<std::string> Alertas() {
        std::vector<std::string> r;
        while (auto m = fila->RetiraPrimeiro())
            for (auto& l : m->FLinhas) r.push_back(l);
        return r;
    }
    void Configura(int periodo, const std::string& pasta) {
        Attachment att = Attachment::Conecta(bancos.Principal());
        Transaction tr(att);
        Statement st(tr, "UPDATE CONFIG SET CFG_DBBACKUP = ?, CFG_DBDSTPATH = ?");
        st.SetInt(0, periodo).SetText(1, pasta);
        st.Executa();
        tr.Commit();
        att.Desconecta();
        banco.BDCarregaConfiguracaoGeral();
    }
    int CrlCompbd() {
        Attachment att = Attachment::Conecta(bancos.Principal());
        Transaction tr(att, true);
        Statement st(tr, "SELECT CRL_COMPBD FROM CONTROLE");
        Cursor c = st.Abre();
        c.Proxima();
        return c.GetInt(0);
    }
    // A unit's database backup as a run hands it its unit (kept in `unidades`),
    // its log lines to the service's log; `parar`: the run's stop request.
    std::unique_ptr<BackupBaseDadosUnidade> Unidade(
        int codigo, const ParametrosConexao& base, std::string pastaPABX,
        std::function<bool()> parar = [] { return false; }) {
        UnidadePABX& u = unidades.emplace_back();
        u.PastaPABX = std::move(pastaPABX);
        return std::make_unique<BackupBaseDadosUnidade>(LigacaoBackupBaseDados{
            codigo,
            u,
            cfg,
            banco,
            [this] { return banco.Configuracao(); },
            alertas,
            limpeza,
            RelogioDoSistema(),
            [base] { return base; },
            {[this](std::uint16_t nivel, bool console, std::string_view t) {
                 log.Log(nivel, console, t);
             },
             [](std::string_view t) { return std::string(t); }, std::move(parar)},
        });
    }

    BancosBackup bancos;
    PastaTemporaria home;
    PastaTemporaria destino;
    fs::path ini = home.Caminho() / "VERUZADU.INI";
    ConfiguracaoServico cfg = [this] {
        ConfiguracaoServico c;
        c.PastaPrograma = home.Caminho().string() + "/";
        return c;
    }();
    std::deque<UnidadePABX> unidades;  // the units' settings the backups read
    LogServico log{home.Caminho()};
    BancoServico banco{log, bancos.ParametrosServico()};
    std::shared_ptr<FilaEmails> fila = std::make_shared<FilaEmails>();
    AlertasEmail alertas{[] { return 3; }};
    TemposLimpezaLog limpeza;
    BackupPrincipal backup{home.Caminho().string(), ini, banco, log, alertas, RelogioDoSistema()};
};

// A gbak stand-in in a folder of its own that writes a part of its output
// file and fails, as a gbak that hits a full disk or a broken database does.
void EscreveGbakFalho(const fs::path& pasta) {
    fs::create_directories(pasta);
    const fs::path gbak = pasta / "gbak";
    Grava(gbak, "#!/bin/sh\nfor a; do last=$a; done\n"
                "if [ \"$last\" = stdout ]; then echo partial; else echo partial > \"$last\"; "
                "fi\nexit 1\n");
    fs::permissions(gbak, fs::perms(0755));
}

bool SemTemporarios(const fs::path& pasta) {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(pasta, ec)) {
        const std::string n = e.path().filename().string();
        if (n.ends_with(".tmp") || n.ends_with(".novo")) return false;
    }
    return true;
}

// The permission bits of a file, its link not followed.
unsigned Modo(const fs::path& arquivo) {
    struct stat st {};
    return ::lstat(arquivo.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

// Another user (nobody), who may write in `pasta`, leaves there a link
// `nome` -> `alvo`. The folder is opened before the user changes: the folders
// above it may be closed to others.
bool OutroUsuarioPlantaLink(const fs::path& pasta, const std::string& nome, const fs::path& alvo) {
    fs::permissions(pasta, fs::perms::all);  // a share every user writes
    const int fd = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const pid_t filho = ::fork();
    if (filho == 0) {
        const bool ok = ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
                        ::symlinkat(alvo.c_str(), fd, nome.c_str()) == 0;
        ::_exit(ok ? 0 : 1);
    }
    ::close(fd);
    int status = 0;
    return filho > 0 && ::waitpid(filho, &status, 0) == filho && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The process's umask for the length of a test.
struct Umask {
    explicit Umask(mode_t m) : antiga(::umask(m)) {}
    ~Umask() { ::umask(antiga); }
    mode_t antiga;
};

}  // namespace

TEST(BackupBanco, DecisaoPorPeriodo) {
    const DataHora agora{2026, 12, 11, 10, 0, 0};
    const long long h = 3600, d = 86400;
    struct Ultimo {
        const char* nome;
        DataHora quando;
    };
    const Ultimo ultimos[] = {
        {"nunca", DataHora{}},
        {"23 h", Menos(agora, 23 * h)},
        {"24 h", Menos(agora, 24 * h)},
        {"6 d", Menos(agora, 6 * d)},
        {"7 d", Menos(agora, 7 * d)},
        {"30 d", Menos(agora, 30 * d)},
        {"30.4375 d", Menos(agora, 30 * d + 37800)},
    };
    // Rows: CFG_DBBACKUP 0..3; columns: the last backups above.
    const bool esperado[4][7] = {
        {false, false, false, false, false, false, false},
        {true, false, true, true, true, true, true},
        {true, false, false, false, true, true, true},
        {true, false, false, false, false, false, true},
    };
    for (int periodo = 0; periodo < 4; ++periodo)
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(BackupVencido(periodo, ultimos[i].quando, agora), esperado[periodo][i])
                << "CFG_DBBACKUP " << periodo << ", last backup " << ultimos[i].nome;
    // One second short of a month, and a period value outside the table.
    EXPECT_FALSE(BackupVencido(3, Menos(agora, 30 * d + 37799), agora));
    EXPECT_FALSE(BackupVencido(4, DataHora{}, agora));
    // The difference counts whichever way the clocks stand.
    EXPECT_TRUE(BackupVencido(1, SomaSegundos(agora, d), agora));
}

TEST(BackupBanco, NomesServidorLocalEArquivoDeStatus) {
    const DataHora d{2026, 3, 5, 23, 59, 0};
    EXPECT_EQ(NomeBackupPrincipal(d), "veruzadu_20260305.gbk");
    EXPECT_EQ(NomeBackupUnidade(7, d), "grvpab007_20260305.gbk");
    EXPECT_TRUE(ServidorNesteComputador("localhost", ""));
    EXPECT_TRUE(ServidorNesteComputador("\\\\LOCALHOST/3051", ""));
    EXPECT_TRUE(ServidorNesteComputador(NomeComputador(), ""));
    EXPECT_TRUE(ServidorNesteComputador("10.9.8.7", "10.9.8.7"));
    EXPECT_FALSE(ServidorNesteComputador("outro-servidor.invalid", "10.9.8.7"));
    bool recusado = true;
    EXPECT_EQ(ArquivoStatusGbak("/p/", "Backup.txt", recusado), "/p/Backup.txt");
    EXPECT_FALSE(recusado);
    EXPECT_EQ(ArquivoStatusGbak("/p/", "", recusado), "");
    EXPECT_FALSE(recusado);
    for (const char* nome : {"../x.txt", "a/b.txt", "a\\b", ".."}) {
        EXPECT_EQ(ArquivoStatusGbak("/p/", nome, recusado), "") << nome;
        EXPECT_TRUE(recusado) << nome;
    }
}

TEST(BackupBanco, LimpezaDosLogsDaUnidade) {
    PastaTemporaria pasta;
    const DataHora hoje = Agora();
    const std::string doisMeses = FormataDataHora(SomaDias(SoData(hoje), -62), "yyyymm");
    const std::string mesPassado = LimiteLimpezaLog(hoje);
    struct Caso {
        std::string nome;
        bool removido;
    };
    const std::vector<Caso> casos = {
        {"IMP" + doisMeses + ".LOG", true},
        {"imp" + doisMeses + ".log", true},
        {"Imp" + doisMeses + ".Log", true},
        {"IMP" + mesPassado + ".LOG", false},
        {"IMP" + FormataDataHora(hoje, "yyyymm") + ".LOG", false},
        {"SDCard" + doisMeses + ".LOG", false},
        {"MAIL" + doisMeses + ".LOG", false},
        {"IMP" + doisMeses + ".TXT", false},
        {"IM1" + doisMeses + ".LOG", false},
        {"IMPX" + doisMeses + ".LOG", false},
        {"outro.log", false},
    };
    for (const auto& c : casos) Grava(pasta.Caminho() / c.nome, "x");

    LogServico log(pasta.Caminho());
    BancoServico banco(log, {});
    TemposLimpezaLog tempos;
    UnidadePABX unidade;
    unidade.PastaPABX = pasta.Caminho().string();
    const ConfiguracaoServico cfg;
    AlertasEmail alertas{[] { return 0; }};
    BackupBaseDadosUnidade(
        LigacaoBackupBaseDados{1,
                               unidade,
                               cfg,
                               banco,
                               [&banco] { return banco.Configuracao(); },
                               alertas,
                               tempos,
                               RelogioDoSistema(),
                               [] { return ParametrosConexao{}; },
                               {[](std::uint16_t, bool, std::string_view) {},
                                [](std::string_view t) { return std::string(t); },
                                [] { return false; }}})
        .LimpaLogs();
    for (const auto& c : casos)
        EXPECT_EQ(fs::exists(pasta.Caminho() / c.nome), !c.removido) << c.nome;

    // Each folder keeps its own time: the service's cleanup (key 0) never
    // postpones a unit's on the same day, and a unit's runs once a day.
    EXPECT_TRUE(tempos.Vence(0, hoje));
    EXPECT_TRUE(tempos.Vence(1, hoje));
    EXPECT_TRUE(tempos.Vence(2, hoje));
    EXPECT_FALSE(tempos.Vence(1, SomaSegundos(hoje, 86399)));
    EXPECT_TRUE(tempos.Vence(1, SomaSegundos(hoje, 86400)));
}

TEST(BackupPrincipal, DecisaoRestauracaoPendenteECompactacao) {
    Ambiente a;
    EXIGE_BANCOS(a.bancos);
    a.Configura(1, a.destino.Caminho().string());
    DataHora decisao;
    bool compactar = false, restaurar = false;

    // A pending restore answers at once: no cleanup, no decision time.
    IniFile(a.ini).WriteInteger("Backup", "RestauraPABX", 2);
    EXPECT_TRUE(a.backup.HoraRealizarBackup(compactar, restaurar, decisao));
    EXPECT_TRUE(restaurar);
    EXPECT_FALSE(compactar);
    EXPECT_TRUE(decisao.Vazia());
    EXPECT_TRUE(a.log.UltimaLimpezaLog().Vazia());
    IniFile(a.ini).WriteInteger("Backup", "RestauraPABX", 0);

    // Never backed up, daily: due; the decision time and the cleanup are set.
    EXPECT_TRUE(a.backup.HoraRealizarBackup(compactar, restaurar, decisao));
    EXPECT_FALSE(restaurar);
    EXPECT_FALSE(compactar);
    EXPECT_FALSE(decisao.Vazia());
    EXPECT_FALSE(a.log.UltimaLimpezaLog().Vazia());

    // Compaction wanted: done when this check is alone, not with a console.
    a.Configura(0, "");
    a.bancos.Executa(a.bancos.Principal(), {"UPDATE CONTROLE SET CRL_COMPBD = 1"});
    EXPECT_TRUE(a.backup.HoraRealizarBackup(compactar, restaurar, decisao));
    EXPECT_TRUE(compactar);
    {
        Attachment console = Attachment::Conecta(a.bancos.Principal());
        EXPECT_FALSE(a.backup.HoraRealizarBackup(compactar, restaurar, decisao));
        EXPECT_FALSE(compactar);
    }
}

TEST(BackupPrincipal, UnidadeIdaEVoltaPorRestauracaoPedida) {
    Ambiente a;
    EXIGE_BANCOS(a.bancos);
    EXIGE_DIREITOS_SERVIDOR(a.bancos);
    const ParametrosConexao unidade = a.bancos.CriaUnidade(2, 40, 100 * 1024);
    const Retrato antes = TiraRetrato(unidade);
    a.Configura(1, a.destino.Caminho().string());
    PastaTemporaria pastaPABX;

    const auto u = a.Unidade(2, unidade, pastaPABX.Caminho().string());
    const DataHora& ultimo = a.unidades.back().UltimoBackupBD;
    EXPECT_TRUE(u->HoraBackup());
    ASSERT_TRUE(u->BackupBaseDados()) << a.Log();
    ASSERT_TRUE(u->BDRegistraBackup());
    EXPECT_FALSE(ultimo.Vazia());
    EXPECT_FALSE(u->HoraBackup());
    const fs::path arquivo = a.destino.Caminho() / NomeBackupUnidade(2, Agora());
    ASSERT_TRUE(fs::exists(arquivo));
    EXPECT_TRUE(fs::exists(pastaPABX.Caminho() / "Backup.txt"));
    EXPECT_EQ(IniFile(a.ini).ReadString("Backup002", "Destino", ""), arquivo.string());
    {
        Attachment att = Attachment::Conecta(a.bancos.Principal());
        Transaction tr(att, true);
        Statement st(tr, "SELECT PAB_ULTBACKUPBD FROM PABX WHERE PAB_CODIGO = 2");
        Cursor c = st.Abre();
        ASSERT_TRUE(c.Proxima());
        EXPECT_FALSE(c.IsNull(0));
    }

    // Lose some recordings, then ask for the restore.
    a.bancos.Executa(unidade, {"DELETE FROM GRAVACAO WHERE GRV_CODIGO > 10"});
    IniFile ini(a.ini);
    ini.WriteInteger("Backup", "RestauraPABX", 2);
    ini.WriteString("Backup002", "Restaura", arquivo.string());
    bool arquivoAusente = true;
    ASSERT_TRUE(a.backup.RestauraBackupBaseDados(false, arquivoAusente)) << a.Log();
    EXPECT_FALSE(arquivoAusente);
    EXPECT_EQ(TiraRetrato(unidade), antes);
    EXPECT_EQ(ini.ReadInteger("Backup", "RestauraPABX", -1), 0);
    EXPECT_EQ(ini.ReadString("Backup", "Restaura", "x"), "");
    EXPECT_EQ(ini.ReadString("Backup002", "Restaura", "x"), "");
    EXPECT_TRUE(fs::exists(a.bancos.pasta + "GRVPAB002.BAK"));
    EXPECT_TRUE(SemTemporarios(a.bancos.pasta));
    EXPECT_NE(a.Log().find("Restauração da base de dados realizada"), std::string::npos);
}

TEST(BackupPrincipal, PrincipalIdaEVoltaEArquivoQuebrado) {
    Ambiente a;
    EXIGE_BANCOS(a.bancos);
    EXIGE_DIREITOS_SERVIDOR(a.bancos);
    a.Configura(1, a.destino.Caminho().string());
    a.bancos.Executa(
        a.bancos.Principal(),
        {"INSERT INTO LOGHISTORY (LOG_CODIGO, LOG_OPERACAO, LOG_DETALHES) VALUES (1, 101, 'a')"});
    ASSERT_TRUE(a.backup.RealizaBackupBaseDadosPrincipal(false)) << a.Log();
    const fs::path arquivo = a.destino.Caminho() / NomeBackupPrincipal(Agora());
    ASSERT_TRUE(fs::exists(arquivo));
    const Retrato antes = TiraRetrato(a.bancos.Principal());
    a.bancos.Executa(
        a.bancos.Principal(),
        {"INSERT INTO LOGHISTORY (LOG_CODIGO, LOG_OPERACAO, LOG_DETALHES) VALUES (2, 101, 'b')"});
    const Retrato depois = TiraRetrato(a.bancos.Principal());

    // A truncated backup and a file that is no backup at all: the live
    // database stays as it is, and the request waits for the next hour.
    IniFile ini(a.ini);
    const std::string conteudo = LeTudo(arquivo);
    const fs::path truncado = a.destino.Caminho() / "truncado.gbk";
    const fs::path lixo = a.destino.Caminho() / "lixo.gbk";
    Grava(truncado, conteudo.substr(0, conteudo.size() / 2));
    Grava(lixo, "isto não é um backup");
    for (const fs::path& ruim : {truncado, lixo}) {
        ini.WriteString("Backup", "Restaura", ruim.string());
        bool ausente = true;
        EXPECT_FALSE(a.backup.RestauraBackupBaseDados(false, ausente));
        EXPECT_FALSE(ausente);
        EXPECT_EQ(TiraRetrato(a.bancos.Principal()), depois);
        EXPECT_EQ(ini.ReadString("Backup", "Restaura", ""), ruim.string());
        EXPECT_TRUE(SemTemporarios(a.bancos.pasta));
        DataHora decisao;
        bool compactar = false, restaurar = false;
        EXPECT_FALSE(a.backup.HoraRealizarBackup(compactar, restaurar, decisao));
        EXPECT_FALSE(decisao.Vazia());  // the loop waits an hour
        EXPECT_TRUE(a.backup.HoraRealizarBackup(compactar, restaurar, decisao));
        EXPECT_TRUE(restaurar);
    }
    EXPECT_NE(a.Log().find("Falha ao restaurar backup da base de dados"), std::string::npos);
    const auto alertas = a.Alertas();
    EXPECT_NE(
        std::find(alertas.begin(), alertas.end(), "Falha ao restaurar backup da base de dados"),
        alertas.end());

    // A unit outside 1-999 and a unit request without a file: a line, an
    // alert, and the next try at the next hourly decision.
    ini.WriteString("Backup", "Restaura", "");
    for (int unidade : {1000, 7}) {
        ini.WriteInteger("Backup", "RestauraPABX", unidade);
        bool ausente = true;
        EXPECT_FALSE(a.backup.RestauraBackupBaseDados(false, ausente));
        EXPECT_FALSE(ausente);
        DataHora decisao;
        bool compactar = false, restaurar = false;
        EXPECT_FALSE(a.backup.HoraRealizarBackup(compactar, restaurar, decisao)) << unidade;
        EXPECT_FALSE(decisao.Vazia());
    }
    EXPECT_NE(a.Log().find("Código de PABX inválido para restauração: 1000"), std::string::npos);
    EXPECT_NE(a.Log().find("Arquivo para restauração não informado"), std::string::npos);
    EXPECT_EQ(a.Alertas().size(), 2u);
    ini.WriteInteger("Backup", "RestauraPABX", 0);

    // A missing file stops the service's work.
    ini.WriteString("Backup", "Restaura", (a.destino.Caminho() / "nao-existe.gbk").string());
    bool ausente = false;
    EXPECT_FALSE(a.backup.RestauraBackupBaseDados(false, ausente));
    EXPECT_TRUE(ausente);
    EXPECT_NE(a.Log().find("Arquivo para restauração não encontrado"), std::string::npos);

    // The good one brings the database back to the backup's content.
    ini.WriteString("Backup", "Restaura", arquivo.string());
    ASSERT_TRUE(a.backup.RestauraBackupBaseDados(false, ausente)) << a.Log();
    EXPECT_EQ(TiraRetrato(a.bancos.Principal()), antes);
    EXPECT_TRUE(fs::exists(a.bancos.pasta + "QUVVERUZADU.BAK"));
    EXPECT_EQ(ini.ReadString("Backup", "Restaura", "x"), "");
}

// A backup restores as well into the wrong name as into its own: the restored
// file must be the database it replaces, or the live one stays untouched, and
// the .BAK an earlier swap left stays until a restore has succeeded.
TEST(BackupPrincipal, BackupDeOutraBaseRecusadoEBakGuardado) {
    Ambiente a;
    EXIGE_BANCOS(a.bancos);
    EXIGE_DIREITOS_SERVIDOR(a.bancos);
    a.Configura(1, a.destino.Caminho().string());
    const ParametrosConexao u2 = a.bancos.CriaUnidade(2, 5, 1024);
    const ParametrosConexao u3 = a.bancos.CriaUnidade(3, 5, 1024);
    PastaTemporaria pastaPABX;
    ASSERT_TRUE(a.backup.RealizaBackupBaseDadosPrincipal(false)) << a.Log();
    ASSERT_TRUE(a.Unidade(2, u2, pastaPABX.Caminho().string())->BackupBaseDados()) << a.Log();
    ASSERT_TRUE(a.Unidade(3, u3, pastaPABX.Caminho().string())->BackupBaseDados()) << a.Log();
    const fs::path principal = a.destino.Caminho() / NomeBackupPrincipal(Agora());
    const fs::path de2 = a.destino.Caminho() / NomeBackupUnidade(2, Agora());
    const fs::path de3 = a.destino.Caminho() / NomeBackupUnidade(3, Agora());
    // What the last swaps left.
    for (const char* bak : {"QUVVERUZADU.BAK", "GRVPAB002.BAK"})
        Grava(a.bancos.pasta + bak, std::string("cópia anterior de ") + bak);
    a.bancos.Executa(u2, {"DELETE FROM GRAVACAO WHERE GRV_CODIGO > 3"});
    const Retrato vivaPrincipal = TiraRetrato(a.bancos.Principal());
    const Retrato viva2 = TiraRetrato(u2);

    const struct {
        const char* nome;
        int unidade;
        fs::path arquivo;
        const char* linha;
    } casos[] = {
        {"unit 3's backup as the main database", 0, de3,
         "O backup não é da base de dados a restaurar: base de dados da PABX 003 (esperada: base "
         "de dados principal)"},
        {"the main backup as unit 2", 2, principal,
         "O backup não é da base de dados a restaurar: base de dados principal (esperada: base de "
         "dados da PABX 002)"},
        {"unit 3's backup as unit 2", 2, de3,
         "O backup não é da base de dados a restaurar: base de dados da PABX 003 (esperada: base "
         "de dados da PABX 002)"},
    };
    IniFile ini(a.ini);
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        ini.WriteInteger("Backup", "RestauraPABX", c.unidade);
        ini.WriteString(c.unidade == 0 ? "Backup" : "Backup002", "Restaura", c.arquivo.string());
        bool ausente = true;
        EXPECT_FALSE(a.backup.RestauraBackupBaseDados(false, ausente));
        EXPECT_FALSE(ausente);
        EXPECT_NE(a.Log().find(c.linha), std::string::npos) << a.Log();
        EXPECT_EQ(a.Log().find("Restauração da base de dados realizada"), std::string::npos);
        EXPECT_EQ(TiraRetrato(a.bancos.Principal()), vivaPrincipal);
        EXPECT_EQ(TiraRetrato(u2), viva2);
        EXPECT_EQ(LeTudo(a.bancos.pasta + "QUVVERUZADU.BAK"), "cópia anterior de QUVVERUZADU.BAK");
        EXPECT_EQ(LeTudo(a.bancos.pasta + "GRVPAB002.BAK"), "cópia anterior de GRVPAB002.BAK");
        // Kept, as for any failed restore.
        EXPECT_EQ(ini.ReadInteger("Backup", "RestauraPABX", -1), c.unidade);
        EXPECT_TRUE(SemTemporarios(a.bancos.pasta));
        ini.WriteInteger("Backup", "RestauraPABX", 0);
        ini.WriteString("Backup", "Restaura", "");
        ini.WriteString("Backup002", "Restaura", "");
    }

    // Its own backup goes in; the earlier .BAK is still whole when the swap
    // begins, and only then replaced by the file swapped out.
    std::string bakNaTroca;
    a.backup.DefinePausa([&](std::string_view ponto) {
        if (ponto == "troca") bakNaTroca = LeTudo(a.bancos.pasta + "GRVPAB002.BAK");
    });
    ini.WriteInteger("Backup", "RestauraPABX", 2);
    ini.WriteString("Backup002", "Restaura", de2.string());
    bool ausente = true;
    ASSERT_TRUE(a.backup.RestauraBackupBaseDados(false, ausente)) << a.Log();
    EXPECT_EQ(bakNaTroca, "cópia anterior de GRVPAB002.BAK");
    EXPECT_NE(LeTudo(a.bancos.pasta + "GRVPAB002.BAK"), "cópia anterior de GRVPAB002.BAK");
    EXPECT_NE(TiraRetrato(u2), viva2);
    EXPECT_EQ(TiraRetrato(a.bancos.Principal()), vivaPrincipal);
    EXPECT_TRUE(SemTemporarios(a.bancos.pasta));
}

// Every database the system made restores from its own backup: unit 1's of
// a migrated site (the previous version's single database, which holds the
// main tables and every unit's recordings, with or without the unit tables
// the console adds later) and a unit's just installed (no PABX row, no
// recording). The main database of a site installed anew is still refused
// as unit 1, and a migrated unit 1 as unit 2.
TEST(BackupPrincipal, CadaBaseRestauraOProprioBackup) {
    Ambiente a;
    EXIGE_BANCOS(a.bancos);
    EXIGE_DIREITOS_SERVIDOR(a.bancos);
    a.Configura(1, a.destino.Caminho().string());
    PastaTemporaria pastaPABX;
    const auto backupDe = [&](int codigo, const ParametrosConexao& base) {
        EXPECT_TRUE(a.Unidade(codigo, base, pastaPABX.Caminho().string())->BackupBaseDados())
            << a.Log();
        return a.destino.Caminho() / NomeBackupUnidade(codigo, Agora());
    };
    const auto restaura = [&](int codigo, const fs::path& arquivo) {
        IniFile ini(a.ini);
        ini.WriteInteger("Backup", "RestauraPABX", codigo);
        ini.WriteString("Backup" + CodigoTresDigitos(codigo), "Restaura", arquivo.string());
        bool ausente = true;
        const bool ok = a.backup.RestauraBackupBaseDados(false, ausente);
        ini.WriteInteger("Backup", "RestauraPABX", 0);
        ini.WriteString("Backup" + CodigoTresDigitos(codigo), "Restaura", "");
        return ok;
    };
    // The migration's unit 1: the old single database under unit 1's name.
    const ParametrosConexao u1 = a.bancos.Parametros("GRVPAB001.FDB");
    {
        Attachment att = Attachment::Cria(u1, "WIN1252");
        ExecutaScript(att, ScriptBancoPrincipal());
        att.Desconecta();
    }
    a.bancos.Executa(
        u1, {"INSERT INTO PABX (PAB_CODIGO, PAB_DESCRICAO) VALUES (1, 'um')",
             "INSERT INTO PABX (PAB_CODIGO, PAB_DESCRICAO) VALUES (2, 'dois')",
             "INSERT INTO GRAVACAO (GRV_CODIGO, PAB_CODIGO, GRV_DATAGRV, GRV_IDFILE) VALUES "
             "(1, 2, '2020-01-01 10:00:00', 'R1.WAV')",
             "INSERT INTO GRAVACAO (GRV_CODIGO, PAB_CODIGO, GRV_DATAGRV, GRV_IDFILE) VALUES "
             "(2, 1, '2020-01-01 11:00:00', 'R2.WAV')"});
    const fs::path migrada = backupDe(1, u1);
    const fs::path migradaCopia = a.destino.Caminho() / "migrada.gbk";
    fs::copy_file(migrada, migradaCopia);
    a.bancos.Executa(u1, {"DELETE FROM GRAVACAO WHERE GRV_CODIGO = 2"});
    EXPECT_TRUE(restaura(1, migradaCopia)) << a.Log();
    EXPECT_EQ(TiraRetrato(u1)["GRAVACAO"].first, 2);

    // The same once the console gave it the unit tables, before any
    // recording of its own.
    a.bancos.Executa(u1, {"DELETE FROM GRAVACAO", "CREATE TABLE RAMALGRAVA (RML_RAMAL VARCHAR(10))",
                          "CREATE TABLE DNSPABX (DNS_RAMAL VARCHAR(10))",
                          "CREATE TABLE RMLPERMISS (RML_RAMAL VARCHAR(10))"});
    const fs::path completa = backupDe(1, u1);
    a.bancos.Executa(u1, {"DELETE FROM PABX WHERE PAB_CODIGO = 2"});
    EXPECT_TRUE(restaura(1, completa)) << a.Log();
    EXPECT_EQ(TiraRetrato(u1)["PABX"].first, 2);

    // A unit just installed.
    const ParametrosConexao u4 = a.bancos.Parametros("GRVPAB004.FDB");
    {
        Attachment att = Attachment::Cria(u4, "WIN1252");
        ExecutaScript(att,
                      ScriptBancoPABX(a.bancos.srv.Conexao(a.bancos.pasta + "QUVVERUZADU.FDB")));
        att.Desconecta();
    }
    const fs::path nova = backupDe(4, u4);
    EXPECT_TRUE(restaura(4, nova)) << a.Log();

    // Still refused: the main database of a site installed anew as unit 1,
    // and the migrated unit 1 as unit 2.
    ASSERT_TRUE(a.backup.RealizaBackupBaseDadosPrincipal(false)) << a.Log();
    const fs::path principal = a.destino.Caminho() / NomeBackupPrincipal(Agora());
    EXPECT_FALSE(restaura(1, principal));
    EXPECT_NE(a.Log().find("O backup não é da base de dados a restaurar: base de dados principal "
                           "(esperada: base de dados da PABX 001)"),
              std::string::npos)
        << a.Log();
    EXPECT_EQ(TiraRetrato(u1)["PABX"].first, 2);
    a.bancos.CriaUnidade(2, 1, 100);
    EXPECT_FALSE(restaura(2, migradaCopia));
    EXPECT_NE(a.Log().find("(esperada: base de dados da PABX 002)"), std::string::npos);
    EXPECT_TRUE(SemTemporarios(a.bancos.pasta));
}

// In a backup folder every account may write (0777, no sticky bit), another
// user renames the day's backup aside as soon as the compaction has written
// it and puts a backup of his own under its name: the compaction restores
// the backup it wrote, not his. A restore asked for by a link is refused, and
// the file the link points to is not restored.
TEST(BackupPrincipal, CompactacaoRestauraOBackupQueEscreveu) {
    Ambiente a;
    EXIGE_BANCOS(a.bancos);
    EXIGE_DIREITOS_SERVIDOR(a.bancos);
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const auto destinoBackup = [&] {
        Attachment att = Attachment::Conecta(a.bancos.Principal());
        Transaction tr(att, true);
        Statement st(tr, "SELECT CFG_DBDSTPATH FROM CONFIG");
        Cursor c = st.Abre();
        c.Proxima();
        return c.GetText(0);
    };
    const std::string pasta = a.destino.Caminho().string();
    const fs::path arquivo = a.destino.Caminho() / NomeBackupPrincipal(Agora());
    // His backup: the same database with his own backup folder.
    a.Configura(1, pasta);
    a.bancos.Executa(a.bancos.Principal(), {"UPDATE CONFIG SET CFG_DBDSTPATH = '/plantado'"});
    ASSERT_TRUE(a.backup.RealizaBackupBaseDadosPrincipal(false)) << a.Log();
    const std::string plantado = LeTudo(arquivo);
    a.bancos.Executa(a.bancos.Principal(), {"UPDATE CONFIG SET CFG_DBDSTPATH = '" + pasta + "'",
                                            "UPDATE CONTROLE SET CRL_COMPBD = 1"});
    fs::remove(arquivo);
    fs::permissions(a.destino.Caminho(), fs::perms::all);
    const Retrato antes = TiraRetrato(a.bancos.Principal());

    DataHora decisao;
    bool compactar = false, restaurar = false;
    ASSERT_TRUE(a.backup.HoraRealizarBackup(compactar, restaurar, decisao));
    ASSERT_TRUE(compactar);
    ASSERT_TRUE(a.backup.RealizaBackupBaseDadosPrincipal(true)) << a.Log();
    ASSERT_TRUE(a.backup.CompactacaoEmCurso());
    const int fd = ::open(a.destino.Caminho().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string nome = arquivo.filename().string();
    const pid_t filho = ::fork();
    if (filho == 0) {
        bool ok = ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
                  ::renameat(fd, nome.c_str(), fd, (nome + ".dele").c_str()) == 0;
        const int f = ok ? ::openat(fd, nome.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644) : -1;
        ok = f >= 0 &&
             ::write(f, plantado.data(), plantado.size()) == static_cast<ssize_t>(plantado.size());
        ::_exit(ok && ::close(f) == 0 ? 0 : 1);
    }
    ::close(fd);
    int status = 0;
    ASSERT_EQ(::waitpid(filho, &status, 0), filho);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "his backup was not put there";
    bool ausente = false;
    ASSERT_TRUE(a.backup.RestauraBackupBaseDados(true, ausente)) << a.Log();
    EXPECT_EQ(destinoBackup(), pasta);
    Retrato depois = TiraRetrato(a.bancos.Principal());
    depois["CONTROLE"] = antes.at("CONTROLE");
    EXPECT_EQ(depois, antes);

    // A restore asked for through a link to a backup: refused by name, and
    // the database stays as it is.
    const fs::path link = a.home.Caminho() / "restaura.gbk";
    fs::create_symlink(a.destino.Caminho() / (nome + ".dele"), link);
    IniFile(a.ini).WriteString("Backup", "Restaura", link.string());
    EXPECT_FALSE(a.backup.RestauraBackupBaseDados(false, ausente));
    EXPECT_FALSE(ausente);
    EXPECT_NE(a.Log().find("Link recusado: " + link.string()), std::string::npos) << a.Log();
    EXPECT_EQ(destinoBackup(), pasta);
    EXPECT_EQ(IniFile(a.ini).ReadString("Backup", "Restaura", ""), link.string());
    EXPECT_TRUE(SemTemporarios(a.bancos.pasta));
}

TEST(BackupPrincipal, CompactacaoDiminuiOArquivoEMantemOsDados) {
    Ambiente a;
    EXIGE_BANCOS(a.bancos);
    EXIGE_DIREITOS_SERVIDOR(a.bancos);
    // No destination configured: the compaction backs up into the program's
    // own folder; no status file name: gbak writes none.
    a.Configura(0, "");
    IniFile(a.ini).WriteString("Backup", "Log", "");
    {
        Attachment att = Attachment::Conecta(a.bancos.Principal());
        Transaction tr(att);
        Statement st(
            tr,
            "INSERT INTO LOGHISTORY (LOG_CODIGO, LOG_OPERACAO, LOG_DETALHES) VALUES (?, 104, ?)");
        for (int i = 1; i <= 30000; ++i) {
            st.SetInt(0, i).SetText(1, std::string(100, static_cast<char>('a' + i % 26)));
            st.Executa();
        }
        tr.Commit();
        att.Executa("DELETE FROM LOGHISTORY WHERE LOG_CODIGO > 100");
        att.Executa("UPDATE CONTROLE SET CRL_COMPBD = 1");
        att.Desconecta();
    }
    const Retrato antes = TiraRetrato(a.bancos.Principal());
    const auto tamanhoAntes = fs::file_size(a.bancos.pasta + "QUVVERUZADU.FDB");

    DataHora decisao;
    bool compactar = false, restaurar = false;
    ASSERT_TRUE(a.backup.HoraRealizarBackup(compactar, restaurar, decisao));
    ASSERT_TRUE(compactar);
    ASSERT_TRUE(a.backup.RealizaBackupBaseDadosPrincipal(true)) << a.Log();
    // Held for the swap: not even the service's own control-row write gets in.
    ASSERT_TRUE(a.backup.CompactacaoEmCurso());
    EXPECT_THROW(Attachment::Conecta(a.bancos.Principal()), FirebirdError);
    bool ausente = false;
    ASSERT_TRUE(a.backup.RestauraBackupBaseDados(true, ausente)) << a.Log();
    ASSERT_TRUE(a.banco.BDRegistraControle(false, true));

    EXPECT_LT(fs::file_size(a.bancos.pasta + "QUVVERUZADU.FDB"), tamanhoAntes);
    EXPECT_TRUE(fs::exists(a.bancos.pasta + "QUVVERUZADU.BAK"));
    EXPECT_EQ(a.CrlCompbd(), 0);
    Retrato depois = TiraRetrato(a.bancos.Principal());
    // Only the control row changed: the request is done and the backup
    // time survived the swap.
    EXPECT_NE(depois["CONTROLE"], antes.at("CONTROLE"));
    depois["CONTROLE"] = antes.at("CONTROLE");
    EXPECT_EQ(depois, antes);
    EXPECT_FALSE(a.banco.UltimoBackupBD().Vazia());
    EXPECT_TRUE(fs::exists(a.home.Caminho() / "backup" / NomeBackupPrincipal(Agora())));
    EXPECT_FALSE(fs::exists(a.home.Caminho() / "Backup.txt"));
    EXPECT_TRUE(SemTemporarios(a.bancos.pasta));
    EXPECT_TRUE(SemTemporarios(a.home.Caminho()));
    // Online again: two users at once.
    Attachment um = Attachment::Conecta(a.bancos.Principal());
    Attachment dois = Attachment::Conecta(a.bancos.Principal());
}

// A services manager that answers the first packet and then goes silent: the
// compaction's shutdown gives up within the statement limit and is logged as
// a failure, a stop ends the wait at once, and the database stays online.
TEST(BackupPrincipal, GerenciadorDeServicosMudoNaoPrendeACompactacao) {
    Ambiente a;
    EXIGE_BANCOS(a.bancos);
    EXIGE_DIREITOS_SERVIDOR(a.bancos);
    a.Configura(0, "");
    a.bancos.Executa(a.bancos.Principal(), {"UPDATE CONTROLE SET CRL_COMPBD = 1"});
    DataHora decisao;
    bool compactar = false, restaurar = false;
    ASSERT_TRUE(a.backup.HoraRealizarBackup(compactar, restaurar, decisao));
    ASSERT_TRUE(compactar);

    std::future<bool> compactacao;  // ends once the proxy's sockets close, at the latest
    ProxyBancoTeste proxy(a.bancos.srv.host, a.bancos.srv.porta);
    IniFile(a.ini).WriteString("BD", "Server", proxy.Servidor());
    // The backup that follows the failed step reaches the same silent server.
    IniFile(a.ini).WriteInteger("Veruzadu", "TempoLimiteGbak", 3);
    proxy.DefineModo(ProxyBancoTeste::Modo::MudoAposPrimeiraResposta);
    for (const bool parada : {false, true}) {
        SCOPED_TRACE(parada ? "a stop during the call" : "the limit");
        a.banco.DefineLimiteComandos(parada ? std::chrono::seconds(120) : std::chrono::seconds(2));
        const auto inicio = std::chrono::steady_clock::now();
        compactacao = std::async(std::launch::async,
                                 [&] { return a.backup.RealizaBackupBaseDadosPrincipal(true); });
        if (parada) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            a.banco.AntecipaLimiteComandos(std::chrono::milliseconds(500));
        }
        ASSERT_EQ(compactacao.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "the compaction still waits on the services manager after 30 s\n"
            << a.Log();
        EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(15));
        EXPECT_FALSE(compactacao.get());
        EXPECT_FALSE(a.backup.CompactacaoEmCurso());
        EXPECT_NE(a.Log().find("Compactação: Unable to complete network request"),
                  std::string::npos)
            << a.Log();
    }
    proxy.DefineModo(ProxyBancoTeste::Modo::Passa);
    Attachment um = Attachment::Conecta(a.bancos.Principal());
    Attachment dois = Attachment::Conecta(a.bancos.Principal());
}

// The services manager carries out the compaction's shutdown but its reply is
// lost: the database is online again as soon as the step has failed, not at
// the next hourly decision. One that cannot be brought back online then is
// said with an alert and tried again at the loop's passes, with a back-off,
// until it is online.
TEST(BackupPrincipal, DesligamentoSemRespostaVoltaEmLinhaNaHora) {
    Ambiente a;
    EXIGE_BANCOS(a.bancos);
    EXIGE_DIREITOS_SERVIDOR(a.bancos);
    a.Configura(0, "");
    a.banco.DefineLimiteComandos(std::chrono::seconds(3));
    ProxyBancoTeste proxy(a.bancos.srv.host, a.bancos.srv.porta);
    const std::string banco = a.bancos.pasta + "QUVVERUZADU.FDB";
    const auto emLinha = [&] {
        try {
            Attachment um = Attachment::Conecta(a.bancos.Principal());
            Attachment dois = Attachment::Conecta(a.bancos.Principal());
            return true;
        } catch (const FirebirdError&) {
            return false;
        }
    };
    const auto espera = [](const std::function<bool()>& condicao) {
        const auto prazo = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condicao() && std::chrono::steady_clock::now() < prazo)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return condicao();
    };
    // The replies of one shutdown; without its last two (the end of the
    // action and the detach) it is carried out and its caller never hears so.
    const ParametrosConexao p = a.banco.ConexaoPrincipal();
    DesligaBancoExclusivo(proxy.Servidor(), p.usuario, p.senha, banco, p.vigia.get());
    ASSERT_TRUE(espera([&] { return proxy.RespostasDaUltimaFechada() > 2; }));
    const int respostas = proxy.RespostasDaUltimaFechada() - 2;
    ReligaBanco(a.bancos.srv.Servidor(), p.usuario, p.senha, banco, p.vigia.get());
    proxy.CortaProximaApos(respostas);
    EXPECT_THROW(DesligaBancoExclusivo(proxy.Servidor(), p.usuario, p.senha, banco, p.vigia.get()),
                 FirebirdError);
    ASSERT_FALSE(emLinha()) << "the cut shutdown was not carried out";
    ReligaBanco(a.bancos.srv.Servidor(), p.usuario, p.senha, banco, p.vigia.get());
    ASSERT_TRUE(emLinha());

    IniFile(a.ini).WriteString("BD", "Server", proxy.Servidor());
    a.bancos.Executa(a.bancos.Principal(), {"UPDATE CONTROLE SET CRL_COMPBD = 1"});
    proxy.CortaProximaApos(respostas);
    EXPECT_TRUE(a.backup.RealizaBackupBaseDadosPrincipal(true)) << a.Log();
    EXPECT_FALSE(a.backup.CompactacaoEmCurso());
    EXPECT_TRUE(emLinha()) << a.Log();
    EXPECT_NE(a.Log().find("Compactação não realizada"), std::string::npos) << a.Log();
    EXPECT_FALSE(fs::exists(a.home.Caminho() / "BackupBanco.pendente"));
    EXPECT_TRUE(a.Alertas().empty());

    // The server goes silent once the shutdown has gone through: the
    // database stays shut down, which an alert says, and it comes back at
    // the first pass after the server answers again and the back-off ran.
    // The clock runs 20 s at each look: the back-off never holds the next try.
    auto instante = std::chrono::steady_clock::now();
    a.backup.DefineRelogioMonotonico([&instante] { return instante += std::chrono::seconds(20); });
    // The backup that follows reaches the same silent server.
    IniFile(a.ini).WriteInteger("Veruzadu", "TempoLimiteGbak", 3);
    proxy.CortaProximaApos(respostas);
    std::thread silencia([&] {
        espera([&] { return !proxy.CortePendente(); });
        proxy.DefineModo(ProxyBancoTeste::Modo::NovasSemResposta);
    });
    a.backup.RealizaBackupBaseDadosPrincipal(true);
    silencia.join();
    EXPECT_FALSE(emLinha());
    const std::string aviso =
        "A base de dados principal continua desligada: " + a.bancos.pasta + "QUVVERUZADU.FDB";
    EXPECT_NE(a.Log().find(aviso), std::string::npos) << a.Log();
    const auto alertas = a.Alertas();
    EXPECT_NE(std::find(alertas.begin(), alertas.end(), aviso), alertas.end());
    proxy.DefineModo(ProxyBancoTeste::Modo::Passa);
    a.backup.ReligaBancoDesligado();
    EXPECT_TRUE(emLinha()) << a.Log();
    EXPECT_FALSE(fs::exists(a.home.Caminho() / "BackupBanco.pendente"));
}

TEST(BackupPrincipal, QuemEntraDuranteACompactacaoFicaDeFora) {
    Ambiente a;
    EXIGE_BANCOS(a.bancos);
    EXIGE_DIREITOS_SERVIDOR(a.bancos);
    a.Configura(0, a.destino.Caminho().string());
    a.bancos.Executa(a.bancos.Principal(), {"UPDATE CONTROLE SET CRL_COMPBD = 1"});
    const Retrato antes = TiraRetrato(a.bancos.Principal());
    const auto bytesAntes = LeTudo(a.bancos.pasta + "QUVVERUZADU.FDB").size();

    // A console attaches as the backup starts and leaves two seconds later:
    // either it is kept out, or it holds the one place and the backup, and so
    // the swap, does not happen.
    std::optional<Attachment> console;
    std::thread saida;
    bool recusado = false;
    a.backup.DefinePausa([&](std::string_view ponto) {
        if (ponto != "backup") return;
        try {
            console.emplace(Attachment::Conecta(a.bancos.Principal()));
            saida = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::seconds(2));
                console.reset();
            });
        } catch (const FirebirdError&) {
            recusado = true;
        }
    });
    DataHora decisao;
    bool compactar = false, restaurar = false;
    ASSERT_TRUE(a.backup.HoraRealizarBackup(compactar, restaurar, decisao));
    ASSERT_TRUE(compactar);
    const bool backup = a.backup.RealizaBackupBaseDadosPrincipal(true);
    bool ausente = false;
    const bool restauracao = backup && a.backup.RestauraBackupBaseDados(true, ausente);
    if (saida.joinable()) {
        saida.join();
        EXPECT_FALSE(backup);
        EXPECT_FALSE(restauracao);
    } else {
        EXPECT_TRUE(recusado);
    }
    if (!restauracao) {
        EXPECT_EQ(TiraRetrato(a.bancos.Principal()), antes);
        EXPECT_EQ(a.CrlCompbd(), 1);
        EXPECT_FALSE(fs::exists(a.bancos.pasta + "QUVVERUZADU.BAK"));
    }
    EXPECT_TRUE(SemTemporarios(a.bancos.pasta));
    EXPECT_GT(bytesAntes, 0u);
    Attachment um = Attachment::Conecta(a.bancos.Principal());
    Attachment dois = Attachment::Conecta(a.bancos.Principal());
}

TEST(BackupPrincipal, GbakQueFalhaNaoDestroiOBackupDoDiaNemRestaura) {
    Ambiente a;
    EXIGE_BANCOS(a.bancos);
    a.Configura(1, a.destino.Caminho().string());
    ASSERT_TRUE(a.backup.RealizaBackupBaseDadosPrincipal(false)) << a.Log();
    const fs::path arquivo = a.destino.Caminho() / NomeBackupPrincipal(Agora());
    const std::string primeiro = LeTudo(arquivo);
    ASSERT_FALSE(primeiro.empty());

    const fs::path bin = a.home.Caminho() / "bin-falho";
    EscreveGbakFalho(bin);
    IniFile(a.ini).WriteString("Firebird", "Bin", bin.string());
    EXPECT_FALSE(a.backup.RealizaBackupBaseDadosPrincipal(false));
    EXPECT_EQ(LeTudo(arquivo), primeiro);
    EXPECT_TRUE(SemTemporarios(a.destino.Caminho()));
    EXPECT_NE(a.Log().find("Falha ao realizar backup da base de dados QuvVeruzadu"),
              std::string::npos);
    auto alertas = a.Alertas();
    EXPECT_NE(std::find(alertas.begin(), alertas.end(),
                        "Falha ao realizar backup da base de dados QuvVeruzadu"),
              alertas.end());

    // A compaction whose backup fails restores nothing and leaves the
    // database online.
    a.bancos.Executa(a.bancos.Principal(), {"UPDATE CONTROLE SET CRL_COMPBD = 1"});
    const Retrato antes = TiraRetrato(a.bancos.Principal());
    EXPECT_FALSE(a.backup.RealizaBackupBaseDadosPrincipal(true));
    bool ausente = false;
    EXPECT_FALSE(a.backup.RestauraBackupBaseDados(true, ausente));
    EXPECT_FALSE(ausente);
    EXPECT_EQ(TiraRetrato(a.bancos.Principal()), antes);
    EXPECT_FALSE(fs::exists(a.bancos.pasta + "QUVVERUZADU.BAK"));
    EXPECT_EQ(LeTudo(arquivo), primeiro);
    Attachment um = Attachment::Conecta(a.bancos.Principal());
    Attachment dois = Attachment::Conecta(a.bancos.Principal());

    // The unit's failure line names the unit.
    PastaTemporaria pastaPABX;
    const ParametrosConexao unidade = a.bancos.CriaUnidade(5, 2, 1000);
    const auto u = a.Unidade(5, unidade, pastaPABX.Caminho().string());
    u->HoraBackup();
    EXPECT_FALSE(u->BackupBaseDados());
    EXPECT_NE(a.Log().find("PABX 5: Falha ao realizar backup da base de dados"), std::string::npos);
}

// Under the umask a systemd unit gives (none: 022), the main database's and a
// unit's backups and gbak's status files are kept from other users, and the
// backups an earlier version left readable are narrowed at the next backup
// of their folder.
TEST(BackupPrincipal, BackupsEStatusSoParaDonoEGrupo) {
    Ambiente a;
    EXIGE_BANCOS(a.bancos);
    const Umask umask(022);
    a.Configura(1, a.destino.Caminho().string());
    const fs::path antigoPrincipal = a.destino.Caminho() / "veruzadu_20200101.gbk";
    const fs::path antigaUnidade = a.destino.Caminho() / "grvpab005_20200101.gbk";
    const fs::path outro = a.destino.Caminho() / "outro.gbk";
    for (const fs::path& f : {antigoPrincipal, antigaUnidade, outro}) {
        Grava(f, "antigo");
        fs::permissions(f, fs::perms(0644));
    }
    ASSERT_TRUE(a.backup.RealizaBackupBaseDadosPrincipal(false)) << a.Log();
    EXPECT_EQ(Modo(a.destino.Caminho() / NomeBackupPrincipal(Agora())), 0640u);
    EXPECT_EQ(Modo(antigoPrincipal), 0640u);
    EXPECT_EQ(Modo(a.home.Caminho() / "Backup.txt"), 0640u);

    PastaTemporaria pastaPABX;
    const ParametrosConexao unidade = a.bancos.CriaUnidade(5, 2, 1000);
    const auto u = a.Unidade(5, unidade, pastaPABX.Caminho().string());
    u->HoraBackup();
    ASSERT_TRUE(u->BackupBaseDados()) << a.Log();
    EXPECT_EQ(Modo(a.destino.Caminho() / NomeBackupUnidade(5, Agora())), 0640u);
    EXPECT_EQ(Modo(antigaUnidade), 0640u);
    EXPECT_EQ(Modo(pastaPABX.Caminho() / "Backup.txt"), 0640u);
    EXPECT_EQ(Modo(outro), 0644u);  // not a backup of ours
}

// While backups keep failing, the backups an earlier version left readable,
// and the temporary files its cut backups left, are narrowed all the same: at
// every attempt, before gbak. Files of the folder that are not ours stay.
TEST(BackupPrincipal, BackupsAnterioresEstreitadosMesmoSemBackupFeito) {
    Ambiente a;
    EXIGE_BANCOS(a.bancos);
    const Umask umask(022);
    a.Configura(1, a.destino.Caminho().string());
    const fs::path d = a.destino.Caminho();
    const std::vector<fs::path> nossos = {
        d / "veruzadu_20200101.gbk", d / "veruzadu_20200102.gbk.tmp", d / "grvpab005_20200101.gbk",
        d / "grvpab005_20200102.gbk.tmp"};
    const std::vector<fs::path> alheios = {d / "outro.gbk", d / "veruzadu_notas.txt",
                                           d / "grvpab006_20200101.gbk"};
    for (const auto& f : nossos) Grava(f, "antigo");
    for (const auto& f : alheios) Grava(f, "alheio");
    for (const auto& f : nossos) fs::permissions(f, fs::perms(0644));
    for (const auto& f : alheios) fs::permissions(f, fs::perms(0644));
    // Today's backups cannot be written: a folder stands at their temporary names.
    for (const std::string& nome : {NomeBackupPrincipal(Agora()), NomeBackupUnidade(5, Agora())}) {
        fs::create_directories(d / (nome + ".tmp") / "ocupado");
    }

    EXPECT_FALSE(a.backup.RealizaBackupBaseDadosPrincipal(false));
    EXPECT_EQ(Modo(nossos[0]), 0640u);
    EXPECT_EQ(Modo(nossos[1]), 0640u);
    EXPECT_EQ(Modo(nossos[2]), 0644u);  // a unit's, narrowed by the unit's backup

    PastaTemporaria pastaPABX;
    const ParametrosConexao unidade = a.bancos.CriaUnidade(5, 2, 1000);
    const auto u = a.Unidade(5, unidade, pastaPABX.Caminho().string());
    u->HoraBackup();
    EXPECT_FALSE(u->BackupBaseDados());
    EXPECT_NE(a.Log().find("PABX 5: Falha ao realizar backup da base de dados"), std::string::npos);
    for (const auto& f : nossos) EXPECT_EQ(Modo(f), 0640u) << f;
    for (const auto& f : alheios) EXPECT_EQ(Modo(f), 0644u) << f;
}

// A link another user keeps planted at the temporary name in a shared backup
// folder (again as soon as a leftover is removed) is refused by name, and the
// file it points to stays as it was.
TEST(BackupPrincipal, LinkPlantadoNoTemporarioRecusado) {
    Ambiente a;
    EXIGE_BANCOS(a.bancos);
    PastaTemporaria raiz;
    const fs::path vitima = raiz.Caminho() / "vitima";
    Grava(vitima, "de outro");
    const std::string temporario = NomeBackupPrincipal(Agora()) + ".tmp";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    bool plantou = false;
    a.backup.DefinePausa([&](std::string_view ponto) {
        if (ponto == "backup")
            plantou = OutroUsuarioPlantaLink(a.destino.Caminho(), temporario, vitima);
    });
    a.Configura(1, a.destino.Caminho().string());
    EXPECT_FALSE(a.backup.RealizaBackupBaseDadosPrincipal(false));
    EXPECT_TRUE(plantou);
    EXPECT_TRUE(LeTudo(vitima) == "de outro") << "the link's target was written through";
    EXPECT_NE(a.Log().find("Link recusado: " + (a.destino.Caminho() / temporario).string()),
              std::string::npos)
        << a.Log();
    EXPECT_FALSE(fs::exists(a.destino.Caminho() / NomeBackupPrincipal(Agora())));
}

TEST(BackupPrincipal, DestinoCheioNaoDeixaNadaPelaMetade) {
    Ambiente a;
    EXIGE_BANCOS(a.bancos);
    const DiscoPequeno disco(a.destino.Caminho());
    if (!disco.Montado()) GTEST_SKIP() << "cannot mount a tmpfs here";
    // Bigger than the whole disk once backed up.
    a.bancos.CriaUnidade(3, 30, 100 * 1024);
    a.Configura(1, a.destino.Caminho().string());
    Grava(a.destino.Caminho() / NomeBackupUnidade(3, Agora()), "anterior");
    PastaTemporaria pastaPABX;
    const auto u = a.Unidade(3, a.bancos.Parametros("GRVPAB003.FDB"), pastaPABX.Caminho().string());
    u->HoraBackup();
    EXPECT_FALSE(u->BackupBaseDados());
    EXPECT_EQ(LeTudo(a.destino.Caminho() / NomeBackupUnidade(3, Agora())), "anterior");
    EXPECT_TRUE(SemTemporarios(a.destino.Caminho()));
    EXPECT_NE(a.Log().find("PABX 3: Falha ao realizar backup da base de dados"), std::string::npos);
}

TEST(BackupPrincipal, SemDestinoConfiguradoNaoHaBackup) {
    Ambiente a;
    EXIGE_BANCOS(a.bancos);
    a.Configura(1, "");
    EXPECT_FALSE(a.backup.RealizaBackupBaseDadosPrincipal(false));
    EXPECT_NE(a.Log().find("Caminho de destino de backup da base de dados não configurado"),
              std::string::npos);
    EXPECT_EQ(a.Alertas().size(), 1u);
}

// A gbak that never ends (a hung server, a network that went silent) is ended
// at [Veruzadu] TempoLimiteGbak, or at once when the work must stop, and the
// backup fails without leaving anything half written. The stand-in writes its
// pid, so a wait that never ends can be cut by the test.
TEST(BackupPrincipal, GbakPenduradoEncerradoNoTempoLimiteOuNaParada) {
    Ambiente a;
    EXIGE_BANCOS(a.bancos);
    a.Configura(1, a.destino.Caminho().string());
    const fs::path bin = a.home.Caminho() / "bin-pendurado";
    const fs::path pid = a.home.Caminho() / "gbak.pid";
    fs::create_directories(bin);
    Grava(bin / "gbak", "#!/bin/sh\necho $$ > '" + pid.string() + "'\nexec sleep 600\n");
    fs::permissions(bin / "gbak", fs::perms(0755));
    IniFile(a.ini).WriteString("Firebird", "Bin", bin.string());
    PastaTemporaria pastaPABX;
    const ParametrosConexao unidade = a.bancos.CriaUnidade(6, 1, 1000);

    struct Caso {
        const char* nome;
        bool principal;      // the main database's backup, else a unit's
        const char* limite;  // TempoLimiteGbak; nullptr: the default (hours)
        bool parada;         // the work is told to stop one second in
        const char* motivo;
    } casos[] = {
        {"unit, time limit", false, "2", false, "tempo limite de 2 segundos"},
        {"unit, stop", false, nullptr, true, "serviço parando"},
        {"main, time limit", true, "2", false, "tempo limite de 2 segundos"},
        {"main, stop", true, nullptr, true, "serviço parando"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        IniFile(a.ini).WriteString("Veruzadu", "TempoLimiteGbak", c.limite ? c.limite : "");
        fs::remove(pid);
        std::atomic<bool> parar{false};
        a.backup.DefineInterrupcao([&parar] { return parar.load(); });
        const auto u = a.Unidade(6, unidade, pastaPABX.Caminho().string() + "/",
                                 [&parar] { return parar.load(); });
        u->HoraBackup();

        const auto inicio = std::chrono::steady_clock::now();
        auto feito = std::async(std::launch::async, [&] {
            return c.principal ? a.backup.RealizaBackupBaseDadosPrincipal(false)
                               : u->BackupBaseDados();
        });
        if (c.parada) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            parar = true;
        }
        if (feito.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "gbak still waited for after 60 s";
            // Unblocks the wait: the stand-in this test started.
            const std::string texto = LeTudo(pid);
            if (!texto.empty()) ::kill(std::stoi(texto), SIGKILL);
        }
        EXPECT_FALSE(feito.get());
        const auto duracao = std::chrono::steady_clock::now() - inicio;
        EXPECT_LT(duracao, std::chrono::seconds(30));
        const std::string texto = LeTudo(pid);
        ASSERT_FALSE(texto.empty());
        EXPECT_NE(::kill(std::stoi(texto), 0), 0) << "the stand-in still runs";
        EXPECT_NE(a.Log().find(c.motivo), std::string::npos) << a.Log();
        EXPECT_NE(a.Log().find("Falha ao realizar backup da base de dados"), std::string::npos);
        EXPECT_TRUE(SemTemporarios(a.destino.Caminho()));
    }
}
