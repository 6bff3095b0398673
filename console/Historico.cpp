/*
 * Writes the history rows of LOGHISTORY and lists them page by page. A single table maps operation
 * codes to their texts: DescricaoOperacao uses it for display, while CodigoOperacao and
 * OperacoesFiltro use it only for the codes the filter offers. InsereHistorico writes inside a
 * caller's transaction, and RegistraHistorico wraps it in a transaction of its own, retried on
 * duplicate codes. In ModeloHistorico, Pesquisa stores the filter and Recarrega empties the list
 * and reads the first page; fetchMore then appends further pages while canFetchMore holds, and
 * sort reloads from the first page. The fields ativo_ and completo_ decide whether the view may
 * ask for more rows.
 */
#include "console/Historico.h"

#include <algorithm>
#include <map>

#include "common/Texto.h"
#include "common/Traducao.h"
#include "common/db/Esquema.h"
#include "common/db/OperacaoHistorico.h"
#include "common/db/Firebird.h"
#include "console/MDados.h"
#include "console/UtilConsole.h"

using namespace comum;
using namespace bd;

namespace console {

namespace {

const std::map<int, const char*>& Textos() {
    using namespace Operacao;
    // The map is built once, on first use, and keeps its entries ordered by code, which is the
    // order CodigoOperacao scans them in.
    static const std::map<int, const char*> t{
        {RemovidoOriginadas, "Removido: originadas"},
        {RemovidoRecebidas, "Removido: recebidas"},
        {RemovidoInternas, "Removido: internas"},
        {EditadoConfiguracao, "Editado: configuração"},
        {EditadoAlertas, "Editado: alertas"},
        {InseridoRamal, "Inserido: ramal"},
        {RemovidoRamal, "Removido: ramal"},
        {EditadoRamal, "Editado: ramal"},
        {InseridoUsuario, "Inserido: usuário"},
        {RemovidoUsuario, "Removido: usuário"},
        {EditadoUsuario, "Editado: usuário"},
        {InseridoCliente, "Inserido: cliente"},
        {RemovidoCliente, "Removido: cliente"},
        {EditadoCliente, "Editado: cliente"},
        {InseridoGrupo, "Inserido: grupo"},
        {RemovidoGrupo, "Removido: grupo"},
        {EditadoGrupo, "Editado: grupo"},
        {AcessadoGravacao, "Acessado: gravação"},
        {EditadoGravacao, "Editado: gravação"},
        {ExportadoGravacao, "Exportado: gravação"},
        {InseridoCentral, "Inserido: central"},
        {RemovidoCentral, "Removido: central"},
        {EditadoCentral, "Editado: central"},
        {ServicoIniciado, "Usuário iniciou veruzadu"},
        {ServicoParado, "Usuário parou veruzadu"},
        {AvisoServico, "Aviso do veruzadu"},
        {ErroServico, "Erro do veruzadu"},
    };
    return t;
}

bool Pesquisavel(int c) {
    // Only two code ranges are offered as filters: RemovidoOriginadas through EditadoGravacao, and
    // ServicoIniciado through ErroServico.
    return (c >= Operacao::RemovidoOriginadas && c <= Operacao::EditadoGravacao) ||
           (c >= Operacao::ServicoIniciado && c <= Operacao::ErroServico);
}

}  // namespace

std::string DescricaoOperacao(int codigo) {
    auto i = Textos().find(codigo);
    // An unknown code gives an empty text rather than a placeholder.
    return i == Textos().end() ? std::string() : Traduz(i->second);
}

int CodigoOperacao(const std::string& texto) {
    if (texto.empty()) return 0;
    // The comparison is with the translated text, so the text must come from OperacoesFiltro in
    // the current language. An empty text, or a text that matches no code, gives 0, which the
    // model reads as any operation.
    for (const auto& [codigo, t] : Textos())
        if (Pesquisavel(codigo) && Traduz(t) == texto) return codigo;
    return 0;
}

std::vector<std::pair<std::string, int>> OperacoesFiltro() {
    std::vector<std::pair<std::string, int>> r;
    for (const auto& [codigo, t] : Textos())
        if (Pesquisavel(codigo)) r.emplace_back(Traduz(t), codigo);
    std::sort(r.begin(), r.end());
    return r;
}

void InsereHistorico(Transaction& tr, int usuarioCodigo, const std::string& usuarioNome,
                     int operacao, const std::string& detalhe) {
    const std::string nome = TextoColuna(usuarioNome, 30);
    const std::string texto = TextoColuna(detalhe, 120);
    // LOG_DATARG is set to 'NOW', so the timestamp is the server's time. Name and detail are cut
    // by TextoColuna to 30 and 120.
    InsereComProximoCodigo(tr, "LOGHISTORY", "LOG_CODIGO", [&](Transaction& t, std::int32_t n) {
        Statement st(t, "INSERT INTO LOGHISTORY (LOG_CODIGO, LOG_DATARG, LOG_OPERACAO, "
                        "USR_CODIGO, LOG_USUARIO, LOG_DETALHES) VALUES (?, 'NOW', ?, ?, ?, ?)");
        st.SetInt(0, n).SetInt(1, operacao).SetInt(2, usuarioCodigo);
        st.SetText(3, nome).SetText(4, texto);
        st.Executa();
    });
}

bool RegistraHistorico(MDados& dados, int usuarioCodigo, const std::string& usuarioNome,
                       int operacao, const std::string& detalhe) {
    // Each attempt is a transaction of its own: a code another writer took
    // meanwhile is found again by a fresh one.
    for (int tentativa = 1;; ++tentativa) {
        try {
            dados.Executa([&](Transaction& tr) {
                InsereHistorico(tr, usuarioCodigo, usuarioNome, operacao, detalhe);
            });
            return true;
        } catch (const FirebirdError& e) {
            // A duplicate key is retried with a new transaction up to 20 attempts in all. The 20th
            // failure, and any other error, is only logged; false is returned and nothing is
            // thrown.
            if (e.ChaveDuplicada() && tentativa < 20) continue;
            GravaLogConsole("Histórico " + std::to_string(operacao) + " não gravado: " + e.what());
            return false;
        } catch (const std::exception& e) {
            GravaLogConsole("Histórico " + std::to_string(operacao) + " não gravado: " + e.what());
            return false;
        }
    }
}

// ----------------------------------------------------------------- model

ModeloHistorico::ModeloHistorico(MDados& dados, QObject* pai)
    : QAbstractTableModel(pai), dados_(dados) {}

void ModeloHistorico::Limpa() {
    beginResetModel();
    linhas_.clear();
    ativo_ = false;
    completo_ = true;
    endResetModel();
}

bool ModeloHistorico::Pesquisa(const FiltroHistorico& filtro, std::string* erro) {
    filtro_ = filtro;
    return Recarrega(erro);
}

bool ModeloHistorico::Recarrega(std::string* erro) {
    beginResetModel();
    linhas_.clear();
    ativo_ = true;
    // completo_ is false while the page is being read, so the BuscaPagina below sets it from what
    // it reads.
    completo_ = false;
    std::vector<Linha> novas;
    const bool ok = BuscaPagina(novas, erro);
    if (ok)
        linhas_ = std::move(novas);
    else {
        // After a failure the list stays empty and inactive, so canFetchMore refuses until the
        // next search.
        ativo_ = false;
        completo_ = true;
    }
    endResetModel();
    return ok;
}

bool ModeloHistorico::BuscaPagina(std::vector<Linha>& novas, std::string* erro) {
    // The order a column sorts by: its stored value, then the code, so pages never overlap.
    static const char* const colunas[] = {
        "LOG_CODIGO", "LOG_DATARG", "CASE WHEN USR_CODIGO = 65535 THEN '' ELSE LOG_USUARIO END",
        "LOG_OPERACAO", "LOG_DETALHES"};
    const char* direcao = ordem_ == Qt::AscendingOrder ? " ASC" : " DESC";
    std::string sql =
        "SELECT LOG_CODIGO, LOG_DATARG, LOG_OPERACAO, USR_CODIGO, LOG_USUARIO, LOG_DETALHES "
        "FROM LOGHISTORY WHERE LOG_DATARG >= ? AND LOG_DATARG < ?";
    if (filtro_.usuario >= 0) sql += " AND USR_CODIGO = ?";
    if (filtro_.operacao != 0) sql += " AND LOG_OPERACAO = ?";
    sql += std::string(" ORDER BY ") + colunas[std::clamp(coluna_, 0, 4)] + direcao;
    // LOG_CODIGO breaks ties so that rows with equal values keep one order across pages. Column 0
    // already sorts by code and needs no second key.
    if (coluna_ != 0) sql += std::string(", LOG_CODIGO") + direcao;
    sql += " ROWS ? TO ?";
    try {
        dados_.Executa([&](Transaction& tr) {
            Statement st(tr, sql);
            unsigned p = 0;
            st.SetTimestamp(p++, SoData(filtro_.inicio));
            // The upper bound is exclusive and lies one day after the end date, so the whole end
            // day falls inside the range.
            st.SetTimestamp(p++, SomaDias(SoData(filtro_.fim), 1));
            if (filtro_.usuario >= 0) st.SetInt(p++, filtro_.usuario);
            if (filtro_.operacao != 0) st.SetInt(p++, filtro_.operacao);
            const auto primeira = static_cast<std::int64_t>(linhas_.size()) + 1;
            // ROWS takes 1-based, inclusive positions counted after the rows already held. With
            // 500 rows shown, the next page asks for rows 501 to 1000; Recarrega empties the list
            // first, so it always starts at row 1.
            st.SetBigInt(p++, primeira);
            st.SetBigInt(p++, primeira + TamanhoPagina - 1);
            auto c = st.Abre();
            while (c.Proxima()) {
                Linha l;
                l.codigo = c.GetInt(0);
                if (!c.IsNull(1)) l.data = c.GetTimestamp(1);
                l.operacao = c.IsNull(2) ? 0 : c.GetInt(2);
                l.usuario = c.IsNull(3) ? 0 : c.GetInt(3);
                // Rows written by CodigoUsuarioServico show the translated service name instead of
                // the stored user name.
                l.responsavel = l.usuario == CodigoUsuarioServico ? Traduz("Veruzadu")
                                : c.IsNull(4)                     ? std::string()
                                                                  : c.GetText(4);
                l.informacao = c.IsNull(5) ? std::string() : c.GetText(5);
                novas.push_back(std::move(l));
            }
        });
    } catch (const std::exception& e) {
        if (erro) *erro = e.what();
        GravaLogConsole(std::string("Pesquisa do histórico: ") + e.what());
        // Marking the list complete stops the view from asking for more after a failure.
        completo_ = true;
        return false;
    }
    // A page shorter than TamanhoPagina is the last one, so a final page of exactly 500 rows costs
    // one more empty read.
    completo_ = static_cast<int>(novas.size()) < TamanhoPagina;
    return true;
}

int ModeloHistorico::rowCount(const QModelIndex& pai) const {
    return pai.isValid() ? 0 : static_cast<int>(linhas_.size());
}

int ModeloHistorico::columnCount(const QModelIndex& pai) const { return pai.isValid() ? 0 : 5; }

QVariant ModeloHistorico::data(const QModelIndex& i, int papel) const {
    if (papel != Qt::DisplayRole || !i.isValid() || i.row() >= rowCount()) return {};
    const Linha& l = linhas_[static_cast<std::size_t>(i.row())];
    switch (i.column()) {
        case 0: return QString::number(l.codigo);
        case 1: return QString::fromStdString(FormataDataHora(l.data, "dd/mm/yyyy hh:nn:ss"));
        case 2: return QString::fromStdString(l.responsavel);
        case 3: return QString::fromStdString(DescricaoOperacao(l.operacao));
        case 4: return QString::fromStdString(l.informacao);
    }
    return {};
}

QVariant ModeloHistorico::headerData(int secao, Qt::Orientation o, int papel) const {
    if (o != Qt::Horizontal || papel != Qt::DisplayRole) return {};
    switch (secao) {
        case 0: return QStringLiteral("Cod");
        case 1: return QString::fromStdString(Traduz("Data"));
        case 2: return QString::fromStdString(Traduz("Responsável"));
        case 3: return QString::fromStdString(Traduz("Ocorrência"));
        case 4: return QString::fromStdString(Traduz("Informação"));
    }
    return {};
}

bool ModeloHistorico::canFetchMore(const QModelIndex& pai) const {
    return !pai.isValid() && ativo_ && !completo_;
}

void ModeloHistorico::fetchMore(const QModelIndex& pai) {
    if (!canFetchMore(pai)) return;
    std::vector<Linha> novas;
    // A failed or empty page inserts no rows. Both cases leave completo_ true, so canFetchMore
    // stops here.
    if (!BuscaPagina(novas, nullptr) || novas.empty()) return;
    const int antes = rowCount();
    beginInsertRows({}, antes, antes + static_cast<int>(novas.size()) - 1);
    for (auto& l : novas) linhas_.push_back(std::move(l));
    endInsertRows();
}

void ModeloHistorico::sort(int coluna, Qt::SortOrder ordem) {
    if (coluna < 0 || coluna > 4) return;
    coluna_ = coluna;
    ordem_ = ordem;
    // Any sort happens on the server, so changing it reads again from the first page. Without an
    // active search the new order is only stored for the next one.
    if (ativo_) Recarrega();
}

std::vector<std::pair<std::string, int>> UsuariosFiltro(MDados& dados) {
    // The service entry always comes first. If the query fails, the users read before the failure
    // stay in the list and the error is only logged.
    std::vector<std::pair<std::string, int>> r{{Traduz("Veruzadu"), CodigoUsuarioServico}};
    try {
        dados.Executa([&](Transaction& tr) {
            Statement st(tr, "SELECT USR_CODIGO, USR_NOME FROM USUARIO ORDER BY USR_NOME");
            auto c = st.Abre();
            while (c.Proxima())
                r.emplace_back(c.IsNull(1) ? std::string() : c.GetText(1), c.GetInt(0));
        });
    } catch (const std::exception& e) {
        GravaLogConsole(std::string("Usuários do histórico: ") + e.what());
    }
    return r;
}

}  // namespace console
