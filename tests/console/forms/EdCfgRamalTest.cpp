// The extension permission editor against the real server and the simulated
// unit: what a save leaves in the unit's tables and in the PABX (writes in
// order), the box rules, the editor's refusals, each end of the programming
// with its message, and the permissions list's new, edit and removal going
// through the editor.

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>

#include "ConsoleTeste.h"
#include "RamaisTeste.h"
#include "console/ProgramacaoRamal.h"
#include "console/forms/FormCfgRamais.h"
#include "console/forms/FormEdCfgRamal.h"

using namespace bd;
using namespace pabx;
using namespace console;
using namespace formularios;

namespace {

// Fixture over BaseRamais: each test starts with the PABX started, unit 1's directory holding four
// names, empty permission and recording tables, and an editor for a new configuration in ed.
struct EdCfgRamal : BaseRamais {
    std::unique_ptr<FormEdCfgRamal> ed;

    void SetUp() override {
        BaseRamais::SetUp();
        // A skipped base leaves no server or unit to fill, so nothing below may run.
        if (IsSkipped()) return;
        IniciaPABX();
        // The directory: a name with ';' and one whose number is no extension.
        Attachment att = p.Unidade(1);
        Transaction tr(att);
        // The three tables are emptied before the inserts, in one transaction, so every expected
        // row in a test comes only from what that test writes.
        tr.Executa("DELETE FROM DNSPABX");
        tr.Executa("DELETE FROM RMLPERMISS");
        tr.Executa("DELETE FROM RAMALGRAVA");
        tr.Executa("INSERT INTO DNSPABX VALUES (1, 1001, '1001', 'Recepção d''Ana')");
        tr.Executa("INSERT INTO DNSPABX VALUES (1, 1002, '1002', 'A;7')");
        tr.Executa("INSERT INTO DNSPABX VALUES (1, 3001, '3001', 'Portaria')");
        // Number 999 is a directory entry the PABX does not take as an extension: the tests expect
        // it in the recording rows but never in what the unit is sent.
        tr.Executa("INSERT INTO DNSPABX VALUES (1, 999, '999', 'Fantasma')");
        tr.Commit();
        ed = NovoEditor("");
    }
    void TearDown() override {
        // The editor is released before the base tear-down, while the context it was built on
        // still exists.
        ed.reset();
        BaseRamais::TearDown();
    }
    // The editor as the list opens it: new (empty) or the extension given.
    std::unique_ptr<FormEdCfgRamal> NovoEditor(const std::string& ramal) {
        // Order matters: CodigoPABX must be set before the PABX's extension list is loaded, and
        // RamalEdicao before the branch that either clears the screen for a new configuration or
        // loads the saved one.
        auto e = std::make_unique<FormEdCfgRamal>(*ctx);
        e->CodigoPABX = 1;
        e->CarregaListaRamaisPABX();
        e->RamalEdicao = ramal;
        if (ramal.empty()) {
            e->ListaRamaisNovos({});
            e->LimpaTela();
        } else {
            e->CarregaConfigRamal();
        }
        return e;
    }
    // Selects exactly the named items and fails when a name matches none or several; the ASSERT
    // returns only from this helper, so the calling test goes on with a partial selection.
    static void Seleciona(QListWidget* l, std::initializer_list<const char*> nomes) {
        l->clearSelection();
        for (const char* n : nomes) {
            const auto achados = l->findItems(QString::fromUtf8(n), Qt::MatchExactly);
            ASSERT_EQ(achados.size(), 1) << n;
            achados.front()->setSelected(true);
        }
    }
    static std::vector<std::string> Itens(const QListWidget* l) {
        std::vector<std::string> v;
        for (int i = 0; i < l->count(); ++i) v.push_back(l->item(i)->text().toStdString());
        return v;
    }
    // Every write the unit took, as "block/index".
    std::vector<std::string> Escritas() {
        std::vector<std::string> v;
        // The write log is read in arrival order, so comparing these vectors also checks the order
        // of the writes.
        for (const auto& w : sim->unit().Writes())
            v.push_back(std::to_string(w.block) + "/" + std::to_string(w.index));
        return v;
    }
    // Rows as "extension|number|word", sorted by number, so a save of several extensions compares
    // in a fixed order.
    std::vector<std::string> Permissoes() {
        return Linhas(false,
                      "SELECT RML_RAMAL, RML_INDICEDNS, RML_PERMISSAO FROM RMLPERMISS ORDER BY 2");
    }
    // Rows as "extension|listed number|listed name", sorted by extension, then by number.
    std::vector<std::string> Gravacao() {
        return Linhas(
            false, "SELECT RML_RAMAL, RML_RMLGRVDNS, RML_RMLGRAVA FROM RAMALGRAVA ORDER BY 1, 2");
    }
};

using Lista = std::vector<std::uint16_t>;
using Textos = std::vector<std::string>;

}  // namespace

