// Contact files against the real server through the list window's buttons:
// export and import round trips in both formats (updates, no twins, what
// the files do not carry kept), an import refused at its 500th contact, an
// export that fails half-way, and the linking of recordings afterwards.

#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <optional>

#include "tests/console/ContatosTeste.h"
#include "tests/console/ProgressoTeste.h"
#include "common/IniFile.h"
#include "common/Texto.h"
#include "console/AgendaContatos.h"
#include "console/TrabalhoLongo.h"
#include "console/forms/EscolheArquivo.h"
#include "console/forms/FormClientes.h"

using namespace comum;
using namespace bd;
using namespace console;
using namespace formularios;

namespace fs = std::filesystem;

namespace {

struct BaseAgenda : BaseContatos {
    std::unique_ptr<FormClientes> f;
    void SetUp() override {
        BaseContatos::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        p.Ini().WriteString("Veruzadu", "DDD", "48");
        f = std::make_unique<FormClientes>(ctx);
    }
    fs::path Arquivo(const std::string& nome) { return p.pasta / nome; }
    bool Mostrou(const std::string& trecho) const {
        for (const auto& m : ctx.mensagens.Mostradas())
            if (m.texto.toStdString().find(trecho) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> Vinculos(Attachment& att) {
        Transaction tr(att);
        Statement st(tr,
                     "SELECT GRV_DESTINO || '=' || CLI_CODIGO FROM GRAVACAO ORDER BY GRV_CODIGO");
        auto c = st.Abre();
        std::vector<std::string> r;
        while (c.Proxima()) r.push_back(c.GetText(0));
        return r;
    }
    // A recording of unit 1 to `destino`, on contact `cliente` (0: none).
    void Gravacao(int codigo, const std::string& destino, int cliente) {
        Attachment u = p.Unidade(1);
        Transaction tr(u);
        Statement st(tr, "INSERT INTO GRAVACAO (GRV_CODIGO, PAB_CODIGO, GRV_DATAGRV, GRV_IDFILE, "
                         "GRV_DESTINO, CLI_CODIGO) VALUES (?, 1, CURRENT_TIMESTAMP, ?, ?, ?)");
        st.SetInt(0, codigo).SetText(1, "rec-" + std::to_string(codigo)).SetText(2, destino);
        st.SetInt(3, cliente);
        st.Executa();
        tr.Commit();
    }
    // Imports `bytes` as a Vostrel file through the window; the boxes it showed.
    std::vector<std::string> Importa(const std::string& bytes) {
        const fs::path arquivo = Arquivo("importa.csv");
        GravaBytes(arquivo, bytes);
        const std::size_t antes = ctx.mensagens.Mostradas().size();
        ProximoArquivo(QString::fromStdString(arquivo.string()), 1);
        f->btnImportarClick();
        std::vector<std::string> r;
        const auto& m = ctx.mensagens.Mostradas();
        for (std::size_t i = antes; i < m.size(); ++i)
            r.push_back(m[i].caption.toStdString() + ": " + m[i].texto.toStdString());
        return r;
    }
};

// A destination that fails as a full disk would, or kills the console's
// connection before it writes.
class DestinoFalho final : public DestinoAgenda {
  public:
    DestinoFalho(std::unique_ptr<DestinoAgenda> real, std::function<void()> antes)
        : real_(std::move(real)), antes_(std::move(antes)) {}
    void Escreve(std::string_view bytes) override {
        antes_();
        real_->Escreve(bytes);
    }
    void Conclui() override { real_->Conclui(); }

  private:
    std::unique_ptr<DestinoAgenda> real_;
    std::function<void()> antes_;
};

}  // namespace

TEST_F(BaseAgenda, IdaEVoltaNosDoisFormatosAtualizaSemGemeos) {
    // A name of the full 40 characters comes back whole and finds its contact.
    ClienteAgenda alfa = Contato("Empresa Alfa Comércio e Serviços Ltda ME",
                                 {{"4833334444", 1}, {"00351912345678", 0}, {"48991234567", 2}});
    alfa.identificador = "11222333000181";
    alfa.endereco = "Rua das Flores";
    alfa.endernum = "100";
    alfa.bairro = "Centro";
    alfa.cidade = "Florianópolis";
    alfa.uf = "SC";
    alfa.cep = "88000000";
    alfa.contato = "Souza, Ana";
    ClienteAgenda ze = Contato("Zé \"Aspas\" €", {{"3333", 0}});
    ze.endereco = "Rua 1;2\r\nX";
    ze.endernum = "10";
    ze.bairro = "B";
    ze.cidade = "São José";
    ze.uf = "SC";
    ze.cep = "88100000";
    ze.email = std::string(60, 'z') + "@x";
    ASSERT_GT(Salva(alfa), 0) << UltimaMensagem();
    ASSERT_GT(Salva(ze), 0) << UltimaMensagem();
    const auto codigos = Coluna("SELECT CLI_CODIGO FROM CLIENTE ORDER BY CLI_CODIGO");

    for (int filtro : {1, 2}) {
        SCOPED_TRACE(filtro);
        const fs::path nome = Arquivo("agenda" + std::to_string(filtro));
        ProximoArquivo(QString::fromStdString(nome.string()), filtro);
        f->btnExportarClick();
        const fs::path csv = nome.string() + ".csv";
        EXPECT_EQ(UltimaMensagem(), "Arquivo " + csv.string() + " foi criado com sucesso");
        const std::string antes = LeBytes(csv);
        ASSERT_FALSE(antes.empty());
        EXPECT_EQ(antes.find("Resid\xEAncia;") != std::string::npos, filtro == 1);

        ProximoArquivo(QString::fromStdString(csv.string()), filtro);
        f->btnImportarClick();
        EXPECT_EQ(UltimaMensagem(), "Arquivo " + csv.string() + " foi importado");
        EXPECT_EQ(Coluna("SELECT CLI_CODIGO FROM CLIENTE ORDER BY CLI_CODIGO"), codigos);
        // What the files do not carry stays.
        EXPECT_EQ(Coluna("SELECT CLI_IDENTIFICADOR || '|' || CLI_CONTATO || '|' || CLI_CEP FROM "
                         "CLIENTE ORDER BY CLI_CODIGO"),
                  (std::vector<std::string>{"11222333000181|Souza, Ana|88000000", "||88100000"}));

        ProximoArquivo(QString::fromStdString(csv.string()), filtro);
        f->btnExportarClick();
        EXPECT_EQ(LeBytes(csv), antes);
    }
    EXPECT_EQ(Coluna("SELECT COUNT(*) FROM LOGHISTORY"), (std::vector<std::string>{"2"}));

    // A contact line without phones leaves them; one with two replaces them.
    const fs::path k = Arquivo("fones.csv");
    const std::string cab = CabecalhoAgenda(FormatoAgenda::Kandrup);
    const std::string linha = Utf8ParaWin1252(alfa.descricao) + ";;;;Rua das Flores;;;;;;0;";
    const std::string fonesAlfa =
        "SELECT TEL_NUMERO FROM TELEFONE WHERE CLI_CODIGO = " + codigos.at(0) + " ORDER BY 1";
    GravaBytes(k, cab + linha + ";;;;\r\n");
    ProximoArquivo(QString::fromStdString(k.string()), 2);
    f->btnImportarClick();
    EXPECT_EQ(Coluna(fonesAlfa).size(), 3u);
    GravaBytes(k, cab + linha + "32221111,E988887777@x,;;;;\r\n");
    ProximoArquivo(QString::fromStdString(k.string()), 2);
    f->btnImportarClick();
    EXPECT_EQ(Coluna(fonesAlfa), (std::vector<std::string>{"4832221111", "48988887777"}));
}

TEST_F(BaseAgenda, ImportacaoRecusadaNoQuingentesimoNaoMudaNada) {
    ASSERT_GT(Salva(Contato("Contato 0001", {{"999", 1}})), 0);
    std::string bytes;
    for (int i = 1; i <= 600; ++i) {
        char nome[32];
        std::snprintf(nome, sizeof nome, "Contato %04d", i);
        bytes += "PESSOA:" + std::string(nome) + ";FISICA;;;;;;;0;\r\nCONTATO:;;" +
                 std::to_string(5000000 + i) + ";Celular;;0;\r\n";
    }
    const fs::path arquivo = Arquivo("grande.csv");
    GravaBytes(arquivo, bytes);
    Falha("TESTE_CLIENTE", "CLIENTE", "BEFORE INSERT OR UPDATE",
          "NEW.CLI_DESCRICAO = 'Contato 0500'");
    ProximoArquivo(QString::fromStdString(arquivo.string()), 1);
    f->btnImportarClick();
    EXPECT_EQ(ctx.mensagens.Mostradas().back().caption, "Erro");
    EXPECT_NE(UltimaMensagem().find("Linha 999: "), std::string::npos) << UltimaMensagem();
    EXPECT_NE(UltimaMensagem().find("falha de teste"), std::string::npos);
    EXPECT_FALSE(Mostrou("foi importado"));
    EXPECT_EQ(Coluna("SELECT CLI_DESCRICAO FROM CLIENTE"),
              (std::vector<std::string>{"Contato 0001"}));
    EXPECT_EQ(Coluna("SELECT TEL_NUMERO FROM TELEFONE"), (std::vector<std::string>{"999"}));

    // A Kandrup file chosen as Vostrel is refused whole, before any row.
    GravaBytes(arquivo, CabecalhoAgenda(FormatoAgenda::Kandrup) + "Novo;;;;;;;;;;0;;;;;\r\n");
    ProximoArquivo(QString::fromStdString(arquivo.string()), 1);
    f->btnImportarClick();
    EXPECT_EQ(UltimaMensagem(), "Arquivo não está no formato CSV exportado pelo Vostrel");
    EXPECT_EQ(Conta("SELECT COUNT(*) FROM CLIENTE"), 1);
}

TEST_F(BaseAgenda, ExportacaoQueFalhaDeixaOArquivoAnterior) {
    ASSERT_GT(Salva(Contato("Alfa", {{"1", 1}})), 0);
    const fs::path arquivo = Arquivo("contatos.csv");
    GravaBytes(arquivo, "antigo");
    auto soEsse = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(p.pasta.Caminho()))
            n += e.path().extension() != ".INI" && e.path().extension() != ".LNG" &&
                 e.path().extension() != ".LOG";
        return n;
    };
    const int arquivosAntes = soEsse();

