/*
 * Exports recordings' audio BLOBs into a folder and saves the contact and identifier edited for
 * one recording. ExportaGravacoes runs its walk through ExecutaLongo on a ConexaoLonga opened from
 * the PABX parameters. It calls SalvaArquivoAudio once per distinct code and tallies each outcome
 * into a ResultadoExportacao; the `registra` callback runs only after the walk has returned.
 * SalvaArquivoAudio streams the BLOB into an ArquivoTemporario, which takes its final name only
 * when bytes were written, and deciphers encrypted recordings afterwards. SalvaEdicaoGravacao
 * first finds or creates the contact through CodigoClienteParaEdicao on the main database, then
 * updates GRAVACAO on the unit's database.
 */
#include "console/ExportaGravacoes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

#include "common/ArmazenamentoAudio.h"
#include "common/Arquivos.h"
#include "common/Texto.h"
#include "common/Traducao.h"
#include "common/db/Esquema.h"
#include "common/db/Firebird.h"
#include "console/ArquivoAudio.h"
#include "console/CodigoCliente.h"
#include "console/MDados.h"
#include "console/TrabalhoLongo.h"
#include "console/UtilConsole.h"

using namespace comum;
using namespace bd;

namespace console {

namespace fs = std::filesystem;

namespace {

// A file being written under a temporary name in its folder; removed unless
// renamed to its final name.
class ArquivoTemporario {
  public:
    // mkstemp replaces the XXXXXX with a unique suffix and creates the file exclusively, so two
    // exports into one folder never share a temporary file.
    explicit ArquivoTemporario(const fs::path& pasta) {
        std::string modelo = (pasta / ".GRV_XXXXXX").string();
        fd_ = ::mkstemp(modelo.data());
        if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "mkstemp " + modelo);
        caminho_ = modelo;
    }
    // Runs when anything throws before Conclui succeeds: it closes the descriptor and deletes the
    // partial file. After a successful Conclui both fields are cleared, so nothing is removed.
    ~ArquivoTemporario() {
        if (fd_ >= 0) ::close(fd_);
        if (!caminho_.empty()) ::unlink(caminho_.c_str());
    }
    ArquivoTemporario(const ArquivoTemporario&) = delete;
    ArquivoTemporario& operator=(const ArquivoTemporario&) = delete;

    // write may store fewer bytes than asked, so the loop advances past what was written. EINTR is
    // retried; any other error throws, and the destructor then drops the partial file.
    void Escreve(const char* p, std::size_t n) {
        while (n > 0) {
            const ssize_t w = ::write(fd_, p, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category(), "write");
            }
            p += w;
            n -= static_cast<std::size_t>(w);
        }
    }
    // rename() replaces the name itself, so a symlink there is replaced, not followed.
    void Conclui(const fs::path& destino) {
        ::fchmod(fd_, ModoPelaUmask(0640));  // owner and group, as the umask allows
        // The data reaches the disk before the file takes its final name. On failure caminho_ is
        // still set, so the destructor unlinks the temporary.
        if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
            fd_ = -1;
            throw std::system_error(errno, std::generic_category(), "close");
        }
        fd_ = -1;
        if (::rename(caminho_.c_str(), destino.c_str()) != 0)
            throw std::system_error(errno, std::generic_category(), "rename " + destino.string());
        // Cleared only after rename succeeds. Otherwise the destructor would delete the file that
        // now carries the final name.
        caminho_.clear();
    }

  private:
    int fd_ = -1;
    std::string caminho_;
};

}  // namespace

