/*
 * Two windows over the user records: a reusable editor dialog (FormEdUsuario) and the list window
 * (FormUsuarios) that owns it. For "Novo" and "Editar", the list reloads the editor's group
 * choices, sets CodigoUsuario and NomeListado, clears the fields and, when editing, loads the
 * record. It then runs the editor modally and reloads the grid with the saved user selected. The
 * editor keeps the offered group and extension names in opcoes_ and mirrors them into cbGrupo. The
 * group list window is shared, and the editor can open it to change groups mid-edit.
 */
#include "console/forms/FormUsuarios.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "common/Texto.h"
#include "console/Acesso.h"
#include "console/Usuarios.h"
#include "console/UtilConsole.h"
#include "console/forms/ContextoConsole.h"
#include "console/forms/KitJanela.h"
#include "console/forms/FormGrupos.h"
#include "console/forms/TextoTela.h"

using namespace comum;
using namespace console;

namespace formularios {

// ------------------------------------------------------------------- editor

FormEdUsuario::FormEdUsuario(ContextoConsole& ctx, FormGrupos& grupos, QWidget* pai)
    : QDialog(pai), ctx_(ctx), grupos_(grupos) {
    setObjectName("FormEdUsuario");
    setWindowTitle(Tr("Edição de usuário"));
    // Each line edit is named and capped: name 40, login 20, password TamanhoMaximoSenha
    // characters.
    auto campo = [this](const char* nome, int tamanho) {
        auto* e = new QLineEdit(this);
        e->setObjectName(nome);
        e->setMaxLength(tamanho);
        return e;
    };
    edUsuario = campo("edUsuario", 40);
    edLogin = campo("edLogin", 20);
    edSenha = campo("edSenha", TamanhoMaximoSenha);
    edSenha->setEchoMode(QLineEdit::Password);
    cbPerfil = new QComboBox(this);
    cbPerfil->setObjectName("cbPerfil");
    // Index 0 is profile 1 and index 1 is profile 2; SalvaEdicao and CarregaItem convert with
    // index + 1.
    cbPerfil->addItems({Tr("Administrador"), Tr("Operador")});
    cbGrupo = new QComboBox(this);
    cbGrupo->setObjectName("cbGrupo");
    cbGrupo->setEditable(false);
    // BotaoNomeado buttons are not auto-default, so Enter reaches btnOk, the one default button,
    // whichever button has focus.
    btnGrupos = BotaoNomeado(this, "btnGrupos", "&Grupos");
    btnOk = BotaoNomeado(this, "btnOk", "&Ok");
    btnOk->setDefault(true);
    btnCancelar = BotaoNomeado(this, "btnCancelar", "&Cancelar");

    auto* grupo = new QHBoxLayout;
    grupo->addWidget(cbGrupo, 1);
    grupo->addWidget(btnGrupos);
    auto* campos = new QFormLayout;
    campos->addRow(Tr("Usuário"), edUsuario);
    campos->addRow(Tr("Login"), edLogin);
    campos->addRow(Tr("Senha"), edSenha);
    campos->addRow(Tr("Perfil"), cbPerfil);
    campos->addRow(Tr("Grupo"), grupo);
    auto* l = new QVBoxLayout(this);
    l->addLayout(campos);
    l->addStretch();
    l->addLayout(LinhaBotoes({btnOk, btnCancelar}));
    resize(460, 240);

    connect(btnOk, &QPushButton::clicked, this, &FormEdUsuario::BtnOkClick);
    connect(btnCancelar, &QPushButton::clicked, this, &FormEdUsuario::btnCancelarClick);
    connect(btnGrupos, &QPushButton::clicked, this, &FormEdUsuario::btnGruposClick);
    // No options are loaded yet, so cbGrupo is empty here and its index becomes -1.
    LimpaTela();
}

void FormEdUsuario::MostraOpcoes() {
    // Clearing drops the current choice, so every caller sets cbGrupo's index again afterwards.
    cbGrupo->clear();
    for (const std::string& o : opcoes_) cbGrupo->addItem(QString::fromStdString(o));
}

void FormEdUsuario::CarregaGruposRamais() {
    grupos_.CarregaListaGrupos();
    // Groups are reread on every call; when NomesRamaisPermissao is not wired, only the groups are
    // offered.
    opcoes_ = OpcoesGrupo(grupos_.ListaGrupos, NomesRamaisPermissao ? NomesRamaisPermissao()
                                                                    : std::vector<std::string>{});
    MostraOpcoes();
}

void FormEdUsuario::LimpaTela() {
    edUsuario->clear();
    edLogin->clear();
    edSenha->clear();
    senhaCarregada_.clear();
    cbPerfil->setCurrentIndex(1);
    // -1 only when the choice is empty; otherwise the first option.
    cbGrupo->setCurrentIndex(cbGrupo->count() > 0 ? 0 : -1);
    PerfilOriginal = 2;
}

bool FormEdUsuario::CarregaItem() {
    DadosUsuario d;
    // On failure CarregaParaEdicao shows the matching message, and the fields keep what LimpaTela
    // left.
    if (!ctx_.CarregaParaEdicao([&] { return CarregaUsuario(ctx_.dados, CodigoUsuario, d); },
                                "Usuário não encontrado", "Não foi possível carregar o usuário"))
        return false;
    edUsuario->setText(QString::fromStdString(d.nome));
    edLogin->setText(QString::fromStdString(d.login));
    edSenha->setText(QString::fromStdString(d.senha));
    // Read back from the field rather than from d.senha, so a value cut by setMaxLength matches
    // what SalvaEdicao later compares.
    senhaCarregada_ = edSenha->text();
    // Any stored profile other than 1 shows as "Operador".
    cbPerfil->setCurrentIndex(d.perfil == 1 ? 0 : 1);
    const std::size_t antes = opcoes_.size();
    const int i = EscolheOpcao(opcoes_, d.grupo);
    // EscolheOpcao may append the stored group to opcoes_; only then is the combo rebuilt. For
    // example, 5 options with the group absent become 6, and i is the new last index.
    if (opcoes_.size() != antes) MostraOpcoes();
    cbGrupo->setCurrentIndex(i < 0 ? 0 : i);
    // Taken from the combo, not from d.perfil, so a stored profile of 3 counts as 2 here too.
    PerfilOriginal = cbPerfil->currentIndex() + 1;
    return true;
}

bool FormEdUsuario::SalvaEdicao() {
    DadosUsuario d;
    d.nome = edUsuario->text().toStdString();
    d.login = edLogin->text().toStdString();
    d.senha = edSenha->text().toStdString();
    // A new user (code 0) always sends the password. On an edit, loaded "abc" still reading "abc"
    // sends none, and any change sends the new text.
    d.senhaAlterada = CodigoUsuario <= 0 || edSenha->text() != senhaCarregada_;
    d.perfil = cbPerfil->currentIndex() + 1;
    d.grupo = cbGrupo->currentText().toStdString();
    std::string mensagem;
    // The original profile and listed name go along with the logged-in console user's code and
    // name; on failure `mensagem` may explain why.
    if (SalvaUsuario(ctx_.dados, CodigoUsuario, PerfilOriginal, d, NomeListado,
                     {ctx_.UsuarioCodigo, ctx_.UsuarioNome}, mensagem))
        return true;
    // An empty message means a failure with nothing to show; the dialog stays open either way.
    if (!mensagem.empty()) ctx_.mensagens.Mostra(TipoMensagem::Erro, mensagem);
    return false;
}

void FormEdUsuario::BtnOkClick() {
    // With the database down the click does nothing, and the dialog stays open with its fields.
    if (!ctx_.dados.BaseConectada()) return;
    if (SalvaEdicao()) accept();
}

void FormEdUsuario::btnCancelarClick() { reject(); }

void FormEdUsuario::btnGruposClick() {
    if (!ctx_.dados.BaseConectada()) return;
    // Reset first, so only changes made in this visit to the group window count.
    grupos_.GruposAlterados = false;
    // 0: no group row preselected.
    grupos_.CarregaItens(0);
    grupos_.exec();
    if (!grupos_.GruposAlterados) return;
    // The whole text: a group name or "Ramal ..." may be longer than 30.
    const std::string lembrado = cbGrupo->currentText().toStdString();
    CarregaGruposRamais();
    int i = 0;
    // An extension name is restored through EscolheOpcao, which can add it back, so the combo is
    // redrawn with it.
    if (NomeIndicaRamal(lembrado)) {
        i = EscolheOpcao(opcoes_, lembrado);
        MostraOpcoes();
    } else {
        auto achado = std::find(opcoes_.begin(), opcoes_.end(), lembrado);
        // A group renamed or deleted meanwhile is no longer offered.
        if (achado != opcoes_.end()) i = static_cast<int>(achado - opcoes_.begin());
    }
    // i stays 0, the first option, when the remembered group is gone.
    cbGrupo->setCurrentIndex(i < 0 ? 0 : i);
}

void FormEdUsuario::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // After the base show, so the focus is not moved elsewhere again.
    edUsuario->setFocus();
}

