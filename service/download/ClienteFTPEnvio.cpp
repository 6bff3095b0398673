// Uploads of the FTP client: folder creation, a file sent under a temporary
// name and renamed over its final name once the server holds all of it.

#include "service/download/ClienteFTP.h"

#include "common/Texto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>

using namespace comum;

namespace servico {

namespace {

struct LeituraArquivo {
    int fd = -1;
    int erro = 0;
    ~LeituraArquivo() {
        if (fd >= 0) ::close(fd);
    }
};

std::size_t LeArquivo(char* destino, std::size_t, std::size_t n, void* origem) {
    auto* l = static_cast<LeituraArquivo*>(origem);
    for (;;) {
        const ssize_t r = ::read(l->fd, destino, n);
        if (r >= 0) return static_cast<std::size_t>(r);
        if (errno == EINTR) continue;
        l->erro = errno;
        return CURL_READFUNC_ABORT;
    }
}

std::size_t Descarta(char*, std::size_t, std::size_t n, void*) { return n; }

// A libcurl string list, freed with its owner.
struct ListaCurl {
    curl_slist* lista = nullptr;
    explicit ListaCurl(const std::vector<std::string>& itens) {
        for (const auto& i : itens) {
            curl_slist* nova = curl_slist_append(lista, i.c_str());
            if (!nova)
                throw ErroFTP(CURLE_OUT_OF_MEMORY, ClasseErroFTP::Local, "curl_slist_append");
            lista = nova;
        }
    }
    ~ListaCurl() { curl_slist_free_all(lista); }
    ListaCurl(const ListaCurl&) = delete;
    ListaCurl& operator=(const ListaCurl&) = delete;
};

// Puts the handle back as the download's requests expect it, whatever way
// an upload request ends.
struct RestauraOpcoes {
    CURL* c;
    ~RestauraOpcoes() {
        curl_easy_setopt(c, CURLOPT_UPLOAD, 0L);
        curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
        curl_easy_setopt(c, CURLOPT_POSTQUOTE, nullptr);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, nullptr);
        curl_easy_setopt(c, CURLOPT_READDATA, nullptr);
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(-1));
        curl_easy_setopt(c, CURLOPT_FTP_CREATE_MISSING_DIRS,
                         static_cast<long>(CURLFTP_CREATE_DIR_NONE));
        curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, nullptr);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, nullptr);
    }
};

// The server's answers of one request (libcurl hands FTP replies to the
// header callback).
std::size_t GuardaResposta(char* dados, std::size_t, std::size_t n, void* destino) {
    auto* s = static_cast<std::string*>(destino);
    if (s->size() < 64 * 1024) s->append(dados, n);
    return n;
}

// Each reply line of `respostas`, without its line end.
template <typename F> void CadaResposta(std::string_view respostas, F&& f) {
    std::size_t i = 0;
    while (i < respostas.size()) {
        std::size_t fim = respostas.find('\n', i);
        if (fim == std::string_view::npos) fim = respostas.size();
        std::string_view linha = respostas.substr(i, fim - i);
        i = fim + 1;
        if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
        f(linha);
    }
}

// The size in the last "213 <n>" reply, when there is one.
std::optional<std::int64_t> TamanhoSIZE(std::string_view respostas) {
    std::optional<std::int64_t> r;
    CadaResposta(respostas, [&](std::string_view linha) {
        if (linha.size() < 5 || linha.substr(0, 4) != "213 ") return;
        std::int64_t v = 0;
        bool ok = true;
        for (char ch : linha.substr(4)) {
            if (ch < '0' || ch > '9' || v > (INT64_MAX - 9) / 10) {
                ok = false;
                break;
            }
            v = v * 10 + (ch - '0');
        }
        if (ok) r = v;
    });
    return r;
}

// The code of a refusal line ("550 ..."), 0 when it has none.
int CodigoResposta(std::string_view linha) {
    if (linha.size() < 3) return 0;
    int r = 0;
    for (char ch : linha.substr(0, 3)) {
        if (ch < '0' || ch > '9') return 0;
        r = r * 10 + (ch - '0');
    }
    return r;
}

// The server's last reply when it is a refusal ("4xx" or "5xx"), else "".
std::string RecusaFinal(std::string_view respostas) {
    std::string_view ultima;
    CadaResposta(respostas, [&](std::string_view linha) {
        if (!linha.empty()) ultima = linha;
    });
    const bool recusa = ultima.size() >= 4 && (ultima[0] == '4' || ultima[0] == '5') &&
                        std::isdigit(static_cast<unsigned char>(ultima[1])) &&
                        std::isdigit(static_cast<unsigned char>(ultima[2])) && ultima[3] == ' ';
    return recusa ? std::string(ultima) : std::string();
}