    // Disk full while writing.
    f->CriaDestino = [](const fs::path& a) -> std::unique_ptr<DestinoAgenda> {
        return std::make_unique<DestinoFalho>(DestinoArquivoAgenda(a), [] {
            throw std::runtime_error("Erro ao gravar: No space left on device");
        });
    };
    ProximoArquivo(QString::fromStdString(arquivo.string()), 2);
    f->btnExportarClick();
    EXPECT_EQ(ctx.mensagens.Mostradas().back().caption, "Erro");
    EXPECT_NE(UltimaMensagem().find("No space left on device"), std::string::npos);
    EXPECT_EQ(LeBytes(arquivo), "antigo");
    EXPECT_EQ(soEsse(), arquivosAntes);

    // The export's connection (its own: a big export outlasts the window's
    // limit) killed in the middle: no file, and the box says why.
    f->CriaDestino = [&](const fs::path& a) -> std::unique_ptr<DestinoAgenda> {
        return std::make_unique<DestinoFalho>(DestinoArquivoAgenda(a), [&] {
            Attachment admin = p.Admin();
            admin.Executa("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> "
                          "CURRENT_CONNECTION AND MON$SYSTEM_FLAG = 0");
        });
    };
    ProximoArquivo(QString::fromStdString(arquivo.string()), 1);
    f->btnExportarClick();
    EXPECT_EQ(ctx.mensagens.Mostradas().back().caption, "Erro");
    EXPECT_NE(UltimaMensagem().find("Não foi possível exportar"), std::string::npos)
        << UltimaMensagem();
    EXPECT_EQ(LeBytes(arquivo), "antigo");
    EXPECT_EQ(soEsse(), arquivosAntes);
}

