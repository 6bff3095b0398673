// FTP download of the recording store and USB copy (see TransferenciaGravacoes.h).

#include "service/download/TransferenciaGravacoes.h"

#include <fnmatch.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <thread>

#include "common/Arquivos.h"
#include "common/IniFile.h"
#include "common/LinhaLog.h"
#include "common/Texto.h"
#include "service/download/ClienteFTP.h"
#include "service/download/NomesGravacao.h"

using namespace comum;

namespace servico {

namespace fs = std::filesystem;

namespace {

// A listing in the order the walk takes it: by upper-cased name (so a WAV
// meets its XML), ties by the raw bytes. Names that are not plain, and the
// later of two names that differ only in case, are taken out into `recusados`.
std::vector<EntradaFTP> OrdenaListagem(std::vector<EntradaFTP> lista,
                                       std::vector<std::string>* recusados) {
    std::vector<std::pair<std::string, EntradaFTP>> chave;
    chave.reserve(lista.size());
    for (auto& e : lista) chave.emplace_back(Maiusculas(e.nome), std::move(e));
    std::sort(chave.begin(), chave.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second.nome < b.second.nome;
    });
    std::vector<EntradaFTP> r;
    r.reserve(chave.size());
    std::string anterior;
    bool temAnterior = false;
    for (auto& [maiuscula, e] : chave) {
        const bool aceitavel = NomeSimplesAceitavel(e.nome);
        const bool gemeo = temAnterior && anterior == maiuscula;
        if (!aceitavel || gemeo) {
            if (recusados) recusados->push_back(e.nome);
            continue;
        }
        anterior = maiuscula;
        temAnterior = true;
        r.push_back(std::move(e));
    }
    return r;
}

// Folder levels of the store below its root: AUDIOREC, the date folder (L1)
// and the device folder (L2). Nothing deeper is the unit's; a folder listed
// there (a link back up the tree, say) is never entered.
constexpr int NiveisLoja = 3;

// The store's fixed folder keeps, in the working folder, the case the import
// looks for, whatever case the server lists it in.
std::string NomeLocalPasta(const std::string& nome, int nivel) {
    return nivel == 0 && Maiusculas(nome) == "AUDIOREC" ? std::string("AUDIOREC") : nome;
}

// Whether `nome`, and the temporary name it is fetched under, fit in the
// local folder `pasta` (whose longest name is `nomeMax`).
bool CabeNaPasta(const std::string& pasta, const std::string& nome, long nomeMax) {
    const std::string temporario = ClienteFTP::NomeTemporario(nome);
    return static_cast<long>(temporario.size()) <= nomeMax &&
           pasta.size() + temporario.size() < PATH_MAX;
}

// Whether the folder `nome` fits in the local folder `pasta`, with room for
// the files it will hold.
bool PastaCabe(const std::string& pasta, const std::string& nome, long nomeMax) {
    return static_cast<long>(nome.size()) <= nomeMax && pasta.size() + nome.size() + 1 < PATH_MAX;
}

long NomeMaximo(const std::string& pasta) {
    const long n = ::pathconf(pasta.c_str(), _PC_NAME_MAX);
    return n > 0 ? n : NAME_MAX;
}

}  // namespace

TransferenciaGravacoes::TransferenciaGravacoes(LigacaoTransferencia ligacao)
    : ligacao_(std::move(ligacao)) {}

// ------------------------------------------------------------ Small helpers

std::string TransferenciaGravacoes::ChaveNaUnidade(const std::string& caminhoLocal,
                                                   bool pasta) const {
    const std::string local = SemBarraFinal(caminhoLocal);
    const fs::path rel =
        fs::path(local).lexically_relative(fs::path(ligacao_.Unidade.PastaPABX) / "NORVIKA");
    std::string r = rel.generic_string();
    if (r.empty() || r == "." || r == ".." || r.starts_with("../")) return {};
    if (pasta) r += '/';
    return Maiusculas(r);
}

void TransferenciaGravacoes::FicaNaUnidade(const std::string& caminhoLocal, bool pasta) {
    auto chave = ChaveNaUnidade(caminhoLocal, pasta);
    if (chave.empty()) return;
    // A file is first marked here when its folder's listing shows it.
    if (!pasta) VistosNaUnidade.insert(chave);
    FicamNaUnidade.insert(std::move(chave));
}

