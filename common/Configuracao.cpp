/*
 * Finds the program folder and its configuration files and turns VERUZADU.INI into values.
 * LeConfiguracaoServico reads every service key in one pass, clamps the numeric [Veruzadu] keys
 * against kFaixas through AjustaValorChave and records each clamp. CarregaConfiguracaoServico then
 * publishes the result, under mutexValores, as a new immutable shared snapshot. Threads holding an
 * older snapshot keep it alive through their shared_ptr. The console reads its own smaller key set
 * with LeConfiguracaoConsole, and both programs share LeContaBD and CaminhoBaseDados.
 */
#include "common/Configuracao.h"
#include "common/Texto.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "common/IniFile.h"
#include "common/Processos.h"

namespace comum {

namespace fs = std::filesystem;

namespace {

// Guards `valores`; nothing else is locked while it is held.
std::mutex mutexValores;
// Null until the first ValoresAtuais or PublicaValores; it is only ever replaced whole, never
// changed in place.
std::shared_ptr<const ConfiguracaoServico> valores;

// True for the empty text too, so a missing value counts as blank.
bool Branco(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// The first `n` characters of UTF-8 text (continuation bytes do not count).
std::string Corta(std::string s, size_t n) {
    // Counts only the lead bytes. When the (n+1)-th character starts, the text is cut before it:
    // for example, "ação" with n = 2 stops at byte 3 and gives "aç". Shorter text comes back
    // unchanged.
    size_t chars = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (chars++ == n) {
            s.resize(i);
            break;
        }
    }
    return s;
}

}  // namespace

std::string PastaPrograma() {
    std::error_code ec;
    // A non-empty VERUZADU_HOME wins; it is made absolute against the current folder and
    // normalized.
    if (const char* home = std::getenv("VERUZADU_HOME"); home && *home)
        return ComBarra(fs::absolute(home, ec).lexically_normal().string());
    const auto exe = fs::read_symlink("/proc/self/exe", ec);
    // When the link to the running executable cannot be read, the current folder stands in.
    if (ec) return ComBarra(fs::current_path(ec).string());
    return ComBarra(exe.parent_path().string());
}

fs::path ArquivoVeruzaduIni() { return ArquivoSemCaixa(PastaPrograma(), "VERUZADU.INI"); }

std::string CodigoTresDigitos(int codigo) {
    char texto[16];
    // Pads to at least three digits without cutting: 7 gives "007", 1234 gives "1234".
    std::snprintf(texto, sizeof texto, "%03d", codigo);
    return texto;
}

std::string PastaPABX(int codigo) {
    return PastaPrograma() + "PABX" + CodigoTresDigitos(codigo) + "/";
}

fs::path ArquivoPabxIni(int codigo) { return ArquivoSemCaixa(PastaPABX(codigo), "PABX.INI"); }

namespace {

// A value outside these ranges would stop the service's work without a word:
// no time to wait on a link step, a window check on every pass, no run at all.
constexpr FaixaChave kFaixas[] = {
    {"MaxPABX", 1, 1000},           {"TempoVerDownload", 1, 86400},  // seconds
    {"PABXTimeOut", 1, 3600},                                        // seconds
    {"PABXTentaDel", 1, 100},       {"TentaCopiaArquivo", 1, 100},
    {"TempoVerSDCard", 1, 525600},   // minutes
    {"TempoAlertaSDCard", 1, 3650},  // days
    {"FTPTimeOut", 1000, 3600000},   // milliseconds
    {"FTPTentaConexao", 1, 100},    {"FTPTentaDownload", 1, 100},
    {"TempoLimiteGbak", 1, 604800},  // seconds
};

}  // namespace

int AjustaValorChave(std::string_view chave, int valor, std::vector<std::string>* ajustes) {
    for (const FaixaChave& f : kFaixas) {
        if (chave != f.chave) continue;
        // The value is clamped into its range: for example, FTPTimeOut=500 becomes 1000, and a
        // line reports it.
        const int ajustado = valor < f.minimo ? f.minimo : valor > f.maximo ? f.maximo : valor;
        if (ajustado != valor && ajustes)
            ajustes->push_back("[Veruzadu] " + std::string(chave) + "=" + std::to_string(valor) +
                               " fora do intervalo " + std::to_string(f.minimo) + "-" +
                               std::to_string(f.maximo) + ": usado " + std::to_string(ajustado));
        return ajustado;
    }
    // Keys without a range pass unchanged.
    return valor;
}

int LeTempoLimiteGbak(const IniFile& ini) {
    return AjustaValorChave(
        "TempoLimiteGbak",
        ini.ReadInteger("Veruzadu", "TempoLimiteGbak", ConfiguracaoServico{}.TempoLimiteGbak),
        nullptr);
}

int PABXTimeOutPadrao(Programa programa) { return programa == Programa::Servico ? 90 : 30; }

ContaBD LeContaBD(const IniFile& ini, std::vector<std::string>* ajustes) {
    ContaBD conta;
    const auto chave = [&](const char* nome, std::string& valor) {
        std::string lido = ini.ReadString("BD", nome, "");
        // An absent or empty key leaves the built-in value in place.
        if (lido.empty()) return;
        // The length is counted in characters, not bytes, so accented letters do not cut a value
        // early.
        if (ContaCaracteresUtf8(lido) > TamanhoMaximoContaBD) {
            lido = Corta(std::move(lido), TamanhoMaximoContaBD);
            if (ajustes)
                ajustes->push_back("[BD] " + std::string(nome) + " com mais de " +
                                   std::to_string(TamanhoMaximoContaBD) +
                                   " caracteres: usados os " +
                                   std::to_string(TamanhoMaximoContaBD) + " primeiros");
        }
        valor = std::move(lido);
    };
    chave("UsuarioBD", conta.UsuarioBD);
    chave("SenhaBD", conta.SenhaBD);
    return conta;
}

LocalBaseDados CaminhoBaseDados(const IniFile& ini) {
    LocalBaseDados r;
    // For example, Server=\\db1 with no Alias gives servidor "db1" and caminho "db1:VERUZADU".
    r.servidor = RemoveBarrasIniciais(ini.ReadString("BD", "Server", "\\\\" + NomeComputador()));
    if (ini.ReadBool("BD", "Adv", false)) {
        r.servidor = RemoveBarrasIniciais(ini.ReadString("BD", "AdvServer", ""));
        const std::string advPath = ini.ReadString("BD", "AdvPath", "");
        // With a blank advanced server, AdvPath is used alone as the connection string.
        r.caminho = Branco(r.servidor) ? advPath : r.servidor + ":" + advPath;
    }
    if (Branco(r.servidor)) r.servidor = "127.0.0.1";
    if (r.caminho.empty())
        r.caminho = r.servidor + ":" + ini.ReadString("BD", "Alias", AliasPadrao);
    return r;
}

LocalBaseDados CaminhoBaseDados() { return CaminhoBaseDados(IniFile(ArquivoVeruzaduIni())); }

ConfiguracaoServico LeConfiguracaoServico(const IniFile& ini, const ConfiguracaoServico& anterior) {
    // Starts from the defaults, not from `anterior`. Each lambda passes the field's current value
    // as the default, so an absent key keeps it.
    ConfiguracaoServico c;
    c.PastaPrograma = PastaPrograma();
    const auto inteiro = [&](const char* secao, const char* chave, int& v) {
        v = ini.ReadInteger(secao, chave, v);
        // Only [Veruzadu] keys are clamped; [AmpliacaoSinal] and [Norvika] numbers are taken as
        // written.
        if (std::string_view(secao) == "Veruzadu")
            v = AjustaValorChave(chave, v, &c.ValoresAjustados);
    };
    const auto booleano = [&](const char* secao, const char* chave, bool& v) {
        v = ini.ReadBool(secao, chave, v);
    };
    inteiro("Veruzadu", "MaxPABX", c.MaxPABX);
    inteiro("Veruzadu", "TempoVerDownload", c.TempoVerDownload);
    inteiro("Veruzadu", "PABXTimeOut", c.PABXTimeOut);
    inteiro("Veruzadu", "PABXTentaDel", c.PABXTentaDel);
    inteiro("Veruzadu", "TentaCopiaArquivo", c.TentaCopiaArquivo);
    inteiro("Veruzadu", "TempoVerSDCard", c.TempoVerSDCard);
    inteiro("Veruzadu", "TempoAlertaSDCard", c.TempoAlertaSDCard);
    inteiro("Veruzadu", "FTPTimeOut", c.FTPTimeOut);
    inteiro("Veruzadu", "FTPTentaConexao", c.FTPTentaConexao);
    inteiro("Veruzadu", "FTPTentaDownload", c.FTPTentaDownload);
    inteiro("Veruzadu", "TempoLimiteGbak", c.TempoLimiteGbak);
    booleano("Veruzadu", "IgnoraCTRLDesconhecido", c.IgnoraCTRLDesconhecido);
    booleano("Veruzadu", "DelDir", c.DelDir);
    booleano("Veruzadu", "DelXML", c.DelXML);
    booleano("Veruzadu", "ErroXML", c.ErroXML);
    // A port outside 1-65535 would be cut to some other port (or 0, any
    // port), which consoles could not find: keep the default instead.
    const int porta = ini.ReadInteger("Veruzadu", "Porta", PortaStatusPadrao);
    c.Porta = (porta >= 1 && porta <= 65535) ? porta : PortaStatusPadrao;
    booleano("Veruzadu", "BackupFTPVerificaCertificado", c.BackupFTPVerificaCertificado);
    c.BackupFTPArquivoCA = ini.ReadString("Veruzadu", "BackupFTPArquivoCA", "");

    inteiro("AmpliacaoSinal", "Padrao", c.GanhoPadrao);
    inteiro("AmpliacaoSinal", "Brelvo", c.GanhoBrelvo);
    inteiro("AmpliacaoSinal", "ORVAL500", c.GanhoORVAL500);

    // Once the area code holds a value, it is kept from the previous load and the key is not read
    // again; a new read is cut to 4 characters.
    c.DDD = anterior.DDD.empty() ? Corta(ini.ReadString("Norvika", "DDD", ""), 4) : anterior.DDD;
    inteiro("Norvika", "Cifras", c.CifrasNumeroLocal);
    // An empty key keeps the built-in minimum version.
    if (auto v = ini.ReadString("Norvika", "VersaoMinima", ""); !v.empty())
        c.VersaoMinimaPABX = Corta(std::move(v), 20);

    ContaBD conta = LeContaBD(ini, &c.ValoresAjustados);
    c.UsuarioBD = std::move(conta.UsuarioBD);
    c.SenhaBD = std::move(conta.SenhaBD);
    booleano("BD", "Trusted", c.Trusted);
    // Trusted empties both fields, even when they hold the built-in defaults.
    if (c.Trusted) {
        c.UsuarioBD.clear();
        c.SenhaBD.clear();
    }

    // The mask starts at LogSempre and each switched-on key ORs in its bit.
    if (ini.ReadBool("Log", "Info", false)) c.MascaraLog |= LogInfo;
    if (ini.ReadBool("Log", "Erro", false)) c.MascaraLog |= LogErro;
    if (ini.ReadBool("Log", "PABX", false)) c.MascaraLog |= LogPABX;
    if (ini.ReadBool("Log", "SDCard", false)) c.MascaraLog |= LogSDCard;

    // Reuses the same IniFile, so the file is read only once.
    const auto local = CaminhoBaseDados(ini);
    c.ServidorBD = local.servidor;
    c.CaminhoBD = local.caminho;
    return c;
}

std::shared_ptr<const ConfiguracaoServico> ValoresAtuais() {
    std::lock_guard<std::mutex> trava(mutexValores);
    // Created on first use, so callers never receive a null pointer.
    if (!valores) valores = std::make_shared<const ConfiguracaoServico>();
    return valores;
}

void PublicaValores(ConfiguracaoServico novos) {
    // The snapshot is built before locking, so the lock covers only the pointer exchange.
    auto p = std::make_shared<const ConfiguracaoServico>(std::move(novos));
    std::lock_guard<std::mutex> trava(mutexValores);
    valores = std::move(p);
}

std::shared_ptr<const ConfiguracaoServico> CarregaConfiguracaoServico() {
    // The previous snapshot is taken first so that its area code carries into the new read.
    const auto anterior = ValoresAtuais();
    PublicaValores(LeConfiguracaoServico(IniFile(ArquivoVeruzaduIni()), *anterior));
    return ValoresAtuais();
}

ConfiguracaoConsole LeConfiguracaoConsole(const IniFile& ini) {
    ConfiguracaoConsole c;
    // Kept as written with no default, unlike CaminhoBaseDados, which fills in the computer name.
    c.Server = ini.ReadString("BD", "Server", "");
    c.Alias = ini.ReadString("BD", "Alias", AliasPadrao);
    c.AliasGRVPABX = ini.ReadBool("BD", "AliasGRVPABX", false);
    c.UPD = ini.ReadBool("BD", "UPD", false);
    c.DDD = ini.ReadString("Veruzadu", "DDD", "");
    c.PABXTimeOut =
        ini.ReadInteger("Veruzadu", "PABXTimeOut", PABXTimeOutPadrao(Programa::Console));
    c.LogPABX = ini.ReadBool("Log", "PABX", false);
    c.LogServico = ini.ReadBool("Log", "Servico", false);
    c.LatenciaAudio = ini.ReadInteger("AudioOutput", "Latency", 100);
    c.DispositivoAudio = ini.ReadString("AudioOutput", "Device", "default");
    // An empty Device key also falls back to "default".
    if (c.DispositivoAudio.empty()) c.DispositivoAudio = "default";
    // No adjustment list is given, so a cut account value goes unreported here.
    c.Conta = LeContaBD(ini);
    return c;
}

std::string SecaoBackup() { return "Backup"; }
// For example, unit 7 gives "Backup007".
std::string SecaoBackup(int codigoPABX) { return "Backup" + CodigoTresDigitos(codigoPABX); }

bool LeAgendaPABX(const IniFile& pabxIni) { return pabxIni.ReadBool("Dados", "Agenda", true); }

}  // namespace comum
