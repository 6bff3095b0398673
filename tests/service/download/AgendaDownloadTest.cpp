/*
 * Tests the download schedule. The first group checks DecideJanela and SDCardDevido as plain
 * functions of a window's text, the last run's times and the current time. The second group runs
 * AgendaDownload against a test database: BDVerificaDownloadPeriodo lists due downloads and due
 * SD-card checks in two ListaThreads, and VerificaDownloadPedidoUsuario handles a request from the
 * console. The Agenda fixture fixes the server time through DefineHoraServidor and the local clock
 * through relogio, and it records each created download's unit and period through AoCriarDownload.
 * Ocupante workers placed in the lists either take a place toward the limit or mark a unit as
 * busy.
 */
#include "service/AgendaDownload.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "common/CifraTexto.h"
#include "service/download/ClienteFTP.h"
#include "service/download/RegrasDownload.h"
#include "tests/support/PastaTemporaria.h"
#include "tests/service/download/ServidorFTPTeste.h"
#include "tests/service/download/AmbienteDownload.h"

using namespace comum;
using namespace bd;
using namespace servico;

namespace {

// ------------------------------------------------------ the pure decision

TEST(DecideJanela, JanelasAbremPelaHoraDoServidor) {
    // Each time falls on 10 Dec 2026 at hh:mm:30. The start is inclusive and the end exclusive, so
    // 08:00 is open and 12:00 is closed. An empty or blank end leaves the window open for the rest
    // of the day. A window whose end comes before its start, such as 22:00–02:00, is never open,
    // not even at 22:00.
    struct Caso {
        const char* ini;
        const char* fim;
        int hora, minuto;
        bool aberta;
    } casos[] = {
        {"08:00", "12:00", 11, 59, true}, {"08:00", "12:00", 12, 0, false},
        {"08:00", "12:00", 7, 59, false}, {"08:00", "12:00", 8, 0, true},
        {"08:00", "", 23, 59, true},      {"08:00", "", 7, 59, false},
        {"08:00", "  ", 12, 0, true},     {"22:00", "02:00", 23, 0, false},
        {"22:00", "02:00", 1, 0, false},  {"22:00", "02:00", 22, 0, false},
    };
    for (const auto& c : casos) {
        // The argument order is end of the last run, then start of the last run, then now. With no
        // last run, devida simply follows aberta.
        const DecisaoJanela d =
            DecideJanela(c.ini, c.fim, {}, {}, Data(2026, 12, 10, c.hora, c.minuto, 30));
        EXPECT_TRUE(d.valida);
        EXPECT_EQ(d.aberta, c.aberta)
            << c.ini << "-" << c.fim << " at " << c.hora << ":" << c.minuto;
        EXPECT_EQ(d.devida, c.aberta);
    }
}

// Hours above 23, an end of 24:10, an empty start or a non-HH:MM text all make the row invalid. An
// invalid row is never due and carries an error text; an empty end, by contrast, is valid.
TEST(DecideJanela, LinhaInvalidaNuncaEDecidida) {
    for (auto [ini, fim] :
         {std::pair{"25:00", ""}, {"08:00", "24:10"}, {"", "12:00"}, {"8h", ""}}) {
        const DecisaoJanela d = DecideJanela(ini, fim, {}, {}, Data(2026, 12, 10, 10, 0));
        EXPECT_FALSE(d.valida) << ini << "-" << fim;
        EXPECT_FALSE(d.devida);
        EXPECT_FALSE(d.erro.empty());
    }
}

// The cases agree with this rule: a last run blocks today's occurrence only when its end falls
// inside the occurrence's [start, end), and so does its start when known. A run from 09:00 to
// 12:00 in a 08:00–12:00 window is therefore due again, because 12:00 is outside. A run from 07:50
// to 08:10 is due again, because it began before the window opened. A run from 23:50 yesterday to
// 00:10 today does not block a window that opens at 00:00.
TEST(DecideJanela, UmaExecucaoPorOcorrenciaDaJanela) {
    const DataHora hoje900 = Data(2026, 12, 10, 9, 0), hoje930 = Data(2026, 12, 10, 9, 30, 12);
    const DataHora ontem2350 = Data(2026, 12, 9, 23, 50), hoje0010 = Data(2026, 12, 10, 0, 10);
    struct Caso {
        const char* ini;
        const char* fim;
        DataHora inicioUltimo, fimUltimo, agora;
        bool devida;
    } casos[] = {
        {"08:00", "12:00", hoje900, hoje930, Data(2026, 12, 10, 11, 0), false},
        {"08:00", "12:00", {}, hoje930, Data(2026, 12, 10, 11, 0), false},  // start not known
        {"14:00", "16:00", hoje900, hoje930, Data(2026, 12, 10, 15, 0), true},
        {"08:00", "12:00", hoje900, hoje930, Data(2026, 12, 11, 10, 0), true},
        {"08:00", "12:00", {}, {}, Data(2026, 12, 10, 10, 0), true},
        {"08:00", "", hoje900, hoje930, Data(2026, 12, 10, 22, 0), false},
        {"10:00", "", hoje900, hoje930, Data(2026, 12, 10, 22, 0), true},  // ended before it began
        {"08:00", "12:00", hoje900, Data(2026, 12, 10, 12, 0), Data(2026, 12, 10, 11, 0), true},
        // Yesterday's run that ended after midnight is not today's run.
        {"00:00", "", ontem2350, hoje0010, Data(2026, 12, 10, 0, 11), true},
        {"00:00", "", ontem2350, hoje0010, Data(2026, 12, 10, 22, 0), true},
        {"00:00", "06:00", ontem2350, hoje0010, Data(2026, 12, 10, 1, 0), true},
        {"00:00", "", Data(2026, 12, 10, 0, 5), Data(2026, 12, 10, 0, 30), Data(2026, 12, 10, 1, 0),
         false},
        // Begun before today's occurrence opened, ended inside it.
        {"08:00", "12:00", Data(2026, 12, 10, 7, 50), Data(2026, 12, 10, 8, 10),
         Data(2026, 12, 10, 9, 0), true},
        {"08:00", "12:00", Data(2026, 12, 10, 8, 0), Data(2026, 12, 10, 8, 10),
         Data(2026, 12, 10, 9, 0), false},
    };
    // On failure, prints both times of the last run and the current time, so the failing case can
    // be identified without an index.
    for (const auto& c : casos)
        EXPECT_EQ(DecideJanela(c.ini, c.fim, c.fimUltimo, c.inicioUltimo, c.agora).devida, c.devida)
            << c.ini << "-" << c.fim << " last run " << FormataDataHora(c.inicioUltimo, "dd hh:nn")
            << " - " << FormataDataHora(c.fimUltimo, "dd hh:nn") << " at "
            << FormataDataHora(c.agora, "dd hh:nn");
}

// The limits use the server's date. An open end becomes midnight one month after the start day,
// clamped to the month's length: 31 Jan becomes 28 Feb at 00:00.
TEST(DecideJanela, LimitesNaDataDoServidor) {
    DecisaoJanela d = DecideJanela("08:00", "", {}, {}, Data(2026, 1, 31, 9, 0));
    EXPECT_EQ(d.inicio, Data(2026, 1, 31, 8, 0));
    EXPECT_EQ(d.fim, Data(2026, 2, 28, 0, 0));
    d = DecideJanela("08:00", "12:30", {}, {}, Data(2026, 12, 10, 9, 0));
    EXPECT_EQ(d.inicio, Data(2026, 12, 10, 8, 0));
    EXPECT_EQ(d.fim, Data(2026, 12, 10, 12, 30));
}

// The third argument is the interval; 10:00 to 12:00 is 120 minutes. An empty last check is always
// due. Exactly the interval is due, and one second short of it is not.
TEST(SDCardDevido, VazioOuAposOTempo) {
    const DataHora t = Data(2026, 12, 10, 12, 0);
    EXPECT_TRUE(SDCardDevido({}, t, 120));
    EXPECT_TRUE(SDCardDevido(Data(2026, 12, 10, 10, 0), t, 120));
    EXPECT_FALSE(SDCardDevido(Data(2026, 12, 10, 10, 0, 1), t, 120));
    EXPECT_TRUE(SDCardDevido(Data(2026, 12, 9, 12, 0), t, 120));
}

// ------------------------------------------- the check against the database

// A worker that only takes a place in a list.
class Ocupante final : public ThreadServico {
  public:
    using ThreadServico::ThreadServico;

