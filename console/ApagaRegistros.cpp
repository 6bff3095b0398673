/*
 * Reads per-type summaries of the unit's recordings (count, first and last date), checks a
 * deletion request and builds its confirmation and result texts, and deletes recordings.
 * ApagaRegistros first turns a contact, identifier or group filter into contact codes or
 * extensions on the main database. It then deletes on a connection of the unit's own through
 * ExecutaLongo, running one DELETE per checked call type and per filter value and summing the
 * rows. Database failures are logged and become an empty text or an erro string.
 */
#include "console/ApagaRegistros.h"

#include <functional>
#include <optional>
#include <vector>

#include "common/Texto.h"
#include "common/Traducao.h"
#include "common/db/Firebird.h"
#include "console/MDados.h"
#include "console/TrabalhoLongo.h"
#include "console/UtilConsole.h"

using namespace comum;
using namespace bd;

namespace console {

// palavra picks the aggregate. "COUNT" gives the row count, while "MIN" or "MAX" gives the
// earliest or latest date as dd/mm/yyyy, or "-" when the type has none. Any other word returns
// empty without a query, so only these three words are ever spliced into the SQL.
std::string ConsultaResumoRegistros(MDados& dados, int tipo, const std::string& palavra) {
    std::string sql;
    if (palavra == "COUNT")
        sql = "SELECT COUNT(GRV_CODIGO) FROM GRAVACAO WHERE GRV_TPLIGA = ?";
    else if (palavra == "MIN" || palavra == "MAX")
        sql = "SELECT " + palavra + "(GRV_DATAGRV) FROM GRAVACAO WHERE GRV_TPLIGA = ?";
    else
        return {};
    // Stays empty when the query yields no row or fails.
    std::string r;
    try {
        dados.ExecutaPABX([&](Transaction& tr) {
            Statement st(tr, sql);
            st.SetInt(0, tipo);
            Cursor c = st.Abre();
            if (!c.Proxima()) return;
            if (palavra == "COUNT")
                r = std::to_string(c.GetBigInt(0));
            else
                r = c.IsNull(0) ? "-" : FormataDataHora(c.GetTimestamp(0), "dd/mm/yyyy");
        });
    } catch (const std::exception& e) {
        GravaLogConsole(std::string("Resumo de registros: ") + e.what());
        return {};
    }
    return r;
}

// An empty text, or one stoi rejects (not numeric, out of int range), counts as 0.
int ResumoTipo::Quantidade() const {
    try {
        return quantidade.empty() ? 0 : std::stoi(quantidade);
    } catch (const std::exception&) {
        return 0;
    }
}

// One read per entry of TiposResumo, each caught on its own: a failing type is logged and keeps
// its default empty texts while the other types are still filled.
std::array<ResumoTipo, 3> CarregaResumoRegistros(MDados& dados) {
    std::array<ResumoTipo, 3> r;
    for (std::size_t i = 0; i < TiposResumo.size(); ++i) {
        try {
            // One read of the three figures per type, so they agree.
            dados.ExecutaPABX([&](Transaction& tr) {
                Statement st(tr, "SELECT MIN(GRV_DATAGRV), MAX(GRV_DATAGRV), COUNT(GRV_CODIGO) "
                                 "FROM GRAVACAO WHERE GRV_TPLIGA = ?");
                st.SetInt(0, TiposResumo[i]);
                Cursor c = st.Abre();
                if (!c.Proxima()) return;
                // MIN is null only when the type has no recordings; the dates then stay empty
                // while quantidade becomes "0".
                if (!c.IsNull(0)) {
                    r[i].primeiraData = c.GetTimestamp(0);
                    r[i].primeiro = FormataDataHora(r[i].primeiraData, "dd/mm/yyyy");
                    r[i].ultimo = FormataDataHora(c.GetTimestamp(1), "dd/mm/yyyy");
                }
                r[i].quantidade = std::to_string(c.GetBigInt(2));
            });
        } catch (const std::exception& e) {
            GravaLogConsole(std::string("Resumo de registros: ") + e.what());
        }
    }
    return r;
}

// Earliest day among the types' first recordings, but never later than today. For example, first
// dates in March and January with today in May give the January day. Types without recordings are
// skipped, so with none it is today.
DataHora DataInicialApagamento(const std::array<ResumoTipo, 3>& resumo, const DataHora& hoje) {
    DataHora d = SoData(hoje);
    for (const ResumoTipo& t : resumo)
        if (!t.primeiraData.Vazia() && SoData(t.primeiraData) < d) d = SoData(t.primeiraData);
    return d;
}

// A filter kind with a blank item (after Apara) deletes by period and type alone.
bool PedidoApagamento::UsaFiltro() const {
    return filtro != FiltroApagamento::Nenhum && !Apara(item).empty();
}

// Returns the first problem found, checking type, then dates, then item; an empty result means the
// request may go on.
std::string VerificaPedido(const PedidoApagamento& p) {
    if (!p.originadas && !p.recebidas && !p.internas) return Traduz("Selecione um tipo de ligação");
    if (p.inicio > p.fim) return Traduz("Data de início deve ser anterior à data de fim");
    if (p.filtro != FiltroApagamento::Nenhum && Apara(p.item).empty())
        return Traduz("Selecione o") + " " + CortaUtf8(p.palavraFiltro, 20) + " " +
               Traduz("para o qual deseja remover as gravações");
    return {};
}

std::string TextoConfirmacao(const PedidoApagamento& p) {
    const std::string fmt = "dd/mm/yy hh:nn:ss";
    std::string t = Traduz("Confirma a remoção das gravações selecionadas ");
    if (p.UsaFiltro())
        t += " " + Traduz("do") + " " + CortaUtf8(p.palavraFiltro, 20) + " \"" + Apara(p.item) +
             "\"";
    t += " " + Traduz("do período de") + " ";
    // Without an item, the dates start on a line of their own.
    if (Apara(p.item).empty()) t += "\n";
    t += FormataDataHora(p.inicio, fmt) + " a " + FormataDataHora(p.fim, fmt) + " ?";
    t += "\n\n" + Traduz("ATENÇÃO: as informações apagadas NÃO poderão ser recuperadas");
    return t;
}

// The count, the period, and the trimmed item when the filter applied.
std::string ResultadoApagamento::Detalhe(long long n, const PedidoApagamento& p) {
    const std::string fmt = "dd/mm/yy hh:nn:ss";
    std::string d = std::to_string(n) + " " + Traduz("registros") + " " +
                    FormataDataHora(p.inicio, fmt) + " - " + FormataDataHora(p.fim, fmt);
    if (p.UsaFiltro()) d += " " + Apara(p.item);
    return d;
}

namespace {

// GRV_RAMGRAVADO and GRV_DESTINO hold 20 characters.
constexpr std::size_t kLarguraRamal = 20;

// Codes (or texts) a list-valued filter expands to, read from the main database.
struct ValoresFiltro {
    // CLI_CODIGO values for the Cliente and CNPJ filters.
    std::vector<int> codigos;
    // Trimmed group extensions that fit GRV_RAMGRAVADO.
    std::vector<std::string> ramais;
};

}  // namespace

// The filter values are gathered first, so an unknown group returns an error before the unit is
// touched. Every checked type's DELETE runs inside the single apaga call, and removidas holds the
// rows removed per type.
ResultadoApagamento ApagaRegistros(MDados& dados, int codigoPABX, const PedidoApagamento& p,
                                   const ExecutorLongo& executor) {
    ResultadoApagamento r;
    const std::string item = Apara(p.item);
    const FiltroApagamento filtro = p.UsaFiltro() ? p.filtro : FiltroApagamento::Nenhum;
    ValoresFiltro valores;
    try {
        if (filtro == FiltroApagamento::Cliente || filtro == FiltroApagamento::CNPJ ||
            filtro == FiltroApagamento::Grupo) {
            // Tells an unknown group (an error) apart from a group with no extensions here (the
            // deletion runs and removes nothing).
            bool grupoExiste = false;
            dados.Executa([&](Transaction& tr) {
                if (filtro == FiltroApagamento::Grupo) {
                    Statement g(tr, "SELECT GRP_CODIGO FROM GRUPO WHERE GRP_DESCRICAO = ?");
                    g.SetText(0, item);
                    std::vector<int> grupos;
                    for (Cursor c = g.Abre(); c.Proxima();) grupos.push_back(c.GetInt(0));
                    grupoExiste = !grupos.empty();
                    // One description may match several groups; each one's extensions on this unit
                    // are collected, and a repeated extension only deletes nothing the second
                    // time.
                    Statement rm(tr, "SELECT DISTINCT RML_RAMAL FROM GRPRAMAL WHERE GRP_CODIGO = ? "
                                     "AND PAB_CODIGO = ?");
                    for (int grupo : grupos) {
                        rm.SetInt(0, grupo).SetInt(1, codigoPABX);
                        for (Cursor c = rm.Abre(); c.Proxima();) {
                            // A group's extension longer than the recordings'
                            // column matches none of them.
                            std::string ramal = Apara(c.GetText(0));
                            if (CabeNaColuna(ramal, kLarguraRamal))
                                valores.ramais.push_back(std::move(ramal));
                        }
                    }
                } else {
                    Statement c(tr,
                                filtro == FiltroApagamento::Cliente
                                    ? "SELECT CLI_CODIGO FROM CLIENTE WHERE CLI_DESCRICAO = ?"
                                    : "SELECT CLI_CODIGO FROM CLIENTE WHERE CLI_IDENTIFICADOR = ?");
                    // Code 0 is the code of the recordings without a contact:
                    // a contact row that holds it (an old database, a
                    // hand-made row) names none of them.
                    if (CabeNaColuna(item, filtro == FiltroApagamento::Cliente ? 40 : 20)) {
                        c.SetText(0, item);
                        for (Cursor k = c.Abre(); k.Proxima();)
                            if (k.GetInt(0) != 0) valores.codigos.push_back(k.GetInt(0));
                    }
                }
            });
            if (filtro == FiltroApagamento::Grupo && !grupoExiste) {
                r.erro = Traduz("Grupo não encontrado") + ": \"" + item + "\"";
                return r;
            }
        }

        // Thrown into the catch below, which turns it into r.erro.
        if (!dados.BasePABXConectada())
            throw std::runtime_error(Traduz("Nenhuma central conectada"));
        // A year of a busy unit outlasts the window's limit: the deletion runs
        // on a connection of its own.
        const ParametrosConexao unidade = dados.ParametrosPABX();
        const int esperaTrava = dados.TempoEsperaTrava;
        // The statement is prepared once and its parameters are rebound: 0 and 1 give the
        // inclusive period, 2 the call type and 3 the filter value. Telefone matches a prefix, so
        // item "1133" removes every destination starting with those digits.
        const auto apaga = [&](Transaction& tr) {
            std::string sql =
                "DELETE FROM GRAVACAO WHERE GRV_DATAGRV BETWEEN ? AND ? AND GRV_TPLIGA = ?";
            switch (filtro) {
                case FiltroApagamento::Cliente:
                case FiltroApagamento::CNPJ: sql += " AND CLI_CODIGO = ?"; break;
                case FiltroApagamento::Grupo:
                case FiltroApagamento::Ramal: sql += " AND GRV_RAMGRAVADO = ?"; break;
                case FiltroApagamento::Telefone: sql += " AND GRV_DESTINO STARTING WITH ?"; break;
                case FiltroApagamento::Nenhum: break;
            }
            Statement st(tr, sql);
            st.SetTimestamp(0, p.inicio).SetTimestamp(1, p.fim);
            // Ordered as TiposResumo, so removidas[i] lines up with the summary rows.
            const std::array<bool, 3> marcados{p.originadas, p.recebidas, p.internas};
            for (std::size_t i = 0; i < TiposResumo.size(); ++i) {
                if (!marcados[i]) continue;
                st.SetInt(2, TiposResumo[i]);
                long long n = 0;
                switch (filtro) {
                    case FiltroApagamento::Nenhum: n += static_cast<long long>(st.Executa()); break;
                    case FiltroApagamento::Cliente:
                    case FiltroApagamento::CNPJ:
                        // No matching code leaves n at 0 for the type.
                        for (int c : valores.codigos) {
                            st.SetInt(3, c);
                            n += static_cast<long long>(st.Executa());
                        }
                        break;
                    case FiltroApagamento::Grupo:
                        for (const std::string& ramal : valores.ramais) {
                            st.SetText(3, ramal);
                            n += static_cast<long long>(st.Executa());
                        }
                        break;
                    case FiltroApagamento::Ramal:
                    case FiltroApagamento::Telefone:
                        // Longer than the column: no recording matches.
                        if (!CabeNaColuna(item, kLarguraRamal)) break;
                        st.SetText(3, item);
                        n += static_cast<long long>(st.Executa());
                        break;
                }
                // For example, two extensions of a group removing 3 and 5 rows give 8 for that
                // type.
                r.removidas[i] = n;
            }
        };
        ExecutaLongo(executor, Traduz("Apagando registros. Aguarde ..."), [&] {
            ConexaoLonga c(unidade);
            // Read-committed isolation, waiting on locks as long as TempoEsperaTrava says.
            c.Executa(apaga, {false, Isolamento::LeituraConfirmada, esperaTrava});
        });
        r.ok = true;
    } catch (const std::exception& e) {
        // On failure, ok and the per-type counts are reset, so counts from a partial run are not
        // reported.
        r = {};
        r.erro = e.what();
        GravaLogConsole(std::string("Apagar registros: ") + e.what());
    }
    return r;
}

}  // namespace console
