// Recordings backup of a download run (see BackupGravacoes.h).

#include "service/download/BackupGravacoes.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "common/IniFile.h"
#include "common/ArmazenamentoAudio.h"
#include "common/Arquivos.h"
#include "common/Texto.h"
#include "service/download/ClienteFTP.h"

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
    // OGG and Criptografado pick the C-prefixed copies. Every other value, 0 and negatives
    // included, picks R*.WAV, but Executa only asks for values above 0.
    switch (valor) {
        case FormatoBackup::OGG: return {"C*.OGG", ".OGG"};
        case FormatoBackup::Criptografado: return {"C*.DAD", ".DAD"};
        default: return {"R*.WAV", ".WAV"};
    }
}

// The extension is taken from the last dot, dot included, and upper-cased: "r0001.wav" gives
// ".WAV". A name without a dot gives "", which matches no format.
std::string ExtensaoMaiuscula(const std::string& nome) {
    const auto ponto = nome.rfind('.');
    return ponto == std::string::npos ? std::string() : Maiusculas(nome.substr(ponto));
}

// The name a description has at the targets.
std::string NomeXMLBackup(const std::string& nome) {
    // Characters 1 to 7 of the name are placed after "R", then ".XML" is added: "C1234567.OGG"
    // gives "R1234567.XML". A name of one character or fewer gives "R.XML".
    return "R" + (nome.size() > 1 ? nome.substr(1, 7) : std::string()) + ".XML";
}

// Where a working file sits below AUDIOREC: only files at L1/L2/, as the
// import files them, go to the targets.
struct Lugar {
    std::string l1, l2, nome;
};

std::optional<Lugar> LugarArquivo(const std::string& audiorec, const std::string& arquivo) {
    // The prefix test is byte-wise and case-sensitive. With audiorec "/u/NORVIKA/AUDIOREC/",
    // "/u/NORVIKA/AUDIOREC/A/B/R1.WAV" gives l1 "A", l2 "B", nome "R1.WAV".
    if (arquivo.size() <= audiorec.size() || arquivo.compare(0, audiorec.size(), audiorec) != 0)
        return std::nullopt;
    const std::string resto = arquivo.substr(audiorec.size());
    const auto a = resto.find('/');
    if (a == std::string::npos) return std::nullopt;
    const auto b = resto.find('/', a + 1);
    // A file directly in AUDIOREC, or three or more levels below it, is rejected.
    if (b == std::string::npos || resto.find('/', b + 1) != std::string::npos) return std::nullopt;
    Lugar l{resto.substr(0, a), resto.substr(a + 1, b - a - 1), resto.substr(b + 1)};
    // Empty segments are rejected, as in "A//R1.WAV".
    if (l.l1.empty() || l.l2.empty() || l.nome.empty()) return std::nullopt;
    return l;
}

// The folder target is usable: an absolute path none of whose existing
// folders is an fstab mount point left unmounted (that would fill the local
// disk and report it as backed up). `motivo` says why not.
bool DestinoUtilizavel(const std::string& destino, const fs::path& fstab, const fs::path& montagens,
                       std::string& motivo) {
    if (destino.empty() || destino == "/") {
        motivo = "pasta não configurada";
        return false;
    }
    if (destino.front() != '/') {
        motivo = "caminho relativo: " + destino;
        return false;
    }
    // The path is normalised and the trailing slash dropped. For example, "/mnt/bk/./x/" is
    // checked as /mnt/bk/x, /mnt/bk, /mnt, then "/".
    const std::string s = SemBarraFinal(fs::path(destino).lexically_normal().string());
    std::error_code ec;
    for (fs::path p = s;; p = p.parent_path()) {
        // Folders that do not exist yet are passed over. Only existing ones are checked against
        // the fstab and mount tables.
        if (fs::is_directory(p, ec) && !DiscoPronto(p.string(), fstab, montagens)) {
            motivo = "disco não disponível: " + p.string();
            return false;
        }
        // The root is its own parent, so the walk stops after checking "/".
        if (p == p.parent_path()) break;
    }
    return true;
}