void TransferenciaGravacoes::SaiuDaUnidade(const std::string& caminhoLocal, bool pasta) {
    FicamNaUnidade.erase(ChaveNaUnidade(caminhoLocal, pasta));
}

void TransferenciaGravacoes::NaoListada(const std::string& pastaLocal) {
    PastasNaoListadas.insert(ChaveNaUnidade(pastaLocal, true));
}

void TransferenciaGravacoes::Listada(const std::string& pastaLocal) {
    PastasNaoListadas.erase(ChaveNaUnidade(pastaLocal, true));
}

bool TransferenciaGravacoes::VistoNaUnidade(const std::string& caminhoLocal) const {
    return VistosNaUnidade.count(ChaveNaUnidade(caminhoLocal, false)) > 0;
}

bool TransferenciaGravacoes::ForaDaListagem(const std::string& caminhoLocal) const {
    if (PastasNaoListadas.empty()) return false;
    if (PastasNaoListadas.count({})) return true;  // the store's root itself
    const std::string chave = ChaveNaUnidade(caminhoLocal, false);
    for (std::size_t barra = chave.find('/'); barra != std::string::npos;
         barra = chave.find('/', barra + 1))
        if (PastasNaoListadas.count(chave.substr(0, barra + 1))) return true;
    return false;
}

void TransferenciaGravacoes::IniciaConta() {
    ErrosTransferencia.clear();
    FicamNaUnidade.clear();
    VistosNaUnidade.clear();
    PastasNaoListadas.clear();
    mailGravado_ = false;
}

void TransferenciaGravacoes::MantidoNaUnidade(const std::string& linha, bool conta) {
    if (conta) ++Historico().DWN_FALHASDOWN;
    Log(LogSempre, true, "PABX " + std::to_string(ligacao_.CodigoPABX) + ": " + linha);
    ErrosTransferencia.push_back(linha);
}

bool TransferenciaGravacoes::DentroDoPeriodo() const {
    const DataHora agora = ligacao_.Agora();
    // A run without a window end (a local run) is never cut.
    return ligacao_.Unidade.InicioPeriodo <= agora &&
           (ligacao_.Unidade.FimPeriodo.Vazia() || agora < ligacao_.Unidade.FimPeriodo);
}

void TransferenciaGravacoes::RegistraEstado(int operacao) {
    Historico().DWN_OPERATUAL = operacao;
    ligacao_.Estatistica.BDRegistraHistoricoDownload(HistoricoEstado);
}

void TransferenciaGravacoes::FimTransferencia(bool ok) {
    if (ok) {
        Historico().DWN_OPERATUAL = OpTransferenciaFim;
        Historico().DWN_RESULTADO = ResultadoSucesso;
    } else {
        Historico().DWN_RESULTADO = ResultadoFalha;
    }
    Historico().DWN_DTFIMDOWN = ligacao_.Agora();
    ligacao_.Estatistica.BDRegistraHistoricoDownload(HistoricoFimTransferencia);
}

bool TransferenciaGravacoes::ApagaArvoreAnterior(const fs::path& arvore) {
    if (!ligacao_.Config.DelDir) return false;
    std::error_code ec;
    if (!fs::exists(arvore, ec)) return true;
    // What the earlier run filed may be gone from the unit already: its
    // backup copies are owed before the tree goes.
    if (ligacao_.GuardaArvoreAnterior && !ligacao_.GuardaArvoreAnterior()) {
        Log(LogErro, true,
            Traduz("Pasta de trabalho mantida: gravações sem cópia de backup") + ": " +
                arvore.string());
        return false;
    }
    ApagaPasta(arvore);
    return true;
}

// ------------------------------------------------------------------ USB copy

