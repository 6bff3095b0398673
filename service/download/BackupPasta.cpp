// The folder target of the recordings backup (see BackupPasta.h).

#include "service/download/BackupPasta.h"

#include <algorithm>
#include <cctype>
#include <random>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/ArmazenamentoAudio.h"
#include "common/Arquivos.h"
#include "common/Texto.h"

using namespace comum;

namespace servico {

namespace fs = std::filesystem;

namespace {

// A descriptor, closed with its owner.
struct Descritor {
    int fd = -1;
    Descritor() = default;
    explicit Descritor(int f) : fd(f) {}
    Descritor(Descritor&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Descritor& operator=(Descritor&& o) noexcept {
        if (this != &o) {
            if (fd >= 0) ::close(fd);
            fd = std::exchange(o.fd, -1);
        }
        return *this;
    }
    ~Descritor() {
        if (fd >= 0) ::close(fd);
    }
};

// Below the folder target, which others may write to (a share), nothing is
// made or written through a link: each folder is entered and each file
// created by its name in the folder above, never following one.

// Why the name `nome` in the folder `pai` could not be used (`erro`): a link
// there is named as such.
std::string Motivo(int pai, const std::string& nome, const std::string& caminho, int erro) {
    struct stat st {};
    if (::fstatat(pai, nome.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return "link recusado: " + caminho;
    return caminho + ": " + std::strerror(erro);
}

// The folder `nome` in `pai`, made when missing and entered without following
// a link; `motivo` says why not.
Descritor EntraNaPasta(int pai, const std::string& nome, const std::string& caminho,
                       std::string& motivo) {
    if (::mkdirat(pai, nome.c_str(), 0755) != 0 && errno != EEXIST) {
        motivo = Motivo(pai, nome, caminho, errno);
        return {};
    }
    Descritor d(::openat(pai, nome.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (d.fd < 0) motivo = Motivo(pai, nome, caminho, errno);
    return d;
}

// Copies `origem` to `nome` in the folder `pasta` (`caminho` names it in
// texts) unless a file of the source's size is there already (but with
// `reescreve`, always): through a temporary name (".<nome>.XXXXXX") renamed
// into place once whole, never through a link (one under `nome` is refused).
// Empty when done, else why not.
std::string CopiaNaPasta(int pasta, const std::string& origem, const std::string& nome,
                         const std::string& caminho, bool reescreve = false) {
    Descritor fonte(::open(origem.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat sf {};
    if (fonte.fd < 0 || ::fstat(fonte.fd, &sf) != 0) return origem + ": " + std::strerror(errno);
    struct stat sd {};
    if (::fstatat(pasta, nome.c_str(), &sd, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(sd.st_mode)) return "link recusado: " + caminho;
        if (!reescreve && S_ISREG(sd.st_mode) && sd.st_size == sf.st_size) return {};
    }
    static constexpr char letras[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 gerador{std::random_device{}()};
    std::uniform_int_distribution<int> sorteio(0, static_cast<int>(sizeof letras) - 2);
    std::string temporario;
    Descritor alvo;
    for (int tentativa = 0; tentativa < 100 && alvo.fd < 0; ++tentativa) {
        temporario = "." + nome + ".";
        for (int i = 0; i < 6; ++i) temporario += letras[sorteio(gerador)];
        alvo = Descritor(::openat(pasta, temporario.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (alvo.fd < 0 && errno != EEXIST) return caminho + ": " + std::strerror(errno);
    }
    if (alvo.fd < 0) return caminho + ": " + std::strerror(EEXIST);
    auto falha = [&](int erro) {
        ::unlinkat(pasta, temporario.c_str(), 0);
        return caminho + ": " + std::strerror(erro);
    };
    off_t copiados = 0;
    while (copiados < sf.st_size) {
        const ssize_t n =
            ::sendfile(alvo.fd, fonte.fd, nullptr, static_cast<std::size_t>(sf.st_size - copiados));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return falha(errno);
        if (n == 0) return falha(EIO);  // the source got shorter
        copiados += n;
    }
    ::fchmod(alvo.fd, sf.st_mode & 0777);
    const struct timespec tempos[2] = {sf.st_atim, sf.st_mtim};
    ::futimens(alvo.fd, tempos);
    if (::close(std::exchange(alvo.fd, -1)) != 0) return falha(errno);
    if (::renameat(pasta, temporario.c_str(), pasta, nome.c_str()) != 0) return falha(errno);
    return {};
}

// The folder target is usable: an absolute path none of whose existing
// folders is an fstab mount point left unmounted (that would fill the local
// disk and report it as backed up). `motivo` says why not; `pontos` gets the
// fstab mount points among those folders, for AindaMontado.
bool DestinoUtilizavel(const std::string& destino, const fs::path& fstab, const fs::path& montagens,
                       std::string& motivo, std::vector<std::string>& pontos) {
    if (destino.empty() || destino == "/") {
        motivo = "pasta não configurada";
        return false;
    }
    if (destino.front() != '/') {
        motivo = "caminho relativo: " + destino;
        return false;
    }
    const std::string s = SemBarraFinal(fs::path(destino).lexically_normal().string());
    std::error_code ec;
    pontos.clear();
    for (fs::path p = s;; p = p.parent_path()) {
        if (fs::is_directory(p, ec)) {
            if (!DiscoPronto(p.string(), fstab, montagens)) {
                motivo = "disco não disponível: " + p.string();
                return false;
            }
            if (MontagemFstab(p.string(), fstab)) pontos.push_back(p.string());
        }
        if (p == p.parent_path()) break;
    }
    return true;
}

// The folder target checked whole at the start of a pass is still usable:
// each of its fstab mount points is still mounted (a share that goes away
// mid-pass would have the rest written to the local disk below it). Only
// the mount table is read, so it costs next to nothing before each file.
bool AindaMontado(const std::vector<std::string>& pontos, const fs::path& montagens,
                  std::string& motivo) {
    for (const auto& p : pontos)
        if (!Montada(p, montagens)) {
            motivo = "disco não disponível: " + p;
            return false;
        }
    return true;
}

// Whether `nome` is the temporary name of a copy (CopiaNaPasta) of a file
// the pass writes: "." + a recording's or a description's name ("R" or "C",
// seven digits, ".WAV", ".OGG", ".DAD" or ".XML", in either case) + "." + six
// letters or digits. Nothing else in a target folder is the service's.
bool TemporarioDeCopia(const std::string& nome) {
    static constexpr std::size_t tamanho = 1 + 12 + 1 + 6;
    if (nome.size() != tamanho || nome[0] != '.' || nome[9] != '.' || nome[13] != '.') return false;
    const char inicial = static_cast<char>(std::toupper(static_cast<unsigned char>(nome[1])));
    if (inicial != 'R' && inicial != 'C') return false;
    auto todos = [&](std::size_t de, std::size_t ate, int (*classe)(int)) {
        for (std::size_t i = de; i < ate; ++i)
            if (!classe(static_cast<unsigned char>(nome[i]))) return false;
        return true;
    };
    if (!todos(2, 9, isdigit) || !todos(14, tamanho, isalnum)) return false;
    const std::string extensao = Maiusculas(nome.substr(9, 4));
    return extensao == ".WAV" || extensao == ".OGG" || extensao == ".DAD" || extensao == ".XML";
}

}  // namespace

BackupPasta::BackupPasta(const AlvoBackup& alvo, fs::path fstab, fs::path montagens,
                         std::function<int(int)> sincroniza)
    : alvo_(alvo), fstab_(std::move(fstab)), montagens_(std::move(montagens)),
      sincroniza_(std::move(sincroniza)) {}

std::string BackupPasta::Envia(PassagemBackup& passagem) {
    // The snapshot is shared: the separator goes on a copy of its text.
    std::string destino = alvo_.cfg.CFG_NETDSTPATH;
    if (!destino.empty() && destino.back() != '/') destino += '/';
    std::string erro, motivo;
    std::vector<std::string> pontos;
    if (!DestinoUtilizavel(destino, fstab_, montagens_, motivo, pontos))
        erro = alvo_.T("Erro ao acessar pasta de backup") + ": " + motivo;
    // The copies made, which count once they are on disk (Sincroniza).
    std::vector<ItemBackup*> copiados;
    Descritor raiz;  // the target's folder, opened at the first item
    discos_.clear();
    for (auto& item : passagem.itens) {
        if (!erro.empty()) break;
        if (alvo_.run.Contexto.Parar()) {
            erro = alvo_.Interrompido();
            break;
        }
        if (!AindaMontado(pontos, montagens_, motivo)) {
            erro = alvo_.T("Erro ao acessar pasta de backup") + ": " + motivo;
            break;
        }
        if (raiz.fd < 0) {
            std::error_code ec;
            fs::create_directories(destino, ec);
            raiz = Descritor(::open(destino.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (raiz.fd < 0) {
                erro = alvo_.T("Erro ao acessar pasta de backup") + ": " + destino + ": " +
                       std::strerror(errno);
                break;
            }
            Escreveu(raiz.fd, destino);
        }
        erro = CopiaParaPasta(raiz.fd, destino, item);
        if (erro.empty()) copiados.push_back(&item);
    }
    if (!copiados.empty()) {
        const std::string falhaSync = Sincroniza();
        if (falhaSync.empty()) {
            for (ItemBackup* item : copiados) passagem.Feito(*item);
        } else if (erro.empty()) {
            erro = falhaSync;
        }
    }
    return erro;
}

// One item and its description to the folder target (`raiz`, the
// configured `destino`); the error text, empty when both are there.
std::string BackupPasta::CopiaParaPasta(int raiz, const std::string& destino,
                                        const ItemBackup& item) {
    const LugarBackup& lugar = item.lugar;
    alvo_.Log(LogInfo, false, "Pasta backup: " + destino);
    std::string caminho = destino, motivo;
    Descritor niveis[3];
    int pai = raiz;
    const std::string* partes[3] = {&alvo_.unidade, &lugar.l1, &lugar.l2};
    for (int i = 0; i < 3; ++i) {
        caminho += *partes[i];
        niveis[i] = EntraNaPasta(pai, *partes[i], caminho, motivo);
        if (niveis[i].fd < 0) return alvo_.T("Erro ao acessar pasta de backup") + ": " + motivo;
        caminho += "/";
        pai = niveis[i].fd;
        Escreveu(pai, caminho);
    }
    if (pastasVistas_.insert(caminho).second) ApagaTemporariosDeCopia(pai, caminho);
    const std::string alvo = caminho + lugar.nome;
    alvo_.Log(LogInfo, false, "Backup WAV: " + item.arquivo);
    if (const auto falha = CopiaNaPasta(pai, item.arquivo, lugar.nome, alvo, item.aguardava);
        !falha.empty())
        return alvo_.T("Não foi possível criar o arquivo de backup") + ": " + item.arquivo +
               " para: " + alvo + " (" + falha + ")";
    const std::string xml =
        item.xml.empty() ? BackupArquivosUnidade::ArquivoXMLBackup(item.arquivo) : item.xml;
    alvo_.Log(LogInfo, false, "Backup XML: " + xml);
    if (item.xml.empty()) {
        alvo_.Log(LogInfo, false, "Backup XML não existe arquivo: " + xml);
        return {};
    }
    const std::string nomeXML = NomeXMLBackup(lugar.nome);
    if (const auto falha = CopiaNaPasta(pai, item.xml, nomeXML, caminho + nomeXML, item.aguardava);
        !falha.empty())
        return alvo_.T("Não foi possível criar o arquivo de backup") + ": " + caminho + nomeXML +
               " (" + falha + ")";
    return {};
}

// A copy to the folder target goes through a temporary name beside its
// target (".<name>.XXXXXX", CopiaNaPasta): one a killed pass left is
// removed when a later pass first comes to its folder (`pasta`, named
// `caminho`). Only this unit's run writes below the unit's folder.
void BackupPasta::ApagaTemporariosDeCopia(int pasta, const std::string& caminho) {
    const int copia = ::dup(pasta);
    if (copia < 0) return;
    DIR* d = ::fdopendir(copia);
    if (!d) {
        ::close(copia);
        return;
    }
    ::rewinddir(d);
    std::vector<std::string> mortos;
    while (const dirent* e = ::readdir(d)) {
        const std::string nome = e->d_name;
        if (!TemporarioDeCopia(nome)) continue;
        struct stat st {};
        if (::fstatat(pasta, nome.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            mortos.push_back(nome);
    }
    ::closedir(d);
    for (const auto& nome : mortos)
        if (::unlinkat(pasta, nome.c_str(), 0) == 0)
            alvo_.Log(LogInfo, false,
                      "Backup: " + alvo_.T("temporário removido") + ": " + caminho + nome);
}

BackupPasta::Disco::~Disco() {
    if (pasta >= 0) ::close(pasta);
}

void BackupPasta::Escreveu(int pasta, const std::string& caminho) {
    struct stat st {};
    if (::fstat(pasta, &st) != 0 || discos_.contains(st.st_dev)) return;
    const int copia = ::fcntl(pasta, F_DUPFD_CLOEXEC, 0);
    if (copia >= 0) discos_.emplace(st.st_dev, Disco{copia, caminho});
}

std::string BackupPasta::Sincroniza() {
    for (const auto& [dispositivo, disco] : discos_) {
        if (sincroniza_(disco.pasta) == 0) continue;
        const int erro = errno;
        return alvo_.T("Erro ao transferir arquivo para backup") + ": sync " + disco.caminho +
               ": " + std::strerror(erro);
    }
    return {};
}

bool BackupPasta::CopiaArquivo(const std::string& origem, const std::string& destino) {
    const fs::path alvo(destino);
    const fs::path pai = alvo.has_parent_path() ? alvo.parent_path() : fs::path(".");
    const Descritor pasta(::open(pai.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return pasta.fd >= 0 &&
           CopiaNaPasta(pasta.fd, origem, alvo.filename().string(), destino).empty();
}

}  // namespace servico
