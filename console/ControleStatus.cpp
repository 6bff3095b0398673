/*
 * Drives the status window's link to the recording service through ClienteStatus. FormShow stores
 * the address and starts the one-second timer in phase 0, and the next tick opens the connection.
 * The client's events then move the phase to 3 (connected) or 2 (stopped). In phase 3 each tick
 * asks for the status, reloads the grid and rearms at 5 s, while replies set the label and menu or
 * feed the live log. Once FormCloseQuery raises FechandoStatus, events change nothing.
 */
#include "console/ControleStatus.h"

#include "common/Traducao.h"
#include "console/Mensageiro.h"
#include "console/UtilConsole.h"

using namespace comum;

namespace console {

namespace {

// Puts the translated service name before a translated state, as in "Serviço Gravação Quv:
// Conectado".
std::string Servico(const std::string& texto) {
    return Traduz("Serviço Gravação Quv") + ": " + Traduz(texto);
}

}  // namespace

// The client's four events call this object's handlers through `this`.
ControleStatus::ControleStatus(Mensageiro& mensagens, Janela janela)
    : mensagens_(mensagens), janela_(std::move(janela)),
      cliente_(ClienteStatus::Eventos{
          [this](int n) { Conectado(n); },
          [this](int n, const std::string& erro) { Falhou(n, erro); },
          [this](int n) { Fechado(n); },
          [this](int n, const std::vector<status::Resposta>& r) { Respostas(n, r); },
      }) {
    timerStatus_.setObjectName("TimerStatus");
    timerStatus_.setInterval(1000);
    // Each tick stops the timer, and only the paths that keep polling start it again, so it
    // behaves as a one-shot.
    QObject::connect(&timerStatus_, &QTimer::timeout, [this] { TimerStatusTimer(); });
}

ControleStatus::~ControleStatus() {
    // The timer stops and the client closes before the members go, so no tick or event reaches
    // them afterwards.
    timerStatus_.stop();
    cliente_.Fecha();
}

void ControleStatus::Mostra(const std::string& texto, bool vermelho) {
    tela_.status = texto;
    tela_.vermelho = vermelho;
    if (janela_.mostraTela) janela_.mostraTela();
}

void ControleStatus::Menu(bool habilitado) {
    tela_.menuDownload = habilitado;
    if (janela_.mostraTela) janela_.mostraTela();
}

std::string ControleStatus::Endereco() const { return ip_ + ":" + std::to_string(porta_); }

void ControleStatus::FormShow(const std::string& ip, std::uint16_t porta) {
    ip_ = ip;
    porta_ = porta;
    tela_.menuDownload = false;
    Mostra(Traduz("Situação"), false);
    fase_ = 0;
    timerStatus_.start();
}

void ControleStatus::TimerStatusTimer() {
    // Phases 1 and 2 fall through with the timer left stopped. Only Conectado or a new FormShow
    // starts it again.
    timerStatus_.stop();
    if (fase_ == 0) {
        fase_ = 1;
        ConectaServicoIP();
    } else if (fase_ == 3) {
        LeEstadoServico();
        if (janela_.carregaGrade) janela_.carregaGrade();
        timerStatus_.setInterval(5000);
        // The grid reload may have ended the window's showing (a lost
        // database closes every window): only a showing still on polls on.
        if (fase_ == 3) timerStatus_.start();
    }
}

void ControleStatus::ConectaServicoIP() {
    cliente_.Fecha();
    // The current colour is kept while connecting, so an earlier failure stays red until the
    // outcome is known.
    Mostra(Traduz("Conectando Serviço Gravação Quv em") + " " + Endereco(), tela_.vermelho);
    // Without an IP or with port 0, no connection is tried: the phase becomes 2 and the label
    // turns red.
    if (ip_.empty() || porta_ == 0) {
        Mostra(Traduz("Falha ao conectar Serviço Gravação Quv em") + " " + Endereco() + " " +
                   Traduz("Endereço do serviço desconhecido"),
               true);
        fase_ = 2;
        return;
    }
    cliente_.Abre(ip_, porta_);
}

void ControleStatus::Conectado(int) {
    if (FechandoStatus) return;
    // The interval is still the 1000 ms FormShow set, so the first poll comes one second after
    // connecting.
    fase_ = 3;
    tela_.menuDownload = true;
    Mostra(Servico("Conectado"), false);
    timerStatus_.start();
}

void ControleStatus::Falhou(int, const std::string& erro) {
    // The failure is logged even while the window closes; only the screen is left alone.
    GravaLogConsole("Serviço Gravação Quv em " + Endereco() + ": " + erro);
    if (FechandoStatus) return;
    tela_.menuDownload = false;
    Mostra(Servico("Erro na conexão com Serviço Gravação Quv"), true);
    fase_ = 2;
}

void ControleStatus::Fechado(int) {
    if (FechandoStatus) return;
    fase_ = 2;
    timerStatus_.stop();
    tela_.menuDownload = false;
    Mostra(Servico("Desconectado"), true);
}

void ControleStatus::Log(const std::string& linha) {
    if (logAberto_ && janela_.linhaLog) janela_.linhaLog(linha);
}

void ControleStatus::Respostas(int, const std::vector<status::Resposta>& respostas) {
    using status::TipoResposta;
    for (const status::Resposta& r : respostas) {
        // Checked for each reply, so a close in the middle of a batch drops the rest of it.
        if (FechandoStatus) return;
        switch (r.tipo) {
            case TipoResposta::Log: Log(r.texto); break;
            case TipoResposta::Status:
                tela_.menuDownload = true;
                Mostra(Servico("Conectado"), false);
                break;
            case TipoResposta::DownloadOK:
            case TipoResposta::DownloadON:
                Log(Traduz(r.tipo == TipoResposta::DownloadOK
                               ? "Download será iniciado em instantes."
                               : "Download já está sendo realizado no momento."));
                Log(Traduz("Aguarde") + "...");
                break;
            case TipoResposta::DownloadRecusado:
                mensagens_.Mostra(TipoMensagem::Informacao,
                                  Traduz("Não foi possível solicitar download."));
                break;
            case TipoResposta::Outra: Mostra(r.texto, tela_.vermelho); break;
            case TipoResposta::Nenhuma: break;
        }
    }
}

void ControleStatus::LeEstadoServico() {
    if (!cliente_.Envia(status::PedidoStatus()))
        Mostra(Traduz("Não há conexão com Serviço Gravação Quv"), tela_.vermelho);
}

void ControleStatus::RealizarDownloadClick(
    const std::string& codigo, const std::string& nome,
    const std::function<void(const std::string& descricao)>& mostraLog) {
    // Both the menu flag and the client's own state must say connected.
    if (!tela_.menuDownload || !cliente_.Aberto()) {
        const std::string texto = Traduz("Não há conexão com Serviço Gravação Quv");
        Mostra(texto, tela_.vermelho);
        mensagens_.Mostra(TipoMensagem::Informacao, texto);
        return;
    }
    // Tested after the connection check, so an empty selection gives no message at all.
    if (codigo.empty()) return;
    const std::string descricao = codigo + " - " + nome;
    // The log opens before the request leaves, so the reply and the run's
    // first lines already find it open.
    logAberto_ = true;
    cliente_.RecebeLog(true);
    cliente_.Envia(status::PedidoDownload(codigo));
    if (mostraLog) mostraLog(descricao);
    // mostraLog is modal, so the log stays open while it runs. Once it returns, log lines are
    // dropped again.
    cliente_.RecebeLog(false);
    logAberto_ = false;
}

void ControleStatus::FormCloseQuery() {
    FechandoStatus = true;
    // Phase 0 also stops a tick that is still inside its grid reload from polling on.
    fase_ = 0;
    timerStatus_.stop();
    cliente_.Fecha();
}

}  // namespace console