TEST_F(BaseAgenda, ImportacaoVinculaGravacoesPorNumeroExato) {
    const int xis = Salva(Contato("Xis", {{"7777", 1}}));
    ASSERT_GT(xis, 0);
    {
        Attachment u = p.Unidade(1);
        int n = 0;
        for (const char* destino : {"4833334444", "33334444", "333344449999", "3333", "7777"}) {
            ++n;
            Transaction tr(u);
            Statement st(tr,
                         "INSERT INTO GRAVACAO (GRV_CODIGO, PAB_CODIGO, GRV_DATAGRV, GRV_IDFILE, "
                         "GRV_DESTINO, CLI_CODIGO) VALUES (?, 1, CURRENT_TIMESTAMP, ?, ?, ?)");
            st.SetInt(0, n).SetText(1, "rec-" + std::to_string(n)).SetText(2, destino);
            // 7777 is Xis's number; 3333 was linked to Xis by hand in the
            // recordings editor.
            const std::string d = destino;
            st.SetInt(3, d == "7777" || d == "3333" ? xis : 0);
            st.Executa();
            tr.Commit();
        }
        Attachment att = p.Admin();
        att.Executa(
            "INSERT INTO GRAVACAO (GRV_CODIGO, PAB_CODIGO, GRV_DATAGRV, GRV_IDFILE, GRV_DESTINO) "
            "VALUES (1, 1, CURRENT_TIMESTAMP, 'antiga', '4833334444')");
        // A unit whose database cannot be reached.
        att.Executa("INSERT INTO PABX (PAB_CODIGO, PAB_DESCRICAO) VALUES (2, 'Filial')");
    }
    const fs::path arquivo = Arquivo("vinculo.csv");
    GravaBytes(arquivo, "PESSOA:Novo;FISICA;;;;;;;0;\r\nCONTATO:;;4833334444;Celular;;0;\r\n"
                        "PESSOA:Xis;FISICA;;;;;;;0;\r\nCONTATO:;;5555;Celular;;0;\r\n");
    for (int vez = 1; vez <= 2; ++vez) {
        SCOPED_TRACE(vez);
        ProximoArquivo(QString::fromStdString(arquivo.string()), 1);
        // The linking keeps the window answering: its progress window shows
        // and the event loop runs while the databases are linked (the same
        // file again links what is on no contact). The first time a row of the unit is
        // held meanwhile, so the linking waits for it: its window outlasts
        // Esc and a close, and Importar again starts nothing beside it.
        std::optional<Attachment> outra;
        std::optional<Transaction> segura;
        if (vez == 1) {
            outra.emplace(p.Unidade(1));
            segura.emplace(*outra);
            segura->Executa("UPDATE GRAVACAO SET GRV_IDFILE = GRV_IDFILE WHERE GRV_CODIGO = 1");
        }
        bool vinculando = false, resistiu = false, recusado = false;
        QTimer relogio;
        QObject::connect(&relogio, &QTimer::timeout, [&] {
            auto* w = qobject_cast<QProgressDialog*>(JanelaVisivel("FormProgresso"));
            if (!w || !w->labelText().startsWith("Vinculando")) return;
            vinculando = true;
            if (!segura) return;
            resistiu = ProgressoResiste(w);
            segura.reset();
            ProximoArquivo(QString::fromStdString(arquivo.string()), 1);
            f->btnImportarClick();
            recusado = Mostrou("Aguarde o fim da operação em andamento");
        });
        relogio.start(5);
        f->btnImportarClick();
        relogio.stop();
        EXPECT_TRUE(vinculando);
        if (vez == 1) {
            EXPECT_TRUE(resistiu);
            EXPECT_TRUE(recusado);
        }
        EXPECT_EQ(JanelaVisivel("FormProgresso"), nullptr);
        ASSERT_TRUE(Mostrou("foi importado"));
        // The same file again looks for recordings on no contact too, so
        // the unreachable unit is named each time.
        EXPECT_EQ(ctx.mensagens.Mostradas().back().caption, "Aviso");
        EXPECT_NE(UltimaMensagem().find("central 002 Filial"), std::string::npos)
            << UltimaMensagem();
        const std::string novo =
            Coluna("SELECT CLI_CODIGO FROM CLIENTE WHERE CLI_DESCRICAO = 'Novo'").at(0);
        const std::string x = std::to_string(xis);
        Attachment u = p.Unidade(1);
        // Xis lost 7777, so its recording is unlinked; the link made by hand
        // stays, and so does (the second time, the same file again) the one
        // moved by hand from Novo to Xis after the first import.
        EXPECT_EQ(Vinculos(u), (std::vector<std::string>{"4833334444=" + novo,
                                                         "33334444=" + (vez == 1 ? novo : x),
                                                         "333344449999=0", "3333=" + x, "7777=0"}));
        Attachment att = p.Principal();
        EXPECT_EQ(Vinculos(att), (std::vector<std::string>{"4833334444=" + novo}));
        EXPECT_EQ(Conta("SELECT COUNT(*) FROM CLIENTE"), 2);
        if (vez == 1)
            u.Executa("UPDATE GRAVACAO SET CLI_CODIGO = " + x + " WHERE GRV_DESTINO = '33334444'");
    }

    // Many numbers at once (several round trips of rows): each its own code.
    {
        Attachment att = p.Admin();
        att.Executa(
            "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 300) DO BEGIN "
            "INSERT INTO GRAVACAO (GRV_CODIGO, PAB_CODIGO, GRV_DATAGRV, GRV_IDFILE, GRV_DESTINO) "
            "VALUES (100 + :I, 1, CURRENT_TIMESTAMP, 'lote' || :I, 5000 + :I); I = I + 1; END END");
    }
    VinculosAgenda muitos;
    for (int i = 0; i < 300; ++i) muitos.numeros.emplace_back(1000 + i, std::to_string(5000 + i));
    ctx.dados.Executa([&](Transaction& tr) { VinculaGravacoes(tr, muitos, "48"); });
    EXPECT_EQ(Conta("SELECT COUNT(*) FROM GRAVACAO WHERE GRV_CODIGO >= 100 AND "
                    "CLI_CODIGO = 1000 + GRV_CODIGO - 100"),
              300);
}

