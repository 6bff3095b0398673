#include "common/LinhaLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/Arquivos.h"

namespace comum {

namespace {

constexpr mode_t kModoLog = 0640;

bool EscreveEFecha(int fd, std::string_view bytes) {
    if (fd < 0) return false;
    bool ok = EscreveTudo(fd, bytes);
    if (::close(fd) != 0) ok = false;
    return ok;
}

}  // namespace

std::string LinhaLog(const DataHora& quando, std::string_view texto) {
    std::string linha = FormataDataHora(quando, "dd/mm/yy hh:nn:ss zzz");
    linha += "  ";
    for (char c : texto) linha += (c == '\r' || c == '\n') ? ' ' : c;
    linha += "\r\n";
    return linha;
}

int AbreArquivoLog(const std::filesystem::path& arquivo, bool acrescenta) {
    const int fd =
        ::open(arquivo.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (acrescenta ? O_APPEND : O_TRUNC),
               kModoLog);
    if (fd < 0) return -1;
    struct stat st {};
    // A file we cannot narrow (someone else's) is still written: losing the
    // line would not make it any less open.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777 & ~kModoLog) != 0)
        (void)::fchmod(fd, st.st_mode & kModoLog);
    return fd;
}

bool AcrescentaAoArquivo(const std::filesystem::path& arquivo, std::string_view linha) {
    return EscreveEFecha(AbreArquivoLog(arquivo, true), linha);
}

bool GravaArquivoLog(const std::filesystem::path& arquivo, std::string_view conteudo) {
    return EscreveEFecha(AbreArquivoLog(arquivo, false), conteudo);
}

}  // namespace comum
