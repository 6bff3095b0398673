// Deletion of recordings by period against the real server: the checks and
// the question, the statistics, each filter with the rows it must and must not
// remove, counts by affected rows, and a failing statement rolled back.

#include "MensageiroTeste.h"
#include "TesteConsole.h"
#include "console/ApagaRegistros.h"
#include "console/MDados.h"

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace comum;
using namespace bd;
using namespace console;

namespace {

// Builds a DataHora from a date and a time that defaults to noon, with the seventh field always 0.
// For example, D(2014, 3, 15) is 15 March 2014 at 12:00:00.
DataHora D(int a, int m, int d, int h = 12, int n = 0, int s = 0) { return {a, m, d, h, n, s, 0}; }

// Fixture for the tests that need the server. Each test gets its own program, named "apg" plus the
// running test's name, with unit 1. SetUp seeds unit 1 with two groups, one contact and five
// recordings before the body runs.
struct BaseApaga : ::testing::Test {
    ProgramaTeste p{
        std::string("apg") + ::testing::UnitTest::GetInstance()->current_test_info()->name(), {1}};
    MensageiroTeste msg;
    std::unique_ptr<MDados> dados;
    std::unique_ptr<Attachment> unidade;
    void SetUp() override {
        // GTEST_SKIP in SetUp also skips the body, so a machine without the server reports these
        // tests as skipped, not failed.
        if (!p.Pronta()) GTEST_SKIP() << "no test server (run through scripts/test)";
        dados = std::make_unique<MDados>(msg);
        std::string erro;
        // A fatal failure here ends SetUp, and gtest then skips the test body.
        ASSERT_TRUE(dados->ConectaBancoDados(erro)) << erro;
        dados->ConectaBasePABX(1);
        // unidade is a direct attachment to unit 1's database, kept apart from dados; Insere and
        // Restantes use it to write and read rows.
        unidade = std::make_unique<Attachment>(p.Unidade(1));
        Attachment adm = p.Admin();
        adm.Executa("INSERT INTO GRUPO VALUES (1, 'Vendas')");
        adm.Executa("INSERT INTO GRUPO VALUES (2, 'Outra central')");
        // The fourth column is the unit, so group 1 holds extension 201 for unit 1. A Grupo filter
        // on "Vendas" therefore reaches the recordings of 201, which are codes 1 and 5.
        adm.Executa("INSERT INTO GRPRAMAL VALUES (1, '201', 'Ana', 1)");
        // Another unit's group holds 202: its name must not delete this unit's 202.
        adm.Executa("INSERT INTO GRPRAMAL VALUES (2, '202', NULL, 2)");
        // Contact 7 is named with an apostrophe, doubled for SQL, and has identifier 99. It owns
        // recordings 2 and 4, and the Cliente and CNPJ filters find it by name or by identifier.
        adm.Executa("INSERT INTO CLIENTE (CLI_CODIGO, CLI_DESCRICAO, CLI_IDENTIFICADOR) VALUES (7, "
                    "'D''Ávila', '99')");
        // Codes: 1-4 in March (types 1, 2, 0, 1), 5 in April.
        Insere(1, D(2014, 3, 1, 0, 0, 0), 1, "201", "4830", 0);
        Insere(2, D(2014, 3, 15), 2, "202", "4899", 7);
        // Code 1 sits on the first second of March and code 3 on the last, so both lie inside
        // Marco's period, while code 5, at the first second of April, lies outside. Code 3's
        // extension "2010" begins with "201", and its phone begins with a literal "%".
        Insere(3, D(2014, 3, 31, 23, 59, 59), 0, "2010", "%48", 0);
        Insere(4, D(2014, 3, 20), 1, "202", "1148", 7);
        Insere(5, D(2014, 4, 1, 0, 0, 0), 1, "201", "4830", 0);
    }
    void TearDown() override {
        unidade.reset();
        if (dados) dados->Desconecta();
    }
    // Inserts one recording into unit 1 and commits it at once, before dados reads. PAB_CODIGO is
    // always 1, and GRV_IDFILE is the code as text, so code 3 gets "3".
    void Insere(int codigo, DataHora d, int tipo, const std::string& ramal, const std::string& fone,
                int cliente) {
        Transaction tr(*unidade);
        Statement st(
            tr,
            "INSERT INTO GRAVACAO (GRV_CODIGO, PAB_CODIGO, GRV_DATAGRV, GRV_IDFILE, GRV_TPLIGA, "
            "GRV_RAMGRAVADO, GRV_DESTINO, CLI_CODIGO) VALUES (?, 1, ?, ?, ?, ?, ?, ?)");
        // Parameters are numbered from 0 in the order of the question marks.
        st.SetInt(0, codigo).SetTimestamp(1, d).SetText(2, std::to_string(codigo)).SetInt(3, tipo);
        st.SetText(4, ramal).SetText(5, fone).SetInt(6, cliente);
        st.Executa();
        tr.Commit();
    }
    // Returns the codes left in unit 1 in ascending order, so the result compares directly with
    // the sorted vectors of the cases.
    std::vector<int> Restantes() {
        Transaction tr(*unidade, true);
        Statement st(tr, "SELECT GRV_CODIGO FROM GRAVACAO ORDER BY 1");
        std::vector<int> r;
        for (Cursor c = st.Abre(); c.Proxima();) r.push_back(c.GetInt(0));
        return r;
    }
};

// Builds a request over the whole of March 2014, from 01/03 00:00:00 to 31/03 23:59:59, which
// takes in codes 1 to 4 but not 5. The three flags choose originated, received and internal calls.
// palavraFiltro is the word the messages use for the filter, as in "do Grupo".
PedidoApagamento Marco(bool ori, bool rec, bool inte, FiltroApagamento f = FiltroApagamento::Nenhum,
                       std::string item = "") {
    PedidoApagamento p;
    p.originadas = ori;
    p.recebidas = rec;
    p.internas = inte;
    p.inicio = D(2014, 3, 1, 0, 0, 0);
    p.fim = D(2014, 3, 31, 23, 59, 59);
    p.filtro = f;
    p.item = std::move(item);
    p.palavraFiltro = "Grupo";
    return p;
}

// One deletion and what it must leave: the counts by type and the codes left.
struct CasoApagamento {
    const char* nome;
    PedidoApagamento pedido;
    // Counts removed by type, in the order originadas, recebidas, internas; in the seeded rows
    // these are GRV_TPLIGA 1, 2 and 0. For example, internas alone removes code 3 and gives {0, 0,
    // 1}.
    std::array<long long, 3> removidas;
    std::vector<int> restantes;
};

}  // namespace

