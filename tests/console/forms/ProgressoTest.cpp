// The progress window over long work: it holds the program until the work
// has ended, whatever the user presses, and a second long work asked for
// meanwhile runs nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "tests/console/TesteConsole.h"
#include "tests/console/ProgressoTeste.h"
#include "console/TrabalhoLongo.h"
#include "console/forms/TrabalhoComProgresso.h"

using namespace formularios;

TEST(Progresso, JanelaFicaAteOFimDoTrabalho) {
    QWidget baixo;
    baixo.show();

    // The work waits until the test lets it go (at most 30 s).
    std::mutex m;
    std::condition_variable cv;
    bool solta = false;
    std::atomic<int> trabalhos{0};
    const auto trabalho = [&] {
        ++trabalhos;
        std::unique_lock lk(m);
        cv.wait_for(lk, std::chrono::seconds(30), [&] { return solta; });
    };
    bool resistiu = false, outroRecusado = false;
    AoAbrir("FormProgresso", [&](QWidget* w) {
        resistiu = ProgressoResiste(w);
        {
            std::lock_guard lk(m);
            solta = true;
        }
        cv.notify_all();
        // The same work asked for again before the window has gone:
        // refused, nothing runs.
        try {
            ExecutaComProgresso(&baixo, "Trabalho", trabalho);
        } catch (const console::TrabalhoEmCurso&) {
            outroRecusado = true;
        }
    });
    ExecutaComProgresso(&baixo, "Trabalho", trabalho);
    EXPECT_TRUE(resistiu);
    EXPECT_TRUE(outroRecusado);
    EXPECT_EQ(trabalhos, 1);
    EXPECT_EQ(JanelaVisivel("FormProgresso"), nullptr);
    // Once it has ended, the next work runs.
    ExecutaComProgresso(&baixo, "Trabalho", [&] { ++trabalhos; });
    EXPECT_EQ(trabalhos, 2);
}
