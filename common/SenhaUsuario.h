#pragma once
// The rule on a console user's password, one wherever a password is set (the
// users editor, the password change at login, the installer's first
// administrator), so that every password set can be typed at the login.
//
// The login compares what is typed without the blanks at either end, as the
// cipher of its Latin-1 bytes (CifraTexto.h). A password is therefore set
// trimmed, with 4 to 21 characters (the longest whose cipher still fits the
// 30 characters of USR_SENHA) and only characters that have a Latin-1 form:
// any other would be stored as '?', and then every password with other
// letters in those places would open the account.
//
// Pure functions; any thread.

#include <string_view>

namespace comum {

inline constexpr int TamanhoMinimoSenha = 4;
inline constexpr int TamanhoMaximoSenha = 21;

enum class ProblemaSenha { Nenhum, Curta, Longa, ForaDoLatin1 };

// What keeps `senha` (trimmed, as the login compares it) from being set.
ProblemaSenha VerificaSenha(std::string_view senha);

}  // namespace comum