TEST(ApagaRegistros, VerificacoesEPergunta) {
    PedidoApagamento p = Marco(false, false, false);
    // With no call type chosen the check fails with this message; an empty string means the
    // request passes.
    EXPECT_EQ(VerificaPedido(p), "Selecione um tipo de ligação");
    p.internas = true;
    EXPECT_EQ(VerificaPedido(p), "");
    p.fim = p.inicio;  // equal is allowed
    EXPECT_EQ(VerificaPedido(p), "");
    // Compared as times, not as "dd/mm/yy" text: 31/01 lies before 01/02.
    p.inicio = D(2014, 1, 31, 0, 0, 0);
    p.fim = D(2014, 2, 1, 0, 0, 0);
    EXPECT_EQ(VerificaPedido(p), "");
    std::swap(p.inicio, p.fim);
    EXPECT_EQ(VerificaPedido(p), "Data de início deve ser anterior à data de fim");
    // An item made only of spaces counts as no item for the Grupo filter.
    p = Marco(true, false, false, FiltroApagamento::Grupo, "  ");
    EXPECT_EQ(VerificaPedido(p), "Selecione o Grupo para o qual deseja remover as gravações");

    p = Marco(false, false, true, FiltroApagamento::Grupo, " Vendas ");
    // The question trims the item, so " Vendas " shows as "Vendas", and it writes the period with
    // two-digit years.
    EXPECT_EQ(
        TextoConfirmacao(p),
        "Confirma a remoção das gravações selecionadas  do Grupo \"Vendas\" do período de "
        "01/03/14 00:00:00 a 31/03/14 23:59:59 ?\n\nATENÇÃO: as informações apagadas NÃO poderão "
        "ser recuperadas");
    // Detalhe joins the count, the period and, when a filter is set, the trimmed item.
    EXPECT_EQ(ResultadoApagamento::Detalhe(2, p),
              "2 registros 01/03/14 00:00:00 - 31/03/14 23:59:59 Vendas");
    // An item typed without a filter is not part of the deletion, nor of its detail.
    p.filtro = FiltroApagamento::Nenhum;
    EXPECT_EQ(ResultadoApagamento::Detalhe(2, p),
              "2 registros 01/03/14 00:00:00 - 31/03/14 23:59:59");
}

