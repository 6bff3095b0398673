/*
 * A TCP status server built on epoll. One server thread accepts consoles, reads their requests,
 * answers status requests at once and passes download requests to a worker thread. The worker's
 * answers come back through a locked deque plus an eventfd wake-up. Every kIntervaloEnvio, or
 * sooner after EnviaFilaAgora, the server thread drains the message queue into wire lines and
 * hands them to all consoles in batches, holding them back while a slow console still drains.
 * AbreNucleo builds a Nucleo (listener, eventfd, epoll) and starts both threads; ParaServidor
 * joins the server thread, then the worker, then drops the Nucleo.
 */
#include "service/ServidorStatus.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "common/Relogio.h"
#include "common/status/ProtocoloStatus.h"

using namespace comum;

namespace servico {

namespace {

// A file descriptor closed with its owner.
class Descritor final {
  public:
    Descritor() = default;
    explicit Descritor(int fd) : fd_(fd) {}
    ~Descritor() { Fecha(); }
    // Moving leaves the source at -1, so only the destination closes the descriptor.
    Descritor(Descritor&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Descritor& operator=(Descritor&& o) noexcept {
        if (this != &o) {
            Fecha();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    // Closes only a non-negative descriptor and then resets to -1, so a second call or a call on
    // an empty object does nothing.
    void Fecha() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// The epoll ids 0 and 1 are reserved for the listener and the eventfd; console ids start at 2
// (proximoId), so they never collide.
constexpr std::uint64_t kIdEscuta = 0;
constexpr std::uint64_t kIdAcorda = 1;
// Unsent output above which a console that still drains holds back the
// queue's next lines for everyone, so a burst never fills a reader's buffer
// beyond what it can take; a console that holds it for longer than
// kToleranciaAtraso stops holding it back and is closed at kLimiteSaida.
constexpr std::size_t kSaidaSuave = 256 * 1024;
constexpr std::chrono::milliseconds kToleranciaAtraso{1000};
// Bytes of queued lines appended to the consoles between two write rounds.
constexpr std::size_t kLote = 128 * 1024;
// Requests a console may have waiting before its input is no longer read.
constexpr std::size_t kMaxPedidosEspera = 64;
// Send buffer of a console's socket: bounds what the kernel holds for it.
constexpr int kBufferEnvio = 256 * 1024;

// Formats the peer as its dotted address, a colon and the port converted to host order.
std::string Endereco(const sockaddr_in& a) {
    char ip[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

std::string ErroSistema(int erro) { return std::strerror(erro); }

}  // namespace

// Per-connection state. The unsent output is saida from offset enviado on, and pedidos holds
// requests not yet answered. While aguardandoTrabalhador is set, one download request is at the
// worker and the rest wait behind it.
struct ServidorStatus::Console {
    std::uint64_t id = 0;
    Descritor fd;
    std::string endereco;
    status::LeitorPedidos leitor;
    std::deque<status::Pedido> pedidos;
    bool aguardandoTrabalhador = false;
    std::string saida;
    std::size_t enviado = 0;  // bytes of saida already written
    std::uint32_t eventos = 0;
    // Set by Distribui when the backlog is first seen above kSaidaSuave; Escreve clears it once
    // the backlog falls back to that size.
    std::optional<Instante> atrasadoDesde;
    bool isento = false;  // no longer holds back the queue
    bool fechar = false;
    Instante ultimoPedido;    // accepted, or the last complete request read
    bool fimEntrada = false;  // the console ended its side: answer, then close
    // Nothing more to read, answer or write: the connection can close.
    bool Concluido() const {
        return fimEntrada && !aguardandoTrabalhador && pedidos.empty() && Pendente() == 0;
    }
    std::size_t Pendente() const { return saida.size() - enviado; }
};

// The state of one open server. Only the server thread touches it after creation, and ParaServidor
// drops it whole.
struct ServidorStatus::Nucleo {
    Descritor epoll;
    Descritor escuta;
    Descritor acorda;
    std::shared_ptr<FilaMensagens> fila;
    std::map<std::uint64_t, std::unique_ptr<Console>> consoles;
    std::uint64_t proximoId = 2;
    std::deque<std::string> pendentes;  // wire lines taken from the queue, not yet handed out
    // Kept equal to the summed size of pendentes: Tique adds each line and Distribui subtracts
    // each line it takes.
    std::size_t bytesPendentes = 0;
    Instante proximoTique;
    std::optional<Instante> escutaSuspensaAte;
    // Consoles refused since the last line about them, and when the next may go.
    std::size_t recusados = 0;
    std::string ultimoRecusado;
    Instante proximaLinhaRecusa;
};

ServidorStatus::ServidorStatus(LogServico& log, AcessoServidorStatus acesso,
                               LimitesServidorStatus limites)
    : log_(log), acesso_(std::move(acesso)), limites_(limites) {}

// Para joins the retry thread, the server thread and the worker before any member they use is
// destroyed.
ServidorStatus::~ServidorStatus() { Para(); }

bool ServidorStatus::Abre(std::uint16_t porta, std::shared_ptr<FilaMensagens> fila,
                          std::string& erro) {
    // Any running server or retry thread is stopped first, so a reopen replaces the previous one.
    Para();
    return AbreNucleo(porta, std::move(fila), erro);
}

// Tries once on the calling thread. On failure it starts a thread that retries after 1 s, 2 s, 4 s
// and so on, capped at kEsperaMaxima, and returns false. aoAbrir then runs on that thread after
// the first success.
bool ServidorStatus::AbreComNovasTentativas(std::uint16_t porta,
                                            std::shared_ptr<FilaMensagens> fila, std::string& erro,
                                            std::function<void()> aoAbrir) {
    if (Abre(porta, fila, erro)) return true;
    {
        std::lock_guard l(travaTentativa_);
        // Cleared under the lock before the thread starts, so an earlier stop request does not end
        // the new thread at once.
        pararTentativas_ = false;
    }
    tentando_ = true;
    tentativas_ = std::thread([this, porta, fila = std::move(fila), aoAbrir = std::move(aoAbrir)] {
        std::chrono::seconds espera{1};
        for (;;) {
            {
                std::unique_lock l(travaTentativa_);
                // The wait is both the backoff and the cancel point: it returns true only when
                // ParaTentativas raised the flag, and a timeout goes on to the next attempt.
                if (condTentativa_.wait_for(l, espera, [this] { return pararTentativas_; })) break;
            }
            std::string e;
            if (AbreNucleo(porta, fila, e)) {
                tentando_ = false;
                if (aoAbrir) aoAbrir();
                break;
            }
            espera = std::min<std::chrono::seconds>(espera * 2, kEsperaMaxima);
        }
        tentando_ = false;
    });
    return false;
}

// Raising the flag under the lock and notifying wakes the thread without waiting out its backoff.
// An attempt already inside AbreNucleo finishes before the join returns.
void ServidorStatus::ParaTentativas() {
    if (!tentativas_.joinable()) return;
    {
        std::lock_guard l(travaTentativa_);
        pararTentativas_ = true;
    }
    condTentativa_.notify_all();
    tentativas_.join();
    tentando_ = false;
}

bool ServidorStatus::AbreNucleo(std::uint16_t porta, std::shared_ptr<FilaMensagens> fila,
                                std::string& erro) {
    // Joins any previous server's threads before nucleo_ is replaced.
    ParaServidor();
    auto n = std::make_unique<Nucleo>();
    n->fila = std::move(fila);
    // The listener is nonblocking because Aceita keeps accepting until EAGAIN.
    n->escuta = Descritor(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // Each early return drops n, whose descriptors close what was opened, and nothing is published
    // to the object.
    if (n->escuta.get() < 0) {
        erro = ErroSistema(errno);
        return false;
    }
    const int um = 1;
    ::setsockopt(n->escuta.get(), SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
    sockaddr_in end{};
    end.sin_family = AF_INET;
    end.sin_addr.s_addr = htonl(INADDR_ANY);
    end.sin_port = htons(porta);
    if (::bind(n->escuta.get(), reinterpret_cast<sockaddr*>(&end), sizeof end) != 0 ||
        ::listen(n->escuta.get(), SOMAXCONN) != 0) {
        erro = ErroSistema(errno);
        return false;
    }
    // Reads back the bound address, so porta 0 yields the port the kernel chose as portaLocal_.
    socklen_t tam = sizeof end;
    ::getsockname(n->escuta.get(), reinterpret_cast<sockaddr*>(&end), &tam);

    n->acorda = Descritor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    n->epoll = Descritor(::epoll_create1(EPOLL_CLOEXEC));
    if (n->acorda.get() < 0 || n->epoll.get() < 0) {
        erro = ErroSistema(errno);
        return false;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kIdEscuta;
    epoll_event eva{};
    eva.events = EPOLLIN;
    eva.data.u64 = kIdAcorda;
    if (::epoll_ctl(n->epoll.get(), EPOLL_CTL_ADD, n->escuta.get(), &ev) != 0 ||
        ::epoll_ctl(n->epoll.get(), EPOLL_CTL_ADD, n->acorda.get(), &eva) != 0) {
        erro = ErroSistema(errno);
        return false;
    }

    // Copied out so that EnviaFilaAgora, ParaServidor and the worker can signal without going
    // through nucleo_.
    acorda_ = n->acorda.get();
    portaLocal_ = ntohs(end.sin_port);
    parar_ = false;
    {
        // Jobs and answers of a previous server are dropped under the lock before the new threads
        // start.
        std::lock_guard lock(travaTrabalho_);
        pararTrabalhador_ = false;
        trabalhos_.clear();
        respostas_.clear();
    }
    // Published before the threads start, because Corpo dereferences it at once.
    nucleo_ = std::move(n);
    trabalhador_ = std::thread([this] { CorpoTrabalhador(); });
    thread_ = std::thread([this] { Corpo(); });
    ativo_ = true;
    return true;
}

void ServidorStatus::Para() {
    // The retrying thread first: it may be opening the server right now.
    ParaTentativas();
    ParaServidor();
}

void ServidorStatus::ParaServidor() {
    ativo_ = false;
    if (thread_.joinable()) {
        // Set before the eventfd write, so the woken loop sees it and leaves.
        parar_ = true;
        const std::uint64_t um = 1;
        (void)!::write(acorda_, &um, sizeof um);
        thread_.join();
    }
    if (trabalhador_.joinable()) {
        {
            std::lock_guard lock(travaTrabalho_);
            pararTrabalhador_ = true;
        }
        condTrabalho_.notify_all();
        trabalhador_.join();
    }
    // The eventfd goes with the state, after the worker that writes it is gone.
    nucleo_.reset();
    acorda_ = -1;
    ativo_ = false;
}

// Does nothing unless a server is open. Corpo consumes enviarJa_ with exchange and runs a tick on
// its next pass.
void ServidorStatus::EnviaFilaAgora() {
    if (!ativo_) return;
    enviarJa_ = true;
    const std::uint64_t um = 1;
    (void)!::write(acorda_, &um, sizeof um);
}

// Answers ON when the code is already listed. Otherwise it asks pedeDownload: Listado gives OK,
// JaListado gives ON, anything else NOK. An exception's text becomes a reply line. The reply is
// queued with its console id, and the eventfd wakes the server thread.
void ServidorStatus::CorpoTrabalhador() {
    for (;;) {
        Trabalho t;
        {
            std::unique_lock lock(travaTrabalho_);
            condTrabalho_.wait(lock, [this] { return pararTrabalhador_ || !trabalhos_.empty(); });
            // The stop flag is checked before the queue, so jobs still queued at a stop are
            // abandoned.
            if (pararTrabalhador_) return;
            t = trabalhos_.front();
            trabalhos_.pop_front();
        }
        std::string bytes;
        try {
            status::RespostaDownload r = status::RespostaDownload::NOK;
            if (acesso_.estaNaLista && acesso_.estaNaLista(t.codigo)) {
                r = status::RespostaDownload::ON;
            } else if (acesso_.pedeDownload) {
                switch (acesso_.pedeDownload(t.codigo)) {
                    case ResultadoPedidoDownload::Listado: r = status::RespostaDownload::OK; break;
                    case ResultadoPedidoDownload::JaListado:
                        r = status::RespostaDownload::ON;
                        break;
                    default: break;
                }
            }
            bytes = status::LinhaDownload(r);
        } catch (const std::exception& e) {
            bytes = status::LinhaResposta(e.what());
        } catch (...) {
            bytes = status::LinhaDownload(status::RespostaDownload::NOK);
        }
        // The main loop starts a newly listed run without waiting for its second.
        if (acesso_.desperta) acesso_.desperta();
        {
            std::lock_guard lock(travaTrabalho_);
            respostas_.push_back(Resposta{t.console, std::move(bytes)});
        }
        const std::uint64_t um = 1;
        (void)!::write(acorda_, &um, sizeof um);
    }
}

// ---- the server thread ----

void ServidorStatus::Corpo() {
    // Each pass resumes a suspended listener when due. On a tick or after EnviaFilaAgora it closes
    // idle consoles, logs refusals, drains the queue and distributes. It then waits on epoll until
    // the next tick.
    Nucleo& n = *nucleo_;
    n.proximoTique = AgoraMonotonico() + kIntervaloEnvio;
    epoll_event eventos[64];
    while (!parar_) {
        const auto agora = AgoraMonotonico();
        RetomaEscuta(agora);
        if (agora >= n.proximoTique || enviarJa_.exchange(false)) {
            n.proximoTique = agora + kIntervaloEnvio;
            FechaOciosos(agora);
            RegistraRecusas(agora);
            Tique();
            Distribui();
        }
        auto espera = std::chrono::duration_cast<std::chrono::milliseconds>(n.proximoTique -
                                                                            AgoraMonotonico());
        // The added millisecond keeps the wait from truncating to zero: 0.4 ms left becomes 0 ms +
        // 1 = 1 ms, and a tick already overdue also gets 1 ms.
        const int limite = static_cast<int>(std::max<long long>(0, espera.count()) + 1);
        const int k = ::epoll_wait(n.epoll.get(), eventos, 64, limite);
        if (k < 0) {
            if (errno == EINTR) continue;
            // Any error other than EINTR ends the loop just as a stop would.
            break;
        }
        bool progresso = false;
        for (int i = 0; i < k; ++i)
            if (TrataEvento(eventos[i])) progresso = true;
        RecolheRespostas();
        // Some console's backlog shrank, so lines Distribui held back may go now rather than at
        // the next tick.
        if (progresso && !n.pendentes.empty()) Distribui();
    }

    // Stop: every console is dropped with its buffers.
    n.consoles.clear();
    consoles_ = 0;
    log_.DefineConsoleConectado(false);
    n.escuta.Fecha();
}

// Re-adds the listener to epoll once the 100 ms pause Aceita set after an accept error has passed.
void ServidorStatus::RetomaEscuta(Instante agora) {
    Nucleo& n = *nucleo_;
    if (!n.escutaSuspensaAte || agora < *n.escutaSuspensaAte) return;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = kIdEscuta;
    ::epoll_ctl(n.epoll.get(), EPOLL_CTL_ADD, n.escuta.get(), &e);
    n.escutaSuspensaAte.reset();
}

// Returns true only when writing reduced this console's backlog.
bool ServidorStatus::TrataEvento(const epoll_event& evento) {
    Nucleo& n = *nucleo_;
    const std::uint64_t id = evento.data.u64;
    if (id == kIdAcorda) {
        std::uint64_t v;
        (void)!::read(n.acorda.get(), &v, sizeof v);
        return false;
    }
    if (id == kIdEscuta) {
        Aceita();
        return false;
    }
    auto it = n.consoles.find(id);
    if (it == n.consoles.end()) return false;
    Console& c = *it->second;
    const std::uint32_t ev = evento.events;
    bool progresso = false;
    bool ok = true;
    // A hangup or error is also read, so final data and the end of input are still collected.
    if (ev & (EPOLLIN | EPOLLHUP | EPOLLERR)) ok = Le(c);
    // Gone both ways (closed or reset): nothing can reach it any more.
    if (c.fimEntrada && (ev & (EPOLLHUP | EPOLLERR))) ok = false;
    if (ok) {
        ProcessaPedidos(c);
        const std::size_t antes = c.Pendente();
        // Excedeu comes first: a console already over kLimiteSaida is closed without another send.
        ok = !Excedeu(c) && Escreve(c);
        if (c.Pendente() < antes) progresso = true;
    }
    if (ok && !c.Concluido())
        AtualizaEventos(c);
    else
        Fecha(id);
    return progresso;
}

// Reading pauses once the console ended its input, has 64 requests waiting or has kSaidaSuave
// unsent. EPOLLOUT is on only while output is pending. eventos caches the last mask, so epoll_ctl
// runs only on a change.
void ServidorStatus::AtualizaEventos(Console& c) {
    std::uint32_t ev = 0;
    if (!c.fimEntrada && c.pedidos.size() < kMaxPedidosEspera && c.Pendente() < kSaidaSuave)
        ev |= EPOLLIN;
    if (c.Pendente() > 0) ev |= EPOLLOUT;
    if (ev == c.eventos) return;
    epoll_event e{};
    e.events = ev;
    e.data.u64 = c.id;
    ::epoll_ctl(nucleo_->epoll.get(), EPOLL_CTL_MOD, c.fd.get(), &e);
    c.eventos = ev;
}

// Unknown ids are ignored. Erasing closes the socket, consoles_ publishes the count, and the
// connected flag clears when the last console goes.
void ServidorStatus::Fecha(std::uint64_t id) {
    Nucleo& n = *nucleo_;
    auto it = n.consoles.find(id);
    if (it == n.consoles.end()) return;
    ::epoll_ctl(n.epoll.get(), EPOLL_CTL_DEL, it->second->fd.get(), nullptr);
    n.consoles.erase(it);
    consoles_ = n.consoles.size();
    if (n.consoles.empty()) log_.DefineConsoleConectado(false);
}

// Sends until EAGAIN; an error or a zero-byte send gives false. The buffer is compacted when at
// least kLote was sent and that is over half of it. Example: 300 KiB buffered, 160 KiB sent, 160 ≥
// 128 and 320 > 300, so 140 KiB remain at offset 0.
bool ServidorStatus::Escreve(Console& c) {
    while (c.Pendente() > 0) {
        const ssize_t k = ::send(c.fd.get(), c.saida.data() + c.enviado, c.Pendente(),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (k > 0) {
            c.enviado += static_cast<std::size_t>(k);
            continue;
        }
        if (k < 0 && errno == EINTR) continue;
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return false;
    }
    if (c.enviado == c.saida.size()) {
        c.saida.clear();
        c.enviado = 0;
    } else if (c.enviado >= kLote && c.enviado * 2 > c.saida.size()) {
        c.saida.erase(0, c.enviado);
        c.enviado = 0;
    }
    if (c.Pendente() <= kSaidaSuave) c.atrasadoDesde.reset();
    if (c.Pendente() == 0) c.isento = false;
    return true;
}

// Only logs and reports; the caller closes the console.
bool ServidorStatus::Excedeu(Console& c) {
    if (c.Pendente() <= kLimiteSaida) return false;
    log_.Log(LogInfo, false,
             log_.Traduz("Console desconectado por não receber os dados") + ": " + c.endereco);
    return true;
}

// Requests are taken in order. Status is answered inline and a download code ≤ 0 gets NOK at once.
// A positive code goes to the worker, and the loop condition then stops this console until that
// answer arrives, so replies keep request order.
void ServidorStatus::ProcessaPedidos(Console& c) {
    while (!c.aguardandoTrabalhador && !c.pedidos.empty()) {
        const status::Pedido p = c.pedidos.front();
        c.pedidos.pop_front();
        try {
            if (p.tipo == status::TipoPedido::Status) {
                c.saida += status::LinhaResposta(acesso_.status ? acesso_.status() : "");
            } else if (p.tipo == status::TipoPedido::Download) {
                if (p.codigo <= 0) {
                    c.saida += status::LinhaDownload(status::RespostaDownload::NOK);
                } else {
                    {
                        std::lock_guard lock(travaTrabalho_);
                        trabalhos_.push_back(Trabalho{c.id, static_cast<int>(p.codigo)});
                    }
                    condTrabalho_.notify_one();
                    c.aguardandoTrabalhador = true;
                    // Skips desperta here; the worker calls it after answering.
                    continue;  // the worker wakes the main loop once it has answered
                }
            }
        } catch (const std::exception& e) {
            try {
                c.saida += status::LinhaResposta(e.what());
            } catch (...) {
            }
        }
        // Runs after each request answered here, including one turned into an exception's reply
        // line.
        if (acesso_.desperta) acesso_.desperta();
    }
}

// While lines wait, a non-exempt console over kSaidaSuave holds back everyone until it has been
// late for kToleranciaAtraso; then it is exempt. Example: a console 1.2 s late with 300 KiB unsent
// becomes exempt and lines flow again; it is closed once over kLimiteSaida.
void ServidorStatus::Distribui() {
    Nucleo& n = *nucleo_;
    const auto agora = AgoraMonotonico();
    std::vector<std::uint64_t> fechar;
    while (!n.pendentes.empty()) {
        // With no console, the waiting lines are thrown away.
        if (n.consoles.empty()) {
            n.pendentes.clear();
            n.bytesPendentes = 0;
            break;
        }
        bool segura = false;
        for (auto& [id, c] : n.consoles) {
            if (c->isento || c->Pendente() <= kSaidaSuave) continue;
            if (!c->atrasadoDesde) c->atrasadoDesde = agora;
            if (agora - *c->atrasadoDesde >= kToleranciaAtraso)
                c->isento = true;
            else
                segura = true;
        }
        if (segura) break;
        std::string lote;
        // The size check comes before each append, so a batch always takes at least one line and
        // can pass kLote by up to one line.
        while (!n.pendentes.empty() && lote.size() < kLote) {
            lote += n.pendentes.front();
            n.bytesPendentes -= n.pendentes.front().size();
            n.pendentes.pop_front();
        }
        for (auto& [id, c] : n.consoles) {
            if (c->fechar) continue;
            c->saida += lote;
            if (Excedeu(*c) || !Escreve(*c)) {
                c->fechar = true;
                fechar.push_back(id);
            }
        }
        for (auto id : fechar) Fecha(id);
        fechar.clear();
    }
    // A new backlog turns on EPOLLOUT and may pause reading.
    for (auto& [id, c] : n.consoles) AtualizaEventos(*c);
}

// Aceita calls this at once, so the first refusal after a quiet spell is logged immediately; later
// ones are summed into one line per intervaloRecusas.
void ServidorStatus::RegistraRecusas(Instante agora) {
    Nucleo& n = *nucleo_;
    if (n.recusados == 0 || agora < n.proximaLinhaRecusa) return;
    log_.Log(LogInfo, false,
             log_.Traduz("Console recusado, limite de conexões atingido") + ": " +
                 std::to_string(n.recusados) + " (" + n.ultimoRecusado + ")");
    n.recusados = 0;
    n.proximaLinhaRecusa = agora + limites_.intervaloRecusas;
}

// Only consoles with nothing waiting count as idle. Ids are collected first because Fecha erases
// from the map.
void ServidorStatus::FechaOciosos(Instante agora) {
    Nucleo& n = *nucleo_;
    std::vector<std::uint64_t> ociosos;
    for (auto& [id, c] : n.consoles)
        if (!c->aguardandoTrabalhador && c->pedidos.empty() &&
            agora - c->ultimoPedido >= limites_.ociosidade)
            ociosos.push_back(id);
    for (auto id : ociosos) {
        log_.Log(LogInfo, false,
                 log_.Traduz("Console desconectado por inatividade") + ": " +
                     n.consoles[id]->endereco);
        Fecha(id);
    }
}

void ServidorStatus::Tique() {
    Nucleo& n = *nucleo_;
    if (!n.fila) return;
    // The queue is drained even with no console, so it does not grow; those lines are dropped.
    auto itens = n.fila->RetiraTodos();
    if (n.consoles.empty()) return;  // sent to nobody
    for (auto& item : itens) {
        std::string linha = status::LinhaPush(item.FTexto);
        n.bytesPendentes += linha.size();
        n.pendentes.push_back(std::move(linha));
    }
}

// Accepts until EAGAIN, so one readiness event takes in every queued connection.
void ServidorStatus::Aceita() {
    Nucleo& n = *nucleo_;
    for (;;) {
        sockaddr_in de{};
        socklen_t tam = sizeof de;
        const int fd = ::accept4(n.escuta.get(), reinterpret_cast<sockaddr*>(&de), &tam,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Out of descriptors or memory: stop accepting for a moment
                // instead of spinning on a listener that stays readable.
                ::epoll_ctl(n.epoll.get(), EPOLL_CTL_DEL, n.escuta.get(), nullptr);
                n.escutaSuspensaAte = AgoraMonotonico() + std::chrono::milliseconds(100);
            }
            return;
        }
        Descritor d(fd);
        // A refused connection is closed by d when the loop continues.
        if (n.consoles.size() >= kMaxConsoles) {
            // Counted, not logged one by one: a flood of connections
            // must not become a flood of lines.
            ++n.recusados;
            n.ultimoRecusado = Endereco(de);
            RegistraRecusas(AgoraMonotonico());
            continue;
        }
        const int um = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kBufferEnvio, sizeof kBufferEnvio);
        auto c = std::make_unique<Console>();
        c->id = n.proximoId++;
        c->endereco = Endereco(de);
        c->ultimoPedido = AgoraMonotonico();
        c->eventos = EPOLLIN;
        epoll_event e{};
        e.events = c->eventos;
        e.data.u64 = c->id;
        // On failure d closes the socket and the console is discarded.
        if (::epoll_ctl(n.epoll.get(), EPOLL_CTL_ADD, fd, &e) != 0) continue;
        c->fd = std::move(d);
        n.consoles.emplace(c->id, std::move(c));
        consoles_ = n.consoles.size();
        log_.DefineConsoleConectado(true);
    }
}

// At most four 16 KiB reads per event, so one busy console cannot hold the thread; data left over
// keeps the socket readable for a later pass.
bool ServidorStatus::Le(Console& c) {
    char buf[16 * 1024];
    std::vector<status::Pedido> novos;
    for (int voltas = 0; voltas < 4 && !c.fimEntrada; ++voltas) {
        const ssize_t k = ::recv(c.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
        if (k < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return false;
        }
        c.fimEntrada = k == 0;
        novos.clear();
        // At end of input a line end is fed in, so a last request without one is still parsed.
        c.leitor.Recebe(c.fimEntrada ? std::string_view("\n")
                                     : std::string_view(buf, static_cast<std::size_t>(k)),
                        novos);
        for (const auto& p : novos)
            if (p.tipo != status::TipoPedido::Nenhum) c.ultimoPedido = AgoraMonotonico();
        // Before the start completed and after a stop, requests are read
        // and dropped: the connection stays open but silent.
        if (acesso_.executando && acesso_.executando())
            c.pedidos.insert(c.pedidos.end(), novos.begin(), novos.end());
        if (c.pedidos.size() >= kMaxPedidosEspera) break;
    }
    return true;
}

// Answers are swapped out under the lock and handled without it. An answer for a console already
// closed is dropped. Otherwise the console's remaining requests resume, and it is written and
// closed when finished or failed.
void ServidorStatus::RecolheRespostas() {
    std::deque<Resposta> prontas;
    {
        std::lock_guard lock(travaTrabalho_);
        prontas.swap(respostas_);
    }
    for (auto& r : prontas) {
        auto it = nucleo_->consoles.find(r.console);
        if (it == nucleo_->consoles.end()) continue;
        Console& c = *it->second;
        c.saida += r.bytes;
        c.aguardandoTrabalhador = false;
        ProcessaPedidos(c);
        if (Excedeu(c) || !Escreve(c) || c.Concluido())
            Fecha(r.console);
        else
            AtualizaEventos(c);
    }
}

}  // namespace servico
