/*
 * Drives the unit's PABX link for two jobs: IniciaLeitura starts a read-out and returns, reporting
 * through callbacks, while Programa runs a programming queue and blocks in a local event loop
 * until it ends. Both build a fresh TPABX from the unit's row with PreparaLink and let a
 * TrabalhadorPassos poll the state machine's Verifica off the main thread and run its Envia on the
 * main thread. executando_ allows one job at a time, and pabx_, leitura_ and trabalhador_ live
 * only as long as a job needs them.
 */
#include "console/LinkRamais.h"

#include <QEventLoop>
#include <algorithm>

#include "console/ConfigRamais.h"
#include "console/EdicaoConfigRamal.h"
#include "console/MDados.h"
#include "console/TrabalhadorPassos.h"
#include "console/UtilConsole.h"

using namespace pabx;

namespace console {

namespace {

// The worker's question to a state machine.
template <class Estado> TrabalhadorPassos::Acao Pergunta(Estado& e) {
    // A due send step goes to the main thread; an end mark stops the worker; anything else keeps
    // it polling.
    if (e.Verifica()) return TrabalhadorPassos::Acao::EnviaNaPrincipal;
    return e.Terminou() ? TrabalhadorPassos::Acao::Termina : TrabalhadorPassos::Acao::Aguarda;
}

}  // namespace

LinkRamais::LinkRamais(MDados& dados, std::string nomeLog)
    : dados_(dados), nomeLog_(std::move(nomeLog)) {}

LinkRamais::~LinkRamais() {
    // The worker first: it may be waiting for a main-thread step.
    trabalhador_.reset();
    // The state machine goes before the link it refers to.
    leitura_.reset();
    pabx_.reset();
}

void LinkRamais::PreparaLink(int codigo, bool comListaRamais) {
    pabx_ = std::make_unique<TPABX>(ModoPABX::Console);
    try {
        // When the second read throws, a list already read stays in place while the address, port
        // and password keep their defaults.
        if (comListaRamais) pabx_->FListaRamais = LeListaRamaisConfigurados(dados_, codigo);
        const DadosLinkPABX d = LeDadosLinkPABX(dados_, codigo);
        pabx_->FEnderecoIP = d.endereco;
        pabx_->FPorta = d.porta;
        pabx_->FSenha = d.senha;
    } catch (const std::exception& e) {
        // The connection step then fails and says so.
        GravaLogConsole(nomeLog_ + ": " + e.what());
    }
}

void LinkRamais::IniciaLeitura(int codigo, bool soNomes, int limiteConexao,
                               std::function<void(int feitos, int total)> aoPasso,
                               std::function<void(const FimLeitura&)> aoTerminar) {
    // A second call during a run is ignored and none of its callbacks is ever called.
    if (executando_) return;
    executando_ = true;
    // The last run's worker (already joined) goes only now.
    trabalhador_.reset();
    PreparaLink(codigo, false);
    leitura_ = std::make_unique<EstadoLeitura>(*pabx_, soNomes, relogio);
    if (limiteConexao > 0)
        leitura_->TempoLimiteConexao = std::min(limiteConexao, leitura_->TempoLimite);
    leitura_->Registra = [](const std::string& linha) { GravaLogConsole(linha); };
    EstadoLeitura* estado = leitura_.get();
    trabalhador_ = std::make_unique<TrabalhadorPassos>(
        [estado] { return Pergunta(*estado); },
        [this, aoPasso = std::move(aoPasso)] {
            leitura_->Envia();
            if (aoPasso) aoPasso(leitura_->Progresso(), leitura_->ProgressoMaximo());
            // The link is dropped as soon as a send step ends the run (the last list kept, or a
            // failed request).
            if (leitura_->Terminou()) pabx_->Desconecta();
        },
        [this, codigo, soNomes, aoTerminar = std::move(aoTerminar)] {
            TerminaLeitura(codigo, soNomes, aoTerminar);
        });
    trabalhador_->Inicia();
}

void LinkRamais::TerminaLeitura(int codigo, bool soNomes,
                                const std::function<void(const FimLeitura&)>& aoTerminar) {
    FimLeitura fim;
    fim.marca = leitura_->Estado();
    // The link goes before the database write, so the unit is not held while the rows are stored.
    pabx_->Desconecta();
    fim.mensagem = EstadoLeitura::MensagemFim(fim.marca);
    // Only a completed read-out is written; any other mark changes nothing in the database.
    if (fim.marca == MarcaConcluido) {
        try {
            GravaLeituraPABX(dados_, codigo, leitura_->Resultado(), soNomes);
            // The flag says the copy is current: only when the groups follow it.
            if (dados_.AtualizaRamaisGrupos(codigo)) dados_.LimpaDNSUpdate(codigo);
        } catch (const std::exception& e) {
            GravaLogConsole(nomeLog_ + ": " + e.what());
            fim.mensagem = "Não foi possível gravar os ramais lidos do PABX";
            fim.erroGravacao = e.what();
        }
    }
    // The objects go; the worker (already joined) stays until the next run.
    leitura_.reset();
    pabx_.reset();
    // The flag is cleared before aoTerminar runs, so the callback sees the link as free.
    executando_ = false;
    if (aoTerminar) aoTerminar(fim);
}

std::uint8_t
LinkRamais::Programa(int codigo, std::vector<EntradaProgramacao> fila,
                     std::vector<std::string> autorizados,
                     const std::function<void(const std::string& ramal)>& aoEnviarRamal,
                     const std::vector<std::string>* configurados) {
    // When busy, it returns 0 without running anything.
    if (executando_) return 0;
    executando_ = true;
    trabalhador_.reset();
    // Without a given list, the configured extensions are read from the database.
    PreparaLink(codigo, configurados == nullptr);
    if (configurados) pabx_->FListaRamais = *configurados;
    EstadoProgramacao estado(*pabx_, std::move(fila), std::move(autorizados), relogio);
    QEventLoop espera;
    bool terminou = false;
    {
        TrabalhadorPassos trabalhador([&estado] { return Pergunta(estado); },
                                      [this, &estado, &aoEnviarRamal] {
                                          estado.Envia();
                                          // aoEnviarRamal is called once the word request for an
                                          // extension has gone out and the step waits for its
                                          // answer.
                                          if (estado.Estado() == ppAguardaPalavra && aoEnviarRamal)
                                              aoEnviarRamal(estado.NomeRamalAtual());
                                          if (estado.Terminou()) pabx_->Desconecta();
                                      },
                                      [&] {
                                          terminou = true;
                                          espera.quit();
                                      });
        trabalhador.Inicia();
        // The loop runs only when the end has not come already, since a quit before exec would
        // leave it waiting; user input stays blocked meanwhile.
        if (!terminou) espera.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // The block above has destroyed the worker, so nothing polls estado or uses the link when it
    // goes.
    pabx_->Desconecta();
    pabx_.reset();
    executando_ = false;
    // The final step byte: MarcaConcluido on success, or the failure mark.
    return estado.Estado();
}

}  // namespace console