TEST_F(EdCfgRamal, NovoRamalGravaLinhasEProgramaOPABX) {
    // Only "A;7" (number 1002) is chosen; its word comes out as 257, the 1 of cbPodeGrvINT plus
    // 256 added by the clicked cbAutorGrvREC.
    Seleciona(ed->LBRamais, {"A;7"});
    ed->cbPodeGrvINT->setChecked(true);
    ed->cbAutorGrvREC->click();
    Seleciona(ed->ListBoxRamDisp, {"Portaria", "Fantasma"});
    // btnLR moves the selected available names to the selected list, which the next line shows
    // sorted by name.
    ed->btnLR->click();
    EXPECT_EQ(Itens(ed->ListBoxRamSel), (Textos{"Fantasma", "Portaria"}));
    // A save writes the rows and then programs the PABX; MarcaProgramado in UltimaMarca means
    // every step of the programming ended.
    ed->BtnOkClick();
    EXPECT_EQ(ed->result(), QDialog::Accepted) << ::testing::PrintToString(Mensagens());
    EXPECT_TRUE(Mensagens().empty()) << ::testing::PrintToString(Mensagens());
    EXPECT_EQ(ed->UltimaMarca, MarcaProgramado);
    // The name's ';' is the name's: block 1002, never 7 or 1.
    EXPECT_EQ(Permissoes(), Textos{"A;7|1002|257"});
    // Both chosen names are kept in the recording rows, 999 included, even though only 3001
    // reaches the unit.
    EXPECT_EQ(Gravacao(), (Textos{"A;7|999|Fantasma", "A;7|3001|Portaria"}));
    // For each extension: index 9 carries the word and index 10 the recording list, then block 10
    // index 35 takes the unit's list of configured extensions.
    EXPECT_EQ(Escritas(), (Textos{"1002/9", "1002/10", "10/35"}));
    EXPECT_EQ(sim->unit().ExtensionWord(1002), 257);
    EXPECT_EQ(sim->unit().ExtensionList(1002), Lista{3001}) << "999 is no extension";
    EXPECT_EQ(sim->unit().ConfiguredList(), Lista{1002});
    // The transmission status label is hidden again once the programming has ended.
    EXPECT_FALSE(ed->LabelStatusTransmissao->isVisible());
}

TEST_F(EdCfgRamal, DoisRamaisTodasAsPortasERamalSemNumero) {
    // Three names are chosen, and "Fantasma" has no PABX extension, so it is skipped with one
    // message while the other two are saved and programmed.
    Seleciona(ed->LBRamais, {"Recepção d'Ana", "Fantasma", "Portaria"});
    ed->cbAutorGrvORI->click();
    ed->cbTodasPortas->click();
    EXPECT_EQ(Itens(ed->ListBoxRamSel), Textos{"Todos"});
    EXPECT_EQ(ed->ListBoxRamDisp->count(), 0);
    ed->BtnOkClick();
    EXPECT_EQ(ed->result(), QDialog::Accepted);
    EXPECT_EQ(Mensagens(), Textos{"O ramal Fantasma não existe no PABX"});
    EXPECT_EQ(Permissoes(), (Textos{"Recepção d'Ana|1001|640", "Portaria|3001|640"}));
    EXPECT_EQ(Gravacao(), (Textos{"Portaria|0|Todos", "Recepção d'Ana|0|Todos"}));
    // Six writes in the list's order, each extension with the union of the
    // others' numbers.
    EXPECT_EQ(Escritas(), (Textos{"3001/9", "3001/10", "10/35", "1001/9", "1001/10", "10/35"}));
    // Each extension is sent every directory number the PABX accepts, its own included, and never
    // 999.
    for (int n : {1001, 3001}) {
        EXPECT_EQ(sim->unit().ExtensionWord(static_cast<std::uint16_t>(n)), 640);
        EXPECT_EQ(sim->unit().ExtensionList(static_cast<std::uint16_t>(n)),
                  (Lista{1002, 1001, 3001}));
    }
    EXPECT_EQ(sim->unit().ConfiguredList(), (Lista{1001, 3001}));
    // Every programming frame the simulator got addresses block 10 or a valid extension, so 999
    // never reached the unit as a block.
    for (const auto& q : sim->ReceivedFrames()) {
        const pabxsim::Request r = pabxsim::ParseRequest(q);
        EXPECT_TRUE(r.kind != pabxsim::kKindProg || r.block == 10 || TPABX::RamalValido(r.block))
            << pabxsim::Hex(q);
    }
}