bool TransferenciaGravacoes::CopiaUSB(const std::string& raizUSB) {
    IniciaConta();
    // The store is the real NORVIKA folder (in any case) of the drive's own
    // folder, as every folder below it: a file of that name does not hide it,
    // and a link of that name, which could lead out of the drive, is never
    // followed.
    const auto loja = ProcuraPastaSemCaixa(ComBarra(raizUSB), "NORVIKA");
    const std::string origem = ComBarra(loja ? loja->string() : ComBarra(raizUSB) + "NORVIKA");
    std::error_code ecLoja;
    const bool ignorada = !loja && fs::is_symlink(SemBarraFinal(origem), ecLoja);
    if (ignorada) {
        NaoListada(ligacao_.Unidade.PastaPABX + "NORVIKA/");
        MantidoNaUnidade(Traduz("Entrada ignorada, mantida no PABX") + ": " +
                         SemBarraFinal(origem));
    }
    // As the FTP download: what an earlier import left in the working tree
    // is no copy of the store as it stands now.
    const fs::path arvore = fs::path(ligacao_.Unidade.PastaPABX) / "NORVIKA";
    const bool semAnterior = ApagaArvoreAnterior(arvore);
    Log(LogInfo, true, Traduz("Disco") + " " + raizUSB + " " + Traduz("pronto. Lendo arquivos..."));
    RegistraEstado(OpContando);

    Historico().DWN_BYTESBAIXAR = ignorada ? 0 : TamanhoPasta(origem);
    ligacao_.Estatistica.RegistraAContar();

    const std::string& pastaPABX = ligacao_.Unidade.PastaPABX;
    const std::string destino = pastaPABX + "NORVIKA/";
    Log(LogInfo, true, "Origem : " + origem);
    Log(LogInfo, true, "Destino: " + pastaPABX);
    std::error_code ec;
    fs::create_directories(destino, ec);
    const std::int32_t falhasAntes = Historico().DWN_FALHASDOWN;
    if (!ignorada) CopiaPasta(origem, destino);
    ligacao_.Estatistica.BDRegistraHistoricoDownload(HistoricoTransferidos);  // the final counts
    // Like the FTP download: a copy that met a failure and brought nothing
    // (a store that cannot be listed, say) is no copy to import.
    const bool ok =
        !ignorada && (Historico().DWN_FALHASDOWN == falhasAntes || Historico().DWN_ARQBAIXADO > 0);
    EnviaErrosTransferencia();
    if (ok)
        Log(LogInfo, true, Traduz("Pasta copiada. Importando..."));
    else
        Log(LogSempre, true,
            "PABX " + std::to_string(ligacao_.CodigoPABX) + ": " +
                Traduz("Falha ao copiar arquivos do cartão") + " " + raizUSB);
    FimTransferencia(ok);
    if (!ok && semAnterior) ApagaPasta(arvore);
    return ok;
}

std::int64_t TransferenciaGravacoes::TamanhoPasta(const std::string& pasta) {
    const std::string base = ComBarraOuRaiz(pasta);
    Log(LogInfo, true, "Calculando tamanho de: " + base);
    std::int64_t total = 0;
    std::vector<std::string> pastas;
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), fim; !ec && it != fim; it.increment(ec)) {
        const auto estado = it->symlink_status(ec);
        if (ec) continue;
        const std::string nome = it->path().filename().string();
        if (fs::is_regular_file(estado)) {
            const auto tamanho = static_cast<std::int64_t>(it->file_size(ec));
            if (ec) continue;
            ++Historico().DWN_ARQBAIXAR;
            total += tamanho;
            Log(LogInfo, false,
                Traduz("Tamanho") + ": " + base + nome + "  Sz (" + std::to_string(tamanho) + ")");
        } else if (fs::is_directory(estado)) {
            pastas.push_back(nome);
        }
    }
    std::sort(pastas.begin(), pastas.end());
    for (const auto& p : pastas) total += TamanhoPasta(base + p);
    return total;
}

