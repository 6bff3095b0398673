/*
 * Tests LogServico, which appends CRLF lines, each with a date and time, to a monthly GRV file in
 * its folder. Under the mask set by DefineMascara it may also queue the line for a connected
 * console and as a history row. It calls a wake-up callback for each line it wrote. Most tests
 * build the logger on a temporary folder with a fixed clock, set only the queues and callbacks
 * they need, log, and read the file back. Further cases cover month changes, a folder that cannot
 * be opened, links in place of the log, eight threads writing at once and the cleanup of old
 * monthly logs.
 */
#include "service/LogServico.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "common/LinhaLog.h"
#include "tests/support/PastaTemporaria.h"
#include "tests/support/RelogioFalso.h"

using namespace comum;
using namespace servico;

namespace {

// Splits only on CRLF. A last piece without CRLF gets a marker, so a comparison fails visibly, and
// empty content gives no lines.
std::vector<std::string> Linhas(const std::string& conteudo) {
    std::vector<std::string> linhas;
    std::size_t inicio = 0;
    while (inicio < conteudo.size()) {
        const auto fim = conteudo.find("\r\n", inicio);
        if (fim == std::string::npos) {
            linhas.push_back(conteudo.substr(inicio) + "<sem CRLF>");
            break;
        }
        linhas.push_back(conteudo.substr(inicio, fim - inicio));
        // Skips the two characters of the CRLF.
        inicio = fim + 2;
    }
    return linhas;
}

}  // namespace

TEST(LogServico, LinhaComDataDoisBrancosECRLF) {
    const DataHora quando{2024, 6, 5, 7, 8, 9, 10};
    // Date as dd/mm/yy, time, then milliseconds in three digits and two blanks:
    // {2024,6,5,7,8,9,10} gives 05/06/24 07:08:09 010.
    EXPECT_EQ(LinhaLog(quando, "Iniciando"), "05/06/24 07:08:09 010  Iniciando\r\n");
    // CRLF inside the text becomes two blanks and a lone LF one blank, so each entry stays on one
    // line.
    EXPECT_EQ(LinhaLog(quando, "a\r\nb\nc"), "05/06/24 07:08:09 010  a  b c\r\n");
}

// What each level does under each mask: written to the file, queued for the
// consoles (only while one is connected), queued as a history row with which
// operation code, and whether the main loop is woken.
TEST(LogServico, TabelaDaMascara) {
    struct Caso {
        std::uint16_t mascara;
        std::uint16_t nivel;
        bool console;
        bool conectado;
        bool escrito;
        bool paraConsole;
        int codigoHistorico;  // 0 = no row
    };
    // By these rows, bit 1 passes LogSempre, bit 2 LogInfo and bit 4 LogErro with history code
    // 104. Bits 8 and 16 pass LogPABX and LogSDCard with code 103. A level whose bit is missing
    // writes nothing.
    const Caso casos[] = {
        {1, LogSempre, true, true, true, true, 0},
        {1, LogInfo, true, true, false, false, 0},
        {1, LogErro, true, true, false, false, 0},  // no [Log] key: errors vanish
        {1 | 4, LogErro, false, true, true, false, 104},
        {1 | 4, LogErro, true, true, true, true, 104},
        {1 | 2, LogInfo, true, false, true, false, 0},  // no console connected
        {1 | 2, LogInfo, true, true, true, true, 0},
        {1 | 8, LogPABX, false, true, true, false, 103},
        {1 | 16, LogSDCard, false, true, true, false, 103},
        {1 | 2 | 4, LogPABX, false, true, false, false, 0},
        {0, LogSempre, true, true, false, false, 0},  // before the start sets the mask
        {31, LogErro | LogInfo, false, true, true, false, 103},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE("mascara " + std::to_string(c.mascara) + " nivel " + std::to_string(c.nivel));
        PastaTemporaria pasta;
        const RelogioFalso relogio({2024, 6, 15, 10, 0, 0, 0});
        LogServico log(pasta.Caminho(), relogio);
        auto console = std::make_shared<FilaMensagens>();
        auto historico = std::make_shared<FilaMensagens>();
        int despertares = 0, avisosTimer = 0;
        log.DefineMascara(c.mascara);
        log.DefineFilaConsole(console);
        log.DefineFilaLogBD(historico);
        log.DefineDespertador([&] { ++despertares; });
        log.DefineAoEnfileirarConsole([&] { ++avisosTimer; });
        log.DefineConsoleConectado(c.conectado);

        log.Log(c.nivel, c.console, "GERDOWNPABX: falha (SELECT 1)");

        // The file name is GRV plus the clock's year and month.
        const auto arquivo = pasta.Caminho() / "GRV202406.LOG";
        EXPECT_EQ(std::filesystem::exists(arquivo), c.escrito);
        if (c.escrito) {
            EXPECT_EQ(LeTudo(arquivo), "15/06/24 10:00:00 000  GERDOWNPABX: falha (SELECT 1)\r\n");
        }
        // The wake-up fires once per line written and never for a filtered one.
        EXPECT_EQ(despertares, c.escrito ? 1 : 0);
        ASSERT_EQ(console->Quantidade(), c.paraConsole ? 1u : 0u);
        // The console callback fires only when an entry is actually queued for the console.
        EXPECT_EQ(avisosTimer, c.paraConsole ? 1 : 0);
        if (c.paraConsole) {
            EXPECT_EQ(console->Primeiro()->FTexto, "LOG;PABX000;GERDOWNPABX: falha (SELECT 1)");
        }
        ASSERT_EQ(historico->Quantidade(), c.codigoHistorico ? 1u : 0u);
        if (c.codigoHistorico) {
            EXPECT_EQ(historico->Primeiro()->FCodigo, c.codigoHistorico);
            EXPECT_EQ(historico->Primeiro()->FTexto, "GERDOWNPABX: falha (SELECT 1)");
        }
    }
}