// A failure of one step of the FTP target, with its text ready.
struct FalhaFTP : std::runtime_error {
    using std::runtime_error::runtime_error;
};

bool QuedaFTP(const ErroFTP& e) {
    // Both a dropped connection and a failed connection are reported as a lost connection.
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
        // The code is zero-padded to three digits: 7 gives "PABX007". Anything longer than seven
        // characters is cut by snprintf.
        std::snprintf(codigo, sizeof codigo, "%03d", run_.CodigoPABX);
        unidade_ = std::string("PABX") + codigo;
        audiorec_ = run_.Unidade.PastaPABX;
        if (!audiorec_.empty() && audiorec_.back() != '/') audiorec_ += '/';
        // For example, "/dados/u7" becomes "/dados/u7/NORVIKA/AUDIOREC/". A path that already ends
        // in '/' gets no second slash.
        audiorec_ += "NORVIKA/AUDIOREC/";
    }

    // False when a target failed or a stop cut the pass short.
    bool Executa() {
        std::string erroPasta, erroFTP;
        // The folder target runs first, then FTP. Each runs only when its format value is above 0,
        // and the second runs even if the first failed.
        if (cfg_->CFG_NETBACKUP > 0) erroPasta = Pasta();
        if (cfg_->CFG_FTPBACKUP > 0) erroFTP = FTP();
        if (!erroPasta.empty()) run_.Alerta(erroPasta);
        if (!erroFTP.empty()) run_.Alerta(erroFTP);
        // A stop request makes the result false even when neither target reported an error.
        return erroPasta.empty() && erroFTP.empty() && !run_.Contexto.Parar();
    }

  private:
    std::string T(std::string_view texto) const { return run_.Contexto.Traduz(texto); }
    void Log(std::uint16_t nivel, bool console, const std::string& texto) {
        run_.Contexto.Log(nivel, console, texto);
    }

    // The files a target sends, in order, with their place.
    std::vector<std::pair<std::string, Lugar>> Arquivos(int formato) const {
        std::vector<std::string> lista;
        if (dados_)
            lista = *dados_;
        else
            BuscaArquivos(lista, audiorec_, Formato(formato).mascara, true);
        std::vector<std::pair<std::string, Lugar>> r;
        for (auto& a : lista) {
            // Only files at L1/L2 below audiorec_ are kept, in the order the list or search gave
            // them.
            auto lugar = LugarArquivo(audiorec_, a);
            if (!lugar) continue;
            if (somenteProprio_ && ExtensaoMaiuscula(lugar->nome) != Formato(formato).extensao)
                continue;
            r.emplace_back(std::move(a), std::move(*lugar));
        }
        return r;
    }

    std::string Pasta() {
        Log(LogInfo, true, T("Início backup arquivos"));
        // The snapshot is shared: the separator goes on a copy of its text.
        std::string destino = cfg_->CFG_NETDSTPATH;
        if (!destino.empty() && destino.back() != '/') destino += '/';
        std::string erro, motivo;
        // If the destination is unusable, no files are listed and this reason is returned.
        if (!DestinoUtilizavel(destino, tabelas_.TabelaFstab, tabelas_.TabelaMontagens, motivo))
            erro = T("Erro ao acessar pasta de backup") + ": " + motivo;
        const auto arquivos = erro.empty() ? Arquivos(cfg_->CFG_NETBACKUP)
                                           : std::vector<std::pair<std::string, Lugar>>{};
        for (const auto& [arquivo, lugar] : arquivos) {
            // The first error or a stop ends the pass. Files already copied stay at the target.
            if (!erro.empty() || run_.Contexto.Parar()) break;
            const std::string pasta = destino + unidade_ + "/" + lugar.l1 + "/" + lugar.l2 + "/";
            Log(LogInfo, false, "Pasta backup: " + destino);
            std::error_code ec;
            // Called for every file. A folder that already exists is not an error.
            fs::create_directories(pasta, ec);
            if (ec || !fs::is_directory(pasta)) {
                erro = T("Erro ao acessar pasta de backup") + ": " +
                       (ec ? ec.message() : pasta + " não é uma pasta");
                break;
            }
            try {
                const std::string alvo = pasta + lugar.nome;
                Log(LogInfo, false, "Backup WAV: " + arquivo);
                // True also when a complete earlier copy is already there, and then the
                // description is still checked.
                if (BackupArquivosUnidade::CopiaArquivoBackup(arquivo, alvo)) {
                    const std::string xml = BackupArquivosUnidade::ArquivoXMLBackup(arquivo);
                    Log(LogInfo, false, "Backup XML: " + xml);
                    // A recording without a description next to it is only logged, not treated as
                    // a failure.
                    if (fs::is_regular_file(xml, ec)) {
                        const std::string alvoXML = pasta + NomeXMLBackup(lugar.nome);
                        if (!BackupArquivosUnidade::CopiaArquivoBackup(xml, alvoXML))
                            erro = T("Não foi possível criar o arquivo de backup") + ": " + alvoXML;
                    } else {
                        Log(LogInfo, false, "Backup XML não existe arquivo: " + xml);
                    }
                } else {
                    erro = T("Não foi possível criar o arquivo de backup") + ": " + arquivo +
                           " para: " + alvo;
                }
            } catch (const std::exception& e) {
                erro = T("Erro ao transferir arquivo para backup") + ": " + e.what();
            }
        }
        Log(LogInfo, true, T("Fim backup arquivos"));
        return erro;
    }

    std::string FTP() {
        Log(LogInfo, true, T("Início backup FTP"));
        std::string erro;
        try {
            // The file list is built before connecting. A failure there lands in the outer catch.
            const auto arquivos = Arquivos(cfg_->CFG_FTPBACKUP);
            OpcoesFTP op;
            op.host = cfg_->CFG_FTPHOST;
            op.porta = cfg_->CFG_FTPPORT > 0 ? cfg_->CFG_FTPPORT : 21;
            op.usuario = cfg_->CFG_FTPUSER;
            op.senha = cfg_->SenhaFTP;
            op.seguranca = cfg_->CFG_FTPSECURITY;
            op.timeoutMs = run_.Config.FTPTimeOut;
            op.parar = [this] { return run_.Contexto.Parar(); };
            ClienteFTP ftp(std::move(op));
            try {
                ftp.Conecta();
                Log(LogInfo, true, T("Conectou FTP"));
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
            for (const auto& [arquivo, lugar] : arquivos) {
                if (!erro.empty() || run_.Contexto.Parar()) break;
                if (!ftp.Conectado()) {
                    erro = T("Conexão com servidor FTP de backup foi perdida");
                    break;
                }
                const std::string pasta = unidade_ + "/" + lugar.l1 + "/" + lugar.l2;
                const std::string chave = lugar.l1 + "/" + lugar.l2;
                // A folder is created once per pass, and the pair is remembered after that.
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
                try {
                    // This step does no size check, so each listed file is uploaded again. An
                    // upload error stays in erro and ends the loop on its next turn.
                    ftp.Envia(pasta, lugar.nome, arquivo);
                    const std::string xml = BackupArquivosUnidade::ArquivoXMLBackup(arquivo);
                    std::error_code ec;
                    if (fs::is_regular_file(xml, ec))
                        ftp.Envia(pasta, NomeXMLBackup(lugar.nome), xml);
                } catch (const ErroFTP& e) {
                    erro = QuedaFTP(e)
                               ? T("Conexão com servidor FTP de backup foi perdida")
                               : T("Falha ao fazer upload em FTP de backup") + ": " + e.what();
                }
            }
            // Disconnects only while the client still reports a connection.
            if (ftp.Conectado()) ftp.Desconecta();
        } catch (const std::exception& e) {
            erro = T("Não foi possível verificar conexão com servidor FTP de backup") + ". " +
                   e.what();
        }
        Log(LogInfo, true, T("Fim backup FTP"));
        return erro;
    }

    // The unit's folder below the login folder: found, or made; its entries
    // are remembered as existing.
    void PastaUnidade(ClienteFTP& ftp, std::set<std::string>& existentes) {
        // Listing errors are turned into FalhaFTP with ready text, which FTP() reports unchanged.
        auto lista = [&](std::string_view pasta) {
            try {
                return ftp.Lista(pasta);
            } catch (const ErroFTP& e) {
                throw FalhaFTP(T("Não foi possível obter lista do FTP") + " " + e.what());
            }
        };
        Log(LogInfo, true, T("Obtendo lista do FTP"));
        bool existe = false;
        // Server names are upper-cased and compared to "PABX<nnn>". Any entry that is not a file
        // counts as a match.
        for (const auto& e : lista("/"))
            if (e.tipo != EntradaFTP::Arquivo && Maiusculas(e.nome) == unidade_) existe = true;
        Log(LogInfo, true, T("Verificando pasta: ") + unidade_);
        // A failure here is not wrapped in FalhaFTP, so FTP() reports it with its generic
        // "verificar diretório" text.
        if (!existe) ftp.CriaPasta(unidade_);
        Log(LogInfo, true, T("Obtendo lista do FTP") + " " + unidade_);
        for (const auto& e : lista(unidade_)) {
            Log(LogInfo, false, "Dir FTP: " + e.nome);
            if (e.tipo == EntradaFTP::Pasta) existentes.insert(e.nome);
        }
    }

    // The run and tables are held by reference, and a Backup lives only for one BackupArquivos
    // call.
    const LigacaoBackupArquivos& run_;
    const BackupArquivosUnidade& tabelas_;
    std::shared_ptr<const ConfiguracaoGeral> cfg_;
    bool somenteProprio_;
    const std::vector<std::string>* dados_;
    std::string unidade_, audiorec_;
};

}  // namespace

