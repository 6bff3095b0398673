// The watchdog against the real server, reached through a proxy that can go
// silent: a cancelled lock wait and a large write cut off (which the server
// answers only once it has undone it) keep their connection; a server that
// answers nothing any more, not even a new connection, has it closed.

#include "common/db/VigiaComandos.h"

#include <chrono>
#include <optional>
#include <thread>

#include "tests/support/ProxyTeste.h"
#include "tests/support/BancoTeste.h"

using namespace bd;
using redeteste::ProxyTeste;

namespace {

class VigiaComandosTest : public BancoTeste {
  protected:
    // Ends the attachments other than the test's own (a closed connection
    // whose statement the server still runs), so that the database can go.
    void EncerraOutrasConexoes() {
        const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            int restam = 0;
            {
                Transaction tr(Db());
                tr.Executa(
                    "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                    "AND MON$SYSTEM_FLAG = 0");
                {
                    Statement st(tr, "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID "
                                     "<> CURRENT_CONNECTION AND MON$SYSTEM_FLAG = 0");
                    Cursor c = st.Abre();
                    if (c.Proxima()) restam = c.GetInt(0);
                }
                tr.Commit();
            }
            if (restam == 0 || std::chrono::steady_clock::now() > limite) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
};

enum class Situacao { EsperaTrava, EscritaGrandeCortada, ServidorMudo };

}  // namespace

TEST_F(VigiaComandosTest, FechaAConexaoSoQuandoOServidorNaoResponde) {
    Db().Executa("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER, TX VARCHAR(200))");
    Db().Executa("INSERT INTO T (ID, V, TX) VALUES (-1, 0, '')");
    // Inserts until it is cancelled: undoing what it wrote takes the server
    // a good part of the time it ran.
    const std::string escritaSemFim =
        "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (1 = 1) DO BEGIN "
        "INSERT INTO T (ID, V, TX) VALUES (:I, :I, LPAD('', 200, 'x')); I = I + 1; END END";
    const std::string esperaTrava = "UPDATE T SET V = 2 WHERE ID = -1";

    struct Caso {
        const char* nome;
        Situacao situacao;
        bool fecha;
    } casos[] = {
        {"lock wait", Situacao::EsperaTrava, false},
        {"large write cut off", Situacao::EscritaGrandeCortada, false},
        {"server silent", Situacao::ServidorMudo, true},
    };
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.nome);
        ProxyTeste proxy(static_cast<std::uint16_t>(servidor_.porta), ProxyTeste::Modo::Direto);
        ParametrosConexao viaProxy = params_;
        viaProxy.banco = MontaStringConexao("127.0.0.1", proxy.Porta(), arquivo_);

        // Another program holds the row the waits are for.
        Attachment outra = NovaConexao();
        std::optional<Transaction> segura;
        if (k.situacao != Situacao::EscritaGrandeCortada) {
            segura.emplace(outra);
            segura->Executa("UPDATE T SET V = 1 WHERE ID = -1");
        }

        // A short close wait, so that an undo the server is still busy with
        // would have been cut off.
        VigiaComandos vigia(std::chrono::seconds(2), std::chrono::milliseconds(300));
        vigia.DefineVerificacao(viaProxy, std::chrono::seconds(3));
        Attachment att = Attachment::Conecta(viaProxy);
        std::thread calador;
        if (k.situacao == Situacao::ServidorMudo)
            calador = std::thread([&proxy] {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                proxy.Cala();
            });

        const auto inicio = std::chrono::steady_clock::now();
        std::optional<FirebirdError> erro;
        bool fechou = false;
        {
            auto guarda = vigia.Vigia(att.Interface());
            {
                Transaction tr(att);
                try {
                    tr.Executa(k.situacao == Situacao::EscritaGrandeCortada ? escritaSemFim
                                                                            : esperaTrava);
                    tr.Commit();
                } catch (const FirebirdError& e) {
                    guarda.Respondeu();
                    erro = e;
                }
            }
            EXPECT_TRUE(guarda.Disparou());
            fechou = guarda.Fechou();
        }
        const auto levou = std::chrono::steady_clock::now() - inicio;
        if (calador.joinable()) calador.join();
        if (segura) segura->Rollback();

        ASSERT_TRUE(erro.has_value()) << "the work outlived its limit";
        EXPECT_EQ(fechou, k.fecha) << erro->what();
        EXPECT_LT(levou, std::chrono::seconds(60));
        if (k.fecha) {
            EXPECT_TRUE(erro->ConexaoPerdida()) << erro->what();
        } else {
            EXPECT_TRUE(erro->Cancelada()) << erro->what();
            // The connection is still good for the next work.
            EXPECT_NO_THROW(att.Executa("UPDATE T SET V = 3 WHERE ID = -1"));
        }
        try {
            att.Desconecta();
        } catch (const FirebirdError&) {
        }
        EncerraOutrasConexoes();
    }
}