TEST(LogServico, SemFilasNadaEnfileiraEOProprioErroDoGravadorNaoViraLinha) {
    PastaTemporaria pasta;
    const RelogioFalso relogio({2024, 6, 15, 10, 0, 0, 0});
    LogServico log(pasta.Caminho(), relogio);
    log.DefineMascara(31);
    log.DefineConsoleConectado(true);
    // No queues are set yet, so this error reaches only the file.
    log.Log(LogErro, true, "antes das filas");  // file only

    auto historico = std::make_shared<FilaMensagens>();
    log.DefineFilaLogBD(historico);
    // LogSemHistorico writes the line but queues no row, even with the queue set.
    log.LogSemHistorico(LogErro, false, "INSLOGBD: sem servidor");
    EXPECT_EQ(historico->Quantidade(), 0u);
    // Clearing the queue with nullptr makes later errors file-only again.
    log.DefineFilaLogBD(nullptr);
    log.Log(LogErro, false, "depois da parada");
    EXPECT_EQ(historico->Quantidade(), 0u);
    // All three lines reached the file.
    EXPECT_EQ(Linhas(LeTudo(pasta.Caminho() / "GRV202406.LOG")).size(), 3u);
}

TEST(LogServico, NovoMesNovoArquivoEArquivoExistenteEmOutraCaixa) {
    PastaTemporaria pasta;
    RelogioFalso relogio({2024, 6, 30, 23, 59, 59, 999});
    LogServico log(pasta.Caminho(), relogio);
    log.DefineMascara(1);
    // A file for the same month exists in lower case; the logger appends to it and creates no
    // upper-case name.
    Grava(pasta.Caminho() / "grv202406.log", "antiga\r\n");
    log.Log(LogSempre, false, "junho");
    // Crossing into the next month switches to a file named for the new month.
    relogio.Define({2024, 7, 1, 0, 0, 0, 0});
    log.Log(LogSempre, false, "julho");
    EXPECT_EQ(LeTudo(pasta.Caminho() / "grv202406.log"),
              "antiga\r\n30/06/24 23:59:59 999  junho\r\n");
    EXPECT_FALSE(std::filesystem::exists(pasta.Caminho() / "GRV202406.LOG"));
    EXPECT_EQ(LeTudo(pasta.Caminho() / "GRV202407.LOG"), "01/07/24 00:00:00 000  julho\r\n");
}