TEST_F(EdCfgRamal, EdicaoCarregaETrocaAConfiguracao) {
    {
        // Portaria's saved configuration: word 69 and one recorded name.
        Attachment att = p.Unidade(1);
        Transaction tr(att);
        tr.Executa("INSERT INTO RMLPERMISS (PAB_CODIGO, RML_RAMAL, RML_INDICEDNS, RML_PERMISSAO) "
                   "VALUES (1, 'Portaria', 3001, 69)");
        tr.Executa("INSERT INTO RAMALGRAVA (PAB_CODIGO, RML_RAMAL, RML_RMLGRVDNS, RML_RMLGRAVA) "
                   "VALUES (1, 'Portaria', 1001, 'Recepção d''Ana')");
        tr.Commit();
    }
    ed = NovoEditor("Portaria");
    // Editing lists only the extension being edited in LBRamais, not the whole directory.
    EXPECT_EQ(Itens(ed->LBRamais), Textos{"Portaria"});
    EXPECT_EQ(ed->PalavraPermissao(), 69);
    // The loaded word checks at least one "Autoriza" box, which is what enables "Todas as portas"
    // (see RegrasDasCaixasERecusas).
    EXPECT_TRUE(ed->cbTodasPortas->isEnabled());
    EXPECT_EQ(Itens(ed->ListBoxRamSel), Textos{"Recepção d'Ana"});
    // The name already selected is left out of the available list, while Portaria itself stays in
    // it.
    EXPECT_EQ(Itens(ed->ListBoxRamDisp), (Textos{"A;7", "Fantasma", "Portaria"}));
    ed->cbTodaGrvREC->setChecked(true);
    // btnFLR moves every available name over, so all four end up recorded; the word grows by 32,
    // from 69 to 101, the bit that cbTodaGrvREC adds.
    ed->btnFLR->click();
    ed->BtnOkClick();
    EXPECT_EQ(ed->result(), QDialog::Accepted) << ::testing::PrintToString(Mensagens());
    EXPECT_EQ(Permissoes(), Textos{"Portaria|3001|101"});
    EXPECT_EQ(Gravacao(), (Textos{"Portaria|999|Fantasma", "Portaria|1001|Recepção d'Ana",
                                  "Portaria|1002|A;7", "Portaria|3001|Portaria"}));
    // The listed 999 is again left out of the unit's list.
    EXPECT_EQ(sim->unit().ExtensionList(3001), (Lista{1002, 3001, 1001}));
}

TEST_F(EdCfgRamal, RegrasDasCaixasERecusas) {
    // "Todas as portas" lives only while an "Autoriza" box is checked.
    EXPECT_FALSE(ed->cbTodasPortas->isEnabled());
    ed->cbAutorGrvINT->click();
    ed->cbAutorGrvREC->click();
    // ASSERT, since every step below needs the box enabled.
    ASSERT_TRUE(ed->cbTodasPortas->isEnabled());
    ed->cbTodasPortas->click();
    // While all ports are on, names cannot be moved one at a time.
    EXPECT_FALSE(ed->btnLR->isEnabled());
    // Unchecking one of two "Autoriza" boxes keeps "Todas as portas" checked; unchecking the last
    // one disables and clears it, enables btnLR again and puts every name back in the available
    // list.
    ed->cbAutorGrvINT->click();
    EXPECT_TRUE(ed->cbTodasPortas->isChecked());
    ed->cbAutorGrvREC->click();
    EXPECT_FALSE(ed->cbTodasPortas->isEnabled());
    EXPECT_FALSE(ed->cbTodasPortas->isChecked());
    EXPECT_TRUE(ed->btnLR->isEnabled());
    EXPECT_EQ(ed->ListBoxRamSel->count(), 0);
    EXPECT_EQ(Itens(ed->ListBoxRamDisp), (Textos{"A;7", "Fantasma", "Portaria", "Recepção d'Ana"}));

    // No box: refused, nothing written or sent.
    Seleciona(ed->LBRamais, {"Portaria"});
    // An extension is chosen but no recording box is checked: the save is refused before any row
    // is written or any frame is sent.
    ed->BtnOkClick();
    EXPECT_NE(ed->result(), QDialog::Accepted);
    EXPECT_EQ(Mensagens(), Textos{"Selecione pelo menos uma opção de gravação"});
    // A failing statement of the second extension: the first is not kept either.
    gatilho = true;
    {
        // The trigger refuses any permission row numbered 3001, so Portaria's insert fails after
        // A;7's. Neither row is left afterwards, and the empty frame log shows that the database
        // step runs before any programming.
        Attachment att = p.Unidade(1, true);
        att.Executa("CREATE EXCEPTION TESTE_RECUSA 'recusado pelo teste'");
        att.Executa("CREATE TRIGGER TESTE_DNS FOR RMLPERMISS BEFORE INSERT AS BEGIN IF "
                    "(NEW.RML_INDICEDNS = 3001) THEN EXCEPTION TESTE_RECUSA; END");
    }
    Seleciona(ed->LBRamais, {"A;7", "Portaria"});
    ed->cbPodeGrvORI->setChecked(true);
    ed->BtnOkClick();
    EXPECT_NE(ed->result(), QDialog::Accepted);
    // back() is used because the earlier refusal's message is still in the log.
    EXPECT_EQ(Mensagens().back(), "Não foi possível salvar informações do usuário");
    EXPECT_TRUE(Permissoes().empty());
    EXPECT_TRUE(Gravacao().empty());
    EXPECT_TRUE(sim->ReceivedFrames().empty());
}

