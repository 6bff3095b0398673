/*
 * Lists contacts in the ListaCadastro grid and adds import and export of contact files in two CSV
 * layouts. New and Edit open the single FormEdCliente, then reload the grid with the affected code
 * selected. Delete asks for confirmation and removes through RemoveCliente, with the logged user
 * as history author. Every action except delete first makes sure DDDLocal is known through
 * VerificaDDD, which asks with FormEdDDD whenever LeDDDLocal returns nothing.
 */
#include "console/forms/FormClientes.h"

#include <QComboBox>
#include <QPushButton>
#include <QTableWidget>

#include "common/Configuracao.h"
#include "console/Contatos.h"
#include "console/UtilConsole.h"
#include "console/forms/ContextoConsole.h"
#include "console/forms/KitJanela.h"
#include "console/forms/EscolheArquivo.h"
#include "console/forms/FormEdCliente.h"
#include "console/forms/TextoTela.h"
#include "console/forms/TrabalhoComProgresso.h"

using namespace comum;
using namespace bd;
using namespace console;

namespace formularios {

QStringList FiltrosAgenda() {
    return {Tr("Arquivo do Vostrel") + " (*.csv)", Tr("Arquivo da Kandrup Norvika") + " (*.csv)"};
}

namespace {

// Only filter 2, the second entry of FiltrosAgenda, selects Kandrup; any other value, such as 1 or
// 0, gives Vostrel.
FormatoAgenda Formato(int filtro) {
    return filtro == 2 ? FormatoAgenda::Kandrup : FormatoAgenda::Vostrel;
}

}  // namespace

FormClientes::FormClientes(ContextoConsole& ctx, QWidget* pai)
    : ListaCadastro(ctx, "FormClientes", "Configuração de contatos",
                    {Tr("Cod"), Tr("Contato"), Tr("Identificador")}, pai) {
    btnImportar = AcrescentaBotao("btnImportar", "&Importar", true);
    btnExportar = AcrescentaBotao("btnExportar", "E&xportar");
    // The inherited Ok button is renamed and relabelled as a close button.
    btnOk->setObjectName("BtnFechar");
    btnOk->setText(TrLNG("&Fechar"));
    // One editor dialog is made here and reused for every New and Edit.
    formEdCliente = new FormEdCliente(ctx, this);
    resize(640, 420);
    connect(btnImportar, &QPushButton::clicked, this, &FormClientes::btnImportarClick);
    connect(btnExportar, &QPushButton::clicked, this, &FormClientes::btnExportarClick);
}

// A failed load is only logged and leaves the grid empty. codigo is passed on to PreencheGrade to
// select that contact's row.
void FormClientes::CarregaItens(int codigo) {
    Ampulheta ampulheta;
    std::vector<ItemCliente> itens;
    try {
        itens = CarregaClientes(ctx_.dados);
    } catch (const std::exception& e) {
        GravaLogConsole(std::string("Lista de contatos: ") + e.what());
    }
    std::vector<std::vector<std::string>> linhas;
    std::vector<int> codigos;
    for (const ItemCliente& c : itens) {
        // Each row shows the code as text in column 0, and the numeric code is kept alongside for
        // CodigoDaLinha.
        linhas.push_back({std::to_string(c.codigo), c.descricao, c.identificador});
        codigos.push_back(c.codigo);
    }
    PreencheGrade(linhas, codigos, codigo);
}

bool FormClientes::RemoveItem(int codigo, const std::string& nome) {
    const AutorHistorico autor{ctx_.UsuarioCodigo, ctx_.UsuarioNome};
    return RemoveCliente(ctx_.dados, ctx_.mensagens, codigo, nome, autor);
}

bool FormClientes::VerificaDDD() {
    // A stored code is used directly. Otherwise the user must pick one, and cancelling aborts the
    // caller's action.
    if (const auto ddd = LeDDDLocal()) {
        DDDLocal = *ddd;
        return true;
    }
    FormEdDDD dialogo(ctx_, this);
    if (dialogo.exec() != QDialog::Accepted) return false;
    // GravaDDDLocal stores the choice, and its return value becomes DDDLocal.
    DDDLocal = GravaDDDLocal(dialogo.cbDDD->currentText().toStdString());
    return true;
}

void FormClientes::BtnNovoClick() {
    if (!ctx_.dados.BaseConectada() || !VerificaDDD()) return;
    // Code 0 and an empty previous name prepare the editor for a new contact. After OK, its
    // CodigoCliente holds the code used to select the new row.
    formEdCliente->CodigoCliente = 0;
    formEdCliente->NomeAnterior.clear();
    formEdCliente->LimpaTela();
    if (formEdCliente->exec() != QDialog::Accepted) return;
    CarregaItens(formEdCliente->CodigoCliente);
}

void FormClientes::BtnEditarClick() {
    const int linha = GridItens->currentRow();
    const int codigo = CodigoDaLinha(linha);
    // A row without a positive code, such as in an empty grid, does nothing.
    if (codigo <= 0 || !ctx_.dados.BaseConectada() || !VerificaDDD()) return;
    formEdCliente->CodigoCliente = codigo;
    formEdCliente->NomeAnterior = TextoDaLinha(linha, 1);
    formEdCliente->LimpaTela();
    // If the contact cannot be loaded, the editor is not shown.
    if (!formEdCliente->CarregaItem()) return;
    if (formEdCliente->exec() != QDialog::Accepted) return;
    CarregaItens(codigo);
}

void FormClientes::BtnApagarClick() {
    const int linha = GridItens->currentRow();
    const int codigo = CodigoDaLinha(linha);
    if (codigo <= 0 || !ctx_.dados.BaseConectada()) return;
    const std::string nome = TextoDaLinha(linha, 1);
    if (ctx_.mensagens.Mostra(TipoMensagem::Confirmacao, Traduz("Confirma exclusão de") + " " +
                                                             nome + " ?") != RespostaMensagem::Sim)
        return;
    if (!RemoveItem(codigo, nome)) return;
    CarregaItens(0);
}

void FormClientes::btnExportarClick() {
    if (!ctx_.dados.BaseConectada() || !VerificaDDD()) return;
    const ArquivoEscolhido escolhido =
        EscolheArquivoSalvar(Tr("Exportar contatos"), FiltrosAgenda(), this);
    if (escolhido.caminho.isEmpty()) return;
    // The chosen path goes through NomeArquivoAgenda, and that result is the name shown in both
    // messages.
    const std::filesystem::path arquivo = NomeArquivoAgenda(escolhido.caminho.toStdString());
    std::string erro;
    // Any exception from creating the file or exporting becomes the error text, so a single path
    // logs and reports it.
    try {
        auto destino = CriaDestino(arquivo);
        ExportaContatos(ctx_.dados, Formato(escolhido.filtro), DDDLocal, *destino,
                        ExecutorDaJanela(this));
    } catch (const std::exception& e) {
        erro = e.what();
    }
    if (!erro.empty()) {
        GravaLogConsole("Exportar contatos: " + erro);
        ctx_.mensagens.Mostra(TipoMensagem::Erro, Traduz("Não foi possível exportar o arquivo") +
                                                      " " + arquivo.string() + "\n" + erro);
        return;
    }
    ctx_.mensagens.Mostra(TipoMensagem::Informacao, Traduz("Arquivo") + " " + arquivo.string() +
                                                        " " + Traduz("foi criado com sucesso"));
}

void FormClientes::btnImportarClick() {
    if (!ctx_.dados.BaseConectada() || !VerificaDDD()) return;
    const ArquivoEscolhido escolhido =
        EscolheArquivoAbrir(Tr("Importar contatos"), FiltrosAgenda(), this);
    if (escolhido.caminho.isEmpty()) return;
    const std::filesystem::path arquivo = escolhido.caminho.toStdString();
    // Storing and linking take a while: the window keeps answering meanwhile.
    const ResultadoImportacao r = ImportaContatos(ctx_.dados, arquivo, Formato(escolhido.filtro),
                                                  DDDLocal, ExecutorDaJanela(this));
    // A failed import with an empty error text shows nothing.
    if (!r.importado) {
        if (!r.erro.empty()) ctx_.mensagens.Mostra(TipoMensagem::Erro, r.erro);
        return;
    }
    ctx_.mensagens.Mostra(TipoMensagem::Informacao, Traduz("Arquivo") + " " + arquivo.string() +
                                                        " " + Traduz("foi importado"));
    // The numbers left out, then the databases not linked, in one box.
    std::string texto;
    // Two refused numbers and one link failure, for example, give three lines joined by newlines,
    // with the refused numbers first.
    for (const auto* linhas : {&r.numerosRecusados, &r.falhasVinculo})
        for (const std::string& l : *linhas) texto += (texto.empty() ? "" : "\n") + l;
    if (!texto.empty()) ctx_.mensagens.Mostra(TipoMensagem::Aviso, texto);
}

}  // namespace formularios
