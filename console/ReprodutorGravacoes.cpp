/*
 * Plays the recordings grid's rows through SaidaAudio. Play pauses, resumes or starts a run at the
 * first ticked row. TocaLinha checks the row's duration cell, streams its BLOB into the private
 * folder, deciphers it when it is stored encrypted, picks a reader by extension and hands it to
 * the output. The output's callbacks come back as Terminou, ErroNaReproducao and position updates.
 * Terminou rests the player and, while linhaTocando_ is non-zero, goes on to the next ticked row.
 * Every change to controles_ ends in Muda, so the window redraws from Controles().
 */
#include "console/ReprodutorGravacoes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/ArmazenamentoAudio.h"
#include "common/ArquivoSaida.h"
#include "common/Configuracao.h"
#include "common/IniFile.h"
#include "common/Texto.h"
#include "common/Traducao.h"
#include "common/db/FirebirdError.h"
#include "common/db/OperacaoHistorico.h"
#include "console/ArquivoAudio.h"
#include "console/Gravacoes.h"
#include "console/MDados.h"
#include "console/Mensageiro.h"
#include "console/UtilConsole.h"
#include "console/audio/DispositivoAlsa.h"
#include "console/audio/LeitorVorbis.h"
#include "console/audio/LeitorWav.h"

using namespace audio;
using namespace comum;
using namespace bd;

