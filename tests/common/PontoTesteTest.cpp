// Test points: the kill on the chosen pass of the chosen point, and the pause
// that waits for the test's go-ahead.

#include "common/PontoTeste.h"

#include "tests/support/PastaTemporaria.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

using namespace comum;

namespace {
// Both tests set this variable for the whole process and unset it before they end, so no other
// test sees it.
constexpr const char* Variavel = "VERUZADU_PONTO_TESTE";
}

// MorteNoPonto sends SIGKILL only when the variable names the given point; a suffix ":n" selects
// the n-th pass.
TEST(PontoTeste, MorteSoNoPontoENaPassagemEscolhidos) {
    ::unsetenv(Variavel);
    MorteNoPonto(Variavel, "b");  // without the variable: nothing
    ::setenv(Variavel, "b", 1);
    // A different point name, or an empty one, leaves the process running.
    MorteNoPonto(Variavel, "a");
    MorteNoPonto(Variavel, "");
    ::unsetenv(Variavel);

    // EXPECT_EXIT runs the block in a child process, so both the setenv and the kill stay inside
    // that child.
    EXPECT_EXIT(
        {
            ::setenv(Variavel, "b", 1);
            MorteNoPonto(Variavel, "b");
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    // Passes of b count 1, 2 and 3, and the pass of a is not counted, so the message written after
    // the second pass is on stderr before the third pass kills.
    EXPECT_EXIT(
        {
            ::setenv(Variavel, "b:3", 1);
            MorteNoPonto(Variavel, "b");
            MorteNoPonto(Variavel, "a");
            MorteNoPonto(Variavel, "b");
            std::fputs("duas passagens\n", stderr);
            MorteNoPonto(Variavel, "b");
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "duas passagens");
    // A new value counts its passes afresh.
    EXPECT_EXIT(
        {
            ::setenv(Variavel, "b:2", 1);
            MorteNoPonto(Variavel, "b");
            ::setenv(Variavel, "b:3", 1);
            MorteNoPonto(Variavel, "b");
            MorteNoPonto(Variavel, "b");
            std::fputs("vivo\n", stderr);
            MorteNoPonto(Variavel, "b");
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "vivo");
}

TEST(PontoTeste, PausaAteOSinalDoTeste) {
    PastaTemporaria pasta;
    ::unsetenv(Variavel);
    PausaNoPonto(Variavel, "backup");  // without the variable: no wait, no file
    EXPECT_FALSE(std::filesystem::exists(pasta / "backup"));

    ::setenv(Variavel, pasta.Caminho().c_str(), 1);
    std::atomic<bool> seguiu{false};
    // The pause blocks this thread until the test creates backup.segue next to the backup file
    // that PausaNoPonto makes in the folder named by the variable.
    std::thread t([&] {
        PausaNoPonto(Variavel, "backup");
        seguiu = true;
    });
    // Polls for the pause's file up to 200 times, 50 ms apart, 10 s in all.
    for (int i = 0; i < 200 && !std::filesystem::exists(pasta / "backup"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(std::filesystem::exists(pasta / "backup"));
    // Waiting 300 ms more shows the thread is still held until the go-ahead file appears.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(seguiu);
    if (std::FILE* f = std::fopen((pasta / "backup.segue").c_str(), "w")) std::fclose(f);
    t.join();
    EXPECT_TRUE(seguiu);
    ::unsetenv(Variavel);
}
