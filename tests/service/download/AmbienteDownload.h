/*
 * AmbienteDownloadTeste builds its members in declaration order, so the log sees the folder and
 * clock before it, and the service database comes last, once the log mask and console are set. Run
 * hands back a download run aimed at the loopback address: it takes the unit database made by
 * CriaBancoUnidade if that was called first, and the main database otherwise. The row helpers each
 * open their own connection to the main database. The log readers split a month's file on CRLF.
 * The destructor drops the unit database that was recorded last.
 */
#pragma once
// What the download tests share: a main database of their own on the test
// server, the service objects a run is handed (log, database, alerts, a clock
// the test may move), a private program folder and helpers to register units,
// create a unit database and read back rows and the unit's import log.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/db/Esquema.h"
#include "common/db/Script.h"
#include "service/AlertaEmail.h"
#include "service/BancoServico.h"
#include "service/LacoPrincipal.h"
#include "service/LogServico.h"
#include "service/download/PABXDownloadFTP.h"
#include "tests/support/BancoServicoTeste.h"

// A clock the test sets; the system clock until it does.
class RelogioTeste final : public comum::Relogio {
  public:
    comum::DataHora Agora() const override {
        std::lock_guard l(trava_);
        return fixo_ ? agora_ : comum::Agora();
    }
    // Nothing resets fixo_, so once Define is called the clock stays fixed for the object's life;
    // a later call only moves the fixed time.
    void Define(const comum::DataHora& d) {
        std::lock_guard l(trava_);
        agora_ = d;
        fixo_ = true;
    }

  private:
    mutable std::mutex trava_;  // guards agora_, fixo_
    comum::DataHora agora_;
    bool fixo_ = false;
};

// The seventh field is always 0, and hour, minute and second default to 0, so Data(2024, 3, 5) is
// the start of that day.
inline comum::DataHora Data(int ano, int mes, int dia, int hora = 0, int minuto = 0,
                            int segundo = 0) {
    return comum::DataHora{ano, mes, dia, hora, minuto, segundo, 0};
}

struct AmbienteDownloadTeste {
    BancoServicoTeste db;
    PastaTemporaria pasta;
    RelogioTeste relogio;
    // Declared after pasta and relogio because its initializer reads both, and members initialise
    // in declaration order.
    servico::LogServico log{pasta.Caminho(), relogio};
    std::unique_ptr<servico::BancoServico> banco;
    servico::AlertasEmail alertas{[] { return servico::AlertaCapacidade | servico::AlertaFalha; }};
    std::shared_ptr<servico::FilaEmails> emails = std::make_shared<servico::FilaEmails>();
    std::shared_ptr<servico::FilaMensagens> console = std::make_shared<servico::FilaMensagens>();
    comum::ConfiguracaoServico config;

    explicit AmbienteDownloadTeste(const std::string& nome) : db(nome) {
        log.DefineMascara(comum::LogSempre | comum::LogInfo | comum::LogErro);
        log.DefineFilaConsole(console);
        log.DefineConsoleConectado(true);
        alertas.DefineFila(emails);
        config.PastaPrograma = pasta.Caminho().string() + "/";
        config.PABXTimeOut = 1;
        config.MascaraLog = comum::LogSempre | comum::LogInfo | comum::LogErro;
        // This is a global, so every later test in the same process also sees the value 1.
        pabx::PABXTimeOut = 1;
        // Without a ready server, default parameters are passed so construction still succeeds.
        banco = std::make_unique<servico::BancoServico>(
            log, db.Pronto() ? db.Parametros() : servico::ParametrosBDServico{});
    }

    // Each call hands out a fresh copy, so changes to config made afterwards do not reach a run
    // that already holds one.
    std::shared_ptr<const comum::ConfiguracaoServico> Config() const {
        return std::make_shared<const comum::ConfiguracaoServico>(config);
    }
    servico::AmbienteDownload Ambiente() {
        return servico::AmbienteDownload{log, *banco, alertas, relogio, {}};
    }

