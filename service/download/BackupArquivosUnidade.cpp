// Recordings backup of a download run (see BackupArquivosUnidade.h).

#include "service/download/BackupArquivosUnidade.h"

#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "common/ArmazenamentoAudio.h"
#include "common/Arquivos.h"
#include "common/IniFile.h"
#include "common/Texto.h"
#include "service/download/AlvoBackup.h"
#include "service/download/BackupFTP.h"
#include "service/download/BackupPasta.h"
#include "service/download/NomesGravacao.h"
#include "service/download/PendentesBackup.h"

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

// Whether a target of format `formato` takes the file `nome`: a target of
// encrypted copies takes those alone, never plain audio (an export's
// deciphered copy, a recording that waited from before its format changed).
bool Leva(int formato, const std::string& nome) {
    return formato != FormatoBackup::Criptografado || ExtensaoMaiuscula(nome) == ".DAD";
}

// The place of a file given by its caller (an export's, in a folder of its
// own): the last three parts of its path.
std::optional<LugarBackup> LugarFinal(const std::string& arquivo) {
    const fs::path p(arquivo);
    LugarBackup l{p.parent_path().parent_path().filename().string(),
                  p.parent_path().filename().string(), p.filename().string()};
    if (l.l1.empty() || l.l2.empty() || l.nome.empty() || l.l1 == ".." || l.l2 == "..")
        return std::nullopt;
    return l;
}

// The CONFIG snapshot in force, or the defaults (both targets off).
std::shared_ptr<const ConfiguracaoGeral> Snapshot(const LigacaoBackupArquivos& run) {
    auto cfg = run.ConfigGeral();
    return cfg ? cfg : std::make_shared<const ConfiguracaoGeral>();
}

