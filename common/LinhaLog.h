#pragma once
// The one line form of every log file of both programs, and the one way
// every log and trace file is opened. Pure and thread-safe.
//
// Logs and traces may name hosts, users and numbers, so they are for the
// owner and the group: created 0640, and one found with wider rights (an
// older version's, a copy, a hand edit) is narrowed to 0640 when it is
// opened. Rights narrower than that are kept; none is ever added.
//
// The service runs as root, so a log is written only to a plain file: a link
// in its place (dangling or not) or anything but a plain file is refused,
// with one line on stderr the first time, and the caller goes on without
// that log.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/DataHora.h"

namespace comum {

// "dd/mm/yy hh:nn:ss zzz", two blanks, the text (CR/LF replaced), CR LF.
std::string LinhaLog(const DataHora& quando, std::string_view texto);

// Opens a log or trace file for writing (close-on-exec), created when
// missing and narrowed as above. `acrescenta`: every write goes to its end;
// otherwise it is emptied. The descriptor, or -1 with errno set (ELOOP for a
// refused file, which is left untouched).
int AbreArquivoLog(const std::filesystem::path& arquivo, bool acrescenta);

// Appends the bytes with one write to the file (AbreArquivoLog); the file is
// opened and closed for every call, so a line is on disk when it returns and
// an outside rotation never leaves a stale handle. False on error.
bool AcrescentaAoArquivo(const std::filesystem::path& arquivo, std::string_view linha);

// Makes `conteudo` the whole file (AbreArquivoLog). False on error.
bool GravaArquivoLog(const std::filesystem::path& arquivo, std::string_view conteudo);

}  // namespace comum