    // The result ends in "/" just as PastaPrograma does.
    std::string PastaUnidade(int codigo) const {
        return config.PastaPrograma + "PABX" + comum::CodigoTresDigitos(codigo) + "/";
    }

    // A run for unit `codigo` as the scheduler fills it, against `porta`.
    std::unique_ptr<servico::TPABXDownloadFTP> Run(int codigo, std::uint16_t porta,
                                                   const std::string& senha = "1234") {
        servico::UnidadePABX u;
        u.MascaraLog = static_cast<std::uint16_t>(config.MascaraLog);
        auto t = std::make_unique<servico::TPABXDownloadFTP>(codigo, u, Ambiente(), Config());
        // Only the log mask comes from u; the other unit fields are set on the run's own copy
        // after construction.
        t->Unidade().PastaPABX = PastaUnidade(codigo);
        std::filesystem::create_directories(t->Unidade().PastaPABX);
        t->Unidade().DescricaoPABX = "Unidade " + std::to_string(codigo);
        t->Unidade().KELVEnderIP = "127.0.0.1";
        t->Unidade().KELVPorta = porta;
        t->Unidade().KELVSenha = senha;
        t->Unidade().FTPHost = "127.0.0.1";
        // A run only gets its own unit database if CriaBancoUnidade was called before Run.
        t->Unidade().BaseDadosPABX = unidade.empty() ? db.conexao.banco : unidade;
        return t;
    }

    // A unit database of this test (from the unit template's script).
    std::string CriaBancoUnidade() {
        // The counter is shared by all instances, and the process id is added to it: in process
        // 4321 the second call creates "unid-4321-2.fdb".
        static std::atomic<int> contador{0};
        const std::string arquivo = db.srv.pasta + "/unid-" + std::to_string(::getpid()) + "-" +
                                    std::to_string(++contador) + ".fdb";
        bd::ParametrosConexao p{bd::MontaStringConexao(db.srv.host, db.srv.porta, arquivo),
                                db.srv.usuario, db.srv.senha};
        bd::Attachment att = bd::Attachment::Cria(p, "WIN1252");
        ExecutaScript(att, bd::ScriptBancoPABX(db.conexao.banco));
        att.Desconecta();
        // A second call replaces these values, so the destructor drops only the last database
        // created.
        unidade = p.banco;
        unidadeParametros = p;
        return unidade;
    }
    // Errors are swallowed because a destructor must not throw; if the drop fails, the file stays
    // on the server.
    ~AmbienteDownloadTeste() {
        if (unidade.empty()) return;
        try {
            bd::Attachment att = bd::Attachment::Conecta(unidadeParametros);
            att.ApagaBanco();
        } catch (...) {
        }
    }

    void RegistraUnidade(int codigo, std::uint16_t porta = 0) {
        bd::Attachment att = db.Conecta();
        bd::Transaction tr(att);
        bd::Statement st(
            tr, "INSERT INTO PABX (PAB_CODIGO, PAB_DESCRICAO, PAB_KELVENDERIP, PAB_KELVPORTA) "
                "VALUES (?, ?, '127.0.0.1', ?)");
        st.SetInt(0, codigo)
            .SetText(1, "Unidade " + std::to_string(codigo))
            .SetInt(2, porta)
            .Executa();
        tr.Commit();
    }

