/*
 * Gives each backup or export test one download run of unit 1 against an installation built once
 * for the whole suite. SetUpTestSuite creates that installation and keeps it in the static inst_,
 * which every test reuses until TearDownTestSuite deletes it. SetUp builds a fresh configuration
 * and ExecucaoFTPTeste on the installation's main database for each test. A test calls Configura,
 * often with targets from FTP(), to write the CONFIG row and reload the service's snapshot. It
 * then calls Execucao to make the run, and afterwards reads what the run left through Log, Alertas
 * and Audiorec.
 */
#pragma once
// What the recordings backup and export tests share: a private installation
// on the test Firebird server (its CONFIG row sets the targets), one download
// run of unit 1, a working folder, the unit's import log and the alerts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/CifraTexto.h"
#include "tests/support/PastaTemporaria.h"
#include "tests/support/InstalacaoTeste.h"
#include "tests/service/download/ExecucaoTransferencia.h"
#include "tests/service/download/ServidorFTPTeste.h"

namespace backupteste {

namespace fs = std::filesystem;

// Every file below `raiz` (relative path -> bytes).
inline std::map<std::string, std::string> Conteudo(const fs::path& raiz) {
    std::map<std::string, std::string> r;
    // A root that does not exist gives an empty map instead of letting the iterator throw.
    if (!fs::exists(raiz)) return r;
    // Only regular files are kept, keyed by their path relative to raiz, so two trees with the
    // same layout and bytes compare equal as maps.
    for (auto it = fs::recursive_directory_iterator(raiz); it != fs::recursive_directory_iterator();
         ++it)
        if (it->is_regular_file()) r[fs::relative(it->path(), raiz).string()] = LeTudo(it->path());
    return r;
}

inline comum::DataHora Data(int ano, int mes, int dia, int hora = 0, int minuto = 0,
                            int segundo = 0) {
    // Hour, minute and second default to zero, so Data(2024, 1, 2) is midnight of that day.
    return comum::DataHora{ano, mes, dia, hora, minuto, segundo, 0};
}

// Bytes that tell files apart.
inline std::string Bytes(std::size_t n, unsigned semente) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 31 + semente * 17 + i / 7) & 0xFF);
    return s;
}

// Configura writes these to CONFIG in this order: net and pastaNet to the network backup, then
// ftp, porta, usuario, senha and seguranca to the FTP backup. All zero and empty leaves both
// targets off.
struct Alvos {
    int net = 0;
    std::string pastaNet;
    int ftp = 0;
    int porta = 0;
    std::string usuario, senha;
    int seguranca = 0;
};

class BackupBase : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { inst_ = new InstalacaoTeste("bkp21", {1}); }
    static void TearDownTestSuite() {
        delete inst_;
        inst_ = nullptr;
    }

    void SetUp() override {
        EXIGE_SERVIDOR(*inst_);
        const auto p = inst_->Principal();
        // The trailing slash on PastaPrograma lets callers append unit folders by string
        // concatenation, which matches pastaPABX_.
        auto config = std::make_shared<comum::ConfiguracaoServico>();
        config->MascaraLog = 0xFF;
        config->FTPTimeOut = 3000;
        config->PastaPrograma = (tmp_ / "prog").string() + "/";
        exec_ = std::make_unique<ExecucaoFTPTeste>(
            tmp_ / "prog",
            servico::ParametrosBDServico{inst_->srv.host, p.banco, p.usuario, p.senha}, config);
    }

    // Sets the targets in the CONFIG row and loads the snapshot.
    void Configura(const Alvos& a) {
        bd::Attachment att = bd::Attachment::Conecta(inst_->Principal(true));
        bd::Transaction tr(att);
        bd::Statement st(
            tr,
            "UPDATE CONFIG SET CFG_NETBACKUP=?, CFG_NETDSTPATH=?, CFG_FTPBACKUP=?, CFG_FTPHOST=?, "
            "CFG_FTPPORT=?, CFG_FTPUSER=?, CFG_FTPPASS=?, CFG_FTPSECURITY=?, CFG_ALMALERTA=3");
        st.SetInt(0, a.net).SetText(1, a.pastaNet).SetInt(2, a.ftp).SetText(3, "127.0.0.1");
        st.SetInt(4, a.porta).SetText(5, a.usuario);
        // An empty password is stored empty, and any other is stored through CriptografaTexto.
        st.SetText(6, a.senha.empty() ? std::string() : comum::CriptografaTexto(a.senha))
            .SetInt(7, a.seguranca);
        st.Executa();
        tr.Commit();
        // The reload makes exec_'s service read the new row. A failed ASSERT here returns only
        // from Configura, not from the calling test.
        ASSERT_TRUE(exec_->banco.BDCarregaConfiguracaoGeral());
    }
    // Builds targets for server s: only the FTP backup is on, in the given formato, with security
    // mode 0.
    Alvos FTP(const ServidorFTPTeste& s, int formato) const {
        Alvos a;
        a.ftp = formato;
        a.porta = s.Porta();
        a.usuario = s.Usuario();
        a.senha = s.Senha();
        return a;
    }

    std::unique_ptr<servico::TPABXDownloadFTP> Execucao() {
        // The database is set on the run's own unit after Cria, so the run imports into the
        // installation's unit 1 database.
        auto r = exec_->Cria(1, pastaPABX_);
        r->Unidade().BaseDadosPABX = inst_->Unidade(1).banco;
        return r;
    }

    // The unit's import log (whatever month the run's clock gave it).
    std::string Log() const {
        std::string r;
        std::error_code ec;
        // Errors such as a missing folder are held in ec, so the result is then an empty string.
        // All IMP files are joined in directory order.
        for (const auto& e : fs::directory_iterator(pastaPABX_, ec))
            if (e.path().filename().string().starts_with("IMP")) r += LeTudo(e.path());
        return r;
    }
    void ApagaLog() const {
        // Removing the logs lets a later Log() see only what the next run writes.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(pastaPABX_, ec))
            if (e.path().filename().string().starts_with("IMP")) fs::remove(e.path(), ec);
    }
    std::vector<std::string> Alertas() {
        std::vector<std::string> r;
        // Drains the queue. Each message must be a failure alert, and its lines are flattened into
        // one list.
        while (auto m = exec_->fila->RetiraPrimeiro()) {
            EXPECT_EQ(m->FCategoria, servico::AlertaFalha);
            for (auto& l : m->FLinhas) r.push_back(l);
        }
        return r;
    }

    fs::path Audiorec() const { return pastaPABX_ / "NORVIKA" / "AUDIOREC"; }

    static InstalacaoTeste* inst_;
    PastaTemporaria tmp_;
    // Declared after tmp_, so tmp_ is already built when this path is computed from it.
    fs::path pastaPABX_ = tmp_ / "prog" / "PABX001";
    std::unique_ptr<ExecucaoFTPTeste> exec_;
};

inline InstalacaoTeste* BackupBase::inst_ = nullptr;

}  // namespace backupteste