// A contact that loses some numbers keeps the recordings of those it still
// has, in any of their dialled forms (local area code 48); only the lost
// numbers' other forms are unlinked.
TEST_F(BaseAgenda, ImportacaoMantemGravacoesDosNumerosQueFicam) {
    struct Caso {
        std::vector<std::string> antes;    // the contact's numbers
        std::vector<std::string> arquivo;  // its numbers in the file
        std::vector<std::string> ligadas;  // recordings linked to it
        std::vector<std::string> ficam;    // those still linked afterwards
    } casos[] = {
        // The local form kept, the full form lost.
        {{"4833334444", "33334444"}, {"33334444"}, {"33334444", "4833334444"}, {"33334444"}},
        // The full form kept: its local form is one of its own.
        {{"4833334444", "33334444"},
         {"4833334444"},
         {"33334444", "4833334444"},
         {"33334444", "4833334444"}},
        // The same with a mobile number of nine digits.
        {{"48991234567", "991234567"}, {"991234567"}, {"991234567", "48991234567"}, {"991234567"}},
        {{"48991234567", "991234567"},
         {"48991234567"},
         {"991234567", "48991234567"},
         {"991234567", "48991234567"}},
        // Another area code has no local form: the kept 8 digits stay alone.
        {{"5533334444", "33334444"}, {"33334444"}, {"33334444", "5533334444"}, {"33334444"}},
        // Every form of a number lost for another goes.
        {{"4833334444"}, {"4833335555"}, {"33334444", "4833334444"}, {}},
    };
    const fs::path arquivo = Arquivo("mantidos.csv");
    for (const Caso& k : casos) {
        SCOPED_TRACE(::testing::PrintToString(k.antes) + " -> " +
                     ::testing::PrintToString(k.arquivo));
        {
            Attachment att = p.Admin();
            att.Executa("DELETE FROM TELEFONE");
            att.Executa("DELETE FROM CLIENTE");
        }
        std::vector<FoneAgenda> fones;
        for (const std::string& n : k.antes) fones.push_back({n, 1});
        const int codigo = Salva(Contato("Alfa", fones));
        ASSERT_GT(codigo, 0) << UltimaMensagem();
        Attachment u = p.Unidade(1);
        u.Executa("DELETE FROM GRAVACAO");
        int n = 0;
        for (const std::string& destino : k.ligadas) {
            Transaction tr(u);
            Statement st(tr,
                         "INSERT INTO GRAVACAO (GRV_CODIGO, PAB_CODIGO, GRV_DATAGRV, GRV_IDFILE, "
                         "GRV_DESTINO, CLI_CODIGO) VALUES (?, 1, CURRENT_TIMESTAMP, ?, ?, ?)");
            ++n;
            st.SetInt(0, n).SetText(1, "rec-" + std::to_string(n)).SetText(2, destino);
            st.SetInt(3, codigo);
            st.Executa();
            tr.Commit();
        }
        std::string bytes = "PESSOA:Alfa;FISICA;;;;;;;0;\r\n";
        for (const std::string& numero : k.arquivo)
            bytes += "CONTATO:;;" + numero + ";Trabalho;;0;\r\n";
        GravaBytes(arquivo, bytes);
        ProximoArquivo(QString::fromStdString(arquivo.string()), 1);
        f->btnImportarClick();
        ASSERT_TRUE(Mostrou("foi importado")) << UltimaMensagem();

        std::vector<std::string> esperado;
        for (const std::string& destino : k.ligadas) {
            const bool fica = std::find(k.ficam.begin(), k.ficam.end(), destino) != k.ficam.end();
            esperado.push_back(destino + "=" + (fica ? std::to_string(codigo) : "0"));
        }
        EXPECT_EQ(Vinculos(u), esperado);
    }
}