// Names go to the server inside commands (RNFR, RNTO, DELE): a line break or
// NUL would end the command and start another.
void ExigeNomeSeguro(std::string_view texto) {
    if (texto.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        throw ErroFTP(CURLE_URL_MALFORMAT, ClasseErroFTP::Arquivo,
                      "Nome inválido para o servidor FTP");
}

}  // namespace

std::string ClienteFTP::NomeTemporarioEnvio(std::string_view nome) {
    return "~" + std::string(nome) + ".enviando";
}

void ClienteFTP::CriaPasta(std::string_view pasta) {
    ExigeNomeSeguro(pasta);
    CURL* c = curl_.get();
    RestauraOpcoes restaura{c};
    const std::string caminho = ComBarraOuRaiz(std::string(pasta));
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_MULTICWD));
    curl_easy_setopt(c, CURLOPT_FTP_CREATE_MISSING_DIRS,
                     static_cast<long>(CURLFTP_CREATE_DIR_RETRY));
    curl_easy_setopt(c, CURLOPT_URL, Url(caminho).c_str());
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Descarta);
    Executa("MKD " + caminho);
}

void ClienteFTP::ComandosNaPasta(std::string_view pasta, const std::vector<std::string>& comandos) {
    CURL* c = curl_.get();
    RestauraOpcoes restaura{c};
    const std::string caminho = ComBarraOuRaiz(std::string(pasta));
    ListaCurl lista(comandos);
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_MULTICWD));
    curl_easy_setopt(c, CURLOPT_URL, Url(caminho).c_str());
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Descarta);
    curl_easy_setopt(c, CURLOPT_POSTQUOTE, lista.lista);
    std::string respostas;
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &GuardaResposta);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &respostas);
    try {
        Executa(comandos.empty() ? "CWD " + caminho : comandos.front());
    } catch (const ErroFTP& e) {
        // libcurl names the command it sent, not what the server said.
        const std::string recusa = RecusaFinal(respostas);
        if (e.Codigo() != CURLE_QUOTE_ERROR || recusa.empty()) throw;
        throw ErroFTP(e.Codigo(), e.Classe(), std::string(e.what()) + ": " + recusa);
    }
}

