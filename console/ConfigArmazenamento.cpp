/*
 * Turns the CONFIG row into the storage window's fields and back again. CarregaConfiguracao reads
 * CONFIG and the CONTROLE status-server row in one database call. ApresentaConfiguracao maps the
 * row to EdicaoConfig, deciphering the key and the FTP password and turning stored backup codes
 * into list indexes, and Habilitacao derives which groups are enabled. On Ok, SalvaConfiguracao
 * runs ValidaConfig, then NovaConfiguracao lays the fields over the current row, enciphering
 * again. It writes the 14 edited columns and replaces the caller's copy only after a row changed.
 */
#include "console/ConfigArmazenamento.h"

#include <vector>

#include "common/ArmazenamentoAudio.h"
#include "common/CifraTexto.h"
#include "common/Processos.h"
#include "common/Texto.h"
#include "common/Traducao.h"
#include "console/MDados.h"
#include "console/Mensageiro.h"
#include "console/ValidaCampos.h"

using namespace comum;
using namespace bd;

namespace console {

namespace {

// A missing column or a NULL gives empty text; otherwise CortaUtf8 cuts the value to `largura`.
std::string Coluna(const Linha& l, const char* nome, std::size_t largura) {
    const int i = l.IndiceColuna(nome);
    if (i < 0 || l.IsNull(static_cast<unsigned>(i))) return {};
    return CortaUtf8(l.GetText(static_cast<unsigned>(i)), largura);
}

// A missing column or a NULL reads as 0.
int Inteiro(const Linha& l, const char* nome) {
    const int i = l.IndiceColuna(nome);
    if (i < 0 || l.IsNull(static_cast<unsigned>(i))) return 0;
    return l.GetInt(static_cast<unsigned>(i));
}

// Keeps only the low 16 bits, so 70000 would become 4464; NovaConfiguracao checks the range before
// calling it.
std::uint16_t Porta(int v) { return static_cast<std::uint16_t>(v); }

// A stored backup code as a list index: 0 and 1 are WAV, 2 OGG, 3 the
// encrypted copy (third item).
int IndiceFormato(int codigo) {
    if (codigo == FormatoBackup::Criptografado) return 2;
    if (codigo == FormatoBackup::OGG) return 1;
    return 0;
}

// Off always stores FormatoBackup::Desligado, whatever the index. On, the code is Gravacoes plus
// the list index, so the list order follows the order of the codes.
int CodigoFormato(bool ligado, int indice) {
    return ligado ? FormatoBackup::Gravacoes + indice : FormatoBackup::Desligado;
}

// Blank cipher text gives an empty string without calling DescriptografaTexto; otherwise the
// trimmed text is deciphered.
std::string Decifra(const std::string& cifra) {
    return Apara(cifra).empty() ? std::string() : DescriptografaTexto(Apara(cifra));
}

struct Campo {
    const char* rotulo;
    const std::string* valor;
    std::size_t maximo;
};

// Assembles the length refusal from translated pieces, in the form "<label>: no máximo 80
// caracteres" before translation.
std::string Excesso(const char* rotulo, std::size_t maximo) {
    return Traduz(rotulo) + ": " + Traduz("no máximo") + " " + std::to_string(maximo) + " " +
           Traduz("caracteres");
}

std::string NaoLatin1(const char* rotulo) {
    return Traduz(rotulo) + ": " + Traduz("contém caractere não permitido");
}

}  // namespace

// Both reads run in one Executa and fill locals first, so an exception leaves `servidor` and `cfg`
// as they were.
bool CarregaConfiguracao(MDados& dados, ConfiguracaoGeral& cfg, ServidorGravacao& servidor) {
    try {
        ServidorGravacao s;
        std::optional<LinhaConfig> linha;
        dados.Executa([&](Transaction& tr) {
            linha = LeLinhaConfig(tr);
            Statement ctl(tr, "SELECT CRL_GRVSERVER, CRL_GRVIP, CRL_GRVPORTA FROM CONTROLE");
            auto k = ctl.Abre();
            if (k.Proxima()) {
                s.CRL_GRVSERVER = Coluna(k, "CRL_GRVSERVER", 30);
                s.CRL_GRVIP = Coluna(k, "CRL_GRVIP", 20);
                s.CRL_GRVPORTA = Porta(Inteiro(k, "CRL_GRVPORTA"));
            }
        });
        // A blank CRL_GRVIP, which is also the case when CONTROLE has no row, falls back to this
        // computer's name, its local address and PortaStatusPadrao.
        if (Apara(s.CRL_GRVIP).empty()) {
            s.CRL_GRVSERVER = CortaUtf8(NomeComputador(), 30);
            s.CRL_GRVIP = IPLocal();
            s.CRL_GRVPORTA = PortaStatusPadrao;
        }
        // `servidor` is set even when CONFIG has no row; only `cfg` waits for a row.
        servidor = s;
        if (!linha) return false;
        cfg = *linha;
        return true;
    } catch (...) {
        return false;
    }
}

// The key follows the encryption box, the network and FTP groups follow their boxes, and the
// database path is enabled for any backup period other than 0.
HabilitacaoConfig Habilitacao(const EdicaoConfig& e) {
    return {e.cripto, e.netBackup, e.ftpBackup, e.backupDB > 0};
}

EdicaoConfig ApresentaConfiguracao(const ConfiguracaoGeral& c) {
    EdicaoConfig e;
    e.converterOgg = c.CFG_CONVERTOGG == ConversaoOGG::Sim;
    e.cripto = c.CFG_CRIPTOGRAFIA == 1;
    e.chave = Decifra(c.CFG_CRIPTOKEY);
    e.netBackup = c.CFG_NETBACKUP > 0;
    // The third list item is offered only when the row already holds the encrypted code, so a
    // stored Criptografado can be shown and kept.
    e.itemCriptografadoNet = c.CFG_NETBACKUP == FormatoBackup::Criptografado;
    e.formatoNet = IndiceFormato(c.CFG_NETBACKUP);
    e.netPath = c.CFG_NETDSTPATH;
    e.ftpBackup = c.CFG_FTPBACKUP > 0;
    e.itemCriptografadoFtp = c.CFG_FTPBACKUP == FormatoBackup::Criptografado;
    e.formatoFtp = IndiceFormato(c.CFG_FTPBACKUP);
    e.servFtp = c.CFG_FTPHOST;
    e.portaFtp = std::to_string(Porta(c.CFG_FTPPORT));
    // Out-of-range stored values show as 0 here and for backupDB; for example, CFG_FTPSECURITY 7
    // selects the first security item.
    e.secFtp = c.CFG_FTPSECURITY >= 0 && c.CFG_FTPSECURITY <= 3 ? c.CFG_FTPSECURITY : 0;
    e.userFtp = c.CFG_FTPUSER;
    e.senhaFtp = Decifra(c.CFG_FTPPASS);
    e.backupDB = c.CFG_DBBACKUP >= 0 && c.CFG_DBBACKUP <= 3 ? c.CFG_DBBACKUP : 0;
    e.pathBackupDB = c.CFG_DBDSTPATH;
    return e;
}

// Refusals are checked in a fixed order and only the first is returned. Required values of enabled
// groups come first, then the characters and lengths of every field, then the FTP port and server.
std::optional<std::string> ValidaConfig(const EdicaoConfig& e) {
    if (e.cripto && Apara(e.chave).empty()) return Traduz("Informe a chave de criptografia");
    if (e.netBackup && Apara(e.netPath).empty())
        return Traduz("Informe o destino de backup na rede");
    if (e.ftpBackup && Apara(e.servFtp).empty())
        return Traduz("Informe o endereço do servidor de FTP");
    if (e.ftpBackup && Apara(e.userFtp).empty()) return Traduz("Informe o nome do usuário de FTP");
    if (e.ftpBackup && Apara(e.senhaFtp).empty()) return Traduz("Informe a senha de acesso ao FTP");
    if (e.backupDB > 0 && Apara(e.pathBackupDB).empty())
        return Traduz("Informe o destino do backup do banco de dados");

    // Every value is written, enabled or not, so every one must fit its
    // column whole: a cut key or password would no longer decipher to what
    // was typed.
    const std::string servidor = Apara(e.servFtp);
    // The server and the user are trimmed before they are measured because NovaConfiguracao stores
    // them trimmed; the key and the password are counted as typed.
    const std::string usuario = Apara(e.userFtp);
    const Campo campos[] = {
        {"Chave de critpografia", &e.chave, MaximoSenhaCifrada},
        {"Pasta de destino", &e.netPath, 80},
        {"Servidor FTP", &servidor, 80},
        {"Usuário FTP", &usuario, 30},
        {"Senha FTP", &e.senhaFtp, MaximoSenhaCifrada},
        {"Pasta de destino", &e.pathBackupDB, 80},
    };
    // A character outside Latin-1 is refused before the length is checked. For example, a
    // 22-character key exceeds MaximoSenhaCifrada (21) and is refused.
    for (const Campo& c : campos) {
        if (!SoLatin1(*c.valor)) return NaoLatin1(c.rotulo);
        if (ContaCaracteresUtf8(*c.valor) > c.maximo) return Excesso(c.rotulo, c.maximo);
    }
    const std::optional<long> porta = LePorta(e.portaFtp);
    // With FTP on, the port must parse and pass PortaValida, and the server must pass
    // ServidorValido. With FTP off, an unparsable port passes and is stored as 0, but a number
    // outside 0-65535, such as 70000, is refused.
    if (e.ftpBackup) {
        if (!porta || !PortaValida(*porta)) return Traduz("Informe a porta do servidor de FTP");
        if (!ServidorValido(servidor))
            return Traduz("Servidor FTP") + ": " + Traduz("endereço inválido");
    } else if (porta && (*porta < 0 || *porta > 65535)) {
        return Traduz("Informe a porta do servidor de FTP");
    }
    return std::nullopt;
}

// Starts from `atual` so the columns the window does not edit keep their values; CFG_GRVDELTIME is
// always reset to 0.
ConfiguracaoGeral NovaConfiguracao(const ConfiguracaoGeral& atual, const EdicaoConfig& e) {
    ConfiguracaoGeral c = atual;
    c.CFG_CONVERTOGG = e.converterOgg ? ConversaoOGG::Sim : ConversaoOGG::Nao;
    c.CFG_CRIPTOGRAFIA = e.cripto ? 1 : 0;
    // An empty key or password is stored as empty text rather than enciphered, which matches
    // Decifra's blank case on load.
    c.CFG_CRIPTOKEY = e.chave.empty() ? std::string() : CriptografaTexto(e.chave);
    c.CFG_NETBACKUP = CodigoFormato(e.netBackup, e.formatoNet);
    c.CFG_NETDSTPATH = e.netPath;
    c.CFG_FTPBACKUP = CodigoFormato(e.ftpBackup, e.formatoFtp);
    c.CFG_FTPHOST = Apara(e.servFtp);
    const std::optional<long> porta = LePorta(e.portaFtp);
    // Uses the same parse as ValidaConfig; anything unparsable or out of range is stored as 0.
    c.CFG_FTPPORT = porta && *porta >= 0 && *porta <= 65535 ? Porta(static_cast<int>(*porta)) : 0;
    c.CFG_FTPSECURITY = e.secFtp;
    c.CFG_FTPUSER = Apara(e.userFtp);
    c.CFG_FTPPASS = e.senhaFtp.empty() ? std::string() : CriptografaTexto(e.senhaFtp);
    c.CFG_DBBACKUP = e.backupDB;
    c.CFG_DBDSTPATH = e.pathBackupDB;
    c.CFG_GRVDELTIME = 0;
    return c;
}

bool SalvaConfiguracao(MDados& dados, Mensageiro& mensagens, ConfiguracaoGeral& cfg,
                       const EdicaoConfig& e) {
    // The refusal is shown before any database work, so nothing is written.
    if (auto recusa = ValidaConfig(e)) {
        mensagens.Mostra(TipoMensagem::Informacao, *recusa);
        return false;
    }
    const ConfiguracaoGeral novo = NovaConfiguracao(cfg, e);
    std::uint64_t linhas = 0;
    try {
        dados.Executa([&](Transaction& tr) {
            // The list names exactly the columns NovaConfiguracao sets; a column set there but
            // missing here would not be written.
            linhas = GravaLinhaConfig(
                tr, novo,
                {"CFG_CONVERTOGG", "CFG_CRIPTOGRAFIA", "CFG_CRIPTOKEY", "CFG_NETBACKUP",
                 "CFG_NETDSTPATH", "CFG_FTPBACKUP", "CFG_FTPHOST", "CFG_FTPPORT", "CFG_FTPSECURITY",
                 "CFG_FTPUSER", "CFG_FTPPASS", "CFG_DBBACKUP", "CFG_DBDSTPATH", "CFG_GRVDELTIME"});
        });
    } catch (...) {
        // An exception and an UPDATE that changed no row end in the same message, and `cfg` stays
        // unchanged.
        linhas = 0;
    }
    if (linhas == 0) {
        mensagens.Mostra(TipoMensagem::Informacao, Traduz("Não foi possível salvar configurações"));
        return false;
    }
    // The caller's copy takes the new values only after a successful write.
    cfg = novo;
    return true;
}

}  // namespace console