TEST_F(BaseApaga, ResumoPorTipo) {
    // The summary holds one entry per type, in the order type 1, type 2, type 0. Type 1 has codes
    // 1, 4 and 5, dated from 01/03/2014 to 01/04/2014, which gives a count of 3.
    const auto r = CarregaResumoRegistros(*dados);
    EXPECT_EQ(r[0].primeiro, "01/03/2014");
    EXPECT_EQ(r[0].ultimo, "01/04/2014");
    EXPECT_EQ(r[0].quantidade, "3");
    EXPECT_EQ(r[1].quantidade, "1");
    EXPECT_EQ(r[2].primeiro, "31/03/2014");
    // ConsultaResumoRegistros takes a GRV_TPLIGA value and an aggregate. Type 2 has only code 2,
    // dated 15 March. Type 5 has no rows, which gives "-" for a date and "0" for the count.
    EXPECT_EQ(ConsultaResumoRegistros(*dados, 2, "MIN"), "15/03/2014");
    EXPECT_EQ(ConsultaResumoRegistros(*dados, 2, "COUNT"), "1");
    EXPECT_EQ(ConsultaResumoRegistros(*dados, 5, "MAX"), "-");
    EXPECT_EQ(ConsultaResumoRegistros(*dados, 5, "COUNT"), "0");
    // The proposed start is the earliest first date among the types, at midnight. With an empty
    // summary it is the given day at midnight, so 15:00 becomes 00:00:00.
    EXPECT_EQ(DataInicialApagamento(r, D(2026, 1, 1)), D(2014, 3, 1, 0, 0, 0));
    EXPECT_EQ(DataInicialApagamento({}, D(2026, 1, 1, 15)), D(2026, 1, 1, 0, 0, 0));
}

TEST_F(BaseApaga, CadaFiltroApagaSoOQueDeve) {
    using V = std::vector<int>;
    using C = std::array<long long, 3>;
    // The cases run in order on the same rows, so each sees what the earlier ones left and the
    // remaining codes build up. Codes 3 and 6 go first, then 1, then 2, then 4, leaving 5.
    const CasoApagamento casos[] = {
        {"telefone % is a character", Marco(true, true, true, FiltroApagamento::Telefone, "%"),
         C{0, 0, 0}, V{1, 2, 4, 5}},
        {"ramal exact", Marco(true, true, true, FiltroApagamento::Ramal, "201"), C{1, 0, 0},
         V{2, 4, 5}},
        {"other unit's group", Marco(true, true, true, FiltroApagamento::Grupo, "Outra central"),
         C{0, 0, 0}, V{2, 4, 5}},
        {"cliente", Marco(false, true, false, FiltroApagamento::Cliente, "D'Ávila"), C{0, 1, 0},
         V{4, 5}},
        {"telefone prefix", Marco(true, true, true, FiltroApagamento::Telefone, "11"), C{1, 0, 0},
         V{5}},
    };
    Insere(6, D(2014, 3, 2), 0, "x", "%48", 0);  // "%48" itself, deleted by the first case
    for (const auto& c : casos) {
        const ResultadoApagamento r = ApagaRegistros(*dados, 1, c.pedido);
        EXPECT_TRUE(r.ok) << c.nome << ": " << r.erro;
        // The "%" case removes codes 3 and 6, both internal with phone "%48", while every other
        // phone stays. Its count is therefore checked here as {0, 0, 2}.
        if (std::string(c.nome) == "telefone % is a character") {
            EXPECT_EQ(r.removidas, (C{0, 0, 2})) << c.nome;
            continue;
        }
        // Ramal "201" removes code 1 only. The other unit's group removes nothing, though it holds
        // 202. The contact, with recebidas alone, removes code 2 (type 2) but not code 4 (type 1).
        // The phone prefix "11" removes code 4, whose phone is "1148".
        EXPECT_EQ(r.removidas, c.removidas) << c.nome;
        EXPECT_EQ(Restantes(), c.restantes) << c.nome;
    }
}

