#include "common/gbak/TrabalhoGbak.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include "common/Arquivos.h"
#include "common/PontoTeste.h"

using namespace comum;

namespace gbak {

namespace fs = std::filesystem;

namespace {

void Remove(const fs::path& arquivo) {
    std::error_code ec;
    fs::remove(arquivo, ec);
}

// The last lines of gbak's status file that say what went wrong.
std::string ErroDoStatus(const std::string& status) {
    if (status.empty()) return {};
    std::ifstream f(status);
    std::vector<std::string> erros;
    for (std::string l; std::getline(f, l);)
        if (l.find("ERROR") != std::string::npos || l.find("rror") != std::string::npos)
            erros.push_back(l);
    std::string r;
    for (std::size_t i = erros.size() > 3 ? erros.size() - 3 : 0; i < erros.size(); ++i)
        r += (r.empty() ? "" : " ") + erros[i];
    return r;
}

std::string Motivo(const RegraGbak& regra, const TvekIbGbak& gbak, const std::string& status) {
    std::string m = gbak.Motivo();
    if (!regra.explicaStatus) return m;
    const std::string s = ErroDoStatus(status);
    if (!s.empty()) m += (m.empty() ? "" : ": ") + s;
    return m;
}

void Configura(const RegraGbak& regra, TvekIbGbak& gbak, const std::string& status) {
    if (regra.configura) regra.configura(gbak, status);
}

void ApagaStatus(const RegraGbak& regra, const std::string& status) {
    if (regra.apagaStatus && !status.empty()) Remove(status);
}

// A link at a backup's name is someone else's: refused, never followed nor
// replaced.
bool LinkNoCaminho(const fs::path& arquivo, std::string& motivo) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(arquivo, ec))) return false;
    motivo = "Link recusado: " + arquivo.string();
    return true;
}

[[noreturn]] void Erro(const std::string& o_que, const fs::path& arquivo, int erro) {
    throw std::runtime_error(o_que + " " + arquivo.string() + ": " + std::strerror(erro));
}

}  // namespace

DescritorArquivo::~DescritorArquivo() { Fecha(); }

DescritorArquivo& DescritorArquivo::operator=(DescritorArquivo&& outro) noexcept {
    if (this != &outro) {
        Fecha();
        fd_ = std::exchange(outro.fd_, -1);
    }
    return *this;
}

void DescritorArquivo::Fecha() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

PontoPausa PausaDoAmbiente() {
    return [](std::string_view ponto) { PausaNoPonto("VERUZADU_PAUSA_BACKUP", ponto); };
}

bool GravaBackup(const RegraGbak& regra, const std::string& status, const std::string& banco,
                 const fs::path& temporario, const fs::path& final, const PontoPausa& pausa,
                 std::string& motivo, DescritorArquivo* escrito) {
    if (LinkNoCaminho(temporario, motivo) || LinkNoCaminho(final, motivo)) return false;
    Remove(temporario);  // a leftover of an interrupted run
    if (pausa) pausa("backup");
    // Made here, only where nothing stands, without following a link, and
    // handed to gbak open: whatever another user puts at the name meanwhile
    // is never written through. Its own user's alone until it is whole.
    const int fd =
        ::open(temporario.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int erro = errno;
        if (!LinkNoCaminho(temporario, motivo))
            motivo = "não foi possível criar " + temporario.string() + ": " + std::strerror(erro);
        return false;
    }
    TvekIbGbak gbak(regra.variante);
    bool ok = false;
    try {
        Configura(regra, gbak, status);
        gbak.DataBaseFiles.Add().FileName = banco;
        ok = gbak.Backup(fd);
        if (!ok) motivo = Motivo(regra, gbak, status);
    } catch (const GbakErro& e) {
        motivo = e.what();
    }
    // The owner's and the group's, whatever umask the process has.
    if (ok && ::fchmod(fd, ModoPelaUmask(0640)) != 0) {
        ok = false;
        motivo = "não foi possível proteger " + temporario.string() + ": " + std::strerror(errno);
    }
    DescritorArquivo aberto(fd);
    // On the disk before it takes the day's name: a power cut never leaves
    // that name on a short file.
    if (ok && !RenomeiaSincronizado(temporario, final)) {
        ok = false;
        motivo = "não foi possível renomear " + temporario.string() + ": " + std::strerror(errno);
    }
    if (ok && escrito) *escrito = std::move(aberto);
    if (!ok)
        Remove(temporario);
    else
        ApagaStatus(regra, status);
    return ok;
}