TEST_F(EdCfgRamal, CadaFimDaProgramacaoDizSuaMensagem) {
    // Each case gives a simulator fault, the mark the editor must end with, and its one message;
    // from the messages, offset 3 is the login, 5 the index 9 write, 7 the index 10 write and 9
    // the 10/35 write.
    struct Caso {
        const char* regra;  // empty: the password is wrong
        std::uint8_t marca;
        const char* mensagem;
    } casos[] = {
        {"write:*/9 refuse", MarcaRecusa + 5, "Envio de programação de porta recusado"},
        {"write:*/10 refuse", MarcaRecusa + 7, "Envio de programação de gravação recusado"},
        {"write:10/35 refuse", MarcaRecusa + 9, "Envio de programação de lista de ramais recusado"},
        {"write:*/9 noreply", MarcaTempo + 5, "Sem resposta ao envio da programação da porta"},
        {"write:*/10 noreply", MarcaTempo + 7, "Sem resposta ao envio da programação de gravação"},
        {"write:10/35 noreply", MarcaTempo + 9,
         "Sem resposta ao envio da lista de ramais da gravação"},
        {"write:10/35 drop", MarcaRecusa + 9, "Envio de programação de lista de ramais recusado"},
        {"login noreply", MarcaTempo + 3, "Não foi possível conectar com KELV"},
        {"", MarcaRecusa + 3, "Login recusado"},
    };
    // Set directly: no screen is involved, only EnviaProgramacaoRamal with word 0x41 for extension
    // 3001.
    ed->RamalEdicao = "Portaria";
    ed->RamaisAutorizados = {"1001"};
    for (const Caso& c : casos) {
        // Faults are cleared for each case so that one case's rule never reaches the next.
        sim->ClearFaults();
        ApontaPara(sim->Port(), *c.regra ? "4321" : "errada");
        if (*c.regra) sim->AddFault(c.regra);
        // Counting the messages before the call shows that each failure adds exactly one.
        const std::size_t vistas = Mensagens().size();
        EXPECT_FALSE(ed->EnviaProgramacaoRamal(0x41, 3001)) << c.regra;
        EXPECT_EQ(ed->UltimaMarca, c.marca) << c.regra;
        ASSERT_EQ(Mensagens().size(), vistas + 1) << c.regra;
        EXPECT_EQ(Mensagens().back(), c.mensagem) << c.regra;
        EXPECT_EQ(ctx->mensagens.Mostradas().back().caption, "Informação");
    }
    // Nothing listening.
    const int porta = sim->Port();
    // With the simulator stopped nothing listens on the port, and this ends with the same message
    // as a login that gets no reply.
    sim->Stop();
    ApontaPara(porta, "4321");
    EXPECT_FALSE(ed->EnviaProgramacaoRamal(0x41, 3001));
    EXPECT_EQ(Mensagens().back(), "Não foi possível conectar com KELV");
}

TEST_F(EdCfgRamal, ListaAbreOEditorEApagaPeloPABX) {
    // LigaEditorRamais connects the list to the editor, so the list's new and remove buttons go
    // through FormEdCfgRamal.
    FormCfgRamais lista(*ctx);
    LigaEditorRamais(*ctx, lista);
    lista.CodigoPABX = 1;
    // New: the editor opens modal; a user picks two extensions and confirms.
    QTimer usuario;
    bool feito = false;
    QObject::connect(&usuario, &QTimer::timeout, [&] {
        if (feito) return;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* e = dynamic_cast<FormEdCfgRamal*>(w); e && e->isVisible()) {
                feito = true;
                Seleciona(e->LBRamais, {"A;7", "Fantasma"});
                e->cbPodeGrvREC->setChecked(true);
                e->btnOk->click();
                return;
            }
    });
    usuario.start(20);
    lista.CarregaConfiguracaoRamais("");
    lista.btnNovoClick();
    // Only A;7 is saved, because Fantasma has no extension; word 4 is cbPodeGrvREC alone.
    EXPECT_EQ(Permissoes(), Textos{"A;7|1002|4"});
    EXPECT_EQ(sim->unit().ExtensionWord(1002), 4);
    // Operation 8 is logged once for the new configuration, and its details name the extension.
    const auto historico =
        Linhas(true, "SELECT LOG_DETALHES FROM LOGHISTORY WHERE LOG_OPERACAO = 8");
    ASSERT_EQ(historico.size(), 1u);
    EXPECT_NE(historico[0].find("A;7"), std::string::npos) << historico[0];

    // Removal: word 0, empty list, and the unit's list without it.
    ctx->mensagens.ProximaResposta(RespostaMensagem::Sim);
    lista.GridItens->selectRow(0);
    lista.btnApagarClick();
    EXPECT_TRUE(Permissoes().empty());
    EXPECT_EQ(sim->unit().ExtensionWord(1002), 0);
    EXPECT_TRUE(sim->unit().ExtensionList(1002).empty());
    EXPECT_TRUE(sim->unit().ConfiguredList().empty());
    // The removal repeats the same three writes for 1002, now with word 0 and an empty list.
    EXPECT_EQ(Escritas(), (Textos{"1002/9", "1002/10", "10/35", "1002/9", "1002/10", "10/35"}));

    // A configuration whose name has no number: only the unit's list is written.
    {
        Attachment att = p.Unidade(1);
        Transaction tr(att);
        // 'Sumido' is stored with number 0, so it has no extension to program.
        tr.Executa("INSERT INTO RMLPERMISS (PAB_CODIGO, RML_RAMAL, RML_INDICEDNS, RML_PERMISSAO) "
                   "VALUES (1, 'Sumido', 0, 1)");
        tr.Commit();
    }
    lista.CarregaConfiguracaoRamais("");
    ctx->mensagens.ProximaResposta(RespostaMensagem::Sim);
    lista.GridItens->selectRow(0);
    lista.btnApagarClick();
    // The six earlier writes plus one: this removal writes only 10/35.
    EXPECT_EQ(Escritas().size(), 7u);
    EXPECT_EQ(Escritas().back(), "10/35");
}

