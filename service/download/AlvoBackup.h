#pragma once
// AlvoBackup: what a recordings backup target's pass (BackupPasta,
// BackupFTP) takes from its backup call: the run's part, the CONFIG snapshot
// the call reads and the unit's folder name at the targets. The referenced
// objects outlive the pass. Used on the run's own thread only.

#include <cstdint>
#include <string>
#include <string_view>

#include "service/ConfiguracaoGeral.h"
#include "service/download/BackupArquivosUnidade.h"

namespace servico {

struct AlvoBackup {
    const LigacaoBackupArquivos& run;
    const ConfiguracaoGeral& cfg;
    const std::string& unidade;  // "PABX" + the unit's code in three digits

    std::string T(std::string_view texto) const { return run.Contexto.Traduz(texto); }
    void Log(std::uint16_t nivel, bool console, const std::string& texto) const {
        run.Contexto.Log(nivel, console, texto);
    }
    std::string Interrompido() const { return T("Backup interrompido pela parada do serviço"); }
};

}  // namespace servico