void TransferenciaGravacoes::CopiaPasta(const std::string& origem, const std::string& destino) {
    const std::string de = ComBarraOuRaiz(origem), para = ComBarraOuRaiz(destino);
    // The copy of the whole store starts the record of what stays behind.
    if (ChaveNaUnidade(para, true).empty()) IniciaConta();
    std::vector<std::pair<std::string, bool>> entradas;  // name, is a folder
    std::error_code ec;
    fs::directory_iterator it(de, ec);
    if (ec) {
        FicaNaUnidade(para, true);
        NaoListada(para);
        MantidoNaUnidade(Traduz("Falha ao listar pasta") + ": " + de + "  " + ec.message());
        return;
    }
    SaiuDaUnidade(para, true);
    for (fs::directory_iterator fim; !ec && it != fim; it.increment(ec)) {
        const std::string nome = it->path().filename().string();
        std::error_code ecEstado;
        const auto estado = it->symlink_status(ecEstado);
        if (ecEstado) {
            // Whatever it is stays at the unit; by its name it still keeps a
            // recording's partner waiting.
            if (NomeSimplesAceitavel(nome)) FicaNaUnidade(para + nome, false);
            FicaNaUnidade(para, true);
            MantidoNaUnidade(Traduz("Entrada ilegível, mantida no PABX") + ": " + de +
                             NomeVisivel(nome) + "  " + ecEstado.message());
            continue;
        }
        // Links and special files are not the unit's recordings: a link could
        // lead out of the drive, a device or pipe could block the copy.
        if (fs::is_directory(estado)) {
            entradas.emplace_back(nome, true);
        } else if (fs::is_regular_file(estado)) {
            entradas.emplace_back(nome, false);
        } else {
            if (NomeSimplesAceitavel(nome)) FicaNaUnidade(para + nome, false);
            FicaNaUnidade(para, true);
            MantidoNaUnidade(Traduz("Entrada ignorada, mantida no PABX") + ": " + de +
                             NomeVisivel(nome));
        }
    }
    if (ec) {
        // The reading broke off: what the folder holds past that point was
        // never seen.
        FicaNaUnidade(para, true);
        NaoListada(para);
        MantidoNaUnidade(Traduz("Falha ao listar pasta") + ": " + de + "  " + ec.message());
    } else {
        Listada(para);
    }
    std::sort(entradas.begin(), entradas.end());
    // The store's two fixed folders are found in any case and kept in the
    // case the import looks for.
    auto alvoDe = [](const std::string& nome, bool pasta) {
        const std::string maiuscula = Maiusculas(nome);
        return pasta && (maiuscula == "NORVIKA" || maiuscula == "AUDIOREC") ? maiuscula : nome;
    };
    // Until it is copied, each entry is one that stays at the unit (and a
    // folder one not listed).
    for (const auto& [nome, pasta] : entradas) {
        if (NomeSimplesAceitavel(nome)) {
            FicaNaUnidade(para + alvoDe(nome, pasta), pasta);
            if (pasta) NaoListada(para + alvoDe(nome, pasta));
        } else {
            FicaNaUnidade(para, true);
        }
    }
    const int tentativas = std::max(1, ligacao_.Config.TentaCopiaArquivo);
    for (const auto& [nome, pasta] : entradas) {
        if (ligacao_.Contexto.Parar()) return;
        if (!NomeSimplesAceitavel(nome)) continue;
        if (pasta) {
            const std::string alvo = alvoDe(nome, true);
            fs::create_directories(para + alvo, ec);
            CopiaPasta(de + nome, para + alvo);
            continue;
        }
        bool copiado = false;
        for (int i = 0; i < tentativas && !copiado; ++i) {
            copiado = CopiaArquivo(de + nome, para + nome, true);
            if (copiado) {
                Historico().DWN_OPERATUAL = OpArquivoTransferido;
                std::error_code e2;
                Historico().DWN_BYTESBAIXADO +=
                    static_cast<std::int64_t>(fs::file_size(para + nome, e2));
                ++Historico().DWN_ARQBAIXADO;
                SaiuDaUnidade(para + nome, false);
            } else {
                Log(LogInfo, false, "Falha ao copiar: " + de + nome);
            }
        }
        if (!copiado)
            MantidoNaUnidade(Traduz("Arquivo mantido no PABX") + ": " + de + NomeVisivel(nome));
    }
    if (!entradas.empty()) ligacao_.Estatistica.BDRegistraHistoricoDownload(HistoricoTransferidos);
}

// ------------------------------------------------------------- FTP download