TEST_F(BaseApaga, TiposPeriodoEGrupoDestaCentral) {
    // Internal calls alone in March are code 3 only.
    ResultadoApagamento r = ApagaRegistros(*dados, 1, Marco(false, false, true));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.removidas, (std::array<long long, 3>{0, 0, 1}));
    EXPECT_EQ(Restantes(), (std::vector<int>{1, 2, 4, 5}));

    // An unknown group deletes nothing and says so.
    r = ApagaRegistros(*dados, 1, Marco(true, true, true, FiltroApagamento::Grupo, "Nenhum"));
    EXPECT_FALSE(r.ok);
    // The error text carries the group name that was typed.
    EXPECT_NE(r.erro.find("Nenhum"), std::string::npos);
    EXPECT_EQ(Restantes(), (std::vector<int>{1, 2, 4, 5}));

    // Vendas holds 201, whose March recording is code 1; code 5 is also 201 but falls in April.
    r = ApagaRegistros(*dados, 1, Marco(true, true, true, FiltroApagamento::Grupo, "Vendas"));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.Total(), 1);
    EXPECT_EQ(Restantes(), (std::vector<int>{2, 4, 5}));

    // Identifier 99 belongs to contact 7, whose recordings are code 2 (received) and code 4
    // (originated).
    r = ApagaRegistros(*dados, 1, Marco(true, true, false, FiltroApagamento::CNPJ, "99"));
    EXPECT_EQ(r.removidas, (std::array<long long, 3>{1, 1, 0}));
    EXPECT_EQ(Restantes(), (std::vector<int>{5}));
}

// Items no recording can match: a contact whose code is 0 (the code of the
// recordings without a contact) and texts longer than the column they are
// compared with, whether typed or a group's extension. Each deletes only
// what matches and says no raw error.
TEST_F(BaseApaga, FiltroQueNenhumaGravacaoCasaNaoApagaNada) {
    const std::string longo = "2010-ramal-longo-demais-x";  // 25 characters
    {
        Attachment adm = p.Admin();
        // Contact 0 shares its code with the recordings seeded without a contact (codes 1, 3 and
        // 5). Matching by code alone would reach them, yet the expected counts are zero.
        adm.Executa("INSERT INTO CLIENTE (CLI_CODIGO, CLI_DESCRICAO, CLI_IDENTIFICADOR) VALUES (0, "
                    "'Antigo', '00')");
        adm.Executa("INSERT INTO GRUPO VALUES (3, 'Longo')");
        adm.Executa("INSERT INTO GRPRAMAL VALUES (3, '" + longo + "', NULL, 1)");
        // Group 3 belongs to unit 1 and holds both the long extension and 2010. Only code 3 has
        // 2010, and it is internal, so the group case removes it and gives {0, 0, 1}.
        adm.Executa("INSERT INTO GRPRAMAL VALUES (3, '2010', NULL, 1)");
    }
    using V = std::vector<int>;
    using C = std::array<long long, 3>;
    const CasoApagamento casos[] = {
        {"cliente code 0", Marco(true, true, true, FiltroApagamento::Cliente, "Antigo"), C{0, 0, 0},
         V{1, 2, 3, 4, 5}},
        {"cnpj of code 0", Marco(true, true, true, FiltroApagamento::CNPJ, "00"), C{0, 0, 0},
         V{1, 2, 3, 4, 5}},
        {"ramal too long", Marco(true, true, true, FiltroApagamento::Ramal, longo), C{0, 0, 0},
         V{1, 2, 3, 4, 5}},
        {"telefone too long", Marco(true, true, true, FiltroApagamento::Telefone, longo + "1"),
         C{0, 0, 0}, V{1, 2, 3, 4, 5}},
        {"cnpj too long", Marco(true, true, true, FiltroApagamento::CNPJ, longo), C{0, 0, 0},
         V{1, 2, 3, 4, 5}},
        {"group with a long extension", Marco(true, true, true, FiltroApagamento::Grupo, "Longo"),
         C{0, 0, 1}, V{1, 2, 4, 5}},
    };
    // Here every case checks both its count and the codes left, all against the same rows.
    for (const auto& c : casos) {
        const ResultadoApagamento r = ApagaRegistros(*dados, 1, c.pedido);
        EXPECT_TRUE(r.ok) << c.nome << ": " << r.erro;
        EXPECT_EQ(r.removidas, c.removidas) << c.nome;
        EXPECT_EQ(Restantes(), c.restantes) << c.nome;
    }
}

