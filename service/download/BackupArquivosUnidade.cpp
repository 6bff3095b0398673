// Recordings backup of a download run (see BackupArquivosUnidade.h).

#include "service/download/BackupArquivosUnidade.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/IniFile.h"
#include "common/ArmazenamentoAudio.h"
#include "common/Arquivos.h"
#include "common/Texto.h"
#include "service/download/ClienteFTP.h"
#include "service/download/PontoMorte.h"

using namespace comum;

namespace servico {

namespace fs = std::filesystem;

namespace {

struct ArquivosFormato {
    const char* mascara;   // files searched below AUDIOREC
    const char* extensao;  // upper-cased extension kept by the own-format filter
};

// The targets' format values: Ogg copies, encrypted copies, anything else
// above 0 the downloaded recordings.
ArquivosFormato Formato(int valor) {
    switch (valor) {
        case FormatoBackup::OGG: return {"C*.OGG", ".OGG"};
        case FormatoBackup::Criptografado: return {"C*.DAD", ".DAD"};
        default: return {"R*.WAV", ".WAV"};
    }
}

std::string ExtensaoMaiuscula(const std::string& nome) {
    const auto ponto = nome.rfind('.');
    return ponto == std::string::npos ? std::string() : Maiusculas(nome.substr(ponto));
}

// The name a description has at the targets.
std::string NomeXMLBackup(const std::string& nome) {
    return "R" + (nome.size() > 1 ? nome.substr(1, 7) : std::string()) + ".XML";
}

// Where a working file sits below AUDIOREC: only files at L1/L2/, as the
// import files them, go to the targets.
struct Lugar {
    std::string l1, l2, nome;
};

std::optional<Lugar> LugarArquivo(const std::string& audiorec, const std::string& arquivo) {
    if (arquivo.size() <= audiorec.size() || arquivo.compare(0, audiorec.size(), audiorec) != 0)
        return std::nullopt;
    const std::string resto = arquivo.substr(audiorec.size());
    const auto a = resto.find('/');
    if (a == std::string::npos) return std::nullopt;
    const auto b = resto.find('/', a + 1);
    if (b == std::string::npos || resto.find('/', b + 1) != std::string::npos) return std::nullopt;
    Lugar l{resto.substr(0, a), resto.substr(a + 1, b - a - 1), resto.substr(b + 1)};
    if (l.l1.empty() || l.l2.empty() || l.nome.empty()) return std::nullopt;
    return l;
}

// The place of a file given by its caller (an export's, in a folder of its
// own): the last three parts of its path.
std::optional<Lugar> LugarFinal(const std::string& arquivo) {
    const fs::path p(arquivo);
    Lugar l{p.parent_path().parent_path().filename().string(), p.parent_path().filename().string(),
            p.filename().string()};
    if (l.l1.empty() || l.l2.empty() || l.nome.empty() || l.l1 == ".." || l.l2 == "..")
        return std::nullopt;
    return l;
}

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
// texts) unless a file of the source's size is there already: through a
// temporary name (".<nome>.XXXXXX") renamed into place once whole, never
// through a link (one under `nome` is refused). Empty when done, else why not.
std::string CopiaNaPasta(int pasta, const std::string& origem, const std::string& nome,
                         const std::string& caminho) {
    Descritor fonte(::open(origem.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat sf {};
    if (fonte.fd < 0 || ::fstat(fonte.fd, &sf) != 0) return origem + ": " + std::strerror(errno);
    struct stat sd {};
    if (::fstatat(pasta, nome.c_str(), &sd, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(sd.st_mode)) return "link recusado: " + caminho;
        if (S_ISREG(sd.st_mode) && sd.st_size == sf.st_size) return {};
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

// What a target is owed and has not got yet: a copy of each file kept
// below `raiz` (PastaPABX/BACKUPPENDENTE/<target>/) at <L1>/<L2>/<name>, its
// description beside it under the name it has at the targets.
class Pendentes {
  public:
    explicit Pendentes(std::string raiz) : raiz_(std::move(raiz)) {}

    std::string Caminho(const Lugar& l, const std::string& nome) const {
        return raiz_ + l.l1 + "/" + l.l2 + "/" + nome;
    }

    // What waits, in path order. Names a stopped keeping left half made and
    // descriptions whose file went are removed on the way.
    std::vector<std::pair<std::string, Lugar>> Lista() const {
        std::vector<std::string> todos;
        BuscaArquivos(todos, raiz_, "*", true);
        std::map<std::string, std::vector<std::string>> descricoes;  // folder -> names
        std::set<std::string> usadas;                                // upper-cased paths
        std::vector<std::pair<std::string, Lugar>> r;
        std::error_code ec;
        for (auto& a : todos) {
            auto lugar = LugarArquivo(raiz_, a);
            if (!lugar) continue;
            if (lugar->nome.front() == '~') {
                fs::remove(a, ec);
            } else if (ExtensaoMaiuscula(lugar->nome) == ".XML") {
                descricoes[lugar->l1 + "/" + lugar->l2].push_back(a);
            } else {
                usadas.insert(Maiusculas(Caminho(*lugar, NomeXMLBackup(lugar->nome))));
                r.emplace_back(std::move(a), std::move(*lugar));
            }
        }
        for (const auto& [pasta, nomes] : descricoes)
            for (const auto& x : nomes)
                if (!usadas.contains(Maiusculas(x))) fs::remove(x, ec);
        std::sort(r.begin(), r.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        return r;
    }

    // Keeps `arquivo` (at `lugar`) and its description `xml` (when not
    // empty) for the target. False when either could not be kept.
    bool Guarda(const std::string& arquivo, const Lugar& lugar, const std::string& xml) const {
        bool ok = GuardaUm(arquivo, Caminho(lugar, lugar.nome));
        if (!xml.empty()) ok = GuardaUm(xml, Caminho(lugar, NomeXMLBackup(lugar.nome))) && ok;
        return ok;
    }

    // The copy of `lugar` is whole at the target; its description stops
    // waiting too when `descricao`.
    void Feito(const Lugar& lugar, bool descricao) const {
        std::error_code ec;
        fs::remove(Caminho(lugar, lugar.nome), ec);
        if (descricao) fs::remove(Caminho(lugar, NomeXMLBackup(lugar.nome)), ec);
    }

    // Removes the store's empty folders, but for the <L1>/<L2> folders in
    // `usadas` ("L1/L2"): the next pass most often keeps files in the same
    // folders, and a folder made and removed at every pass costs more than
    // the links of its files.
    void ApagaPastasVazias(const std::set<std::string>& usadas) const {
        std::error_code ec;
        bool fica = false;  // the root holds a folder that stays
        for (const auto& l1 : Pastas(raiz_)) {
            bool l1Fica = false;
            for (const auto& l2 : Pastas(l1)) {
                const std::string chave = l1.filename().string() + "/" + l2.filename().string();
                if (usadas.contains(chave) || !PastaVazia(l2) || !fs::remove(l2, ec)) l1Fica = true;
            }
            if (l1Fica || !PastaVazia(l1) || !fs::remove(l1, ec)) fica = true;
        }
        if (!fica && PastaVazia(raiz_)) fs::remove(raiz_, ec);
    }

  private:
    // The folders in `pasta`, links to folders left out.
    static std::vector<fs::path> Pastas(const fs::path& pasta) {
        std::vector<fs::path> r;
        std::error_code ec;
        for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec)) r.push_back(it->path());
        return r;
    }

    // A hard link where the file system allows it (no bytes copied, no
    // room taken), else a copy. A link appears whole; a copy, or a
    // different file already under the name, goes through a "~" name
    // renamed into place, so a name in the store always holds a whole file.
    static bool GuardaUm(const std::string& origem, const std::string& destino) {
        std::error_code ec;
        const fs::path alvo(destino);
        fs::create_hard_link(origem, alvo, ec);
        if (ec == std::errc::no_such_file_or_directory) {
            ec.clear();
            fs::create_directories(alvo.parent_path(), ec);
            ec.clear();
            fs::create_hard_link(origem, alvo, ec);
        }
        if (!ec || fs::equivalent(origem, alvo, ec)) return true;
        const fs::path temporario = alvo.parent_path() / ("~" + alvo.filename().string());
        fs::remove(temporario, ec);
        ec.clear();
        fs::create_hard_link(origem, temporario, ec);
        if (ec) {
            ec.clear();
            if (!fs::copy_file(origem, temporario, fs::copy_options::overwrite_existing, ec) ||
                ec) {
                fs::remove(temporario, ec);
                return false;
            }
        }
        fs::rename(temporario, alvo, ec);
        if (ec) {
            fs::remove(temporario, ec);
            return false;
        }
        return true;
    }

    std::string raiz_;
};

// A failure of one step of the FTP target, with its text ready.
struct FalhaFTP : std::runtime_error {
    using std::runtime_error::runtime_error;
};

bool QuedaFTP(const ErroFTP& e) {
    return e.Classe() == ClasseErroFTP::Queda || e.Classe() == ClasseErroFTP::Conexao;
}

// One backup call: the run's part, the mount tables, the snapshot and the
// file lists.
class Backup {
  public:
    Backup(const LigacaoBackupArquivos& run, const BackupArquivosUnidade& tabelas,
           bool somenteFormatoProprio, const std::vector<std::string>* dados)
        : run_(run), tabelas_(tabelas), cfg_(run.ConfigGeral()),
          somenteProprio_(somenteFormatoProprio && !dados), dados_(dados) {
        if (!cfg_) cfg_ = std::make_shared<const ConfiguracaoGeral>();
        char codigo[8];
        std::snprintf(codigo, sizeof codigo, "%03d", run_.CodigoPABX);
        unidade_ = std::string("PABX") + codigo;
        audiorec_ = run_.Unidade.PastaPABX;
        if (!audiorec_.empty() && audiorec_.back() != '/') audiorec_ += '/';
        pendentes_ = audiorec_ + "BACKUPPENDENTE/";
        audiorec_ += "NORVIKA/AUDIOREC/";
    }

    ResultadoBackup Executa() {
        ResultadoBackup r;
        std::string erroPasta, erroFTP;
        if (cfg_->CFG_NETBACKUP > 0) erroPasta = Pasta(r.NaoGuardados);
        if (cfg_->CFG_FTPBACKUP > 0) erroFTP = FTP(r.NaoGuardados);
        if (!erroPasta.empty()) run_.Alerta(erroPasta);
        if (!erroFTP.empty()) run_.Alerta(erroFTP);
        r.Completo = erroPasta.empty() && erroFTP.empty();
        return r;
    }

    // The working tree an earlier run left is about to be deleted: what that
    // run filed of each target's format is kept for the target. False when
    // something could not be kept.
    bool GuardaArvore() {
        bool ok = true;
        if (cfg_->CFG_NETBACKUP > 0) ok = GuardaArvore("PASTA", cfg_->CFG_NETBACKUP) && ok;
        if (cfg_->CFG_FTPBACKUP > 0) ok = GuardaArvore("FTP", cfg_->CFG_FTPBACKUP) && ok;
        return ok;
    }

  private:
    std::string T(std::string_view texto) const { return run_.Contexto.Traduz(texto); }
    void Log(std::uint16_t nivel, bool console, const std::string& texto) {
        run_.Contexto.Log(nivel, console, texto);
    }

    // One file a target is owed: where it is, its place at the target, the
    // description that goes with it (empty: none) and whether the target
    // has it whole.
    struct Item {
        std::string arquivo;
        Lugar lugar;
        std::string xml;
        bool feito = false;
    };

    // A target's pass: what it is owed, in the order it is sent.
    struct Passagem {
        Pendentes pendentes;
        std::vector<Item> itens;
        std::map<std::string, int> usosXML;  // kept description -> items that send it
        std::set<std::string> pastas;        // "L1/L2" of this call's files
        std::size_t novos = 0;               // where this call's files start among the items
        std::vector<std::string> recusados;  // the files the target refused, and why
    };

    // What the target `alvo` is owed: what waits from earlier passes first,
    // then this call's files. A file of this call is kept for the target
    // only when the pass ends without sending it (Termina): until the pass
    // ends the working tree still holds it, and a tree a killed service
    // left is kept whole before it is deleted (GuardaArvore). A file of this
    // call under the name of one that waits takes its place, but never
    // drops its description: without one of its own it sends the one that
    // waits.
    Passagem Prepara(const char* alvo, int formato) {
        Passagem p{Pendentes(pendentes_ + alvo + "/"), {}, {}, {}, 0, {}};
        std::error_code ec;
        auto descricaoGuardada = [&](const Lugar& lugar) {
            const std::string xml = p.pendentes.Caminho(lugar, NomeXMLBackup(lugar.nome));
            return fs::is_regular_file(xml, ec) ? xml : std::string();
        };
        auto antigos = p.pendentes.Lista();
        const auto novos = Arquivos(formato);
        std::set<std::string> deAgora;
        for (const auto& [arquivo, lugar] : novos) {
            deAgora.insert(p.pendentes.Caminho(lugar, lugar.nome));
            p.pastas.insert(lugar.l1 + "/" + lugar.l2);
        }
        std::erase_if(antigos, [&](const auto& a) { return deAgora.contains(a.first); });
        if (!antigos.empty())
            Log(LogInfo, true,
                T("Gravações aguardando cópia de backup") + ": " + std::to_string(antigos.size()));
        for (auto& [arquivo, lugar] : antigos) {
            std::string xml = descricaoGuardada(lugar);
            p.itens.push_back({std::move(arquivo), std::move(lugar), std::move(xml)});
        }
        p.novos = p.itens.size();
        for (const auto& [arquivo, lugar] : novos) {
            std::string xml = Descricao(arquivo, lugar);
            if (xml.empty()) xml = descricaoGuardada(lugar);
            p.itens.push_back({arquivo, lugar, std::move(xml)});
        }
        for (const auto& item : p.itens)
            ++p.usosXML[p.pendentes.Caminho(item.lugar, NomeXMLBackup(item.lugar.nome))];
        return p;
    }

    // The description of a file, when there is one: beside it, or for a
    // file given from outside the working tree (an export's), at its place
    // in the tree.
    std::string Descricao(const std::string& arquivo, const Lugar& lugar) const {
        std::error_code ec;
        std::string xml = BackupArquivosUnidade::ArquivoXMLBackup(arquivo);
        if (fs::is_regular_file(xml, ec)) return xml;
        if (!dados_) return {};
        xml = BackupArquivosUnidade::ArquivoXMLBackup(audiorec_ + lugar.l1 + "/" + lugar.l2 + "/" +
                                                      lugar.nome);
        return fs::is_regular_file(xml, ec) ? xml : std::string();
    }

    // Keeps `arquivo` (at `lugar`) with its description in the target's
    // store `p`; a failure is logged. False when either could not be kept.
    bool Guarda(const Pendentes& p, const std::string& arquivo, const Lugar& lugar) {
        if (p.Guarda(arquivo, lugar, Descricao(arquivo, lugar))) return true;
        Log(LogErro, true,
            T("Não foi possível criar o arquivo de backup") + ": " + p.Caminho(lugar, lugar.nome));
        return false;
    }

    // Whether a working file of the target's format was filed by the run
    // that left it. The filing's outputs (C*.OGG, C*.DAD) are made by the
    // filing alone. A downloaded recording (R*.WAV) is filed once its PCM
    // copy (the C name, same extension) sits beside it; a recording without
    // audio leaves no such mark, so an empty one counts as filed (a copy sent
    // twice costs little, one never sent is lost).
    static bool Arquivado(const std::string& arquivo, const Lugar& lugar) {
        if (lugar.nome.front() == 'C' || lugar.nome.front() == 'c') return true;
        std::error_code ec;
        const auto tamanho = fs::file_size(arquivo, ec);
        if (ec || tamanho == 0) return true;
        return ProcuraArquivoSemCaixa(fs::path(arquivo).parent_path(),
                                      "C" + lugar.nome.substr(1, 11))
            .has_value();
    }

    bool GuardaArvore(const char* alvo, int formato) {
        const Pendentes p(pendentes_ + alvo + "/");
        bool ok = true;
        std::size_t guardados = 0;
        for (const auto& [arquivo, lugar] : Arquivos(formato)) {
            if (!Arquivado(arquivo, lugar)) continue;
            if (Guarda(p, arquivo, lugar))
                ++guardados;
            else
                ok = false;
        }
        if (guardados > 0)
            Log(LogInfo, true,
                T("Gravações aguardando cópia de backup") + ": " + std::to_string(guardados));
        return ok;
    }

    // The item's copy is whole at the target: it waits no more, nor does its
    // description once no other item of the pass sends it.
    static void Feito(Passagem& p, Item& item) {
        PontoMorte("copia-de-backup-feita");
        item.feito = true;
        const int usos =
            --p.usosXML[p.pendentes.Caminho(item.lugar, NomeXMLBackup(item.lugar.nome))];
        p.pendentes.Feito(item.lugar, usos <= 0);
    }

    // The pass's error text, with the number of recordings still owed and
    // the files of this call that could neither be sent nor kept (added to
    // `naoGuardados`: the working tree must stay for them). This call's
    // files not sent are kept for the target first.
    std::string Termina(const Passagem& p, std::string erro,
                        std::vector<std::string>& naoGuardados) {
        std::size_t aguardando = 0;
        std::vector<std::string> perdidos;
        for (std::size_t i = 0; i < p.itens.size(); ++i) {
            const Item& item = p.itens[i];
            if (item.feito) continue;
            if (i >= p.novos && !Guarda(p.pendentes, item.arquivo, item.lugar)) {
                perdidos.push_back(item.arquivo);
                continue;
            }
            ++aguardando;
        }
        p.pendentes.ApagaPastasVazias(p.pastas);
        if (erro.empty() && !p.recusados.empty()) {
            erro = T("Falha ao fazer upload em FTP de backup") + ": " + p.recusados.front();
            if (p.recusados.size() > 1)
                erro += " (+" + std::to_string(p.recusados.size() - 1) + ")";
        }
        if (erro.empty()) return erro;
        erro +=
            " (" + T("Gravações aguardando cópia de backup") + ": " + std::to_string(aguardando);
        if (!perdidos.empty()) {
            erro += "; " + T("Gravações sem cópia guardada, pasta de trabalho mantida") + ": ";
            for (std::size_t i = 0; i < perdidos.size(); ++i) erro += (i ? ", " : "") + perdidos[i];
        }
        erro += ")";
        naoGuardados.insert(naoGuardados.end(), perdidos.begin(), perdidos.end());
        return erro;
    }

    std::string Interrompido() const { return T("Backup interrompido pela parada do serviço"); }

    // The files a target sends, in order, with their place.
    std::vector<std::pair<std::string, Lugar>> Arquivos(int formato) const {
        std::vector<std::string> lista;
        if (dados_)
            lista = *dados_;
        else
            BuscaArquivos(lista, audiorec_, Formato(formato).mascara, true);
        std::vector<std::pair<std::string, Lugar>> r;
        for (auto& a : lista) {
            auto lugar = dados_ ? LugarFinal(a) : LugarArquivo(audiorec_, a);
            if (!lugar) continue;
            if (somenteProprio_ && ExtensaoMaiuscula(lugar->nome) != Formato(formato).extensao)
                continue;
            r.emplace_back(std::move(a), std::move(*lugar));
        }
        return r;
    }

    std::string Pasta(std::vector<std::string>& naoGuardados) {
        Log(LogInfo, true, T("Início backup arquivos"));
        auto passagem = Prepara("PASTA", cfg_->CFG_NETBACKUP);
        // The snapshot is shared: the separator goes on a copy of its text.
        std::string destino = cfg_->CFG_NETDSTPATH;
        if (!destino.empty() && destino.back() != '/') destino += '/';
        std::string erro, motivo;
        std::vector<std::string> pontos;
        if (!DestinoUtilizavel(destino, tabelas_.TabelaFstab, tabelas_.TabelaMontagens, motivo,
                               pontos))
            erro = T("Erro ao acessar pasta de backup") + ": " + motivo;
        // The copies made, which count once they are on disk (Sincroniza).
        std::vector<Item*> copiados;
        Descritor raiz;  // the target's folder, opened at the first item
        for (auto& item : passagem.itens) {
            if (!erro.empty()) break;
            if (run_.Contexto.Parar()) {
                erro = Interrompido();
                break;
            }
            if (!AindaMontado(pontos, tabelas_.TabelaMontagens, motivo)) {
                erro = T("Erro ao acessar pasta de backup") + ": " + motivo;
                break;
            }
            if (raiz.fd < 0) {
                std::error_code ec;
                fs::create_directories(destino, ec);
                raiz = Descritor(::open(destino.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                if (raiz.fd < 0) {
                    erro = T("Erro ao acessar pasta de backup") + ": " + destino + ": " +
                           std::strerror(errno);
                    break;
                }
            }
            erro = CopiaParaPasta(raiz.fd, destino, item);
            if (erro.empty()) copiados.push_back(&item);
        }
        if (!copiados.empty()) {
            const std::string falhaSync = Sincroniza(raiz.fd, destino);
            if (falhaSync.empty()) {
                for (Item* item : copiados) Feito(passagem, *item);
            } else if (erro.empty()) {
                erro = falhaSync;
            }
        }
        Log(LogInfo, true, T("Fim backup arquivos"));
        return Termina(passagem, erro, naoGuardados);
    }

    // One item and its description to the folder target (`raiz`, the
    // configured `destino`); the error text, empty when both are there.
    std::string CopiaParaPasta(int raiz, const std::string& destino, const Item& item) {
        const Lugar& lugar = item.lugar;
        Log(LogInfo, false, "Pasta backup: " + destino);
        std::string caminho = destino, motivo;
        Descritor niveis[3];
        int pai = raiz;
        const std::string* partes[3] = {&unidade_, &lugar.l1, &lugar.l2};
        for (int i = 0; i < 3; ++i) {
            caminho += *partes[i];
            niveis[i] = EntraNaPasta(pai, *partes[i], caminho, motivo);
            if (niveis[i].fd < 0) return T("Erro ao acessar pasta de backup") + ": " + motivo;
            caminho += "/";
            pai = niveis[i].fd;
        }
        if (pastasVistas_.insert(caminho).second) ApagaTemporariosDeCopia(pai, caminho);
        const std::string alvo = caminho + lugar.nome;
        Log(LogInfo, false, "Backup WAV: " + item.arquivo);
        if (const auto falha = CopiaNaPasta(pai, item.arquivo, lugar.nome, alvo); !falha.empty())
            return T("Não foi possível criar o arquivo de backup") + ": " + item.arquivo +
                   " para: " + alvo + " (" + falha + ")";
        const std::string xml =
            item.xml.empty() ? BackupArquivosUnidade::ArquivoXMLBackup(item.arquivo) : item.xml;
        Log(LogInfo, false, "Backup XML: " + xml);
        if (item.xml.empty()) {
            Log(LogInfo, false, "Backup XML não existe arquivo: " + xml);
            return {};
        }
        const std::string nomeXML = NomeXMLBackup(lugar.nome);
        if (const auto falha = CopiaNaPasta(pai, item.xml, nomeXML, caminho + nomeXML);
            !falha.empty())
            return T("Não foi possível criar o arquivo de backup") + ": " + caminho + nomeXML +
                   " (" + falha + ")";
        return {};
    }

    // A copy to the folder target goes through a temporary name beside its
    // target (".<name>.XXXXXX", CopiaNaPasta): one a killed pass left is
    // removed when a later pass first comes to its folder (`pasta`, named
    // `caminho`). Only this unit's run writes below the unit's folder.
    void ApagaTemporariosDeCopia(int pasta, const std::string& caminho) {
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
            if (nome.size() < 10 || nome.front() != '.' || nome[nome.size() - 7] != '.') continue;
            const char inicial = nome[1];
            if (inicial != 'R' && inicial != 'r' && inicial != 'C' && inicial != 'c') continue;
            if (!std::all_of(nome.end() - 6, nome.end(),
                             [](unsigned char ch) { return std::isalnum(ch); }))
                continue;
            struct stat st {};
            if (::fstatat(pasta, nome.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(st.st_mode))
                mortos.push_back(nome);
        }
        ::closedir(d);
        for (const auto& nome : mortos)
            if (::unlinkat(pasta, nome.c_str(), 0) == 0)
                Log(LogInfo, false, "Backup: " + T("temporário removido") + ": " + caminho + nome);
    }

    // What the pass wrote to the folder target reaches its disk: one sync of
    // the target's file system. The error text, empty when it did.
    std::string Sincroniza(int raiz, const std::string& destino) {
        if (::syncfs(raiz) == 0) return {};
        const int erro = errno;
        return T("Erro ao transferir arquivo para backup") + ": sync " + destino + ": " +
               std::strerror(erro);
    }

    std::string FTP(std::vector<std::string>& naoGuardados) {
        Log(LogInfo, true, T("Início backup FTP"));
        auto passagem = Prepara("FTP", cfg_->CFG_FTPBACKUP);
        std::string erro;
        try {
            OpcoesFTP op;
            op.host = cfg_->CFG_FTPHOST;
            op.porta = cfg_->CFG_FTPPORT > 0 ? cfg_->CFG_FTPPORT : 21;
            op.usuario = cfg_->CFG_FTPUSER;
            op.senha = cfg_->SenhaFTP;
            op.seguranca = cfg_->CFG_FTPSECURITY;
            op.verificaCertificado = run_.Config.BackupFTPVerificaCertificado;
            op.arquivoCA = run_.Config.BackupFTPArquivoCA;
            op.timeoutMs = run_.Config.FTPTimeOut;
            op.parar = [this] { return run_.Contexto.Parar(); };
            ClienteFTP ftp(std::move(op));
            try {
                ftp.Conecta();
                Log(LogInfo, true, T("Conectou FTP"));
                // "TLS when offered" to a server that offered none: the
                // password went in clear, which must not pass unnoticed.
                if (cfg_->CFG_FTPSECURITY == 1 && !ftp.ComTLS())
                    Log(LogSempre, true,
                        T("Backup FTP sem TLS: o servidor não ofereceu TLS e a senha foi "
                          "enviada sem criptografia"));
            } catch (const ErroFTP& e) {
                erro = T("Falha ao conectar FTP de backup") + " " + e.what();
            }
            std::set<std::string> existentes;  // folders known at the server
            if (erro.empty()) {
                try {
                    PastaUnidade(ftp, existentes);
                } catch (const FalhaFTP& f) {
                    erro = f.what();
                } catch (const std::exception& e) {
                    erro = T("Falha ao verificar diretório FTP de backup") + " " + e.what();
                }
            }
            for (auto& item : passagem.itens) {
                if (!erro.empty()) break;
                if (run_.Contexto.Parar()) {
                    erro = Interrompido();
                    break;
                }
                if (!ftp.Conectado()) {
                    erro = T("Conexão com servidor FTP de backup foi perdida");
                    break;
                }
                const Lugar& lugar = item.lugar;
                const std::string pasta = unidade_ + "/" + lugar.l1 + "/" + lugar.l2;
                const std::string chave = lugar.l1 + "/" + lugar.l2;
                if (!existentes.contains(chave)) {
                    try {
                        ftp.CriaPasta(pasta);
                    } catch (const ErroFTP& e) {
                        erro = QuedaFTP(e) ? T("Conexão com servidor FTP de backup foi perdida")
                                           : T("Falha ao criar pasta no servidor FTP de backup") +
                                                 ": " + e.what();
                        break;
                    }
                    existentes.insert(chave);
                }
                erro = EnviaFTP(ftp, pasta, passagem, item);
            }
            if (ftp.Conectado()) ftp.Desconecta();
        } catch (const std::exception& e) {
            erro = T("Não foi possível verificar conexão com servidor FTP de backup") + ". " +
                   e.what();
        }
        Log(LogInfo, true, T("Fim backup FTP"));
        return Termina(passagem, erro, naoGuardados);
    }

    // One item and its description to the FTP target, into `pasta`. A file
    // the server refuses is set down in the pass (its name and the server's
    // reason) and the pass goes on with the next; the error text that ends
    // the pass (a lost connection, a full server, a stop) is returned.
    std::string EnviaFTP(ClienteFTP& ftp, const std::string& pasta, Passagem& passagem,
                         Item& item) {
        std::string nome = item.lugar.nome;
        auto sobras = [&] {
            for (const auto& sobra : ftp.SobrasEnvio())
                Log(LogErro, true,
                    T("Backup FTP: arquivo que o servidor não deixou apagar") + ": " + sobra);
        };
        try {
            ftp.Envia(pasta, nome, item.arquivo);
            if (!item.xml.empty()) {
                nome = NomeXMLBackup(item.lugar.nome);
                ftp.Envia(pasta, nome, item.xml);
            }
            sobras();
            Feito(passagem, item);
            return {};
        } catch (const ErroFTP& e) {
            sobras();
            if (e.Classe() == ClasseErroFTP::Parada) return Interrompido();
            if (QuedaFTP(e)) return T("Conexão com servidor FTP de backup foi perdida");
            const std::string texto = pasta + "/" + nome + ": " + e.what();
            if (!e.RecusaDoArquivo())
                return T("Falha ao fazer upload em FTP de backup") + ": " + texto;
            Log(LogErro, true, T("Falha ao fazer upload em FTP de backup") + ": " + texto);
            passagem.recusados.push_back(texto);
            return {};
        }
    }

    // The unit's folder below the login folder: found, or made; its entries
    // are remembered as existing.
    void PastaUnidade(ClienteFTP& ftp, std::set<std::string>& existentes) {
        auto lista = [&](std::string_view pasta) {
            try {
                return ftp.Lista(pasta);
            } catch (const ErroFTP& e) {
                throw FalhaFTP(T("Não foi possível obter lista do FTP") + " " + e.what());
            }
        };
        Log(LogInfo, true, T("Obtendo lista do FTP"));
        bool existe = false;
        for (const auto& e : lista("/"))
            if (e.tipo != EntradaFTP::Arquivo && Maiusculas(e.nome) == unidade_) existe = true;
        Log(LogInfo, true, T("Verificando pasta: ") + unidade_);
        if (!existe) ftp.CriaPasta(unidade_);
        Log(LogInfo, true, T("Obtendo lista do FTP") + " " + unidade_);
        for (const auto& e : lista(unidade_)) {
            Log(LogInfo, false, "Dir FTP: " + e.nome);
            if (e.tipo == EntradaFTP::Pasta) existentes.insert(e.nome);
        }
    }

    const LigacaoBackupArquivos& run_;
    const BackupArquivosUnidade& tabelas_;
    std::shared_ptr<const ConfiguracaoGeral> cfg_;
    bool somenteProprio_;
    const std::vector<std::string>* dados_;
    std::string unidade_, audiorec_;
    std::string pendentes_;               // the targets' stores of what they are owed
    std::set<std::string> pastasVistas_;  // target folders this call came to
};

}  // namespace

BackupArquivosUnidade::BackupArquivosUnidade(LigacaoBackupArquivos ligacao)
    : ligacao_(std::move(ligacao)) {}

ResultadoBackup BackupArquivosUnidade::BackupArquivos(bool somenteFormatoProprio) {
    return Backup(ligacao_, *this, somenteFormatoProprio, nullptr).Executa();
}

ResultadoBackup BackupArquivosUnidade::BackupArquivos(const std::vector<std::string>& arquivos) {
    return Backup(ligacao_, *this, false, &arquivos).Executa();
}

bool BackupArquivosUnidade::GuardaArvoreAnterior() {
    return Backup(ligacao_, *this, true, nullptr).GuardaArvore();
}

bool BackupArquivosUnidade::CopiaArquivoBackup(const std::string& origem,
                                               const std::string& destino) {
    const fs::path alvo(destino);
    const fs::path pai = alvo.has_parent_path() ? alvo.parent_path() : fs::path(".");
    const Descritor pasta(::open(pai.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return pasta.fd >= 0 &&
           CopiaNaPasta(pasta.fd, origem, alvo.filename().string(), destino).empty();
}

std::string BackupArquivosUnidade::ArquivoXMLBackup(const std::string& arquivo) {
    const fs::path p(arquivo);
    const std::string nome = NomeXMLBackup(p.filename().string());
    if (auto achado = ProcuraArquivoSemCaixa(p.parent_path(), nome)) return achado->string();
    return (p.parent_path() / nome).string();
}

}  // namespace servico