std::int64_t TransferenciaGravacoes::CalculaTamanhoFTP(ClienteFTP& ftp,
                                                       const std::string& pastaRemota, int nivel) {
    const std::string prefixo = "PABX " + std::to_string(ligacao_.CodigoPABX) + ": ";
    Log(LogInfo, false, Traduz("FTP altera diretório") + ": " + pastaRemota);
    std::vector<EntradaFTP> lista;
    try {
        lista = OrdenaListagem(ftp.Lista(pastaRemota), nullptr);
    } catch (const ErroFTP& e) {
        if (e.Classe() == ClasseErroFTP::Queda || e.Classe() == ClasseErroFTP::Parada) return 0;
        const std::string linha = Traduz("Falha ao acessar FTP: ") + " " + e.what();
        Log(LogSempre, true, prefixo + linha);
        ErrosTransferencia.push_back(linha);
        return 0;
    }
    const std::string base = ComBarraOuRaiz(pastaRemota);
    std::int64_t total = 0;
    std::vector<std::string> pastas;
    for (const auto& e : lista) {
        if (ligacao_.Contexto.Parar()) return total;
        if (e.tipo == EntradaFTP::Pasta) {
            pastas.push_back(e.nome);
            continue;
        }
        if (e.tipo != EntradaFTP::Arquivo) continue;
        std::int64_t tamanho = e.tamanho.value_or(-1);
        if (tamanho < 0) {
            try {
                tamanho = ftp.Consulta(pastaRemota, e.nome).tamanho;
            } catch (const ErroFTP& erro) {
                if (erro.Classe() == ClasseErroFTP::Queda || erro.Classe() == ClasseErroFTP::Parada)
                    return total;
                const std::string linha =
                    Traduz("Falha ao ler arquivos de FTP. ") + " " + erro.what();
                Log(LogSempre, false, prefixo + linha);
                ErrosTransferencia.push_back(linha);
                return total;
            }
            if (tamanho < 0) tamanho = 0;
        }
        ++Historico().DWN_ARQBAIXAR;
        total += tamanho;
        Log(LogInfo, true,
            Traduz("Tamanho") + ": " + base + NomeVisivel(e.nome) + "  Sz (" +
                std::to_string(tamanho) + ")");
    }
    if (nivel < NiveisLoja)
        for (const auto& p : pastas) total += CalculaTamanhoFTP(ftp, base + p, nivel + 1);
    return total;
}

// What the walk of one folder keeps from one step to the next.
struct TransferenciaGravacoes::CaminhadaFTP {
    CaminhadaFTP(ClienteFTP& cliente, bool& pararCaminhada, std::string pastaRemota,
                 std::string pastaLocal, int nivelPasta, std::string prefixoLinhas)
        : ftp(cliente), parar(pararCaminhada), remota(std::move(pastaRemota)),
          local(std::move(pastaLocal)), nivel(nivelPasta), prefixo(std::move(prefixoLinhas)) {}

    ClienteFTP& ftp;
    bool& parar;          // the window ended or the service stops: the whole walk ends
    std::string remota;   // the folder at the unit, with "/"
    std::string local;    // its copy in the working folder, with "/"
    int nivel = 0;        // folders below the store's root
    std::string prefixo;  // "PABX <code>: "
    long nomeMax = 0;     // the longest name the local folder holds
    bool resultado = false;
    bool segue = true;                // false: this folder's walk ends
    std::string ultimaBase;           // base name of the last file fetched here
    std::string wavAtual;             // the recording being fetched in this folder
    std::vector<std::string> pastas;  // its subfolders, in listing order
};

bool TransferenciaGravacoes::BaixaPastaFTP(ClienteFTP& ftp, const std::string& pastaRemota,
                                           bool& parar, const std::string& pastaLocal, int nivel) {
    CaminhadaFTP c{ftp,
                   parar,
                   ComBarraOuRaiz(pastaRemota),
                   ComBarraOuRaiz(pastaLocal),
                   nivel,
                   "PABX " + std::to_string(ligacao_.CodigoPABX) + ": "};
    std::error_code ec;
    fs::create_directories(c.local, ec);

    std::vector<EntradaFTP> lista;
    bool recusou = false;
    if (!ListaPastaFTP(c, lista, recusou)) return false;
    if (lista.empty()) return !recusou;
    c.nomeMax = NomeMaximo(c.local);

    for (const auto& e : lista) {
        if (!c.segue || parar || fimCaminhada_) break;
        if (FimDaJanela(c, BaseMaiuscula(e.nome))) break;
        if (ligacao_.Contexto.Parar()) {
            parar = true;  // the service's stop ends the walk as the window's end does
            break;
        }
        if (e.tipo == EntradaFTP::Pasta) {
            c.pastas.push_back(e.nome);
            continue;
        }
        if (e.tipo != EntradaFTP::Arquivo) {
            MantidoNaUnidade(Traduz("Entrada ignorada, mantida no PABX") + ": " + c.remota +
                             NomeVisivel(e.nome));
            continue;
        }
        if (!CabeNaPasta(c.local, e.nome, c.nomeMax)) {
            MantidoNaUnidade(Traduz("Nome de arquivo longo demais, mantido no PABX") + ": " +
                             c.remota + NomeVisivel(e.nome));
            continue;
        }
        BaixaArquivoFTP(c, e);
    }
    return BaixaSubpastasFTP(c);
}

