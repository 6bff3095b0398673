/*
 * Drives LacoPrincipal one pass at a time against PassosGravados, which records the name of every
 * step a pass calls and answers as each test sets. Time comes from a clock the tests move by hand.
 * The Laco fixture wires the loop to these steps, the clock, a running flag and two ListaThreads,
 * one for downloads and one for SD-card checks. It calls Inicia once before any pass, and each
 * Passo returns only that pass's step names. The last two tests drive ListaThreads directly,
 * covering its start limit, one worker per code, freeing finished workers and the final join.
 */
#include "service/LacoPrincipal.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/RelogioFalso.h"

using namespace comum;
using namespace servico;

namespace {

// Records the steps a pass calls and answers as the test sets.
class PassosGravados final : public PassosLaco {
  public:
    // Step names in call order; Laco::Passo clears it before each pass, so every comparison sees
    // one pass only.
    std::vector<std::string> chamadas;
    bool pararNaProxima = false;
    bool backupDevido = false, compactar = false, restaurar = false;
    bool backupOk = true, restauraOk = true, arquivoAusente = false;
    std::size_t filaLog = 0, filaEmails = 0;
    const Relogio* relogio = nullptr;

    bool ProcessaRequisicoes() override { return !pararNaProxima; }
    bool HoraRealizarBackup(bool& c, bool& r, DataHora& ultima) override {
        chamadas.push_back("decide");
        c = compactar;
        r = restaurar;
        // Stamps the last decision time from the clock only when no restore is asked, so relogio
        // must be set before the first pass.
        if (!r) ultima = relogio->Agora();
        return backupDevido;
    }
    bool RealizaBackupBaseDadosPrincipal(bool) override {
        chamadas.push_back("backup");
        return backupOk;
    }
    bool RestauraBackupBaseDados(bool, bool& ausente) override {
        chamadas.push_back("restaura");
        ausente = arquivoAusente;
        return restauraOk;
    }
    void BDRegistraControle(ModoRegistroControle m) override {
        chamadas.push_back(m == ModoRegistroControle::Backup ? "registra-backup"
                                                             : "registra-compactacao");
    }
    void BDVerificaDownloadPeriodo() override { chamadas.push_back("janelas"); }
    void VerificaEspacoLivreEmDisco() override { chamadas.push_back("disco"); }
    std::size_t ContagemFilaLogBD() override { return filaLog; }
    void GravaLogEmBancoDados() override {
        chamadas.push_back("historico");
        // Each history write lowers the count the loop reads through ContagemFilaLogBD, so a count
        // of 2 drains over two passes.
        --filaLog;
    }
    std::size_t ContagemFilaEmails() override { return filaEmails; }
    void EnviaEmailAlerta() override {
        chamadas.push_back("email");
        --filaEmails;
    }
    void LogRestauracaoImpossivel() override { chamadas.push_back("log-restauracao"); }
    int religacoes = 0;
    // Counts the loop's reconnect tries so a test can check they happen at every pass.
    void ReligaBancoDesligado() override { ++religacoes; }
    int TempoVerDownload() const override { return 60; }
    int maxPABX = 20;
    int MaxPABX() const override { return maxPABX; }
};

// A worker that runs until told to stop.
class Trabalhador final : public ThreadServico {
  public:
    using ThreadServico::ThreadServico;
    std::atomic<bool> rodou{false};

