// The recording service as a program with a unit in its download window:
// killed (SIGKILL) while a run talks to the unit, and started again. The
// killed run's statistics row is closed as failed and the unit, not stamped,
// runs again in the same window. Rows that killed runs left behind are
// closed as failed at the start, and a run alive is never touched.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <thread>

#include "common/CifraTexto.h"
#include "common/IniFile.h"
#include "tests/support/InstalacaoTeste.h"
#include "tests/support/PastaTemporaria.h"
#include "common/Processos.h"
#include "tools/pabx-sim/Simulator.h"

using namespace comum;
using namespace bd;

namespace {

using namespace std::chrono_literals;

struct Execucao {
    int resultado, operacao;
};

std::vector<Execucao> Execucoes(const InstalacaoTeste& inst) {
    std::vector<Execucao> r;
    Attachment att = Attachment::Conecta(inst.Principal());
    Transaction tr(att, true);
    Statement st(tr, "SELECT DWN_RESULTADO, DWN_OPERATUAL FROM DWNHISTORY WHERE PAB_CODIGO = 7 "
                     "ORDER BY DWN_DTINIDOWN");
    Cursor c = st.Abre();
    while (c.Proxima()) r.push_back({c.GetInt(0), c.GetInt(1)});
    return r;
}

bool Carimbado(const InstalacaoTeste& inst) {
    Attachment att = Attachment::Conecta(inst.Principal());
    Transaction tr(att, true);
    Statement st(tr, "SELECT PAB_DTULTDOWN FROM PABX WHERE PAB_CODIGO = 7");
    Cursor c = st.Abre();
    return c.Proxima() && !c.IsNull(0);
}

template <typename F> bool Espera(F condicao, std::chrono::seconds limite) {
    const auto fim = std::chrono::steady_clock::now() + limite;
    while (std::chrono::steady_clock::now() < fim) {
        if (condicao()) return true;
        std::this_thread::sleep_for(200ms);
    }
    return condicao();
}

// The service's program folder and unit 7, a USB-attached unit of the
// simulator without a drive, in its download window all day. Its runs hang
// waiting for the login until the simulator's faults are cleared.
struct Unidade7 {
    PastaTemporaria home, store;
    pabxsim::Scenario cenario;
    std::unique_ptr<pabxsim::Simulator> sim;
    OpcoesProcesso opcoes{
        {}, {"VERUZADU_HOME=" + home.Caminho().string()}, home.Caminho() / "saida.txt"};

