/*
 * Reads a unit's extension directory and its configured extensions from the unit's per-PABX
 * database, and writes the recording configuration of the chosen extensions. The readers each run
 * one query through MDados::ExecutaPABX. SalvaConfigRamais and the Transaction overload of
 * LeListaRamaisConfigurados work inside the caller's transaction, so the configured list returned
 * after a save already holds that save's rows. Extension numbers pass through Acrescenta, which
 * keeps only valid ones and each only once, so the configured and authorized lists have no
 * repeats.
 */
#include "console/EdicaoConfigRamal.h"

#include <algorithm>

#include "common/Texto.h"
#include "common/db/Firebird.h"
#include "console/MDados.h"

using namespace bd;
using namespace pabx;

namespace console {

namespace {

// Takes the first row the query yields for the name. No row, or a null index, gives 0, which
// callers treat as no number.
int IndiceDNS(Transaction& tr, int codigo, const std::string& nome) {
    Statement st(tr, "SELECT DNS_INDICE FROM DNSPABX WHERE DNS_NOME = ? AND PAB_CODIGO = ?");
    st.SetText(0, nome).SetInt(1, codigo);
    auto c = st.Abre();
    return c.Proxima() && !c.IsNull(0) ? c.GetInt(0) : 0;
}

// Appends the decimal text of numero unless TPABX::RamalValido rejects it or the text is already
// listed. The linear search keeps first-seen order: 12, 7, 12 gives "12", "7".
void Acrescenta(std::vector<std::string>& lista, int numero) {
    if (!TPABX::RamalValido(numero)) return;
    const std::string texto = std::to_string(numero);
    if (std::find(lista.begin(), lista.end(), texto) == lista.end()) lista.push_back(texto);
}

}  // namespace

std::vector<std::string> LeRamaisPABX(MDados& dados, int codigo) {
    std::vector<std::string> nomes;
    dados.ExecutaPABX([&](Transaction& tr) {
        Statement st(tr, "SELECT DNS_NOME FROM DNSPABX WHERE PAB_CODIGO = ? ORDER BY DNS_NOME");
        st.SetInt(0, codigo);
        auto c = st.Abre();
        while (c.Proxima())
            if (!c.IsNull(0)) nomes.push_back(c.GetText(0));
    });
    return nomes;
}

// A null DNS_INDICE becomes 0, the entry's "not known" mark, so SalvaConfigRamais later looks its
// number up by name.
std::vector<RamalDiretorio> LeDiretorioPABX(MDados& dados, int codigo) {
    std::vector<RamalDiretorio> r;
    dados.ExecutaPABX([&](Transaction& tr) {
        Statement st(tr, "SELECT DNS_NOME, DNS_INDICE FROM DNSPABX WHERE PAB_CODIGO = ? ORDER BY "
                         "DNS_NOME, DNS_INDICE");
        st.SetInt(0, codigo);
        auto c = st.Abre();
        while (c.Proxima())
            if (!c.IsNull(0)) r.push_back({c.GetText(0), c.IsNull(1) ? 0 : c.GetInt(1)});
    });
    return r;
}

int PegaIndiceDNS(MDados& dados, int codigo, const std::string& nome) {
    int n = 0;
    dados.ExecutaPABX([&](Transaction& tr) { n = IndiceDNS(tr, codigo, nome); });
    return n;
}

std::vector<std::string> LeListaRamaisConfigurados(Transaction& tr, int codigo) {
    std::vector<std::string> lista;
    Statement st(tr, "SELECT RML_INDICEDNS FROM RMLPERMISS WHERE PAB_CODIGO = ? ORDER BY "
                     "RML_INDICEDNS");
    st.SetInt(0, codigo);
    auto c = st.Abre();
    while (c.Proxima())
        if (!c.IsNull(0)) Acrescenta(lista, c.GetInt(0));
    return lista;
}

std::vector<std::string> LeListaRamaisConfigurados(MDados& dados, int codigo) {
    std::vector<std::string> lista;
    dados.ExecutaPABX([&](Transaction& tr) { lista = LeListaRamaisConfigurados(tr, codigo); });
    return lista;
}

ResultadoEdicao SalvaConfigRamais(Transaction& tr, const EdicaoConfigRamal& e) {
    ResultadoEdicao r;
    {
        // Prepared once, outside the loop, and rebound for every authorization row of every chosen
        // extension.
        Statement grava(tr, "INSERT INTO RAMALGRAVA (PAB_CODIGO, RML_RAMAL, RML_RMLGRVDNS, "
                            "RML_RMLGRAVA) VALUES (?, ?, ?, ?)");
        for (const RamalDiretorio& escolhido : e.ramais) {
            const std::string& ramal = escolhido.nome;
            // The entry's own number: a name may stand for several extensions.
            const int n = escolhido.numero != 0 ? escolhido.numero : IndiceDNS(tr, e.codigo, ramal);
            // No number, no block to program: PROG block 0 is not an extension.
            if (!TPABX::RamalValido(n)) {
                r.desconhecidos.push_back(ramal);
                continue;
            }
            std::uint64_t alteradas = 0;
            // Editing replaces the edited row's word and number in place and drops its old
            // authorization list. The delete runs before this entry's rows are inserted below, so
            // the new list is not erased along with the old one.
            if (!e.ramalEdicao.empty()) {
                Statement up(tr, "UPDATE RMLPERMISS SET RML_PERMISSAO = ?, RML_INDICEDNS = ? WHERE "
                                 "RML_RAMAL = ? AND PAB_CODIGO = ?");
                up.SetInt(0, e.permissao)
                    .SetInt(1, n)
                    .SetText(2, e.ramalEdicao)
                    .SetInt(3, e.codigo);
                alteradas = up.Executa();
                Statement del(tr, "DELETE FROM RAMALGRAVA WHERE RML_RAMAL = ? AND PAB_CODIGO = ?");
                del.SetText(0, e.ramalEdicao).SetInt(1, e.codigo).Executa();
            }
            // A new extension, or one whose row went away while it was edited.
            if (alteradas == 0) {
                Statement ins(tr, "INSERT INTO RMLPERMISS (PAB_CODIGO, RML_RAMAL, RML_INDICEDNS, "
                                  "RML_PERMISSAO) VALUES (?, ?, ?, ?)");
                ins.SetInt(0, e.codigo).SetText(1, ramal).SetInt(2, n).SetInt(3, e.permissao);
                ins.Executa();
            }
            if (e.todasPortas) {
                // One row says "every other extension"; the PABX gets their numbers.
                grava.SetInt(0, e.codigo).SetText(1, ramal).SetInt(2, 0).SetText(3, "Todos");
                grava.Executa();
                Statement todos(tr,
                                "SELECT DNS_INDICE FROM DNSPABX WHERE PAB_CODIGO = ? AND DNS_NOME "
                                "<> ? ORDER BY DNS_NOME");
                todos.SetInt(0, e.codigo).SetText(1, ramal);
                auto c = todos.Abre();
                while (c.Proxima())
                    if (!c.IsNull(0)) Acrescenta(r.autorizados, c.GetInt(0));
            } else {
                // Each authorized name gets its own row under the number its lookup yields, 0
                // included. Acrescenta keeps 0 and repeats out of the list for the programming.
                for (const std::string& a : e.autorizados) {
                    const int m = IndiceDNS(tr, e.codigo, a);
                    Acrescenta(r.autorizados, m);
                    grava.SetInt(0, e.codigo).SetText(1, ramal).SetInt(2, m).SetText(3, a);
                    grava.Executa();
                }
            }
            r.fila.push_back({ramal, e.permissao, n});
        }
    }
    // Read in the same transaction, so the list already includes the extensions written above.
    r.configurados = LeListaRamaisConfigurados(tr, e.codigo);
    return r;
}

}  // namespace console