// An import cut off by its limit while it waits on a contact another program
// holds: the cancel comes out of the import as the server gave it, not as a
// refused line, so the watchdog learns the server answered and the
// connection stays.
TEST_F(BaseAgenda, ImportacaoCanceladaEntregaOCancelamentoComoVeio) {
    ASSERT_GT(Salva(Contato("Alfa", {{"1", 1}})), 0);
    const LeituraAgenda leitura = LeAgenda(
        "PESSOA:Alfa;FISICA;;;;;;;0;\r\nCONTATO:;;2;Celular;;0;\r\n", FormatoAgenda::Vostrel, "48");
    ASSERT_FALSE(leitura.Recusada());
    Attachment outra = p.Principal();
    Transaction segura(outra);
    segura.Executa("UPDATE CLIENTE SET CLI_BAIRRO = 'outro' WHERE CLI_DESCRICAO = 'Alfa'");

    ConexaoLonga c(ctx.dados.ParametrosPrincipal(), std::chrono::seconds(1));
    try {
        c.Executa([&](Transaction& tr) { GravaAgenda(tr, leitura, "48"); });
        ADD_FAILURE() << "the import outlived its limit";
    } catch (const ErroImportacaoAgenda& e) {
        ADD_FAILURE() << "the cancel became a refused line " << e.linha << ": " << e.what();
    } catch (const FirebirdError& e) {
        EXPECT_TRUE(e.Cancelada()) << e.what();
    }
    segura.Rollback();
    // The same connection stores the file once the row is free.
    EXPECT_NO_THROW(c.Executa([&](Transaction& tr) { GravaAgenda(tr, leitura, "48"); }));
    EXPECT_EQ(Coluna("SELECT TEL_NUMERO FROM TELEFONE ORDER BY TEL_NUMERO"),
              (std::vector<std::string>{"2"}));
}

