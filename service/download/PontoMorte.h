#pragma once
// Kill points of the filing, removal and backup of recordings, for the kill
// tests: a test has the whole process killed there to prove that a restart
// neither loses nor duplicates a recording (nor its backup copy). The point
// is chosen by the environment variable VERUZADU_PONTO_MORTE as "name" or
// "name:n" (see PontoTeste.h).

#include <string_view>

#include "common/PontoTeste.h"

namespace servico {

inline void PontoMorte(std::string_view nome) { comum::MorteNoPonto("VERUZADU_PONTO_MORTE", nome); }

}  // namespace servico
