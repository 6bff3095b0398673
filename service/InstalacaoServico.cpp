/*
 * Builds the systemd unit text for the recording service, then installs or removes it.
 * TextoUnidade turns an OpcoesUnidadeServico into the [Unit], [Service] and [Install] sections,
 * quoting the executable and the program folder. InstalaServico may first ask whether to drop the
 * Firebird dependency, then writes that text to a temporary file and renames it onto the unit
 * path. It reloads and enables the unit only when systemd runs and the folder is
 * /etc/systemd/system. DesinstalaServico disables the unit first, removes the file, then reloads.
 */
#include "service/InstalacaoServico.h"

#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>

#include "common/Processos.h"
#include "common/ServiceControl.h"

using namespace comum;

namespace servico {

namespace {

// This is the directory systemd creates when it runs the system; with the error_code overload, an
// error while checking reads as absent.
bool SystemdAtivo() {
    std::error_code ec;
    return std::filesystem::is_directory("/run/systemd/system", ec);
}

// Arguments go as a vector, not through a shell, so the unit name stays one argument; callers
// treat 0 as success.
int Systemctl(const std::string& acao, const std::string& unidade = "") {
    std::vector<std::string> args{"systemctl", acao};
    if (!unidade.empty()) args.push_back(unidade);
    return ExecutaEAguarda(args);
}

// With the default options this is /etc/systemd/system/ plus kNomeServico plus ".service".
std::filesystem::path ArquivoUnidade(const OpcoesUnidadeServico& o) {
    return o.pastaUnidades / (std::string(kNomeServico) + ".service");
}

// systemd unquotes Environment= values; quote and escape so any folder name survives.
std::string EntreAspas(const std::string& s) {
    std::string r = "\"";
    // Example: the value x"y%z becomes "x\"y%%z" with its outer quotes.
    for (char c : s) {
        if (c == '"' || c == '\\') r += '\\';
        if (c == '%') r += '%';
        r += c;
    }
    return r + "\"";
}

// An ExecStart= word: quoted, so blanks stay inside it; "%" would start a
// specifier and is doubled.
std::string PalavraComando(const std::string& s) {
    // Example: /opt/my app/prog becomes "/opt/my app/prog", one word despite the blank.
    std::string r = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') r += '\\';
        if (c == '%') r += '%';
        r += c;
    }
    return r + "\"";
}

}  // namespace

bool FirebirdInstalado() {
    std::error_code ec;
    // Any one of these paths counts as installed; an error while checking counts as absent.
    for (const char* p : {"/usr/sbin/firebird", "/lib/systemd/system/firebird3.0.service",
                          "/etc/systemd/system/firebird3.0.service", "/etc/init.d/firebird3.0"})
        if (std::filesystem::exists(p, ec)) return true;
    return false;
}

std::string TextoUnidade(const OpcoesUnidadeServico& o) {
    std::ostringstream u;
    u << "[Unit]\n"
      << "Description=" << kNomeExibicaoServico << "\n";
    // After= alone orders but does not pull the network-online target in.
    if (o.dependeFirebird)
        u << "Wants=network-online.target firebird3.0.service\n"
          << "After=network-online.target firebird3.0.service\n";
    else
        u << "Wants=network-online.target\n"
          << "After=network-online.target\n";
    u << "\n[Service]\n"
      << "Type=simple\n"
      << "ExecStart=" << PalavraComando(o.executavel.string()) << "\n";
    // The whole NAME=value assignment is quoted, so the folder may hold blanks or quotes; with an
    // empty folder no Environment= line is written.
    if (!o.pastaPrograma.empty())
        u << "Environment=" << EntreAspas("VERUZADU_HOME=" + o.pastaPrograma) << "\n";
    u << "Restart=on-failure\n"
      << "RestartSec=30\n"
      // Exit code 3: the loop ended on a restore that cannot run; a restart
      // would only repeat it.
      << "RestartPreventExitStatus=3\n"
      // A database restore runs inside a stop request's pass: give it room.
      << "TimeoutStopSec=2h\n"
      << "KillSignal=SIGTERM\n"
      << "\n[Install]\n"
      << "WantedBy=multi-user.target\n";
    return u.str();
}

int InstalaServico(OpcoesUnidadeServico o, std::istream& entrada, std::ostream& saida) {
    // The question is asked only when the dependency was requested and no server was found; the
    // answer changes only this copy of the options.
    if (o.dependeFirebird && !FirebirdInstalado()) {
        saida << "O Serviço de Gravação depende do Firebird, o qual não foi detectado.\n\n"
              << "Deseja remover esta verificação de dependência ? [s/N] " << std::flush;
        std::string resposta;
        std::getline(entrada, resposta);
        // Only an answer starting with s, S, y or Y drops the dependency; an empty line or end of
        // input keeps it.
        if (!resposta.empty() &&
            (resposta[0] == 's' || resposta[0] == 'S' || resposta[0] == 'y' || resposta[0] == 'Y'))
            o.dependeFirebird = false;
        saida << "\n";
    }
    const auto destino = ArquivoUnidade(o);
    std::error_code ec;
    // A failure here is not reported on its own; it shows up as the write failure below.
    std::filesystem::create_directories(o.pastaUnidades, ec);
    // Writing beside the target and renaming means the unit path never holds a half-written file,
    // and an existing unit is replaced in one step.
    const auto temp = destino.string() + ".tmp";
    {
        std::ofstream f(temp, std::ios::trunc);
        f << TextoUnidade(o);
        // Checked after writing, so a file that could not be opened also ends here; the stream
        // closes at the end of the block, before the rename.
        if (!f) {
            saida << "Não foi possível gravar " << destino.string() << "\n";
            return 1;
        }
    }
    std::filesystem::rename(temp, destino, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        saida << "Não foi possível gravar " << destino.string() << ": " << ec.message() << "\n";
        return 1;
    }
    saida << "Unidade gravada: " << destino.string() << "\n";
    // Other folders, or a host without systemd, get only the file; systemctl is never run for
    // them.
    if (SystemdAtivo() && o.pastaUnidades == "/etc/systemd/system") {
        // The reload's result is not checked; a failed enable returns 1 while the written unit
        // stays in place.
        Systemctl("daemon-reload");
        if (Systemctl("enable", std::string(kNomeServico) + ".service") != 0) {
            saida << "systemctl enable falhou\n";
            return 1;
        }
        saida << "Serviço habilitado para iniciar com o sistema.\n";
    } else {
        saida << "systemd não está em execução: a unidade foi apenas gravada.\n";
    }
    return 0;
}

int DesinstalaServico(const OpcoesUnidadeServico& o, std::ostream& saida) {
    const auto destino = ArquivoUnidade(o);
    const bool comSystemd = SystemdAtivo() && o.pastaUnidades == "/etc/systemd/system";
    // Disabling runs while the unit file still exists; its result is ignored, so an unknown unit
    // does not stop the removal.
    if (comSystemd) Systemctl("disable", std::string(kNomeServico) + ".service");
    std::error_code ec;
    // remove gives false both for a missing file (ec clear: reported as not installed, exit 0) and
    // for an error (exit 1).
    if (!std::filesystem::remove(destino, ec)) {
        saida << (ec ? "Não foi possível remover " : "Unidade não instalada: ") << destino.string()
              << "\n";
        return ec ? 1 : 0;
    }
    saida << "Unidade removida: " << destino.string() << "\n";
    // The reload runs only after a file was actually removed.
    if (comSystemd)
        Systemctl("daemon-reload");
    else
        saida << "systemd não está em execução: a unidade foi apenas removida.\n";
    return 0;
}

}  // namespace servico