TEST_F(EdCfgRamal, LimiteDeTempoSoNasEsperas) {
    using namespace std::chrono;
    // A fake clock one hour past the epoch, read by EstadoProgramacao in place of the real clock.
    auto agora = steady_clock::time_point{} + hours(1);
    auto relogio = [&] { return agora; };
    TPABX pabx(ModoPABX::Console);
    pabx.FEnderecoIP = "127.0.0.1";
    pabx.FPorta = static_cast<std::uint16_t>(sim->Port());
    pabx.FSenha = "4321";
    pabx.FListaRamais = {"1001", "3001"};
    // The limit is 1, and the second machine below shows a wait ending at 1000 ms: at 999 ms it
    // still waits, one more ms ends it.
    ASSERT_EQ(pabx.FTempoLimite, 1);
    // Two extensions, each given as a name, a word and a number, with 1002 as the authorized list.
    EstadoProgramacao e(pabx, {{"a", 5, 1001}, {"b", 6, 3001}}, {"1002"}, relogio);
    int passos = 0;
    // Each pass sends one step and then waits for its answer; the cap of 200 stops a machine that
    // never ends.
    while (!e.Terminou() && ++passos < 200) {
        agora += hours(1);  // long past any limit: sends must not care
        // Verifica must let the machine go on after the clock jumps an hour, because time is
        // checked only during waits.
        ASSERT_TRUE(e.Verifica()) << int(e.Estado());
        e.Envia();
        if (e.Terminou()) break;
        // The reply arrives while the clock stands 1 ms before the limit.
        agora += milliseconds(999);
        // State 3 waits for the control channel (the login); every other wait is on the
        // programming channel.
        ASSERT_TRUE(EsperaAte(
            [&] { return e.Estado() == 3 ? !pabx.FStatusCTRL.Vazio() : !pabx.FStatusPROG.Vazio(); },
            10000))
            << int(e.Estado());
        e.Verifica();
        // An answered step leaves the machine in an even state; an odd state here would mean the
        // wait ran out.
        ASSERT_EQ(e.Estado() % 2, 0) << "step answered before its limit: " << int(e.Estado());
    }
    EXPECT_EQ(e.Estado(), MarcaProgramado);
    EXPECT_EQ(sim->unit().ExtensionWord(3001), 6);
    EXPECT_EQ(sim->unit().ExtensionList(1001), Lista{1002});

    // Writes to index 10 now get no reply, so the second machine stays waiting in state 7.
    sim->AddFault("write:*/10 noreply");
    EstadoProgramacao silencio(pabx, {{"a", 5, 1001}}, {"1002"}, relogio);
    // The clock stands still in this loop, so no wait can run out; when Verifica has nothing to
    // send, the loop sleeps 5 ms for the reply.
    while (silencio.Estado() != 7 && !silencio.Terminou()) {
        if (silencio.Verifica())
            silencio.Envia();
        else
            EsperaAte([] { return false; }, 5);
    }
    ASSERT_EQ(silencio.Estado(), 7);
    // 999 ms into the wait: it is still waiting and has no timeout mark.
    agora += milliseconds(999);
    EXPECT_FALSE(silencio.Verifica());
    EXPECT_EQ(silencio.Estado(), 7);
    // At exactly 1000 ms the wait ends with MarcaTempo + 7.
    agora += milliseconds(1);
    silencio.Verifica();
    EXPECT_EQ(silencio.Estado(), MarcaTempo + 7);
    pabx.Desconecta();
}