    Unidade7(const InstalacaoTeste& inst, int deslocamentoPorta) {
        cenario.store = store.Caminho();
        sim = std::make_unique<pabxsim::Simulator>(cenario);
        sim->Start();
        sim->AddFault("* noreply");
        {
            IniFile ini(home.Caminho() / "VERUZADU.INI");
            ini.WriteString("BD", "Server", inst.srv.Servidor());
            ini.WriteString("BD", "Alias", inst.opcoes.alias);
            ini.WriteBool("Log", "Info", true);
            ini.WriteBool("Log", "Erro", true);
            ini.WriteInteger("Veruzadu", "Porta", 52000 + (::getpid() + deslocamentoPorta) % 1000);
            ini.WriteInteger("Veruzadu", "TempoVerDownload", 1);
            ini.WriteInteger("Veruzadu", "PABXTimeOut", 60);
        }
        Attachment att = Attachment::Conecta(inst.Principal());
        Transaction tr(att);
        Statement st(tr,
                     "INSERT INTO PABX (PAB_CODIGO, PAB_DESCRICAO, PAB_KELVENDERIP, PAB_KELVPORTA, "
                     "PAB_KELVSENHA, PAB_USB_ZIMB, PAB_USBWAIT, PAB_ULTVERIFSDC) "
                     "VALUES (7, 'Reinicio', '127.0.0.1', ?, ?, 1, 0, CURRENT_TIMESTAMP)");
        st.SetInt(0, sim->Port()).SetText(1, CriptografaTexto(cenario.password)).Executa();
        Statement janela(
            tr,
            "INSERT INTO DOWNPABX (PAB_CODIGO, DOW_HORAINI, DOW_HORAFIM) VALUES (7, '00:00', '')");
        janela.Executa();
        tr.Commit();
    }
    // Waits until unit 7's one run is under way (connected to the unit).
    bool ExecucaoEmCurso(const InstalacaoTeste& inst) const {
        return Espera(
            [&] {
                auto e = Execucoes(inst);
                return e.size() == 1 && e[0].operacao >= 3;
            },
            90s);
    }
    std::string LogDoServico() const {
        return LeTudo(home.Caminho() / ("GRV" + FormataDataHora(Agora(), "yyyymm") + ".LOG"));
    }
};

TEST(ReinicioPelmoran, MortoDuranteUmaExecucaoFechaALinhaEBaixaDeNovo) {
    InstalacaoTeste inst{"dwnkill"};
    EXIGE_SERVIDOR(inst);
    // The first run hangs waiting for the login; the second, without a
    // drive, goes through the whole dialogue and transfers nothing.
    Unidade7 u(inst, 0);
    const auto& home = u.home;
    auto& sim = *u.sim;
    const OpcoesProcesso& opcoes = u.opcoes;

    {
        ProcessoFilho servico({PELMORAN_EXE}, opcoes);
        ASSERT_TRUE(servico.Iniciado());
        ASSERT_TRUE(u.ExecucaoEmCurso(inst)) << LeTudo(home.Caminho() / "saida.txt");
        servico.Sinaliza(SIGKILL);
        int status = 0;
        ASSERT_TRUE(servico.Aguarda(30s, status));
    }
    auto e = Execucoes(inst);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].resultado, 0);
    const int operacaoMorta = e[0].operacao;
    EXPECT_FALSE(Carimbado(inst));

    sim.ClearFaults();
    ProcessoFilho servico({PELMORAN_EXE}, opcoes);
    ASSERT_TRUE(servico.Iniciado());
    // The unit runs again in its window and this time ends its run (stamped).
    EXPECT_TRUE(Espera([&] { return Carimbado(inst); }, 120s))
        << LeTudo(home.Caminho() / "saida.txt");
    servico.Sinaliza(SIGTERM);
    int status = 0;
    EXPECT_TRUE(servico.Aguarda(90s, status));

    e = Execucoes(inst);
    ASSERT_GE(e.size(), 2u) << LeTudo(home.Caminho() /
                                      ("GRV" + FormataDataHora(Agora(), "yyyymm") + ".LOG"))
                            << LeTudo(home.Caminho() / "PABX007" /
                                      ("IMP" + FormataDataHora(Agora(), "yyyymm") + ".LOG"));
    EXPECT_EQ(e[0].resultado, 2);
    EXPECT_EQ(e[0].operacao, operacaoMorta);
    const std::string imp =
        LeTudo(home.Caminho() / "PABX007" / ("IMP" + FormataDataHora(Agora(), "yyyymm") + ".LOG"));
    EXPECT_NE(e[1].resultado, 0);
    // This time the unit answered: the run went past the login.
    EXPECT_NE(imp.find("Login aceito"), std::string::npos);
    EXPECT_NE(imp.find("Início verificação cartão"), std::string::npos);
    EXPECT_NE(imp.find("Fim verificação cartão"), std::string::npos);
}

