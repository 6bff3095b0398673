// Import of a downloaded recordings folder (see ImportacaoGravacoes.h).

#include "service/download/ImportacaoGravacoes.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "common/Arquivos.h"
#include "service/download/NomesGravacao.h"
#include "service/download/PontoMorte.h"

using namespace comum;
using namespace pabx;

namespace servico {

namespace fs = std::filesystem;

namespace {

// A file's place in the store: its date folder (L1), device folder (L2) and
// name, when it sits at AUDIOREC/<L1>/<L2>/<name>.
struct Lugar {
    std::string l1, l2, nome;
    std::string Pasta() const { return Maiusculas(l1) + "/" + Maiusculas(l2); }
    std::string NaUnidade() const { return "NORVIKA/AUDIOREC/" + Pasta() + "/" + Maiusculas(nome); }
};

std::optional<Lugar> LugarDe(const fs::path& raiz, const std::string& arquivo) {
    const fs::path rel = fs::path(arquivo).lexically_relative(raiz);
    std::vector<std::string> partes;
    for (const auto& p : rel) partes.push_back(p.string());
    if (partes.size() != 3 || partes[0] == "..") return std::nullopt;
    return Lugar{partes[0], partes[1], partes[2]};
}

// Whether the unit's answer to a removal left the file there: any answer
// but "OK", no answer included. Its "Falha" (result 2) is also its "no such
// file": it counts as gone only for a file this run's transfer did not see
// at the unit (a copy a kept working tree still holds of a file removed
// before); a file seen there is kept by a unit that cannot remove it (a
// card locked read-only, say).
bool FicouNaUnidade(TPABX& pabx, bool vistoNaUnidade) {
    const std::string resposta = pabx.FStatusCTRL.Le();
    return resposta != "OK" && (resposta != "Falha" || vistoNaUnidade);
}

std::string Gemeo(const std::string& arquivo, const char* extensao) {
    const std::size_t ponto = arquivo.rfind('.');
    return arquivo.substr(0, ponto) + extensao;
}

}  // namespace

ImportacaoGravacoes::ImportacaoGravacoes(LigacaoImportacao ligacao)
    : ligacao_(std::move(ligacao)) {}

bool ImportacaoGravacoes::AguardaRespostaRemocao(TPABX& pabx) {
    const auto inicio = std::chrono::steady_clock::now();
    auto limite = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::seconds(std::max(1, ligacao_.Config.PABXTimeOut)));
    // A request already sent still has its answer awaited after the service
    // is asked to stop, so the answer is never taken for a later request's;
    // the wait is then cut short enough for the service's own stop.
    bool parada = false;
    // The link sets the event when the answer comes: no poll interval is
    // added to each removal.
    while (pabx.FStatusCTRL.Vazio() && std::chrono::steady_clock::now() - inicio <= limite) {
        if (!parada && ligacao_.Contexto.Parar()) {
            parada = true;
            limite = std::min(limite,
                              std::chrono::steady_clock::now() - inicio + EsperaRemocaoAposParada);
        }
        if (pabx.FEvento != nullptr)
            pabx.FEvento->Aguarda(std::chrono::milliseconds(50));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string resposta = pabx.FStatusCTRL.Le();
    Log(LogInfo, false, "Resposta PABX: " + resposta);
    return resposta == "OK";
}

void ImportacaoGravacoes::RemocaoRecusada(const std::string& caminhoNaUnidade) {
    ligacao_.Transferencia.MantidoNaUnidade(Traduz("Remoção recusada, arquivo mantido no PABX") +
                                            ": " + caminhoNaUnidade);
}

bool ImportacaoGravacoes::RemoveGravacaoPABX(TPABX& pabx, const std::string& caminho,
                                             bool descricaoLida) {
    const int tentativas = std::max(1, ligacao_.Config.PABXTentaDel);
    // What became of a file asked for: removed now, not at the unit any
    // more (its "no such file"), or still there.
    enum class Remocao { Removido, Ausente, Mantido };
    auto remove = [&](const std::string& arquivo) {
        const auto lugar =
            LugarDe(fs::path(arquivo).parent_path().parent_path().parent_path(), arquivo);
        const std::string p = lugar ? lugar->NaUnidade() : arquivo;
        bool ficou = false, ausente = false;
        // After a stop request no attempt is repeated.
        for (int i = 0; i < tentativas && (i == 0 || !ligacao_.Contexto.Parar()); ++i) {
            if (!lugar || !pabx.PedeRemocaoArquivo(lugar->l1, lugar->l2, lugar->nome)) {
                Log(LogInfo, true, Traduz("Falha ao enviar remoção") + ": " + p);
                ausente = false;
                continue;
            }
            if (AguardaRespostaRemocao(pabx)) {
                Log(LogInfo, true, Traduz("Arquivo removido") + ": " + p);
                return Remocao::Removido;
            }
            Log(LogInfo, true, Traduz("Remoção não OK") + ": " + p);
            ficou = FicouNaUnidade(pabx, ligacao_.Transferencia.VistoNaUnidade(arquivo));
            ausente = !ficou;
        }
        if (ausente) return Remocao::Ausente;
        // A request the unit got and did not carry out: the file fills its
        // store run after run unless somebody learns of it. A request never
        // sent (no link) is the session's failure, or the local run's way.
        if (ficou) RemocaoRecusada(p);
        return Remocao::Mantido;
    };
    const Remocao wav = remove(caminho);
    if (wav == Remocao::Removido) PontoMorte("entre-wav-e-xml");
    // A recording the unit no longer holds (a run cut off between its removal
    // and its description's left it filed) still has its description
    // removed: nothing else would ever ask for it.
    if (wav == Remocao::Mantido) return false;
    // A description this import did not read stays: its data is filed
    // nowhere yet.
    if (ligacao_.Config.DelXML && descricaoLida)
        return remove(Gemeo(caminho, ".XML")) != Remocao::Mantido;
    return true;
}

// What one import learns as it goes, from one step to the next.
struct ImportacaoGravacoes::Estado {
    fs::path raiz;    // the working tree's AUDIOREC
    fs::path arqnok;  // files without partner
    std::int32_t falhasAntes = 0;
    // Folders of which something stays at the unit ("L1/L2" and "L1", upper
    // case): they are never asked for removal.
    std::set<std::string> ficam;
    std::map<std::string, std::string> wavs, xmls;  // upper-cased path -> found path
    std::vector<std::string> xmlOrfaos;             // descriptions seen twice alone
    std::set<std::string> wavsAguardando;           // upper-cased paths
    std::set<std::string> pastasRemover;            // "0;L1/L2" and "1;L1": device folders first
    std::vector<std::pair<std::string, Lugar>> gravacoes;  // the recordings to file
    // The run's result is the highest code of all filings, so one failure
    // anywhere marks the run failed.
    int resultado = 0;
    int arquivadas = 0, falhas = 0;
    bool interrompida = false;