bool TransferenciaGravacoes::ListaPastaFTP(CaminhadaFTP& c, std::vector<EntradaFTP>& lista,
                                           bool& recusou) {
    Log(LogInfo, false, Traduz("FTP altera diretório") + ": " + c.remota);
    std::vector<std::string> recusados;
    try {
        lista = OrdenaListagem(c.ftp.Lista(c.remota), &recusados);
    } catch (const ErroFTP& e) {
        FicaNaUnidade(c.local, true);  // whatever it holds was not seen
        NaoListada(c.local);
        if (e.Classe() == ClasseErroFTP::Parada)
            c.parar = true;
        else
            MantidoNaUnidade(Traduz("Falha ao listar arquivos FTP") + " " + e.what());
        return false;
    }
    // A name that could leave this folder, or that would overwrite its case
    // twin, is never written nor entered.
    SaiuDaUnidade(c.local, true);  // its entries stand for it from here on
    Listada(c.local);
    for (const auto& nome : recusados) {
        MantidoNaUnidade(Traduz("Nome de arquivo recusado") + ": " + c.remota + NomeVisivel(nome));
        FicaNaUnidade(c.local, true);
    }
    recusou = !recusados.empty();
    // Until it is fetched (or walked), each entry is one that stays at the unit.
    for (const auto& e : lista) {
        if (e.tipo == EntradaFTP::Pasta) {
            FicaNaUnidade(c.local + NomeLocalPasta(e.nome, c.nivel), true);
            NaoListada(c.local + NomeLocalPasta(e.nome, c.nivel));
            continue;
        }
        FicaNaUnidade(c.local + e.nome, false);
        // An entry of another kind is never fetched: its folder stays.
        if (e.tipo != EntradaFTP::Arquivo) FicaNaUnidade(c.local, true);
    }
    return true;
}

bool TransferenciaGravacoes::FimDaJanela(CaminhadaFTP& c, const std::string& base) {
    // A recording's description is still fetched after its WAV: the window
    // is only looked at between recordings.
    if (base == c.ultimaBase || DentroDoPeriodo()) return false;
    c.parar = true;
    Historico().DWN_TIMEOUT = 1;
    const std::string periodo =
        FormataDataHora(ligacao_.Unidade.InicioPeriodo, "dd/mm/yyyy hh:nn:ss") + " - " +
        FormataDataHora(ligacao_.Unidade.FimPeriodo, "dd/mm/yyyy hh:nn:ss");
    Log(LogSempre, true,
        c.prefixo + Traduz("Download interrompido por ultrapassar limite de tempo."));
    Log(LogSempre, true, c.prefixo + periodo);
    Log(LogSempre, false, c.resultado ? "Result TRUE" : "Result FALSE");
    ErrosTransferencia.push_back(Traduz("Download interrompido por ultrapassar limite de tempo.") +
                                 "  " + periodo);
    return true;
}