  protected:
    // A resumed Ocupante ends at once. One that is never resumed stays listed but unstarted.
    void Execute() override {}
};

// The fixture fixes server and local time at 10 Dec 2026 10:00 and sets the SD-card interval to
// 120, so each time-based case is exact.
struct Agenda : AmbienteDownloadTeste {
    ListaThreads downloads, sdcards;
    std::unique_ptr<AgendaDownload> agenda;
    DataHora servidor = Data(2026, 12, 10, 10, 0);
    // Each append to criados inside AoCriarDownload happens under this lock, so appends from more
    // than one thread cannot interleave.
    std::mutex travaCriados;
    // For each created download, holds the unit code and the run's period start and end on the
    // local clock.
    std::vector<std::pair<int, std::pair<DataHora, DataHora>>> criados;

    // Returns early if the database is not ready, which leaves agenda null.
    Agenda() : AmbienteDownloadTeste("agenda") {
        if (!db.Pronto()) return;
        config.TempoVerSDCard = 120;
        relogio.Define(servidor);
        // The settings come through a callback rather than being copied once. Tests rely on this
        // when they set config.MaxPABX after construction.
        agenda = std::make_unique<AgendaDownload>(log, *banco, alertas, relogio, downloads, sdcards,
                                                  [this] { return Config(); });
        // The server's time comes from the servidor field at each call, so changing a.servidor
        // later takes effect. Passing nullptr, as SemHoraDoServidorNadaEDecidido does, leaves the
        // time to the database.
        agenda->DefineHoraServidor([this](Attachment&) { return servidor; });
        agenda->AoCriarDownload = [this](TPABXDownloadFTP& t) {
            std::lock_guard l(travaCriados);
            criados.push_back({t.CodigoPABX, {t.Unidade().InicioPeriodo, t.Unidade().FimPeriodo}});
        };
    }
    // Adds one DOWNPABX row. The times are stored as text, so a test can also insert invalid or
    // empty ones.
    void Janela(int codigo, const std::string& ini, const std::string& fim) {
        Attachment att = db.Conecta();
        Transaction tr(att);
        Statement st(
            tr, "INSERT INTO DOWNPABX (PAB_CODIGO, DOW_HORAINI, DOW_HORAFIM) VALUES (?, ?, ?)");
        st.SetInt(0, codigo).SetText(1, ini).SetText(2, fim).Executa();
        tr.Commit();
    }
    // Every unit's SD card counts as just checked, so only downloads are listed.
    void SemSDCard() { db.Executa({"UPDATE PABX SET PAB_ULTVERIFSDC = '2026-12-10 10:00:00'"}); }
};

// The windows 08:00–12:00 and 09:00–open are both open at 10:00, yet the unit gets a single run.
// It is logged once, with the limits of the first window. A second pass finds the unit already
// listed and adds nothing.
TEST(AgendaDownload, JanelasSobrepostasDaoUmaExecucao) {
    Agenda a;
    EXIGE_BANCO(a.db);
    a.RegistraUnidade(1);
    a.Janela(1, "08:00", "12:00");
    a.Janela(1, "09:00", "");
    a.SemSDCard();
    a.agenda->BDVerificaDownloadPeriodo();
    EXPECT_EQ(a.downloads.Contagem(), 1u);
    EXPECT_EQ(Conta(a.LinhasServico(),
                    "Disparar download PABX: 1  10/12/2026 08:00:00 - 10/12/2026 12:00:00"),
              1);
    a.agenda->BDVerificaDownloadPeriodo();
    EXPECT_EQ(a.downloads.Contagem(), 1u);
}

// With MaxPABX 2, units 1 and 2 are listed in order and the limit line is logged once for unit 3.
// In the second part, two started Ocupantes already fill the limit, so nothing is listed and no
// limit line is written.
TEST(AgendaDownload, LimiteDeCentraisSimultaneas) {
    Agenda a;
    EXIGE_BANCO(a.db);
    a.config.MaxPABX = 2;
    for (int c = 1; c <= 3; ++c) {
        a.RegistraUnidade(c);
        a.Janela(c, "08:00", "");
    }
    a.SemSDCard();
    a.agenda->BDVerificaDownloadPeriodo();
    EXPECT_EQ(a.downloads.Contagem(), 2u);
    EXPECT_TRUE(a.downloads.EstaNaLista(1));
    EXPECT_TRUE(a.downloads.EstaNaLista(2));
    EXPECT_EQ(Conta(a.LinhasServico(), "Alcançado limite de centrais para download simunltâneo: 2"),
              1);

    // With the limit reached by the list's started runs: nothing, and no line.
    Agenda b;
    b.config.MaxPABX = 2;
    for (int c = 1; c <= 3; ++c) {
        b.RegistraUnidade(c);
        b.Janela(c, "08:00", "");
    }
    b.SemSDCard();
    for (int c : {50, 51}) {
        auto t = std::make_unique<Ocupante>(c);
        // Resumed before being listed, so these count as started runs that hold places.
        t->Resume();
        b.downloads.AdicionaSeAusente(std::move(t));
    }
    b.agenda->BDVerificaDownloadPeriodo();
    EXPECT_EQ(b.downloads.Contagem(), 2u);
    EXPECT_FALSE(Contem(b.LinhasServico(), "Disparar"));
    EXPECT_FALSE(Contem(b.LinhasServico(), "Alcançado limite"));
    EXPECT_EQ(b.downloads.EncerraTodas(std::chrono::steady_clock::now() + std::chrono::seconds(10)),
              0u);
}

// A run listed and not started (waiting for its unit's SD-card check, or
// asked for beyond the limit) holds no place: the due units still get theirs.
TEST(AgendaDownload, ExecucaoQueAindaNaoComecouNaoOcupaLugar) {
    // Unit 1's Ocupante is listed but never started, so with MaxPABX 1 its place is free and unit
    // 2 is listed. Unit 1 is not listed twice, which makes the count 2. The limit line is still
    // logged once.
    Agenda a;
    EXIGE_BANCO(a.db);
    a.config.MaxPABX = 1;
    for (int c = 1; c <= 2; ++c) {
        a.RegistraUnidade(c);
        a.Janela(c, "08:00", "");
    }
    a.SemSDCard();
    a.downloads.AdicionaSeAusente(std::make_unique<Ocupante>(1));  // unit 1's, waiting
    a.agenda->BDVerificaDownloadPeriodo();
    EXPECT_EQ(a.downloads.Contagem(), 2u);
    EXPECT_TRUE(a.downloads.EstaNaLista(2));
    EXPECT_EQ(Conta(a.LinhasServico(), "Alcançado limite de centrais para download simunltâneo: 1"),
              1);
}

// The invalid row is skipped and logged with its text. Unit 1's valid window is still listed.
TEST(AgendaDownload, LinhaInvalidaEPuladaComErro) {
    Agenda a;
    EXIGE_BANCO(a.db);
    a.RegistraUnidade(1);
    a.RegistraUnidade(2);
    a.Janela(1, "08:00", "12:00");
    a.Janela(2, "25:00", "");
    a.SemSDCard();
    a.agenda->BDVerificaDownloadPeriodo();
    EXPECT_TRUE(a.downloads.EstaNaLista(1));
    EXPECT_FALSE(a.downloads.EstaNaLista(2));
    EXPECT_TRUE(Contem(a.LinhasServico(), "Erro: '25:00'"));
}

// Only a registered unit that also has a window is listed: unit 1 has no window, and unit 2's
// window has no unit row.
TEST(AgendaDownload, UnidadesSemJanelaOuApagadasNaoBaixam) {
    Agenda a;
    EXIGE_BANCO(a.db);
    a.RegistraUnidade(1);      // no window
    a.Janela(2, "08:00", "");  // window of a deleted unit
    a.SemSDCard();
    a.agenda->BDVerificaDownloadPeriodo();
    EXPECT_EQ(a.downloads.Contagem(), 0u);
    EXPECT_FALSE(Contem(a.LinhasServico(), "Disparar"));
}

// The server reads 23:59 on 10 Dec while the local clock reads 00:01 on 11 Dec, 2 minutes ahead.
// The window is decided on the server's day, so unit 2, which downloaded that morning, is not due.
// Unit 1's period is the window shifted by the 2-minute difference: 08:00 becomes 08:02, and 10
// Jan 00:00 becomes 00:02.
TEST(AgendaDownload, ServidorAntesDaMeiaNoiteELocalDepois) {
    Agenda a;
    EXIGE_BANCO(a.db);
    a.servidor = Data(2026, 12, 10, 23, 59);
    a.relogio.Define(Data(2026, 12, 11, 0, 1));
    a.RegistraUnidade(1);
    a.Janela(1, "08:00", "");
    // The unit ran this morning on the server's day: not again today.
    a.RegistraUnidade(2);
    a.Janela(2, "08:00", "");
    a.db.Executa({"UPDATE PABX SET PAB_DTULTDOWN = '2026-12-10 09:00:00' WHERE PAB_CODIGO = 2"});
    a.SemSDCard();
    a.agenda->BDVerificaDownloadPeriodo();
    ASSERT_EQ(a.criados.size(), 1u);
    EXPECT_EQ(a.criados[0].first, 1);
    // The window's own limits are the server's; the run gets them on the local clock.
    EXPECT_TRUE(Contem(a.LinhasServico(),
                       "Disparar download PABX: 1  10/12/2026 08:00:00 - 10/01/2027 00:00:00"));
    EXPECT_EQ(a.criados[0].second.first, Data(2026, 12, 10, 8, 2));
    EXPECT_EQ(a.criados[0].second.second, Data(2027, 1, 10, 0, 2));
}

// The last run's start comes from its statistics row (local clock).
TEST(AgendaDownload, ExecucaoQuePassouDaMeiaNoiteNaoTomaAJanelaDoDia) {
    // Both history starts belong to yesterday's occurrence on the server clock. 23:52 clearly
    // does, and 00:01 local minus the 2-minute lead gives 23:59 the day before. Both units are
    // therefore due under the 00:00 window.
    Agenda a;
    EXIGE_BANCO(a.db);
    a.servidor = Data(2026, 12, 10, 10, 0);
    a.relogio.Define(Data(2026, 12, 10, 10, 2));  // the local clock is 2 min ahead
    for (int c : {1, 2}) {
        a.RegistraUnidade(c);
        a.Janela(c, "00:00", "");
    }
    a.db.Executa({"UPDATE PABX SET PAB_DTULTDOWN = '2026-12-10 00:10:00'",
                  "INSERT INTO DWNHISTORY (PAB_CODIGO, DWN_DTINIDOWN, DWN_RESULTADO) "
                  "VALUES (1, '2026-12-09 23:52:00', 1)",
                  // Began 00:01 local, 23:59 on the server's clock: yesterday's too.
                  "INSERT INTO DWNHISTORY (PAB_CODIGO, DWN_DTINIDOWN, DWN_RESULTADO) "
                  "VALUES (2, '2026-12-10 00:01:00', 1)"});
    a.SemSDCard();
    a.agenda->BDVerificaDownloadPeriodo();
    EXPECT_TRUE(a.downloads.EstaNaLista(1));
    EXPECT_TRUE(a.downloads.EstaNaLista(2));

    // A run of today's occurrence still blocks it.
    a.downloads.EncerraTodas(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    // 00:03 local is 00:01 on the server, inside today's occurrence. This later row blocks unit 1,
    // while unit 2 is listed again.
    a.db.Executa({"INSERT INTO DWNHISTORY (PAB_CODIGO, DWN_DTINIDOWN, DWN_RESULTADO) "
                  "VALUES (1, '2026-12-10 00:03:00', 1)"});
    a.agenda->BDVerificaDownloadPeriodo();
    EXPECT_FALSE(a.downloads.EstaNaLista(1));
    EXPECT_TRUE(a.downloads.EstaNaLista(2));
}

// Without a fixed server time, the time must come from the database, which here is unreachable.
// Nothing is listed in either list, and the failure is logged under GERDOWNPABX.
TEST(AgendaDownload, SemHoraDoServidorNadaEDecidido) {
    Agenda a;
    EXIGE_BANCO(a.db);
    a.RegistraUnidade(1);
    a.Janela(1, "08:00", "");
    a.agenda->DefineHoraServidor(nullptr);
    a.banco->DefineParametros(ParametrosInalcancaveis(a.db.Parametros(), a.db.arquivo));
    a.agenda->BDVerificaDownloadPeriodo();
    EXPECT_EQ(a.downloads.Contagem(), 0u);
    EXPECT_EQ(a.sdcards.Contagem(), 0u);
    EXPECT_TRUE(Contem(a.LinhasServico(), "GERDOWNPABX: "));
}

// Units 1 and 3 are due: 1 was never checked, and 3 was checked at 08:00, exactly 120 minutes
// before the 10:00 server time. Unit 2 has a download listed and unit 4 is one second short, so
// neither is checked. Each listed check is logged once.
TEST(AgendaDownload, VerificacaoDeSDCard) {
    Agenda a;
    EXIGE_BANCO(a.db);
    a.RegistraUnidade(1);  // never checked: due
    a.RegistraUnidade(2);  // never checked, but downloading
    a.RegistraUnidade(3);  // checked exactly TempoVerSDCard ago: due
    a.RegistraUnidade(4);  // one second short of it
    a.db.Executa({"UPDATE PABX SET PAB_ULTVERIFSDC = '2026-12-10 08:00:00' WHERE PAB_CODIGO = 3",
                  "UPDATE PABX SET PAB_ULTVERIFSDC = '2026-12-10 08:00:01' WHERE PAB_CODIGO = 4"});
    a.downloads.AdicionaSeAusente(std::make_unique<Ocupante>(2));
    a.agenda->BDVerificaDownloadPeriodo();
    EXPECT_TRUE(a.sdcards.EstaNaLista(1));
    EXPECT_FALSE(a.sdcards.EstaNaLista(2));
    EXPECT_TRUE(a.sdcards.EstaNaLista(3));
    EXPECT_FALSE(a.sdcards.EstaNaLista(4));
    EXPECT_EQ(Conta(a.LinhasServico(), "Verificar SDCard do PABX: "), 2);
    // A second check lists nothing new while they are listed.
    a.agenda->BDVerificaDownloadPeriodo();
    EXPECT_EQ(a.sdcards.Contagem(), 2u);
}

// The unit editor admits 40 characters: the download must log in with all of
// them, not a shorter cut.
TEST(AgendaDownload, SenhaFTPDe40CaracteresEntraNoServidor) {
    Agenda a;
    EXIGE_BANCO(a.db);
    a.RegistraUnidade(1);
    // The length is asserted so that a shorter literal cannot let the test pass.
    const std::string senhaLonga = "s3nh@-de-quarenta-caracteres-0123456789x";
    ASSERT_EQ(senhaLonga.size(), 40u);
    a.db.Executa({"UPDATE PABX SET PAB_KELVFTPPASS = '" + CriptografaTexto(senhaLonga) +
                  "', PAB_KELVFTPUSER = 'norvika' WHERE PAB_CODIGO = 1"});
    OpcoesFTP o;
    a.agenda->AoCriarDownload = [&](TPABXDownloadFTP& t) {
        o.usuario = t.Unidade().FTPUsuario;
        o.senha = t.Unidade().FTPSenha;
    };
    // The password is stored encrypted in the row. The download created for the request must carry
    // it decrypted and complete.
    ASSERT_EQ(a.agenda->VerificaDownloadPedidoUsuario(1), ResultadoPedido::Listado);
    EXPECT_EQ(o.senha, senhaLonga);

    PastaTemporaria tmp;
    std::filesystem::create_directories(tmp.Caminho() / "raiz");
    // The test FTP server accepts only this user with exactly this 40-character password. A
    // successful Conecta therefore shows that nothing was cut.
    ServidorFTPTeste srv(tmp.Caminho() / "raiz", tmp.Caminho() / "srv", {}, "norvika", senhaLonga);
    o.host = "127.0.0.1";
    o.porta = srv.Porta();
    o.timeoutMs = 10000;
    ClienteFTP c(o);
    EXPECT_NO_THROW(c.Conecta());
    c.Desconecta();
}

// A console request for unit 1 is listed even with twenty unstarted runs already in the list,
// bringing the count to 21. Repeating the request, or asking for an unknown unit, lists nothing
// more, and listing writes no DWNHISTORY row.
TEST(AgendaDownload, PedidoDoConsole) {
    Agenda a;
    EXIGE_BANCO(a.db);
    a.RegistraUnidade(1);
    a.db.Executa({"UPDATE PABX SET PAB_KELVSENHA = '" + CriptografaTexto("4321") +
                  "', PAB_KELVFTPPASS = '" + CriptografaTexto("segredo") +
                  "', PAB_KELVFTPUSER = ' norvika ', PAB_KELVFTPPORT = 2121, PAB_USB_ZIMB = 1, "
                  "PAB_USBPATH = '/media/usb0', PAB_USBWAIT = 4 WHERE PAB_CODIGO = 1"});
    for (int c = 101; c <= 120; ++c) a.downloads.AdicionaSeAusente(std::make_unique<Ocupante>(c));

    TPABXDownloadFTP* criado = nullptr;
    a.agenda->AoCriarDownload = [&](TPABXDownloadFTP& t) { criado = &t; };
    std::string senha, ftpSenha, ftpUsuario, caminho, raiz, base;
    int operacao = 0;
    // The surrounding spaces in ' norvika ' are removed. The USB path is built from PAB_USBPATH,
    // the trimmed FTP user and audiorec, and the root gets a trailing slash. The run covers one
    // month from its start. The unit's base name pads the code to three digits: GRVPAB001.FDB.
    a.agenda->AoCriarDownload = [&](TPABXDownloadFTP& t) {
        criado = &t;
        senha = t.Unidade().KELVSenha;
        ftpSenha = t.Unidade().FTPSenha;
        ftpUsuario = t.Unidade().FTPUsuario;
        caminho = t.Unidade().CaminhoUSB;
        raiz = t.Unidade().RaizUSB;
        base = t.Unidade().BaseDadosPABX;
        operacao = t.Historico().DWN_OPERATUAL;
        EXPECT_EQ(t.Unidade().FTPPorta, 2121);
        EXPECT_EQ(t.Unidade().ModoUSB, 1);
        EXPECT_EQ(t.Unidade().EsperaUSB, 4);
        EXPECT_EQ(t.Unidade().FimPeriodo, SomaMeses(t.Unidade().InicioPeriodo, 1));
    };
    EXPECT_EQ(a.agenda->VerificaDownloadPedidoUsuario(1), ResultadoPedido::Listado);
    ASSERT_NE(criado, nullptr);
    EXPECT_EQ(a.downloads.Contagem(), 21u);
    EXPECT_EQ(senha, "4321");
    EXPECT_EQ(ftpSenha, "segredo");
    EXPECT_EQ(ftpUsuario, "norvika");
    EXPECT_EQ(caminho, "/media/usb0/norvika/audiorec");
    EXPECT_EQ(raiz, "/media/usb0/");
    EXPECT_EQ(operacao, OpPreparando);
    EXPECT_NE(base.find("GRVPAB001.FDB"), std::string::npos);

    EXPECT_EQ(a.agenda->VerificaDownloadPedidoUsuario(1), ResultadoPedido::JaListado);
    EXPECT_EQ(a.agenda->VerificaDownloadPedidoUsuario(99), ResultadoPedido::Inexistente);
    EXPECT_EQ(a.downloads.Contagem(), 21u);
    const auto linhas = a.LinhasServico();
    EXPECT_EQ(Conta(linhas, "Disparar download solicitado PABX: 1  "), 1);
    EXPECT_TRUE(Contem(linhas, "Solicitado download de PABX inexistente: 99"));
    Attachment att = a.db.Conecta();
    Transaction tr(att, true);
    Statement st(tr, "SELECT COUNT(*) FROM DWNHISTORY");
    Cursor c = st.Abre();
    ASSERT_TRUE(c.Proxima());
    EXPECT_EQ(c.GetInt(0), 0);
}

// A barrier of two releases the request thread and the periodic pass together, so both try to list
// unit 1, whose 00:00 window is open at 10:00. Each of eight rounds uses fresh lists and a fresh
// AgendaDownload and must end with exactly one run.
TEST(AgendaDownload, JanelaEPedidoAoMesmoTempoNuncaDaoDuasExecucoes) {
    Agenda a;
    EXIGE_BANCO(a.db);
    a.RegistraUnidade(1);
    a.Janela(1, "00:00", "");
    a.SemSDCard();
    for (int rodada = 0; rodada < 8; ++rodada) {
        ListaThreads downloads, sdcards;
        AgendaDownload agenda(a.log, *a.banco, a.alertas, a.relogio, downloads, sdcards,
                              [&a] { return a.Config(); });
        agenda.DefineHoraServidor([&a](Attachment&) { return a.servidor; });
        std::barrier largada(2);
        std::thread pedido([&] {
            largada.arrive_and_wait();
            agenda.VerificaDownloadPedidoUsuario(1);
        });
        largada.arrive_and_wait();
        agenda.BDVerificaDownloadPeriodo();
        pedido.join();
        EXPECT_EQ(downloads.Contagem(), 1u) << "round " << rodada;
    }
}

// Rows with DWN_RESULTADO 0 are changed to 2 while their DWN_OPERATUAL is kept, and the row with 1
// is left alone. The count of changed rows is both returned and logged.
TEST(AgendaDownload, ExecucoesInterrompidasSaoFechadasNoInicio) {
    Agenda a;
    EXIGE_BANCO(a.db);
    a.db.Executa(
        {"INSERT INTO DWNHISTORY (PAB_CODIGO, DWN_DTINIDOWN, DWN_RESULTADO, DWN_OPERATUAL) "
         "VALUES (1, '2026-12-10 08:00:00', 0, 12)",
         "INSERT INTO DWNHISTORY (PAB_CODIGO, DWN_DTINIDOWN, DWN_RESULTADO, DWN_OPERATUAL) "
         "VALUES (2, '2026-12-10 08:00:00', 1, 17)",
         "INSERT INTO DWNHISTORY (PAB_CODIGO, DWN_DTINIDOWN, DWN_RESULTADO, DWN_OPERATUAL) "
         "VALUES (3, '2026-12-10 08:00:00', 0, 3)"});
    EXPECT_EQ(a.agenda->FechaHistoricosInterrompidos(), 2);
    Attachment att = a.db.Conecta();
    Transaction tr(att, true);
    Statement st(
        tr, "SELECT PAB_CODIGO, DWN_RESULTADO, DWN_OPERATUAL FROM DWNHISTORY ORDER BY PAB_CODIGO");
    Cursor c = st.Abre();
    const int esperado[3][3] = {{1, 2, 12}, {2, 1, 17}, {3, 2, 3}};
    for (const auto& e : esperado) {
        ASSERT_TRUE(c.Proxima());
        EXPECT_EQ(c.GetInt(0), e[0]);
        EXPECT_EQ(c.GetInt(1), e[1]);
        EXPECT_EQ(c.GetInt(2), e[2]);
    }
    EXPECT_TRUE(Contem(a.LinhasServico(), "Downloads interrompidos encerrados: 2"));
}

}  // namespace
