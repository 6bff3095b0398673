// The PABX session on its own, without a run around it: the simulated unit,
// the test database server for the statistics row, the last-run stamp and
// the extension directory, and the transfer, import, volume store and alert
// line handed in as recorders. A whole session brings the recordings over by
// the unit's road and imports them over its own link; a refusal or a silent
// unit ends it at its step, alerted, with nothing brought over.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "service/VerificaSDCard.h"
#include "service/download/SessaoPABX.h"
#include "tests/service/download/AmbienteDownload.h"
#include "tools/pabx-sim/Simulator.h"

using namespace bd;
using namespace pabx;
using namespace servico;

namespace {

constexpr int kCodigo = 7;

struct SessaoParte : AmbienteDownloadTeste {
    pabxsim::Scenario cenario;
    std::unique_ptr<pabxsim::Simulator> sim;
    PastaTemporaria store;
    UnidadePABX unidade;
    std::unique_ptr<EstatisticaExecucao> estatistica;
    int ganho = -1;

    // What the session did with what it was handed.
    std::vector<std::string> linhas, alertas;
    std::vector<std::int64_t> volumes;  // totals stored, in order
    int transferencias = 0, importacoes = 0;
    std::vector<std::string> copiaUSB;  // the drive folder of each USB copy
    bool transfereOk = true;
    bool importouNoLinkDaSessao = false;
    bool volumeNoBanco = false;  // the volume goes to the unit's row through the service's update

    SessaoParte() : AmbienteDownloadTeste("sessaoparte") {
        cenario.store = store.Caminho();
        config.PABXTimeOut = 15;
        if (!db.Pronto()) return;
        RegistraUnidade(kCodigo);
        CriaBancoUnidade();
        unidade.PastaPABX = PastaUnidade(kCodigo);
        std::filesystem::create_directories(unidade.PastaPABX);
        unidade.DescricaoPABX = "Unidade 7";
        unidade.KELVEnderIP = "127.0.0.1";
        unidade.KELVSenha = cenario.password;
    }

    std::unique_ptr<SessaoPABX> Cria(std::vector<std::string> falhas = {}) {
        sim = std::make_unique<pabxsim::Simulator>(cenario);
        sim->Start();
        for (const auto& f : falhas) sim->AddFault(f);
        unidade.KELVPorta = sim->Port();
        ContextoParte contexto{
            [this](std::uint16_t, bool, std::string_view texto) { linhas.emplace_back(texto); },
            [](std::string_view texto) { return std::string(texto); },
            [] { return false; },
        };
        estatistica = std::make_unique<EstatisticaExecucao>(
            LigacaoEstatistica{kCodigo, [this] { return banco->ConexaoPrincipal(); }, contexto,
                               [] {}, config.PABXTimeOut, nullptr});
        auto s = std::make_unique<SessaoPABX>(LigacaoSessao{
            kCodigo,
            unidade,
            config,
            *estatistica,
            [this](int g) { ganho = g; },
            [this] { return unidadeParametros; },
            [this](bool alerta, int codigo, const std::string& descricao,
                   const TVolumeSDCard& volume) {
                EXPECT_FALSE(alerta);
                EXPECT_EQ(codigo, kCodigo);
                EXPECT_EQ(descricao, "Unidade 7");
                volumes.push_back(volume.Total);
                if (!volumeNoBanco) return true;
                return BDAtualizaSDCard(ContextoSDCard{*banco, AmbienteDownloadTeste::alertas, 1},
                                        alerta, codigo, descricao, volume);
            },
            [this] { return relogio.Agora(); },
            contexto,
            [this](std::string_view texto) { alertas.emplace_back(texto); },
            [this] {
                ++transferencias;
                return transfereOk;
            },
            [this](const std::string& raizUSB) {
                copiaUSB.push_back(raizUSB);
                return true;
            },
            // The import runs over the session's own link, while it is still up.
            [this](TPABX& pabx) {
                ++importacoes;
                importouNoLinkDaSessao = sessao != nullptr && &pabx == sessao->ClientePABX.get() &&
                                         pabx.FEstadoLink == elConectado;
                return true;
            },
        });
        sessao = s.get();
        return s;
    }
    SessaoPABX* sessao = nullptr;

