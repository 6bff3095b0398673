/*
 * Keeps, per key, the time of the last log cleanup, under one lock.
 */
#include "service/TemposLimpezaLog.h"

#include "service/BackupBanco.h"

using namespace comum;

namespace servico {

bool TemposLimpezaLog::Vence(int chave, const DataHora& agora) {
    std::lock_guard lock(trava_);
    DataHora& ultima = ultimas_[chave];
    // operator[] adds an empty time for a new key, so a key's first call always claims the
    // cleanup.
    if (!ultima.Vazia() && DiasEntre(ultima, agora) < 1) return false;
    ultima = agora;
    return true;
}

DataHora TemposLimpezaLog::Ultima(int chave) const {
    std::lock_guard lock(trava_);
    const auto it = ultimas_.find(chave);
    return it == ultimas_.end() ? DataHora{} : it->second;
}

}  // namespace servico
