/*
 * Checks a password's length in UTF-8 characters, then sends it to Latin-1 and back; any change
 * marks a character without a Latin-1 form.
 */
#include "common/SenhaUsuario.h"

#include "common/Texto.h"

namespace comum {

ProblemaSenha VerificaSenha(std::string_view senha) {
    const std::size_t n = ContaCaracteresUtf8(senha);
    if (n < static_cast<std::size_t>(TamanhoMinimoSenha)) return ProblemaSenha::Curta;
    if (n > static_cast<std::size_t>(TamanhoMaximoSenha)) return ProblemaSenha::Longa;
    if (Latin1ParaUtf8(Utf8ParaLatin1(senha)) != senha) return ProblemaSenha::ForaDoLatin1;
    return ProblemaSenha::Nenhum;
}

}  // namespace comum