// Recordings a first import left on no contact (the unit refused the
// linking, or the console died once the contacts were stored) are linked by
// importing the file again, whether the contact's number is new or one it
// kept; a recording on another contact stays there.
TEST_F(BaseAgenda, NovaImportacaoVinculaOQueAAnteriorDeixouSemContato) {
    const std::string arquivo =
        "PESSOA:Novo;FISICA;;;;;;;0;\r\nCONTATO:;;4833334444;Celular;;0;\r\n"
        "PESSOA:Xis;FISICA;;;;;;;0;\r\nCONTATO:;;7777;Celular;;0;\r\n";
    for (const bool morreu : {false, true}) {
        SCOPED_TRACE(morreu ? "console killed while linking" : "unit refused the linking");
        {
            Attachment att = p.Admin();
            att.Executa("DELETE FROM TELEFONE");
            att.Executa("DELETE FROM CLIENTE");
            Attachment u = p.Unidade(1);
            u.Executa("DELETE FROM GRAVACAO");
        }
        const int xis = Salva(Contato("Xis", {{"7777", 1}}));
        const int outro = Salva(Contato("Outro"));
        ASSERT_GT(xis, 0);
        ASSERT_GT(outro, 0);
        Gravacao(1, "4833334444", 0);
        Gravacao(2, "33334444", 0);
        Gravacao(3, "7777", 0);
        Gravacao(4, "7777", outro);  // moved to Outro by hand
        const std::vector<std::string> soltas{"4833334444=0", "33334444=0", "7777=0",
                                              "7777=" + std::to_string(outro)};
        if (morreu) {
            // What a kill leaves: the contacts committed, nothing linked.
            const LeituraAgenda leitura = LeAgenda(arquivo, FormatoAgenda::Vostrel, "48");
            ctx.dados.Executa([&](Transaction& tr) { GravaAgenda(tr, leitura, "48"); });
        } else {
            Attachment u = p.Unidade(1, true);
            FalhaEm(u, "TESTE_GRAVACAO", "GRAVACAO", "BEFORE UPDATE", "1 = 1");
            const auto caixas = Importa(arquivo);
            ASSERT_EQ(caixas.size(), 2u) << ::testing::PrintToString(caixas);
            EXPECT_NE(caixas[0].find("foi importado"), std::string::npos) << caixas[0];
            EXPECT_EQ(caixas[1].rfind("Aviso: ", 0), 0u) << caixas[1];
            EXPECT_NE(caixas[1].find("central 001 Matriz"), std::string::npos) << caixas[1];
            u.Executa("DROP TRIGGER TESTE_GRAVACAO");
        }
        Attachment u = p.Unidade(1);
        ASSERT_EQ(Vinculos(u), soltas);

        const auto caixas = Importa(arquivo);
        ASSERT_EQ(caixas.size(), 1u) << ::testing::PrintToString(caixas);
        EXPECT_NE(caixas[0].find("foi importado"), std::string::npos) << caixas[0];
        const std::string novo =
            Coluna("SELECT CLI_CODIGO FROM CLIENTE WHERE CLI_DESCRICAO = 'Novo'").at(0);
        EXPECT_EQ(Vinculos(u), (std::vector<std::string>{"4833334444=" + novo, "33334444=" + novo,
                                                         "7777=" + std::to_string(xis),
                                                         "7777=" + std::to_string(outro)}));
    }
}