// --------------------------------------------------------------------- list

FormUsuarios::FormUsuarios(ContextoConsole& ctx, FormGrupos& grupos, QWidget* pai)
    : ListaCadastro(ctx, "FormUsuarios", "Configuração de usuários",
                    {"Cod", Tr("Usuário"), Tr("Login"), Tr("Perfil"), Tr("Grupo/Ramal")}, pai) {
    // Made once and parented to the list; every "Novo" and "Editar" reuses it.
    editor_ = new FormEdUsuario(ctx, grupos, this);
}

void FormUsuarios::CarregaItens(int codigo) {
    // The wait cursor stays until the grid is filled.
    Ampulheta ampulheta;
    std::vector<ItemUsuario> itens;
    try {
        itens = CarregaUsuarios(ctx_.dados);
    } catch (const std::exception& e) {
        // A failed read is only logged; the grid is then filled with no users.
        GravaLogConsole(std::string("Lista de usuários: ") + e.what());
    }
    std::vector<std::vector<std::string>> linhas;
    std::vector<int> codigos;
    for (const ItemUsuario& u : itens) {
        const std::string perfil = NomePerfil(u.perfil);
        linhas.push_back({std::to_string(u.codigo), u.nome, u.login,
                          perfil.empty() ? std::string() : Traduz(perfil), u.grupo});
        codigos.push_back(u.codigo);
    }
    // The row whose code is `codigo` is selected; 0 selects none.
    PreencheGrade(linhas, codigos, codigo);
}

