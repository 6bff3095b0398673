// Backup of the unit's database at the end of a run (see BackupBaseDadosUnidade.h).

#include "service/download/BackupBaseDadosUnidade.h"

#include "common/IniFile.h"
#include "common/gbak/TrabalhoGbak.h"
#include "service/BackupUnidade.h"

using namespace comum;
using namespace gbak;

namespace servico {

BackupBaseDadosUnidade::BackupBaseDadosUnidade(LigacaoBackupBaseDados ligacao)
    : ligacao_(std::move(ligacao)) {}

BackupUnidade BackupBaseDadosUnidade::Backup() {
    const LigacaoBackupBaseDados& l = ligacao_;
    ContextoBackupUnidade c;
    c.codigo = l.CodigoPABX;
    c.pastaPABX = l.Unidade.PastaPABX;
    c.arquivoIni = ArquivoSemCaixa(l.Config.PastaPrograma, "VERUZADU.INI");
    c.baseDadosPABX = l.ConexaoPABX();
    c.banco = &l.Banco;
    c.configuracao = configBackup_;
    c.alertas = &l.Alertas;
    c.limpeza = &l.Limpeza;
    c.log = [this](int nivel, const std::string& texto) {
        ligacao_.Contexto.Log(static_cast<std::uint16_t>(nivel), true, texto);
    };
    c.traduz = [this](std::string_view texto) { return ligacao_.Contexto.Traduz(texto); };
    c.relogio = &l.Relogio;
    c.pausa = PausaDoAmbiente();
    c.interrompe = [this] { return ligacao_.Contexto.Parar(); };
    return BackupUnidade(std::move(c));
}

bool BackupBaseDadosUnidade::HoraBackup() {
    // One snapshot for the decision and the backup that follows it.
    configBackup_ = ligacao_.Banco.Configuracao();
    return Backup().HoraBackup(ligacao_.Unidade.UltimoBackupBD);
}

bool BackupBaseDadosUnidade::BackupBaseDados() {
    if (!configBackup_) configBackup_ = ligacao_.Banco.Configuracao();
    return Backup().BackupBaseDados();
}

bool BackupBaseDadosUnidade::BDRegistraBackup() {
    return Backup().BDRegistraBackup(ligacao_.Unidade.UltimoBackupBD);
}

}  // namespace servico
