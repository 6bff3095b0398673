#pragma once
// The database work made of gbak runs that the service's backups and the
// console's migration share:
//
// - a backup written under a temporary name, flushed to disk and renamed
//   over its final name only after gbak succeeded, so a cut backup (or one a
//   power cut caught in the page cache) never stands under the final name
//   and an earlier one survives a failure;
// - a restore into a new database (gbak -c: the target must not exist);
// - a copy of one database into a new one through a piped gbak pair (backup
//   to stdout, restore from stdin, no file in between);
// - the swap of a database file on this computer: the live file linked to a
//   ".BAK" name, the new file renamed over the live name, so the live name
//   holds the old or the complete new database at every moment;
// - the record of unfinished work: a small file written atomically, read by
//   the next start of a process killed half-way to put things right.
//
// How each gbak is set up (account, options, status file) and how much of
// its status file a failure reports is the caller's: RegraGbak.
//
// Every function may be called from any thread; runs on the same database
// must not go on at once. Nothing here throws except std::bad_alloc and the
// record's std::runtime_error: failures come back as false with the reason in
// `motivo`.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/gbak/vekIbGbak.h"

namespace gbak {

struct RegraGbak {
    VarianteGbak variante = VarianteGbak::Servico;
    // Console restores only: see TvekIbGbak::Restore(bool).
    bool completo = false;
    // Sets the account and options of a new gbak; `status` is its status
    // file (empty: none).
    std::function<void(TvekIbGbak&, const std::string& status)> configura;
    // A failure's reason also quotes the error lines of the status file.
    bool explicaStatus = false;
    // The status file of a successful run is removed.
    bool apagaStatus = false;
};

// Called at the named points of a backup, restore or swap ("backup",
// "restauracao", "troca", and "trocado" once the new file holds the live
// name); the default does nothing unless the environment
// variable VERUZADU_PAUSA_BACKUP names a folder: it then creates the file
// <folder>/<point> and waits (at most five minutes) for <folder>/<point>.segue,
// so an outside test can act at that moment.
using PontoPausa = std::function<void(std::string_view)>;
PontoPausa PausaDoAmbiente();

// An open file descriptor, closed with the object.
class DescritorArquivo final {
  public:
    DescritorArquivo() = default;
    explicit DescritorArquivo(int fd) : fd_(fd) {}
    ~DescritorArquivo();
    DescritorArquivo(DescritorArquivo&& outro) noexcept : fd_(std::exchange(outro.fd_, -1)) {}
    DescritorArquivo& operator=(DescritorArquivo&& outro) noexcept;
    DescritorArquivo(const DescritorArquivo&) = delete;
    DescritorArquivo& operator=(const DescritorArquivo&) = delete;

    int Fd() const { return fd_; }
    bool Aberto() const { return fd_ >= 0; }
    void Fecha();

  private:
    int fd_ = -1;
};

// gbak -b of `banco` (path on the server) to `temporario`, flushed to disk
// and renamed over `final` after success; a failure removes `temporario` and
// leaves any earlier `final` as it was. `temporario` is made anew (never
// through a link) and handed to gbak open; the backup is readable by its
// owner and group only, whatever the umask. A link at either name is refused.
// `escrito`, when given, keeps the backup written open after a success: a
// restore of it reads that file, whatever stands under its name by then.
bool GravaBackup(const RegraGbak& regra, const std::string& status, const std::string& banco,
                 const std::filesystem::path& temporario, const std::filesystem::path& final,
                 const PontoPausa& pausa, std::string& motivo, DescritorArquivo* escrito = nullptr);

// The backup a restore is asked for, opened once for reading without
// following a link: a link is refused ("Link recusado: " + its name), and so
// is anything but a regular file. `ausente`: nothing stands at the name.
DescritorArquivo AbreBackup(const std::filesystem::path& arquivo, bool& ausente,
                            std::string& motivo);

// gbak -c of the backup `origem` into `novo` (path on the server, not existing).
bool RestauraEmNovo(const RegraGbak& regra, const std::string& status, const std::string& origem,
                    const std::string& novo, std::string& motivo);
// The same from the open backup `origem`, read from its start.
bool RestauraEmNovo(const RegraGbak& regra, const std::string& status,
                    const DescritorArquivo& origem, const std::string& novo, std::string& motivo);

// The server's `origem` into the new `destino` through a piped gbak pair, for
// a copy no kept file is needed of. The origin is one restored by us: the
// backup collects no garbage on the way. Each gbak has its own status file.
bool CopiaBanco(const RegraGbak& regra, const std::string& statusOrigem,
                const std::string& statusDestino, const std::string& origem,
                const std::string& destino, std::string& motivo);

// `novo` over the live name; the live file becomes `bak`, replacing an
// earlier `bak` only after `novo` took the live name (until then it is linked
// as `bak` + ".novo", which a killed swap leaves behind). A missing live file
// is simply replaced.
bool TrocaBanco(const std::filesystem::path& viva, const std::filesystem::path& novo,
                const std::filesystem::path& bak, const PontoPausa& pausa, std::string& motivo);

// The record of work that must not be left half done: "key=value" lines,
// under an optional "[section]" line (the layout of an INI file). Written
// atomically (a temporary file, fsync, rename, fsync of the folder), so a
// reader finds the previous record or the new one, never a mix.
class RegistroPendente final {
  public:
    using Campos = std::vector<std::pair<std::string, std::string>>;

    explicit RegistroPendente(std::filesystem::path arquivo, std::string secao = {});

    // Throws std::runtime_error when it cannot be written or a value holds a
    // line break.
    void Grava(const Campos& campos) const;
    // Nothing for an absent file; throws std::runtime_error for one that
    // cannot be opened. Fields in the order written.
    std::optional<Campos> Le() const;
    bool Existe() const;
    void Apaga() const;
    const std::filesystem::path& Arquivo() const { return arquivo_; }

  private:
    std::filesystem::path arquivo_;
    std::string secao_;
};

}  // namespace gbak
