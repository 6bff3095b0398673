#pragma once
// One SMTP delivery over libcurl: connection (plain, STARTTLS when offered,
// STARTTLS required, or TLS from the first byte), optional authentication, one
// text/plain UTF-8 message, disconnection.
//
// Every wait is bounded: the connection and each wait for the server by
// OpcoesSMTP::TimeOut seconds, the whole delivery by four times that, and the
// caller may cancel it (checked about once a second). A setting that asks for
// TLS never lets anything go out in clear. Certificates and host names are
// verified unless switched off. Blocks the calling thread; safe to run on
// several threads at once (one handle each). Nothing is thrown for a failed
// delivery: the result tells at which stage it failed and why.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace comum {
class IniFile;
}

namespace servico {

enum class SegurancaSMTP { Nenhuma, SeOferecida, Exigida, Implicita };

// CFG_SMTPSECURITY: 0 none, 1 STARTTLS when offered, 2 STARTTLS required,
// 3 implicit TLS; any other value counts as 2.
SegurancaSMTP SegurancaDaConfiguracao(int valor);

struct ContaSMTP {
    std::string Servidor;
    std::uint16_t Porta = 25;
    bool Autentica = false;
    std::string Usuario;
    std::string Senha;
    SegurancaSMTP Seguranca = SegurancaSMTP::Nenhuma;
};

// [Veruzadu] SMTPTimeOut (seconds, default 30), SMTPVerificaCertificado
// (default on), SMTPArquivoCA (default: the system's certificate store).
struct OpcoesSMTP {
    int TimeOut = 30;
    bool VerificaCertificado = true;
    std::string ArquivoCA;
};
OpcoesSMTP LeOpcoesSMTP(const comum::IniFile& ini);

struct MensagemSMTP {
    std::string Remetente;                // envelope and From address
    std::vector<std::string> Para;        // To, also envelope recipients
    std::vector<std::string> Copia;       // Cc, also envelope recipients
    std::vector<std::string> Cabecalhos;  // complete header lines, without CR LF
    std::string Corpo;                    // UTF-8 text, lines ending in CR LF
};

// A recipient the server refused at RCPT, with its reply line.
struct RecusaDestinatario {
    std::string endereco;  // as given (Para or Copia item)
    std::string resposta;  // "550 ..."
    // A 4xx reply: the recipient may take the message later.
    bool Temporaria() const { return !resposta.empty() && resposta[0] == '4'; }
};

struct ResultadoSMTP {
    enum class Etapa {
        Enviado,       // accepted for every recipient not in `recusados`
        FalhaConexao,  // connect, greeting, EHLO or TLS
        FalhaEnvio,    // AUTH, MAIL, every RCPT or DATA refused, or the link lost after them
    };
    Etapa etapa = Etapa::FalhaConexao;
    std::string mensagem;   // the server's refusal, or the client's error text
    bool conectou = false;  // the session got past the connection stage
    // A failure that a later try may not meet again: no connection, a 4xx
    // reply, a time-out, a link lost or a delivery abandoned. A 5xx refusal
    // is not temporary. When every recipient was refused, the failure is
    // temporary when any of them was refused with a 4xx.
    bool temporaria = false;
    // Refused recipients; the others got the message when etapa is Enviado.
    std::vector<RecusaDestinatario> recusados;
    // "STARTTLS when offered" to a server that offered none: the session
    // (the login, when there is one) went on in clear.
    bool semTLS = false;
};

// A refused recipient does not cancel the others: the message goes to every
// recipient the server accepts. aoConectar runs once, on this thread, when the session has got past
// the connection stage (just before AUTH or MAIL goes out). cancelado is polled while waiting;
// returning true abandons the delivery.
ResultadoSMTP EnviaSMTP(const ContaSMTP& conta, const OpcoesSMTP& opcoes,
                        const MensagemSMTP& mensagem, const std::function<void()>& aoConectar,
                        const std::function<bool()>& cancelado);

}  // namespace servico
