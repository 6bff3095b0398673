/*
 * Table model for a unit's recording search: it reads the rows newest first, one time window after
 * another, as the view asks for more. Pesquisa resets the state and reads the first page at once.
 * fetchMore calls LeJanelas, which walks backwards through windows; each window goes through
 * LeJanela, which calls LISTAGRV with the filters and the user's extensions. proximoFim_, janela_,
 * primeiraJanela_, esgotado_ and falhou_ carry the walk from one call to the next. Recarrega
 * repeats the search until as many rows are back as before. Check marks and the playing row use
 * 1-based row numbers in the public helpers and are reported through dataChanged.
 */
#include "console/Gravacoes.h"

#include <algorithm>
#include <functional>

#include "common/Texto.h"
#include "common/Traducao.h"
#include "common/db/Firebird.h"
#include "console/MDados.h"
#include "console/UtilConsole.h"

using namespace comum;
using namespace bd;

namespace console {

std::string TipoLigacaoAbrev(int tipo) {
    switch (tipo) {
        case 0: return Traduz("Int");
        case 1: return Traduz("Ori");
        case 2: return Traduz("Rec");
        default: return {};
    }
}

// Negative input becomes 0 and hours do not wrap. For example, 3725 gives 3725/3600=1, 125/60=2
// and 3725%60=5, so "01:02:05"; 90000 gives "25:00:00".
std::string SegundosParaHora(long long segundos) {
    if (segundos < 0) segundos = 0;
    auto dois = [](long long v) {
        std::string s = std::to_string(v);
        return s.size() < 2 ? "0" + s : s;
    };
    return dois(segundos / 3600) + ":" + dois(segundos % 3600 / 60) + ":" + dois(segundos % 60);
}

std::string MarcaSemArquivo() { return CortaUtf8(Traduz("Sem arquivo"), 20); }

std::string MarcaSemAudio() { return CortaUtf8(Traduz("Sem áudio"), 20); }

// Both sides are trimmed and compared without case, so extension "101" matches the entry " 101 ".
// Administrators skip the check.
bool VisaoUsuario::Ve(std::string_view ramal) const {
    if (administrador) return true;
    // A blank entry names no extension: it never opens the recordings
    // whose extension is blank.
    const std::string r = Apara(ramal);
    if (r.empty()) return false;
    return std::any_of(ramais.begin(), ramais.end(),
                       [&](const std::string& e) { return IgualSemCaixa(Apara(e), r); });
}

// temAudio 1 shows the duration, 2 shows the "no file" mark, and any other value shows the "no
// audio" mark.
std::string LinhaGravacao::Duracao() const {
    if (temAudio == 1) return SegundosParaHora(duracao);
    return temAudio == 2 ? MarcaSemArquivo() : MarcaSemAudio();
}

ModeloGravacoes::ModeloGravacoes(MDados& dados, QObject* pai)
    : QAbstractTableModel(pai), dados_(dados) {}

// Takes a 0-based row. Out of range gives null, which data() and setData() rely on to reject
// indexes.
const LinhaGravacao* ModeloGravacoes::Linha(int linha) const {
    if (linha < 0 || linha >= static_cast<int>(linhas_.size())) return nullptr;
    return &linhas_[static_cast<std::size_t>(linha)];
}

int ModeloGravacoes::LinhaDoCodigo(int codigo) const {
    for (std::size_t i = 0; i < linhas_.size(); ++i)
        if (linhas_[i].codigo == codigo) return static_cast<int>(i);
    return -1;
}

// With ativo_ false and esgotado_ true, canFetchMore stays false and Recarrega does nothing until
// the next Pesquisa.
void ModeloGravacoes::Limpa() {
    beginResetModel();
    linhas_.clear();
    ativo_ = false;
    completo_ = true;
    falhou_ = false;
    esgotado_ = true;
    tocando_ = 0;
    endResetModel();
}

bool ModeloGravacoes::Pesquisa(const FiltroGravacoes& filtro, const VisaoUsuario& visao) {
    beginResetModel();
    linhas_.clear();
    filtro_ = filtro;
    visao_ = visao;
    ativo_ = true;
    falhou_ = false;
    tocando_ = 0;
    proximoFim_ = filtro.fim;
    primeiraJanela_ = true;
    janela_ = JanelaInicial;
    // An inverted range starts out exhausted: the search yields no rows and still returns true.
    esgotado_ = filtro.inicio > filtro.fim;
    endResetModel();
    // Reads the first page synchronously, so the return value tells whether that first read
    // failed.
    fetchMore({});
    completo_ = !falhou_;
    return !falhou_;
}

// Copies the filter and view first, because Pesquisa takes them by reference and assigns them to
// the same members. It then fetches until the earlier row count is reached or the data runs out. A
// failure at any point returns false.
bool ModeloGravacoes::Recarrega() {
    if (!ativo_) return true;
    const std::size_t mostradas = linhas_.size();
    const FiltroGravacoes f = filtro_;
    const VisaoUsuario v = visao_;
    if (!Pesquisa(f, v)) return false;
    while (linhas_.size() < mostradas && canFetchMore({})) fetchMore({});
    return !falhou_;
}

bool ModeloGravacoes::canFetchMore(const QModelIndex& pai) const {
    return !pai.isValid() && ativo_ && !esgotado_ && !falhou_;
}

void ModeloGravacoes::fetchMore(const QModelIndex& pai) {
    if (!canFetchMore(pai)) return;
    LeJanelas(TamanhoPagina);
}

// Each window ends at proximoFim_ and reaches back janela_ seconds, but never before
// filtro_.inicio; reaching inicio marks the walk exhausted. For example, an end of 10:00 with a
// window of 3600 reads 09:00–10:00, then 07:00–09:00. Windows are read whole, so a call can add
// more than `minimo` rows.
bool ModeloGravacoes::LeJanelas(std::size_t minimo) {
    std::vector<LinhaGravacao> novas;
    while (!esgotado_ && novas.size() < minimo) {
        const long long fimSeg = SegundosDesdeEpoca(proximoFim_);
        const long long iniSeg = SegundosDesdeEpoca(filtro_.inicio);
        DataHora ini =
            fimSeg - janela_ <= iniSeg ? filtro_.inicio : DataHoraDeSegundos(fimSeg - janela_);
        // Only the first window includes its end. Later windows get "GRV_DATAGRV < end", and their
        // end is the start of the window read before.
        if (!LeJanela(ini, proximoFim_, primeiraJanela_, novas)) {
            falhou_ = true;
            completo_ = false;
            break;
        }
        primeiraJanela_ = false;
        proximoFim_ = ini;
        if (ini <= filtro_.inicio) esgotado_ = true;
        // Every call of the procedure has a fixed cost (it reads the unit's
        // group rows of the main database), so each next window is twice as
        // long: the first page stays small and a whole month is a handful of
        // calls, not one per few hours.
        if (janela_ < 400LL * 86400) janela_ *= 2;
    }
    // Rows from windows read before a failure are still inserted, in one beginInsertRows block.
    if (!novas.empty()) {
        const int primeira = static_cast<int>(linhas_.size());
        beginInsertRows({}, primeira, primeira + static_cast<int>(novas.size()) - 1);
        linhas_.insert(linhas_.end(), std::make_move_iterator(novas.begin()),
                       std::make_move_iterator(novas.end()));
        endInsertRows();
    }
    return !falhou_;
}

// Parameters 0 and 1 are the window bounds; each condition added by junta binds parameter i+2 in
// the order it was added. When a filter text is too long for its column, the method returns true
// with no rows, so the walk still moves on past this window.
bool ModeloGravacoes::LeJanela(const DataHora& ini, const DataHora& fim, bool fimInclusivo,
                               std::vector<LinhaGravacao>& novas) {
    std::string sql =
        "SELECT GRV_CODIGO, GRV_RAMGRAVADO, GRV_DESTINO, GRV_DATAGRV, GRV_TPLIGA, "
        "GRV_IDENTIFICA, GRV_DURACAO, CLI_DESCRICAO, CLI_IDENTIFICADOR, GRP_DESCRICAO, "
        "GRV_TEMAUDIO FROM LISTAGRV(?, ?)";
    std::vector<std::function<void(Statement&, unsigned)>> valores;
    std::string condicao;
    // Keeps each condition's text and its binder in the same order, so valores[i] fills the
    // placeholder it belongs to.
    auto junta = [&](const char* peca, std::function<void(Statement&, unsigned)> v) {
        condicao += condicao.empty() ? " WHERE " : " AND ";
        condicao += peca;
        valores.push_back(std::move(v));
    };
    auto texto = [](std::string t) {
        return [t = std::move(t)](Statement& st, unsigned i) { st.SetText(i, t); };
    };
    if (!fimInclusivo)
        junta("GRV_DATAGRV < ?", [fim](Statement& st, unsigned i) { st.SetTimestamp(i, fim); });
    if (filtro_.tipoLigacao >= 0)
        junta("GRV_TPLIGA = ?",
              [t = filtro_.tipoLigacao](Statement& st, unsigned i) { st.SetInt(i, t); });
    const std::string ramal = Apara(filtro_.ramal), fone = Apara(filtro_.telefone),
                      grupo = Apara(filtro_.grupo), ident = Apara(filtro_.identificador),
                      cliente = Apara(filtro_.cliente), cnpj = Apara(filtro_.cnpj);
    // A text longer than the column it is compared with matches no row; the
    // server would refuse it rather than say so.
    if (!CabeNaColuna(ramal, 20) || !CabeNaColuna(fone, 20) || !CabeNaColuna(grupo, 30) ||
        !CabeNaColuna(ident, 30) || !CabeNaColuna(cliente, 40) || !CabeNaColuna(cnpj, 20))
        return true;
    // Extension, phone and group match by prefix (STARTING WITH). Identifier, contact and CNPJ
    // must match exactly.
    if (!ramal.empty()) junta("GRV_RAMGRAVADO STARTING WITH ?", texto(ramal));
    if (!fone.empty()) junta("GRV_DESTINO STARTING WITH ?", texto(fone));
    if (!grupo.empty()) junta("GRP_DESCRICAO STARTING WITH ?", texto(grupo));
    if (!ident.empty()) junta("GRV_IDENTIFICA = ?", texto(ident));
    if (!cliente.empty()) junta("CLI_DESCRICAO = ?", texto(cliente));
    if (!cnpj.empty()) junta("CLI_IDENTIFICADOR = ?", texto(cnpj));
    sql += condicao;

    // A user who is not an administrator sees the rows of his extensions only:
    // the procedure is given them (TMP_RAMALVISTO), so it sorts and sends no
    // row he cannot see. It leaves out only rows no entry can match; the
    // comparison below stays the one that decides.
    std::vector<std::string> vistos;
    if (!visao_.administrador) {
        if (visao_.ramais.empty()) return true;  // nothing can be seen
        for (const std::string& e : visao_.ramais) {
            // Blank entries match blank extensions, which the procedure always
            // gives; longer ones match no extension.
            std::string r = Apara(e);
            if (r.empty() || ContaCaracteresUtf8(r) > 30) continue;
            // Each distinct trimmed entry is sent once. Entries that differ only in case still go
            // separately; the server uppercases each one.
            if (std::find(vistos.begin(), vistos.end(), r) == vistos.end())
                vistos.push_back(std::move(r));
        }
    }
    std::vector<LinhaGravacao> lidas;
    try {
        // The visible extensions are inserted in the same transaction, before the procedure runs,
        // so LISTAGRV can read them. They are uppercased, matching Ve's comparison without case.
        dados_.ExecutaPABX([&](Transaction& tr) {
            if (!vistos.empty()) {
                try {
                    Statement ins(tr, "INSERT INTO TMP_RAMALVISTO (RAMAL) VALUES (UPPER(CAST(? AS "
                                      "VARCHAR(30))))");
                    for (const std::string& r : vistos) {
                        ins.SetText(0, r);
                        ins.Executa();
                    }
                } catch (const FirebirdError&) {
                    // A unit whose procedure could not be brought up to date
                    // has no such table: the comparison below filters alone.
                    // A lost connection fails the search on the next statement.
                }
            }
            Statement st(tr, sql);
            st.SetTimestamp(0, ini).SetTimestamp(1, fim);
            for (std::size_t i = 0; i < valores.size(); ++i)
                valores[i](st, static_cast<unsigned>(i + 2));
            Cursor c = st.Abre();
            while (c.Proxima()) {
                // Every row is checked again with Ve, whatever the procedure already left out.
                if (!visao_.Ve(c.GetText(1))) continue;
                LinhaGravacao l;
                l.codigo = c.GetInt(0);
                l.ramal = Apara(c.GetText(1));
                l.destino = Apara(c.GetText(2));
                l.data = c.GetTimestamp(3);
                // A NULL call type becomes -1, which TipoLigacaoAbrev shows as empty text.
                l.tipoLigacao = c.IsNull(4) ? -1 : c.GetSmallInt(4);
                l.identificador = Apara(c.GetText(5));
                l.duracao = c.GetInt(6);
                l.cliente = c.GetText(7);
                l.cnpj = Apara(c.GetText(8));
                l.grupo = Apara(c.GetText(9));
                l.temAudio = c.GetSmallInt(10);
                lidas.push_back(std::move(l));
            }
            c.Fecha();
        });
    } catch (const std::exception& e) {
        GravaLogConsole(std::string("Pesquisa de gravações: ") + e.what());
        return false;
    }
    // The procedure gives the window oldest first; the list is newest first.
    std::stable_sort(lidas.begin(), lidas.end(),
                     [](const LinhaGravacao& a, const LinhaGravacao& b) {
                         // Rows with the same timestamp are ordered by the higher code first, so
                         // the order is the same on every reload.
                         if (a.data != b.data) return a.data > b.data;
                         return a.codigo > b.codigo;
                     });
    novas.insert(novas.end(), std::make_move_iterator(lidas.begin()),
                 std::make_move_iterator(lidas.end()));
    return true;
}

// Searches from the 0-based index `linha` and returns a 1-based row, or 0 when none is left.
// Passing the previous result continues after it: with indexes 2 and 5 marked, 0 gives 3, 3 gives
// 6, and 6 gives 0.
int ModeloGravacoes::ProximaLinhaSelecionada(int linha) const {
    for (std::size_t i = static_cast<std::size_t>(std::max(linha, 0)); i < linhas_.size(); ++i)
        if (linhas_[i].marcada) return static_cast<int>(i) + 1;
    return 0;
}

std::vector<int> ModeloGravacoes::LinhasMarcadas() const {
    std::vector<int> r;
    for (std::size_t i = 0; i < linhas_.size(); ++i)
        if (linhas_[i].marcada) r.push_back(static_cast<int>(i) + 1);
    return r;
}

bool ModeloGravacoes::AlgumaMarcada() const {
    return std::any_of(linhas_.begin(), linhas_.end(), [](const auto& l) { return l.marcada; });
}

// Rows are 1-based and out-of-range rows are ignored. The view gets dataChanged for the check box
// before AoMarcar is told of the row.
void ModeloGravacoes::Marca(int linha, bool marcada) {
    if (linha < 1 || linha > static_cast<int>(linhas_.size())) return;
    linhas_[static_cast<std::size_t>(linha - 1)].marcada = marcada;
    const QModelIndex i = index(linha - 1, ColMarca);
    Q_EMIT dataChanged(i, i, {Qt::CheckStateRole});
    if (AoMarcar) AoMarcar(linha);
}

// Rows are 1-based and 0 means none. The previous row and the new one are both refreshed across
// every column, so the highlight moves; values out of range are skipped.
void ModeloGravacoes::DefineLinhaTocando(int linha) {
    const int antes = tocando_;
    tocando_ = linha;
    for (int l : {antes, linha})
        if (l >= 1 && l <= static_cast<int>(linhas_.size()))
            Q_EMIT dataChanged(index(l - 1, 0), index(l - 1, NumeroColunas - 1));
}

// Every row with this code is updated. The refreshed range assumes ColContato and ColIdentificador
// are adjacent columns, which the headings confirm.
void ModeloGravacoes::AtualizaEdicao(int codigo, const std::string& cliente,
                                     const std::string& identificador) {
    for (std::size_t i = 0; i < linhas_.size(); ++i) {
        if (linhas_[i].codigo != codigo) continue;
        linhas_[i].cliente = cliente;
        linhas_[i].identificador = identificador;
        Q_EMIT dataChanged(index(static_cast<int>(i), ColContato),
                           index(static_cast<int>(i), ColIdentificador));
    }
}

int ModeloGravacoes::rowCount(const QModelIndex& pai) const {
    return pai.isValid() ? 0 : static_cast<int>(linhas_.size());
}

int ModeloGravacoes::columnCount(const QModelIndex& pai) const {
    return pai.isValid() ? 0 : NumeroColunas;
}

// The marker and playing roles are answered for any column; tocando_ is 1-based, hence the +1.
// Check state applies only to the marker column and centring only to the date column.
QVariant ModeloGravacoes::data(const QModelIndex& i, int papel) const {
    const LinhaGravacao* l = Linha(i.row());
    if (!l) return {};
    if (papel == PapelMarcador) return l->TemMarcador();
    if (papel == PapelTocando) return tocando_ == i.row() + 1;
    if (papel == Qt::CheckStateRole && i.column() == ColMarca)
        return l->marcada ? Qt::Checked : Qt::Unchecked;
    if (papel == Qt::TextAlignmentRole && i.column() == ColData)
        return QVariant::fromValue(Qt::AlignCenter);
    if (papel != Qt::DisplayRole) return {};
    auto q = [](const std::string& s) { return QString::fromStdString(s); };
    switch (i.column()) {
        case ColCodigo: return QString::number(l->codigo);
        case ColData: return q(FormataDataHora(l->data, "dd/mm/yy hh:nn:ss"));
        case ColLigacao: return q(TipoLigacaoAbrev(l->tipoLigacao));
        case ColRamal: return q(l->ramal);
        case ColTelefone: return q(l->destino);
        case ColDuracao: return q(l->Duracao());
        case ColGrupo: return q(l->grupo);
        case ColContato: return q(l->cliente);
        case ColIdentificador: return q(l->identificador);
        default: return {};
    }
}

// Accepts only the check state of the marker column and passes the 1-based row to Marca, so
// AoMarcar also fires for clicks made in the view.
bool ModeloGravacoes::setData(const QModelIndex& i, const QVariant& valor, int papel) {
    if (papel != Qt::CheckStateRole || i.column() != ColMarca || !Linha(i.row())) return false;
    Marca(i.row() + 1, valor.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags ModeloGravacoes::flags(const QModelIndex& i) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(i);
    if (i.column() == ColMarca) f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant ModeloGravacoes::headerData(int secao, Qt::Orientation o, int papel) const {
    if (o != Qt::Horizontal || papel != Qt::DisplayRole) return {};
    static const char* const titulos[NumeroColunas] = {
        "Cod",      "",        "Data",  "Ligação", "Ramal",
        "Telefone", "Duração", "Grupo", "Contato", "Identificador"};
    // An out-of-range section, and the untitled marker column, give an empty heading that is not
    // passed through translation.
    if (secao < 0 || secao >= NumeroColunas || !*titulos[secao]) return QString();
    return QString::fromStdString(Traduz(titulos[secao]));
}

}  // namespace console
