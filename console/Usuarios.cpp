/*
 * Reads, checks, saves and deletes USUARIO rows for the users window and editor. Reads each run
 * one transaction through MDados::Executa, while saves and removals run inside ExecutaCadastro.
 * There, the target row is taken WITH LOCK first, then OutrosAdministradores locks the other
 * administrators before an administrator is demoted or deleted. The history row is inserted last,
 * in that same transaction.
 */
#include "console/Usuarios.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "common/CifraTexto.h"
#include "common/Texto.h"
#include "common/Traducao.h"
#include "common/db/Firebird.h"
#include "common/db/OperacaoHistorico.h"
#include "console/Acesso.h"
#include "console/Cadastro.h"
#include "console/Historico.h"
#include "console/MDados.h"
#include "console/UtilConsole.h"
#include "console/ValidaCampos.h"

using namespace comum;
using namespace bd;

namespace console {

namespace {

// The other administrators' codes, their rows locked until the transaction
// ends: a console demoting or deleting one of them at the same time waits
// and then fails, so at least one administrator always stays.
int OutrosAdministradores(Transaction& tr, int codigo) {
    // WITH LOCK does not combine with an aggregate such as COUNT(*), so the rows are fetched and
    // counted one by one. Each fetched row stays locked until tr ends.
    Statement st(tr, "SELECT USR_CODIGO FROM USUARIO WHERE USR_PERFIL = 1 AND USR_CODIGO <> ? "
                     "WITH LOCK");
    st.SetInt(0, codigo);
    auto c = st.Abre();
    int n = 0;
    while (c.Proxima()) ++n;
    return n;
}

// The next user code: GEN_USR_ID, moved past the highest code when rows were
// added without it (the installation's first administrator).
int ProximoCodigoUsuario(Transaction& tr) {
    long long maior = 0;
    {
        Statement st(tr, "SELECT MAX(USR_CODIGO) FROM USUARIO");
        auto c = st.Abre();
        if (c.Proxima() && !c.IsNull(0)) maior = c.GetBigInt(0);
    }
    // GEN_ID adds its step to the generator and returns the new value. The step is a parameter, so
    // one statement serves both the step of 1 and the catch-up jump.
    Statement st(tr, "SELECT GEN_ID(GEN_USR_ID, CAST(? AS BIGINT)) FROM RDB$DATABASE");
    st.SetBigInt(0, 1);
    long long codigo = 0;
    {
        auto c = st.Abre();
        if (c.Proxima()) codigo = c.GetBigInt(0);
    }
    // For example, MAX is 5 and the generator returns 3, so the step is 5 + 1 - 3 = 3 and the
    // second call returns 6. A generator already at 7 is used as it is.
    if (codigo <= maior) {
        st.SetBigInt(0, maior + 1 - codigo);
        auto c = st.Abre();
        if (c.Proxima()) codigo = c.GetBigInt(0);
    }
    // The generator is 64-bit but the code is bound as int, so a larger value is refused rather
    // than cut.
    if (codigo > INT32_MAX) throw std::overflow_error("USR_CODIGO");
    return static_cast<int>(codigo);
}

}  // namespace

std::vector<ItemUsuario> CarregaUsuarios(MDados& dados) {
    std::vector<ItemUsuario> r;
    dados.Executa([&](Transaction& tr) {
        Statement st(tr,
                     "SELECT USR_CODIGO, USR_NOME, USR_LOGIN, USR_PERFIL, USR_GRUPO FROM USUARIO "
                     "ORDER BY USR_NOME");
        auto c = st.Abre();
        while (c.Proxima()) {
            ItemUsuario u;
            u.codigo = c.GetInt(0);
            u.nome = TextoCampo(c, 1);
            u.login = TextoCampo(c, 2);
            u.perfil = c.IsNull(3) ? 0 : c.GetInt(3);
            u.grupo = c.IsNull(4) ? std::string() : c.GetText(4);
            r.push_back(std::move(u));
        }
    });
    return r;
}

std::vector<std::string> OpcoesGrupo(const std::vector<std::string>& grupos,
                                     const std::vector<std::string>& nomesRamais) {
    // The empty entry comes first, so position 0 means no group. The groups are sorted on a copy,
    // and the extension entries follow unsorted, in the order given.
    std::vector<std::string> r{std::string()};
    std::vector<std::string> g = grupos;
    std::sort(g.begin(), g.end());
    r.insert(r.end(), g.begin(), g.end());
    for (const std::string& n : nomesRamais) r.push_back(Traduz("Ramal") + " " + n);
    return r;
}

// For example, with {"", "A"}, "A" gives 1, while "B" is appended and gives 2; the vector grows
// only when the text is missing.
int EscolheOpcao(std::vector<std::string>& opcoes, const std::string& grupo) {
    auto i = std::find(opcoes.begin(), opcoes.end(), grupo);
    if (i != opcoes.end()) return static_cast<int>(i - opcoes.begin());
    if (grupo.empty()) return -1;
    opcoes.push_back(grupo);
    return static_cast<int>(opcoes.size()) - 1;
}

std::string VerificaCamposUsuario(const DadosUsuario& d) {
    if (Apara(d.nome).empty()) return Traduz("Informe um nome para o usuário");
    // Length is counted in UTF-8 characters, not bytes, so a four-letter login with one accented
    // letter passes though it takes five bytes.
    if (ContaCaracteresUtf8(Apara(d.login)) <= 3)
        return Traduz(
            "Informe um identificador contendo pelo menos 4 caracteres para login do usuário");
    if (d.senhaAlterada) return RecusaSenha(Apara(d.senha));
    return {};
}

bool LoginExistente(Transaction& tr, const std::string& login, int codigo) {
    // Excluding the user's own code lets an unchanged login be saved again. The login is trimmed
    // here as it is when saved.
    Statement st(tr, "SELECT 1 FROM USUARIO WHERE UPPER(USR_LOGIN) = UPPER(?) AND USR_CODIGO <> ?");
    st.SetText(0, Apara(login)).SetInt(1, codigo);
    auto c = st.Abre();
    return c.Proxima();
}

int ContaOutrosAdministradores(MDados& dados, int codigo) {
    int n = 0;
    dados.Executa([&](Transaction& tr) {
        // This is a plain count without locks in a transaction of its own, so the number may be
        // out of date by the time it is used.
        Statement st(tr, "SELECT COUNT(*) FROM USUARIO WHERE USR_PERFIL = 1 AND USR_CODIGO <> ?");
        st.SetInt(0, codigo);
        auto c = st.Abre();
        if (c.Proxima()) n = c.GetInt(0);
    });
    return n;
}

bool CarregaUsuario(MDados& dados, int codigo, DadosUsuario& d) {
    bool achou = false;
    dados.Executa([&](Transaction& tr) {
        Statement st(tr, "SELECT USR_NOME, USR_LOGIN, USR_SENHA, USR_PERFIL, USR_GRUPO FROM "
                         "USUARIO WHERE USR_CODIGO = ?");
        st.SetInt(0, codigo);
        auto c = st.Abre();
        if (!c.Proxima()) return;
        achou = true;
        d.nome = c.IsNull(0) ? std::string() : c.GetText(0);
        d.login = c.IsNull(1) ? std::string() : c.GetText(1);
        // The stored password is deciphered, so d.senha holds plain text. senhaAlterada is left
        // untouched here.
        d.senha = DescriptografaTexto(TextoCampo(c, 2));
        d.perfil = c.IsNull(3) ? 0 : c.GetInt(3);
        d.grupo = c.IsNull(4) ? std::string() : c.GetText(4);
    });
    return achou;
}

bool SalvaUsuario(MDados& dados, int& codigo, int perfilOriginal, const DadosUsuario& d,
                  const std::string& nomeListado, const Responsavel& quem, std::string& mensagem) {
    DadosUsuario verificado = d;
    // A new user (codigo 0 or below) counts as setting a password, so its password is always
    // checked and written.
    verificado.senhaAlterada = codigo <= 0 || d.senhaAlterada;
    mensagem = VerificaCamposUsuario(verificado);
    if (!mensagem.empty()) return false;
    const bool gravaSenha = verificado.senhaAlterada;
    const std::string nome = Apara(d.nome);
    const std::string login = Apara(d.login);
    const std::string senha = Apara(d.senha);
    const std::string usado = Traduz("Este login já está sendo usado por outro usuário");
    const std::string falha = Traduz("Não foi possível salvar informações do usuário");
    // The new code goes to novo and reaches codigo only on success. A failed insert therefore
    // leaves codigo at 0, and each codigo > 0 test in the lambda still tells an edit from an
    // insert.
    int novo = codigo;
    const bool salvo = ExecutaCadastro(
        dados,
        [&](Transaction& tr) {
            if (LoginExistente(tr, login, codigo)) throw Recusa{usado};
            const std::string cifra = CriptografaTexto(senha);
            if (codigo > 0) {
                // The profile the row holds now (another console may have
                // changed it since loading), the row locked until the end.
                int perfilAtual = perfilOriginal;
                {
                    Statement st(tr,
                                 "SELECT USR_PERFIL FROM USUARIO WHERE USR_CODIGO = ? WITH LOCK");
                    st.SetInt(0, codigo);
                    auto c = st.Abre();
                    if (!c.Proxima())
                        throw Recusa{falha + "\n" + Traduz("O usuário não existe mais")};
                    perfilAtual = c.IsNull(0) ? 0 : c.GetInt(0);
                }
                // Both profiles count. For example, a user loaded as administrator and demoted
                // elsewhere since, now saved as operator with no other administrator, is still
                // refused.
                if (d.perfil != 1 && (perfilAtual == 1 || perfilOriginal == 1) &&
                    OutrosAdministradores(tr, codigo) < 1)
                    throw Recusa{
                        Traduz("Deve existir pelo menos um usuário com perfil administrador")};
                // The two statements place the code differently: parameter 5 with the password,
                // parameter 4 without it, and the binding below matches each.
                Statement st(tr, gravaSenha ? "UPDATE USUARIO SET USR_NOME = ?, USR_LOGIN = ?, "
                                              "USR_PERFIL = ?, USR_GRUPO = ?, USR_SENHA = ? "
                                              "WHERE USR_CODIGO = ?"
                                            : "UPDATE USUARIO SET USR_NOME = ?, USR_LOGIN = ?, "
                                              "USR_PERFIL = ?, USR_GRUPO = ? WHERE USR_CODIGO = ?");
                st.SetText(0, nome).SetText(1, login).SetInt(2, d.perfil).SetText(3, d.grupo);
                if (gravaSenha)
                    st.SetText(4, cifra).SetInt(5, codigo);
                else
                    st.SetInt(4, codigo);
                // Any affected-row count other than 1 throws a Recusa, like the missing row above.
                if (st.Executa() != 1)
                    throw Recusa{falha + "\n" + Traduz("O usuário não existe mais")};
            } else {
                novo = ProximoCodigoUsuario(tr);
                Statement st(tr, "INSERT INTO USUARIO (USR_CODIGO, USR_NOME, USR_LOGIN, USR_SENHA, "
                                 "USR_PERFIL, USR_GRUPO) VALUES (?, ?, ?, ?, ?, ?)");
                st.SetInt(0, novo)
                    .SetText(1, nome)
                    .SetText(2, login)
                    .SetText(3, cifra)
                    .SetInt(4, d.perfil)
                    .SetText(5, d.grupo);
                st.Executa();
            }
            // An edit is logged under nomeListado; an insert is logged under the trimmed typed
            // name.
            InsereHistorico(tr, quem.codigo, quem.nome,
                            codigo > 0 ? Operacao::EditadoUsuario : Operacao::InseridoUsuario,
                            codigo > 0 ? nomeListado : nome);
        },
        falha, "Usuário " + login + " não salvo", mensagem,
        // The login index refused a login another console saved meanwhile.
        [&](const FirebirdError& e) {
            // The duplicate is recognised by the unique constraint's name in the error text; any
            // other error yields an empty string.
            const bool loginRepetido =
                e.ChaveDuplicada() &&
                std::string(e.what()).find("UNQ_USUARIO_LOGIN") != std::string::npos;
            return loginRepetido ? usado : std::string();
        });
    if (!salvo) return false;
    codigo = novo;
    return true;
}

std::string TextoUltimoAdministrador() {
    return Traduz(
        "Este usuário não pode ser excluido pois é necessário pelo menos um usuário com perfil "
        "administrador.");
}

ResultadoRemocao RemoveUsuario(MDados& dados, int codigo, const std::string& nomeListado,
                               const Responsavel& quem, std::string& mensagem) {
    const std::string falha = Traduz("Não foi possível apagar o usuário");
    bool ultimo = false;
    const bool feito = ExecutaCadastro(
        dados,
        [&](Transaction& tr) {
            int perfil = 0;
            {
                // Locking the row first makes a concurrent save or removal of the same user wait
                // until this transaction ends.
                Statement st(tr, "SELECT USR_PERFIL FROM USUARIO WHERE USR_CODIGO = ? WITH LOCK");
                st.SetInt(0, codigo);
                auto c = st.Abre();
                if (!c.Proxima()) throw Recusa{falha + "\n" + Traduz("O usuário não existe mais")};
                perfil = c.IsNull(0) ? 0 : c.GetInt(0);
            }
            // For the last administrator the lambda returns normally with ultimo set, so nothing
            // is deleted and no history row is written.
            if (perfil == 1 && OutrosAdministradores(tr, codigo) < 1) {
                ultimo = true;
                return;
            }
            Statement st(tr, "DELETE FROM USUARIO WHERE USR_CODIGO = ?");
            st.SetInt(0, codigo);
            st.Executa();
            InsereHistorico(tr, quem.codigo, quem.nome, Operacao::RemovidoUsuario, nomeListado);
        },
        falha, "Usuário " + std::to_string(codigo) + " não removido", mensagem);
    // Failure is tested before ultimo, so a failed transaction never reports UltimoAdministrador.
    if (!feito) return ResultadoRemocao::Falhou;
    if (ultimo) {
        mensagem = TextoUltimoAdministrador();
        return ResultadoRemocao::UltimoAdministrador;
    }
    return ResultadoRemocao::Removido;
}

}  // namespace console
