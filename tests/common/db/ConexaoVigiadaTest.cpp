// A watched connection (ParametrosConexao::vigia) against a server that goes
// silent, behind a proxy that stops passing packets: the attachment and each
// call end within the watcher's limit as a lost connection, and a watcher
// brought forward ends a call already waiting.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "common/db/Firebird.h"
#include "common/db/VigiaComandos.h"
#include "tests/support/BancoTeste.h"
#include "tests/support/ProxyBancoTeste.h"

using namespace bd;
using Modo = ProxyBancoTeste::Modo;
using namespace std::chrono_literals;

namespace {

// Far below the minutes (or forever) the client waits on its own, far above
// the watcher's few seconds.
constexpr auto kFolga = 40s;

struct CasoSilencio {
    const char* nome;
    bool conectaAntes;  // attached while the proxy still passed everything
    Modo modo;
};

}  // namespace

TEST(ConexaoVigiada, ASilentServerEndsTheAttachmentOrTheCallAsALostConnection) {
    BancoTemporario banco("vigiada", "CREATE TABLE T (N INTEGER);");
    if (!banco.Pronto()) SEM_SERVIDOR_TESTE() << "no test database server (run scripts/test)";
    const CasoSilencio casos[] = {
        {"server silent after its first reply", false, Modo::MudoAposPrimeiraResposta},
        {"server frozen before the attachment", false, Modo::Congelado},
        {"server frozen in the middle of the work", true, Modo::Congelado},
        {"server silent after the attachment's first reply", true, Modo::MudoAposPrimeiraResposta},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        ProxyBancoTeste proxy(banco.srv.host, banco.srv.porta);
        ParametrosConexao p = banco.conexao;
        p.banco = proxy.Servidor() + ":" + banco.arquivo;
        p.vigia = std::make_shared<VigiaComandos>(2s, 2s);

        std::optional<Attachment> att;
        if (caso.conectaAntes) att.emplace(Attachment::Conecta(p));
        proxy.DefineModo(caso.modo);
        const auto inicio = std::chrono::steady_clock::now();
        try {
            if (!att) att.emplace(Attachment::Conecta(p));
            Transaction tr(*att);
            Statement st(tr, "INSERT INTO T (N) VALUES (?)");
            st.SetInt(0, 1).Executa();
            tr.Commit();
            ADD_FAILURE() << "the work went through a silent server";
        } catch (const FirebirdError& e) {
            EXPECT_TRUE(e.ConexaoPerdida()) << e.what();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - inicio, kFolga);
        att.reset();
    }
    // Attachments given up on are left to the client library until their
    // server answers or their connection breaks: the proxies are gone now.
    for (int i = 0; i < 300 && AtaquesPendentes() > 0; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(AtaquesPendentes(), 0);
}

TEST(ConexaoVigiada, AWatcherBroughtForwardEndsACallAlreadyWaiting) {
    BancoTemporario banco("antecipa", "CREATE TABLE T (N INTEGER);");
    if (!banco.Pronto()) SEM_SERVIDOR_TESTE() << "no test database server (run scripts/test)";
    ProxyBancoTeste proxy(banco.srv.host, banco.srv.porta);
    ParametrosConexao p = banco.conexao;
    p.banco = proxy.Servidor() + ":" + banco.arquivo;
    auto vigia = std::make_shared<VigiaComandos>(10min, 2s);
    p.vigia = vigia;
    Attachment att = Attachment::Conecta(p);
    proxy.DefineModo(Modo::Congelado);
    std::thread antecipa([&] {
        std::this_thread::sleep_for(1s);
        vigia->Antecipa(1s);
    });
    const auto inicio = std::chrono::steady_clock::now();
    EXPECT_THROW(
        {
            Transaction tr(att);
            tr.Executa("INSERT INTO T (N) VALUES (1)");
        },
        FirebirdError);
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, kFolga);
    antecipa.join();
    EXPECT_EQ(vigia->Limite(), 1s);
}