void TransferenciaGravacoes::BaixaArquivoFTP(CaminhadaFTP& c, const EntradaFTP& e) {
    const int tentaDownload = std::max(1, ligacao_.Config.FTPTentaDownload);
    if (ExtensaoMaiuscula(e.nome) == ".WAV") c.wavAtual = e.nome;
    int tentativas = 0;
    bool reconectado = false;
    for (;;) {
        Log(LogInfo, false, Traduz("Baixando arquivo") + ": " + c.remota + NomeVisivel(e.nome));
        try {
            const std::int64_t n = c.ftp.Baixa(c.remota, e.nome, c.local + e.nome,
                                               e.tamanho.value_or(-1), e.modificacao);
            c.ultimaBase = BaseMaiuscula(e.nome);
            c.wavAtual.clear();
            c.resultado = true;
            Historico().DWN_OPERATUAL = OpArquivoTransferido;
            Historico().DWN_BYTESBAIXADO += n;
            ++Historico().DWN_ARQBAIXADO;
            SaiuDaUnidade(c.local + e.nome, false);
            // The row follows the transfer about once a second: a commit per
            // file would cost more than a small file's transfer.
            if (const auto agora = std::chrono::steady_clock::now();
                agora - ultimoRegistro_ >= std::chrono::seconds(1)) {
                ultimoRegistro_ = agora;
                ligacao_.Estatistica.BDRegistraHistoricoDownload(HistoricoTransferidos);
            }
            Log(LogInfo, true, Traduz("Baixou arquivo") + ": " + c.remota + NomeVisivel(e.nome));
            return;
        } catch (const ErroFTP& erro) {
            const ClasseErroFTP classe = erro.Classe();
            if (classe == ClasseErroFTP::Parada) {
                c.parar = true;
                return;
            }
            if (classe == ClasseErroFTP::Local) {
                MantidoNaUnidade(Traduz("Falha ao gravar arquivo") + ": " + c.local +
                                 NomeVisivel(e.nome) + "  " + erro.what());
                c.resultado = false;
                c.segue = false;
                fimCaminhada_ = true;
                return;
            }
            Log(LogSempre, true,
                c.prefixo + Traduz("Falha ao ler arquivos de FTP. ") + " " + erro.what());
            if (classe == ClasseErroFTP::Queda || classe == ClasseErroFTP::Conexao) {
                if (!ReconectaFTP(c, erro)) {
                    // Only a lost connection ends the folder.
                    c.resultado = false;
                    c.segue = false;
                    ++Historico().DWN_FALHASDOWN;
                    return;
                }
                if (reconectado) {
                    DesisteArquivo(c, e, erro.what());
                    return;
                }
                reconectado = true;
                continue;
            }
            if (c.wavAtual.empty()) {
                // Not a recording's audio (its description, say): no second
                // try, but it stays at the unit all the same.
                DesisteArquivo(c, e, erro.what());
                return;
            }
            ++tentativas;
            if (!reconectado && tentativas < tentaDownload) continue;
            DesisteArquivo(c, e, erro.what());
            return;
        }
    }
}

