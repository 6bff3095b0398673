// Export of a period's recordings and the local test run of a download run
// (see ExportacaoGravacoes.h).

#include "service/download/ExportacaoGravacoes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/IniFile.h"
#include "common/ArmazenamentoAudio.h"
#include "common/ArquivoCriptografado.h"
#include "common/Arquivos.h"
#include "common/Texto.h"

using namespace comum;
using namespace bd;
using namespace pabx;

namespace servico {

namespace fs = std::filesystem;

namespace {

constexpr const char* SqlContaPeriodo =
    "SELECT COUNT(*) FROM GRAVACAO WHERE GRV_DATAGRV BETWEEN ? AND ?";
constexpr const char* SqlGravacoesPeriodo =
    "SELECT GRV_CODIGO,GRV_BINDADOS,GRV_CONTROLE,GRV_TPFILE,GRV_IDFILE FROM GRAVACAO "
    "WHERE GRV_DATAGRV BETWEEN ? AND ? ORDER BY GRV_DATAGRV,GRV_CODIGO";

// The request as one run read it.
struct PedidoExporta {
    int pabx = 0;
    std::string inicio, fim;
    bool operator==(const PedidoExporta&) const = default;
};

PedidoExporta LePedido(const IniFile& ini) {
    return {ini.ReadInteger("Exporta", "PABX", 0), ini.ReadString("Exporta", "DataInicio", ""),
            ini.ReadString("Exporta", "DataFim", "")};
}

// One part of GRV_IDFILE: a plain name that stays inside its folder.
bool ParteSegura(const std::string& parte) {
    return !parte.empty() && parte != "." && parte != ".." &&
           parte.find('/') == std::string::npos && parte.find('\0') == std::string::npos;
}

// GRV_IDFILE ("L1\L2\name", as the filing writes it) as its three parts.
std::vector<std::string> PartesIdArquivo(const std::string& id) {
    std::vector<std::string> partes;
    std::size_t inicio = 0;
    for (;;) {
        const auto fim = id.find('\\', inicio);
        partes.push_back(
            id.substr(inicio, fim == std::string::npos ? std::string::npos : fim - inicio));
        if (fim == std::string::npos) break;
        inicio = fim + 1;
    }
    if (partes.size() != 3) throw std::runtime_error("identificação de arquivo inválida: " + id);
    for (const auto& p : partes)
        if (!ParteSegura(p)) throw std::runtime_error("identificação de arquivo inválida: " + id);
    return partes;
}

std::string TrocaExtensao(const std::string& nome, const std::string& extensao) {
    const auto ponto = nome.rfind('.');
    return (ponto == std::string::npos ? nome : nome.substr(0, ponto)) + extensao;
}

struct Descritor {
    int fd = -1;
    ~Descritor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

ExportacaoGravacoes::ExportacaoGravacoes(LigacaoExportacao ligacao)
    : ligacao_(std::move(ligacao)) {}

// What an export wrote out of the database.
struct ExportacaoGravacoes::Escrita {
    bool ok = true;
    bool parado = false;        // the service is stopping: the request stays for the next run
    std::int64_t periodo = -1;  // rows of the period, once counted
    int exportadas = 0;         // rows written out
    std::vector<std::string> escritos;  // the files written, for the backup
};

bool ExportacaoGravacoes::ExportaGravacoes(const DataHora& inicio, const DataHora& fimPedido) {
    // An unreadable start is no request at all: nothing happens and the
    // operator's text stays as it is.
    if (inicio.Vazia()) return false;
    const DataHora fim = fimPedido.Vazia() ? DataHora{2099, 12, 30, 23, 59, 59, 0} : fimPedido;
    const ConfiguracaoServico& config = ligacao_.Config;
    IniFile ini(ArquivoSemCaixa(
        config.PastaPrograma.empty() ? PastaPrograma() : config.PastaPrograma, "VERUZADU.INI"));
    const PedidoExporta pedido = LePedido(ini);

    const auto cfg = ligacao_.ConfigGeral();
    if (!cfg || (cfg->CFG_NETBACKUP <= 0 && cfg->CFG_FTPBACKUP <= 0)) {
        const std::string texto = Traduz("Backup não está configurado");
        Log(LogSempre, true, texto);
        ligacao_.Alertas.EnfileiraAlertaEmail(AlertaFalha, nullptr, texto);
        return true;
    }

    // A tree an earlier run left may hold recordings it filed and the unit
    // no longer has: they are kept for the backup before this export writes
    // beside them, and the tree goes at the end only once they are.
    const std::string arvore = ligacao_.Unidade.PastaPABX + "NORVIKA";
    bool apagaArvore = config.DelDir;
    if (std::error_code ec; apagaArvore && fs::exists(arvore, ec) &&
                            ligacao_.GuardaArvoreAnterior && !ligacao_.GuardaArvoreAnterior()) {
        apagaArvore = false;
        Log(LogErro, true,
            Traduz("Pasta de trabalho mantida: gravações sem cópia de backup") + ": " + arvore);
    }

    Log(LogInfo, true, Traduz("Inicio exportação"));
    // The export writes in a folder of its own, never under the names of the
    // download's working tree: what an earlier export left there goes.
    const std::string pastaExportacao = PastaExportacao();
    ApagaPasta(pastaExportacao);
    Escrita escrita;
    EscrevePeriodo(inicio, fim, escrita);
    bool ok = escrita.ok;

    // What could be written goes to the backup even when some rows could
    // not; the export counts as done only when all of it reached the targets.
    bool backupFalhou = false;
    if (!escrita.parado && (ok || !escrita.escritos.empty())) {
        const ResultadoBackup copias = ligacao_.Backup(escrita.escritos);
        if (!copias.Completo) {
            ok = false;
            backupFalhou = true;
        }
    }
    bool parado = escrita.parado;
    if (ligacao_.Contexto.Parar()) parado = true;
    if (apagaArvore) ApagaPasta(arvore);
    // What a target neither got nor could keep is written again by the next
    // run's export: the request stays when a target failed.
    ApagaPasta(pastaExportacao);

    if (ok) {
        // Cleared only when it still is the request this run served: one the
        // operator wrote meanwhile stays for the next.
        if (LePedido(ini) == pedido) {
            ini.WriteInteger("Exporta", "PABX", 0);
            ini.WriteString("Exporta", "DataInicio", "");
            ini.WriteString("Exporta", "DataFim", "");
        }
        Log(LogInfo, true, Traduz("Fim exportação"));
    } else if (!parado) {
        // The request stays, so the next run exports the whole period again.
        std::string texto = Traduz("Falha na exportação de gravações") + ": " +
                            Traduz("gravações exportadas") + ": " +
                            std::to_string(escrita.exportadas);
        if (escrita.periodo >= 0) texto += "/" + std::to_string(escrita.periodo);
        if (backupFalhou) texto += "; " + Traduz("backup das gravações exportadas não realizado");
        texto += "; " + Traduz("o pedido será repetido na próxima execução");
        ligacao_.Alerta(texto);
    }
    return ok;
}

void ExportacaoGravacoes::EscrevePeriodo(const DataHora& inicio, const DataHora& fim,
                                         Escrita& escrita) {
    const std::string audiorec = PastaExportacao() + "/";
    try {
        Attachment att = Attachment::Conecta(ligacao_.ConexaoPABX());
        Transaction tr(att, true);
        {
            Statement conta(tr, SqlContaPeriodo);
            conta.SetTimestamp(0, inicio).SetTimestamp(1, fim);
            Cursor c = conta.Abre();
            escrita.periodo = c.Proxima() ? c.GetBigInt(0) : 0;
            c.Fecha();
            Log(LogInfo, true,
                Traduz("Exportar arquivos") + "(" + std::to_string(escrita.periodo) +
                    "): " + FormataDataHora(inicio, "mm/dd/yyyy hh:nn:ss") + " à " +
                    FormataDataHora(fim, "mm/dd/yyyy hh:nn:ss"));
        }
        Statement st(tr, SqlGravacoesPeriodo);
        st.SetTimestamp(0, inicio).SetTimestamp(1, fim);
        try {
            Cursor c = st.Abre();
            while (c.Proxima()) {
                if (ligacao_.Contexto.Parar()) {
                    escrita.ok = false;
                    escrita.parado = true;
                    break;
                }
                std::string arquivo = c.GetText(4);
                try {
                    EscreveGravacao(c, audiorec, arquivo, escrita);
                } catch (const std::exception& e) {
                    escrita.ok = false;
                    Log(LogInfo, true,
                        Traduz("Ao exportar: ") + arquivo + " " + Traduz("ocorreu erro: ") +
                            e.what());
                }
            }
            c.Fecha();
        } catch (const std::exception& e) {
            escrita.ok = false;
            Log(LogInfo, true, Traduz("Erro ao ler base de dados: ") + e.what());
        }
        tr.Commit();
        att.Desconecta();
    } catch (const std::exception& e) {
        escrita.ok = false;
        Log(LogInfo, true, Traduz("Erro exportação: ") + e.what());
    }
}

void ExportacaoGravacoes::EscreveGravacao(Cursor& c, const std::string& audiorec,
                                          std::string& arquivo, Escrita& escrita) {
    const std::string chave = CortaUtf8(c.GetText(2), 30);
    const int tipo = c.GetInt(3);
    const auto partes = PartesIdArquivo(c.GetText(4));
    const std::string pasta = audiorec + partes[0] + "/" + partes[1] + "/";
    const std::string nome = TrocaExtensao(partes[2], ExtensaoTipoArquivo(tipo));
    arquivo = pasta + nome;
    fs::create_directories(pasta);
    // The BLOB goes to a temporary name first, so a cut export never leaves
    // a partial recording under its own name.
    const std::string temporario = pasta + "~" + nome + ".exportando";
    std::uint64_t bytes = 0;
    {
        Descritor f;
        f.fd =
            ::open(temporario.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0640);
        if (f.fd < 0) throw std::runtime_error(temporario + ": " + std::strerror(errno));
        try {
            bytes = c.ReadBlob(1, [&](const char* dados, std::size_t n) {
                while (n > 0) {
                    const ssize_t r = ::write(f.fd, dados, n);
                    if (r < 0) {
                        if (errno == EINTR) continue;
                        throw std::runtime_error(temporario + ": " + std::strerror(errno));
                    }
                    dados += r;
                    n -= static_cast<std::size_t>(r);
                }
            });
            const int fd = f.fd;
            f.fd = -1;
            if (::close(fd) != 0)
                throw std::runtime_error(temporario + ": " + std::strerror(errno));
            fs::rename(temporario, arquivo);
        } catch (...) {
            std::error_code ec;
            fs::remove(temporario, ec);
            throw;
        }
    }
    escrita.escritos.push_back(arquivo);
    ++escrita.exportadas;
    if (bytes > 0 && (tipo & TipoArquivo::Criptografado) != 0 &&
        ligacao_.Descriptografa(tipo, chave, arquivo)) {
        const std::string plano =
            pasta + TrocaExtensao(nome, ExtensaoTipoArquivo(tipo & TipoArquivo::MascaraPlano));
        if (plano != arquivo) escrita.escritos.push_back(plano);
    }
}

bool ExportacaoGravacoes::BDApagaGravacoes() {
    try {
        Attachment att = Attachment::Conecta(ligacao_.ConexaoPABX());
        Transaction tr(att);
        const std::uint64_t n = tr.Executa("DELETE FROM GRAVACAO");
        tr.Commit();
        att.Desconecta();
        Log(LogSempre, false,
            Traduz("Gravações apagadas da base de dados") + ": " + std::to_string(n));
        return true;
    } catch (const std::exception& e) {
        Log(LogErro, false, std::string("DELGRV: ") + e.what() + " (DELETE FROM GRAVACAO)");
        return false;
    }
}

void ExportacaoGravacoes::ProcessaLocal() {
    BDApagaGravacoes();

    EstatisticaExecucao& estatistica = ligacao_.Estatistica;
    THistoricoDownload& historico = estatistica.Historico;
    historico = {};
    historico.DWN_DTINIDOWN = ligacao_.Agora();
    historico.DWN_DTINIDOWN.milissegundo = 0;
    historico.DWN_OPERATUAL = OpIniciando;
    estatistica.BDRegistraHistoricoDownload(HistoricoInsere);

    // The link object carries the run's settings as for a PABX session, but
    // no connection is opened: the import's removal requests fail and are
    // logged by it.
    EventoPABX evento;
    TPABX pabx;
    PreparaLink(pabx, ligacao_.Unidade, &evento);
    try {
        if (ligacao_.Transfere() && ligacao_.Importa(pabx))
            Log(LogInfo, true, Traduz("Arquivos importados"));
    } catch (...) {
        estatistica.BDRegistraUltimoDownload();
        throw;
    }
    estatistica.BDRegistraUltimoDownload();
}

}  // namespace servico