TEST(LogServico, ArquivoQueNaoAbrePerdeALinhaInteira) {
    PastaTemporaria pasta;
    const RelogioFalso relogio({2024, 6, 15, 10, 0, 0, 0});
    // The log folder does not exist, so the file never opens.
    LogServico log(pasta.Caminho() / "nao-existe", relogio);
    auto historico = std::make_shared<FilaMensagens>();
    int despertares = 0;
    log.DefineMascara(31);
    log.DefineFilaLogBD(historico);
    log.DefineDespertador([&] { ++despertares; });
    log.Log(LogErro, false, "perdida");
    EXPECT_EQ(historico->Quantidade(), 0u);
    // An unwritten line is dropped whole: no history row and no wake-up.
    EXPECT_EQ(despertares, 0);
}

// The service runs as root: a link put where a log goes must never take a
// line, or a truncation, to the file it names. The
// log is refused with one line on stderr and the service goes on.
TEST(LogServico, LinkNoLugarDoLogERecusado) {
    struct Caso {
        const char* nome;
        std::function<void(const std::filesystem::path& alvo, const std::filesystem::path& log)>
            cria;
        bool alvoExiste;
    };
    namespace fs = std::filesystem;
    const Caso casos[] = {
        {"link to a file", [](const fs::path& a, const fs::path& l) { fs::create_symlink(a, l); },
         true},
        {"link to a link",
         [](const fs::path& a, const fs::path& l) {
             fs::create_symlink(a, l.string() + ".meio");
             fs::create_symlink(l.string() + ".meio", l);
         },
         true},
        {"dangling link", [](const fs::path& a, const fs::path& l) { fs::create_symlink(a, l); },
         false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        PastaTemporaria pasta;
        const fs::path alvo = pasta.Caminho() / "alheio" / "shadow";
        fs::create_directories(alvo.parent_path());
        if (c.alvoExiste) {
            Grava(alvo, "conteudo alheio\n");
            fs::permissions(alvo, fs::perms(0644));
        }
        const fs::path grv = pasta.Caminho() / "GRV202406.LOG";
        // Puts the link where this month's log would be written.
        c.cria(alvo, grv);

        RelogioFalso relogio({2024, 6, 15, 10, 0, 0, 0});
        LogServico log(pasta.Caminho(), relogio);
        log.DefineMascara(1);
        ::testing::internal::CaptureStderr();
        log.Log(LogSempre, false, "linha de junho");
        log.Log(LogSempre, false, "outra de junho");
        // The trace's dumps rewrite their file whole: no truncation either.
        const bool gravou = GravaArquivoLog(grv, "despejo");
        const std::string erro = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(gravou);

        if (c.alvoExiste) {
            EXPECT_EQ(LeTudo(alvo), "conteudo alheio\n");
            EXPECT_EQ(fs::status(alvo).permissions(), fs::perms(0644));
        } else {
            // For the dangling link, nothing may have been created through it.
            EXPECT_FALSE(fs::exists(fs::symlink_status(alvo)));
        }
        // Said once for the file, however many lines were refused.
        const std::string aviso = "log recusado (link): " + grv.string();
        const auto primeiro = erro.find(aviso);
        EXPECT_NE(primeiro, std::string::npos) << erro;
        // A second search past the first hit proves the warning was printed once for all three
        // refusals.
        EXPECT_EQ(erro.find(aviso, primeiro + 1), std::string::npos) << erro;

        // The service goes on: next month's log is written as usual.
        relogio.Define({2024, 7, 1, 0, 0, 0, 0});
        // A refused file does not stop logging: the next month's name is a plain file and is
        // written.
        log.Log(LogSempre, false, "julho");
        EXPECT_EQ(LeTudo(pasta.Caminho() / "GRV202407.LOG"), "01/07/24 00:00:00 000  julho\r\n");
    }
}

// 8 threads x 2,000 lines: every line whole, each thread's lines in its order,
// and the history queue in file order.
TEST(LogServico, OitoThreadsLinhasInteirasEEmOrdem) {
    PastaTemporaria pasta;
    // No clock is given here, so lines carry the real time.
    LogServico log(pasta.Caminho());
    auto historico = std::make_shared<FilaMensagens>();
    log.DefineMascara(31);
    log.DefineFilaLogBD(historico);
    constexpr int threads = 8, linhas = 2000;
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < linhas; ++i)
                log.Log(i % 2 ? LogErro : LogInfo, false,
                        "thread " + std::to_string(t) + " linha " + std::to_string(i) +
                            std::string(40, 'x'));
        });
    for (auto& t : ts) t.join();

    std::string conteudo;
    for (const auto& e : std::filesystem::directory_iterator(pasta.Caminho()))
        conteudo += LeTudo(e.path());  // a month boundary may split the run
    const auto lidas = Linhas(conteudo);
    ASSERT_EQ(lidas.size(), static_cast<std::size_t>(threads * linhas));
    std::vector<int> proxima(threads, 0);
    std::vector<std::string> erros;
    for (const auto& l : lidas) {
        // The first 23 characters are the timestamp and its two blanks, as in "05/06/24 07:08:09
        // 010  ".
        ASSERT_GT(l.size(), 23u) << l;
        int t = -1, i = -1;
        char resto[64] = {};
        ASSERT_EQ(std::sscanf(l.c_str() + 23, "thread %d linha %d%63s", &t, &i, resto), 3) << l;
        ASSERT_EQ(std::string(resto), std::string(40, 'x')) << l;
        ASSERT_TRUE(t >= 0 && t < threads) << l;
        // Threads interleave, but each thread's lines must keep the order it logged them.
        ASSERT_EQ(i, proxima[t]) << l;
        ++proxima[t];
        // Odd i were logged as LogErro, the only level here that queues a history row.
        if (i % 2) erros.push_back(l.substr(23));
    }
    const auto fila = historico->RetiraTodos();
    ASSERT_EQ(fila.size(), erros.size());
    // The history queue must list the errors in the same order as the file.
    for (std::size_t k = 0; k < fila.size(); ++k) EXPECT_EQ(fila[k].FTexto, erros[k]);
}