namespace console {

namespace fs = std::filesystem;

namespace {

// Compared with the duration cell to refuse empty recordings, and written back into the time
// labels at rest.
const std::string TempoZero = "00:00:00";

// A failure the user is told about as it stands (already translated or a
// system's reason).
struct FalhaReproducao : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The returned factory reads the console configuration each time it is called, so a changed device
// or latency takes effect at the next device made without restarting the console.
SaidaAudio::FabricaDispositivo FabricaPadrao() {
    return [] {
        const ConfiguracaoConsole c = LeConfiguracaoConsole(IniFile(ArquivoVeruzaduIni()));
        return std::make_unique<DispositivoAlsa>(c.DispositivoAudio, c.LatenciaAudio);
    };
}

}  // namespace

ReprodutorGravacoes::ReprodutorGravacoes(MDados& dados, Mensageiro& mensagens, Historico historico,
                                         GradeReproducao grade,
                                         SaidaAudio::FabricaDispositivo fabrica, QObject* pai)
    : QObject(pai), dados_(dados), mensagens_(mensagens), historico_(std::move(historico)),
      grade_(std::move(grade)),
      saida_(std::make_unique<SaidaAudio>(fabrica ? std::move(fabrica) : FabricaPadrao())) {
    // These callbacks capture this; saida_ is owned here and stopped in the destructor. Progress
    // only copies the output's elapsed time into the track bar and redraws.
    saida_->AoTerminar = [this] { Terminou(); };
    saida_->AoErro = [this](const std::string& e) { ErroNaReproducao(e); };
    saida_->AoProgredir = [this](int) {
        controles_.trilhaPosicao = saida_->TempoDecorrido();
        Muda();
    };
    QObject::connect(&timerPlay_, &QTimer::timeout, this, [this] { TimerPlay(); });
}

// The timer stops first so TimerPlay cannot fire during teardown; Para(true) is the waiting stop
// that Reinicia also uses.
ReprodutorGravacoes::~ReprodutorGravacoes() {
    timerPlay_.stop();
    saida_->Para(true);
}

void ReprodutorGravacoes::Muda() {
    if (AoMudar) AoMudar();
}

// The order matters. A playing output is paused, a user pause is resumed, and only a player at
// rest starts a new run. A second click while playing therefore pauses, and a third resumes.
void ReprodutorGravacoes::Play() {
    if (saida_->Status() == SaidaAudio::Estado::Tocando) {
        timerPlay_.stop();
        saida_->Pausa();
        controles_.figura = FiguraPlay::PlayNormal;
        pausado_ = true;
        Muda();
        return;
    }
    if (pausado_) {
        saida_->Continua();
        timerPlay_.start(10);
        controles_.figura = FiguraPlay::PauseNormal;
        pausado_ = false;
        Muda();
        return;
    }
    if (!dados_.BaseConectada()) return;
    // linhaTocando_ 0 means no run: a new run begins at the first ticked row from the top.
    if (linhaTocando_ == 0 && grade_.ProximaLinhaSelecionada)
        linhaTocando_ = grade_.ProximaLinhaSelecionada(0);
    if (linhaTocando_ == 0) return;
    TocaLinha(linhaTocando_);
}

void ReprodutorGravacoes::TocaLinha(int linha) {
    const LinhaReproducao l = grade_.Linha(linha);
    std::string aviso;
    // The list's markers and a zero duration are refused before any database work, each with its
    // own information box.
    if (l.duracao == grade_.MarcaSemArquivo)
        aviso = Traduz("Arquivo de áudio desta ligação não disponível");
    else if (l.duracao == grade_.MarcaSemAudio)
        aviso = Traduz("Não foi capturado áudio nesta ligação");
    else if (l.duracao == TempoZero)
        aviso = Traduz("Não é possível reproduzir arquivo com duração 00:00:00");
    if (!aviso.empty()) {
        // Clearing the run keeps Terminou from moving on, so the run stops at a refused row.
        linhaTocando_ = 0;
        Descanso();
        mensagens_.Mostra(TipoMensagem::Informacao, aviso);
        return;
    }

    // The list reload is switched off before the BLOB is read; Descanso switches it back on at
    // every way out.
    if (grade_.Recarga) grade_.Recarga(false);
    pausado_ = false;
    controles_.figura = FiguraPlay::PlayPress;
    Muda();
    try {
        // The code must be a whole positive integer. "12a" leaves fim at 2 of 3 and is refused,
        // "0" is refused, and a value too large throws out_of_range. All of these are caught as
        // logic_error and reported with the text.
        const std::string codigoTexto = Apara(CortaUtf8(l.codigo, 20));
        int codigo = 0;
        try {
            std::size_t fim = 0;
            codigo = std::stoi(codigoTexto, &fim);
            if (fim != codigoTexto.size() || codigo <= 0) throw std::invalid_argument("");
        } catch (const std::logic_error&) {
            throw FalhaReproducao("Código de gravação inválido: " + codigoTexto);
        }
        const fs::path pasta = pasta_.Caminho();

        // Step 6: the BLOB straight to the private folder, never whole in memory.
        std::string controle;
        int tipo = 0;
        std::uint64_t bytes = 0;
        bool achou = false;
        fs::path arquivo;
        std::unique_ptr<ArquivoSaida> saida;
        // No row leaves achou false. A null BLOB returns before a file is made, leaving bytes 0
        // and saida empty, so both cases fall into the same "not available" message below.
        dados_.ExecutaPABX([&](Transaction& tr) {
            Statement st(tr, "SELECT GRV_BINDADOS, GRV_CONTROLE, GRV_TPFILE FROM GRAVACAO "
                             "WHERE GRV_CODIGO = ?");
            st.SetInt(0, codigo);
            Cursor c = st.Abre();
            if (!c.Proxima()) return;
            achou = true;
            // Control text is cut to 30 characters; a null type reads as 0, the plain type with no
            // encryption bit.
            controle = c.IsNull(1) ? std::string() : CortaUtf8(c.GetText(1), 30);
            tipo = c.IsNull(2) ? 0 : c.GetInt(2);
            if (c.IsNull(0)) return;
            arquivo = pasta / ("G" + std::to_string(codigo) + ExtensaoArquivoAudio(tipo));
            saida = std::make_unique<ArquivoSaida>(arquivo);
            // ReadBlob hands each chunk to ArquivoSaida as it arrives, so a large recording never
            // sits whole in memory.
            bytes = c.ReadBlob(0, [&](const char* p, std::size_t n) { saida->Escreve(p, n); });
            c.Fecha();
        });
        // The total time label shows the row's duration before the outcome is known.
        controles_.tempoFim = l.duracao;
        if (!achou || bytes == 0) {
            // Nothing to play: said once, as for a row without a file.
            saida.reset();
            linhaTocando_ = 0;
            Descanso();
            mensagens_.Mostra(TipoMensagem::Informacao,
                              Traduz("Arquivo de áudio desta ligação não disponível"));
            return;
        }
        // Conclui must come before the file is deciphered or read, since both open it by path.
        saida->Conclui();
        saida.reset();

        // Step 8: decipher beside it, then the reader of the plain type.
        if (tipo & TipoArquivo::Criptografado) {
            fs::path plano = arquivo;
            // The reader then opens this path, the same name with the plain type's extension,
            // beside the encrypted file.
            plano.replace_extension(ExtensaoArquivoAudio(tipo & TipoArquivo::MascaraPlano));
            std::string erro;
            if (!DescriptografaArquivo(tipo, controle, arquivo, &erro)) {
                GravaLogConsole("Erro ao descriptografar " + arquivo.filename().string() + ": " +
                                erro);
                throw FalhaReproducao(Traduz("Ocorreu um erro ao processar o arquivo") + ": " +
                                      erro);
            }
            arquivo = plano;
        }
        std::unique_ptr<LeitorAudio> leitor;
        const std::string extensao = ExtensaoArquivoAudio(tipo & TipoArquivo::MascaraPlano);
        // Only WAV and OGG have readers; any other plain type is refused with its extension minus
        // the dot, e.g. ".MP3" shows as "MP3".
        if (extensao == ".WAV")
            leitor = std::make_unique<LeitorWav>(arquivo);
        else if (extensao == ".OGG")
            leitor = std::make_unique<LeitorVorbis>(arquivo);
        else
            throw FalhaReproducao(Traduz("Formato de áudio não suportado") + " (" +
                                  extensao.substr(1) + ")");
        // trilhaMaximo is in the reader's total time and totalAmostras_ in samples; SoltaTrilha
        // converts between the two.
        controles_.trilhaMaximo = leitor->TempoTotal();
        controles_.trilhaPosicao = 0;
        totalAmostras_ = leitor->TotalAmostras();

        // Step 9: the device opens inside the run, so its failure lands below.
        saida_->Executa(std::move(leitor));
        controles_.trilha = true;
        // The first tick comes after 10 ms so the elapsed label shows at once; TimerPlay then
        // switches to one second.
        timerPlay_.start(10);
        controles_.figura = FiguraPlay::PauseNormal;
        controles_.play = controles_.stop = controles_.forward = controles_.rewind = true;
        Muda();
        // Reached only once Executa has returned, so a history row marks a playback that really
        // started.
        historico_(Operacao::AcessadoGravacao, l.data + " " + l.ramal + " " + l.telefone);
    } catch (const SemConexaoBD&) {
        Falha(Traduz("Base de dados desconectada"));
    } catch (const FirebirdError& e) {
        Falha(e.ConexaoPerdida() ? Traduz("Base de dados desconectada") : std::string(e.what()));
    } catch (const std::exception& e) {
        Falha(e.what());
    }
}

void ReprodutorGravacoes::Falha(const std::string& motivo) {
    GravaLogConsole("Erro ao executar arquivo de áudio: " + motivo);
    timerPlay_.stop();
    // The run ends here: one box, not one per ticked row.
    linhaTocando_ = 0;
    Descanso();
    mensagens_.Mostra(TipoMensagem::Erro,
                      Traduz("Erro ao executar arquivo de áudio") + "\n" + Traduz(motivo));
}

// linhaTocando_ is left alone: Terminou needs it afterwards to choose the next row, and other
// callers clear it first when the run must end.
void ReprodutorGravacoes::Descanso() {
    timerPlay_.stop();
    pausado_ = false;
    controles_.play = true;
    controles_.stop = controles_.forward = controles_.rewind = false;
    controles_.trilha = false;
    controles_.trilhaPosicao = 0;
    controles_.tempoInicio = TempoZero;
    controles_.figura = FiguraPlay::PlayNormal;
    pasta_.Esvazia();
    if (grade_.Recarga) grade_.Recarga(true);
    Muda();
}

// With ticked rows 2, 5 and 7 and row 2 ending, ProximaLinhaSelecionada(2) gives 5, which plays
// next. After 7 it gives 0 and the run ends at rest.
void ReprodutorGravacoes::Terminou() {
    saida_->Para(true);
    if (const int n = saida_->Underruns(); n > 0)
        GravaLogConsole("Reprodução de áudio com " + std::to_string(n) +
                        " falta(s) de dados no dispositivo");
    Descanso();
    if (linhaTocando_ > 0) {
        linhaTocando_ =
            grade_.ProximaLinhaSelecionada ? grade_.ProximaLinhaSelecionada(linhaTocando_) : 0;
        if (linhaTocando_ > 0) {
            // A lost connection ends the run quietly instead of failing once per remaining row.
            if (dados_.BaseConectada())
                TocaLinha(linhaTocando_);
            else
                linhaTocando_ = 0;
        }
    }
}

// Only shows the box; the rest itself comes from the end event that follows.
void ReprodutorGravacoes::ErroNaReproducao(const std::string& erro) {
    GravaLogConsole("Erro durante a reprodução de áudio: " + erro);
    linhaTocando_ = 0;  // the run ends; AoTerminar follows and rests the player
    mensagens_.Mostra(TipoMensagem::Erro,
                      Traduz("Erro ao executar arquivo de áudio") + "\n" + Traduz(erro));
}

// Only the run is cleared here. The output's end event then reaches Terminou, which rests the
// player and finds no row to go on to.
void ReprodutorGravacoes::Stop() {
    linhaTocando_ = 0;
    saida_->Para(false);
}

void ReprodutorGravacoes::Forward() { saida_->Salta(10); }
void ReprodutorGravacoes::Rewind() { saida_->Salta(-10); }

// With 480000 samples, a maximum of 60 and the bar released at 15, the playback moves to sample
// 480000 × 15 / 60 = 120000. Out-of-range positions are clamped first.
void ReprodutorGravacoes::SoltaTrilha(int posicao) {
    // Under a second the bar has no range: there is nowhere to move to.
    if (controles_.trilhaMaximo <= 0 || saida_->Status() == SaidaAudio::Estado::Ocioso) return;
    posicao = std::clamp(posicao, 0, controles_.trilhaMaximo);
    controles_.trilhaPosicao = posicao;
    saida_->Posiciona(static_cast<std::uint64_t>(
        std::llround(static_cast<double>(totalAmostras_) * posicao / controles_.trilhaMaximo)));
}

// linhaTocando_ is kept, so Terminou goes on with the next ticked row after this one.
void ReprodutorGravacoes::InterrompeSeAtivo() {
    if (Ativa()) saida_->Para(false);
}

// Unlike Descanso, every control is disabled, play included, and the reload is not switched on;
// the stop waits, and no end event reaches Terminou with a run still set.
void ReprodutorGravacoes::Reinicia() {
    timerPlay_.stop();
    saida_->Para(true);
    linhaTocando_ = 0;
    pausado_ = false;
    controles_.play = controles_.stop = controles_.forward = controles_.rewind = false;
    controles_.trilha = false;
    controles_.trilhaPosicao = 0;
    controles_.tempoInicio = TempoZero;
    controles_.tempoFim = TempoZero;
    controles_.figura = FiguraPlay::PlayNormal;
    pasta_.Esvazia();
    Muda();
}

void ReprodutorGravacoes::HabilitaPlay(bool habilita) {
    controles_.play = habilita;
    Muda();
}

void ReprodutorGravacoes::MostraDuracao(const std::string& duracao) {
    controles_.tempoFim = duracao;
    Muda();
}

void ReprodutorGravacoes::AposReconexao() {
    pausado_ = false;
    controles_.play = true;
    controles_.figura = FiguraPlay::PlayNormal;
    Muda();
}

// Setting the interval on each tick turns the first 10 ms tick into one-second ticks. A paused
// output leaves the label frozen.
void ReprodutorGravacoes::TimerPlay() {
    timerPlay_.setInterval(1000);
    if (saida_->Status() == SaidaAudio::Estado::Tocando) {
        controles_.tempoInicio = SegundosParaHora(saida_->TempoDecorrido());
        Muda();
    }
}

// pausado_ counts as active whatever the output reports, so a user pause still blocks cell clicks
// and is stopped by InterrompeSeAtivo.
bool ReprodutorGravacoes::Ativa() const {
    return pausado_ || saida_->Status() != SaidaAudio::Estado::Ocioso;
}

std::string ReprodutorGravacoes::DicaTrilha(int posicao) const { return SegundosParaHora(posicao); }

}  // namespace console
