// The recordings list, export and edit against the real server: the paged
// search newest first over LISTAGRV with its filters and the user's view,
// the exported files and the contact edit.

#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "MensageiroTeste.h"
#include "TesteConsole.h"
#include "common/ArquivoCriptografado.h"
#include "common/CifraTexto.h"
#include "console/Acesso.h"
#include "console/ArquivoAudio.h"
#include "console/ExportaGravacoes.h"
#include "console/Gravacoes.h"
#include "console/MDados.h"

using namespace comum;
using namespace bd;
using namespace console;

namespace fs = std::filesystem;

namespace {

// One GRAVACAO row for Insere, with defaults for every field but the code and date. Aggregate
// initialization fills the fields in declaration order. For example, {5, D(2026, 3, 10, 12), 1,
// "%1", "%", 2, 60, "", 1, "", 7, "ABC"} sets codigo, data, tipo, ramal, destino, temAudio,
// duracao, audio, tpFile, controle, cliente and identifica.
struct Gravacao {
    int codigo;
    DataHora data;
    int tipo = 1;
    std::string ramal = "201";
    std::string destino = "4830001111";
    int temAudio = 1;
    int duracao = 60;
    std::string audio = "";
    int tpFile = 1;
    std::string controle = "";
    int cliente = 0;
    std::string identifica = "";
};

// Inserts and commits one row in its own transaction, always with PAB_CODIGO 1, the unit the
// fixture connects to. GRV_IDFILE comes from the code, so code 4 gets "R4.WAV".
void Insere(Attachment& att, const Gravacao& g) {
    Transaction tr(att);
    Statement st(tr,
                 "INSERT INTO GRAVACAO (GRV_CODIGO, PAB_CODIGO, GRV_RAMGRAVADO, GRV_DESTINO, "
                 "GRV_DATAGRV, GRV_IDFILE, GRV_TPLIGA, GRV_TEMAUDIO, GRV_DURACAO, GRV_BINDADOS, "
                 "GRV_TPFILE, GRV_CONTROLE, CLI_CODIGO, GRV_IDENTIFICA) "
                 "VALUES (?, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    st.SetInt(0, g.codigo).SetText(1, g.ramal).SetText(2, g.destino).SetTimestamp(3, g.data);
    st.SetText(4, "R" + std::to_string(g.codigo) + ".WAV").SetInt(5, g.tipo).SetInt(6, g.temAudio);
    st.SetInt(7, g.duracao);
    // An empty audio binds nothing to GRV_BINDADOS. Recording 5 of ExportaCadaTipo is inserted
    // this way and leaves no exported file.
    if (!g.audio.empty()) st.SetBlob(8, g.audio);
    st.SetInt(9, g.tpFile).SetText(10, g.controle).SetInt(11, g.cliente).SetText(12, g.identifica);
    st.Executa();
    tr.Commit();
}

// Missing time parts default to noon exactly, so D(2026, 3, 10) is {2026, 3, 10, 12, 0, 0, 0}.
// Periods that must start at midnight pass hour 0 or use SoData.
DataHora D(int a, int m, int d, int h = 12, int n = 0, int s = 0) { return {a, m, d, h, n, s, 0}; }

// Each test gets its own installation, named "grv" plus the test name, with the single unit 1. It
// has a connected MDados for the code under test and a separate attachment to unit 1 for inserting
// rows.
struct BaseGravacoes : ::testing::Test {
    // One installation per test: rows, contacts and triggers never meet.
    ProgramaTeste p{
        std::string("grv") + ::testing::UnitTest::GetInstance()->current_test_info()->name(), {1}};
    MensageiroTeste msg;
    std::unique_ptr<MDados> dados;
    std::unique_ptr<Attachment> unidade;
    void SetUp() override {
        // Without a prepared server the test is skipped rather than failed, so SetUp stops before
        // any connection.
        if (!p.Pronta()) GTEST_SKIP() << "no test server (run through scripts/test)";
        dados = std::make_unique<MDados>(msg);
        std::string erro;
        ASSERT_TRUE(dados->ConectaBancoDados(erro)) << erro;
        dados->ConectaBasePABX(1);
        // The attachment is opened after the model data has chosen unit 1. Rows inserted through
        // it are the ones that searches over unit 1 read.
        unidade = std::make_unique<Attachment>(p.Unidade(1));
    }
    // The test's own attachment is released before the model data disconnects. The check on dados
    // covers a SetUp that skipped before creating it.
    void TearDown() override {
        unidade.reset();
        if (dados) dados->Desconecta();
    }
    // Returns the codes of the search in model order, after draining every page with fetchMore.
    // The default view sees every extension, while a view of {false, {}} sees none. The EXPECTs
    // record a failed search or an incomplete load without stopping the test.
    std::vector<int> Codigos(const FiltroGravacoes& f, VisaoUsuario v = {true, {}}) {
        ModeloGravacoes m(*dados);
        EXPECT_TRUE(m.Pesquisa(f, v));
        while (m.canFetchMore({})) m.fetchMore({});
        EXPECT_TRUE(m.Completo());
        std::vector<int> r;
        for (const auto& l : m.Linhas()) r.push_back(l.codigo);
        return r;
    }
};

// A filter that sets only the period, leaving every other field at its default.
FiltroGravacoes Periodo(DataHora ini, DataHora fim) {
    FiltroGravacoes f;
    f.inicio = ini;
    f.fim = fim;
    return f;
}

}  // namespace

// Pure functions, so no server is needed. Type codes outside 0 to 2 give an empty abbreviation.
TEST(Gravacoes, TextosDasCelulasENomes) {
    EXPECT_EQ(TipoLigacaoAbrev(0), "Int");
    EXPECT_EQ(TipoLigacaoAbrev(1), "Ori");
    EXPECT_EQ(TipoLigacaoAbrev(2), "Rec");
    EXPECT_EQ(TipoLigacaoAbrev(3), "");
    // Hours are not wrapped at 24: 3723 s is 1 h, 2 min and 3 s, and 360000 s gives 100 hours.
    EXPECT_EQ(SegundosParaHora(0), "00:00:00");
    EXPECT_EQ(SegundosParaHora(3723), "01:02:03");
    EXPECT_EQ(SegundosParaHora(360000), "100:00:00");
    // The limit is counted in UTF-8 characters, not bytes.
    EXPECT_LE(ContaCaracteresUtf8(MarcaSemAudio()), 20u);
    // Expected names follow GRV_<ramal>_<yyyymmddhhmmss>_<destino>_<codigo>.<ext>. Type 0x81 ends
    // in .DAD, 1 in .WAV and 2 in .OGG. Blanks around the extension are trimmed, '/' becomes '_',
    // and a lone ".." becomes "__". In the last case the newline becomes '_' and the trailing NUL
    // leaves no mark, so "1\n2\0" yields "1_2".
    const struct {
        std::string ramal, destino;
        int codigo, tipo;
        std::string nome;
    } casos[] = {
        {"201", "555", 17, 0x81, "GRV_201_20140301101530_555_17.DAD"},
        {" 201 ", "", 18, 1, "GRV_201_20140301101530__18.WAV"},
        {"../x", "a/b", 1, 2, "GRV_.._x_20140301101530_a_b_1.OGG"},
        {"..", std::string("1\n2\0", 4), 2, 1, "GRV____20140301101530_1_2_2.WAV"},
    };
    for (const auto& c : casos)
        EXPECT_EQ(
            NomeArquivoExportado(c.ramal, D(2014, 3, 1, 10, 15, 30), c.destino, c.codigo, c.tipo),
            c.nome);
}

// Checks that each filter field matches literally against bound values: wildcards, apostrophes and
// over-long text act as plain data.
TEST_F(BaseGravacoes, FiltrosEPeriodoComValoresLigados) {
    Attachment adm = p.Admin();
    adm.Executa("INSERT INTO GRUPO VALUES (1, 'Vendas')");
    adm.Executa("INSERT INTO GRUPO VALUES (2, 'Suporte')");
    // Extension 201 is in both groups and 120 only in Suporte. The last value, 1, is the unit, as
    // the unit-2 row in OperadorSemRamalNaCentralNaoVeNada shows.
    adm.Executa("INSERT INTO GRPRAMAL VALUES (1, '201', 'Ana', 1)");
    adm.Executa("INSERT INTO GRPRAMAL VALUES (2, '201', 'Ana', 1)");
    adm.Executa("INSERT INTO GRPRAMAL VALUES (2, '120', NULL, 1)");
    // The doubled quote stores the name D'Ávila, which the "apostrophe" case then searches for
    // with a single quote.
    adm.Executa("INSERT INTO CLIENTE (CLI_CODIGO, CLI_DESCRICAO, CLI_IDENTIFICADOR) VALUES (7, "
                "'D''Ávila', '123')");
    // dia is noon, so f starts its period at SoData(dia) to take in the rows at 08:00 to 11:00.
    const DataHora dia = D(2026, 3, 10);
    // Rows 1 to 5 fall at 08:00 to 12:00 on the 10th. Row 4 has temAudio 0, and row 5 has temAudio
    // 2, client 7, identifier ABC and the wildcard-like "%1" and "%". Row 6 at midnight of the
    // 11th lies just past every period's end.
    Insere(*unidade, {1, D(2026, 3, 10, 8), 0, "20", "4830"});
    Insere(*unidade, {2, D(2026, 3, 10, 9), 1, "201", "4899"});
    Insere(*unidade, {3, D(2026, 3, 10, 10), 2, "2000", "1130"});
    Insere(*unidade, {4, D(2026, 3, 10, 11), 2, "120", "4830", 0});
    Insere(*unidade, {5, D(2026, 3, 10, 12), 1, "%1", "%", 2, 60, "", 1, "", 7, "ABC"});
    Insere(*unidade, {6, D(2026, 3, 11, 0, 0, 0), 1, "201"});
    // Builds the whole-day filter and lets each case change one field before it is used.
    auto f = [&](auto muda) {
        FiltroGravacoes x = Periodo(SoData(dia), D(2026, 3, 10, 23, 59, 59));
        muda(x);
        return x;
    };
    using V = std::vector<int>;
    // Expected codes are newest first. A ramal filter is a trimmed prefix: " 20 " matches "20",
    // "201" and "2000". "%" matches only "%1", and "2_" matches nothing. A telefone of 4830
    // matches rows 1 and 4, while "Sup" selects the Suporte group's extensions, 201 and 120. The
    // identifier must match whole, so "AB" misses "ABC".
    const struct {
        const char* nome;
        FiltroGravacoes filtro;
        V esperado;
    } casos[] = {
        {"period", f([](auto&) {}), V{5, 4, 3, 2, 1}},
        {"start after end", f([](auto& x) { x.inicio = D(2026, 3, 11); }), V{}},
        {"bounds inclusive", Periodo(D(2026, 3, 10, 9), D(2026, 3, 10, 10)), V{3, 2}},
        {"internal", f([](auto& x) { x.tipoLigacao = 0; }), V{1}},
        {"received", f([](auto& x) { x.tipoLigacao = 2; }), V{4, 3}},
        {"ramal prefix", f([](auto& x) { x.ramal = " 20 "; }), V{3, 2, 1}},
        {"percent is a character", f([](auto& x) { x.ramal = "%"; }), V{5}},
        {"underscore is a character", f([](auto& x) { x.ramal = "2_"; }), V{}},
        {"telefone", f([](auto& x) { x.telefone = "4830"; }), V{4, 1}},
        {"telefone %", f([](auto& x) { x.telefone = "%"; }), V{5}},
        {"grupo prefix", f([](auto& x) { x.grupo = "Sup"; }), V{4, 2}},
        {"identificador exact", f([](auto& x) { x.identificador = "AB"; }), V{}},
        {"identificador", f([](auto& x) { x.identificador = "ABC"; }), V{5}},
        {"apostrophe", f([](auto& x) { x.cliente = "D'Ávila"; }), V{5}},
        {"cnpj", f([](auto& x) { x.cnpj = "123"; }), V{5}},
        // Longer than the column it is compared with: nothing can match.
        {"ramal too long", f([](auto& x) { x.ramal = "2000" + std::string(17, '0'); }), V{}},
        {"telefone too long", f([](auto& x) { x.telefone = "4830" + std::string(17, '1'); }), V{}},
        {"grupo too long", f([](auto& x) { x.grupo = "Sup" + std::string(28, 'x'); }), V{}},
        {"identificador too long", f([](auto& x) { x.identificador = std::string(31, 'A'); }), V{}},
        {"cliente too long", f([](auto& x) { x.cliente = std::string(41, 'D'); }), V{}},
        {"cnpj too long", f([](auto& x) { x.cnpj = "123" + std::string(18, '4'); }), V{}},
        {"type and ramal", f([](auto& x) {
             // Received rows are 3 and 4. Of their extensions only "2000" starts with "20", so
             // only row 3 is left.
             x.tipoLigacao = 2;
             x.ramal = "20";
         }),
         V{3}},
    };
    for (const auto& c : casos) {
        // 201 lies in two groups: one row per group row, unless a group is asked for.
        V esperado = c.esperado;
        // Row 2 is inserted before its own first occurrence, so {5, 4, 3, 2, 1} becomes {5, 4, 3,
        // 2, 2, 1}. The other cases either lack row 2 or filter by group, which leaves one row per
        // recording.
        if (std::string(c.nome) == "period" || std::string(c.nome) == "ramal prefix" ||
            std::string(c.nome) == "bounds inclusive")
            esperado.insert(std::find(esperado.begin(), esperado.end(), 2), 2);
        EXPECT_EQ(Codigos(c.filtro), esperado) << c.nome;
    }

    // What an operator sees: his extensions by number or name in any case.
    ModeloGravacoes m(*dados);
    // Names in the view are compared with stored extensions, not with GRPRAMAL names. So only row
    // 3, extension 2000, matches at first.
    ASSERT_TRUE(m.Pesquisa(f([](auto&) {}), VisaoUsuario{false, {"2000", "ANA"}}));
    EXPECT_EQ(m.rowCount(), 1);  // "Ana" is a name, not a stored extension
    // A recording whose stored extension is "ana" now matches the view's "ANA", since the
    // comparison ignores case.
    Insere(*unidade, {7, D(2026, 3, 10, 13), 1, "ana"});
    ASSERT_TRUE(m.Pesquisa(f([](auto&) {}), VisaoUsuario{false, {"2000", "ANA"}}));
    EXPECT_EQ(m.rowCount(), 2);
    // An operator with an empty extension list sees nothing, not everything.
    ASSERT_TRUE(m.Pesquisa(f([](auto&) {}), VisaoUsuario{false, {}}));
    EXPECT_EQ(m.rowCount(), 0);
    // Cells and markers.
    ASSERT_TRUE(m.Pesquisa(f([](auto&) {}), VisaoUsuario{true, {}}));
    // With the full view, row 7 at 13:00 is newest and comes first. LinhaDoCodigo turns a code
    // into its row index for the cell checks.
    const int l4 = m.LinhaDoCodigo(4), l5 = m.LinhaDoCodigo(5);
    EXPECT_EQ(
        m.data(m.index(l4, ModeloGravacoes::ColDuracao), Qt::DisplayRole).toString().toStdString(),
        MarcaSemAudio());
    // Row 4 has temAudio 0: its duration shows the no-audio mark and column 3 reports the marker
    // role. Row 5 has temAudio 2 and shows the no-file mark instead.
    EXPECT_TRUE(m.data(m.index(l4, 3), ModeloGravacoes::PapelMarcador).toBool());
    EXPECT_EQ(
        m.data(m.index(l5, ModeloGravacoes::ColDuracao), Qt::DisplayRole).toString().toStdString(),
        MarcaSemArquivo());
    EXPECT_EQ(m.data(m.index(l5, ModeloGravacoes::ColData), Qt::DisplayRole).toString(),
              "10/03/26 12:00:00");
    EXPECT_EQ(m.data(m.index(l5, ModeloGravacoes::ColContato), Qt::DisplayRole).toString(),
              "D'Ávila");
    // Row 0 is recording 7, whose 60 s duration shows as 00:01:00.
    EXPECT_EQ(m.data(m.index(0, ModeloGravacoes::ColDuracao), Qt::DisplayRole).toString(),
              "00:01:00");
}

TEST_F(BaseGravacoes, OperadorVeOMesmoQueOFiltroDoPrograma) {
    // The server narrows an operator's search to his extensions; what he sees
    // must be exactly the administrator's rows that VisaoUsuario::Ve keeps,
    // whatever the case, blanks, accents or control characters on either side.
    // Enough rows that the walk crosses several windows.
    const std::vector<std::string> ramais{"201", "2010",     " 202 ",    "Ana",   "ana",
                                          "ANA", "Recepção", "RECEPÇÃO", "\t203", "203\n",
                                          "",    "*",        "3000",     "x"};
    std::vector<Gravacao> gs;
    // 700 rows, 30 minutes apart from 1 March, span about 14.6 days, all inside March. The 14
    // extensions repeat in turn, so each gets 50 rows, enough to need several pages.
    for (int i = 0; i < 700; ++i) {
        Gravacao g{i + 1, SomaSegundos(D(2026, 3, 1, 0, 0, 0), i * 1800LL)};
        g.ramal = ramais[static_cast<std::size_t>(i) % ramais.size()];
        gs.push_back(g);
    }
    {
        // All 700 rows go in under one commit.
        Transaction tr(*unidade);
        for (const auto& g : gs) {
            Statement st(
                tr, "INSERT INTO GRAVACAO (GRV_CODIGO, PAB_CODIGO, GRV_RAMGRAVADO, GRV_DESTINO, "
                    "GRV_DATAGRV, GRV_IDFILE, GRV_TPLIGA, GRV_TEMAUDIO, GRV_DURACAO) "
                    "VALUES (?, 1, ?, '4830', ?, ?, 1, 1, 60)");
            st.SetInt(0, g.codigo).SetText(1, g.ramal).SetTimestamp(2, g.data);
            st.SetText(3, "R" + std::to_string(g.codigo) + ".WAV").Executa();
        }
        tr.Commit();
    }
    const FiltroGravacoes mes = Periodo(D(2026, 3, 1, 0, 0, 0), D(2026, 3, 31, 23, 59, 59));
    ModeloGravacoes todas(*dados);
    // The administrator's search is drained fully and must return every inserted row. It gives the
    // reference list for each view.
    ASSERT_TRUE(todas.Pesquisa(mes, {true, {}}));
    while (todas.canFetchMore({})) todas.fetchMore({});
    ASSERT_EQ(todas.Linhas().size(), gs.size());
    const std::vector<std::vector<std::string>> visoes{
        {"201"},
        {"ana"},
        {" ANA "},
        {"recepção"},
        {"RECEPÇÃO"},
        {"203"},
        {""},
        {"  "},
        {"*"},
        {"202"},
        {"2010", std::string(40, 'y')},
        {"201", "201", "x"},
        {"Recepção", "Ana", "3000", "201"},
        {"nenhum"},
    };
    for (const auto& v : visoes) {
        const VisaoUsuario visao{false, v};
        std::vector<int> esperado;
        // The expected codes come from applying VisaoUsuario::Ve to each administrator row, in the
        // same newest-first order the narrowed search must reproduce.
        for (const auto& l : todas.Linhas())
            if (visao.Ve(l.ramal)) esperado.push_back(l.codigo);
        std::string nome;
        for (const auto& e : v) nome += "[" + e + "]";
        EXPECT_EQ(Codigos(mes, visao), esperado) << nome;
    }
    // A list with no extensions yields no rows from the server either.
    EXPECT_TRUE(Codigos(mes, {false, {}}).empty());
}

// An operator whose group has no extension in this unit (only in another)
// sees none of its recordings, those with a blank extension included,
// whatever the filter.
TEST_F(BaseGravacoes, OperadorSemRamalNaCentralNaoVeNada) {
    // Vendas has extension 201 only in unit 2, and the tests' rows live in unit 1.
    Attachment adm = p.Admin();
    adm.Executa("INSERT INTO GRUPO VALUES (1, 'Vendas')");
    adm.Executa("INSERT INTO GRPRAMAL VALUES (1, '201', 'Ana', 2)");
    // Both users have profile 2. User 3 names the group 'Ramal ', which has no GRUPO row.
    adm.Executa("INSERT INTO USUARIO (USR_CODIGO, USR_NOME, USR_LOGIN, USR_SENHA, USR_PERFIL, "
                "USR_GRUPO) VALUES (2, 'Operador', 'op', '', 2, 'Vendas')");
    adm.Executa("INSERT INTO USUARIO (USR_CODIGO, USR_NOME, USR_LOGIN, USR_SENHA, USR_PERFIL, "
                "USR_GRUPO) VALUES (3, 'Ramal vazio', 'rv', '', 2, 'Ramal ')");
    adm.Executa("INSERT INTO CLIENTE (CLI_CODIGO, CLI_DESCRICAO, CLI_IDENTIFICADOR) VALUES (7, "
                "'Loja', '123')");
    // The blank, all-space and 201 extensions of rows 1 to 3 would match permissive comparisons,
    // yet no operator view here may reach them.
    Insere(*unidade, {1, D(2026, 3, 10, 8), 0, "", "4830", 1, 60, "", 1, "", 7, "ID1"});
    Insere(*unidade, {2, D(2026, 3, 10, 9), 1, "  ", "4830", 1, 60, "", 1, "", 7, "ID1"});
    Insere(*unidade, {3, D(2026, 3, 10, 10), 2, "201", "4830", 1, 60, "", 1, "", 7, "ID1"});
    MensageiroTeste m2;
    Acesso acesso(*dados, m2);
    auto f = [](auto muda) {
        FiltroGravacoes x = Periodo(D(2026, 3, 10, 0, 0, 0), D(2026, 3, 10, 23, 59, 59));
        muda(x);
        return x;
    };
    const struct {
        const char* nome;
        FiltroGravacoes filtro;
    } casos[] = {
        {"none", f([](auto&) {})},
        {"type", f([](auto& x) { x.tipoLigacao = 0; })},
        {"ramal", f([](auto& x) { x.ramal = "2"; })},
        {"telefone", f([](auto& x) { x.telefone = "48"; })},
        {"grupo", f([](auto& x) { x.grupo = "V"; })},
        {"identificador", f([](auto& x) { x.identificador = "ID1"; })},
        {"cliente", f([](auto& x) { x.cliente = "Loja"; })},
        {"cnpj", f([](auto& x) { x.cnpj = "123"; })},
    };
    for (const int usuario : {2, 3}) {
        // The list loaded for unit 1 is empty for both users: one has extensions only in unit 2,
        // the other a group that does not exist.
        const VisaoUsuario visao{false, acesso.CarregaListaRamaisUsuarios(usuario, 1)};
        EXPECT_TRUE(visao.ramais.empty()) << usuario;
        for (const auto& c : casos) {
            // The administrator must find rows for each filter, so an empty operator result proves
            // the narrowing. "grupo" is skipped because Vendas has no extension in unit 1 and
            // finds nothing for anyone.
            if (std::string(c.nome) != "grupo") {
                EXPECT_FALSE(Codigos(c.filtro).empty()) << c.nome;  // the administrator's
            }
            EXPECT_TRUE(Codigos(c.filtro, visao).empty()) << usuario << " " << c.nome;
        }
    }
    // A blank entry, however the list got one, opens no blank extension.
    EXPECT_TRUE(Codigos(f([](auto&) {}), {false, {"", " "}}).empty());
}

// Newest-first paging must list every row exactly once across month and year changes and page
// boundaries.
TEST_F(BaseGravacoes, NovasPrimeiroAtravesDeMesesEAnosSemRepetirNemPular) {
    // Rows at month and year ends and one every hour on the windows' bounds
    // (hh:59:59, counted back from the period's end), so the walk crosses
    // windows of several sizes and meets rows on each bound.
    std::vector<Gravacao> gs;
    int codigo = 1;
    for (DataHora d :
         {D(2025, 12, 31, 23, 59, 59), D(2026, 1, 1, 0, 0, 0), D(2026, 1, 31, 23, 59, 59),
          D(2026, 2, 1, 0, 0, 0), D(2026, 2, 28, 17, 59, 59), D(2026, 2, 28, 11, 59, 59),
          D(2026, 2, 28, 23, 59, 59)})
        gs.push_back({codigo++, d});
    // 1200 hourly rows at hh:59:59 from 1 January 00:59:59 run to 19 February 23:59:59, with codes
    // 8 to 1207. One of them falls at 31 January 23:59:59 and ties with edge row 3.
    for (int i = 0; i < 1200; ++i)
        gs.push_back({codigo++, SomaSegundos(D(2026, 1, 1, 0, 59, 59), i * 3600LL)});
    {
        Transaction tr(*unidade);
        // One prepared statement is reused, with its parameters rebound before each execution. The
        // single commit comes after all 1207 rows.
        Statement st(
            tr,
            "INSERT INTO GRAVACAO (GRV_CODIGO, PAB_CODIGO, GRV_DATAGRV, GRV_IDFILE, GRV_TEMAUDIO) "
            "VALUES (?, 1, ?, ?, 1)");
        for (const auto& g : gs) {
            st.SetInt(0, g.codigo).SetTimestamp(1, g.data).SetText(2, std::to_string(g.codigo));
            st.Executa();
        }
        tr.Commit();
    }
    // The expected order is newest first, with equal times broken by the larger code. So the 31
    // January 23:59:59 tie lists code 751 before code 3.
    std::stable_sort(gs.begin(), gs.end(), [](const Gravacao& a, const Gravacao& b) {
        return a.data != b.data ? a.data > b.data : a.codigo > b.codigo;
    });
    std::vector<int> esperado;
    for (const auto& g : gs) esperado.push_back(g.codigo);

    ModeloGravacoes m(*dados);
    // The first search loads at least one page but not all 1207 rows, so the walk below must go
    // through fetchMore.
    ASSERT_TRUE(
        m.Pesquisa(Periodo(D(2025, 12, 1, 0, 0, 0), D(2026, 2, 28, 23, 59, 59)), {true, {}}));
    EXPECT_GE(m.rowCount(), ModeloGravacoes::TamanhoPagina);
    EXPECT_LT(m.rowCount(), static_cast<int>(esperado.size()));
    EXPECT_TRUE(m.canFetchMore({}));
    while (m.canFetchMore({})) m.fetchMore({});
    std::vector<int> lidos;
    for (const auto& l : m.Linhas()) lidos.push_back(l.codigo);
    EXPECT_EQ(lidos, esperado);

    // A reload reads at least what was shown and keeps the selection findable.
    m.CodigoSelecionado = esperado.back();
    // This new row at 23:00 on 28 February falls inside the period. It is older than row 7 at
    // 23:59:59, so it does not take the first position.
    Insere(*unidade, {99999, D(2026, 2, 28, 23, 0, 0)});
    ASSERT_TRUE(m.Recarrega());
    EXPECT_EQ(m.rowCount(), static_cast<int>(esperado.size()) + 1);
    EXPECT_GE(m.LinhaDoCodigo(esperado.back()), 0);
    // The newest row is unchanged after the reload, because the inserted row sorts below it.
    EXPECT_EQ(m.Linhas()[0].codigo, esperado[0]);
}

TEST_F(BaseGravacoes, MarcasEProximaLinha) {
    // Rows 1 to 10 fall at 12:01 to 12:10. Newest first, model row 0 is code 10.
    for (int i = 1; i <= 10; ++i) Insere(*unidade, {i, D(2026, 3, 10, 12, i)});
    ModeloGravacoes m(*dados);
    ASSERT_TRUE(m.Pesquisa(Periodo(D(2026, 3, 10, 0), D(2026, 3, 10, 23)), {true, {}}));
    std::vector<int> avisadas;
    m.AoMarcar = [&](int l) { avisadas.push_back(l); };
    // Marks are set at indexes l - 1, yet AoMarcar and the lists below report l. The marked-row
    // numbers are therefore one-based.
    for (int l : {9, 2, 5})
        EXPECT_TRUE(m.setData(m.index(l - 1, 1), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(avisadas, (std::vector<int>{9, 2, 5}));
    EXPECT_EQ(m.LinhasMarcadas(), (std::vector<int>{2, 5, 9}));
    // Each call returns the next marked row after its argument, and 0 once the last marked row has
    // been passed.
    EXPECT_EQ(m.ProximaLinhaSelecionada(0), 2);
    EXPECT_EQ(m.ProximaLinhaSelecionada(2), 5);
    EXPECT_EQ(m.ProximaLinhaSelecionada(5), 9);
    EXPECT_EQ(m.ProximaLinhaSelecionada(9), 0);
    // The playing row is one-based like the marks, so row 5 flags model index 4 and not index 3.
    m.DefineLinhaTocando(5);
    EXPECT_TRUE(m.data(m.index(4, 3), ModeloGravacoes::PapelTocando).toBool());
    EXPECT_FALSE(m.data(m.index(3, 3), ModeloGravacoes::PapelTocando).toBool());
}

TEST_F(BaseGravacoes, PesquisaQueFalhaFicaIncompleta) {
    Insere(*unidade, {1, D(2026, 3, 10)});
    ModeloGravacoes m(*dados);
    dados->FechaBasePABX();
    // With the unit's base closed the search fails. The model is then neither complete nor able to
    // fetch more, so a view cannot keep paging.
    EXPECT_FALSE(m.Pesquisa(Periodo(D(2026, 3, 10, 0), D(2026, 3, 10, 23)), {true, {}}));
    EXPECT_FALSE(m.Completo());
    EXPECT_FALSE(m.canFetchMore({}));
}

TEST_F(BaseGravacoes, CemMilLinhasPrimeiraPaginaLogo) {
    // The server inserts 100000 rows, one every 26 s from 1 March, in one block; the last falls on
    // 31 March near 02:13. The fraction of a day is computed in DOUBLE PRECISION.
    unidade->Executa(
        "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 100000) DO BEGIN "
        "INSERT INTO GRAVACAO (GRV_CODIGO, PAB_CODIGO, GRV_DATAGRV, GRV_IDFILE, GRV_TEMAUDIO) "
        "VALUES "
        "(:I + 1, 1, TIMESTAMP '2026-03-01 00:00:00' + CAST(:I AS DOUBLE PRECISION) * 26 / 86400, "
        "'R' || :I, 1); I = I + 1; END END");
    ModeloGravacoes m(*dados);
    ASSERT_TRUE(m.Pesquisa(Periodo(D(2026, 3, 1, 0), D(2026, 3, 31, 23, 59, 59)), {true, {}}));
    EXPECT_TRUE(m.canFetchMore({}));
    EXPECT_GE(m.rowCount(), ModeloGravacoes::TamanhoPagina);
    EXPECT_LT(m.rowCount(), 10000);
    // Only a first page is read, and code 100000, the latest, comes first.
    EXPECT_EQ(m.Linhas()[0].codigo, 100000);
}

TEST_F(BaseGravacoes, ExportaCadaTipo) {
    const std::string wav = "RIFF....WAVEfmt dados-de-audio";
    const std::string ogg = "OggS-dados";
    // The key stored in GRV_CONTROLE is the ciphered "segredo" that ciphered the DAD contents. Row
    // 6 stores the key of "outra", which does not fit its file.
    const std::string chave = CriptografaBytes("segredo");
    const std::string dad = CriptografaBytesDad(wav, "segredo");
    Insere(*unidade, {1, D(2014, 3, 1, 10, 15, 30), 1, "201", "555", 1, 60, wav, 1});
    Insere(*unidade, {2, D(2014, 3, 1, 10, 15, 31), 1, "201", "", 1, 60, ogg, 2});
    Insere(*unidade, {3, D(2014, 3, 1, 10, 15, 32), 1, "201", "555", 1, 60, dad, 0x81, chave});
    // The extension "../x" must not lead the written file out of the export folder.
    Insere(*unidade, {4, D(2014, 3, 1, 10, 15, 33), 1, "../x", "9", 1, 60, wav, 1});
    Insere(*unidade, {5, D(2014, 3, 1, 10, 15, 34), 1, "201", "555", 2, 0, "", 1});
    Insere(*unidade, {6, D(2014, 3, 1, 10, 15, 35), 1, "201", "555", 1, 60, dad, 0x81,
                      CriptografaBytes("outra")});
    PastaTemporaria pasta;
    const fs::path fora = pasta / "fora.txt";
    std::ofstream(fora) << "intacto";
    const fs::path destino = pasta / "exp";
    fs::create_directory(destino);
    // A symlink at an export name is replaced, never written through.
    fs::create_symlink(fora, destino / "GRV_201_20140301101530_555_1.WAV");

    std::vector<std::string> historico;
    // Item 1 is listed twice, and item 7 has no recording. Item 5 has no audio.
    const std::vector<ItemExportacao> itens{{1, "00:01:00", "h1"},    {2, "00:01:00", "h2"},
                                            {3, "00:01:00", "h3"},    {4, "00:01:00", "h4"},
                                            {5, "Sem arquivo", "h5"}, {1, "00:01:00", "h1"},
                                            {7, "00:00:00", "h7"}};
    const ResultadoExportacao r = ExportaGravacoes(
        *dados, itens, destino, [&](const std::string& h) { historico.push_back(h); });
    // Only recordings 1 to 4 are exported, 1 once despite its repeat. Items 5 and 7 make up the
    // no-audio and zero-duration counts.
    EXPECT_EQ(r.exportadas, 4);
    EXPECT_EQ(r.semAudio, 1);
    EXPECT_EQ(r.falhas, 0);
    EXPECT_EQ(r.duracaoZero, 1);
    // The history callback fires once per exported recording, in item order.
    EXPECT_EQ(historico, (std::vector<std::string>{"h1", "h2", "h3", "h4"}));
    EXPECT_FALSE(fs::is_symlink(destino / "GRV_201_20140301101530_555_1.WAV"));
    EXPECT_EQ(LeTudo(destino / "GRV_201_20140301101530_555_1.WAV"), wav);
    EXPECT_EQ(LeTudo(fora), "intacto");
    EXPECT_EQ(LeTudo(destino / "GRV_201_20140301101531__2.OGG"), ogg);
    EXPECT_EQ(LeTudo(destino / "GRV_201_20140301101532_555_3.DAD"), dad);
    // An encrypted recording yields its DAD copy plus the deciphered WAV beside it.
    EXPECT_EQ(LeTudo(destino / "GRV_201_20140301101532_555_3.WAV"), wav);
    EXPECT_EQ(LeTudo(destino / "GRV_.._x_20140301101533_9_4.WAV"), wav);
    std::set<std::string> nomes;
    for (const auto& e : fs::directory_iterator(destino))
        nomes.insert(e.path().filename().string());
    // Five files: the WAVs of 1 and 4, the OGG of 2, and the DAD and WAV of 3. fora.txt lives in
    // the parent folder.
    EXPECT_EQ(nomes.size(), 5u);  // no file for the empty BLOB, no temporary left

    // A key that does not fit its file: no plain copy is written, the
    // recording is named and counted as failed, and the walk goes on.
    historico.clear();
    // Recording 2 was already exported. Exporting it again succeeds and counts, so only recording
    // 6 fails.
    const ResultadoExportacao r2 =
        ExportaGravacoes(*dados, {{6, "00:01:00", "h6"}, {2, "00:01:00", "h2"}}, destino,
                         [&](const std::string& h) { historico.push_back(h); });
    EXPECT_EQ(r2.exportadas, 1);
    EXPECT_EQ(r2.falhas, 1);
    EXPECT_EQ(historico, std::vector<std::string>{"h2"});
    EXPECT_FALSE(fs::exists(destino / "GRV_201_20140301101535_555_6.WAV"));
    // The failure message names the file stem of the recording and the decipher reason.
    EXPECT_NE(r2.Mensagem().find("GRV_201_20140301101535_555_6"), std::string::npos)
        << r2.Mensagem();
    EXPECT_NE(r2.Mensagem().find("A chave da gravação não decifra o arquivo"), std::string::npos)
        << r2.Mensagem();

    // A folder that cannot be written: each fails, the first reason is kept.
    const ResultadoExportacao r3 = ExportaGravacoes(
        *dados, {{3, "00:01:00", "h3"}, {1, "00:01:00", "h1"}}, pasta / "nao-existe", {});
    EXPECT_EQ(r3.falhas, 2);
    EXPECT_FALSE(r3.primeiroErro.empty());
    EXPECT_NE(r3.Mensagem().find(r3.primeiroErro), std::string::npos);
}

// Exported recordings, and the deciphered copy beside an encrypted one, are
// for the owner and the group only, narrowed further by the umask.
TEST_F(BaseGravacoes, ExportacaoSoParaDonoEGrupo) {
    const std::string wav = "RIFF....WAVEfmt dados-de-audio";
    Insere(*unidade, {1, D(2014, 3, 1, 10, 15, 30), 1, "201", "555", 1, 60, wav, 1});
    Insere(*unidade, {2, D(2014, 3, 1, 10, 15, 32), 1, "201", "555", 1, 60,
                      CriptografaBytesDad(wav, "segredo"), 0x81, CriptografaBytes("segredo")});
    // The files must carry 0640 narrowed by the umask: 022 leaves 0640, and 077 gives 0600.
    for (const mode_t mascara : {mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE(mascara);
        PastaTemporaria pasta;
        // The umask is changed only around the export and restored right after, so later tests see
        // the old mask.
        const mode_t antes = ::umask(mascara);
        const ResultadoExportacao r = ExportaGravacoes(
            *dados, {{1, "00:01:00", "h1"}, {2, "00:01:00", "h2"}}, pasta.Caminho(), {});
        ::umask(antes);
        EXPECT_EQ(r.exportadas, 2);
        int arquivos = 0;
        for (const auto& e : fs::directory_iterator(pasta.Caminho())) {
            ++arquivos;
            // Every file is checked, the deciphered WAV included.
            EXPECT_EQ(static_cast<unsigned>(e.status().permissions()), 0640u & ~mascara)
                << e.path();
        }
        EXPECT_EQ(arquivos, 3);  // the WAV, the DAD and its deciphered WAV
    }
}

// Recordings that share extension, second and number (two calls of one
// extension to one number in the same second, plain and encrypted) each get a
// file of their own; exporting one again replaces its own file only.
TEST_F(BaseGravacoes, ExportacaoNuncaGravaDuasNoMesmoNome) {
    // All four recordings share extension, second and number, so their names differ only in the
    // code. The two DAD rows use one key.
    const std::string chave = CriptografaBytes("segredo");
    const std::string a = "RIFF-primeira", b = "RIFF-segunda", c = "RIFF-terceira",
                      d = "RIFF-quarta";
    const DataHora t = D(2014, 3, 1, 10, 15, 30);
    Insere(*unidade, {1, t, 1, "201", "555", 1, 60, a, 1});
    Insere(*unidade, {2, t, 1, "201", "555", 1, 60, b, 1});
    Insere(*unidade,
           {3, t, 1, "201", "555", 1, 60, CriptografaBytesDad(c, "segredo"), 0x81, chave});
    Insere(*unidade,
           {4, t, 1, "201", "555", 1, 60, CriptografaBytesDad(d, "segredo"), 0x81, chave});
    PastaTemporaria pasta;
    // Reads each file in the folder into a multiset of contents, so equal files would count twice.
    auto conteudos = [&] {
        std::multiset<std::string> r;
        for (const auto& e : fs::directory_iterator(pasta.Caminho())) r.insert(LeTudo(e.path()));
        return r;
    };
    const std::vector<ItemExportacao> itens{
        {1, "00:01:00", "h1"}, {2, "00:01:00", "h2"}, {3, "00:01:00", "h3"}, {4, "00:01:00", "h4"}};
    // Six files are expected: the four plain contents plus the two DAD copies.
    const ResultadoExportacao r = ExportaGravacoes(*dados, itens, pasta.Caminho(), {});
    EXPECT_EQ(r.exportadas, 4);
    EXPECT_EQ(r.falhas, 0);
    const std::multiset<std::string> esperado{
        a, b, c, d, CriptografaBytesDad(c, "segredo"), CriptografaBytesDad(d, "segredo")};
    // The ciphered copies differ by their random salt: compare the plain ones.
    auto semCifrados = [&](std::multiset<std::string> m) {
        // Ciphered contents lack the RIFF prefix and are dropped, since each call to
        // CriptografaBytesDad gives different bytes.
        std::erase_if(m, [](const std::string& s) { return !s.starts_with("RIFF"); });
        return m;
    };
    EXPECT_EQ(conteudos().size(), esperado.size());
    EXPECT_EQ(semCifrados(conteudos()), semCifrados(esperado));

    // The same recording again: its own file is replaced, nothing is added.
    ASSERT_EQ(ExportaGravacoes(*dados, {{2, "00:01:00", "h2"}}, pasta.Caminho(), {}).exportadas, 1);
    // A second export of recording 2 must leave the same six files with the same plain contents.
    EXPECT_EQ(conteudos().size(), esperado.size());
    EXPECT_EQ(semCifrados(conteudos()), semCifrados(esperado));
}

TEST_F(BaseGravacoes, DescriptografaSemDeixarArquivoParcial) {
    // The WAV payload is 10005 bytes long.
    const std::string wav = "RIFF" + std::string(10001, 'w');
    PastaTemporaria pasta;
    const fs::path dad = pasta / "G57.DAD";
    std::ofstream(dad, std::ios::binary) << CriptografaBytesDad(wav, "segredo");
    // Deciphering writes the WAV beside the DAD and keeps the DAD itself.
    EXPECT_TRUE(DescriptografaArquivo(0x81, CriptografaBytes("segredo"), dad));
    EXPECT_EQ(LeTudo(pasta / "G57.WAV"), wav);
    EXPECT_TRUE(fs::exists(dad));
    // A five-byte file cannot be a valid DAD: the call fails, fills erro and leaves no OGG behind.
    std::ofstream(pasta / "G58.DAD", std::ios::binary) << "curto";
    std::string erro;
    EXPECT_FALSE(
        DescriptografaArquivo(0x82, CriptografaBytes("segredo"), pasta / "G58.DAD", &erro));
    EXPECT_FALSE(erro.empty());
    EXPECT_FALSE(fs::exists(pasta / "G58.OGG"));
    // Deciphered with a key of another file: noise, never kept as audio.
    for (const int tipo : {0x81, 0x82}) {
        std::ofstream(pasta / "G59.DAD", std::ios::binary)
            << CriptografaBytesDad(tipo == 0x81 ? wav : "OggS" + wav, "segredo");
        // The right key deciphers first, writing its WAV or OGG.
        EXPECT_TRUE(DescriptografaArquivo(tipo, CriptografaBytes("segredo"), pasta / "G59.DAD"));
        erro.clear();
        EXPECT_FALSE(
            DescriptografaArquivo(tipo, CriptografaBytes("outra"), pasta / "G59.DAD", &erro));
        EXPECT_EQ(erro, "A chave da gravação não decifra o arquivo");
        // A wrong key gives the fixed message, and neither output exists afterwards, not even the
        // one the successful call just wrote.
        EXPECT_FALSE(fs::exists(pasta / "G59.WAV"));
        EXPECT_FALSE(fs::exists(pasta / "G59.OGG"));
    }
}

TEST_F(BaseGravacoes, EdicaoLigaOuCriaContato) {
    Attachment adm = p.Admin();
    adm.Executa("INSERT INTO CLIENTE (CLI_CODIGO, CLI_DESCRICAO) VALUES (4, 'Loja')");
    Insere(*unidade, {1, D(2026, 3, 10)});
    Insere(*unidade, {2, D(2026, 3, 10)});
    std::string erro;
    // Contact and identifier are trimmed, so " Loja " links the existing client 4 and " id1 "
    // stores "id1".
    ASSERT_TRUE(SalvaEdicaoGravacao(*dados, 1, " Loja ", "4830", " id1 ", erro)) << erro;
    // An unknown contact name creates a client with the phone as its only phone, of type 1. The
    // empty identifier is stored empty.
    ASSERT_TRUE(SalvaEdicaoGravacao(*dados, 2, "Nova d'Ela", "4899", "", erro)) << erro;
    // Returns the client code and identifier stored for one recording.
    auto linha = [&](int codigo) {
        Transaction tr(*unidade, true);
        Statement st(tr, "SELECT CLI_CODIGO, GRV_IDENTIFICA FROM GRAVACAO WHERE GRV_CODIGO = ?");
        st.SetInt(0, codigo);
        Cursor c = st.Abre();
        c.Proxima();
        return std::make_pair(c.GetInt(0), c.GetText(1));
    };
    EXPECT_EQ(linha(1), std::make_pair(4, std::string("id1")));
    // The new client takes code 5, the one after 4.
    EXPECT_EQ(linha(2), std::make_pair(5, std::string()));
    {
        Transaction tr(adm, true);
        Statement st(tr, "SELECT c.CLI_DESCRICAO, t.TEL_NUMERO, t.TEL_TIPO FROM CLIENTE c "
                         "JOIN TELEFONE t ON t.CLI_CODIGO = c.CLI_CODIGO WHERE c.CLI_CODIGO = 5");
        Cursor c = st.Abre();
        ASSERT_TRUE(c.Proxima());
        EXPECT_EQ(c.GetText(0), "Nova d'Ela");
        EXPECT_EQ(c.GetText(1), "4899");
        EXPECT_EQ(c.GetInt(2), 1);
        EXPECT_FALSE(c.Proxima());
    }
    // A deleted contact's code is never given again: recording 2 still holds 5.
    adm.Executa("DELETE FROM TELEFONE WHERE CLI_CODIGO = 5");
    adm.Executa("DELETE FROM CLIENTE WHERE CLI_CODIGO = 5");
    // A new contact after the deletion gets 6, so codes are not reused.
    Insere(*unidade, {3, D(2026, 3, 10)});
    ASSERT_TRUE(SalvaEdicaoGravacao(*dados, 3, "Terceira", "4801", "", erro)) << erro;
    EXPECT_EQ(linha(3).first, 6);
    // An empty contact unlinks.
    ASSERT_TRUE(SalvaEdicaoGravacao(*dados, 1, "  ", "4830", "id1", erro));
    EXPECT_EQ(linha(1).first, 0);

    // A refused phone leaves no contact behind, and the recording unchanged.
    adm.Executa("CREATE EXCEPTION EX_TESTE 'telefone recusado'");
    adm.Executa(
        "CREATE TRIGGER TR_TESTE FOR TELEFONE BEFORE INSERT AS BEGIN EXCEPTION EX_TESTE; END");
    // The error text carries the exception message from the server.
    EXPECT_FALSE(SalvaEdicaoGravacao(*dados, 1, "Outra", "4800", "x", erro));
    EXPECT_NE(erro.find("telefone recusado"), std::string::npos) << erro;
    {
        Transaction tr(adm, true);
        Statement st(tr, "SELECT COUNT(*) FROM CLIENTE WHERE CLI_DESCRICAO = 'Outra'");
        Cursor c = st.Abre();
        c.Proxima();
        EXPECT_EQ(c.GetInt(0), 0);
    }
    // The whole edit is undone: the recording keeps client 0 and "id1" rather than "x".
    EXPECT_EQ(linha(1), std::make_pair(0, std::string("id1")));
}

TEST_F(BaseGravacoes, DoisConsolesCriamContatosAoMesmoTempo) {
    // Two consoles, each linking recordings to new contacts at once: every
    // contact is kept with its own code and its one phone.
    constexpr int PorConsole = 15;
    // Each thread opens its own attachment and commits one contact per transaction, 15 times. Both
    // threads use the same phone numbers 480 to 4814.
    auto console = [&](char letra) {
        Attachment att = p.Principal();
        for (int i = 0; i < PorConsole; ++i) {
            Transaction tr(att);
            CodigoClienteParaEdicao(tr, std::string(1, letra) + std::to_string(i),
                                    "48" + std::to_string(i));
            tr.Commit();
        }
    };
    std::thread a(console, 'A'), b(console, 'B');
    a.join();
    b.join();
    Attachment adm = p.Admin();
    Transaction tr(adm, true);
    // Counts distinct clients and, through the LEFT JOIN, their phones. A client left without a
    // phone would lower the second count.
    Statement st(tr, "SELECT COUNT(DISTINCT c.CLI_CODIGO), COUNT(t.CLI_CODIGO) FROM CLIENTE c "
                     "LEFT JOIN TELEFONE t ON t.CLI_CODIGO = c.CLI_CODIGO");
    Cursor c = st.Abre();
    ASSERT_TRUE(c.Proxima());
    // Thirty clients with one phone each means no code was handed out twice and no insert was
    // lost.
    EXPECT_EQ(c.GetInt(0), 2 * PorConsole);
    EXPECT_EQ(c.GetInt(1), 2 * PorConsole);
}
