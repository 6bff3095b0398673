// The backup of the unit's database against the test server, as the run's
// part: the decision, the backup and its record in the main database, on the
// configuration snapshot the decision read.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/IniFile.h"
#include "service/BackupBanco.h"
#include "service/LacoPrincipal.h"
#include "service/TemposLimpezaLog.h"
#include "service/download/BackupBaseDadosUnidade.h"
#include "tests/service/BackupTeste.h"

using namespace comum;
using namespace servico;

namespace fs = std::filesystem;

namespace {

// The test server's databases with unit `codigo`, CONFIG asking for a daily
// backup into `destino`, the service objects a run is handed and the unit's
// settings, filled after the part is made as the scheduler fills a run's.
struct AmbienteBackupUnidade {
    BancosBackup b;
    PastaTemporaria home;
    PastaTemporaria destino;
    LogServico log{home.Caminho()};
    std::unique_ptr<BancoServico> banco;
    AlertasEmail alertas{[] { return AlertaFalha; }};
    RelogioSistema relogio;
    ConfiguracaoServico cfg;
    TemposLimpezaLog limpeza;
    UnidadePABX unidade;
    std::vector<std::pair<bool, std::string>> linhas;  // the run's log: console?, text

    explicit AmbienteBackupUnidade(int codigo) {
        if (!b.Pronto()) return;
        b.CriaUnidade(codigo, 5, 10000);
        IniFile(home.Caminho() / "VERUZADU.INI").WriteString("BD", "Server", b.srv.Servidor());
        b.Executa(b.Principal(), {"UPDATE CONFIG SET CFG_DBBACKUP = 1, CFG_DBDSTPATH = '" +
                                  destino.Caminho().string() + "'"});
        log.DefineMascara(LogSempre | LogInfo | LogErro);
        banco = std::make_unique<BancoServico>(log, b.ParametrosServico());
        banco->DefinePastaBaseDadosServidor(b.pasta);
        cfg.PastaPrograma = home.Caminho().string() + "/";
    }

    // The part as a run hands it its unit, databases, log and clock.
    BackupBaseDadosUnidade Parte(int codigo) {
        return BackupBaseDadosUnidade(LigacaoBackupBaseDados{
            codigo,
            unidade,
            cfg,
            *banco,
            [this] { return banco->Configuracao(); },
            alertas,
            limpeza,
            relogio,
            [this] {
                bd::ParametrosConexao p = banco->ConexaoPrincipal();
                p.banco = unidade.BaseDadosPABX;
                return p;
            },
            {[this](std::uint16_t, bool console, std::string_view texto) {
                 linhas.emplace_back(console, std::string(texto));
             },
             [](std::string_view texto) { return std::string(texto); }, [] { return false; }},
        });
    }
};

}  // namespace

TEST(BackupBaseDadosPABX, FazERegistraOBackupNoRetratoDaDecisao) {
    AmbienteBackupUnidade a(4);
    BancosBackup& b = a.b;
    EXIGE_BANCOS(b);
    BancoServico& banco = *a.banco;
    ASSERT_TRUE(banco.BDCarregaConfiguracaoGeral());
    const ConfiguracaoServico& cfg = a.cfg;
    PastaTemporaria& home = a.home;
    PastaTemporaria& destino = a.destino;

    BackupBaseDadosUnidade parte = a.Parte(4);
    a.unidade.PastaPABX = cfg.PastaPrograma + "PABX004/";
    fs::create_directories(a.unidade.PastaPABX);
    a.unidade.BaseDadosPABX = b.srv.Conexao(b.pasta + "GRVPAB004.FDB");

    ASSERT_TRUE(parte.HoraBackup());
    // A reload on the service thread between the decision and the backup
    // does not change where this run's backup goes.
    b.Executa(b.Principal(), {"UPDATE CONFIG SET CFG_DBDSTPATH = ''"});
    ASSERT_TRUE(banco.BDCarregaConfiguracaoGeral());
    ASSERT_TRUE(parte.BackupBaseDados());
    EXPECT_TRUE(fs::exists(destino.Caminho() / NomeBackupUnidade(4, Agora())));
    EXPECT_FALSE(fs::exists(destino.Caminho() / (NomeBackupUnidade(4, Agora()) + ".tmp")));
    EXPECT_TRUE(fs::exists(fs::path(a.unidade.PastaPABX) / "Backup.txt"));
    ASSERT_TRUE(parte.BDRegistraBackup());
    EXPECT_FALSE(a.unidade.UltimoBackupBD.Vazia());
    EXPECT_FALSE(parte.HoraBackup());
    EXPECT_EQ(IniFile(home.Caminho() / "VERUZADU.INI").ReadString("Backup004", "PathBDServer", ""),
              b.pasta);
}

TEST(BackupBaseDadosPABX, ParteLeAUnidadeAoTrabalharEGravaSeuUltimoBackup) {
    AmbienteBackupUnidade a(6);
    EXIGE_BANCOS(a.b);
    BancoServico& banco = *a.banco;
    ASSERT_TRUE(banco.BDCarregaConfiguracaoGeral());
    UnidadePABX& unidade = a.unidade;
    const auto& linhas = a.linhas;
    BackupBaseDadosUnidade parte = a.Parte(6);
    // The unit's settings are filled after the part is made, as the
    // scheduler fills a run's.
    unidade.PastaPABX = a.cfg.PastaPrograma + "PABX006/";
    fs::create_directories(unidade.PastaPABX);
    unidade.BaseDadosPABX = a.b.srv.Conexao(a.b.pasta + "GRVPAB006.FDB");

    ASSERT_TRUE(parte.HoraBackup());
    ASSERT_TRUE(parte.BackupBaseDados());
    EXPECT_TRUE(fs::exists(a.destino.Caminho() / NomeBackupUnidade(6, Agora())));
    EXPECT_TRUE(fs::exists(fs::path(unidade.PastaPABX) / "Backup.txt"));
    const std::pair<bool, std::string> feito{true, "Backup da base de dados foi realizado"};
    EXPECT_NE(std::find(linhas.begin(), linhas.end(), feito), linhas.end());
    ASSERT_TRUE(unidade.UltimoBackupBD.Vazia());
    ASSERT_TRUE(parte.BDRegistraBackup());
    EXPECT_FALSE(unidade.UltimoBackupBD.Vazia());
    EXPECT_FALSE(parte.HoraBackup());
}