    // The unit's statistics row (one per run): DWN_RESULTADO, DWN_OPERATUAL;
    // -1 without a row.
    struct LinhaHistorico {
        int resultado = -1, operacao = -1;
    };
    // If a second row exists, the test is marked failed, but the first row is still returned.
    LinhaHistorico HistoricoDe(int codigo) const {
        bd::Attachment att = db.Conecta();
        bd::Transaction tr(att, true);
        bd::Statement st(
            tr, "SELECT DWN_RESULTADO, DWN_OPERATUAL FROM DWNHISTORY WHERE PAB_CODIGO = ?");
        st.SetInt(0, codigo);
        bd::Cursor c = st.Abre();
        LinhaHistorico l;
        if (c.Proxima()) l = {c.GetInt(0), c.GetInt(1)};
        EXPECT_FALSE(c.Proxima()) << "one row per run";
        return l;
    }
    // The import counters of the unit's statistics row: DWN_ARQIMPORTADO,
    // DWN_AVDUPIMP; -1 without a row.
    std::pair<int, int> ImportadosDe(int codigo) const {
        bd::Attachment att = db.Conecta();
        bd::Transaction tr(att, true);
        bd::Statement st(
            tr, "SELECT DWN_ARQIMPORTADO, DWN_AVDUPIMP FROM DWNHISTORY WHERE PAB_CODIGO = ?");
        st.SetInt(0, codigo);
        bd::Cursor c = st.Abre();
        // Unlike HistoricoDe, a second row is neither checked nor reported.
        if (!c.Proxima()) return {-1, -1};
        return {c.GetInt(0), c.GetInt(1)};
    }
    // Whether the unit's last-run stamp was written.
    bool Carimbado(int codigo) const {
        bd::Attachment att = db.Conecta();
        bd::Transaction tr(att, true);
        bd::Statement st(tr, "SELECT PAB_DTULTDOWN FROM PABX WHERE PAB_CODIGO = ?");
        st.SetInt(0, codigo);
        bd::Cursor c = st.Abre();
        // Returns false both when the unit is missing and when its stamp is null.
        return c.Proxima() && !c.IsNull(0);
    }

    // Lines of the unit's import log of this month, without the time stamp.
    std::vector<std::string> LinhasIMP(int codigo) const {
        std::vector<std::string> r;
        // The month comes from the test clock: with the clock set to 2024-03-05, the file read is
        // "IMP202403.LOG".
        const auto arquivo = std::filesystem::path(PastaUnidade(codigo)) /
                             ("IMP" + comum::FormataDataHora(relogio.Agora(), "yyyymm") + ".LOG");
        const std::string texto = LeTudo(arquivo);
        std::size_t ini = 0;
        while (ini < texto.size()) {
            // A last line without CRLF runs to the end of the text. A trailing CRLF moves ini past
            // the end, so it adds no empty line.
            std::size_t fim = texto.find("\r\n", ini);
            if (fim == std::string::npos) fim = texto.size();
            const std::string linha = texto.substr(ini, fim - ini);
            // The first 23 characters of each line are dropped; a line of 23 characters or fewer
            // is kept whole.
            r.push_back(linha.size() > 23 ? linha.substr(23) : linha);
            ini = fim + 2;
        }
        return r;
    }
    std::vector<std::string> LinhasServico() const {
        std::vector<std::string> r;
        // Same splitting as LinhasIMP, applied to the service log's file for the clock's month.
        const std::string texto = LeTudo(log.ArquivoDoMes(relogio.Agora()));
        std::size_t ini = 0;
        while (ini < texto.size()) {
            std::size_t fim = texto.find("\r\n", ini);
            if (fim == std::string::npos) fim = texto.size();
            const std::string linha = texto.substr(ini, fim - ini);
            r.push_back(linha.size() > 23 ? linha.substr(23) : linha);
            ini = fim + 2;
        }
        return r;
    }

    std::string unidade;
    bd::ParametrosConexao unidadeParametros;
};

inline bool Contem(const std::vector<std::string>& linhas, const std::string& texto) {
    for (const auto& l : linhas)
        if (l.find(texto) != std::string::npos) return true;
    return false;
}
// Counts matching lines, not occurrences, so a line that holds the text twice adds one.
inline int Conta(const std::vector<std::string>& linhas, const std::string& texto) {
    int n = 0;
    for (const auto& l : linhas)
        if (l.find(texto) != std::string::npos) ++n;
    return n;
}