// Reads the row and streams its BLOB inside one transaction on `unidade`. A missing row gives
// Falhou with "not found". A NULL or zero-byte BLOB gives SemAudio and leaves no file, since the
// temporary is never renamed. Any exception from the database, write or rename is logged and
// returns Falhou.
ResultadoArquivo SalvaArquivoAudio(ConexaoLonga& unidade, int codigo, const fs::path& pasta,
                                   std::string& erro, std::string* nome) {
    try {
        std::uint64_t bytes = 0;
        int tipo = 0;
        std::string chave;
        fs::path destino;
        bool achou = false;
        // The cursor must stay open while ReadBlob hands over chunks, so the file is written
        // inside the transaction rather than after it.
        unidade.Executa([&](Transaction& tr) {
            Statement st(tr, "SELECT GRV_BINDADOS, GRV_CONTROLE, GRV_TPFILE, GRV_RAMGRAVADO, "
                             "GRV_DATAGRV, GRV_DESTINO FROM GRAVACAO WHERE GRV_CODIGO = ?");
            st.SetInt(0, codigo);
            Cursor c = st.Abre();
            if (!c.Proxima()) return;
            achou = true;
            chave = c.GetText(1);
            tipo = c.GetInt(2);
            destino = pasta / NomeArquivoExportado(c.GetText(3), c.GetTimestamp(4), c.GetText(5),
                                                   codigo, tipo);
            if (c.IsNull(0)) return;
            ArquivoTemporario temp(pasta);
            bytes = c.ReadBlob(0, [&](const char* p, std::size_t n) { temp.Escreve(p, n); });
            // A zero-byte BLOB is never renamed into place; the destructor removes the empty
            // temporary.
            if (bytes > 0) temp.Conclui(destino);
        });
        if (!achou) {
            erro = Traduz("Gravação não encontrada") + " (" + std::to_string(codigo) + ")";
            return ResultadoArquivo::Falhou;
        }
        if (bytes == 0) return ResultadoArquivo::SemAudio;
        if (nome) *nome = destino.filename().string();
        if (tipo & TipoArquivo::Criptografado) {
            std::string motivo;
            // The key is the GRV_CONTROLE text read with the row. A decipher failure counts the
            // recording as Falhou, even though the raw file was already renamed to its final name.
            if (!DescriptografaArquivo(tipo, chave, destino, &motivo)) {
                erro = destino.filename().string() + ": " + motivo;
                GravaLogConsole("Exportação de gravação " + std::to_string(codigo) + ": " + erro);
                return ResultadoArquivo::Falhou;
            }
        }
        return ResultadoArquivo::Exportado;
    } catch (const std::exception& e) {
        erro = e.what();
        GravaLogConsole("Exportação de gravação " + std::to_string(codigo) + ": " + erro);
        return ResultadoArquivo::Falhou;
    }
}

// Joins lines with "\n". For example, exportadas 3, semAudio 1, falhas 0 and duracaoZero 2 give
// the count line, the "Sem áudio: 1" line and the duration note. When only duracaoZero is set,
// only the note appears. primeiroErro is shown only with a failure count.
std::string ResultadoExportacao::Mensagem() const {
    std::string m;
    auto linha = [&](const std::string& t) { m += (m.empty() ? "" : "\n") + t; };
    if (exportadas + semAudio + falhas > 0)
        linha(Traduz("Gravações exportadas") + ": " + std::to_string(exportadas));
    if (semAudio > 0) linha(Traduz("Sem áudio") + ": " + std::to_string(semAudio));
    if (falhas > 0)
        linha(Traduz("Falharam") + ": " + std::to_string(falhas) + " (" + primeiroErro + ")");
    if (duracaoZero > 0)
        linha(Traduz("Arquivo com duração de gravação 00:00:00 não foram exportados"));
    return m;
}

