/*
 * Runs one playback at a time on a thread that owns the reader and the device, steered by the main
 * thread through a shared Partilha. Requests are flags and a jump queue under its mutex, progress
 * and state are atomics, and the condition variable wakes either side. Executa starts the thread
 * and waits for it to report that the device opened or failed. The other calls only post requests,
 * which the thread applies before each period it reads. Events come back through Entrega, tagged
 * with the playback number so that stale ones are dropped.
 */
#include "console/audio/SaidaAudio.h"

#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <vector>

namespace audio {

SaidaAudio::SaidaAudio(FabricaDispositivo fabrica, QObject* pai)
    : QObject(pai), fabrica_(std::move(fabrica)), p_(std::make_shared<Partilha>()) {
    p_->dono = this;
}

SaidaAudio::~SaidaAudio() {
    Para(true);
    // A thread let go by Para holds its state still: it must not post here.
    std::lock_guard lk(p_->mutex);
    p_->dono = nullptr;
}

void SaidaAudio::Junta(std::chrono::milliseconds limite) {
    if (!thread_.joinable()) return;
    std::unique_lock lk(p_->mutex);
    // The wait ends on terminou, which the thread sets in its last state change, so a thread that
    // has reported its end is joined at once.
    if (p_->cv.wait_for(lk, limite, [this] { return p_->terminou; })) {
        lk.unlock();
        thread_.join();
        return;
    }
    // The device does not answer: the thread keeps its own state and ends
    // whenever the device lets it, delivering nothing; this output goes on
    // with a fresh state.
    p_->dono = nullptr;
    p_->parar = true;
    lk.unlock();
    p_->cv.notify_all();
    thread_.detach();
    p_ = std::make_shared<Partilha>();
    p_->dono = this;
}

void SaidaAudio::Entrega(Partilha& p, std::uint64_t execucao,
                         std::function<void(SaidaAudio&)> acao) {
    // Posted under the mutex: the output cannot let go (and be destroyed)
    // meanwhile, and a destroyed output's queued calls are dropped by Qt.
    std::lock_guard lk(p.mutex);
    SaidaAudio* dono = p.dono;
    if (!dono) return;
    QMetaObject::invokeMethod(
        dono,
        [dono, execucao, acao = std::move(acao)] {
            // Checked on arrival: if Para(true) raised execucao_ to 4, a progress event of
            // playback 3 still in the queue is discarded.
            if (dono->execucao_.load() == execucao) acao(*dono);
        },
        Qt::QueuedConnection);
}

void SaidaAudio::Executa(std::unique_ptr<LeitorAudio> leitor) {
    if (p_->estado.load() != Estado::Ocioso) throw ErroAudio("A saída de áudio está ocupada");
    if (!leitor) throw ErroAudio("Nenhum arquivo de áudio para reproduzir");
    // Estado is Ocioso only after the last thread ran termina, so this join waits at most for its
    // final event posts.
    Junta(LimiteParada);  // the previous playback's thread has ended already
    const std::uint64_t execucao = ++execucao_;
    {
        std::lock_guard lk(p_->mutex);
        p_->parar = p_->pausar = false;
        p_->saltos.clear();
        p_->aberturaEstado = 0;
        p_->aberturaErro.clear();
        p_->terminou = false;
        p_->estado = Estado::Tocando;
    }
    p_->tocados = 0;
    p_->underruns = 0;
    p_->taxa = leitor->Formato().taxa;
    thread_ = std::thread(&SaidaAudio::Toca, p_, fabrica_, execucao, std::move(leitor));

    std::unique_lock lk(p_->mutex);
    // Waits for the thread's answer to Abre. On a timeout the playback number is raised first, so
    // anything the thread posts later is dropped.
    if (!p_->cv.wait_for(lk, LimiteAbertura, [this] { return p_->aberturaEstado != 0; })) {
        p_->parar = true;
        lk.unlock();
        ++execucao_;
        Junta(LimiteParada);
        p_->estado = Estado::Ocioso;
        throw ErroAudio("O dispositivo de áudio não respondeu");
    }
    // On failure the thread has already run termina, so estado is Ocioso again and the join is
    // quick.
    if (p_->aberturaEstado == 2) {
        const std::string erro = p_->aberturaErro;
        lk.unlock();
        ++execucao_;
        Junta(LimiteParada);
        throw ErroAudio(erro);
    }
}

void SaidaAudio::Para(bool espera) {
    {
        std::lock_guard lk(p_->mutex);
        p_->parar = true;
    }
    p_->cv.notify_all();
    if (espera) {
        ++execucao_;  // what the playback still delivers is dropped
        Junta(LimiteParada);
        p_->estado = Estado::Ocioso;
    }
}

void SaidaAudio::Pausa() {
    {
        std::lock_guard lk(p_->mutex);
        // Estado is switched here, not by the thread, so Status shows the pause at once; the
        // thread acts on pausar.
        if (p_->estado.load() != Estado::Tocando) return;
        p_->pausar = true;
        p_->estado = Estado::Pausado;
    }
    p_->cv.notify_all();
}

void SaidaAudio::Continua() {
    {
        std::lock_guard lk(p_->mutex);
        if (p_->estado.load() != Estado::Pausado) return;
        p_->pausar = false;
        p_->estado = Estado::Tocando;
    }
    p_->cv.notify_all();
}

void SaidaAudio::Salta(int milesimos) {
    {
        std::lock_guard lk(p_->mutex);
        if (p_->estado.load() == Estado::Ocioso) return;
        p_->saltos.push_back({true, milesimos});
    }
    p_->cv.notify_all();
}

void SaidaAudio::Posiciona(std::uint64_t amostra) {
    {
        std::lock_guard lk(p_->mutex);
        if (p_->estado.load() == Estado::Ocioso) return;
        p_->saltos.push_back({false, static_cast<std::int64_t>(amostra)});
    }
    p_->cv.notify_all();
}

int SaidaAudio::TempoDecorrido() const {
    const auto taxa = static_cast<std::uint64_t>(p_->taxa.load());
    // Rounds to the nearest second: 66150 frames at 44100 give (66150 + 22050) / 44100 = 2.
    return taxa ? static_cast<int>((p_->tocados.load() + taxa / 2) / taxa) : 0;
}

void SaidaAudio::AplicaSalto(Partilha& p, LeitorAudio& leitor, DispositivoAudio* disp) {
    // Where the listener is: what was read minus what the device still holds.
    std::uint64_t ouvido = leitor.Posicao();
    if (disp) {
        // Clamped so that a delay larger than the read position gives frame 0 instead of wrapping.
        ouvido -= std::min<std::uint64_t>(disp->Atraso(), ouvido);
        disp->Descarta();
    }
    const auto total = static_cast<std::int64_t>(leitor.TotalAmostras());
    auto novo = static_cast<std::int64_t>(ouvido);
    for (const Salto& s : p.saltos) {
        // Each jump starts from the previous result and is clamped. With 1,000,000 frames and
        // 100,000 heard, Salta(50) gives 150,000; a following Salta(-200) gives -50,000, held at
        // 0.
        novo = s.relativo ? novo + s.valor * total / 1000 : s.valor;
        novo = std::clamp<std::int64_t>(novo, 0, total);
    }
    p.saltos.clear();
    leitor.Posiciona(static_cast<std::uint64_t>(novo));
    p.tocados = static_cast<std::uint64_t>(novo);
}

void SaidaAudio::Toca(std::shared_ptr<Partilha> ptr, FabricaDispositivo fabrica,
                      std::uint64_t execucao, std::unique_ptr<LeitorAudio> leitor) {
    Partilha& p = *ptr;
    const auto termina = [&p] {
        {
            std::lock_guard lk(p.mutex);
            p.estado = Estado::Ocioso;
            p.terminou = true;
        }
        p.cv.notify_all();
    };
    std::unique_ptr<DispositivoAudio> disp;
    try {
        disp = fabrica();
        if (!disp) throw ErroAudio("Nenhum dispositivo de áudio");
        disp->Abre(leitor->Formato());
    } catch (const std::exception& e) {
        // The device and the reader are released before termina, so they are gone by the time
        // Executa sees the failure.
        disp.reset();
        leitor.reset();
        {
            std::lock_guard lk(p.mutex);
            p.aberturaEstado = 2;
            p.aberturaErro = e.what();
        }
        termina();
        return;
    }
    {
        std::lock_guard lk(p.mutex);
        p.aberturaEstado = 1;
    }
    p.cv.notify_all();

    const std::size_t bq = static_cast<std::size_t>(leitor->Formato().BytesPorQuadro());
    const std::size_t periodo = std::max<std::size_t>(disp->QuadrosPorPeriodo(), 1);
    const std::uint64_t total = leitor->TotalAmostras();
    std::vector<std::uint8_t> buffer(periodo * bq);
    int ultimoPercentual = -1;
    std::string erro;
    try {
        for (;;) {
            {
                std::unique_lock lk(p.mutex);
                if (p.parar) break;
                if (p.pausar) {
                    // Nothing of the device's buffer is lost: the reader goes
                    // back to the first frame not heard.
                    std::uint64_t ouvido = leitor->Posicao();
                    ouvido -= std::min<std::uint64_t>(disp->Atraso(), ouvido);
                    disp->Descarta();
                    leitor->Posiciona(ouvido);
                    p.tocados = ouvido;
                    // Wakes on notification and also every 200 ms. Jumps made while paused only
                    // move the reader, because the device was already emptied.
                    while (p.pausar && !p.parar) {
                        p.cv.wait_for(lk, std::chrono::milliseconds(200));
                        if (!p.saltos.empty()) AplicaSalto(p, *leitor, nullptr);
                    }
                    if (p.parar) break;
                }
                if (!p.saltos.empty()) AplicaSalto(p, *leitor, disp.get());
            }
            // Reading and writing happen outside the mutex, so the main thread's requests never
            // wait on file or device I/O.
            const std::size_t n = leitor->Le(buffer.data(), periodo);
            if (n == 0) {
                // At the end of input the device is drained, so AoTerminar comes after the last
                // frame is heard.
                disp->Drena();
                p.tocados = total;
                break;
            }
            disp->Escreve(buffer.data(), n);
            std::uint64_t ouvido = leitor->Posicao();
            ouvido -= std::min<std::uint64_t>(disp->Atraso(), ouvido);
            p.tocados = ouvido;
            p.underruns = disp->Underruns();
            // The percentage heard: for example, 441,000 of 4,410,000 frames gives 10. An empty
            // input counts as 100, and only changes are posted.
            const int percentual = total ? static_cast<int>(ouvido * 100 / total) : 100;
            if (percentual != ultimoPercentual) {
                ultimoPercentual = percentual;
                Entrega(p, execucao, [percentual](SaidaAudio& s) {
                    if (s.AoProgredir) s.AoProgredir(percentual);
                });
            }
        }
        {
            std::lock_guard lk(p.mutex);
            // A stop drops the frames still queued in the device before it is released.
            if (p.parar) disp->Descarta();
        }
    } catch (const std::exception& e) {
        erro = e.what();
    }
    p.underruns = disp->Underruns();
    disp.reset();
    leitor.reset();
    // termina runs before the events are posted, so when AoTerminar arrives Status is already
    // Ocioso, and a new Executa from that callback passes the busy check.
    termina();
    if (!erro.empty())
        Entrega(p, execucao, [erro](SaidaAudio& s) {
            if (s.AoErro) s.AoErro(erro);
        });
    Entrega(p, execucao, [](SaidaAudio& s) {
        if (s.AoTerminar) s.AoTerminar();
    });
}

}  // namespace audio