BackupArquivosUnidade::BackupArquivosUnidade(LigacaoBackupArquivos ligacao)
    : ligacao_(std::move(ligacao)) {}

void BackupArquivosUnidade::BackupArquivos(bool somenteFormatoProprio) {
    // The scan-based pass discards the result. Failures reach the operator through the alerts
    // Executa sends.
    Backup(ligacao_, *this, somenteFormatoProprio, nullptr).Executa();
}

bool BackupArquivosUnidade::BackupArquivos(const std::vector<std::string>& arquivos) {
    // An explicit list is never filtered by extension; only its files at L1/L2 under AUDIOREC are
    // sent.
    return Backup(ligacao_, *this, false, &arquivos).Executa();
}

bool BackupArquivosUnidade::CopiaArquivoBackup(const std::string& origem,
                                               const std::string& destino) {
    std::error_code ec;
    // If the source size cannot be read, the result is false and nothing is copied.
    const auto tamanho = fs::file_size(origem, ec);
    if (ec) return false;
    // A complete earlier copy stays; a cut one (smaller) is replaced.
    if (fs::is_regular_file(destino, ec)) {
        const auto existente = fs::file_size(destino, ec);
        // For a 1000-byte source, a 600-byte copy is replaced, while a 1000- or 1200-byte copy is
        // kept and true is returned.
        if (!ec && existente >= tamanho) return true;
    }
    if (!CopiaArquivo(origem, destino, true)) return false;
    const auto copiado = fs::file_size(destino, ec);
    // After copying, a size that differs from the source removes the copy and returns false.
    if (ec || copiado != tamanho) {
        fs::remove(destino, ec);
        return false;
    }
    return true;
}

std::string BackupArquivosUnidade::ArquivoXMLBackup(const std::string& arquivo) {
    const fs::path p(arquivo);
    const std::string nome = NomeXMLBackup(p.filename().string());
    // The description is looked up next to the recording, ignoring case. If none is found, the
    // path it would have is returned, so callers must check that it exists.
    if (auto achado = ProcuraArquivoSemCaixa(p.parent_path(), nome)) return achado->string();
    return (p.parent_path() / nome).string();
}

}  // namespace servico
