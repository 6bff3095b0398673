/*
 * Controls the service either through systemctl or, without systemd, by starting its executable
 * directly and watching it. The pid-file mode counts the service as running only when three things
 * agree: the pid file, the holder of the write lock on the folder's lock file, and that process's
 * executable named pelmoran. ExecutaComSaida runs each systemctl call and captures its output
 * through a temporary file. CriaServiceControl picks the mode once, from whether
 * /run/systemd/system exists.
 */
#include "common/ServiceControl.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "common/Processos.h"

namespace comum {

namespace {

// Runs a program and returns its exit code, with what it printed in `saida`;
// -1 when it could not be started or did not exit by itself.
int ExecutaComSaida(const std::vector<std::string>& args, std::string& saida) {
    // mkstemp creates a unique empty file. It is closed at once because the child opens it by
    // name, truncating it, and the text is read back by name afterwards.
    char modelo[] = "/tmp/veruzadu-saida.XXXXXX";
    const int fd = mkstemp(modelo);
    if (fd < 0) return -1;
    close(fd);
    OpcoesProcesso opcoes;
    opcoes.saida = modelo;
    const ResultadoProcesso r = ExecutaProcesso(args, opcoes);
    {
        std::ifstream f(modelo);
        saida.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    unlink(modelo);
    // A signal or an expired limit counts as failure, not as an exit code; the default options set
    // no limit, so the wait has no end.
    return r.iniciado && r.sinal == 0 && !r.tempoEsgotado ? r.codigoSaida : -1;
}

// Signal 0 only checks the pid. EPERM means the process exists under another user, and a zombie
// also passes this check.
bool ProcessoVivo(int pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

std::filesystem::path CaminhoPid(const std::filesystem::path& pasta) { return pasta / kArquivoPid; }

std::filesystem::path CaminhoTrava(const std::filesystem::path& pasta) {
    return pasta / kArquivoTrava;
}

// Whether the process runs the service's program (its executable's name).
bool ExecutaPelmoran(int pid) {
    std::error_code ec;
    std::string exe =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
    if (ec) return false;
    // A program replaced on disk while it runs (a rebuild, an upgrade).
    const std::string apagado = " (deleted)";
    // Example: "/opt/svc/pelmoran (deleted)" becomes "/opt/svc/pelmoran". The size check leaves a
    // path made only of the suffix unchanged.
    if (exe.size() > apagado.size() && exe.ends_with(apagado))
        exe.resize(exe.size() - apagado.size());
    return std::filesystem::path(exe).filename() == "pelmoran";
}

}  // namespace

const char* NomeEstadoServico(EstadoServico e) {
    switch (e) {
        case EstadoServico::NaoInstalado: return "não instalado";
        case EstadoServico::Parado: return "parado";
        case EstadoServico::Iniciando: return "iniciando";
        case EstadoServico::Executando: return "em execução";
        case EstadoServico::Parando: return "parando";
    }
    return "";
}

// ---- pid file kept by the service ----

int LeArquivoPid(const std::filesystem::path& pasta) {
    std::ifstream f(CaminhoPid(pasta));
    long pid = 0;
    // Only the leading number is read. A missing file, text, zero, a negative value or one above
    // INT_MAX all give 0.
    if (!(f >> pid) || pid <= 0 || pid > 0x7fffffff) return 0;
    return static_cast<int>(pid);
}

int PidDonoTrava(const std::filesystem::path& pasta) {
    const int fd = open(CaminhoTrava(pasta).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    // A zero start and length cover the whole file. F_GETLK reports the pid of a process whose
    // lock would conflict with a write lock there, or F_UNLCK when none would.
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    const int r = fcntl(fd, F_GETLK, &l);
    close(fd);
    if (r != 0 || l.l_type == F_UNLCK) return 0;
    return l.l_pid;
}

int PidServicoEmExecucao(const std::filesystem::path& pasta) {
    const int pid = LeArquivoPid(pasta);
    // Example: the file says 1234, 1234 holds the lock and /proc/1234/exe ends in pelmoran, so the
    // answer is 1234. A reused pid does not hold the lock, so it gives 0.
    if (pid == 0 || PidDonoTrava(pasta) != pid) return 0;
    return ExecutaPelmoran(pid) ? pid : 0;
}

// ---- systemd ----

ServiceControlSystemd::ServiceControlSystemd(std::string unidade) : unidade_(std::move(unidade)) {}

EstadoServico ServiceControlSystemd::Consulta() {
    std::string saida;
    // A systemctl run that fails or is killed gives Parado, not an error.
    if (ExecutaComSaida(
            {"systemctl", "show", unidade_ + ".service", "-p", "LoadState", "-p", "ActiveState"},
            saida) != 0)
        return EstadoServico::Parado;
    // LoadState is checked first, so an unknown unit is never judged by its ActiveState;
    // "reloading" counts as running.
    if (saida.find("LoadState=not-found") != std::string::npos) return EstadoServico::NaoInstalado;
    if (saida.find("ActiveState=active") != std::string::npos ||
        saida.find("ActiveState=reloading") != std::string::npos)
        return EstadoServico::Executando;
    if (saida.find("ActiveState=activating") != std::string::npos) return EstadoServico::Iniciando;
    if (saida.find("ActiveState=deactivating") != std::string::npos) return EstadoServico::Parando;
    return EstadoServico::Parado;
}

bool ServiceControlSystemd::Inicia(std::string& erro) {
    std::string saida;
    if (ExecutaComSaida({"systemctl", "start", unidade_ + ".service"}, saida) == 0) return true;
    erro = "Não foi possível iniciar o serviço " + unidade_;
    return false;
}

bool ServiceControlSystemd::Para(std::string& erro) {
    std::string saida;
    if (ExecutaComSaida({"systemctl", "stop", unidade_ + ".service"}, saida) == 0) return true;
    erro = "Não foi possível parar o serviço " + unidade_;
    return false;
}

// ---- pid file ----

ServiceControlPidFile::ServiceControlPidFile(std::filesystem::path executavel,
                                             std::filesystem::path pastaPrograma,
                                             std::chrono::milliseconds limiteInicio,
                                             std::chrono::milliseconds limiteParada)
    : executavel_(std::move(executavel)), pasta_(std::move(pastaPrograma)),
      limiteInicio_(limiteInicio), limiteParada_(limiteParada) {}

// The service outlives the object that started it.
ServiceControlPidFile::~ServiceControlPidFile() { filho_.Solta(); }

// Collecting our own child once it has ended keeps its zombie from passing ProcessoVivo, and
// leaves filho_.Pid() at -1.
void ServiceControlPidFile::ColheFilho() {
    int status = 0;
    filho_.Terminou(status);
}

int ServiceControlPidFile::PidAtivo() {
    ColheFilho();
    // Only a pid that holds the folder's instance lock and runs the service's
    // program counts: a stale file (a reused pid) is never signalled.
    return PidServicoEmExecucao(pasta_);
}

EstadoServico ServiceControlPidFile::Consulta() {
    if (access(executavel_.c_str(), X_OK) != 0) return EstadoServico::NaoInstalado;
    if (PidAtivo() != 0) return EstadoServico::Executando;
    // Our child is still alive but does not yet hold the lock and the pid file, so the service is
    // starting.
    if (filho_.Pid() > 0 && ProcessoVivo(filho_.Pid())) return EstadoServico::Iniciando;
    return EstadoServico::Parado;
}

bool ServiceControlPidFile::Inicia(std::string& erro) {
    if (access(executavel_.c_str(), X_OK) != 0) {
        erro = "Serviço não instalado: " + executavel_.string();
        return false;
    }
    if (PidAtivo() != 0) return true;

    const std::string exe = executavel_.string();
    OpcoesProcesso opcoes;
    opcoes.ambiente = {"VERUZADU_HOME=" + pasta_.string()};
    opcoes.saida = "/dev/null";
    // Its own session puts it outside our terminal and out of reach of signals sent to our process
    // group.
    opcoes.novaSessao = true;
    // One started earlier that never wrote its pid file keeps running.
    filho_.Solta();
    // A bare name means the file in the current folder, never one in PATH.
    filho_ = ProcessoFilho({exe.find('/') == std::string::npos ? "./" + exe : exe}, opcoes);
    if (!filho_.Iniciado()) {
        erro = "Não foi possível iniciar " + exe + ": " + std::strerror(filho_.Erro());
        return false;
    }
    const int pid = filho_.Pid();

    // Polls every 50 ms until the pid file names the new child. An early end is reported with its
    // exit code, or -1 when a signal ended it or its status was lost.
    const auto prazo = std::chrono::steady_clock::now() + limiteInicio_;
    while (std::chrono::steady_clock::now() < prazo) {
        if (LeArquivoPid(pasta_) == pid) return true;
        int status = 0;
        if (filho_.Terminou(status)) {
            erro = "O serviço terminou ao iniciar (código " +
                   std::to_string(status != ProcessoFilho::StatusPerdido && WIFEXITED(status)
                                      ? WEXITSTATUS(status)
                                      : -1) +
                   ")";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    erro = "O serviço não respondeu ao iniciar";
    return false;
}

bool ServiceControlPidFile::Para(std::string& erro) {
    // codigoSaida_ stays -1 unless the process stopped is our own child and it exits by itself.
    codigoSaida_ = -1;
    const int pid = PidAtivo();
    if (pid == 0) return true;
    // SIGTERM goes to the pid alone, not to its group.
    if (kill(pid, SIGTERM) != 0) {
        erro = "Não foi possível parar o serviço: " + std::string(std::strerror(errno));
        return false;
    }
    const auto prazo = std::chrono::steady_clock::now() + limiteParada_;
    while (std::chrono::steady_clock::now() < prazo) {
        int status = 0;
        // Our own child is checked through filho_, which also reaps it; any other process is
        // checked with ProcessoVivo, since it is not ours to collect.
        if (pid == filho_.Pid()) {
            if (filho_.Terminou(status)) {
                if (status != ProcessoFilho::StatusPerdido && WIFEXITED(status))
                    codigoSaida_ = WEXITSTATUS(status);
                return true;
            }
        } else if (!ProcessoVivo(pid)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    erro = "O serviço não parou no tempo limite";
    return false;
}

std::unique_ptr<ServiceControl> CriaServiceControl(const std::filesystem::path& executavel,
                                                   const std::filesystem::path& pastaPrograma) {
    std::error_code ec;
    // /run/systemd/system exists only when systemd is the running init; otherwise the pid-file
    // mode is used.
    if (std::filesystem::is_directory("/run/systemd/system", ec))
        return std::make_unique<ServiceControlSystemd>();
    return std::make_unique<ServiceControlPidFile>(executavel, pastaPrograma);
}

}  // namespace comum