  protected:
    // Sets rodou once the body starts, then polls Terminated every 2 ms, so the worker holds its
    // list place until asked to stop.
    void Execute() override {
        rodou = true;
        while (!Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
};

struct Laco {
    RelogioFalso relogio{{2026, 3, 10, 8, 0, 0, 0}};
    PassosGravados passos;
    std::atomic<bool> executando{false};
    ListaThreads downloads, sdcards;
    Evento evento;
    LacoPrincipal laco{passos, relogio, executando, downloads, sdcards, evento};
    Laco() {
        // The recorded decision reads this clock, so the pointer is set before Inicia and the
        // first pass.
        passos.relogio = &relogio;
        laco.Inicia();
    }
    std::vector<std::string> Passo() {
        passos.chamadas.clear();
        laco.Passo();
        return passos.chamadas;
    }
};

using V = std::vector<std::string>;

// Deadline for EncerraTodas on the real steady clock, because thread joins do not follow the test
// clock.
std::chrono::steady_clock::time_point Prazo(int segundos) {
    return std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
}

}  // namespace

TEST(LacoPrincipal, FirstPassRunsHourlyAndDailyWorkAndLaterPassesWaitForTheirPeriods) {
    Laco l;
    // The first pass runs the backup decision, the window check and the disk check together.
    EXPECT_EQ(l.Passo(), (V{"decide", "janelas", "disco"}));
    l.relogio.Avanca(59);
    // 59 s later nothing is due.
    EXPECT_EQ(l.Passo(), V{});
    l.relogio.Avanca(1);  // one minute after the first pass: window check only
    EXPECT_EQ(l.Passo(), V{"janelas"});
    l.relogio.Avanca(3600);
    // At 3660 s an hour has passed since the first decision, so it runs again, but the disk check
    // does not.
    EXPECT_EQ(l.Passo(), (V{"decide", "janelas"}));
    l.relogio.Avanca(23 * 3600);
    // At 86460 s more than a day has passed since the first pass, so the disk check is due again,
    // and 82800 s since the last decision is over an hour.
    EXPECT_EQ(l.Passo(), (V{"decide", "janelas", "disco"}));
}

// A database a failed backup step left shut down is tried at every pass (its
// own back-off decides), not at the hourly decision.
TEST(LacoPrincipal, ShutDownDatabaseIsTriedAtEveryPass) {
    Laco l;
    for (int i = 0; i < 3; ++i) {
        l.Passo();
        l.relogio.Avanca(1);
    }
    // Three passes one second apart give three tries, though only the first pass made a decision.
    EXPECT_EQ(l.passos.religacoes, 3);
}

TEST(LacoPrincipal, BackupDecisionOutcomes) {
    struct Caso {
        const char* nome;
        bool compactar, restaurar, backupOk, restauraOk, ausente;
        V esperado;
        bool continua;
    } casos[] = {
        {"due backup", false, false, true, true, false, {"backup", "registra-backup"}, true},
        {"failed backup", false, false, false, true, false, {"backup"}, true},
        {"compaction",
         true,
         false,
         true,
         true,
         false,
         {"backup", "registra-backup", "restaura", "registra-compactacao"},
         true},
        // After a failed backup the file on disk is stale: no restore of it.
        {"compaction, backup failed", true, false, false, true, false, {"backup"}, true},
        {"requested restore",
         false,
         true,
         true,
         true,
         false,
         {"restaura", "registra-compactacao"},
         true},
        {"restore failed", false, true, true, false, false, {"restaura"}, true},
        {"restore source missing",
         false,
         true,
         true,
         false,
         true,
         {"restaura", "log-restauracao"},
         false},
    };
    // A fresh Laco per case, so no case inherits another's timers or running flag.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        Laco l;
        // Makes the first pass's decision answer that a backup is due.
        l.passos.backupDevido = true;
        l.passos.compactar = c.compactar;
        l.passos.restaurar = c.restaurar;
        l.passos.backupOk = c.backupOk;
        l.passos.restauraOk = c.restauraOk;
        l.passos.arquivoAusente = c.ausente;
        // Each case's own steps sit between the decision and the window and disk checks that every
        // first pass runs.
        V esperado{"decide"};
        esperado.insert(esperado.end(), c.esperado.begin(), c.esperado.end());
        esperado.insert(esperado.end(), {"janelas", "disco"});
        const V chamadas = l.Passo();
        EXPECT_EQ(chamadas, esperado);
        // Of these cases only a restore whose source is missing clears the running flag.
        EXPECT_EQ(l.executando.load(), c.continua);
    }
}

TEST(LacoPrincipal, ListedDownloadKeepsTheNextBackupDecisionOff) {
    Laco l;
    l.Passo();
    // Listed after the first pass, so that pass saw an empty list.
    l.downloads.AdicionaSeAusente(std::make_unique<Trabalhador>(7));
    l.relogio.Avanca(2 * 3600);
    EXPECT_EQ(l.Passo(), (V{"decide", "janelas"}));  // the list was empty at the previous pass
    l.relogio.Avanca(2 * 3600);
    EXPECT_EQ(l.Passo(), V{"janelas"});  // a download was listed: no decision
    // Stops and frees the worker; the loop only sees the list empty at its next pass.
    l.downloads.EncerraTodas(Prazo(5));
    l.Passo();  // sees the empty list
    l.relogio.Avanca(60);
    // Once the empty list was seen, 60 s later the decision runs again.
    EXPECT_EQ(l.Passo(), (V{"decide", "janelas"}));
}

TEST(LacoPrincipal, OneHistoryRowAndOneMailPerPassAndStopEndsThePassAtOnce) {
    Laco l;
    l.passos.filaLog = 2;
    l.passos.filaEmails = 1;
    // With two rows and one mail queued, the first pass writes one of each after its timed steps.
    EXPECT_EQ(l.Passo(), (V{"decide", "janelas", "disco", "historico", "email"}));
    // The second pass drains the last row; the queue of mails is already empty.
    EXPECT_EQ(l.Passo(), V{"historico"});
    EXPECT_EQ(l.Passo(), V{});
    l.passos.pararNaProxima = true;
    l.passos.filaLog = 1;
    // When ProcessaRequisicoes answers false the pass returns false before any step, even with a
    // row still queued.
    EXPECT_FALSE(l.laco.Passo());
    EXPECT_EQ(l.passos.chamadas, V{});
}

// Runs a console asked for beyond MaxPABX wait, new, for a free place like the
// scheduled ones, in the order they were listed.
TEST(LacoPrincipal, RequestedRunsStartWithinMaxPABX) {
    Laco l;
    // MaxPABX of 1 lets only one listed download run at a time.
    l.passos.maxPABX = 1;
    std::vector<Trabalhador*> runs;
    for (int codigo : {1, 2, 3}) {
        auto t = std::make_unique<Trabalhador>(codigo);
        runs.push_back(t.get());
        l.downloads.AdicionaSeAusente(std::move(t));
    }
    const auto estados = [&] {
        std::vector<int> e;
        for (auto* t : runs) e.push_back(t->EstadoThread());
        return e;
    };
    l.Passo();
    // EstadoThread 1 marks a started worker and 0 one still new; only the first listed starts.
    EXPECT_EQ(estados(), (std::vector<int>{1, 0, 0}));
    l.Passo();
    EXPECT_EQ(estados(), (std::vector<int>{1, 0, 0}));
    // The first ends and is freed: the next one takes its place.
    runs[0]->Terminate();
    ASSERT_TRUE(runs[0]->AguardaFim(std::chrono::seconds(5)));
    l.Passo();  // a finished run still listed holds its place
    EXPECT_EQ(runs[1]->EstadoThread(), 0);
    // LiberaConcluidas returns the codes of the finished workers it freed, here only 1.
    EXPECT_EQ(l.downloads.LiberaConcluidas(), std::vector<int>{1});
    // Drops the freed worker's pointer, which must no longer be used.
    runs.erase(runs.begin());
    l.Passo();
    // With the place free, the second listed worker starts and the third stays new.
    EXPECT_EQ(estados(), (std::vector<int>{1, 0}));
    // EncerraTodas returns how many workers it could not join by the deadline; 0 means all were
    // joined.
    EXPECT_EQ(l.downloads.EncerraTodas(Prazo(5)), 0u);
}

// A unit takes one control session: its download, listed while its SD-card
// check is listed and not finished, stays new; other units' do not wait, and
// it starts at the first pass after the check ended, freed or not.
TEST(LacoPrincipal, DownloadWaitsForItsUnitsSDCardCheck) {
    Laco l;
    auto verifica = std::make_unique<Trabalhador>(1);
    Trabalhador* cartao = verifica.get();
    // Unit 1's SD-card check is listed before its download, so that download must wait.
    l.sdcards.AdicionaSeAusente(std::move(verifica));
    auto d1 = std::make_unique<Trabalhador>(1), d2 = std::make_unique<Trabalhador>(2);
    Trabalhador *run1 = d1.get(), *run2 = d2.get();
    l.downloads.AdicionaSeAusente(std::move(d1));
    l.downloads.AdicionaSeAusente(std::move(d2));
    l.Passo();
    EXPECT_EQ(cartao->EstadoThread(), 1);
    EXPECT_EQ(run1->EstadoThread(), 0);
    // Unit 2 has no check listed, so its download starts at once.
    EXPECT_EQ(run2->EstadoThread(), 1);
    l.Passo();
    EXPECT_EQ(run1->EstadoThread(), 0);
    cartao->Terminate();
    ASSERT_TRUE(cartao->AguardaFim(std::chrono::seconds(5)));
    l.Passo();
    // The check ended but is still listed, and unit 1's download now starts.
    EXPECT_EQ(run1->EstadoThread(), 1);
    EXPECT_EQ(l.downloads.EncerraTodas(Prazo(5)), 0u);
    EXPECT_EQ(l.sdcards.EncerraTodas(Prazo(5)), 0u);
}

TEST(ListaThreads, SDCardStartLimit) {
    struct Caso {
        int rodando, novas, esperadoIniciadas;
    } casos[] = {{0, 25, 20}, {18, 5, 2}, {20, 3, 0}, {0, 3, 3}};
    for (const auto& c : casos) {
        SCOPED_TRACE(std::to_string(c.rodando) + " running + " + std::to_string(c.novas) + " new");
        ListaThreads lista;
        std::vector<Trabalhador*> novas;
        for (int i = 0; i < c.rodando; ++i) {
            auto t = std::make_unique<Trabalhador>(i);
            t->Resume();  // listed as started
            lista.AdicionaSeAusente(std::move(t));
        }
        for (int i = 0; i < c.novas; ++i) {
            auto t = std::make_unique<Trabalhador>(100 + i);
            novas.push_back(t.get());
            lista.AdicionaSeAusente(std::move(t));
        }
        lista.IniciaNovasAte(kMaxThreadsSDCard);
        int iniciadas = 0;
        for (auto* t : novas) iniciadas += t->EstadoThread() == 1;
        EXPECT_EQ(iniciadas, c.esperadoIniciadas);
        for (size_t i = 0; i < novas.size(); ++i)
            EXPECT_EQ(novas[i]->EstadoThread() == 1, static_cast<int>(i) < c.esperadoIniciadas);
        EXPECT_EQ(lista.EncerraTodas(Prazo(10)), 0u);
    }
}

TEST(ListaThreads, OnePerUnitFinishedAreFreedAndStopJoinsRunningWorkers) {
    ListaThreads lista;
    EXPECT_TRUE(lista.AdicionaSeAusente(std::make_unique<Trabalhador>(1)));
    // A second worker with the same code is refused while the first is listed.
    EXPECT_FALSE(lista.AdicionaSeAusente(std::make_unique<Trabalhador>(1)));
    auto dois = std::make_unique<Trabalhador>(2);
    auto* pDois = dois.get();
    lista.AdicionaSeAusente(std::move(dois));
    // IniciaNovas starts every new worker and returns how many it started.
    EXPECT_EQ(lista.IniciaNovas(), 2u);
    EXPECT_TRUE(lista.EstaNaLista(2));
    pDois->Terminate();
    ASSERT_TRUE(pDois->AguardaFim(std::chrono::seconds(5)));
    EXPECT_EQ(lista.LiberaConcluidas(), std::vector<int>{2});
    EXPECT_FALSE(lista.EstaNaLista(2));
    EXPECT_TRUE(lista.EstaNaLista(1));
    EXPECT_EQ(lista.EncerraTodas(Prazo(5)), 0u);
    // After EncerraTodas joins every worker the list holds none.
    EXPECT_EQ(lista.Contagem(), 0u);
}
