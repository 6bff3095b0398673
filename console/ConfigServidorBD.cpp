/*
 * Gives the database server dialog its starting name from VERUZADU.INI, and applies a typed name
 * by writing it there and trying a connection through MDados.
 */
#include "console/ConfigServidorBD.h"

#include <QString>

#include "common/Configuracao.h"
#include "common/IniFile.h"
#include "common/Processos.h"
#include "common/Traducao.h"
#include "console/MDados.h"

using namespace comum;

namespace console {

std::string ServidorInicialDialogo() {
    return RemoveBarrasServidor(
        IniFile(ArquivoVeruzaduIni()).ReadString("BD", "Server", NomeComputador()));
}

bool AplicaServidorBD(const std::string& digitado, MDados& dados, Mensageiro& mensagens) {
    // Trimmed and upper-cased through QString, so non-ASCII letters are upper-cased too.
    const std::string nome = QString::fromStdString(digitado).trimmed().toUpper().toStdString();
    if (nome.empty()) {
        mensagens.Mostra(
            TipoMensagem::Erro,
            Traduz(
                "Informe o nome do computador em que o servidor de base de dados está instalado.") +
                "\n");
        return false;
    }
    IniFile ini(ArquivoVeruzaduIni());
    ini.WriteBool("BD", "Adv", false);
    // The name is written before the attempt, so a failed connection still leaves the new server
    // in the file.
    ini.WriteString("BD", "Server", "\\\\" + nome);
    std::string erro;
    if (dados.ConectaBancoDados(erro)) {
        // The connection only proves that the name works, so it is closed again.
        dados.Desconecta();
        return true;
    }
    mensagens.Mostra(TipoMensagem::Erro,
                     Traduz("Não foi possível conectar com o servidor de base de dados.") + "\n" +
                         erro);
    return false;
}

}  // namespace console
