/*
 * Builds and drives the dialog that edits the recording permissions of a unit's extensions: a list
 * of extensions, ten check boxes that map to bits 0-9 of a 16-bit permission word, and two lists
 * that move extensions between not authorised and authorised. The free functions at the end
 * connect it to FormCfgRamais. New and edit open it modally after CarregaListaRamaisPABX has
 * filled DiretorioPABX and RamaisPABX, which ListaRamaisNovos, CarregaConfigRamal and
 * ListaDisponiveis then read; removal only programs the PABX and never shows the dialog.
 * SalvaEdicao writes inside a TransacaoProgramacao and confirms it only after
 * EnviaProgramacaoRamal succeeds, while programando_ keeps a second run from starting during one.
 */
#include "console/forms/FormEdCfgRamal.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "common/Texto.h"
#include "common/Traducao.h"
#include "console/ConfigRamais.h"
#include "console/EdicaoConfigRamal.h"
#include "console/MDados.h"
#include "console/LinkRamais.h"
#include "console/TransacaoProgramacao.h"
#include "console/UtilConsole.h"
#include "console/forms/ContextoConsole.h"
#include "console/forms/FormCfgRamais.h"
#include "console/forms/TextoTela.h"

using namespace comum;
using namespace pabx;
using namespace console;

namespace formularios {

namespace {

QCheckBox* NovaCaixa(QWidget* pai, const char* nome, const char* texto) {
    auto* c = new QCheckBox(Tr(texto), pai);
    c->setObjectName(nome);
    return c;
}

// Sorted lists, so the rows come back in text order rather than insertion order, with extended
// selection so several entries can be moved or saved at once.
QListWidget* NovaLista(QWidget* pai, const char* nome) {
    auto* l = new QListWidget(pai);
    l->setObjectName(nome);
    l->setSortingEnabled(true);
    l->setSelectionMode(QAbstractItemView::ExtendedSelection);
    return l;
}

// The label goes through TrLNG and the tooltip through Tr, the tooltip only when one is given.
// autoDefault is off so a focused button does not take the Enter key.
QPushButton* NovoBotao(QWidget* pai, const char* nome, const char* texto, const char* dica = "") {
    auto* b = new QPushButton(TrLNG(texto), pai);
    b->setObjectName(nome);
    b->setAutoDefault(false);
    if (*dica) b->setToolTip(Tr(dica));
    return b;
}

void Preenche(QListWidget* l, const std::vector<std::string>& nomes) {
    l->clear();
    for (const std::string& n : nomes) l->addItem(QString::fromStdString(n));
}

// The extension an entry of LBRamais stands for: its number travels with its
// name (0 for an entry without one, looked up by its name).
constexpr int PapelNumero = Qt::UserRole;

// Each item keeps its directory number under PapelNumero, so two extensions sharing a name stay
// distinct and SalvaEdicao can send the right number.
void PreencheRamais(QListWidget* l, const std::vector<RamalDiretorio>& ramais) {
    l->clear();
    for (const RamalDiretorio& r : ramais) {
        auto* item = new QListWidgetItem(QString::fromStdString(r.nome));
        item->setData(PapelNumero, r.numero);
        l->addItem(item);
    }
}

}  // namespace

FormEdCfgRamal::FormEdCfgRamal(ContextoConsole& ctx, QWidget* pai) : QDialog(pai), ctx_(ctx) {
    setObjectName("FormEdCfgRamal");
    setWindowTitle(Tr("Configuração de gravação de ramal"));
    // Every widget gets its group box or the dialog as parent, so Qt deletes it together with the
    // dialog.
    gbRamais = new QGroupBox(" " + Tr("Ramais") + " ", this);
    gbRamais->setObjectName("gbRamais");
    LBRamais = NovaLista(gbRamais, "LBRamais");
    (new QVBoxLayout(gbRamais))->addWidget(LBRamais);

    gbPermissao = new QGroupBox(" " + Tr("Permissões de gravação") + " ", this);
    gbPermissao->setObjectName("gbPermissao");
    cbPodeGrvINT =
        NovaCaixa(gbPermissao, "cbPodeGrvINT", "Ramal pode fazer gravação de chamadas internas");
    cbPodeGrvORI =
        NovaCaixa(gbPermissao, "cbPodeGrvORI", "Ramal pode fazer gravação de chamadas originadas");
    cbPodeGrvREC =
        NovaCaixa(gbPermissao, "cbPodeGrvREC", "Ramal pode fazer gravação de chamadas recebidas");
    cbTodaGrvINT = NovaCaixa(gbPermissao, "cbTodaGrvINT", "Grava todas as chamadas internas");
    cbTodaGrvORI = NovaCaixa(gbPermissao, "cbTodaGrvORI", "Grava todas as chamadas originadas");
    cbTodaGrvREC = NovaCaixa(gbPermissao, "cbTodaGrvREC", "Grava todas as chamadas recebidas");
    cbAutorGrvINT = NovaCaixa(gbPermissao, "cbAutorGrvINT",
                              "Autoriza gravação de chamadas internas por terceiros");
    cbAutorGrvORI = NovaCaixa(gbPermissao, "cbAutorGrvORI",
                              "Autoriza gravação de chamadas originadas por terceiros");
    cbAutorGrvREC = NovaCaixa(gbPermissao, "cbAutorGrvREC",
                              "Autoriza gravação de chamadas recebidas por terceiros");
    cbTodasPortas = NovaCaixa(gbPermissao, "cbTodasPortas", "Todas as portas comandam gravação");
    // Starts disabled; cbAutorGrvINTClick enables it only while at least one of the three
    // third-party authorisation boxes is checked.
    cbTodasPortas->setEnabled(false);
    auto* lp = new QVBoxLayout(gbPermissao);
    // Caixa's bit order also sets the on-screen order, bit 0 at the top and bit 9 at the bottom.
    for (int b = 0; b < 10; ++b) lp->addWidget(Caixa(b));

    gbRamaisAutorizados =
        new QGroupBox(" " + Tr("Ramais autorizados a iniciar gravação de terceiros") + " ", this);
    gbRamaisAutorizados->setObjectName("gbRamaisAutorizados");
    ListBoxRamDisp = NovaLista(gbRamaisAutorizados, "ListBoxRamDisp");
    ListBoxRamSel = NovaLista(gbRamaisAutorizados, "ListBoxRamSel");
    // Entries may also be dragged from one list to the other.
    for (QListWidget* l : {ListBoxRamDisp, ListBoxRamSel}) {
        l->setDragDropMode(QAbstractItemView::DragDrop);
        l->setDefaultDropAction(Qt::MoveAction);
    }
    btnLR = NovoBotao(gbRamaisAutorizados, "btnLR", ">", "Adicionar selecionado");
    btnFLR = NovoBotao(gbRamaisAutorizados, "btnFLR", ">>", "Adicionar todos");
    btnRL = NovoBotao(gbRamaisAutorizados, "btnRL", "<", "Retirar selecionado");
    btnFRL = NovoBotao(gbRamaisAutorizados, "btnFRL", "<<", "Retirar todos");
    // Arrows, not words: shown as they stand.
    btnLR->setText(">");
    btnFLR->setText(">>");
    btnRL->setText("<");
    btnFRL->setText("<<");
    auto* la = new QGridLayout(gbRamaisAutorizados);
    la->addWidget(new QLabel(Tr("Não autorizados"), gbRamaisAutorizados), 0, 0);
    la->addWidget(new QLabel(Tr("Autorizados"), gbRamaisAutorizados), 0, 2);
    la->addWidget(ListBoxRamDisp, 1, 0);
    auto* botoes = new QVBoxLayout;
    botoes->addStretch();
    for (QPushButton* b : {btnLR, btnFLR, btnRL, btnFRL}) botoes->addWidget(b);
    botoes->addStretch();
    la->addLayout(botoes, 1, 1);
    la->addWidget(ListBoxRamSel, 1, 2);

    LabelStatusTransmissao = new QLabel(this);
    LabelStatusTransmissao->setObjectName("LabelStatusTransmissao");
    // Hidden until SalvaEdicao starts programming; the progress callback in EnviaProgramacaoRamal
    // writes to it only while it is visible.
    LabelStatusTransmissao->hide();
    btnOk = NovoBotao(this, "btnOk", "&Ok");
    btnCancelar = NovoBotao(this, "btnCancelar", "&Cancelar");

    auto* cima = new QHBoxLayout;
    cima->addWidget(gbRamais);
    cima->addWidget(gbPermissao, 1);
    auto* baixo = new QHBoxLayout;
    baixo->addWidget(LabelStatusTransmissao, 1);
    baixo->addWidget(btnOk);
    baixo->addWidget(btnCancelar);
    auto* l = new QVBoxLayout(this);
    l->addLayout(cima);
    l->addWidget(gbRamaisAutorizados, 1);
    l->addLayout(baixo);
    resize(720, 560);

    // All three boxes share one handler, because it reads the state of all three.
    for (QCheckBox* c : {cbAutorGrvINT, cbAutorGrvORI, cbAutorGrvREC})
        connect(c, &QCheckBox::clicked, this, &FormEdCfgRamal::cbAutorGrvINTClick);
    connect(cbTodasPortas, &QCheckBox::clicked, this, &FormEdCfgRamal::cbTodasPortasClick);
    // The flag tells Move to take only the selected entries (false) or every entry (true).
    connect(btnLR, &QPushButton::clicked, this,
            [this] { Move(ListBoxRamDisp, ListBoxRamSel, false); });
    connect(btnFLR, &QPushButton::clicked, this,
            [this] { Move(ListBoxRamDisp, ListBoxRamSel, true); });
    connect(btnRL, &QPushButton::clicked, this,
            [this] { Move(ListBoxRamSel, ListBoxRamDisp, false); });
    connect(btnFRL, &QPushButton::clicked, this,
            [this] { Move(ListBoxRamSel, ListBoxRamDisp, true); });
    // Ok closes the dialog only when the save succeeds; Cancelar closes it and writes nothing.
    connect(btnOk, &QPushButton::clicked, this, &FormEdCfgRamal::BtnOkClick);
    connect(btnCancelar, &QPushButton::clicked, this, &QDialog::reject);
}

FormEdCfgRamal::~FormEdCfgRamal() = default;

// The array index is the bit number, so Caixa(9) is cbTodasPortas and the callers loop b from 0 to
// 9; bit must stay inside that range.
QCheckBox* FormEdCfgRamal::Caixa(int bit) const {
    QCheckBox* const caixas[10] = {cbPodeGrvINT,  cbPodeGrvORI, cbPodeGrvREC,  cbTodaGrvINT,
                                   cbTodaGrvORI,  cbTodaGrvREC, cbAutorGrvINT, cbAutorGrvORI,
                                   cbAutorGrvREC, cbTodasPortas};
    return caixas[bit];
}

void FormEdCfgRamal::Move(QListWidget* de, QListWidget* para, bool todos) {
    // Walks backwards because takeItem shifts the later rows up. With rows 0-2 and rows 0 and 1
    // selected: row 2 is skipped, row 1 is taken, then row 0, and no index goes stale.
    for (int i = de->count() - 1; i >= 0; --i) {
        QListWidgetItem* item = de->item(i);
        if (!todos && !item->isSelected()) continue;
        // The taken item passes from de to para, which places it in its sorted position.
        para->addItem(de->takeItem(i));
    }
}

// Offers every directory name; CarregaConfigRamal then deletes from this list the names already
// authorised.
void FormEdCfgRamal::ListaDisponiveis() { Preenche(ListBoxRamDisp, RamaisPABX); }

// Both lists are cleared first, so a failed read leaves them empty rather than stale, and the
// error is only logged. The unit code is stored in the context so that NomesRamaisPermissao later
// reads the same unit.
void FormEdCfgRamal::CarregaListaRamaisPABX() {
    RamaisPABX.clear();
    DiretorioPABX.clear();
    ctx_.CodigoPABXRamaisPermissao = CodigoPABX;
    try {
        DiretorioPABX = LeDiretorioPABX(ctx_.dados, CodigoPABX);
    } catch (const std::exception& e) {
        GravaLogConsole(std::string("Configuração de gravação de ramal: ") + e.what());
    }
    // RamaisPABX keeps the same order as DiretorioPABX.
    for (const RamalDiretorio& r : DiretorioPABX) RamaisPABX.push_back(r.nome);
}

// Filters by name, so every directory entry whose name is already configured is left out,
// including duplicates of it. Directory {A, B, C} with configurados {B} gives A and C.
void FormEdCfgRamal::ListaRamaisNovos(const std::vector<std::string>& configurados) {
    std::vector<RamalDiretorio> novos;
    for (const RamalDiretorio& r : DiretorioPABX)
        if (std::find(configurados.begin(), configurados.end(), r.nome) == configurados.end())
            novos.push_back(r);
    PreencheRamais(LBRamais, novos);
    if (LBRamais->count() > 0) LBRamais->setCurrentRow(0);
}

// The :: prefix calls the global lookup, not this member. A failed read is logged and reported as
// 0, the value the callers treat as having no number.
int FormEdCfgRamal::PegaIndiceDNS(const std::string& nome) {
    try {
        return ::PegaIndiceDNS(ctx_.dados, CodigoPABX, nome);
    } catch (const std::exception& e) {
        GravaLogConsole(std::string("Configuração de gravação de ramal: ") + e.what());
        return 0;
    }
}

// Resets to an unconfigured extension: every box off, nothing authorised, every directory name
// available, and the list widgets enabled. PalavraLida goes back to 0 so that PalavraPermissao
// carries no unedited bits from an earlier load.
void FormEdCfgRamal::LimpaTela() {
    ListBoxRamSel->clear();
    ListaDisponiveis();
    for (int b = 0; b < 10; ++b) Caixa(b)->setChecked(false);
    PalavraLida = 0;
    cbTodasPortas->setEnabled(false);
    for (QWidget* w : {static_cast<QWidget*>(ListBoxRamDisp), static_cast<QWidget*>(ListBoxRamSel),
                       static_cast<QWidget*>(btnLR), static_cast<QWidget*>(btnFLR),
                       static_cast<QWidget*>(btnRL), static_cast<QWidget*>(btnFRL)})
        w->setEnabled(true);
}

// In edit mode LBRamais holds only the edited name, with no number, so its PapelNumero reads 0;
// otherwise it holds the whole directory. The entry is then selected, the screen is reset, and the
// saved word and authorised list are applied.
void FormEdCfgRamal::CarregaConfigRamal() {
    if (!RamalEdicao.empty())
        Preenche(LBRamais, {RamalEdicao});
    else
        PreencheRamais(LBRamais, DiretorioPABX);
    const QList<QListWidgetItem*> achados =
        LBRamais->findItems(QString::fromStdString(RamalEdicao), Qt::MatchExactly);
    if (!achados.isEmpty()) {
        LBRamais->setCurrentItem(achados.front());
        achados.front()->setSelected(true);
    }
    // Runs after the selection and before the saved values, so the permission widgets start clean.
    LimpaTela();
    if (RamalEdicao.empty()) return;
    if (achados.isEmpty() ||
        std::find(RamaisPABX.begin(), RamaisPABX.end(), RamalEdicao) == RamaisPABX.end()) {
        // An extension the unit's directory does not have cannot be programmed.
        ctx_.mensagens.Mostra(TipoMensagem::Informacao, Traduz("O ramal") + " " + RamalEdicao +
                                                            " " + Traduz("não existe no PABX"));
        return;
    }
    std::uint16_t palavra = 0;
    std::vector<std::string> permitidos;
    try {
        // When the extension appears in more than one row the last one wins; when it appears in
        // none, the word stays 0 and the authorised list stays empty.
        for (const LinhaConfigRamal& l : LeConfiguracaoRamais(ctx_.dados, CodigoPABX)) {
            if (l.ramal != RamalEdicao) continue;
            palavra = l.permissao;
            permitidos = l.permitidos;
        }
    } catch (const std::exception& e) {
        GravaLogConsole(std::string("Configuração de gravação de ramal: ") + e.what());
    }
    PalavraLida = palavra;
    for (int b = 0; b < 10; ++b) Caixa(b)->setChecked(BitLigado(palavra, b));
    if (BitLigado(palavra, BitTodasPortas)) {
        ListBoxRamDisp->clear();
        Preenche(ListBoxRamSel, {Traduz("Todos")});
    } else {
        // Each authorised name is added on the right and removed from the available list; deleting
        // a QListWidgetItem removes it from its list.
        for (const std::string& p : permitidos) {
            ListBoxRamSel->addItem(QString::fromStdString(p));
            for (QListWidgetItem* i :
                 ListBoxRamDisp->findItems(QString::fromStdString(p), Qt::MatchExactly))
                delete i;
        }
    }
    // cbAutorGrvINTClick may uncheck cbTodasPortas when bit 9 was loaded without any of bits 6-8,
    // and it then rebuilds the lists itself. The state is saved first so that the block below runs
    // only when the box did not change.
    const bool todas = cbTodasPortas->isChecked();
    cbAutorGrvINTClick();
    // The lists as loaded, with the buttons that go with the box.
    if (todas == cbTodasPortas->isChecked())
        for (QWidget* w :
             {static_cast<QWidget*>(ListBoxRamDisp), static_cast<QWidget*>(ListBoxRamSel),
              static_cast<QWidget*>(btnLR), static_cast<QWidget*>(btnFLR),
              static_cast<QWidget*>(btnRL), static_cast<QWidget*>(btnFRL)})
            w->setEnabled(!todas);
}

// Shared by all three authorisation boxes. The all-ports box is enabled only while one of them is
// checked; if none is checked and it was on, it is turned off and its lists are reset.
void FormEdCfgRamal::cbAutorGrvINTClick() {
    const bool algum =
        cbAutorGrvINT->isChecked() || cbAutorGrvORI->isChecked() || cbAutorGrvREC->isChecked();
    cbTodasPortas->setEnabled(algum);
    if (!algum && cbTodasPortas->isChecked()) {
        cbTodasPortas->setChecked(false);
        // setChecked does not emit clicked, so the handler is called directly.
        cbTodasPortasClick();
    }
}

void FormEdCfgRamal::cbTodasPortasClick() {
    const bool todas = cbTodasPortas->isChecked();
    ListBoxRamDisp->clear();
    ListBoxRamSel->clear();
    if (todas)
        ListBoxRamSel->addItem(Tr("Todos"));
    else
        ListaDisponiveis();
    for (QWidget* w : {static_cast<QWidget*>(ListBoxRamDisp), static_cast<QWidget*>(ListBoxRamSel),
                       static_cast<QWidget*>(btnLR), static_cast<QWidget*>(btnFLR),
                       static_cast<QWidget*>(btnRL), static_cast<QWidget*>(btnFRL)})
        w->setEnabled(!todas);
}

// Starts from the word as read with the recording bits masked out, then sets bits 0-9 from the
// boxes, so the other bits pass through unchanged. If the mask clears bits 0-9, a read word of
// 0x8003 with boxes 0 and 3 checked gives 0x8009.
std::uint16_t FormEdCfgRamal::PalavraPermissao() const {
    std::uint16_t w = PalavraLida & ~BitsConfiguracaoGravacao;
    for (int b = 0; b < 10; ++b) AjustaBit(Caixa(b)->isChecked(), w, b);
    return w;
}

bool FormEdCfgRamal::SalvaEdicao() {
    LabelStatusTransmissao->clear();
    EdicaoConfigRamal e;
    e.codigo = CodigoPABX;
    e.ramalEdicao = RamalEdicao;
    e.permissao = PalavraPermissao();
    // With every box unchecked, the save stops here before anything is written.
    if ((e.permissao & BitsConfiguracaoGravacao) == 0) {
        ctx_.mensagens.Mostra(TipoMensagem::Erro,
                              Traduz("Selecione pelo menos uma opção de gravação"));
        return false;
    }
    // The selected entries go with their numbers; in edit mode the single entry carries number 0.
    for (int i = 0; i < LBRamais->count(); ++i)
        if (const QListWidgetItem* item = LBRamais->item(i); item->isSelected())
            e.ramais.push_back({item->text().toStdString(), item->data(PapelNumero).toInt()});
    // A new configuration needs an extension: none chosen saves nothing.
    if (e.ramalEdicao.empty() && e.ramais.empty()) {
        ctx_.mensagens.Mostra(TipoMensagem::Erro, Traduz("Selecione pelo menos um ramal"));
        return false;
    }
    e.todasPortas = cbTodasPortas->isChecked();
    if (!e.todasPortas)
        for (int i = 0; i < ListBoxRamSel->count(); ++i)
            e.autorizados.push_back(ListBoxRamSel->item(i)->text().toStdString());
    // Shown so that the progress callback writes the name of each extension as it is sent.
    LabelStatusTransmissao->show();
    bool salvo = false;
    std::vector<std::string> desconhecidos;
    try {
        // The rows are kept only once the PABX took every write: a refused or
        // cut programming leaves the unit's tables as the PABX has them, and
        // the editor open.
        TransacaoProgramacao programacao(ctx_.dados, CodigoPABX);
        // SalvaConfigRamais returns the unknown names, the authorised numbers and the queue to
        // program. They are stored in members because EnviaProgramacaoRamal reads
        // RamaisAutorizados and FilaProgramacao.
        const ResultadoEdicao r = SalvaConfigRamais(programacao.Transacao(), e);
        desconhecidos = r.desconhecidos;
        RamaisAutorizados = r.autorizados;
        FilaProgramacao = r.fila;
        // An empty queue needs no programming and counts as done.
        const bool programado =
            FilaProgramacao.empty() || EnviaProgramacaoRamal(0, 0, &r.configurados);
        if (programado) programacao.Confirma();
        // An empty queue together with unknown names keeps the dialog open after the notices.
        // Empty queue with desconhecidos {X} gives false; a non-empty queue that programmed gives
        // true whatever desconhecidos holds.
        salvo = programado && (!r.fila.empty() || r.desconhecidos.empty());
    } catch (const ProgramacaoOcupada& ocupada) {
        LabelStatusTransmissao->hide();
        ctx_.mensagens.Mostra(TipoMensagem::Informacao, Traduz(ocupada.what()));
        return false;
    } catch (const std::exception& erro) {
        // Nothing of the save stays.
        GravaLogConsole(std::string("Configuração de gravação de ramal: ") + erro.what());
        LabelStatusTransmissao->hide();
        ctx_.mensagens.Mostra(TipoMensagem::Erro,
                              Traduz("Não foi possível salvar informações do usuário"));
        return false;
    }
    LabelStatusTransmissao->hide();
    // Told once the unit is free again.
    for (const std::string& d : desconhecidos)
        ctx_.mensagens.Mostra(TipoMensagem::Informacao,
                              Traduz("O ramal") + " " + d + " " + Traduz("não existe no PABX"));
    return salvo;
}

// Ignored without a database connection or while a programming run is in progress; Ok stays
// disabled for the whole save.
void FormEdCfgRamal::BtnOkClick() {
    if (!ctx_.dados.BaseConectada() || programando_) return;
    btnOk->setEnabled(false);
    const bool salvo = SalvaEdicao();
    btnOk->setEnabled(true);
    if (salvo) accept();
}

bool FormEdCfgRamal::EnviaProgramacaoRamal(std::uint16_t palavra, int numero,
                                           const std::vector<std::string>* configurados) {
    // Reentrancy guard: a run that starts while another is in progress returns false at once.
    if (programando_) return false;
    programando_ = true;
    std::vector<EntradaProgramacao> fila;
    // A non-zero number sends a one-entry queue for RamalEdicao; zero sends FilaProgramacao. The
    // member is emptied either way, so a queue is sent at most once.
    if (numero != 0)
        fila.push_back({RamalEdicao, palavra, numero});
    else
        fila = std::move(FilaProgramacao);
    FilaProgramacao.clear();
    LinkRamais link(ctx_.dados, "Configuração de gravação de ramal");
    // UltimaMarca records how the run ended. The callback changes the label only while it is
    // visible, which holds during a save but not during a removal, where the label stays hidden.
    UltimaMarca = link.Programa(
        CodigoPABX, std::move(fila), RamaisAutorizados,
        [this](const std::string& ramal) {
            if (LabelStatusTransmissao->isVisible())
                LabelStatusTransmissao->setText(Tr("Transmitindo configuração do ramal: ") +
                                                QString::fromStdString(ramal));
        },
        configurados);
    programando_ = false;
    const std::string mensagem = EstadoProgramacao::MensagemFim(UltimaMarca);
    if (!mensagem.empty()) ctx_.mensagens.Mostra(TipoMensagem::Informacao, Traduz(mensagem));
    // Only MarcaProgramado counts as success; any other end mark gives false after its message.
    return UltimaMarca == MarcaProgramado;
}

// Uses the unit code that CarregaListaRamaisPABX stored; 0 or less means the editor has not loaded
// a unit, and the result is empty. Reconnects the context's PABX database when it points at
// another unit or is not connected, which changes ctx.dados for every later caller.
std::vector<std::string> NomesRamaisPermissao(ContextoConsole& ctx) {
    const int codigo = ctx.CodigoPABXRamaisPermissao;
    if (codigo <= 0) return {};
    try {
        // The names live in that unit's own database.
        if (ctx.dados.CodigoPABX() != codigo || !ctx.dados.BasePABXConectada())
            ctx.dados.ConectaBasePABX(codigo);
        std::vector<std::string> nomes = LeRamaisPABX(ctx.dados, codigo);
        // An extension without a name would be offered as a bare "Ramal".
        std::erase_if(nomes, [](const std::string& n) { return Apara(n).empty(); });
        return nomes;
    } catch (const std::exception& e) {
        GravaLogConsole(std::string("Configuração de gravação de ramal: ") + e.what());
        return {};
    }
}

// Installs three callbacks on the list form. Each one builds a new dialog on the stack with the
// list as parent, so nothing carries over between uses; ctx and lista are captured by reference
// and must outlive the callbacks.
void LigaEditorRamais(ContextoConsole& ctx, FormCfgRamais& lista) {
    lista.NovoConfigRamal = [&ctx, &lista](int codigo, const std::vector<std::string>& configurados,
                                           std::string& escolhidos) {
        // New configuration: the directory minus the configured names, with LBRamais enabled for
        // selection and RamalEdicao empty, so SalvaEdicao requires at least one selected entry.
        FormEdCfgRamal ed(ctx, &lista);
        ed.CodigoPABX = codigo;
        ed.CarregaListaRamaisPABX();
        ed.ListaRamaisNovos(configurados);
        ed.RamalEdicao.clear();
        ed.gbRamais->setEnabled(true);
        ed.LBRamais->setEnabled(true);
        ed.LimpaTela();
        if (ed.exec() != QDialog::Accepted) return false;
        // On accept, escolhidos is cleared and then receives the text of every selected entry.
        escolhidos.clear();
        for (int i = 0; i < ed.LBRamais->count(); ++i)
            if (ed.LBRamais->item(i)->isSelected())
                escolhidos += ed.LBRamais->item(i)->text().toStdString();
        return true;
    };
    lista.EditaConfigRamal = [&ctx, &lista](int codigo, std::string& ramal) {
        FormEdCfgRamal ed(ctx, &lista);
        ed.CodigoPABX = codigo;
        ed.CarregaListaRamaisPABX();
        // The name goes through CortaUtf8 with 30 before loading; the extension list is then
        // disabled so that only its permissions can change. On accept the name as edited is handed
        // back.
        ed.RamalEdicao = CortaUtf8(ramal, 30);
        ed.CarregaConfigRamal();
        ed.gbRamais->setEnabled(false);
        ed.LBRamais->setEnabled(false);
        if (ed.exec() != QDialog::Accepted) return false;
        ramal = ed.RamalEdicao;
        return true;
    };
    lista.EnviaRemocaoRamal = [&ctx, &lista](int codigo, const std::string& ramal,
                                             std::uint16_t palavra,
                                             const std::vector<std::string>& configurados) {
        // The dialog is never shown; it only runs EnviaProgramacaoRamal, with an empty authorised
        // list and RamalEdicao set so that a numbered entry targets this extension.
        FormEdCfgRamal ed(ctx, &lista);
        ed.CodigoPABX = codigo;
        ed.RamaisAutorizados.clear();
        ed.RamalEdicao = ramal;
        // Without a number only the list of configured extensions is written.
        const int n = ed.PegaIndiceDNS(ramal);
        // A number that TPABX::RamalValido rejects becomes 0, the queue path with FilaProgramacao
        // still empty.
        return ed.EnviaProgramacaoRamal(palavra, TPABX::RamalValido(n) ? n : 0, &configurados);
    };
}

}  // namespace formularios