bool FormUsuarios::RemoveItem(int codigo, const std::string& nome) {
    std::string mensagem;
    switch (
        RemoveUsuario(ctx_.dados, codigo, nome, {ctx_.UsuarioCodigo, ctx_.UsuarioNome}, mensagem)) {
        case ResultadoRemocao::Removido: return true;
        case ResultadoRemocao::UltimoAdministrador:
            // Refused because the user is the last administrator; shown as information, not as an
            // error.
            ctx_.mensagens.Mostra(TipoMensagem::Informacao, mensagem);
            return false;
        case ResultadoRemocao::Falhou:
            if (!mensagem.empty()) ctx_.mensagens.Mostra(TipoMensagem::Erro, mensagem);
            return false;
    }
    // Reached only for a result outside the three cases.
    return false;
}

void FormUsuarios::BtnNovoClick() {
    if (!ctx_.dados.BaseConectada()) return;
    // Options are loaded before LimpaTela, so its "first option" refers to the fresh list.
    editor_->CarregaGruposRamais();
    // 0 marks a new user: SalvaEdicao always sends the password.
    editor_->CodigoUsuario = 0;
    editor_->NomeListado.clear();
    editor_->LimpaTela();
    if (editor_->exec() != QDialog::Accepted) return;
    // Reloads with the saved user's code selected.
    CarregaItens(editor_->CodigoUsuario);
}

void FormUsuarios::BtnEditarClick() {
    const int codigo = CodigoAtual();
    // CodigoAtual is 0 with no current row or on the blank row of an empty list.
    if (codigo <= 0 || !ctx_.dados.BaseConectada()) return;
    editor_->CarregaGruposRamais();
    editor_->CodigoUsuario = codigo;
    // Column 1 is "Usuário".
    editor_->NomeListado = TextoDaLinha(GridItens->currentRow(), 1);
    editor_->LimpaTela();
    // If the load fails its message was already shown, and the editor is not opened.
    if (!editor_->CarregaItem()) return;
    if (editor_->exec() != QDialog::Accepted) return;
    CarregaItens(codigo);
}

void FormUsuarios::BtnApagarClick() {
    const int codigo = CodigoAtual();
    if (codigo <= 0 || !ctx_.dados.BaseConectada()) return;
    const int linha = GridItens->currentRow();
    const std::string nome = TextoDaLinha(linha, 1);
    // Column 3 holds the translated profile name; only administrators need the last-administrator
    // check.
    if (TextoDaLinha(linha, 3) == Traduz(NomePerfil(1))) {
        // If counting fails, 1 lets the deletion go on; RemoveUsuario still refuses the last
        // administrator itself.
        int outros = 1;
        try {
            outros = ContaOutrosAdministradores(ctx_.dados, codigo);
        } catch (const std::exception& e) {
            GravaLogConsole(std::string("Administradores: ") + e.what());
        }
        // Refused before asking for confirmation, so the user is not asked in vain.
        if (outros < 1) {
            ctx_.mensagens.Mostra(TipoMensagem::Informacao, TextoUltimoAdministrador());
            return;
        }
    }
    if (ctx_.mensagens.Mostra(TipoMensagem::Confirmacao, Traduz("Confirma exclusão de") + " " +
                                                             nome + " ?") != RespostaMensagem::Sim)
        return;
    if (!RemoveItem(codigo, nome)) return;
    // The deleted row is gone, so nothing is selected.
    CarregaItens(0);
}

}  // namespace formularios