// The bits no box edits (the attendant bit 15 among them) stay as they were
// read, in the unit's row and in the PABX.
TEST_F(EdCfgRamal, EdicaoGuardaOsBitsQueAsCaixasNaoEditam) {
    {
        Attachment att = p.Unidade(1);
        Transaction tr(att);
        tr.Executa("INSERT INTO RMLPERMISS (PAB_CODIGO, RML_RAMAL, RML_INDICEDNS, RML_PERMISSAO) "
                   "VALUES (1, 'Portaria', 3001, 33861)");  // 0x8445: bits 15 and 10, boxes 0, 2, 6
        tr.Commit();
    }
    ed = NovoEditor("Portaria");
    // Bit 0 of the stored word checks cbPodeGrvINT.
    EXPECT_TRUE(ed->cbPodeGrvINT->isChecked());
    ed->cbPodeGrvINT->setChecked(false);
    ed->cbPodeGrvORI->setChecked(true);
    ed->BtnOkClick();
    EXPECT_EQ(ed->result(), QDialog::Accepted) << ::testing::PrintToString(Mensagens());
    // From 0x8445, bit 0 is cleared and bit 1 (ORI) is set: 0x8400 stays, plus 0x2, plus the 0x4
    // and 0x40 still checked, giving 0x8446 = 33862.
    const int esperado = 0x8400 | 0x0002 | 0x0004 | 0x0040;
    EXPECT_EQ(Permissoes(), Textos{"Portaria|3001|" + std::to_string(esperado)});
    EXPECT_EQ(sim->unit().ExtensionWord(3001), esperado);
}

// "Novo" with no extension chosen saves nothing, programs nothing and says why.
TEST_F(EdCfgRamal, NovoSemRamalEscolhidoERecusado) {
    // No extension is chosen while a box is checked, so the only reason left for a refusal is the
    // missing extension.
    ed->LBRamais->clearSelection();
    ed->cbPodeGrvINT->setChecked(true);
    ed->BtnOkClick();
    EXPECT_NE(ed->result(), QDialog::Accepted);
    EXPECT_EQ(Mensagens(), Textos{"Selecione pelo menos um ramal"});
    EXPECT_EQ(ctx->mensagens.Mostradas().back().caption, "Erro");
    EXPECT_TRUE(Permissoes().empty());
    EXPECT_TRUE(Escritas().empty());
}

// A removal the unit's database refuses leaves the PABX as it was, and says so.
TEST_F(EdCfgRamal, RemocaoRecusadaPeloBancoNaoProgramaOPABX) {
    {
        Attachment att = p.Unidade(1);
        Transaction tr(att);
        tr.Executa("INSERT INTO RMLPERMISS (PAB_CODIGO, RML_RAMAL, RML_INDICEDNS, RML_PERMISSAO) "
                   "VALUES (1, 'Portaria', 3001, 69)");
        tr.Commit();
    }
    // The word the unit holds before the removal, compared again after the refusal.
    const std::uint16_t palavraNoPABX = sim->unit().ExtensionWord(3001);
    gatilho = true;
    {
        Attachment att = p.Unidade(1, true);
        att.Executa("CREATE EXCEPTION TESTE_RECUSA 'recusado pelo teste'");
        // This trigger refuses every delete on RMLPERMISS.
        att.Executa("CREATE TRIGGER TESTE_DNS FOR RMLPERMISS BEFORE DELETE AS BEGIN EXCEPTION "
                    "TESTE_RECUSA; END");
    }
    FormCfgRamais lista(*ctx);
    LigaEditorRamais(*ctx, lista);
    lista.CodigoPABX = 1;
    lista.CarregaConfiguracaoRamais("");
    ctx->mensagens.ProximaResposta(RespostaMensagem::Sim);
    lista.GridItens->selectRow(0);
    lista.btnApagarClick();
    EXPECT_EQ(Permissoes(), Textos{"Portaria|3001|69"});
    // No frame reached the unit: the database step fails first and stops the removal.
    EXPECT_TRUE(Escritas().empty()) << ::testing::PrintToString(Escritas());
    EXPECT_EQ(sim->unit().ExtensionWord(3001), palavraNoPABX);
    ASSERT_FALSE(Mensagens().empty());
    // rfind at 0 checks that the message starts with the fixed text and a newline; the database's
    // own text follows it.
    EXPECT_EQ(Mensagens().back().rfind(
                  "Não foi possível excluir a configuração de gravação do ramal Portaria\n", 0),
              0u)
        << Mensagens().back();
    EXPECT_EQ(ctx->mensagens.Mostradas().back().caption, "Erro");
    // No operation 9 is logged for the failed removal.
    EXPECT_TRUE(Linhas(true, "SELECT LOG_DETALHES FROM LOGHISTORY WHERE LOG_OPERACAO = 9").empty());
}