std::int64_t ClienteFTP::Envia(std::string_view pasta, std::string_view nome,
                               const std::filesystem::path& origem) {
    ExigeNomeSeguro(pasta);
    ExigeNomeSeguro(nome);
    if (nome.empty() || nome.find('/') != std::string_view::npos)
        throw ErroFTP(CURLE_URL_MALFORMAT, ClasseErroFTP::Arquivo,
                      "Nome inválido para o servidor FTP");
    CURL* c = curl_.get();
    const std::string dir = ComBarraOuRaiz(std::string(pasta));
    const std::string temporario = NomeTemporarioEnvio(nome);

    LeituraArquivo leitura;
    leitura.fd = ::open(origem.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (leitura.fd < 0 || ::fstat(leitura.fd, &st) != 0)
        throw ErroFTP(CURLE_READ_ERROR, ClasseErroFTP::Local,
                      "Falha ao abrir " + origem.string() + ": " + std::strerror(errno));
    const std::int64_t tamanho = st.st_size;

    auto apagaTemporario = [&] {
        if (!conectado_) return;
        try {
            ComandosNaPasta(dir, {"DELE " + temporario});
        } catch (const ErroFTP& e) {
            // Only a leftover under the temporary name; the next upload of
            // the name replaces it.
            if (e.Codigo() == CURLE_QUOTE_ERROR) sobras_.push_back(dir + temporario);
        }
    };

    // One request: the STOR, then the server's SIZE of what it stored (a
    // server without SIZE just leaves it unknown).
    std::optional<std::int64_t> noServidor;
    {
        RestauraOpcoes restaura{c};
        ListaCurl depois({"*SIZE " + temporario});
        curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_MULTICWD));
        curl_easy_setopt(c, CURLOPT_URL, Url(dir + temporario).c_str());
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, &LeArquivo);
        curl_easy_setopt(c, CURLOPT_READDATA, &leitura);
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(tamanho));
        curl_easy_setopt(c, CURLOPT_POSTQUOTE, depois.lista);
        std::string respostas;
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &GuardaResposta);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &respostas);
        // The server answers the upload once it has read what the system
        // still held for it, at its own pace: that answer gets libcurl's own
        // limit for it, a minute, or the reply time-out when longer; the
        // clean-up after a failure has the usual limit again.
        struct LimiteResposta {
            CURL* c;
            long normal;
            ~LimiteResposta() { curl_easy_setopt(c, CURLOPT_FTP_RESPONSE_TIMEOUT, normal); }
        };
        try {
            const LimiteResposta limite{
                c, std::max(1L, (static_cast<long>(opcoes_.timeoutMs) + 999L) / 1000L)};
            curl_easy_setopt(c, CURLOPT_FTP_RESPONSE_TIMEOUT, std::max(60L, limite.normal));
            Executa("STOR " + dir + temporario);
        } catch (const ErroFTP& e) {
            if (leitura.erro) {
                apagaTemporario();
                throw ErroFTP(CURLE_READ_ERROR, ClasseErroFTP::Local,
                              std::string(e.what()) + ": " + std::strerror(leitura.erro));
            }
            const std::string recusa = RecusaFinal(respostas);
            if (recusa.empty() || e.Classe() == ClasseErroFTP::Parada) {
                apagaTemporario();
                throw;
            }
            // The server answered the upload with a refusal (a full disk, a
            // quota): it is still there, whatever libcurl made of the reply,
            // so what it kept goes now and the failure is this file's.
            conectado_ = true;
            apagaTemporario();
            throw ErroFTP(e.Codigo(), ClasseErroFTP::Arquivo,
                          recusa + " (STOR " + dir + temporario + ")", CodigoResposta(recusa));
        }
        curl_off_t enviados = -1;
        curl_easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &enviados);
        if (enviados != tamanho) {
            apagaTemporario();
            throw ErroFTP(CURLE_PARTIAL_FILE, ClasseErroFTP::Queda,
                          "Connection Closed: " + std::to_string(enviados) + " de " +
                              std::to_string(tamanho) + " bytes (STOR " + dir + temporario + ")");
        }
        noServidor = TamanhoSIZE(respostas);
    }
    if (noServidor && *noServidor != tamanho) {
        apagaTemporario();
        throw ErroFTP(CURLE_PARTIAL_FILE, ClasseErroFTP::Arquivo,
                      "O servidor recebeu " + std::to_string(*noServidor) + " de " +
                          std::to_string(tamanho) + " bytes (" + dir + temporario + ")");
    }

    const std::string final(nome);
    std::optional<ErroFTP> recusada;
    try {
        ComandosNaPasta(dir, {"RNFR " + temporario, "RNTO " + final});
        return tamanho;
    } catch (const ErroFTP& e) {
        if (e.Codigo() != CURLE_QUOTE_ERROR) throw;
        recusada = e;
    }
    // Servers that will not rename over an existing file: the old copy is
    // set aside and deleted only once the new one has its name. A server
    // that refuses that too keeps the whole upload under its temporary name:
    // the server never ends with fewer copies than it had. One old copy of a
    // name at most is set aside: one an earlier upload left there (the
    // server would not delete it) goes first, and when the server will not
    // delete it this upload stays under its temporary name, so copies never
    // pile up on the server.
    const std::string ficou = "o envio ficou como " + temporario + ": ";
    const std::string anterior = "~" + final + ".anterior";
    try {
        ComandosNaPasta(dir, {"RNFR " + final, "RNTO " + anterior});
    } catch (const ErroFTP& e) {
        if (e.Codigo() != CURLE_QUOTE_ERROR) throw;
        std::set<std::string> nomes;
        for (const auto& entrada : Lista(dir)) nomes.insert(entrada.nome);
        if (!nomes.contains(anterior))
            throw ErroFTP(recusada->Codigo(), recusada->Classe(), ficou + recusada->what());
        try {
            ComandosNaPasta(dir, {"DELE " + anterior, "RNFR " + final, "RNTO " + anterior});
        } catch (const ErroFTP& e2) {
            if (e2.Codigo() != CURLE_QUOTE_ERROR) throw;
            throw ErroFTP(e2.Codigo(), e2.Classe(), ficou + e2.what());
        }
    }
    try {
        ComandosNaPasta(dir, {"RNFR " + temporario, "RNTO " + final});
    } catch (const ErroFTP& e) {
        try {
            ComandosNaPasta(dir, {"RNFR " + anterior, "RNTO " + final});
        } catch (const ErroFTP&) {
            // The old copy stays under its aside name.
        }
        if (e.Codigo() != CURLE_QUOTE_ERROR) throw;
        throw ErroFTP(e.Codigo(), e.Classe(), ficou + e.what());
    }
    try {
        ComandosNaPasta(dir, {"DELE " + anterior});
    } catch (const ErroFTP& e) {
        // One copy too many, never one too few.
        if (e.Codigo() == CURLE_QUOTE_ERROR) sobras_.push_back(dir + anterior);
    }
    return tamanho;
}

}  // namespace servico
