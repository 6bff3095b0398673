/*
 * Reads and writes the groups of extensions kept in GRUPO and GRPRAMAL, and holds the group
 * editor's state in EdicaoGrupo. An extension travels as one text entry, built by TextoRamal and
 * parsed back by SeparaRamal; that text is what the editor's sets hold and what Salva splits into
 * RML_RAMAL and RML_NOME. Carrega must run first: it reads the group's rows and every PABX unit.
 * CarregaRamaisUnidade then reads one unit's extensions from that unit's own database, and until
 * it has run for a unit, Disponiveis and AdicionaTodos give nothing for it. The movers only change
 * memory; Salva rewrites every row of the group in one ExecutaCadastro call.
 */
#include "console/Grupos.h"

#include <algorithm>

#include "common/Texto.h"
#include "common/Traducao.h"
#include "common/db/Esquema.h"
#include "common/db/Firebird.h"
#include "common/db/OperacaoHistorico.h"
#include "console/Acesso.h"
#include "console/Cadastro.h"
#include "console/Historico.h"
#include "console/MDados.h"
#include "console/UtilConsole.h"

using namespace comum;
using namespace bd;

namespace console {

std::string TextoRamal(std::string_view numero, std::string_view nome) {
    const std::string n = Apara(numero);
    const std::string d = Apara(nome);
    // A name that is blank or equal to the number is dropped: ("101", "101") gives "101", while
    // ("101", "Sala") gives "101 [Sala]".
    if (d.empty() || d == n) return n;
    return n + " [" + d + "]";
}

RamalGrupo SeparaRamal(std::string_view texto) {
    RamalGrupo r;
    // The first " [" ends the number, and rfind takes the last "]", so "101 [Sala]" gives number
    // "101" and name "Sala". A name with "]" inside it keeps that bracket. With no "]" at all, the
    // rest of the text is the name.
    const auto abre = texto.find(" [");
    if (abre == std::string_view::npos) {
        r.numero = Apara(texto);
        return r;
    }
    r.numero = Apara(texto.substr(0, abre));
    std::string_view resto = texto.substr(abre + 2);
    const auto fecha = resto.rfind(']');
    if (fecha != std::string_view::npos) resto = resto.substr(0, fecha);
    r.nome = Apara(resto);
    return r;
}

std::vector<ItemGrupo> CarregaGrupos(MDados& dados) {
    std::vector<ItemGrupo> r;
    dados.Executa([&](Transaction& tr) {
        Statement st(tr, "SELECT GRP_CODIGO, GRP_DESCRICAO FROM GRUPO ORDER BY GRP_DESCRICAO");
        auto c = st.Abre();
        while (c.Proxima()) r.push_back({c.GetInt(0), TextoCampo(c, 1), {}});
        // One read of every group's extensions, in the order the database gives.
        std::map<int, std::string> ramais;
        Statement sr(tr, "SELECT GRP_CODIGO, RML_RAMAL FROM GRPRAMAL");
        auto cr = sr.Abre();
        while (cr.Proxima()) {
            std::string& lista = ramais[cr.GetInt(0)];
            // The separator goes in only after the first extension, so the result reads "101,102"
            // with no leading comma.
            lista += (lista.empty() ? "" : ",") + TextoCampo(cr, 1);
        }
        for (ItemGrupo& g : r) g.ramais = ramais[g.codigo];
    });
    return r;
}

std::vector<std::string> CarregaListaGrupos(MDados& dados) {
    std::vector<std::string> r;
    dados.Executa([&](Transaction& tr) {
        Statement st(tr, "SELECT GRP_DESCRICAO FROM GRUPO ORDER BY GRP_DESCRICAO");
        auto c = st.Abre();
        while (c.Proxima()) r.push_back(TextoCampo(c, 0));
    });
    // The server's ORDER BY is followed by std::sort, so the final order is byte order whatever
    // collation the server used.
    std::sort(r.begin(), r.end());
    return r;
}

std::string ListaRamaisGrupo(MDados& dados, int codigo) {
    std::string r;
    dados.Executa([&](Transaction& tr) {
        Statement st(tr, "SELECT RML_RAMAL FROM GRPRAMAL WHERE GRP_CODIGO = ?");
        st.SetInt(0, codigo);
        auto c = st.Abre();
        while (c.Proxima()) r += (r.empty() ? "" : ",") + TextoCampo(c, 0);
    });
    return r;
}

std::string VerificaNomeGrupo(const std::string& nome) {
    const std::string n = Apara(nome);
    if (n.empty()) return Traduz("Informe uma descrição para o grupo");
    if (NomeIndicaRamal(n))
        return Traduz("A descrição do grupo não pode começar com") + " \"" + Traduz("Ramal") + "\"";
    if (!CabeNaColuna(n, 30)) return Traduz("A descrição do grupo contém caracteres inválidos");
    return {};
}

bool RemoveGrupo(MDados& dados, int codigo, const std::string& nomeListado, const Responsavel& quem,
                 std::string& mensagem) {
    const std::string falha = Traduz("Não foi possível apagar o grupo");
    return ExecutaCadastro(
        dados,
        [&](Transaction& tr) {
            std::string nome;
            {
                // WITH LOCK holds the group row for the rest of this transaction. A code with no
                // row means the group was already removed, and that is refused with its own
                // reason.
                Statement st(tr, "SELECT GRP_DESCRICAO FROM GRUPO WHERE GRP_CODIGO = ? WITH LOCK");
                st.SetInt(0, codigo);
                auto c = st.Abre();
                if (!c.Proxima()) throw Recusa{falha + "\n" + Traduz("O grupo não existe mais")};
                nome = TextoCampo(c, 0);
            }
            // The GRPRAMAL rows are deleted before their GRUPO row, so no extension row is left
            // pointing at a missing group.
            Statement r(tr, "DELETE FROM GRPRAMAL WHERE GRP_CODIGO = ?");
            r.SetInt(0, codigo);
            r.Executa();
            Statement g(tr, "DELETE FROM GRUPO WHERE GRP_CODIGO = ?");
            g.SetInt(0, codigo);
            g.Executa();
            // Users reference the group by its name, so they are cleared by that name. An empty
            // name is skipped so that users who have no group are left alone.
            if (!nome.empty()) {
                Statement u(tr, "UPDATE USUARIO SET USR_GRUPO = '' WHERE USR_GRUPO = ?");
                u.SetText(0, nome);
                u.Executa();
            }
            // The history detail is the name the caller listed, not the name just read under the
            // lock.
            InsereHistorico(tr, quem.codigo, quem.nome, Operacao::RemovidoGrupo, nomeListado);
        },
        falha, "Grupo " + std::to_string(codigo) + " não removido", mensagem);
}

// ------------------------------------------------------------------ editor

void EdicaoGrupo::Limpa() {
    CodigoGrupo = 0;
    NomeOriginal.clear();
    unidades_.clear();
    nomes_.clear();
}

EdicaoGrupo::Unidade* EdicaoGrupo::Procura(int codigoPABX) {
    for (Unidade& u : unidades_)
        if (u.codigo == codigoPABX) return &u;
    return nullptr;
}

bool EdicaoGrupo::Carrega(int codigo) {
    const int grupo = codigo;
    Limpa();
    CodigoGrupo = grupo;
    std::map<int, std::set<std::string>> linhas;
    // A new group (code 0 or less) counts as found without a query; only an existing code has to
    // be found in GRUPO.
    bool achado = grupo <= 0;
    dados_.Executa([&](Transaction& tr) {
        if (grupo > 0) {
            Statement st(tr, "SELECT GRP_DESCRICAO FROM GRUPO WHERE GRP_CODIGO = ?");
            st.SetInt(0, grupo);
            auto c = st.Abre();
            // Leaving the lambda here skips reading the units as well; the Limpa below then
            // empties everything, CodigoGrupo included.
            if (!c.Proxima()) return;
            achado = true;
            NomeOriginal = TextoCampo(c, 0);
            Statement r(tr,
                        "SELECT PAB_CODIGO, RML_RAMAL, RML_NOME FROM GRPRAMAL WHERE GRP_CODIGO = ? "
                        "ORDER BY PAB_CODIGO, RML_RAMAL");
            r.SetInt(0, grupo);
            auto cr = r.Abre();
            while (cr.Proxima()) {
                const std::string entrada = TextoRamal(TextoCampo(cr, 1), TextoCampo(cr, 2));
                // Entries are grouped per unit; the set drops duplicate entries and keeps them
                // sorted.
                if (!entrada.empty()) linhas[cr.GetInt(0)].insert(entrada);
            }
        }
        Statement p(tr, "SELECT PAB_CODIGO, PAB_DESCRICAO FROM PABX ORDER BY PAB_DESCRICAO");
        auto cp = p.Abre();
        while (cp.Proxima()) {
            Unidade u;
            u.codigo = cp.GetInt(0);
            u.descricao = TextoCampo(cp, 1);
            auto i = linhas.find(u.codigo);
            // A unit has access exactly when the group has at least one row for it.
            u.acesso = i != linhas.end();
            if (u.acesso) u.selecionados = i->second;
            unidades_.push_back(std::move(u));
        }
    });
    if (!achado) Limpa();
    return achado;
}

void EdicaoGrupo::CarregaRamaisUnidade(int codigoPABX) {
    Unidade* u = Procura(codigoPABX);
    if (!u) return;
    // The refresh runs before the names are read, so the read sees its result.
    if (VerificaAtualizacaoRamais) VerificaAtualizacaoRamais(codigoPABX);
    dados_.ConectaBasePABX(codigoPABX);
    std::vector<std::pair<std::string, std::string>> dns;
    dados_.ExecutaPABX([&](Transaction& tr) {
        Statement st(tr, "SELECT DNS_NUMERO, DNS_NOME FROM DNSPABX WHERE PAB_CODIGO = ? "
                         "ORDER BY DNS_NUMERO");
        st.SetInt(0, codigoPABX);
        auto c = st.Abre();
        while (c.Proxima()) dns.emplace_back(TextoCampo(c, 0), TextoCampo(c, 1));
    });
    // The unit's previous list is replaced, not merged.
    std::vector<std::string>& nomes = nomes_[codigoPABX];
    nomes.clear();
    for (const auto& [numero, nome] : dns)
        if (std::string e = TextoRamal(numero, nome); !e.empty()) nomes.push_back(std::move(e));
    // The names refresh's rule for stored rows, applied to the choice held
    // here: an entry found by number or by name takes the unit's current one.
    std::set<std::string> atualizados;
    for (const std::string& entrada : u->selecionados) {
        const RamalGrupo r = SeparaRamal(entrada);
        // An entry matches a unit extension when its number equals that extension's number or
        // name; the first match in DNS_NUMERO order wins. For example, an entry "Sala" becomes
        // "205 [Sala]" when extension 205 is named Sala. An entry with no match is kept as it was.
        auto achado = std::find_if(dns.begin(), dns.end(), [&](const auto& d) {
            return d.first == r.numero || d.second == r.numero;
        });
        atualizados.insert(achado == dns.end() ? entrada
                                               : TextoRamal(achado->first, achado->second));
    }
    u->selecionados = std::move(atualizados);
}

std::vector<std::string> EdicaoGrupo::Selecionados(int codigoPABX) const {
    for (const Unidade& u : unidades_)
        if (u.codigo == codigoPABX) return {u.selecionados.begin(), u.selecionados.end()};
    return {};
}

std::vector<std::string> EdicaoGrupo::Disponiveis(int codigoPABX) const {
    std::vector<std::string> r;
    auto n = nomes_.find(codigoPABX);
    if (n == nomes_.end()) return r;
    const Unidade* u = nullptr;
    // There is no break, so if a code appeared twice the last unit would be used.
    for (const Unidade& x : unidades_)
        if (x.codigo == codigoPABX) u = &x;
    // A unit whose names were never read, or that has no access, offers nothing. Otherwise the
    // result is the unit's entries minus those already chosen, without duplicates, sorted.
    if (!u || !u->acesso) return r;
    std::set<std::string> vistos;
    for (const std::string& e : n->second)
        if (!u->selecionados.count(e) && vistos.insert(e).second) r.push_back(e);
    std::sort(r.begin(), r.end());
    return r;
}

void EdicaoGrupo::DefineAcesso(int codigoPABX, bool acesso) {
    if (Unidade* u = Procura(codigoPABX)) {
        u->acesso = acesso;
        if (!acesso) u->selecionados.clear();
    }
}

void EdicaoGrupo::Adiciona(int codigoPABX, const std::vector<std::string>& entradas) {
    Unidade* u = Procura(codigoPABX);
    // Entries for a unit without access are ignored, and blank entries are never added.
    if (!u || !u->acesso) return;
    for (const std::string& e : entradas)
        if (!Apara(e).empty()) u->selecionados.insert(e);
}

void EdicaoGrupo::Retira(int codigoPABX, const std::vector<std::string>& entradas) {
    if (Unidade* u = Procura(codigoPABX))
        for (const std::string& e : entradas) u->selecionados.erase(e);
}

// Because this goes through Disponiveis, it adds nothing until CarregaRamaisUnidade has read the
// unit.
void EdicaoGrupo::AdicionaTodos(int codigoPABX) { Adiciona(codigoPABX, Disponiveis(codigoPABX)); }

void EdicaoGrupo::RetiraTodos(int codigoPABX) {
    if (Unidade* u = Procura(codigoPABX)) u->selecionados.clear();
}

bool EdicaoGrupo::Salva(const std::string& nomeDigitado, const Responsavel& quem,
                        std::string& mensagem) {
    const std::string nome = Apara(nomeDigitado);
    // The name is checked before any transaction is opened, so a rejected name never reaches the
    // database.
    mensagem = VerificaNomeGrupo(nome);
    if (!mensagem.empty()) return false;
    const std::string falha = Traduz("Não foi possível salvar informações do grupo");
    const std::string repetido = Traduz("Já existe um grupo com esta descrição");
    int codigo = CodigoGrupo;
    const bool salvo = ExecutaCadastro(
        dados_,
        [&](Transaction& tr) {
            {
                // The group's own code is excluded from the check. For a new group CodigoGrupo is
                // 0, so every existing group is compared.
                Statement st(tr, "SELECT 1 FROM GRUPO WHERE GRP_DESCRICAO = ? AND GRP_CODIGO <> ?");
                st.SetText(0, nome).SetInt(1, CodigoGrupo);
                auto c = st.Abre();
                if (c.Proxima()) throw Recusa{repetido};
            }
            if (CodigoGrupo > 0) {
                Statement st(tr, "UPDATE GRUPO SET GRP_DESCRICAO = ? WHERE GRP_CODIGO = ?");
                st.SetText(0, nome).SetInt(1, CodigoGrupo);
                // An update that touches no row means another console removed the group meanwhile.
                if (st.Executa() != 1)
                    throw Recusa{falha + "\n" + Traduz("O grupo não existe mais")};
            } else {
                codigo = InsereComProximoCodigo(
                    tr, "GRUPO", "GRP_CODIGO", [&](Transaction& t, std::int32_t n) {
                        Statement st(t,
                                     "INSERT INTO GRUPO (GRP_CODIGO, GRP_DESCRICAO) VALUES (?, ?)");
                        st.SetInt(0, n).SetText(1, nome);
                        st.Executa();
                    });
            }
            // All the group's rows are deleted and then written again from memory. Only units with
            // access are written, entries with an empty number are skipped, and number and name
            // are each cut by TextoColuna to 30.
            Statement apaga(tr, "DELETE FROM GRPRAMAL WHERE GRP_CODIGO = ?");
            apaga.SetInt(0, codigo);
            apaga.Executa();
            Statement insere(tr,
                             "INSERT INTO GRPRAMAL (GRP_CODIGO, RML_RAMAL, RML_NOME, PAB_CODIGO) "
                             "VALUES (?, ?, ?, ?)");
            for (const Unidade& u : unidades_) {
                if (!u.acesso) continue;
                for (const std::string& e : u.selecionados) {
                    const RamalGrupo r = SeparaRamal(e);
                    if (r.numero.empty()) continue;
                    insere.SetInt(0, codigo)
                        .SetText(1, TextoColuna(r.numero, 30))
                        .SetText(2, TextoColuna(r.nome, 30))
                        .SetInt(3, u.codigo);
                    insere.Executa();
                }
            }
            // A rename is passed on to the users stored under the old name. A new group has an
            // empty NomeOriginal, so this is skipped for it.
            if (!NomeOriginal.empty() && NomeOriginal != nome) {
                Statement st(tr, "UPDATE USUARIO SET USR_GRUPO = ? WHERE USR_GRUPO = ?");
                st.SetText(0, nome).SetText(1, NomeOriginal);
                st.Executa();
            }
            // An edit records the name as it was loaded; an insert records the new name.
            InsereHistorico(tr, quem.codigo, quem.nome,
                            CodigoGrupo > 0 ? Operacao::EditadoGrupo : Operacao::InseridoGrupo,
                            CodigoGrupo > 0 ? NomeOriginal : nome);
        },
        falha, "Grupo " + nome + " não salvo", mensagem,
        // Another console saved the same name between the check and the insert.
        [&](const FirebirdError& e) { return e.ChaveDuplicada() ? repetido : std::string(); });
    // The members change only after a successful save. After a failed insert CodigoGrupo is still
    // 0, so the next Salva inserts again.
    if (!salvo) return false;
    CodigoGrupo = codigo;
    NomeOriginal = nome;
    return true;
}

}  // namespace console