TEST_F(BaseApaga, ComandoQueFalhaNaoApagaNada) {
    Attachment adm = p.Unidade(1, true);
    adm.Executa("CREATE EXCEPTION EX_TESTE 'apagar recusado'");
    // The trigger raises EX_TESTE when row 3 is deleted. Codes 1, 2 and 4 from the same deletion
    // must come back as well, so Total is 0 and all five codes remain.
    adm.Executa("CREATE TRIGGER TR_TESTE FOR GRAVACAO BEFORE DELETE AS BEGIN "
                "IF (OLD.GRV_CODIGO = 3) THEN EXCEPTION EX_TESTE; END");
    const ResultadoApagamento r = ApagaRegistros(*dados, 1, Marco(true, true, true));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.erro.find("apagar recusado"), std::string::npos) << r.erro;
    EXPECT_EQ(r.Total(), 0);
    EXPECT_EQ(Restantes(), (std::vector<int>{1, 2, 3, 4, 5}));
}

// A deletion that outlasts the window's limit on the server (here: a row
// another program holds for a while) runs on a connection of its own with
// the long limit, and ends.
TEST_F(BaseApaga, ApagamentoLongoNaoECortadoPeloLimiteDaJanela) {
    std::mutex m;
    std::condition_variable cv;
    bool segura = false;
    // The other thread locks recording 1 with an update that changes nothing, signals, then keeps
    // the lock for 3 seconds before rolling back.
    std::thread outro([&] {
        Attachment outra = p.Unidade(1);
        Transaction tr(outra);
        tr.Executa("UPDATE GRAVACAO SET GRV_TPLIGA = GRV_TPLIGA WHERE GRV_CODIGO = 1");
        {
            std::lock_guard lk(m);
            segura = true;
        }
        cv.notify_all();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        tr.Rollback();
    });
    {
        std::unique_lock lk(m);
        // Waits up to 30 seconds for the lock to be held, so the deletion starts only after it.
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return segura; }));
    }
    // The 1-second command limit is shorter than the 3 seconds the row stays locked, while the
    // lock wait allows 30. The deletion must still end with codes 1 to 4 removed and the
    // connection still up.
    dados->TempoEsperaTrava = 30;
    dados->DefineTempoLimiteComando(1);
    const ResultadoApagamento r = ApagaRegistros(*dados, 1, Marco(true, true, true));
    // Joined only after the deletion returns, which it does once the other thread's rollback frees
    // the row.
    outro.join();
    EXPECT_TRUE(r.ok) << r.erro;
    EXPECT_EQ(r.Total(), 4);
    EXPECT_EQ(Restantes(), (std::vector<int>{5}));
    EXPECT_EQ(dados->EstadoConexao(), Conectado);
}