// A programming the PABX refuses or cuts keeps nothing of the save: the
// editor stays open and the unit's tables hold what the PABX holds.
TEST_F(EdCfgRamal, ProgramacaoRecusadaNaoFicaGravada) {
    struct Caso {
        const char* regra;
        std::uint8_t marca;
        bool recusado;  // false: a silent PABX may have taken what it never answered
    } casos[] = {
        {"write:*/9 refuse nth=1", MarcaRecusa + 5, true},
        {"write:10/35 noreply", MarcaTempo + 9, false},
    };
    // The unit's configured list before any save, compared again after a refusal.
    const Lista configurados = sim->unit().ConfiguredList();
    for (const Caso& c : casos) {
        sim->ClearFaults();
        sim->AddFault(c.regra);
        // A new editor for each case, so nothing of the failed one carries over.
        ed = NovoEditor("");
        Seleciona(ed->LBRamais, {"A;7", "Portaria"});
        ed->cbPodeGrvINT->setChecked(true);
        ed->cbPodeGrvREC->setChecked(true);
        ed->BtnOkClick();
        EXPECT_NE(ed->result(), QDialog::Accepted) << c.regra;
        EXPECT_EQ(ed->UltimaMarca, c.marca) << c.regra;
        EXPECT_TRUE(Permissoes().empty()) << c.regra << ::testing::PrintToString(Permissoes());
        EXPECT_TRUE(Gravacao().empty()) << c.regra;
        // Only a refusal proves that the unit kept its list; after a timeout it may have applied
        // it.
        if (c.recusado) {
            EXPECT_EQ(sim->unit().ConfiguredList(), configurados) << c.regra;
        }
    }
    // Control: the same save the PABX takes is kept.
    sim->ClearFaults();
    ed = NovoEditor("");
    Seleciona(ed->LBRamais, {"A;7", "Portaria"});
    ed->cbPodeGrvINT->setChecked(true);
    ed->cbPodeGrvREC->setChecked(true);
    ed->BtnOkClick();
    EXPECT_EQ(ed->result(), QDialog::Accepted) << ::testing::PrintToString(Mensagens());
    // Word 5 is INT (1) plus REC (4), the same for both extensions.
    EXPECT_EQ(Permissoes(), (Textos{"A;7|1002|5", "Portaria|3001|5"}));
    EXPECT_EQ(sim->unit().ExtensionWord(1002), 5);
    EXPECT_EQ(sim->unit().ExtensionWord(3001), 5);
}

// A removal goes through the list: the row goes only once the PABX took it,
// and the PABX loses only the bits the recording configuration owns.
TEST_F(EdCfgRamal, RemocaoSoApagaOQueOPABXTirou) {
    struct Caso {
        int palavra;
        const char* regra;  // empty: the PABX takes the removal
        int noPABX;         // the word the PABX ends with
        bool linhaFica;
    } casos[] = {
        {0x8445, "", 0x8400, false},
        {0x0045, "", 0x0000, false},  // control: nothing kept
        {0x8445, "write:*/9 refuse", 0x8445, true},
    };
    FormCfgRamais lista(*ctx);
    LigaEditorRamais(*ctx, lista);
    lista.CodigoPABX = 1;
    for (const Caso& c : casos) {
        const std::string palavra = std::to_string(c.palavra);
        {
            Attachment att = p.Unidade(1);
            Transaction tr(att);
            // Each case starts with a single row for Portaria holding that case's word.
            tr.Executa("DELETE FROM RMLPERMISS");
            tr.Executa("INSERT INTO RMLPERMISS (PAB_CODIGO, RML_RAMAL, RML_INDICEDNS, "
                       "RML_PERMISSAO) VALUES (1, 'Portaria', 3001, " +
                       palavra + ")");
            tr.Commit();
        }
        sim->ClearFaults();
        // The fixture's editor is used here only to put the case's word into the PABX before the
        // removal.
        ed->RamalEdicao = "Portaria";
        // With RamaisAutorizados cleared, the programming carries no recording list.
        ed->RamaisAutorizados.clear();
        ASSERT_TRUE(ed->EnviaProgramacaoRamal(static_cast<std::uint16_t>(c.palavra), 3001));
        ASSERT_EQ(sim->unit().ExtensionWord(3001), c.palavra);
        if (*c.regra) sim->AddFault(c.regra);
        const std::size_t vistas = Mensagens().size();
        // Reloading puts the row just inserted at row 0 of the grid.
        lista.CarregaConfiguracaoRamais("");
        ctx->mensagens.ProximaResposta(RespostaMensagem::Sim);
        lista.GridItens->selectRow(0);
        lista.btnApagarClick();
        EXPECT_EQ(sim->unit().ExtensionWord(3001), c.noPABX) << c.palavra << " " << c.regra;
        EXPECT_EQ(Permissoes(), c.linhaFica ? Textos{"Portaria|3001|" + palavra} : Textos{})
            << c.palavra << " " << c.regra;
        if (c.linhaFica) {
            ASSERT_GT(Mensagens().size(), vistas);
            EXPECT_EQ(Mensagens().back(),
                      "Não foi possível enviar ao PABX a configuração de gravação do ramal "
                      "Portaria");
            // The grid keeps the row whose removal the PABX refused.
            EXPECT_EQ(lista.GridItens->rowCount(), 1);
        }
    }
    // Removals recorded in the history: the two the PABX took.
    EXPECT_EQ(Linhas(true, "SELECT COUNT(*) FROM LOGHISTORY WHERE LOG_OPERACAO = 9"), Textos{"2"});
}