ResultadoExportacao ExportaGravacoes(MDados& dados, const std::vector<ItemExportacao>& itens,
                                     const fs::path& pasta,
                                     const std::function<void(const std::string&)>& registra,
                                     const ExecutorLongo& executor) {
    ResultadoExportacao r;
    // With no unit connected nothing is read; the result is one failure carrying this message.
    if (!dados.BasePABXConectada()) {
        r.falhas = 1;
        r.primeiroErro = Traduz("Nenhuma central conectada");
        return r;
    }
    // A slow disk or big recordings outlast the window's limit: the walk
    // runs on a connection of its own; the history rows, on the main
    // connection, are written afterwards.
    const ParametrosConexao conexao = dados.ParametrosPABX();
    // Holds the history detail of each item exported, so `registra` writes those rows after the
    // long job ends. This also happens when the job threw part way through.
    std::vector<std::string> exportadas;
    try {
        ExecutaLongo(executor, Traduz("Exportando gravações. Aguarde ..."), [&] {
            ConexaoLonga unidade(conexao);
            std::set<int> feitos;
            for (const ItemExportacao& item : itens) {
                // insert returns false in `.second` for a code already seen. A recording listed
                // twice is therefore exported and counted once, and so is a repeated "00:00:00"
                // row.
                if (!feitos.insert(item.codigo).second) continue;
                // This is an exact text comparison with the duration cell; only that spelling is
                // skipped.
                if (item.duracao == "00:00:00") {
                    ++r.duracaoZero;
                    continue;
                }
                std::string erro;
                switch (SalvaArquivoAudio(unidade, item.codigo, pasta, erro)) {
                    case ResultadoArquivo::Exportado:
                        ++r.exportadas;
                        exportadas.push_back(item.historico);
                        break;
                    case ResultadoArquivo::SemAudio: ++r.semAudio; break;
                    case ResultadoArquivo::Falhou:
                        // The post-increment tests the old count, so primeiroErro keeps the first
                        // failure's reason only.
                        if (r.falhas++ == 0) r.primeiroErro = erro;
                        break;
                }
            }
        });
    } catch (const std::exception& e) {
        GravaLogConsole(std::string("Exportação de gravações: ") + e.what());
        // An exception reaching here ends the walk. Counts and exported items gathered before it
        // are kept, and their history rows are still written below.
        if (r.falhas++ == 0) r.primeiroErro = e.what();
    }
    if (registra)
        for (const std::string& h : exportadas) registra(h);
    return r;
}

// An exact name match returns the first row's code. The inner block ends that statement before the
// inserts run in the same transaction.
int CodigoClienteParaEdicao(Transaction& tr, const std::string& nome, const std::string& fone) {
    {
        Statement st(tr, "SELECT CLI_CODIGO FROM CLIENTE WHERE CLI_DESCRICAO = ?");
        st.SetText(0, nome);
        Cursor c = st.Abre();
        if (c.Proxima()) return c.GetInt(0);
    }
    // From the generator: a deleted contact's recordings keep its code, so
    // "highest plus one" could hand that code to someone else.
    const std::int32_t n = NovoCodigoCliente(tr);
    Statement cli(tr, "INSERT INTO CLIENTE (CLI_CODIGO, CLI_DESCRICAO, CLI_IDENTIFICADOR, "
                      "CLI_ENDERECO, CLI_ENDERNUM, CLI_BAIRRO, CLI_CEP, CLI_CIDADE, CLI_UF, "
                      "CLI_CONTATO, CLI_EMAIL) VALUES (?, ?, '', '', '', '', '', '', '', '', '')");
    cli.SetInt(0, n).SetText(1, nome);
    cli.Executa();
    Statement tel(tr, "INSERT INTO TELEFONE (CLI_CODIGO, TEL_NUMERO, TEL_TIPO) VALUES (?, ?, 1)");
    tel.SetInt(0, n).SetText(1, fone);
    tel.Executa();
    return n;
}

// Trims each text and cuts it to its column width (name 40, phone 20, identifier 30). An empty
// name leaves CLI_CODIGO at 0. The contact step and the update run as two separate Executa calls
// on different databases.
bool SalvaEdicaoGravacao(MDados& dados, int codigoGravacao, const std::string& cliente,
                         const std::string& fone, const std::string& identificador,
                         std::string& erro) {
    try {
        const std::string nome = TextoColuna(Apara(cliente), 40);
        int codigoCliente = 0;
        if (!nome.empty())
            dados.Executa([&](Transaction& tr) {
                codigoCliente = CodigoClienteParaEdicao(tr, nome, TextoColuna(Apara(fone), 20));
            });
        dados.ExecutaPABX([&](Transaction& tr) {
            Statement st(
                tr, "UPDATE GRAVACAO SET GRV_IDENTIFICA = ?, CLI_CODIGO = ? WHERE GRV_CODIGO = ?");
            st.SetText(0, TextoColuna(Apara(identificador), 30)).SetInt(1, codigoCliente);
            st.SetInt(2, codigoGravacao);
            // Zero rows affected means no recording has that code. The throw turns this into the
            // logged false return.
            if (st.Executa() == 0) throw std::runtime_error(Traduz("Gravação não encontrada"));
        });
        return true;
    } catch (const std::exception& e) {
        erro = e.what();
        GravaLogConsole("Edição de gravação " + std::to_string(codigoGravacao) + ": " + erro);
        return false;
    }
}

}  // namespace console
