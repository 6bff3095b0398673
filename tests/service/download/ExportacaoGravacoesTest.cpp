// The export and the local test run on their own, without a run around them:
// the unit's database on the test Firebird server, the deciphering, the
// backup, the transfer and the import handed in. The backup gets exactly the
// files written, whole; a stop keeps the operator's request; the local run
// stamps the unit's last run whatever its transfer and import did.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/ArquivoCriptografado.h"
#include "common/CifraTexto.h"
#include "common/IniFile.h"
#include "service/download/ExportacaoGravacoes.h"
#include "tests/service/download/BackupTeste.h"

using namespace comum;
using namespace bd;
using namespace pabx;
using namespace servico;
using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

namespace {

const std::string kSenha = "chave-das-gravacoes";

// Each collaborator of ExportacaoGravacoes is handed in as a lambda over fixture fields. Tests
// change those fields before calling Cria.
class ExportacaoGravacoes : public backupteste::BackupBase {
  protected:
    void SetUp() override {
        BackupBase::SetUp();
        if (IsSkipped()) return;
        Executa(inst_->Unidade(1), "DELETE FROM GRAVACAO");
        unidade_.PastaPABX = pastaPABX_.string() + "/";
        // The import callback later checks that this address reaches the TPABX.
        unidade_.KELVEnderIP = "10.1.2.3";
        config_.PastaPrograma = (tmp_ / "prog").string() + "/";
        fs::create_directories(unidade_.PastaPABX);
        // Turns on a network backup in the general settings the export reads through Cria's
        // settings callback.
        geral_->CFG_NETBACKUP = 1;
    }

    static void Executa(const ParametrosConexao& banco, const std::string& sql) {
        Attachment att = Attachment::Conecta(banco);
        Transaction tr(att);
        tr.Executa(sql);
        tr.Commit();
    }
    static void Insere(int codigo, const DataHora& data, const std::string& id, int tipo,
                       const std::string& dados) {
        Attachment att = Attachment::Conecta(inst_->Unidade(1));
        Transaction tr(att);
        Statement st(
            tr, "INSERT INTO GRAVACAO (GRV_CODIGO,PAB_CODIGO,GRV_DATAGRV,GRV_CONTROLE,GRV_IDFILE,"
                "GRV_TPFILE,GRV_BINDADOS) VALUES (?,1,?,?,?,?,?)");
        st.SetInt(0, codigo).SetTimestamp(1, data);
        st.SetText(2, (tipo & 0x80) ? CriptografaBytes(kSenha) : std::string());
        st.SetText(3, id).SetInt(4, tipo);
        // Unlike the other suite's Insere, this one always binds a BLOB, even an empty one.
        st.SetBlob(5, (tipo & 0x80) ? CriptografaBytesDad(dados, kSenha) : dados);
        st.Executa();
        tr.Commit();
    }
    static int Conta(const ParametrosConexao& banco, const std::string& sql) {
        Attachment att = Attachment::Conecta(banco);
        Transaction tr(att, true);
        Statement st(tr, sql);
        Cursor c = st.Abre();
        // Returns -1 when the query yields no row.
        return c.Proxima() ? c.GetInt(0) : -1;
    }

    IniFile Ini() const { return IniFile(tmp_ / "prog" / "VERUZADU.INI"); }

    // The part as a run builds it; the statistics write to the test's
    // main database.
    std::unique_ptr<servico::ExportacaoGravacoes> Cria() {
        auto log = [this](std::uint16_t, bool, std::string_view texto) {
            linhas_ += std::string(texto) + "\n";
        };
        auto traduz = [](std::string_view texto) { return std::string(texto); };
        auto parar = [this] { return parar_; };
        // Run statistics go to the main database under unit 1. The last argument gives no pending
        // list, so a row that fails to land is not handed over.
        estatistica_ = std::make_unique<EstatisticaExecucao>(LigacaoEstatistica{
            1, [] { return inst_->Principal(); }, {log, traduz, parar}, [] {}, 1, nullptr});
        return std::make_unique<servico::ExportacaoGravacoes>(LigacaoExportacao{
            unidade_,
            config_,
            *estatistica_,
            alertas_,
            [] { return inst_->Unidade(1); },
            [this] { return std::shared_ptr<const ConfiguracaoGeral>(geral_); },
            [] { return DataHora{2024, 3, 5, 10, 0, 0, 250}; },
            {log, traduz, parar},
            [](int tipo, const std::string& chave, const std::string& caminho) {
                // The plain copy is written next to the .DAD file. Its extension comes from the
                // type's low 7 bits, so row 2 (0x81) yields R0000002.WAV. The callback always
                // reports success.
                fs::path plano = caminho;
                plano.replace_extension(ExtensaoTipoArquivo(tipo & 0x7F));
                DescriptografaArquivoDad(caminho, plano, DescriptografaBytes(chave));
                return true;
            },
            [this](const std::vector<std::string>& arquivos) {
                ++backups_;
                for (const auto& a : arquivos)
                    copiados_[fs::relative(a, unidade_.PastaPABX).string()] = LeTudo(a);
                // The hook runs after the copies are recorded and before the backup returns, while
                // the export is still running.
                if (duranteBackup_) duranteBackup_();
                return ResultadoBackup{};
            },
            [this] { return transfere_(); },
            [this](TPABX& pabx) { return importa_(pabx); },
            [this](std::string_view texto) { alertasExportacao_.emplace_back(texto); },
            {}});
    }