TEST(LogServico, LimiteDaLimpeza) {
    // The limit is the month before the given date as yyyymm, and January rolls back to December
    // of the year before.
    EXPECT_EQ(LimiteLimpezaLog({2024, 6, 15}), "202405");
    EXPECT_EQ(LimiteLimpezaLog({2024, 3, 31}), "202402");
    EXPECT_EQ(LimiteLimpezaLog({2024, 1, 10}), "202312");
}

// Cleanup on 15/06/2024: only monthly service and console logs before May go;
// every other name survives, whatever it sorts like.
TEST(LogServico, LimpezaApagaSoLogsMensaisAntigos) {
    PastaTemporaria pasta;
    const RelogioFalso relogio({2024, 6, 15, 12, 0, 0, 0});
    LogServico log(pasta.Caminho(), relogio);
    log.DefineMascara(1 | 2);
    struct Caso {
        const char* nome;
        bool apagado;
    };
    // Only GRV or GRE, in any case, with six digits and .LOG in any case, dated before the limit,
    // are removed: four names here.
    const Caso casos[] = {
        {"GRV202404.LOG", true},      {"GRE202312.LOG", true},  {"grv202301.log", true},
        {"Gre202403.Log", true},      {"GRV202405.LOG", false}, {"GRV202406.LOG", false},
        {"GRE202405.LOG", false},     {"Veruzadu.log", false},  {"ABC.log", false},
        {"IMP202301.LOG", false},     {"GRV2024.LOG", false},   {"GRV20240A.LOG", false},
        {"GRV202301.LOG.bak", false}, {"GRV202301.TXT", false}, {"xGRV202301.LOG", false},
        {"VERUZADU.INI", false},
    };
    for (const auto& c : casos) Grava(pasta.Caminho() / c.nome, "x");
    // A folder with a matching name must stay.
    std::filesystem::create_directory(pasta.Caminho() / "GRV202201.LOG");  // a folder stays

    // RealizaLimpezaLog returns how many files it removed.
    EXPECT_EQ(log.RealizaLimpezaLog(), 4);
    for (const auto& c : casos)
        EXPECT_EQ(std::filesystem::exists(pasta.Caminho() / c.nome), !c.apagado) << c.nome;
    EXPECT_TRUE(std::filesystem::exists(pasta.Caminho() / "GRV202201.LOG"));
    // The cleanup time recorded is the clock's time at the call.
    EXPECT_EQ(log.UltimaLimpezaLog(), (DataHora{2024, 6, 15, 12, 0, 0, 0}));
    const std::string registro = LeTudo(pasta.Caminho() / "GRV202406.LOG");
    // Each removal is logged into the current month's file with its full path.
    EXPECT_NE(registro.find("Removido log: " + (pasta.Caminho() / "GRV202404.LOG").string()),
              std::string::npos);
}