    int RamaisGravados() const {
        Attachment att = Attachment::Conecta(unidadeParametros);
        Transaction tr(att, true);
        Statement st(tr, "SELECT COUNT(*) FROM DNSPABX WHERE PAB_CODIGO = ?");
        st.SetInt(0, kCodigo);
        Cursor c = st.Abre();
        return c.Proxima() ? c.GetInt(0) : -1;
    }
};

// Whether `esperadas` appear in `linhas` in that order.
::testing::AssertionResult NaOrdem(const std::vector<std::string>& linhas,
                                   const std::vector<std::string>& esperadas) {
    std::size_t i = 0;
    for (const auto& l : linhas)
        if (i < esperadas.size() && l.find(esperadas[i]) != std::string::npos) ++i;
    if (i == esperadas.size()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "missing, in order: " << esperadas[i];
}

TEST(SessaoPABXParte, SessaoCompletaTransfereEImportaPeloCaminhoDaUnidade) {
    for (const bool usb : {false, true}) {
        SCOPED_TRACE(usb ? "USB" : "FTP");
        SessaoParte p;
        EXIGE_BANCO(p.db);
        p.cenario.dnsNames = {{false, "Recepcao"}};
        p.cenario.dnsIndexes = {{2, 1001, 0}};
        if (usb) {
            // A drive that is there: its store folder exists.
            const std::string raiz = (p.pasta.Caminho() / "usb").string() + "/";
            std::filesystem::create_directories(raiz + "NORVIKA/AUDIOREC");
            p.unidade.ModoUSB = 1;
            p.unidade.RaizUSB = raiz;
            p.unidade.CaminhoUSB = raiz + "norvika/audiorec";
        }
        auto s = p.Cria();
        s->ProcessaPABX();

        EXPECT_EQ(s->FimSessao(), efConcluido);
        EXPECT_EQ(s->ClientePABX, nullptr);
        EXPECT_EQ(p.ganho, p.config.GanhoPadrao);
        EXPECT_EQ(p.volumes, (std::vector<std::int64_t>{p.cenario.sdTotal, p.cenario.sdTotal}));
        EXPECT_EQ(p.RamaisGravados(), 1);
        if (usb) {
            EXPECT_EQ(p.transferencias, 0);
            EXPECT_EQ(p.copiaUSB, std::vector<std::string>{p.unidade.RaizUSB});
        } else {
            EXPECT_EQ(p.transferencias, 1);
            EXPECT_TRUE(p.copiaUSB.empty());
        }
        EXPECT_EQ(p.importacoes, 1);
        EXPECT_TRUE(p.importouNoLinkDaSessao);
        EXPECT_TRUE(
            NaOrdem(p.linhas, {"Conectou ao PABX", "Login aceito", "Tratando versão PABX",
                               "Tratando volume SDCard", "Tratanto indices DNS", "Reconectando USB",
                               "Habilitado acesso às gravações", "Arquivos importados",
                               "Acesso às gravações desabilitado", "Fim verificação cartão"}));
        EXPECT_TRUE(p.alertas.empty());
        EXPECT_EQ(p.HistoricoDe(kCodigo).resultado, ResultadoSucesso);
        EXPECT_TRUE(p.Carimbado(kCodigo));
    }
}

// Another connection holds the unit's row past the statement limit: the
// card-state update is cancelled, and the run is not recorded as a success.
TEST(SessaoPABXParte, VolumeNaoGravadoNaoDeixaAExecucaoComoSucesso) {
    SessaoParte p;
    EXIGE_BANCO(p.db);
    p.volumeNoBanco = true;
    p.banco->DefineLimiteComandos(std::chrono::seconds(1));
    auto s = p.Cria();
    {
        Attachment outro = p.db.Conecta();
        Transaction tr(outro);
        Statement(tr, "UPDATE PABX SET PAB_SDCARDTOTAL = 0 WHERE PAB_CODIGO = 7").Executa();
        s->ProcessaPABX();
    }
    EXPECT_EQ(s->FimSessao(), efConcluido);
    EXPECT_EQ(p.importacoes, 1);
    EXPECT_EQ(p.HistoricoDe(kCodigo).resultado, ResultadoFalha);
}

TEST(SessaoPABXParte, RecusaSilencioOuTransferenciaFalhaTerminamSemImportar) {
    struct Caso {
        const char* nome;
        const char* senha;  // null: the unit's own
        const char* falha;  // simulator fault; null: none
        bool transfereOk;
        TFimSessao fim;
        int passo;           // the end's step (0: the session ran to its end)
        const char* linha;   // logged at the end
        const char* alerta;  // the alert line; null: none
        int transferencias;
    } casos[] = {
        {"login recusado", "errada", nullptr, true, efRecusado, epAguardaLogin, "Login recusado",
         "Recusada solicitação de configuração ao PABX", 0},
        {"versão sem resposta", nullptr, "version noreply", true, efTimeout, epAguardaVersao,
         "Timeout: sem resposta ao pedido de versão",
         "Não foi possível receber configurações do PABX", 0},
        {"transferência falha", nullptr, nullptr, false, efConcluido, 0,
         "Não foi possível transferir arquivos do servidor FTP ZIMB para a pasta", nullptr, 1},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        SessaoParte p;
        EXIGE_BANCO(p.db);
        p.config.PABXTimeOut = 2;
        p.transfereOk = c.transfereOk;
        std::vector<std::string> falhas;
        if (c.falha) falhas.emplace_back(c.falha);
        auto s = p.Cria(falhas);
        if (c.senha) p.unidade.KELVSenha = c.senha;
        s->ProcessaPABX();

        EXPECT_EQ(s->FimSessao(), c.fim);
        EXPECT_EQ(s->PassoFimSessao(), c.passo);
        EXPECT_EQ(s->ClientePABX, nullptr);
        EXPECT_EQ(p.transferencias, c.transferencias);
        EXPECT_EQ(p.importacoes, 0);
        EXPECT_TRUE(NaOrdem(p.linhas, {c.linha, "Fim verificação cartão"}));
        if (c.alerta) {
            EXPECT_EQ(p.alertas, std::vector<std::string>{c.alerta});
        } else {
            EXPECT_TRUE(p.alertas.empty());
        }
        EXPECT_EQ(p.HistoricoDe(kCodigo).resultado, ResultadoFalha);
        EXPECT_TRUE(p.Carimbado(kCodigo));
    }
}

}  // namespace
