#include "common/LinhaLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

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

// One line on stderr for each log refused, the first time only: a refused
// log of a busy run would otherwise repeat it for every line.
void AvisaRecusa(const std::filesystem::path& arquivo) {
    static std::mutex trava;
    static std::set<std::string> avisados;
    {
        std::lock_guard<std::mutex> lock(trava);
        if (!avisados.insert(arquivo.string()).second) return;
    }
    std::fprintf(stderr, "%s: log recusado (link): %s\n", program_invocation_short_name,
                 arquivo.c_str());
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
    // O_NOFOLLOW: a link in the log's place is not followed (created or not,
    // its target is never touched); O_NONBLOCK: a FIFO there cannot hold the
    // writer; anything but a plain file is refused below.
    const int fd = ::open(arquivo.c_str(),
                          O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK |
                              (acrescenta ? O_APPEND : 0),
                          kModoLog);
    if (fd < 0) {
        if (errno == ELOOP) AvisaRecusa(arquivo);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        AvisaRecusa(arquivo);
        errno = ELOOP;
        return -1;
    }
    // Emptied only now that it is known to be a plain file.
    if (!acrescenta && ::ftruncate(fd, 0) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    // A file we cannot narrow (someone else's) is still written: losing the
    // line would not make it any less open.
    if ((st.st_mode & 07777 & ~kModoLog) != 0) (void)::fchmod(fd, st.st_mode & kModoLog);
    return fd;
}

bool AcrescentaAoArquivo(const std::filesystem::path& arquivo, std::string_view linha) {
    return EscreveEFecha(AbreArquivoLog(arquivo, true), linha);
}

bool GravaArquivoLog(const std::filesystem::path& arquivo, std::string_view conteudo) {
    return EscreveEFecha(AbreArquivoLog(arquivo, false), conteudo);
}

}  // namespace comum
