/*
 * Implements the shared backup helpers: period arithmetic on absolute second differences, backup
 * and status file names, gbak settings built from a ContaGbak read from the INI, checks of the
 * destination folder, and TrabalhoPendente, which keeps a small record file of interrupted work. A
 * caller records the paths with Registra before shutting a database down or creating its new file,
 * records the swap with RegistraTroca just before it, and calls Conclui afterwards. Recupera, at
 * the next start or attempt, reads that record. It finishes a swap whose new file already holds
 * the live name; otherwise it brings the database back online and deletes the leftovers.
 */
#include "service/BackupBanco.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

#include "common/Configuracao.h"
#include "common/IniFile.h"
#include "common/Arquivos.h"
#include "common/Processos.h"
#include "common/Texto.h"
#include "common/db/FirebirdError.h"
#include "common/db/Servicos.h"

using namespace comum;
using namespace bd;
using namespace gbak;

namespace servico {

namespace fs = std::filesystem;

namespace {

// The difference is taken as an absolute value, so the Entre functions below give the same count
// whichever date comes first.
long long SegundosAbsolutos(const DataHora& a, const DataHora& b) {
    return std::llabs(SegundosDesdeEpoca(a) - SegundosDesdeEpoca(b));
}

// The host part of "host" or "host/port".
std::string SoHost(const std::string& servidor) {
    // Example: \\srv/3050 loses its leading backslashes, then everything from the slash on, and
    // comes back upper-cased as SRV.
    std::string s = RemoveBarrasIniciais(servidor);
    const auto barra = s.find('/');
    if (barra != std::string::npos) s.erase(barra);
    return Maiusculas(s);
}

// The error_code overload swallows failures, so a leftover that is already gone or cannot be
// removed does not stop the cleanup of the others.
void Remove(const fs::path& arquivo) {
    std::error_code ec;
    fs::remove(arquivo, ec);
}

std::string MensagemErro(const std::error_code& ec) { return ec.message(); }

// "device:inode" of a file, its link not followed; empty when it is missing.
std::string IdentidadeArquivo(const fs::path& arquivo) {
    struct stat st {};
    // lstat describes a symbolic link itself, so a link at the name is identified by its own
    // device and inode, not by those of its target.
    if (::lstat(arquivo.c_str(), &st) != 0) return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

}  // namespace

long long DiasEntre(const DataHora& a, const DataHora& b) {
    // Truncating division on elapsed time: 86399 seconds apart is 0 days, 86400 is 1.
    return SegundosAbsolutos(a, b) / 86400;
}

long long SemanasEntre(const DataHora& a, const DataHora& b) {
    // One week is 604800 seconds; 13 days apart gives 1.
    return SegundosAbsolutos(a, b) / (7 * 86400);
}

// Example: 60 days (5,184,000 s) give 1 month, since 2 months need 5,259,600 s.
long long MesesEntre(const DataHora& a, const DataHora& b) {
    // 30.4375 days = 2,629,800 seconds exactly.
    return SegundosAbsolutos(a, b) / 2629800;
}

bool BackupVencido(int periodo, const DataHora& ultimo, const DataHora& agoraServidor) {
    // Unknown periods are rejected before the empty check, so a zero or other configured value
    // never triggers a backup, even when none was ever made.
    if (periodo != BackupDiario && periodo != BackupSemanal && periodo != BackupMensal)
        return false;
    if (ultimo.Vazia()) return true;
    switch (periodo) {
        // Counted in elapsed time, not calendar days: last backup yesterday at 23:00 and server
        // time today at 08:00 is 9 hours, 0 days, so the backup is not yet due.
        case BackupDiario: return DiasEntre(ultimo, agoraServidor) >= 1;
        case BackupSemanal: return SemanasEntre(ultimo, agoraServidor) >= 1;
        // Only BackupMensal reaches default, because every other value returned above.
        default: return MesesEntre(ultimo, agoraServidor) >= 1;
    }
}

std::string NomeBackupPrincipal(const DataHora& data) {
    return "veruzadu_" + FormataDataHora(data, "yyyymmdd") + ".gbk";
}

std::string NomeBackupUnidade(int codigo, const DataHora& data) {
    return "grvpab" + CodigoTresDigitos(codigo) + "_" + FormataDataHora(data, "yyyymmdd") + ".gbk";
}

bool ServidorNesteComputador(const std::string& servidor, const std::string& ipConectado) {
    // SoHost upper-cases the host, so each comparison below is made against upper-cased text; only
    // the ListaIPs entries are compared exactly as they are given.
    const std::string host = SoHost(servidor);
    // An empty setting never counts as this computer.
    if (host.empty()) return false;
    if (host == "LOCALHOST" || host == "127.0.0.1" || host == "::1") return true;
    if (host == Maiusculas(NomeComputador())) return true;
    // IPConectado is consulted only when it is given.
    if (!ipConectado.empty() && host == Maiusculas(ipConectado)) return true;
    // Last comes every address ListaIPs reports for this computer; a match needs the exact text.
    const auto ips = ListaIPs();
    return std::find(ips.begin(), ips.end(), host) != ips.end();
}

std::string ArquivoStatusGbak(const std::string& pasta, const std::string& nome, bool& recusado) {
    // Reset first, so a caller that reuses the flag never sees a stale refusal.
    recusado = false;
    // An empty name means no status file; ConfiguraGbak then leaves Verbose and OverWriteStatFile
    // off.
    if (nome.empty()) return {};
    // A separator, a ".." or an embedded NUL could take the path outside pasta, so such names are
    // refused rather than trimmed.
    if (nome.find_first_of("/\\") != std::string::npos || nome.find("..") != std::string::npos ||
        nome.find('\0') != std::string::npos) {
        recusado = true;
        return {};
    }
    return ComBarraTrocaContrabarra(pasta) + nome;
}

void ConfiguraGbak(TvekIbGbak& gbak, const ContaGbak& conta, const std::string& arquivoStatus) {
    // Every run is silent and uses TCP/IP. Server drops the leading backslashes that [BD] Server
    // may carry.
    gbak.CommandLineOnClipBoard = false;
    gbak.ShowProcess = false;
    gbak.NetworkProtocol = TNetwork::npTcpIp;
    gbak.Server = Maiusculas(RemoveBarrasIniciais(conta.servidor));
    gbak.gBakDirectory = conta.pastaGbak;
    gbak.UserName = conta.usuario;
    gbak.PassWord = conta.senha;
    gbak.TempoLimite = conta.tempoLimite;
    gbak.Interrompe = conta.interrompe;

    TOptionBackup b;
    b.TransportableFormat = TTypeTransport::ttTransportable;
    // Verbose output and overwriting are asked for only when there is a status file to receive
    // them.
    b.Verbose = b.OverWriteStatFile = !arquivoStatus.empty();
    b.StatutMessageFile = arquivoStatus;
    gbak.opBackup = b;

    TOptionRestore r;
    r.SetBuffers(0);
    r.SetPageSize(TPageSize::psNone);
    r.Mode = TModeDB::moReadWrite;
    r.Verbose = r.OverWriteStatFile = !arquivoStatus.empty();
    r.StatutMessageFile = arquivoStatus;
    gbak.opRestore = r;
}

RegraGbak RegraServico(const ContaGbak& conta) {
    RegraGbak r;
    r.variante = VarianteGbak::Servico;
    // conta is captured by value, so the rule stays valid after the caller's ContaGbak is gone;
    // each run passes in its own status name.
    r.configura = [conta](TvekIbGbak& gbak, const std::string& status) {
        ConfiguraGbak(gbak, conta, status);
    };
    return r;
}

ContaGbak ContaDoIni(const IniFile& ini, const std::string& servidorBD, std::string usuario,
                     std::string senha, std::function<bool()> interrompe) {
    ContaGbak c;
    // The default server is the service's parameter, else this computer's name.
    const std::string padrao = servidorBD.empty() ? NomeComputador() : servidorBD;
    c.servidor = RemoveBarrasIniciais(ini.ReadString("BD", "Server", padrao));
    // An INI entry made only of backslashes is empty after stripping, so it also falls back to the
    // default.
    if (c.servidor.empty()) c.servidor = padrao;
    c.usuario = std::move(usuario);
    c.senha = std::move(senha);
    const std::string bin = ini.ReadString("Firebird", "Bin", "");
    // An empty Bin leaves pastaGbak empty, the case the wrapper resolves by its own lookup.
    if (!bin.empty()) c.pastaGbak = ComBarraTrocaContrabarra(bin);
    // Zero seconds means no limit, as ContaGbak documents.
    c.tempoLimite = std::chrono::seconds(LeTempoLimiteGbak(ini));
    c.interrompe = std::move(interrompe);
    return c;
}

bool PreparaDestino(const std::string& pasta, std::string& motivo) {
    if (pasta.empty()) {
        motivo = "pasta de destino vazia";
        return false;
    }
    std::error_code ec;
    // A mount point above the folder that is not mounted is an empty folder on
    // the system disk: a backup there would fill the wrong disk and vanish
    // once the medium is mounted again.
    fs::path p = fs::absolute(fs::path(pasta), ec).lexically_normal();
    // Walks up from the folder to the root, e.g. /mnt/bkp/dia, /mnt/bkp, /mnt, /. Levels that do
    // not exist yet are skipped, since create_directories will make them.
    for (fs::path a = p; !a.empty(); a = a.parent_path()) {
        if (fs::exists(a, ec) && !DiscoPronto(a.string())) {
            motivo = "destino não disponível: " + a.string();
            return false;
        }
        // The parent_path of the root is the root itself, so without this break the loop would
        // never end.
        if (a == a.root_path()) break;
    }
    // create_directories is no error when the folder already exists; is_directory then rejects a
    // path that exists as some other kind of file.
    fs::create_directories(p, ec);
    if (ec || !fs::is_directory(p, ec)) {
        motivo = "não foi possível criar " + pasta + (ec ? ": " + MensagemErro(ec) : "");
        return false;
    }
    // The folder needs write and search rights before a file can be created inside it.
    if (::access(p.c_str(), W_OK | X_OK) != 0) {
        motivo = "sem permissão de escrita em " + pasta;
        return false;
    }
    return true;
}

void EstreitaBackupsAnteriores(const std::string& pasta, const std::string& prefixo) {
    std::error_code ec;
    // An error opening or advancing the iterator ends the walk quietly; the backup goes on
    // regardless.
    for (fs::directory_iterator i(pasta, ec), fim; !ec && i != fim; i.increment(ec)) {
        const std::string nome = i->path().filename().string();
        if (!nome.starts_with(prefixo)) continue;
        // Example with prefix veruzadu_: veruzadu_X.gbk leaves X.gbk, longer than 4, and is
        // narrowed. veruzadu_.gbk leaves exactly .gbk and is skipped, as is a name equal to the
        // prefix.
        const std::string_view resto = std::string_view(nome).substr(prefixo.size());
        if ((resto.size() > 4 && resto.ends_with(".gbk")) ||
            (resto.size() > 8 && resto.ends_with(".gbk.tmp")))
            EstreitaModo(i->path(), 0640);
    }
}

fs::path ArquivoTemporarioBackup(const fs::path& final) {
    // Example: /bk/veruzadu_x.gbk is first written as /bk/veruzadu_x.gbk.tmp, the form
    // EstreitaBackupsAnteriores also narrows.
    return fs::path(final.string() + ".tmp");
}

// Example: /db/X.FDB gives /db/X.FDB.novo. The restore also applies it to a .BAK name to get the
// live file's second name.
fs::path ArquivoNovoBanco(const fs::path& viva) { return fs::path(viva.string() + ".novo"); }

// ---- TrabalhoPendente ----

TrabalhoPendente::TrabalhoPendente(fs::path pastaPrograma)
    : registro_(std::move(pastaPrograma) / "BackupBanco.pendente", "Pendente") {}

// A write failure surfacing as runtime_error becomes false, so the caller can give up before doing
// work it could not undo; the Bak and Arquivo fields stay absent, which Recupera reads as "no
// swap".
bool TrabalhoPendente::Registra(const std::string& bancoServidor, const fs::path& novo,
                                const fs::path& temporario) {
    try {
        registro_.Grava({{"Banco", bancoServidor},
                         {"Novo", novo.string()},
                         {"Temporario", temporario.string()}});
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

bool TrabalhoPendente::RegistraTroca(const std::string& viva, const fs::path& novo,
                                     const fs::path& bakNovo, const fs::path& bak, int unidade) {
    // The new file's device and inode are taken before the swap, so Recupera can tell by identity
    // whether the live name already holds it. A missing new file gives an empty identity and no
    // record.
    const std::string arquivo = IdentidadeArquivo(novo);
    if (arquivo.empty()) return false;
    try {
        registro_.Grava({{"Banco", viva},
                         {"Novo", novo.string()},
                         {"Temporario", bakNovo.string()},
                         {"Bak", bak.string()},
                         {"Arquivo", arquivo},
                         {"Restauracao", std::to_string(unidade)}});
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

void TrabalhoPendente::Conclui() { registro_.Apaga(); }

bool TrabalhoPendente::Existe() const { return registro_.Existe(); }

bool TrabalhoPendente::Recupera(const ContaGbak& conta, std::string& relato,
                                const std::function<void(int)>& restauracaoFeita) {
    std::optional<RegistroPendente::Campos> campos;
    try {
        // Le gives nothing when there is no record. A record that cannot be read counts as one
        // with no fields, so the cleanup below still runs and removes it.
        campos = registro_.Le();
    } catch (const std::runtime_error&) {
        campos = RegistroPendente::Campos{};
    }
    if (!campos) return true;
    // Linear scan for a key; a missing key gives an empty string, which the steps below read as
    // nothing to do.
    auto le = [&](const char* chave) {
        for (const auto& [c, v] : *campos)
            if (c == chave) return v;
        return std::string();
    };
    const std::string banco = le("Banco");
    const std::string novo = le("Novo");
    const std::string temporario = le("Temporario");
    const std::string bak = le("Bak");
    const std::string arquivo = le("Arquivo");
    std::error_code ec;
    // The swap is completed only when the file now at the live name is the very file recorded as
    // new (same device:inode). Otherwise the swap never happened, and the old live file is still
    // in place.
    if (!bak.empty() && !arquivo.empty() && IdentidadeArquivo(banco) == arquivo)
        return CompletaTroca(conta, banco, temporario, bak, le("Restauracao"), relato,
                             restauracaoFeita);
    // With no swap to finish, the recorded database is brought online only if it exists. A failure
    // returns false and keeps the record, so the next start tries again.
    if (!banco.empty() && fs::exists(banco, ec)) {
        try {
            ReligaBanco(RemoveBarrasIniciais(conta.servidor), conta.usuario, conta.senha, banco,
                        conta.vigia.get());
        } catch (const FirebirdError& e) {
            relato = "Não foi possível recolocar em linha " + banco + ": " + e.what();
            return false;
        }
    }
    // Leftovers go only once the database is back online, and the record goes last, so an
    // interruption anywhere here is retried.
    if (!novo.empty()) Remove(novo);
    if (!temporario.empty()) Remove(temporario);
    Conclui();
    relato = "Trabalho interrompido da base de dados concluído: " + banco;
    return true;
}

bool TrabalhoPendente::CompletaTroca(const ContaGbak& conta, const std::string& viva,
                                     const std::string& bakNovo, const std::string& bak,
                                     const std::string& restauracao, std::string& relato,
                                     const std::function<void(int)>& restauracaoFeita) {
    std::error_code ec;
    // The database the swap replaced: under its second name still, or
    // already under its ".BAK" name.
    if (!bakNovo.empty() && fs::exists(fs::symlink_status(bakNovo, ec))) {
        // After this rename the .BAK exists and bakNovo does not, so a second recovery skips this
        // step and goes straight to bringing both files online.
        fs::rename(bakNovo, bak, ec);
        if (ec) {
            relato = "Não foi possível renomear " + bakNovo + ": " + MensagemErro(ec);
            return false;
        }
        // The folder is synced after the rename and before the record can be removed.
        SincronizaPasta(fs::path(bak).parent_path());
    }
    // It keeps the shutdown it was swapped out with: online again, it can be
    // opened by whoever needs to look back.
    for (const std::string& banco : {viva, bak}) {
        try {
            ReligaBanco(RemoveBarrasIniciais(conta.servidor), conta.usuario, conta.senha, banco,
                        conta.vigia.get());
        } catch (const FirebirdError& e) {
            if (banco == viva) {
                relato = "Não foi possível recolocar em linha " + banco + ": " + e.what();
                return false;
            }
        }
    }
    // atoi of an empty or non-numeric text gives 0, so the empty check is what stops a missing
    // field from counting as the main database. The sign test excludes -1, a compaction.
    const int unidade = std::atoi(restauracao.c_str());
    if (!restauracao.empty() && unidade >= 0 && restauracaoFeita) restauracaoFeita(unidade);
    Conclui();
    relato = "Troca interrompida da base de dados concluída: " + viva;
    return true;
}

}  // namespace servico