// A recording taken from a contact that no longer has its number goes to the
// contact that holds that number afterwards (in any of its dialled forms,
// local area code 48), in the file or not; with none, to no contact.
TEST_F(BaseAgenda, GravacaoTiradaDeUmContatoVaiAoQueFicaComONumero) {
    struct Caso {
        const char* nome;
        std::vector<std::string> beta;  // Beta's numbers (Alfa holds 4833334444)
        const char* arquivo;            // contact lines after Alfa's
        const char* cheia;              // owner of the recording to 4833334444 afterwards
        const char* local;              // owner of the recording to 33334444 afterwards
    } casos[] = {
        {"Beta in the file keeps the number",
         {"4833334444"},
         "PESSOA:Beta;FISICA;;;;;;;0;\r\nCONTATO:;;4833334444;Celular;;0;\r\n",
         "Beta",
         "Beta"},
        {"Beta not in the file", {"4833334444"}, "", "Beta", "Beta"},
        {"Beta holds only the local form", {"33334444"}, "", "", "Beta"},
        {"nobody else holds it", {}, "", "", ""},
    };
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.nome);
        {
            Attachment att = p.Admin();
            att.Executa("DELETE FROM TELEFONE");
            att.Executa("DELETE FROM CLIENTE");
            Attachment u = p.Unidade(1);
            u.Executa("DELETE FROM GRAVACAO");
        }
        const int alfa = Salva(Contato("Alfa", {{"4833334444", 1}}));
        const int beta = Salva(Contato("Beta"));
        ASSERT_GT(alfa, 0);
        ASSERT_GT(beta, 0);
        // The editor refuses another contact's number; two consoles at once
        // or an earlier import do not.
        for (const std::string& n : k.beta) {
            Attachment att = p.Admin();
            Transaction tr(att);
            Statement st(tr, "INSERT INTO TELEFONE (CLI_CODIGO, TEL_NUMERO, TEL_TIPO) "
                             "VALUES (?, ?, 1)");
            st.SetInt(0, beta).SetText(1, n);
            st.Executa();
            tr.Commit();
        }
        Gravacao(1, "4833334444", alfa);
        Gravacao(2, "33334444", alfa);
        const auto caixas =
            Importa("PESSOA:Alfa;FISICA;;;;;;;0;\r\nCONTATO:;;4855556666;Celular;;0;\r\n" +
                    std::string(k.arquivo));
        ASSERT_FALSE(caixas.empty());
        EXPECT_NE(caixas[0].find("foi importado"), std::string::npos) << caixas[0];
        auto dono = [&](const std::string& nome) {
            return nome.empty() ? std::string("0") : std::to_string(nome == "Beta" ? beta : alfa);
        };
        Attachment u = p.Unidade(1);
        EXPECT_EQ(Vinculos(u), (std::vector<std::string>{"4833334444=" + dono(k.cheia),
                                                         "33334444=" + dono(k.local)}));
    }
}

// A file saved as UTF-8 (as editors and spreadsheets save today), with or
// without a byte order mark, is read as UTF-8 and updates the contact of
// that name; a Windows-1252 file with the same accents is read as before.
TEST_F(BaseAgenda, ArquivoEmUtf8AtualizaOContatoSemGemeo) {
    const int jose = Salva(Contato("José da Silva", {{"4833334444", 1}}));
    ASSERT_GT(jose, 0);
    const std::string linhas = "PESSOA:José da Silva;FISICA;Rua São João;;São José\\SC;;;;0;\r\n"
                               "CONTATO:;48;32221111;Residência;;0;\r\n";
    const struct {
        const char* nome;
        std::string bytes;
    } casos[] = {
        {"UTF-8", linhas},
        {"UTF-8 with a byte order mark", "\xEF\xBB\xBF" + linhas},
        {"Windows-1252", Utf8ParaWin1252(linhas)},
    };
    for (const auto& k : casos) {
        SCOPED_TRACE(k.nome);
        const auto caixas = Importa(k.bytes);
        ASSERT_EQ(caixas.size(), 1u) << ::testing::PrintToString(caixas);
        EXPECT_NE(caixas[0].find("foi importado"), std::string::npos) << caixas[0];
        EXPECT_EQ(Coluna("SELECT CLI_CODIGO || '|' || CLI_DESCRICAO || '|' || CLI_ENDERECO || "
                         "'|' || CLI_CIDADE FROM CLIENTE ORDER BY CLI_CODIGO"),
                  (std::vector<std::string>{std::to_string(jose) +
                                            "|José da Silva|Rua São João|São José"}));
        EXPECT_EQ(Coluna("SELECT TEL_NUMERO || '=' || TEL_TIPO FROM TELEFONE"),
                  (std::vector<std::string>{"4832221111=2"}));
    }
}