bool TransferenciaGravacoes::ReconectaFTP(CaminhadaFTP& c, const ErroFTP& causa) {
    const int tentaConexao = std::max(1, ligacao_.Config.FTPTentaConexao);
    for (int i = 0; i < tentaConexao; ++i) {
        if (ligacao_.Contexto.Parar()) return false;
        try {
            c.ftp.Conecta();
            return true;
        } catch (const ErroFTP& e) {
            Log(LogSempre, true,
                c.prefixo + Traduz("Não foi possível reconectar FTP") + " " + e.what());
        }
        if (i + 1 < tentaConexao) {
            const auto fim = std::chrono::steady_clock::now() + PausaReconexaoFTP;
            while (!ligacao_.Contexto.Parar() && std::chrono::steady_clock::now() < fim)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ErrosTransferencia.push_back(Traduz("Não foi possível reconectar FTP") + "  " + causa.what());
    return false;
}

void TransferenciaGravacoes::DesisteArquivo(CaminhadaFTP& c, const EntradaFTP& e,
                                            const std::string& texto) {
    // A file given up stays at the unit: it was never filed. It is counted,
    // goes in the mail, and the walk goes on with the next one.
    c.resultado = false;
    ++Historico().DWN_FALHASDOWN;
    ErrosTransferencia.push_back(Traduz("Falha ao ler arquivo de FTP") + ": " +
                                 NomeVisivel(e.nome) + "  " + texto);
    Log(LogSempre, true,
        c.prefixo + Traduz("Arquivo mantido no PABX") + ": " + c.remota + NomeVisivel(e.nome));
}

bool TransferenciaGravacoes::BaixaSubpastasFTP(CaminhadaFTP& c) {
    // A folder is walked whole only when each of its subfolders was.
    bool pastasInteiras = true;
    for (const auto& p : c.pastas) {
        if (!c.segue || c.parar || fimCaminhada_) break;
        if (c.nivel >= NiveisLoja) {
            Log(LogSempre, true,
                c.prefixo + Traduz("Pasta fora da estrutura de gravações") + ": " + c.remota +
                    NomeVisivel(p));
            continue;
        }
        const std::string nomeLocal = NomeLocalPasta(p, c.nivel);
        if (!PastaCabe(c.local, nomeLocal, c.nomeMax)) {
            // Skipped like a long file name: entering it would fail every
            // write below it and end the walk.
            MantidoNaUnidade(Traduz("Nome de pasta longo demais, mantido no PABX") + ": " +
                             c.remota + NomeVisivel(p));
            pastasInteiras = false;
            continue;
        }
        pastasInteiras =
            BaixaPastaFTP(c.ftp, c.remota + p, c.parar, c.local + nomeLocal, c.nivel + 1) &&
            pastasInteiras;
    }
    if (!c.pastas.empty()) c.resultado = pastasInteiras;
    return c.resultado;
}

void TransferenciaGravacoes::EnviaErrosTransferencia() {
    if (ErrosTransferencia.empty()) return;
    const fs::path mail = fs::path(ligacao_.Unidade.PastaPABX) /
                          ("MAIL" + FormataDataHora(ligacao_.Agora(), "yyyymm") + ".LOG");
    std::string texto;
    for (const auto& l : ErrosTransferencia) texto += l + "\r\n";
    // The file holds the errors of the latest run only: its first mail
    // rewrites it, a later one of the same run (the import's) adds to it.
    if (mailGravado_)
        AcrescentaAoArquivo(mail, texto);
    else
        GravaArquivoLog(mail, texto);
    mailGravado_ = true;
    ErrosTransferencia.insert(ErrosTransferencia.begin(),
                              "PABX " + std::to_string(ligacao_.CodigoPABX) + " - " +
                                  ligacao_.Unidade.DescricaoPABX);
    ligacao_.Alertas.EnfileiraAlertaEmail(AlertaFalha, &ErrosTransferencia, {});
    ErrosTransferencia.clear();
}

std::string TransferenciaGravacoes::RaizLojaFTP(ClienteFTP& ftp) {
    // The store's folder as the server spells it; a server that will not
    // list its top folder is asked for the usual name.
    try {
        for (const auto& e : ftp.Lista("/"))
            if (e.tipo == EntradaFTP::Pasta && Maiusculas(e.nome) == "NORVIKA") return "/" + e.nome;
    } catch (const ErroFTP&) {
    }
    return "/NORVIKA";
}

bool TransferenciaGravacoes::DownloadFTP() {
    const std::string prefixo = "PABX " + std::to_string(ligacao_.CodigoPABX) + ": ";
    const fs::path arvore = fs::path(ligacao_.Unidade.PastaPABX) / "NORVIKA";
    IniciaConta();
    fimCaminhada_ = false;
    ultimoRegistro_ = {};
    Log(LogInfo, true, "Início download FTP");
    const bool semAnterior = ApagaArvoreAnterior(arvore);

    OpcoesFTP opcoes;
    opcoes.host = ligacao_.Unidade.FTPHost;
    opcoes.porta = ligacao_.Unidade.FTPPorta;
    opcoes.usuario = ligacao_.Unidade.FTPUsuario;
    opcoes.senha = ligacao_.Unidade.FTPSenha;
    opcoes.seguranca = ligacao_.Unidade.FTPSeguranca;
    // The unit's recording board carries its own self-made certificate:
    // there is no authority to check it against.
    opcoes.verificaCertificado = false;
    opcoes.timeoutMs = ligacao_.Config.FTPTimeOut;
    opcoes.parar = [this] { return ligacao_.Contexto.Parar(); };

    bool ok = false;
    try {
        ClienteFTP ftp(opcoes);
        ftp.Conecta();
        RegistraEstado(OpContando);

        const std::string raiz = RaizLojaFTP(ftp);
        Historico().DWN_BYTESBAIXAR = CalculaTamanhoFTP(ftp, raiz);
        ligacao_.Estatistica.RegistraAContar();

        bool parar = false;
        ok = BaixaPastaFTP(ftp, raiz, parar, arvore.string());
        ligacao_.Estatistica.BDRegistraHistoricoDownload(
            HistoricoTransferidos);  // the walk's final counts
        if (!ok) {
            if (parar) {
                ok = true;
                Log(LogSempre, true, prefixo + Traduz("Download FTP interrompido por timeout"));
            } else {
                ok = Historico().DWN_ARQBAIXADO > 0;
                Log(LogSempre, true, prefixo + Traduz("Falha ao realizar download FTP"));
            }
        }
        ftp.Desconecta();
    } catch (const std::exception& e) {
        Historico().DWN_OPERATUAL = OpLoginRecusado;
        const std::string linha = Traduz("Não foi possível conectar FTP") + " " + e.what();
        Log(LogSempre, true, prefixo + linha);
        ErrosTransferencia.push_back(linha);
        ok = false;
    }

    EnviaErrosTransferencia();
    FimTransferencia(ok);
    if (!ok && semAnterior) ApagaPasta(arvore);
    Log(LogInfo, true, "Fim download FTP");
    return ok;
}

}  // namespace servico
