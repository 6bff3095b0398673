/*
 * Handles the console's operator login, permission tests, password change and the list of
 * extensions an operator may see. VerificaUsuario trims and checks the typed fields, ciphers the
 * password with CriptografaTexto and passes it to ConfirmaLoginSenha, which fills NomeConfirmado,
 * CodigoConfirmado and PerfilConfirmado from the matching USUARIO row. TrocaSenha updates the row
 * of CodigoConfirmado, so it acts on the user of the last successful login. Every query runs
 * inside dados_.Executa; database exceptions are caught here and turn into a logged line, a
 * message or a false result.
 */
#include "console/Acesso.h"

#include "common/CifraTexto.h"
#include "common/Texto.h"
#include "common/Traducao.h"
#include "common/db/Firebird.h"
#include "console/MDados.h"
#include "console/Mensageiro.h"
#include "console/UtilConsole.h"

using namespace comum;
using namespace bd;

namespace console {

namespace {
// Column widths that ConfirmaLoginSenha checks the login and the cipher against before any query.
constexpr std::size_t LarguraLogin = 20;
constexpr std::size_t LarguraSenha = 30;
}  // namespace

bool PossuiAutorizacao(int nivel, int perfil) {
    if (perfil != 1 && perfil != 2) return false;
    // Profile 1 passes levels 1 and 2; profile 2 passes only level 2, since level 1 is below it.
    return nivel >= perfil;
}

bool VerificaPermissao(int nivel, int usuarioCodigo, int usuarioPerfil, Mensageiro& mensagens) {
    if (usuarioCodigo < 1) return false;
    if (!PossuiAutorizacao(nivel, usuarioPerfil)) {
        mensagens.Mostra(TipoMensagem::Erro,
                         Traduz("Usuário não possui autorização de acesso à esta função"));
        return false;
    }
    return true;
}

std::string RecusaSenha(const std::string& senha) {
    switch (VerificaSenha(senha)) {
        case ProblemaSenha::Nenhum: return {};
        case ProblemaSenha::Curta:
            return Traduz("Informe uma senha contendo pelo menos 4 caracteres para o usuário");
        case ProblemaSenha::Longa:
        // Both cases fall out of the switch to the shared "Senha inválida".
        case ProblemaSenha::ForaDoLatin1: break;
    }
    return Traduz("Senha inválida");
}

std::string VerificaNovaSenha(const std::string& nova, const std::string& confirmacao) {
    // The comparison is on trimmed copies, so "abcd " and "abcd" count as equal.
    const std::string n = Apara(nova), c = Apara(confirmacao);
    if (n.empty()) return Traduz("Informe a nova senha");
    if (c.empty()) return Traduz("Informe a confirmação de senha");
    if (n != c) return Traduz("Senha e confirmação da senha são diferentes");
    return RecusaSenha(n);
}

bool Acesso::VerificaUsuario(const std::string& loginDigitado, const std::string& senhaDigitada,
                             Campo* foco) {
    // Cleared before any check, so a failed attempt leaves no code or profile confirmed.
    CodigoConfirmado = 0;
    PerfilConfirmado = 0;
    const std::string login = Apara(loginDigitado), senha = Apara(senhaDigitada);
    std::string mensagem;
    Campo campo = Campo::Nenhum;
    if (login.empty()) {
        // Messages stay untranslated here and go through Traduz once, when shown.
        mensagem = "Informe o login do usuário";
        campo = Campo::Login;
    } else if (senha.empty()) {
        mensagem = "Informe a senha do usuário";
        campo = Campo::Senha;
    } else if (VerificaSenha(senha) == ProblemaSenha::ForaDoLatin1 ||
               !ConfirmaLoginSenha(login, CriptografaTexto(senha))) {
        // The cipher would read those letters as '?', which a stored
        // password may hold.
        mensagem = "Login inexistente ou senha incorreta";
        campo = Campo::Login;
    }
    // On success the field is Campo::Nenhum.
    if (foco) *foco = campo;
    if (mensagem.empty()) return true;
    mensagens_.Mostra(TipoMensagem::Erro, Traduz(mensagem));
    return false;
}

bool Acesso::ConfirmaLoginSenha(const std::string& login, const std::string& cifra) {
    // A value the columns cannot hold names no user.
    if (!CabeNaColuna(login, LarguraLogin) || !CabeNaColuna(cifra, LarguraSenha)) return false;
    // One query per spelling of the login; the confirmed fields change only when a row is found,
    // with a NULL name read as empty and a NULL profile as 0.
    auto procura = [&](const std::string& l) {
        bool achou = false;
        dados_.Executa([&](Transaction& tr) {
            Statement st(tr, "SELECT USR_NOME, USR_CODIGO, USR_PERFIL FROM USUARIO "
                             "WHERE USR_LOGIN = ? AND USR_SENHA = ?");
            st.SetText(0, l).SetText(1, cifra);
            auto c = st.Abre();
            // Only the first matching row is read.
            if (c.Proxima()) {
                achou = true;
                NomeConfirmado = c.IsNull(0) ? std::string() : c.GetText(0);
                CodigoConfirmado = c.GetInt(1);
                PerfilConfirmado = c.IsNull(2) ? 0 : c.GetInt(2);
            }
        });
        return achou;
    };
    try {
        if (procura(login)) return true;
        const std::string maiusculo = Maiusculas(login);
        // Only a login that upper-cases to "ADMIN" and was typed otherwise gets the second query:
        // "admin" is retried, "ADMIN" and "joao" are not.
        if (maiusculo == "ADMIN" && login != maiusculo) return procura(maiusculo);
    } catch (const SemConexaoBD&) {
    } catch (const FirebirdError& e) {
        // A lost connection is the main window's to report; anything else is logged.
        if (!e.ConexaoPerdida()) GravaLogConsole(std::string("Login: ") + e.what());
    }
    return false;
}

bool Acesso::TrocaSenha(const std::string& novaSenha) {
    const std::string senha = Apara(novaSenha);
    // The refusal is shown before anything is ciphered or sent to the server.
    if (const std::string recusa = RecusaSenha(senha); !recusa.empty()) {
        mensagens_.Mostra(TipoMensagem::Erro, recusa);
        return false;
    }
    const std::string cifra = CriptografaTexto(senha);
    try {
        std::uint64_t linhas = 0;
        dados_.Executa([&](Transaction& tr) {
            Statement st(tr, "UPDATE USUARIO SET USR_SENHA = ? WHERE USR_CODIGO = ?");
            st.SetText(0, cifra).SetInt(1, CodigoConfirmado);
            linhas = st.Executa();
        });
        // Exactly one row must change; 0 means no user has that code.
        if (linhas == 1) return true;
        mensagens_.Mostra(TipoMensagem::Erro, Traduz("Usuário não encontrado"));
    } catch (const SemConexaoBD&) {
    } catch (const FirebirdError& e) {
        GravaLogConsole(std::string("Troca de senha: ") + e.what());
        // The error is always logged, but shown only when the connection was not lost.
        if (!e.ConexaoPerdida()) mensagens_.Mostra(TipoMensagem::Erro, e.what());
    }
    return false;
}

bool NomeIndicaRamal(const std::string& grupo) {
    const std::string prefixo = Traduz("Ramal");
    // Case-sensitive prefix test; a USR_GRUPO shorter than the prefix fails the comparison.
    return grupo.compare(0, prefixo.size(), prefixo) == 0;
}

std::vector<std::string> Acesso::CarregaListaRamaisUsuarios(int usuarioCodigo, int codigoPABX) {
    std::vector<std::string> lista;
    try {
        dados_.Executa([&](Transaction& tr) {
            Statement st(tr, "SELECT USR_PERFIL, USR_GRUPO FROM USUARIO WHERE USR_CODIGO = ?");
            st.SetInt(0, usuarioCodigo);
            auto c = st.Abre();
            // A return here only ends the lambda; the list stays empty when the user code has no
            // row.
            if (!c.Proxima()) return;
            // Only profile 1 gets "*"; a NULL profile is not taken as administrator.
            if (!c.IsNull(0) && c.GetInt(0) == 1) {
                lista.push_back("*");
                return;
            }
            const std::string grupo = c.IsNull(1) ? std::string() : c.GetText(1);
            // A blank entry would let the user see every recording whose
            // extension is blank: an empty join or an empty single extension
            // adds nothing.
            if (NomeIndicaRamal(grupo)) {
                // The text after the prefix, trimmed: "Ramal 2010" gives "2010".
                std::string ramal = Apara(grupo.substr(Traduz("Ramal").size()));
                if (!ramal.empty()) lista.push_back(std::move(ramal));
                return;
            }
            Statement g(tr, "SELECT r.RML_RAMAL, r.RML_NOME FROM GRUPO g LEFT JOIN GRPRAMAL r "
                            "ON g.GRP_CODIGO = r.GRP_CODIGO AND r.PAB_CODIGO = ? "
                            "WHERE g.GRP_DESCRICAO = ?");
            g.SetInt(0, codigoPABX).SetText(1, grupo);
            auto cg = g.Abre();
            // The LEFT JOIN gives one row of NULLs for a group with no extension in this unit, and
            // those add nothing.
            while (cg.Proxima()) {
                const std::string ramal = cg.IsNull(0) ? std::string() : Apara(cg.GetText(0));
                const std::string nome = cg.IsNull(1) ? std::string() : Apara(cg.GetText(1));
                if (!ramal.empty()) lista.push_back(ramal);
                // The name is added only where it differs: extension "201" named "Recepção" adds
                // both, one named "201" adds just "201".
                if (!nome.empty() && nome != ramal) lista.push_back(nome);
            }
        });
    } catch (const std::exception& e) {
        GravaLogConsole(std::string("Lista de ramais: ") + e.what());
    }
    return lista;
}

}  // namespace console
