#pragma once
// File and folder helpers both programs share: an exclusive lock held on a
// lock file, the replacement of a whole file that a crash can never leave
// torn, copies, file dates, folder deletion, the storage-ready test and the
// well-known folders (the Firebird tools' one included), the search of a
// folder's files by mask and the tail of a path.
//
// Any thread may use them; nothing here throws except std::bad_alloc (and
// RetiraParteCaminho on a path too short, as it says). Failures
// are reported through the result (false or an empty text), with errno
// telling the cause where a system call failed.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/DataHora.h"

namespace comum {

class IniFile;

// Writes all of `s` to `fd`, going on after interruptions; false (errno set)
// when a write fails.
bool EscreveTudo(int fd, std::string_view s);

// `modo` as the process's umask lets it through, as open(O_CREAT) would give
// it: for files made under a temporary name (mkstemp makes them 0600) and then
// set to their final mode. The umask is read without changing it, so another
// thread creating a file meanwhile is not affected.
mode_t ModoPelaUmask(mode_t modo);

// Holds an exclusive flock on `arquivo` (created with `modo` when missing) for
// its lifetime; waits for other holders. Closing the descriptor releases it.
class TravaArquivo final {
  public:
    explicit TravaArquivo(const std::filesystem::path& arquivo, mode_t modo = 0644);
    TravaArquivo(const TravaArquivo&) = delete;
    TravaArquivo& operator=(const TravaArquivo&) = delete;
    ~TravaArquivo();

    bool Ok() const { return fd_ >= 0; }
    // errno of the failure when !Ok().
    int Erro() const { return erro_; }

  private:
    int fd_ = -1;
    int erro_ = 0;
};

struct OpcoesSubstituicao {
    mode_t modoNovo = 0644;  // mode of a file that did not exist yet
    // Moves the modification time at least one second past the old one, for
    // readers that notice changes by whole seconds.
    bool avancaHora = false;
};

// Writes `bytes` to a temporary file beside `destino`, flushes it to disk and
// renames it over `destino` (then flushes the folder). An existing file keeps
// its mode and, when the caller is root, its owner. On failure the old file
// is left as it was and no temporary file stays behind.
bool SubstituiArquivo(const std::filesystem::path& destino, std::string_view bytes,
                      OpcoesSubstituicao opcoes = {});

// Flushes the finished file `temporario` to disk, renames it over `destino`
// and flushes the folder, so after a power cut `destino` holds either what
// it held before or the whole new file, never a short one. False (errno set)
// when the flush or the rename fails: nothing is renamed then.
bool RenomeiaSincronizado(const std::filesystem::path& temporario,
                          const std::filesystem::path& destino);
// Flushes the folder's entries to disk (a rename in it is durable only
// then); a folder that cannot be opened is left as it is.
void SincronizaPasta(const std::filesystem::path& pasta);

// Takes from `arquivo` every right beyond `modo` (it never gains one) without
// following a link: only a plain file of this process's user is touched. False
// when there is no such file or its mode cannot be changed.
bool EstreitaModo(const std::filesystem::path& arquivo, mode_t modo);

// Deletes the folder with everything in it. True when it does not exist.
bool ApagaPasta(const std::filesystem::path& pasta);
// The same without the existence test: a missing folder gives false.
bool ApagaPastaShell(const std::filesystem::path& pasta);

// Copies one file. The data goes to a temporary name first, so a failed copy
// leaves no partial file. With `sobrescreve` an existing destination is
// replaced; without it the existing file is kept untouched and the copy gets
// a free name beside it ("name (2).ext", "name (3).ext", ...). A destination
// that is an existing folder receives the file under its own name.
bool CopiaArquivo(const std::filesystem::path& origem, const std::filesystem::path& destino,
                  bool sobrescreve);

// A file time as a calendar date-time in UTC (no conversion to local time).
bool FileTimeParaData(std::filesystem::file_time_type tempo, DataHora& data);
// Creation (birth time, or the last write time where the file system keeps
// none), last access and last write of a file, in UTC like FileTimeParaData.
bool DatasArquivo(const std::filesystem::path& arquivo, DataHora& criacao, DataHora& acesso,
                  DataHora& escrita);
// Sets the file's last write time to `data`, taken as local time.
bool AjustaDataArquivo(const std::filesystem::path& arquivo, const DataHora& data);

// Storage ready: the path is a readable folder and, when /etc/fstab names it
// as a mount point, that file system is mounted now (an unmounted mount point
// is an empty folder on the root disk, never the storage itself).
bool DiscoPronto(const std::string& unidade);
// The same with the two tables given, for tests.
bool DiscoPronto(const std::string& unidade, const std::filesystem::path& fstab,
                 const std::filesystem::path& mountinfo);
// The two halves of that mount test, for a folder written file after file
// (checked whole once, then only whether its mount points are still
// mounted): `pasta` is a mount point /etc/fstab (`fstab`) names, and it is
// mounted now (`mountinfo`, as /proc/self/mountinfo).
bool MontagemFstab(const std::string& pasta, const std::filesystem::path& fstab);
bool Montada(const std::string& pasta, const std::filesystem::path& mountinfo);

// Well-known folders by their old numbers 0-26 (desktop, documents, data,
// cache, temporary, program files, ...) mapped onto the Linux places (XDG
// folders under $HOME, /tmp, /opt, /etc); always with a trailing "/".
// Numbers without a Linux counterpart, or out of range, give "".
std::string PastaEspecial(int numero);

// Folder of the Firebird tools (gbak) with a trailing "/": [Firebird] `Bin`
// of the given configuration file when set, else "/usr/bin/".
std::string PastaBinFirebird(const IniFile& ini);
// The same with the program's VERUZADU.INI.
std::string PastaBinFirebird();

// True when the folder exists and holds no entry at all.
bool PastaVazia(const std::filesystem::path& pasta);
// Adds the folder (with a trailing "/") to `lista` when it is empty; with
// `recursivo` the same for every subfolder at any depth. Never deletes.
void ListaPastasVazias(std::vector<std::string>& lista, const std::filesystem::path& pasta,
                       bool recursivo);
// Bottom-up: every subfolder first, then the folder itself is removed when it
// has become empty. Symbolic links are never followed.
void ApagaPastasVazias(const std::filesystem::path& pasta);

// Adds to `lista` the regular files of `pasta` whose names match `mascara`
// (shell wildcards, any case), as pasta + "/" + name, sorted by name; with
// `recursivo` then those of each subfolder in name order, at any depth.
// Symbolic links are neither listed nor followed.
void BuscaArquivos(std::vector<std::string>& lista, const std::string& pasta,
                   const std::string& mascara, bool recursivo);
// The last `n` parts of a "/"-separated path ("/p/A/B/C.WAV", 3: "A/B/C.WAV");
// "" for n <= 0. Throws std::runtime_error when the path has fewer than n
// separators.
std::string RetiraParteCaminho(const std::string& caminho, int n);

}  // namespace comum