    void Fica(const Lugar& l) {
        ficam.insert(l.Pasta());
        ficam.insert(Maiusculas(l.l1));
    }
};

bool ImportacaoGravacoes::ImportaArquivos(TPABX& pabx) {
    Estado e;
    e.raiz = fs::path(ligacao_.Unidade.PastaPABX) / "NORVIKA" / "AUDIOREC";
    e.arqnok = fs::path(ligacao_.Unidade.PastaPABX) / "ARQNOK";
    Log(LogInfo, true, Traduz("Importando arquivos"));
    e.falhasAntes = Historico().DWN_FALHASDOWN;
    Historico().DWN_OPERATUAL = OpImportando;
    ligacao_.Estatistica.BDRegistraHistoricoDownload(HistoricoEstado);

    LeArvore(e);
    SeparaSemPar(e);
    PastasVazias(e);
    ListaGravacoes(e);
    ArquivaGravacoes(pabx, e);
    RemovePastas(pabx, e);
    return Conclui(e);
}

void ImportacaoGravacoes::LeArvore(Estado& e) {
    const fs::path& raiz = e.raiz;
    // What the transfer listed and did not bring is still in its folders.
    for (const auto& chave : ligacao_.Transferencia.FicamNaUnidade) {
        if (!chave.starts_with("AUDIOREC/")) continue;
        std::vector<std::string> pastas;
        std::size_t ini = 9;
        for (std::size_t barra; (barra = chave.find('/', ini)) != std::string::npos;
             ini = barra + 1)
            pastas.push_back(chave.substr(ini, barra - ini));
        if (!pastas.empty()) e.ficam.insert(pastas[0]);
        if (pastas.size() >= 2) e.ficam.insert(pastas[0] + "/" + pastas[1]);
    }

    // 2. The recordings and descriptions where the store keeps them; anything
    // else is left where it is.
    std::vector<std::string> todos;
    BuscaArquivos(todos, raiz.string(), "*", true);
    for (const auto& a : todos) {
        const auto lugar = LugarDe(raiz, a);
        if (lugar && ligacao_.Transferencia.ForaDaListagem(a)) {
            // Not seen at the unit this time: a copy left from an earlier
            // run, which says nothing of what the unit holds now.
            Log(LogInfo, false, Traduz("Arquivo em pasta não listada, mantido") + ": " + a);
            e.Fica(*lugar);
            continue;
        }
        const std::string ext = ExtensaoMaiuscula(a);
        const bool gravacao = lugar && (lugar->nome[0] == 'R' || lugar->nome[0] == 'r') &&
                              (ext == ".WAV" || ext == ".XML");
        if (!gravacao) {
            Log(LogInfo, false, Traduz("Arquivo ignorado") + ": " + NomeVisivel(a));
            if (lugar)
                e.Fica(*lugar);
            else if (const auto rel = fs::path(a).lexically_relative(raiz);
                     std::distance(rel.begin(), rel.end()) == 2)
                e.ficam.insert(Maiusculas(rel.begin()->string()));
            continue;
        }
        (ext == ".WAV" ? e.wavs : e.xmls)[Maiusculas(a)] = a;
    }
}

void ImportacaoGravacoes::SeparaSemPar(Estado& e) {
    // 3-5. Files without partner go to ARQNOK the first time they are seen.
    std::error_code ec;
    fs::create_directories(e.arqnok, ec);
    auto separa = [&](const std::string& arquivo, const char* falha) {
        const fs::path alvo = e.arqnok / RetiraParteCaminho(arquivo, 3);
        const bool existia = fs::exists(alvo, ec);
        fs::create_directories(alvo.parent_path(), ec);
        if (!CopiaArquivo(arquivo, alvo, true)) {
            Log(LogInfo, true, Traduz(falha) + ": " + arquivo);
            return 0;  // stays in the tree and is taken as it is
        }
        return existia ? 2 : 1;
    };
    for (const auto& [chave, x] : e.xmls) {
        if (e.wavs.count(Gemeo(chave, ".WAV"))) continue;
        if (ligacao_.Transferencia.FicamNaUnidade.count(
                ligacao_.Transferencia.ChaveNaUnidade(Gemeo(x, ".WAV"), false))) {
            // Its recording is still at the unit (not fetched this time): the
            // two are filed together once it comes.
            Log(LogInfo, false, Traduz("XML aguardando arquivo WAV no PABX") + ": " + x);
            e.Fica(*LugarDe(e.raiz, x));
            continue;
        }
        Log(LogInfo, false, Traduz("XML sem arquivo WAV") + ": " + x);
        const int r = separa(x, "Falha ao copiar XML para pasta ARQNOK");
        if (r == 2) {
            e.xmlOrfaos.push_back(x);  // second sighting: filed after the recordings
        } else {
            if (r == 1) fs::remove(x, ec);
            e.Fica(*LugarDe(e.raiz, x));
        }
    }
    for (const auto& [chave, w] : e.wavs) {
        if (e.xmls.count(Gemeo(chave, ".XML"))) continue;
        if (ligacao_.Transferencia.FicamNaUnidade.count(
                ligacao_.Transferencia.ChaveNaUnidade(Gemeo(w, ".XML"), false))) {
            // Its description is still at the unit (not fetched this time):
            // filed without it, the recording would lose its data for good.
            // Named in the failure mail (the description's own failure
            // counted already): somebody must learn that it is held.
            ligacao_.Transferencia.MantidoNaUnidade(
                Traduz("WAV aguardando arquivo XML no PABX") + ": " + w, false);
            e.wavsAguardando.insert(chave);
            e.Fica(*LugarDe(e.raiz, w));
            continue;
        }
        Log(LogInfo, false, Traduz("WAV sem arquivo XML") + ": " + w);
        const int r = separa(w, "Falha ao copiar WAV para pasta ARQNOK");
        if (r == 1) {
            fs::remove(w, ec);
            e.Fica(*LugarDe(e.raiz, w));
        }
    }
}

void ImportacaoGravacoes::PastasVazias(Estado& e) {
    // 6. Empty folders.
    std::vector<std::string> vazias;
    ListaPastasVazias(vazias, e.raiz, true);
    for (const auto& f : vazias) {
        const fs::path rel = fs::path(f).lexically_relative(e.raiz);
        std::vector<std::string> partes;
        for (const auto& p : rel)
            if (!p.empty() && p != ".") partes.push_back(p.string());
        if (partes.empty() || partes.size() > 2 || partes[0] == "..") continue;
        if (partes.size() == 2) e.pastasRemover.insert("0;" + partes[0] + "/" + partes[1]);
        e.pastasRemover.insert("1;" + partes[0]);
        Log(LogInfo, false, Traduz("Pasta vazia") + ": " + f);
    }
}

void ImportacaoGravacoes::ListaGravacoes(Estado& e) {
    // 7. The recordings to file, as found.
    Log(LogInfo, true, "Dir: " + e.raiz.string());
    std::vector<std::string> lista;
    BuscaArquivos(lista, e.raiz.string(), "R*.WAV", true);
    for (const auto& w : lista) {
        const auto lugar = LugarDe(e.raiz, w);
        if (!lugar || e.wavsAguardando.count(Maiusculas(w)) ||
            ligacao_.Transferencia.ForaDaListagem(w))
            continue;
        Log(LogInfo, false, Traduz("Encontrado") + ": " + w);
        e.pastasRemover.insert("0;" + lugar->l1 + "/" + lugar->l2);
        e.pastasRemover.insert("1;" + lugar->l1);
        e.gravacoes.emplace_back(w, *lugar);
    }
}

int ImportacaoGravacoes::Registra(TPABX& pabx, Estado& e, const std::string& pasta,
                                  const std::string& nome) {
    int r = 7;
    try {
        r = ligacao_.Arquivamento.BDRegistraGravacao(pabx, pasta, nome);
    } catch (const std::exception& ex) {
        Log(LogErro, true, Traduz("Erro") + ": " + pasta + "/" + nome + ": " + ex.what());
    }
    e.resultado = std::max(e.resultado, r);
    if (r < 5) ligacao_.ConexaoVoltou();
    (r < 5 ? e.arquivadas : e.falhas)++;
    return r;
}

void ImportacaoGravacoes::ArquivaGravacoes(TPABX& pabx, Estado& e) {
    // 8. Filing, then removal at the unit.
    std::error_code ec;
    auto removeDeArqnok = [&](const std::string& arquivo) {
        const fs::path copia = e.arqnok / RetiraParteCaminho(arquivo, 3);
        if (fs::exists(copia, ec) && fs::remove(copia, ec))
            Log(LogInfo, true, Traduz("Removido de ARQNOK") + ": " + copia.filename().string());
    };
    // A stop request ends the filing between two recordings: the one under
    // way is filed and removed whole, the rest come at a later run.
    for (const auto& [w, lugar] : e.gravacoes) {
        if (ligacao_.Contexto.Parar()) {
            e.interrompida = true;
            break;
        }
        Log(LogInfo, true, Traduz("Importando") + ": " + w);
        const int r =
            Registra(pabx, e, fs::path(w).parent_path().string(), fs::path(w).filename().string());
        if (r < 5) {
            PontoMorte("commit-antes-remocao");
            removeDeArqnok(w);
            removeDeArqnok(Gemeo(w, ".XML"));
            Log(LogInfo, true, Traduz("Apagar") + ": " + lugar.NaUnidade());
            const bool descricaoLida = e.xmls.count(Maiusculas(Gemeo(w, ".XML"))) > 0;
            if (!RemoveGravacaoPABX(pabx, w, descricaoLida)) e.Fica(lugar);
            // A description left unread stays at the unit, and so does its
            // folder.
            if (!descricaoLida) e.Fica(lugar);
            // Without DelXML the description stays at the unit, and so does
            // its folder.
            if (!ligacao_.Config.DelXML && e.xmls.count(Maiusculas(Gemeo(w, ".XML"))))
                e.Fica(lugar);
        } else {
            Log(LogInfo, true,
                Traduz("Erro") + " (" + std::to_string(r) + ") " + Traduz("ao importar") + ": " +
                    w);
            e.Fica(lugar);
        }
    }

    // 9.1 Descriptions seen twice without their recording: filed on their own.
    for (const auto& x : e.xmlOrfaos) {
        if (e.interrompida || ligacao_.Contexto.Parar()) {
            e.interrompida = true;
            break;
        }
        const Lugar lugar = *LugarDe(e.raiz, x);
        Log(LogInfo, true, Traduz("Registrando XML") + ": " + x);
        const int r = Registra(pabx, e, fs::path(x).parent_path().string(),
                               fs::path(Gemeo(x, ".WAV")).filename().string());
        if (r >= 5) {
            Log(LogInfo, true,
                Traduz("Erro") + " (" + std::to_string(r) + ") " + Traduz("ao importar") + ": " +
                    x);
            e.Fica(lugar);
            continue;
        }
        const std::string p = lugar.NaUnidade();
        if (!pabx.PedeRemocaoArquivo(lugar.l1, lugar.l2, lugar.nome)) {
            Log(LogInfo, true, Traduz("Falha ao enviar remoção") + ": " + p);
            e.Fica(lugar);
        } else if (AguardaRespostaRemocao(pabx)) {
            Log(LogInfo, true, Traduz("Arquivo removido") + ": " + p);
            removeDeArqnok(x);
        } else {
            Log(LogInfo, true, Traduz("Remoção não OK") + ": " + p);
            if (FicouNaUnidade(pabx, ligacao_.Transferencia.VistoNaUnidade(x))) RemocaoRecusada(p);
            e.Fica(lugar);
        }
    }
    // The consoles hear of the last filings now, not when the run ends.
    ligacao_.Arquivamento.AvisaConsoles();
}

void ImportacaoGravacoes::RemovePastas(TPABX& pabx, Estado& e) {
    // 9.2 Folders of which nothing stays at the unit: device folders, then
    // date folders.
    for (const auto& entrada : e.pastasRemover) {
        if (e.interrompida || ligacao_.Contexto.Parar())
            break;  // folders of recordings not filed stay
        const std::string pasta = entrada.substr(2);
        if (e.ficam.count(Maiusculas(pasta))) continue;
        const std::size_t barra = pasta.find('/');
        const std::string l1 = pasta.substr(0, barra);
        const std::string l2 = barra == std::string::npos ? std::string() : pasta.substr(barra + 1);
        const std::string p = "NORVIKA/AUDIOREC/" + Maiusculas(pasta);
        if (!pabx.PedeRemocaoPasta(l1, l2)) {
            Log(LogInfo, true, Traduz("Falha ao enviar remoção") + ": " + p);
        } else if (AguardaRespostaRemocao(pabx)) {
            Log(LogInfo, true, Traduz("Pasta removida") + ": " + p);
        } else {
            Log(LogInfo, true, Traduz("Remoção não OK") + ": " + p);
        }
    }
}

bool ImportacaoGravacoes::Conclui(Estado& e) {
    // 10. The run's outcome. The backup takes what was filed unless nothing
    // was; the local tree goes only after a run without failure. A copy the
    // backup could not make waits outside the tree for the target's next
    // pass, and the run does not read as a success meanwhile; one that
    // cannot even wait there keeps the whole tree, for a later run's backup.
    const auto config = ligacao_.ConfigGeral();
    const bool comBackup = config && (config->CFG_NETBACKUP > 0 || config->CFG_FTPBACKUP > 0);
    ResultadoBackup copias;
    if (e.arquivadas > 0 || e.falhas == 0) {
        if (comBackup)
            copias = ligacao_.Backup();
        else
            Log(LogInfo, true, Traduz("Configurado sem backup"));
    }
    const bool ok = e.resultado < 5;
    if (ok) {
        const fs::path arvore = fs::path(ligacao_.Unidade.PastaPABX) / "NORVIKA";
        if (ligacao_.Config.DelDir && copias.NaoGuardados.empty())
            ApagaPasta(arvore);
        else if (ligacao_.Config.DelDir)
            Log(LogErro, true,
                Traduz("Pasta de trabalho mantida: gravações sem cópia de backup") + ": " +
                    arvore.string());
        Historico().DWN_RESULTADO = copias.Completo ? ResultadoSucesso : ResultadoFalha;
    } else {
        Historico().DWN_RESULTADO = ResultadoFalha;
        Log(LogInfo, true, Traduz("Indicação de erro") + ": " + std::to_string(e.resultado));
    }
    // The row's import end carries the run's result: a run that already
    // counted a failure (a file kept at the unit, a recording refused) never
    // reads as a success, whatever becomes of a later write.
    if (ligacao_.Estatistica.FalhasNaExecucao()) Historico().DWN_RESULTADO = ResultadoFalha;
    ligacao_.Transferencia.EnviaErrosTransferencia();
    if (Historico().DWN_FALHASDOWN != e.falhasAntes)  // files the unit kept
        ligacao_.Estatistica.BDRegistraHistoricoDownload(HistoricoTransferidos);
    ApagaPastasVazias(e.arqnok);
    Historico().DWN_OPERATUAL = OpImportacaoFim;
    Historico().DWN_DTFIMIMP = ligacao_.Agora();
    ligacao_.Estatistica.BDRegistraHistoricoDownload(HistoricoFimImportacao);
    return ok;
}

}  // namespace servico