DescritorArquivo AbreBackup(const fs::path& arquivo, bool& ausente, std::string& motivo) {
    ausente = false;
    // Non-blocking: a FIFO planted at the name must not hold the open.
    DescritorArquivo d(::open(arquivo.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!d.Aberto()) {
        const int erro = errno;
        ausente = erro == ENOENT;
        if (!LinkNoCaminho(arquivo, motivo))
            motivo = "não foi possível abrir " + arquivo.string() + ": " + std::strerror(erro);
        return {};
    }
    struct stat st {};
    if (::fstat(d.Fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
        ausente = true;
        motivo = "não é um arquivo: " + arquivo.string();
        return {};
    }
    const int flags = ::fcntl(d.Fd(), F_GETFL);
    if (flags >= 0) ::fcntl(d.Fd(), F_SETFL, flags & ~O_NONBLOCK);
    return d;
}

namespace {

// gbak -c into `novo`, of the backup named `origem` or, with `entrada` >= 0,
// read from that descriptor.
bool Restaura(const RegraGbak& regra, const std::string& status, const std::string& origem,
              int entrada, const std::string& novo, std::string& motivo) {
    TvekIbGbak gbak(regra.variante);
    try {
        Configura(regra, gbak, status);
        gbak.opRestore.RestoreType = TRestoreType::rtCreate;
        gbak.RestoreFiles.Add().FileName = origem;
        gbak.DataBaseFiles.Add().FileName = novo;
        const bool ok = entrada >= 0                              ? gbak.RestoreDe(entrada)
                        : regra.variante == VarianteGbak::Console ? gbak.Restore(regra.completo)
                                                                  : gbak.Restore();
        if (ok) {
            ApagaStatus(regra, status);
            return true;
        }
        motivo = Motivo(regra, gbak, status);
    } catch (const GbakErro& e) {
        motivo = e.what();
    }
    return false;
}

}  // namespace

bool RestauraEmNovo(const RegraGbak& regra, const std::string& status, const std::string& origem,
                    const std::string& novo, std::string& motivo) {
    return Restaura(regra, status, origem, -1, novo, motivo);
}

bool RestauraEmNovo(const RegraGbak& regra, const std::string& status,
                    const DescritorArquivo& origem, const std::string& novo, std::string& motivo) {
    if (!origem.Aberto() || ::lseek(origem.Fd(), 0, SEEK_SET) != 0) {
        motivo = "backup a restaurar não está aberto";
        return false;
    }
    return Restaura(regra, status, "stdin", origem.Fd(), novo, motivo);
}

bool CopiaBanco(const RegraGbak& regra, const std::string& statusOrigem,
                const std::string& statusDestino, const std::string& origem,
                const std::string& destino, std::string& motivo) {
    TvekIbGbak backup(regra.variante), restauracao(regra.variante);
    try {
        Configura(regra, backup, statusOrigem);
        backup.opBackup.GarbageCollect = true;  // gbak's -g: no garbage collection
        backup.DataBaseFiles.Add().FileName = origem;
        Configura(regra, restauracao, statusDestino);
        restauracao.opRestore.RestoreType = TRestoreType::rtCreate;
        restauracao.DataBaseFiles.Add().FileName = destino;
        if (backup.BackupRestore(restauracao, regra.completo)) {
            ApagaStatus(regra, statusOrigem);
            ApagaStatus(regra, statusDestino);
            return true;
        }
        // The restore's own failure says more than a backup cut short by it.
        const std::string mr = Motivo(regra, restauracao, statusDestino);
        const std::string mb = Motivo(regra, backup, statusOrigem);
        motivo = !mr.empty() ? mr : mb;
        if (!mr.empty() && !mb.empty()) motivo += " (backup: " + mb + ")";
    } catch (const GbakErro& e) {
        motivo = e.what();
    }
    return false;
}

bool TrocaBanco(const fs::path& viva, const fs::path& novo, const fs::path& bak,
                const PontoPausa& pausa, std::string& motivo) {
    std::error_code ec;
    if (!fs::is_regular_file(novo, ec)) {
        motivo = "arquivo restaurado ausente: " + novo.string();
        return false;
    }
    // The earlier `bak` may be the only copy of a database a wrong swap
    // replaced: it goes only once the new file holds the live name. Until
    // then the live file's second name is `bak` + ".novo", a leftover of
    // our own.
    const fs::path bakNovo = bak.string() + ".novo";
    fs::remove(bakNovo, ec);
    if (ec) {
        motivo = "não foi possível remover " + bakNovo.string() + ": " + ec.message();
        return false;
    }
    // A second name for the live file, not a rename: the live name never
    // stands empty, whenever the process may be killed.
    const bool temViva = fs::exists(viva, ec);
    if (temViva) {
        fs::create_hard_link(viva, bakNovo, ec);
        if (ec) {
            motivo = "não foi possível criar " + bakNovo.string() + ": " + ec.message();
            return false;
        }
    }
    if (pausa) pausa("troca");
    fs::rename(novo, viva, ec);
    if (ec) {
        motivo = "não foi possível renomear " + novo.string() + ": " + ec.message();
        fs::remove(bakNovo, ec);
        return false;
    }
    if (pausa) pausa("trocado");
    if (temViva) {
        fs::rename(bakNovo, bak, ec);
        // The new database is in place: a copy of the old one left under
        // its temporary name is only reported.
        if (ec) motivo = "não foi possível renomear " + bakNovo.string() + ": " + ec.message();
    }
    SincronizaPasta(viva.parent_path());
    return true;
}

// ---- RegistroPendente ----

RegistroPendente::RegistroPendente(fs::path arquivo, std::string secao)
    : arquivo_(std::move(arquivo)), secao_(std::move(secao)) {}

void RegistroPendente::Grava(const Campos& campos) const {
    std::string s;
    if (!secao_.empty()) s += "[" + secao_ + "]\n";
    for (const auto& [chave, valor] : campos) {
        // Names never hold a line break (server paths checked on the way in).
        if (valor.find_first_of("\r\n") != std::string::npos)
            throw std::runtime_error("Valor inválido no registro " + arquivo_.string() + ": " +
                                     chave);
        s += chave + '=' + valor + '\n';
    }

    const fs::path temp = arquivo_.string() + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) Erro("Não foi possível criar", temp, errno);
    const char* p = s.data();
    std::size_t falta = s.size();
    while (falta > 0) {
        const ssize_t n = ::write(fd, p, falta);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int e = errno;
            ::close(fd);
            Erro("Erro ao gravar", temp, e);
        }
        p += n;
        falta -= std::size_t(n);
    }
    if (::fsync(fd) != 0) {
        const int e = errno;
        ::close(fd);
        Erro("Erro ao gravar", temp, e);
    }
    if (::close(fd) != 0) Erro("Erro ao gravar", temp, errno);
    if (::rename(temp.c_str(), arquivo_.c_str()) != 0)
        Erro("Não foi possível renomear", temp, errno);
    SincronizaPasta(arquivo_.parent_path());
}

std::optional<RegistroPendente::Campos> RegistroPendente::Le() const {
    if (!Existe()) return std::nullopt;
    std::ifstream f(arquivo_);
    if (!f) Erro("Não foi possível abrir", arquivo_, errno);
    Campos campos;
    for (std::string l; std::getline(f, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (!l.empty() && l.front() == '[') continue;
        const auto igual = l.find('=');
        if (igual == std::string::npos) continue;
        campos.emplace_back(l.substr(0, igual), l.substr(igual + 1));
    }
    return campos;
}

bool RegistroPendente::Existe() const {
    std::error_code ec;
    return fs::exists(arquivo_, ec);
}

void RegistroPendente::Apaga() const { Remove(arquivo_); }

}  // namespace gbak