    UnidadePABX unidade_;
    ConfiguracaoServico config_;
    std::shared_ptr<ConfiguracaoGeral> geral_ = std::make_shared<ConfiguracaoGeral>();
    AlertasEmail alertas_{[] { return 3; }};
    std::unique_ptr<EstatisticaExecucao> estatistica_;
    bool parar_ = false;
    std::string linhas_;
    int backups_ = 0;
    std::vector<std::string> alertasExportacao_;
    std::function<void()> duranteBackup_;
    std::map<std::string, std::string> copiados_;  // what the backup got, as it got it
    // The defaults succeed; ModoLocal replaces them per case.
    std::function<bool()> transfere_ = [] { return true; };
    std::function<bool(TPABX&)> importa_ = [](TPABX&) { return true; };
};

TEST_F(ExportacaoGravacoes, BackupRecebeOQueFoiEscritoEAParadaGuardaOPedido) {
    const std::string plano(3000, 'p'), cifrado(2500, 'c');
    Insere(1, DataHora{2024, 2, 1, 8, 0, 0, 0}, "D0000001\\X0000001\\R0000001.WAV", 1, plano);
    Insere(2, DataHora{2024, 2, 2, 8, 0, 0, 0}, "D0000001\\X0000001\\R0000002.WAV", 0x81, cifrado);
    // Rows 1 and 2 fall in February. Row 3, dated 2 March, lies outside the period and must not be
    // copied.
    Insere(3, DataHora{2024, 3, 2, 8, 0, 0, 0}, "D0000001\\X0000001\\R0000003.WAV", 1, "fora");
    for (const bool parar : {false, true}) {
        SCOPED_TRACE(parar);
        IniFile ini = Ini();
        ASSERT_TRUE(ini.WriteInteger("Exporta", "PABX", 1));
        ASSERT_TRUE(ini.WriteString("Exporta", "DataInicio", "01/02/2024"));
        parar_ = parar;
        backups_ = 0;
        copiados_.clear();

        auto e = Cria();
        EXPECT_EQ(e->ExportaGravacoes(DataHora{2024, 2, 1, 0, 0, 0, 0},
                                      DataHora{2024, 2, 29, 23, 59, 59, 0}),
                  !parar);
        if (parar) {
            // The service is stopping: nothing goes to the backup and the
            // request is served by the next run.
            EXPECT_EQ(backups_, 0);
            EXPECT_TRUE(alertasExportacao_.empty());
            EXPECT_EQ(Ini().ReadInteger("Exporta", "PABX", 0), 1);
            EXPECT_EQ(Ini().ReadString("Exporta", "DataInicio", ""), "01/02/2024");
        } else {
            const std::string pasta = "EXPORTACAO/D0000001/X0000001/";
            EXPECT_EQ(backups_, 1);
            // Three files: row 1's WAV, row 2's .DAD, and the WAV deciphered from it.
            ASSERT_EQ(copiados_.size(), 3u);
            EXPECT_EQ(copiados_[pasta + "R0000001.WAV"], plano);
            EXPECT_EQ(DescriptografaBytesDad(copiados_[pasta + "R0000002.DAD"], kSenha), cifrado);
            EXPECT_EQ(copiados_[pasta + "R0000002.WAV"], cifrado);
            EXPECT_EQ(Ini().ReadInteger("Exporta", "PABX", -1), 0);
            EXPECT_EQ(Ini().ReadString("Exporta", "DataInicio", "x"), "");
        }
        // Both working folders are gone whether or not the run was stopped.
        EXPECT_FALSE(fs::exists(fs::path(unidade_.PastaPABX) / "NORVIKA"));  // DelDir
        EXPECT_FALSE(fs::exists(fs::path(unidade_.PastaPABX) / "EXPORTACAO"));
    }
}

// An export done whole clears only the request it served: one the operator
// wrote meanwhile is the next.
TEST_F(ExportacaoGravacoes, PedidoNovoDuranteOBackupFica) {
    Insere(1, DataHora{2024, 2, 1, 8, 0, 0, 0}, "D0000001\\X0000001\\R0000001.WAV", 1, "w");
    IniFile ini = Ini();
    ASSERT_TRUE(ini.WriteInteger("Exporta", "PABX", 1));
    ASSERT_TRUE(ini.WriteString("Exporta", "DataInicio", "01/02/2024"));
    duranteBackup_ = [this] {
        IniFile novo = Ini();
        ASSERT_TRUE(novo.WriteString("Exporta", "DataInicio", "01/03/2024"));
    };
    // The end date is a default DataHora, so the period is open-ended.
    EXPECT_TRUE(Cria()->ExportaGravacoes(DataHora{2024, 2, 1, 0, 0, 0, 0}, DataHora{}));
    EXPECT_EQ(backups_, 1);
    EXPECT_TRUE(alertasExportacao_.empty());
    EXPECT_EQ(Ini().ReadInteger("Exporta", "PABX", 0), 1);
    // The export leaves the operator's new date, and PABX stays 1, because the stored request no
    // longer matches the one the export served.
    EXPECT_EQ(Ini().ReadString("Exporta", "DataInicio", ""), "01/03/2024");
}

TEST_F(ExportacaoGravacoes, ModoLocalApagaAsGravacoesEMarcaAExecucao) {
    const std::string contaHistorico = "SELECT COUNT(*) FROM DWNHISTORY WHERE PAB_CODIGO = 1";
    struct Caso {
        const char* nome;
        bool transfere;
        bool importa;
        bool lanca;
        bool importado;  // "Arquivos importados" said
    };
    // Each case sets what the transfer and import callbacks return, or makes the import throw.
    for (const Caso c : {Caso{"tudo certo", true, true, false, true},
                         Caso{"transferência falha", false, true, false, false},
                         Caso{"importação falha", true, false, false, false},
                         Caso{"importação lança", true, true, true, false}}) {
        SCOPED_TRACE(c.nome);
        Insere(1, DataHora{2024, 2, 1, 8, 0, 0, 0}, "D0000001\\X0000001\\R0000001.WAV", 1, "w");
        // PAB_DTULTDOWN is reset to NULL before each case, so the final check can only see this
        // case's stamp.
        Executa(inst_->Principal(true),
                "UPDATE OR INSERT INTO PABX (PAB_CODIGO, PAB_DESCRICAO, PAB_DTULTDOWN) "
                "VALUES (1, 'Matriz', NULL) MATCHING (PAB_CODIGO)");
        linhas_.clear();
        int importacoes = 0;
        transfere_ = [&] { return c.transfere; };
        importa_ = [&](TPABX& pabx) {
            ++importacoes;
            EXPECT_EQ(pabx.FEnderecoIP, "10.1.2.3");  // the unit's settings, not connected
            EXPECT_EQ(pabx.FPastaPABX, unidade_.PastaPABX);
            if (c.lanca) throw std::runtime_error("falhou");
            return c.importa;
        };

        // The count is taken before the run, so the +1 check below counts only this case's row.
        const int historicos = Conta(inst_->Principal(true), contaHistorico);
        auto e = Cria();
        if (c.lanca)
            EXPECT_THROW(e->ProcessaLocal(), std::runtime_error);
        else
            e->ProcessaLocal();

        EXPECT_EQ(Conta(inst_->Unidade(1), "SELECT COUNT(*) FROM GRAVACAO"), 0);
        EXPECT_THAT(linhas_, HasSubstr("Gravações apagadas da base de dados: 1"));
        // The import is called only after a successful transfer, and "Arquivos importados" is
        // logged only when both succeed.
        EXPECT_EQ(importacoes, c.transfere ? 1 : 0);
        EXPECT_EQ(linhas_.find("Arquivos importados") != std::string::npos, c.importado);
        // The run's statistics row, and the last-run stamp even after a throw.
        EXPECT_THAT(linhas_, Not(HasSubstr("DWNUPD")));
        EXPECT_EQ(Conta(inst_->Principal(true), contaHistorico), historicos + 1);
        EXPECT_EQ(Conta(inst_->Principal(true),
                        "SELECT COUNT(*) FROM PABX WHERE PAB_CODIGO = 1 AND PAB_DTULTDOWN IS NOT "
                        "NULL"),
                  1);
    }
}

}  // namespace