// Two extensions of one name: each chosen entry programs its own number.
TEST_F(EdCfgRamal, MesmoNomeCadaEntradaProgramaSeuRamal) {
    {
        Attachment att = p.Unidade(1);
        Transaction tr(att);
        tr.Executa("INSERT INTO DNSPABX VALUES (1, 1003, '1003', 'Vendas')");
        tr.Executa("INSERT INTO DNSPABX VALUES (1, 1004, '1004', 'Vendas')");
        tr.Commit();
    }
    ed = NovoEditor("");
    // Both entries are named "Vendas", so they are selected here directly, because Seleciona needs
    // a single match.
    const auto vendas = ed->LBRamais->findItems("Vendas", Qt::MatchExactly);
    ASSERT_EQ(vendas.size(), 2);
    ed->LBRamais->clearSelection();
    for (QListWidgetItem* i : vendas) i->setSelected(true);
    ed->cbPodeGrvINT->setChecked(true);
    ed->BtnOkClick();
    EXPECT_EQ(ed->result(), QDialog::Accepted) << ::testing::PrintToString(Mensagens());
    // One row for each number, both with word 1, and both extensions in the unit's configured
    // list.
    EXPECT_EQ(Permissoes(), (Textos{"Vendas|1003|1", "Vendas|1004|1"}));
    EXPECT_EQ(sim->unit().ExtensionWord(1003), 1);
    EXPECT_EQ(sim->unit().ExtensionWord(1004), 1);
    EXPECT_EQ(sim->unit().ConfiguredList(), (Lista{1003, 1004}));
}

// Two consoles programming one unit: the second waits for the first or is
// refused with a line, so the database and the PABX end alike.
TEST_F(EdCfgRamal, DoisConsolesNaoIntercalamAProgramacao) {
    {
        Attachment att = p.Unidade(1);
        Transaction tr(att);
        tr.Executa("INSERT INTO RMLPERMISS (PAB_CODIGO, RML_RAMAL, RML_INDICEDNS, RML_PERMISSAO) "
                   "VALUES (1, 'Portaria', 3001, 1)");
        tr.Commit();
    }
    // PABXTimeOut is set to 10 in the program's settings before the second context is built.
    p.Ini().WriteInteger("Veruzadu", "PABXTimeOut", 10);
    // A second console context, with its own database connection, for unit 1.
    auto outro = std::make_unique<formularios::ContextoConsole>();
    std::string erro;
    ASSERT_TRUE(outro->dados.ConectaBancoDados(erro)) << erro;
    outro->dados.ConectaBasePABX(1);
    // Queued for the message B shows if it is refused.
    outro->mensagens.ProximaResposta(RespostaMensagem::Ok);
    auto a = NovoEditor("Portaria");
    // B is set up the way NovoEditor does it, but on the second context.
    FormEdCfgRamal b(*outro);
    b.CodigoPABX = 1;
    b.CarregaListaRamaisPABX();
    b.RamalEdicao = "Portaria";
    b.CarregaConfigRamal();
    a->cbPodeGrvREC->setChecked(true);  // 5
    b.cbPodeGrvORI->setChecked(true);   // 3
    // A's login is answered late; B saves meanwhile.
    sim->AddFault("login delay=2000 nth=1");
    bool bSalvou = false;
    // This timer fires during A's save only if that save runs the event loop while it waits for
    // its login.
    QTimer::singleShot(500, [&] {
        b.BtnOkClick();
        bSalvou = b.result() == QDialog::Accepted;
    });
    a->BtnOkClick();
    // Wait for A's three writes, then 700 ms more for B's save to finish or be refused.
    ASSERT_TRUE(EsperaAte([&] { return sim->unit().Writes().size() >= 3; }));
    EsperaAte([] { return false; }, 700);
    EXPECT_EQ(a->result(), QDialog::Accepted) << ::testing::PrintToString(Mensagens());
    const auto noBanco = Permissoes();
    ASSERT_EQ(noBanco.size(), 1u);
    // Whatever order the two saves took, the row holds the word the unit ends with.
    EXPECT_EQ(noBanco[0], "Portaria|3001|" + std::to_string(sim->unit().ExtensionWord(3001)));
    // If B was refused, it showed a message, and A's word 5 is the one kept.
    if (!bSalvou) {
        ASSERT_FALSE(outro->mensagens.Mostradas().empty());
        EXPECT_EQ(noBanco[0], "Portaria|3001|5");
    }
    // Control: one console alone, after the other ended, saves and programs.
    b.cbPodeGrvREC->setChecked(false);
    b.cbTodaGrvINT->setChecked(true);  // 1 + 2 + 8
    // With no other save running, B's word 11 is kept in the row and in the unit alike.
    b.BtnOkClick();
    EXPECT_EQ(b.result(), QDialog::Accepted);
    EXPECT_EQ(Permissoes(), Textos{"Portaria|3001|11"});
    EXPECT_EQ(sim->unit().ExtensionWord(3001), 11);
}
