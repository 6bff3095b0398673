// The store of the copies that wait for a backup target (see
// PendentesBackup.h).

#include "service/download/PendentesBackup.h"

#include <algorithm>
#include <filesystem>

#include "common/Arquivos.h"
#include "common/Texto.h"
#include "service/download/NomesGravacao.h"
#include "service/download/PontoMorte.h"

using namespace comum;

namespace servico {

namespace fs = std::filesystem;

namespace {

// The folders in `pasta`, links to folders left out.
std::vector<fs::path> Pastas(const fs::path& pasta) {
    // The loop stops at the first read error, so a folder that cannot be listed yields the folders
    // read so far. Links to folders are left out, so no removal made from this list ever goes
    // through a link out of the store.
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
bool GuardaUm(const std::string& origem, const std::string& destino) {
    std::error_code ec;
    const fs::path alvo(destino);
    fs::create_hard_link(origem, alvo, ec);
    // A missing parent folder is the one failure retried: the <L1>/<L2> folders are made, then the
    // link again.
    if (ec == std::errc::no_such_file_or_directory) {
        ec.clear();
        fs::create_directories(alvo.parent_path(), ec);
        ec.clear();
        fs::create_hard_link(origem, alvo, ec);
    }
    // An existing name that already is the same file, as when the same file is kept twice, counts
    // as kept.
    if (!ec || fs::equivalent(origem, alvo, ec)) return true;
    // A leftover "~" name, from a keeping stopped before its rename, is removed by Lista.
    const fs::path temporario = alvo.parent_path() / ("~" + alvo.filename().string());
    fs::remove(temporario, ec);
    ec.clear();
    fs::create_hard_link(origem, temporario, ec);
    // A link that fails, for instance across file systems, falls back to a full copy into the "~"
    // name.
    if (ec) {
        ec.clear();
        if (!fs::copy_file(origem, temporario, fs::copy_options::overwrite_existing, ec) || ec) {
            fs::remove(temporario, ec);
            return false;
        }
    }
    // The rename replaces whatever file held the name, so readers see the old whole file or the
    // new one, never a part.
    fs::rename(temporario, alvo, ec);
    if (ec) {
        fs::remove(temporario, ec);
        return false;
    }
    return true;
}

}  // namespace

std::string NomeXMLBackup(const std::string& nome) {
    // Example: "A1234567890.WAV" gives "R1234567.XML". A name of one character or none gives
    // "R.XML".
    return "R" + (nome.size() > 1 ? nome.substr(1, 7) : std::string()) + ".XML";
}

std::optional<LugarBackup> LugarArquivo(const std::string& audiorec, const std::string& arquivo) {
    // `arquivo` must start with `audiorec` and be longer than it.
    if (arquivo.size() <= audiorec.size() || arquivo.compare(0, audiorec.size(), audiorec) != 0)
        return std::nullopt;
    const std::string resto = arquivo.substr(audiorec.size());
    const auto a = resto.find('/');
    if (a == std::string::npos) return std::nullopt;
    const auto b = resto.find('/', a + 1);
    // Exactly two '/' after the prefix: "X/Y/f.wav" gives l1 "X", l2 "Y", nome "f.wav". Deeper or
    // shallower files have no place.
    if (b == std::string::npos || resto.find('/', b + 1) != std::string::npos) return std::nullopt;
    LugarBackup l{resto.substr(0, a), resto.substr(a + 1, b - a - 1), resto.substr(b + 1)};
    // Empty parts such as "X//f.wav" are rejected.
    if (l.l1.empty() || l.l2.empty() || l.nome.empty()) return std::nullopt;
    return l;
}

std::vector<std::pair<std::string, LugarBackup>> PendentesBackup::Lista() const {
    std::vector<std::string> todos;
    BuscaArquivos(todos, raiz_, "*", true);
    std::map<std::string, std::vector<std::string>> descricoes;  // folder -> names
    std::set<std::string> usadas;                                // upper-cased paths
    std::vector<std::pair<std::string, LugarBackup>> r;
    std::error_code ec;
    for (auto& a : todos) {
        auto lugar = LugarArquivo(raiz_, a);
        if (!lugar) continue;
        if (lugar->nome.front() == '~') {
            fs::remove(a, ec);
        } else if (ExtensaoMaiuscula(lugar->nome) == ".XML") {
            descricoes[lugar->l1 + "/" + lugar->l2].push_back(a);
        } else {
            // Each kept file records the description it would own, upper-cased so the match
            // ignores case. A description matching no file is removed below.
            usadas.insert(Maiusculas(Caminho(*lugar, NomeXMLBackup(lugar->nome))));
            r.emplace_back(std::move(a), std::move(*lugar));
        }
    }
    // Descriptions are judged only after every file is seen, since a description may come before
    // its file in the listing.
    for (const auto& [pasta, nomes] : descricoes)
        for (const auto& x : nomes)
            if (!usadas.contains(Maiusculas(x))) fs::remove(x, ec);
    std::sort(r.begin(), r.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return r;
}

bool PendentesBackup::Guarda(const std::string& arquivo, const LugarBackup& lugar,
                             const std::string& xml) const {
    bool ok = GuardaUm(arquivo, Caminho(lugar, lugar.nome));
    // Both copies are attempted even when the first fails. `ok` turns false if either fails.
    if (!xml.empty()) ok = GuardaUm(xml, Caminho(lugar, NomeXMLBackup(lugar.nome))) && ok;
    return ok;
}

void PendentesBackup::Feito(const LugarBackup& lugar, bool descricao) const {
    std::error_code ec;
    // Removal errors are ignored: a name already gone counts as done.
    fs::remove(Caminho(lugar, lugar.nome), ec);
    if (descricao) fs::remove(Caminho(lugar, NomeXMLBackup(lugar.nome)), ec);
}

// The work goes bottom-up. An L2 folder goes only when empty and not in `usadas`, an L1 only when
// all its L2 folders went and it is empty, and the root only when nothing stays. A failed removal
// counts as staying.
void PendentesBackup::ApagaPastasVazias(const std::set<std::string>& usadas) const {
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

void PassagemBackup::Feito(ItemBackup& item) {
    // A kill here leaves the copy in the store, so it is sent again after a restart.
    PontoMorte("copia-de-backup-feita");
    item.feito = true;
    // The count starts at 0 for a description not yet counted, so the decrement gives -1 and the
    // description is removed. Shared descriptions go only when the last item using them is done.
    const int usos = --usosXML[pendentes.Caminho(item.lugar, NomeXMLBackup(item.lugar.nome))];
    pendentes.Feito(item.lugar, usos <= 0);
}

}  // namespace servico