// One backup call: the run's part, the mount tables, the snapshot and the
// file lists.
class Backup {
  public:
    Backup(const LigacaoBackupArquivos& run, const BackupArquivosUnidade& tabelas,
           bool somenteFormatoProprio, const std::vector<std::string>* dados)
        : run_(run), tabelas_(tabelas), cfg_(Snapshot(run)),
          somenteProprio_(somenteFormatoProprio && !dados), dados_(dados) {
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
        if (cfg_->CFG_NETBACKUP > 0)
            erroPasta =
                Alvo("PASTA", cfg_->CFG_NETBACKUP, "Início backup arquivos", "Fim backup arquivos",
                     r.NaoGuardados, [&](PassagemBackup& p) {
                         return BackupPasta(alvo_, tabelas_.TabelaFstab, tabelas_.TabelaMontagens,
                                            tabelas_.SincronizaDisco)
                             .Envia(p);
                     });
        if (cfg_->CFG_FTPBACKUP > 0)
            erroFTP =
                Alvo("FTP", cfg_->CFG_FTPBACKUP, "Início backup FTP", "Fim backup FTP",
                     r.NaoGuardados, [&](PassagemBackup& p) { return BackupFTP(alvo_).Envia(p); });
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

    // What the target `alvo` is owed: what waits from earlier passes first,
    // then this call's files. A file of this call is kept for the target
    // only when the pass ends without sending it (Termina): until the pass
    // ends the working tree still holds it, and a tree a killed service
    // left is kept whole before it is deleted (GuardaArvore). A file of this
    // call under the name of one that waits takes its place, but never
    // drops its description: without one of its own it sends the one that
    // waits.
    PassagemBackup Prepara(const char* alvo, int formato) {
        PassagemBackup p{PendentesBackup(pendentes_ + alvo + "/"), {}, {}, {}, 0, {}};
        std::error_code ec;
        auto descricaoGuardada = [&](const LugarBackup& lugar) {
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
        // A copy that waits may be on the target already, unsynced: it is
        // written again, also when this call's file takes its place.
        std::set<std::string> aguardando;
        for (const auto& a : antigos) aguardando.insert(a.first);
        std::erase_if(antigos, [&](const auto& a) {
            return deAgora.contains(a.first) || !Leva(formato, a.second.nome);
        });
        if (!antigos.empty())
            Log(LogInfo, true,
                T("Gravações aguardando cópia de backup") + ": " + std::to_string(antigos.size()));
        for (auto& [arquivo, lugar] : antigos) {
            std::string xml = descricaoGuardada(lugar);
            p.itens.push_back({std::move(arquivo), std::move(lugar), std::move(xml), true});
        }
        p.novos = p.itens.size();
        for (const auto& [arquivo, lugar] : novos) {
            std::string xml = Descricao(arquivo, lugar);
            if (xml.empty()) xml = descricaoGuardada(lugar);
            const bool aguardava = aguardando.contains(p.pendentes.Caminho(lugar, lugar.nome));
            p.itens.push_back({arquivo, lugar, std::move(xml), aguardava});
        }
        for (const auto& item : p.itens)
            ++p.usosXML[p.pendentes.Caminho(item.lugar, NomeXMLBackup(item.lugar.nome))];
        return p;
    }

    // The description of a file, when there is one: beside it, or for a
    // file given from outside the working tree (an export's), at its place
    // in the tree.
    std::string Descricao(const std::string& arquivo, const LugarBackup& lugar) const {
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
    bool Guarda(const PendentesBackup& p, const std::string& arquivo, const LugarBackup& lugar) {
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
    static bool Arquivado(const std::string& arquivo, const LugarBackup& lugar) {
        if (lugar.nome.front() == 'C' || lugar.nome.front() == 'c') return true;
        std::error_code ec;
        const auto tamanho = fs::file_size(arquivo, ec);
        if (ec || tamanho == 0) return true;
        return ProcuraArquivoSemCaixa(fs::path(arquivo).parent_path(),
                                      "C" + lugar.nome.substr(1, 11))
            .has_value();
    }

    bool GuardaArvore(const char* alvo, int formato) {
        const PendentesBackup p(pendentes_ + alvo + "/");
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

    // The pass's error text, with the number of recordings still owed and
    // the files of this call that could neither be sent nor kept (added to
    // `naoGuardados`: the working tree must stay for them). This call's
    // files not sent are kept for the target first.
    std::string Termina(const PassagemBackup& p, std::string erro,
                        std::vector<std::string>& naoGuardados) {
        std::size_t aguardando = 0;
        std::vector<std::string> perdidos;
        for (std::size_t i = 0; i < p.itens.size(); ++i) {
            const ItemBackup& item = p.itens[i];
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

    // One target's pass (named `alvo` in the store) over what it is owed,
    // sent by `envia`, between its opening and closing lines. Its error text.
    template <typename Envio>
    std::string Alvo(const char* alvo, int formato, const char* inicio, const char* fim,
                     std::vector<std::string>& naoGuardados, Envio envia) {
        Log(LogInfo, true, T(inicio));
        auto passagem = Prepara(alvo, formato);
        const std::string erro = envia(passagem);
        Log(LogInfo, true, T(fim));
        return Termina(passagem, erro, naoGuardados);
    }

    // The files a target sends, in order, with their place.
    std::vector<std::pair<std::string, LugarBackup>> Arquivos(int formato) const {
        std::vector<std::string> lista;
        if (dados_)
            lista = *dados_;
        else
            BuscaArquivos(lista, audiorec_, Formato(formato).mascara, true);
        std::vector<std::pair<std::string, LugarBackup>> r;
        for (auto& a : lista) {
            auto lugar = dados_ ? LugarFinal(a) : LugarArquivo(audiorec_, a);
            if (!lugar) continue;
            if (somenteProprio_ && ExtensaoMaiuscula(lugar->nome) != Formato(formato).extensao)
                continue;
            if (!Leva(formato, lugar->nome)) continue;
            r.emplace_back(std::move(a), std::move(*lugar));
        }
        return r;
    }

    const LigacaoBackupArquivos& run_;
    const BackupArquivosUnidade& tabelas_;
    std::shared_ptr<const ConfiguracaoGeral> cfg_;
    bool somenteProprio_;
    const std::vector<std::string>* dados_;
    std::string unidade_, audiorec_;
    std::string pendentes_;  // the targets' stores of what they are owed
    AlvoBackup alvo_{run_, *cfg_, unidade_};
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
    return BackupPasta::CopiaArquivo(origem, destino);
}

std::string BackupArquivosUnidade::ArquivoXMLBackup(const std::string& arquivo) {
    const fs::path p(arquivo);
    const std::string nome = NomeXMLBackup(p.filename().string());
    if (auto achado = ProcuraArquivoSemCaixa(p.parent_path(), nome)) return achado->string();
    return (p.parent_path() / nome).string();
}

}  // namespace servico