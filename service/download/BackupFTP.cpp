// The FTP target of the recordings backup (see BackupFTP.h).

#include "service/download/BackupFTP.h"

#include <filesystem>
#include <stdexcept>
#include <utility>

#include "common/Texto.h"
#include "service/download/ClienteFTP.h"

using namespace comum;

namespace servico {

namespace {

// A failure of one step of the FTP target, with its text ready.
struct FalhaFTP : std::runtime_error {
    using std::runtime_error::runtime_error;
};

bool QuedaFTP(const ErroFTP& e) {
    return e.Classe() == ClasseErroFTP::Queda || e.Classe() == ClasseErroFTP::Conexao;
}

}  // namespace

std::string BackupFTP::Envia(PassagemBackup& passagem) {
    std::string erro;
    try {
        OpcoesFTP op;
        op.host = alvo_.cfg.CFG_FTPHOST;
        op.porta = alvo_.cfg.CFG_FTPPORT > 0 ? alvo_.cfg.CFG_FTPPORT : 21;
        op.usuario = alvo_.cfg.CFG_FTPUSER;
        op.senha = alvo_.cfg.SenhaFTP;
        op.seguranca = alvo_.cfg.CFG_FTPSECURITY;
        op.verificaCertificado = alvo_.run.Config.BackupFTPVerificaCertificado;
        op.arquivoCA = alvo_.run.Config.BackupFTPArquivoCA;
        op.timeoutMs = alvo_.run.Config.FTPTimeOut;
        op.parar = [&run = alvo_.run] { return run.Contexto.Parar(); };
        ClienteFTP ftp(std::move(op));
        try {
            ftp.Conecta();
            alvo_.Log(LogInfo, true, alvo_.T("Conectou FTP"));
            // "TLS when offered" to a server that offered none: the
            // password went in clear, which must not pass unnoticed.
            if (alvo_.cfg.CFG_FTPSECURITY == 1 && !ftp.ComTLS())
                alvo_.Log(LogSempre, true,
                          alvo_.T("Backup FTP sem TLS: o servidor não ofereceu TLS e a senha foi "
                                  "enviada sem criptografia"));
        } catch (const ErroFTP& e) {
            erro = alvo_.T("Falha ao conectar FTP de backup") + " " + e.what();
        }
        std::set<std::string> existentes;  // folders known at the server
        if (erro.empty()) {
            try {
                PastaUnidade(ftp, existentes);
            } catch (const FalhaFTP& f) {
                erro = f.what();
            } catch (const std::exception& e) {
                erro = alvo_.T("Falha ao verificar diretório FTP de backup") + " " + e.what();
            }
        }
        for (auto& item : passagem.itens) {
            if (!erro.empty()) break;
            if (alvo_.run.Contexto.Parar()) {
                erro = alvo_.Interrompido();
                break;
            }
            if (!ftp.Conectado()) {
                erro = alvo_.T("Conexão com servidor FTP de backup foi perdida");
                break;
            }
            const LugarBackup& lugar = item.lugar;
            const std::string pasta = alvo_.unidade + "/" + lugar.l1 + "/" + lugar.l2;
            const std::string chave = lugar.l1 + "/" + lugar.l2;
            if (!existentes.contains(chave)) {
                try {
                    ftp.CriaPasta(pasta);
                } catch (const ErroFTP& e) {
                    erro = QuedaFTP(e) ? alvo_.T("Conexão com servidor FTP de backup foi perdida")
                                       : alvo_.T("Falha ao criar pasta no servidor FTP de backup") +
                                             ": " + e.what();
                    break;
                }
                existentes.insert(chave);
            }
            erro = EnviaItem(ftp, pasta, passagem, item);
        }
        if (ftp.Conectado()) ftp.Desconecta();
    } catch (const std::exception& e) {
        erro = alvo_.T("Não foi possível verificar conexão com servidor FTP de backup") + ". " +
               e.what();
    }
    return erro;
}

// One item and its description to the FTP target, into `pasta`. A file
// the server refuses is set down in the pass (its name and the server's
// reason) and the pass goes on with the next; the error text that ends
// the pass (a lost connection, a full server, a stop) is returned.
std::string BackupFTP::EnviaItem(ClienteFTP& ftp, const std::string& pasta,
                                 PassagemBackup& passagem, ItemBackup& item) {
    std::string nome = item.lugar.nome;
    auto sobras = [&] {
        for (const auto& sobra : ftp.SobrasEnvio())
            alvo_.Log(LogErro, true,
                      alvo_.T("Backup FTP: arquivo que o servidor não deixou apagar") + ": " +
                          sobra);
    };
    try {
        Envia(ftp, pasta, nome, item.arquivo);
        if (!item.xml.empty()) {
            nome = NomeXMLBackup(item.lugar.nome);
            Envia(ftp, pasta, nome, item.xml);
        }
        sobras();
        passagem.Feito(item);
        return {};
    } catch (const ErroFTP& e) {
        sobras();
        if (e.Classe() == ClasseErroFTP::Parada) return alvo_.Interrompido();
        if (QuedaFTP(e)) return alvo_.T("Conexão com servidor FTP de backup foi perdida");
        const std::string texto = pasta + "/" + nome + ": " + e.what();
        if (!e.RecusaDoArquivo())
            return alvo_.T("Falha ao fazer upload em FTP de backup") + ": " + texto;
        alvo_.Log(LogErro, true, alvo_.T("Falha ao fazer upload em FTP de backup") + ": " + texto);
        passagem.recusados.push_back(texto);
        return {};
    }
}

// A file the server holds whole (its size) is not sent again: an unchanged
// recording sent at every pass would cost a server that keeps the copies it
// replaces (one that may not delete) a copy each time.
void BackupFTP::Envia(ClienteFTP& ftp, const std::string& pasta, const std::string& nome,
                      const std::string& arquivo) {
    auto lista = tamanhos_.find(pasta);
    if (lista == tamanhos_.end()) {
        std::map<std::string, std::int64_t> noServidor;
        try {
            for (const auto& e : ftp.Lista(pasta))
                if (e.tipo == EntradaFTP::Arquivo && e.tamanho) noServidor[e.nome] = *e.tamanho;
        } catch (const ErroFTP& e) {
            // Without the listing every file is sent; a lost connection or
            // a stop ends the pass as an upload's would.
            if (QuedaFTP(e) || e.Classe() == ClasseErroFTP::Parada) throw;
        }
        lista = tamanhos_.emplace(pasta, std::move(noServidor)).first;
    }
    std::error_code ec;
    const auto tamanho = std::filesystem::file_size(arquivo, ec);
    const auto tem = lista->second.find(nome);
    if (!ec && tem != lista->second.end() && tem->second == static_cast<std::int64_t>(tamanho))
        return;
    lista->second[nome] = ftp.Envia(pasta, nome, arquivo);
}

// The unit's folder below the login folder: found, or made; its entries
// are remembered as existing.
void BackupFTP::PastaUnidade(ClienteFTP& ftp, std::set<std::string>& existentes) {
    auto lista = [&](std::string_view pasta) {
        try {
            return ftp.Lista(pasta);
        } catch (const ErroFTP& e) {
            throw FalhaFTP(alvo_.T("Não foi possível obter lista do FTP") + " " + e.what());
        }
    };
    alvo_.Log(LogInfo, true, alvo_.T("Obtendo lista do FTP"));
    bool existe = false;
    for (const auto& e : lista("/"))
        if (e.tipo != EntradaFTP::Arquivo && Maiusculas(e.nome) == alvo_.unidade) existe = true;
    alvo_.Log(LogInfo, true, alvo_.T("Verificando pasta: ") + alvo_.unidade);
    if (!existe) ftp.CriaPasta(alvo_.unidade);
    alvo_.Log(LogInfo, true, alvo_.T("Obtendo lista do FTP") + " " + alvo_.unidade);
    for (const auto& e : lista(alvo_.unidade)) {
        alvo_.Log(LogInfo, false, "Dir FTP: " + e.nome);
        if (e.tipo == EntradaFTP::Pasta) existentes.insert(e.nome);
    }
}

}  // namespace servico