// Rows as killed runs leave them, some written while the database was away
// (their last values were only in the killed process): a run still
// "running", and one whose transfer ended as a success and whose import never
// ended, would read for ever as running or as a success. The start closes
// both as failed and says why; ended runs keep their result. The run alive
// under the service is never touched: a second service on the same folder is
// refused before it reaches the database.
TEST(ReinicioPelmoran, ExecucoesNaoConcluidasFechamComoFalhaNoInicioEAVivaNaoETocada) {
    InstalacaoTeste inst{"dwnaberta"};
    EXIGE_SERVIDOR(inst);
    Unidade7 u(inst, 500);  // its run stays alive, waiting for the login

    struct Caso {
        int unidade, resultado, operacao;
        DataHora fimDown, fimImp;  // empty: NULL
        int esperado;
        const char* motivo;  // the start's line for it; null: none
    };
    const DataHora fimDown{2026, 12, 10, 8, 10, 0, 0}, fimImp{2026, 12, 10, 8, 20, 0, 0};
    const Caso casos[] = {
        {20, 0, 12, {}, {}, 2, "a execução não terminou"},
        {21, 1, 15, fimDown, {}, 2, "a importação não terminou"},
        {22, 1, 17, fimDown, fimImp, 1, nullptr},
        {23, 2, 14, fimDown, {}, 2, nullptr},
        {24, 1, 17, {}, fimImp, 1, nullptr},
    };
    {
        Attachment att = Attachment::Conecta(inst.Principal());
        Transaction tr(att);
        for (const Caso& c : casos) {
            Statement st(tr, "INSERT INTO DWNHISTORY (PAB_CODIGO, DWN_DTINIDOWN, DWN_RESULTADO, "
                             "DWN_OPERATUAL, DWN_DTFIMDOWN, DWN_DTFIMIMP) "
                             "VALUES (?, '2026-12-10 08:00:00', ?, ?, ?, ?)");
            st.SetInt(0, c.unidade).SetInt(1, c.resultado).SetInt(2, c.operacao);
            for (unsigned i : {3u, 4u}) {
                const DataHora& data = i == 3 ? c.fimDown : c.fimImp;
                if (data.Vazia())
                    st.SetNull(i);
                else
                    st.SetTimestamp(i, data);
            }
            st.Executa();
        }
        tr.Commit();
    }

    ProcessoFilho servico({PELMORAN_EXE}, u.opcoes);
    ASSERT_TRUE(servico.Iniciado());
    ASSERT_TRUE(u.ExecucaoEmCurso(inst))
        << u.LogDoServico() << LeTudo(u.home.Caminho() / "saida.txt");

    const std::string log = u.LogDoServico();
    for (const Caso& c : casos) {
        SCOPED_TRACE("unit " + std::to_string(c.unidade));
        Attachment att = Attachment::Conecta(inst.Principal());
        Transaction tr(att, true);
        Statement st(tr,
                     "SELECT DWN_RESULTADO, DWN_OPERATUAL FROM DWNHISTORY WHERE PAB_CODIGO = ?");
        st.SetInt(0, c.unidade);
        Cursor cur = st.Abre();
        ASSERT_TRUE(cur.Proxima());
        EXPECT_EQ(cur.GetInt(0), c.esperado);
        EXPECT_EQ(cur.GetInt(1), c.operacao);  // the step it stopped at stays
        const std::string linha = "PABX: " + std::to_string(c.unidade) + " ";
        const auto pos = log.find(linha);
        if (c.motivo == nullptr) {
            EXPECT_EQ(pos, std::string::npos) << log;
        } else if (pos == std::string::npos) {
            ADD_FAILURE() << "no line for the unit in:\n" << log;
        } else {
            const std::string resto = log.substr(pos, log.find('\n', pos) - pos);
            EXPECT_NE(resto.find("10/12/2026 08:00:00"), std::string::npos) << resto;
            EXPECT_NE(resto.find(c.motivo), std::string::npos) << resto;
        }
    }

    // A second service on the folder, while unit 7's run is alive.
    const auto segundo = ExecutaProcesso(
        {PELMORAN_EXE}, OpcoesProcesso{{}, {"VERUZADU_HOME=" + u.home.Caminho().string()}, {}, {}});
    EXPECT_EQ(segundo.codigoSaida, 1);
    auto e = Execucoes(inst);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].resultado, 0);
    int status = 0;
    EXPECT_FALSE(servico.Terminou(status));
    servico.Sinaliza(SIGKILL);
    EXPECT_TRUE(servico.Aguarda(30s, status));
}

}  // namespace
