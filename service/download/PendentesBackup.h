#pragma once
// PendentesBackup: the store of the copies that wait for a recordings backup
// target, and PassagemBackup, one target's pass over what it is owed.
//
// What a target did not get is kept for it below
// PastaPABX/BACKUPPENDENTE/<PASTA|FTP>/<L1>/<L2>/ (a hard link where the file
// system allows it), outside the tree the run deletes, each file with its
// description beside it under the name it has at the targets. A name in the
// store always holds a whole file.
//
// Threads: used by the run's own thread only (one run per unit at a time).
// Errors: none thrown; Guarda answers false when a copy could not be kept.

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace servico {

// Where a working file sits below AUDIOREC (<L1>/<L2>/<name>), which is also
// its place at the targets below the unit's folder.
struct LugarBackup {
    std::string l1, l2, nome;
};

// The name a description has at the targets: "R" + characters 2 to 8 of the
// file's name + ".XML".
std::string NomeXMLBackup(const std::string& nome);

// The place of `arquivo` below `audiorec` (ending in "/"): only files at
// L1/L2/, as the import files them, have one.
std::optional<LugarBackup> LugarArquivo(const std::string& audiorec, const std::string& arquivo);

// What a target is owed and has not got yet: a copy of each file kept
// below `raiz` (PastaPABX/BACKUPPENDENTE/<target>/) at <L1>/<L2>/<name>, its
// description beside it under the name it has at the targets.
class PendentesBackup {
  public:
    explicit PendentesBackup(std::string raiz) : raiz_(std::move(raiz)) {}

    std::string Caminho(const LugarBackup& l, const std::string& nome) const {
        return raiz_ + l.l1 + "/" + l.l2 + "/" + nome;
    }

    // What waits, in path order. Names a stopped keeping left half made and
    // descriptions whose file went are removed on the way.
    std::vector<std::pair<std::string, LugarBackup>> Lista() const;
    // Keeps `arquivo` (at `lugar`) and its description `xml` (when not
    // empty) for the target. False when either could not be kept.
    bool Guarda(const std::string& arquivo, const LugarBackup& lugar, const std::string& xml) const;
    // The copy of `lugar` is whole at the target; its description stops
    // waiting too when `descricao`.
    void Feito(const LugarBackup& lugar, bool descricao) const;
    // Removes the store's empty folders, but for the <L1>/<L2> folders in
    // `usadas` ("L1/L2"): the next pass most often keeps files in the same
    // folders, and a folder made and removed at every pass costs more than
    // the links of its files.
    void ApagaPastasVazias(const std::set<std::string>& usadas) const;

  private:
    std::string raiz_;
};

// One file a target is owed: where it is, its place at the target, the
// description that goes with it (empty: none), whether a copy of it waited
// in the store (an earlier pass may have left it at the target unsynced)
// and whether the target has it whole.
struct ItemBackup {
    std::string arquivo;
    LugarBackup lugar;
    std::string xml;
    bool aguardava = false;
    bool feito = false;
};

// A target's pass: what it is owed, in the order it is sent.
struct PassagemBackup {
    PendentesBackup pendentes;
    std::vector<ItemBackup> itens;
    std::map<std::string, int> usosXML;  // kept description -> items that send it
    std::set<std::string> pastas;        // "L1/L2" of this call's files
    std::size_t novos = 0;               // where this call's files start among the items
    std::vector<std::string> recusados;  // the files the target refused, and why

    // The item's copy is whole at the target: it waits no more, nor does its
    // description once no other item of the pass sends it.
    void Feito(ItemBackup& item);
};

}  // namespace servico
