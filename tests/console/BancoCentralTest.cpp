// A unit's database made through the server under the long work's limit: a
// database a console killed mid-creation left behind is made again rather
// than used, and a creation cut off by a server gone silent ends and leaves
// nothing that passes for a good database.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "MensageiroTeste.h"
#include "TesteConsole.h"
#include "common/db/Esquema.h"
#include "common/db/Instalacao.h"
#include "common/db/Script.h"
#include "console/Centrais.h"
#include "console/MDados.h"
#include "tests/support/ProxyTeste.h"

using namespace comum;
using namespace bd;
using namespace console;
using namespace std::chrono_literals;

namespace {

// What a unit database holds: user tables, procedures, generators, triggers,
// and the unit's PABX rows.
std::string Objetos(Attachment att) {
    Transaction tr(att, true);
    std::string r;
    for (const char* sql :
         {"SELECT COUNT(*) FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0",
          "SELECT COUNT(*) FROM RDB$PROCEDURES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0",
          "SELECT COUNT(*) FROM RDB$GENERATORS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0",
          "SELECT COUNT(*) FROM RDB$TRIGGERS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"}) {
        Statement st(tr, sql);
        auto c = st.Abre();
        r += (c.Proxima() ? std::to_string(c.GetInt(0)) : "?") + ";";
    }
    return r;
}

std::string Principal(const ProgramaTeste& p) {
    return PrincipalVistaDoServidor(
        MontaStringConexao(p.inst.srv.host, p.inst.srv.porta, p.inst.opcoes.alias));
}

void InsereCentral(const ProgramaTeste& p, int codigo) {
    Attachment att = p.Principal();
    Transaction tr(att);
    Statement st(tr, "INSERT INTO PABX (PAB_CODIGO, PAB_DESCRICAO) VALUES (?, 'Nova')");
    st.SetInt(0, codigo);
    st.Executa();
    tr.Commit();
}

}  // namespace

// What a console killed mid-creation leaves: the bare new file, or the file
// with the creation's first half. The next attempt makes it again, whole,
// and does not take it for a good one.
TEST(BancoCentral, BancoFeitoPelaMetadeEFeitoDeNovo) {
    ProgramaTeste p("bcmetade", {1});
    EXIGE_SERVIDOR(p.inst);
    const std::string completo = Objetos(p.Unidade(1));
    const std::vector<std::string> script = DivideScript(ScriptBancoPABX(Principal(p)));
    struct Caso {
        const char* nome;
        std::size_t comandos;  // of the creation's script run before the kill
        bool marca;            // the creation's first step was done
    };
    const Caso casos[] = {{"bare file", 0, false}, {"first half", script.size() / 2, true}};
    MensageiroTeste msg;
    MDados dados(msg);
    std::string erro;
    ASSERT_TRUE(dados.ConectaBancoDados(erro)) << erro;
    int codigo = 40;
    for (const Caso& caso : casos) {
        ++codigo;
        InsereCentral(p, codigo);
        {
            Attachment att = Attachment::Cria(p.inst.Unidade(codigo));
            if (caso.marca) att.Executa("CREATE SEQUENCE GEN_BASE_INCOMPLETA");
            for (std::size_t i = 0; i < caso.comandos; ++i)
                att.Executa(script[i], TextoSecreto{p.inst.opcoes.senha});
            att.Desconecta();
        }
        EXPECT_EQ(PreparaBancoCentral(dados, codigo), "") << caso.nome;
        EXPECT_EQ(Objetos(p.Unidade(codigo)), completo) << caso.nome;
        Attachment u = p.Unidade(codigo);
        Transaction tr(u, true);
        Statement st(tr, "SELECT COUNT(*) FROM PABX WHERE PAB_CODIGO = ?");
        st.SetInt(0, codigo);
        auto c = st.Abre();
        ASSERT_TRUE(c.Proxima());
        EXPECT_EQ(c.GetInt(0), 1) << caso.nome;
    }
    dados.Desconecta();
}

// The server goes silent while the database is being made. The creation's
// limit gives the connection up (the server answers neither the work nor
// its cancel) and the creation ends with an error instead of waiting for as
// long as the network takes; what it left on the server is made again,
// whole, by the next attempt, never taken for a good database.
TEST(BancoCentral, CriacaoCortadaPorServidorMudoEFeitaDeNovo) {
    ProgramaTeste p("bccortada", {1});
    EXIGE_SERVIDOR(p.inst);
    const std::string completo = Objetos(p.Unidade(1));
    const int codigo = 51;
    InsereCentral(p, codigo);
    // The test server listens on the loopback.
    std::optional<redeteste::ProxyTeste> rede;
    rede.emplace(static_cast<std::uint16_t>(p.inst.srv.porta), redeteste::ProxyTeste::Modo::Direto);
    const ParametrosConexao direto = p.inst.Unidade(codigo);
    ParametrosConexao pelaRede = direto;
    pelaRede.banco =
        MontaStringConexao("127.0.0.1", rede->Porta(),
                           (p.inst.opcoes.pastaDados / NomeArquivoBancoPABX(codigo)).string());
    std::atomic<bool> fim{false};
    bool criado = false;
    std::string erro;
    std::thread cria([&] {
        try {
            criado = CriaBancoPABX(pelaRede, codigo, Principal(p), 1s);
        } catch (const std::exception& e) {
            erro = e.what();
        }
        fim = true;
    });
    // Silent once the creation's script has begun.
    const bool comecou = EsperaAte([&] {
        if (fim) return true;
        try {
            Attachment att = Attachment::Conecta(direto);
            Transaction tr(att, true);
            Statement st(tr, "SELECT FIRST 1 1 FROM RDB$RELATIONS WHERE "
                             "COALESCE(RDB$SYSTEM_FLAG, 0) = 0");
            return st.Abre().Proxima();
        } catch (const FirebirdError&) {
            return false;
        }
    });
    rede->Cala();
    const auto inicio = std::chrono::steady_clock::now();
    const bool terminou = EsperaAte([&] { return fim.load(); }, 40000);
    const auto duracao = std::chrono::steady_clock::now() - inicio;
    // The server sees the silent connection gone.
    rede.reset();
    cria.join();
    ASSERT_TRUE(comecou);
    ASSERT_TRUE(terminou) << "the creation waited on the silent server";
    EXPECT_LT(duracao, 30s);
    EXPECT_FALSE(criado);
    EXPECT_FALSE(erro.empty());

    EXPECT_TRUE(CriaBancoPABX(direto, codigo, Principal(p), 600s));
    EXPECT_EQ(Objetos(p.Unidade(codigo)), completo);
}
