/*
 * Provides POSIX file helpers: an flock-based lock, writers that replace a file by fsync and
 * rename and then sync the folder, mode narrowing by the process umask, and copies that never
 * overwrite unless asked. It also converts file times to and from DataHora, checks whether a
 * folder is a mounted and readable disk by reading fstab and mountinfo, and walks folders in
 * sorted order. Failures are reported by a false return with errno set, not by exceptions, except
 * in RetiraParteCaminho.
 */
#include "common/Arquivos.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/Configuracao.h"
#include "common/IniFile.h"
#include "common/Texto.h"

namespace comum {

namespace fs = std::filesystem;

// Creates the lock file when missing and blocks until an exclusive flock is granted, retrying on
// EINTR; on failure the errno goes to erro_ and fd_ stays -1, and the lock lasts until the
// destructor closes the descriptor.
TravaArquivo::TravaArquivo(const fs::path& arquivo, mode_t modo) {
    fd_ = ::open(arquivo.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, modo);
    if (fd_ < 0) {
        erro_ = errno;
        return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            erro_ = errno;
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
}

TravaArquivo::~TravaArquivo() {
    if (fd_ >= 0) ::close(fd_);
}

// Loops over partial writes; on false, errno is still the one write set.
bool EscreveTudo(int fd, std::string_view s) {
    while (!s.empty()) {
        const auto n = ::write(fd, s.data(), s.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        s.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Reads the umask from /proc rather than calling umask(), which can only read the value by
// changing it. Example: 0640 with umask 077 gives 0600, and with the fallback 027 stays 0640.
mode_t ModoPelaUmask(mode_t modo) {
    // "Umask:" of /proc/self/status (Linux 4.7 and later); without it the
    // tightest common umask is assumed.
    mode_t mascara = 027;
    std::ifstream status("/proc/self/status");
    std::string linha;
    while (std::getline(status, linha)) {
        if (linha.rfind("Umask:", 0) != 0) continue;
        // strtoul skips the tab after "Umask:" and reads the value in base 8.
        mascara = static_cast<mode_t>(std::strtoul(linha.c_str() + 6, nullptr, 8)) & 0777;
        break;
    }
    return modo & ~mascara;
}

// Writes the bytes to a hidden temporary file in the same folder, copies the old file's mode and,
// under root, its owner, then syncs, renames and syncs the folder; on false, errno holds the first
// error.
bool SubstituiArquivo(const fs::path& destino, std::string_view bytes, OpcoesSubstituicao opcoes) {
    const auto pasta = destino.has_parent_path() ? destino.parent_path() : fs::path(".");
    std::string modelo = (pasta / ("." + destino.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(modelo.data(), O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool existia = ::stat(destino.c_str(), &st) == 0;
    mode_t modo = opcoes.modoNovo;
    if (existia) {
        // Keeps every permission bit of the old file, special bits included; modoNovo applies only
        // to a new file.
        modo = st.st_mode & 07777;
        // Only root can give the file back to its owner; others keep theirs.
        if (::geteuid() == 0 && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
            // Not fatal: the content is right, only the owner differs.
        }
    }
    bool ok = ::fchmod(fd, modo) == 0 && EscreveTudo(fd, bytes);
    if (ok && existia && opcoes.avancaHora) {
        struct timespec tempos[2];
        tempos[0].tv_sec = 0;
        tempos[0].tv_nsec = UTIME_OMIT;
        // The new modification time is strictly later than the old one even if the clock lags; for
        // example an old mtime of 1000 with the clock at 1000 gives 1001, while the access time is
        // left unchanged.
        tempos[1].tv_sec = std::max<time_t>(::time(nullptr), st.st_mtim.tv_sec + 1);
        tempos[1].tv_nsec = 0;
        ok = ::futimens(fd, tempos) == 0;
    }
    // The content reaches the disk before the rename makes it visible under the destination's
    // name.
    ok = ok && ::fsync(fd) == 0;
    // errno is captured before close, which could overwrite it.
    int erro = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        erro = errno;
    }
    if (ok && ::rename(modelo.c_str(), destino.c_str()) != 0) {
        ok = false;
        erro = errno;
    }
    // The temporary file is removed, and errno is restored afterwards because unlink may change
    // it.
    if (!ok) {
        ::unlink(modelo.c_str());
        errno = erro;
        return false;
    }
    // Syncing the folder makes the rename itself durable.
    SincronizaPasta(pasta);
    return true;
}

bool EstreitaModo(const fs::path& arquivo, mode_t modo) {
    // O_NONBLOCK: a FIFO at the name does not hold the caller.
    const int fd = ::open(arquivo.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    const mode_t atual = st.st_mode & 07777;
    // Only clears bits, never adds any: for example 0664 narrowed to 0640 becomes 0640, while 0600
    // needs no fchmod. Symlinks fail at O_NOFOLLOW, and files of another owner or of another type
    // are refused.
    if (ok && (atual & ~modo) != 0) ok = ::fchmod(fd, atual & modo) == 0;
    // errno from the failing step is kept across close.
    const int erro = errno;
    ::close(fd);
    errno = erro;
    return ok;
}

void SincronizaPasta(const fs::path& pasta) {
    const int fd = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool RenomeiaSincronizado(const fs::path& temporario, const fs::path& destino) {
    // Without O_NONBLOCK a FIFO at the name would hold the caller here.
    const int fd = ::open(temporario.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    // The temporary file's content is synced before the rename exposes it, and the destination
    // folder is synced after it.
    const bool gravado = ::fsync(fd) == 0;
    const int erro = errno;
    ::close(fd);
    if (!gravado) {
        errno = erro;
        return false;
    }
    if (::rename(temporario.c_str(), destino.c_str()) != 0) return false;
    SincronizaPasta(destino.has_parent_path() ? destino.parent_path() : fs::path("."));
    return true;
}

namespace {

DataHora DeTimespec(std::int64_t segundos, std::int64_t nanos) {
    // Nanoseconds are truncated to whole milliseconds.
    return DataHoraDeSegundos(segundos, static_cast<int>(nanos / 1000000));
}

}  // namespace

bool ApagaPasta(const fs::path& pasta) {
    std::error_code ec;
    const auto st = fs::symlink_status(pasta, ec);
    // A path that does not exist counts as already removed, whereas ApagaPastaShell reports false
    // for it.
    if (st.type() == fs::file_type::not_found) return true;
    return ApagaPastaShell(pasta);
}

bool ApagaPastaShell(const fs::path& pasta) {
    std::error_code ec;
    const auto st = fs::symlink_status(pasta, ec);
    if (ec || !fs::exists(st)) return false;
    // A link to a folder is removed itself; what it points at is not ours.
    fs::remove_all(pasta, ec);
    return !ec;
}

namespace {

// A free name beside `destino`: "name (2).ext", "name (3).ext", ...
fs::path NomeLivre(const fs::path& destino, int n) {
    // For example "a/x.wav" with 3 gives "a/x (3).wav".
    return destino.parent_path() / (destino.stem().string() + " (" + std::to_string(n) + ")" +
                                    destino.extension().string());
}

// Moves `temp` to `destino` only when no file has that name; the rename that
// refuses to replace is atomic, so a file that appears meanwhile is kept.
bool RenomeiaSemSubstituir(const fs::path& temp, const fs::path& destino) {
    // RENAME_NOREPLACE fails with EEXIST instead of replacing the file, and does so in one step.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, destino.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST) return false;
    // File systems without that rename (some network shares): a hard link
    // also refuses an existing name; failing that, test then rename.
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
        if (::link(temp.c_str(), destino.c_str()) == 0) {
            ::unlink(temp.c_str());
            return true;
        }
        if (errno == EEXIST) return false;
        std::error_code ec;
        if (fs::exists(destino, ec)) {
            errno = EEXIST;
            return false;
        }
        return ::rename(temp.c_str(), destino.c_str()) == 0;
    }
    return false;
}

}  // namespace

bool CopiaArquivo(const fs::path& origem, const fs::path& destinoPedido, bool sobrescreve) {
    std::error_code ec;
    if (!fs::is_regular_file(origem, ec)) return false;
    fs::path destino = destinoPedido;
    // When the destination is an existing folder, the copy keeps the source's file name inside it.
    if (fs::is_directory(destino, ec)) destino /= origem.filename();
    const auto pasta = destino.has_parent_path() ? destino.parent_path() : fs::path(".");
    std::string modelo = (pasta / ("." + destino.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(modelo.data(), O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    const fs::path temp(modelo);
    bool ok = fs::copy_file(origem, temp, fs::copy_options::overwrite_existing, ec) && !ec;
    if (ok) {
        // Keep the source's permissions and last write time, as a copy does.
        fs::permissions(temp, fs::status(origem, ec).permissions(), ec);
        fs::last_write_time(temp, fs::last_write_time(origem, ec), ec);
        if (sobrescreve) {
            ok = ::rename(temp.c_str(), destino.c_str()) == 0;
        } else {
            ok = false;
            // Tries the name itself, then "name (2)" up to "name (9999)"; with x.wav and x (2).wav
            // taken the copy lands at x (3).wav, and any error other than a taken name stops the
            // search.
            for (int n = 1; n < 10000 && !ok; ++n) {
                ok = RenomeiaSemSubstituir(temp, n == 1 ? destino : NomeLivre(destino, n));
                if (!ok && errno != EEXIST) break;  // a real failure, not a taken name
            }
        }
    }
    if (!ok) fs::remove(temp, ec);
    return ok;
}

bool FileTimeParaData(fs::file_time_type tempo, DataHora& data) {
    try {
        const auto sys = std::chrono::file_clock::to_sys(tempo);
        const auto ms =
            std::chrono::floor<std::chrono::milliseconds>(sys).time_since_epoch().count();
        long long s = ms / 1000, resto = ms % 1000;
        // Division truncates toward zero, so a negative count is carried down: -1500 ms gives s =
        // -1 and resto = -500, corrected to s = -2 and resto = 500, which is -1.5 s.
        if (resto < 0) {
            resto += 1000;
            --s;
        }
        data = DataHoraDeSegundos(s, static_cast<int>(resto));
        return true;
    } catch (...) {
        return false;
    }
}

bool DatasArquivo(const fs::path& arquivo, DataHora& criacao, DataHora& acesso, DataHora& escrita) {
    struct statx st {};
    if (::statx(AT_FDCWD, arquivo.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return false;
    if (!S_ISREG(st.stx_mode) && !S_ISDIR(st.stx_mode)) return false;
    // The creation time falls back to the modification time when the file system does not report a
    // birth time.
    const auto& nasc = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime;
    criacao = DeTimespec(nasc.tv_sec, nasc.tv_nsec);
    acesso = DeTimespec(st.stx_atime.tv_sec, st.stx_atime.tv_nsec);
    escrita = DeTimespec(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
    return true;
}

bool AjustaDataArquivo(const fs::path& arquivo, const DataHora& data) {
    if (!DataValida(data)) return false;
    // The date is taken as local time; the access time is left as is, and a symlink is followed to
    // its target.
    const std::time_t instante = InstanteLocal(data);
    if (instante == static_cast<std::time_t>(-1)) return false;
    timespec tempos[2];
    tempos[0].tv_sec = 0;
    tempos[0].tv_nsec = UTIME_OMIT;
    tempos[1].tv_sec = instante;
    tempos[1].tv_nsec = static_cast<long>(data.milissegundo) * 1000000L;
    return ::utimensat(AT_FDCWD, arquivo.c_str(), tempos, 0) == 0;
}

namespace {

// Mount tables escape blanks and a few other bytes as \ooo.
std::string DesfazOctal(const std::string& s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        // Reads a three-digit octal escape whose first digit is 0 to 3, keeping the value within
        // one byte; for example "\040" becomes a space, and a backslash not followed by such
        // digits is kept as is.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' &&
            s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            r += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            r += s[i];
        }
    }
    return r;
}

std::string Normaliza(const std::string& caminho) {
    // Normalised and without a trailing slash, so "/mnt/x/" and "/mnt/x" compare equal.
    return SemBarraFinal(fs::path(caminho).lexically_normal().string());
}

// Mount points listed in fstab (second field) or mountinfo (fifth field).
bool Lista(const fs::path& tabela, size_t campo, const std::string& alvo) {
    std::ifstream f(tabela);
    std::string linha;
    while (std::getline(f, linha)) {
        if (linha.empty() || linha.front() == '#') continue;
        std::istringstream ss(linha);
        std::string c;
        // Reads whitespace-separated fields up to the 1-based field number; a line with fewer
        // fields leaves ss failed and does not match.
        for (size_t i = 0; i < campo && ss >> c; ++i) {
        }
        if (ss && Normaliza(DesfazOctal(c)) == alvo) return true;
    }
    return false;
}

}  // namespace

bool DiscoPronto(const std::string& unidade, const fs::path& fstab, const fs::path& mountinfo) {
    if (unidade.empty()) return false;
    std::error_code ec;
    // Empty, missing or non-folder paths are not ready.
    const std::string alvo = Normaliza(fs::absolute(unidade, ec).string());
    if (ec || !fs::is_directory(alvo, ec)) return false;
    // A mount point listed in fstab but missing from mountinfo is refused, since writing there
    // would go into the plain folder beneath the mount point.
    if (MontagemFstab(alvo, fstab) && !Montada(alvo, mountinfo)) return false;
    // Reading its entries is what the copy will do; a dead medium fails here.
    fs::directory_iterator it(alvo, ec);
    return !ec;
}

bool MontagemFstab(const std::string& pasta, const fs::path& fstab) {
    return Lista(fstab, 2, Normaliza(pasta));
}

bool Montada(const std::string& pasta, const fs::path& mountinfo) {
    return Lista(mountinfo, 5, Normaliza(pasta));
}

bool DiscoPronto(const std::string& unidade) {
    return DiscoPronto(unidade, "/etc/fstab", "/proc/self/mountinfo");
}

std::string PastaEspecial(int numero) {
    // An empty or unset HOME falls back to "/root".
    const char* home = std::getenv("HOME");
    const std::string casa = ComBarra(home && *home ? home : "/root");
    const auto xdg = [&](const char* var, const char* padrao) {
        const char* v = std::getenv(var);
        // XDG variables are used only when they hold an absolute path; otherwise the default under
        // home applies.
        return ComBarra(v && *v == '/' ? std::string(v) : casa + padrao);
    };
    const char* tmp = std::getenv("TMPDIR");
    switch (numero) {
        case 0: return casa + "Desktop/";
        case 1:
        case 2: return xdg("XDG_DATA_HOME", ".local/share") + "applications/";
        case 3: return xdg("XDG_CONFIG_HOME", ".config") + "autostart/";
        case 4: return casa;
        case 5: return xdg("XDG_CONFIG_HOME", ".config");
        case 6: return xdg("XDG_DATA_HOME", ".local/share") + "fonts/";
        case 10: return xdg("XDG_CACHE_HOME", ".cache");
        case 15: return casa + "Templates/";
        case 16: return xdg("XDG_DATA_HOME", ".local/share");
        case 17:
        case 20: return "/";
        case 18: return "/usr/lib/";
        case 19: return ComBarra(tmp && *tmp == '/' ? tmp : "/tmp");
        case 21: return "/opt/";
        case 22: return "/usr/share/";
        case 23: return "/etc/";
        // Numbers not listed give an empty string.
        default: return {};
    }
}

std::string PastaBinFirebird(const IniFile& ini) {
    const std::string pasta = ini.ReadString("Firebird", "Bin", "");
    // An empty or missing Bin key in the Firebird section gives "/usr/bin/".
    return pasta.empty() ? std::string("/usr/bin/") : ComBarra(pasta);
}

std::string PastaBinFirebird() { return PastaBinFirebird(IniFile(ArquivoVeruzaduIni())); }

bool PastaVazia(const fs::path& pasta) {
    std::error_code ec;
    fs::directory_iterator it(pasta, ec);
    // A folder that cannot be opened counts as not empty, so it is neither listed nor removed.
    return !ec && it == fs::directory_iterator();
}

void ListaPastasVazias(std::vector<std::string>& lista, const fs::path& pasta, bool recursivo) {
    // A parent is listed before its children, and the children are visited in sorted order without
    // following links to folders.
    if (PastaVazia(pasta)) lista.push_back(ComBarra(pasta.string()));
    if (!recursivo) return;
    std::error_code ec;
    std::vector<fs::path> filhas;
    for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec)) filhas.push_back(it->path());
    std::sort(filhas.begin(), filhas.end());
    for (const auto& f : filhas) ListaPastasVazias(lista, f, true);
}

// Works bottom-up, so a folder left empty once its empty children are gone is removed as well:
// with a/b/c all empty, c, then b, then a are removed, the given folder included.
void ApagaPastasVazias(const fs::path& pasta) {
    std::error_code ec;
    if (fs::is_symlink(pasta, ec) || !fs::is_directory(pasta, ec)) return;
    std::vector<fs::path> filhas;
    for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec)) filhas.push_back(it->path());
    for (const auto& f : filhas) ApagaPastasVazias(f);
    if (PastaVazia(pasta)) fs::remove(pasta, ec);
}

// Matches the mask against names only, ignoring case, and takes only regular files, not links to
// them; a folder's sorted files come before the files of its sorted subfolders.
void BuscaArquivos(std::vector<std::string>& lista, const std::string& pasta,
                   const std::string& mascara, bool recursivo) {
    const std::string base = ComBarraOuRaiz(pasta);
    std::vector<std::string> arquivos, pastas;
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), fim; !ec && it != fim; it.increment(ec)) {
        const std::string nome = it->path().filename().string();
        const auto estado = it->symlink_status(ec);
        if (ec) continue;
        if (fs::is_regular_file(estado)) {
            if (::fnmatch(mascara.c_str(), nome.c_str(), FNM_CASEFOLD) == 0)
                arquivos.push_back(nome);
        } else if (fs::is_directory(estado)) {
            pastas.push_back(nome);
        }
    }
    std::sort(arquivos.begin(), arquivos.end());
    std::sort(pastas.begin(), pastas.end());
    for (const auto& a : arquivos) lista.push_back(base + a);
    if (recursivo)
        for (const auto& p : pastas) BuscaArquivos(lista, base + p, mascara, true);
}

// Returns the last n components: "/a/b/c.wav" with 2 gives "b/c.wav". n of 0 or less gives an
// empty string, and a path with fewer than n slashes, such as "a/b" with 2, throws.
std::string RetiraParteCaminho(const std::string& caminho, int n) {
    std::size_t fim = caminho.size(), pos = std::string::npos;
    for (int i = 0; i < n; ++i) {
        pos = fim == 0 ? std::string::npos : caminho.rfind('/', fim - 1);
        if (pos == std::string::npos)
            throw std::runtime_error(
                "Caminho original é muito curto, não foi possível retirar parte do caminho.");
        fim = pos;
    }
    return n <= 0 ? std::string() : caminho.substr(pos + 1);
}

}  // namespace comum