// A number typed with dashes, blanks or brackets keeps its digits and links
// its recordings; a number of digits only is stored as it stands; one that
// cannot be made a number is named as refused and the rest is stored.
TEST_F(BaseAgenda, NumeroComTracosEParentesesGuardaSoOsDigitos) {
    Gravacao(1, "4833334444", 0);
    Gravacao(2, "4899887766", 0);
    Gravacao(3, "32221111", 0);
    const auto caixas = Importa("PESSOA:Alfa;FISICA;;;;;;;0;\r\n"
                                "CONTATO:;48;3333-4444;Trabalho;;0;\r\n"
                                "CONTATO:;;(48) 9988-7766;Celular;;0;\r\n"
                                "CONTATO:;;4832221111;Trabalho;;0;\r\n"
                                "CONTATO:;;ramal 21;Trabalho;;0;\r\n");
    ASSERT_EQ(caixas.size(), 2u) << ::testing::PrintToString(caixas);
    EXPECT_NE(caixas[0].find("foi importado"), std::string::npos) << caixas[0];
    EXPECT_EQ(caixas[1], "Aviso: Linha 5: número recusado: ramal 21");
    const std::string alfa = Coluna("SELECT CLI_CODIGO FROM CLIENTE").at(0);
    EXPECT_EQ(Coluna("SELECT TEL_NUMERO FROM TELEFONE ORDER BY TEL_NUMERO"),
              (std::vector<std::string>{"4832221111", "4833334444", "4899887766"}));
    Attachment u = p.Unidade(1);
    EXPECT_EQ(Vinculos(u), (std::vector<std::string>{"4833334444=" + alfa, "4899887766=" + alfa,
                                                     "32221111=" + alfa}));

    // The attendant console's list: the local area code completes a local
    // number counted by its digits.
    const fs::path k = Arquivo("kandrup.csv");
    GravaBytes(k, CabecalhoAgenda(FormatoAgenda::Kandrup) +
                      "Beta;;;;;;;;;;0;9988-7766,(48) 3333 5555:Ana,;;;;\r\n");
    ProximoArquivo(QString::fromStdString(k.string()), 2);
    f->btnImportarClick();
    EXPECT_EQ(UltimaMensagem(), "Arquivo " + k.string() + " foi importado");
    EXPECT_EQ(Coluna("SELECT T.TEL_NUMERO || '=' || T.TEL_TIPO FROM TELEFONE T JOIN CLIENTE C ON "
                     "C.CLI_CODIGO = T.CLI_CODIGO WHERE C.CLI_DESCRICAO = 'Beta' ORDER BY 1"),
              (std::vector<std::string>{"4833335555=1", "4899887766=0"}));
}

// An export to a name that is a link writes the file the link names and
// leaves the link; a plain name gets a file of its own.
TEST_F(BaseAgenda, ExportacaoPorUmLinkGravaOArquivoQueEleNomeia) {
    ASSERT_GT(Salva(Contato("Alfa", {{"4833334444", 1}})), 0);
    const fs::path compartilhado = Arquivo("compartilhado.csv");
    const fs::path link = Arquivo("contatos.csv");
    GravaBytes(compartilhado, "antigo");
    fs::create_symlink("compartilhado.csv", link);
    for (const fs::path& nome : {link, Arquivo("simples.csv")}) {
        SCOPED_TRACE(nome.string());
        ProximoArquivo(QString::fromStdString(nome.string()), 1);
        f->btnExportarClick();
        EXPECT_EQ(UltimaMensagem(), "Arquivo " + nome.string() + " foi criado com sucesso");
        EXPECT_EQ(LeBytes(nome).rfind("PESSOA:Alfa;", 0), 0u) << LeBytes(nome);
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(LeBytes(compartilhado).rfind("PESSOA:Alfa;", 0), 0u) << LeBytes(compartilhado);
    EXPECT_FALSE(fs::is_symlink(Arquivo("simples.csv")));

    // A link to nothing is refused, saying so, and stays as it was.
    const fs::path quebrado = Arquivo("quebrado.csv");
    fs::create_symlink("nao-existe/contatos.csv", quebrado);
    ProximoArquivo(QString::fromStdString(quebrado.string()), 1);
    f->btnExportarClick();
    EXPECT_EQ(ctx.mensagens.Mostradas().back().caption, "Erro");
    EXPECT_NE(UltimaMensagem().find(quebrado.string()), std::string::npos) << UltimaMensagem();
    EXPECT_TRUE(fs::is_symlink(quebrado));
}
