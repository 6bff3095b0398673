#include "service/HistoricoServico.h"

#include <algorithm>
#include <optional>

#include "common/Texto.h"
#include "common/db/Esquema.h"
#include "common/db/FirebirdError.h"

using namespace comum;
using namespace bd;

namespace servico {

namespace {

constexpr std::chrono::milliseconds EsperaInicial{1000};
constexpr std::chrono::milliseconds EsperaMaxima{60000};

constexpr std::string_view SqlMaximo = "SELECT MAX (LOG_CODIGO) FROM LOGHISTORY";
constexpr std::string_view SqlInsere =
    "INSERT INTO LOGHISTORY (LOG_CODIGO,LOG_DATARG,LOG_OPERACAO,USR_CODIGO,LOG_USUARIO,"
    "LOG_DETALHES) VALUES (?,?,?,65535,'',?)";
constexpr std::string_view SqlLinhaDoCodigo =
    "SELECT LOG_OPERACAO, USR_CODIGO, LOG_DATARG, LOG_DETALHES FROM LOGHISTORY WHERE LOG_CODIGO=?";

}  // namespace

std::string DetalheHistorico(std::string_view texto) {
    std::string s;
    s.reserve(texto.size());
    for (char c : texto)
        if (c != '(' && c != ')') s += c;
    return Win1252ParaUtf8(Utf8ParaWin1252(CortaUtf8(s, 120)));
}

HistoricoServico::HistoricoServico(BancoServico& banco, RelogioMonotonico relogio)
    : banco_(banco), relogio_(std::move(relogio)) {}

ResultadoHistorico HistoricoServico::GravaMensagemLogBD(int operacao, std::string_view texto) {
    TMsgVeruzadu linha{operacao, std::string(texto), banco_.Log().AgoraLocal()};
    return GravaMensagemLogBD(linha);
}

ResultadoHistorico HistoricoServico::GravaMensagemLogBD(TMsgVeruzadu& linha) {
    const std::string detalhe = DetalheHistorico(linha.FTexto);
    if (linha.FDataHora.Vazia()) linha.FDataHora = banco_.Log().AgoraLocal();
    std::optional<ConexaoServico> con;
    try {
        con.emplace(banco_.ConexaoPrincipal());
        Transaction tr(con->Conexao());
        auto insere = [&](Transaction& t, std::int32_t codigo) {
            linha.FCodigoLog = codigo;
            Statement st(t, con->Comando(SqlInsere));
            st.SetInt(0, codigo)
                .SetTimestamp(1, linha.FDataHora)
                .SetInt(2, linha.FCodigo)
                .SetText(3, detalhe);
            st.Executa();
        };
        if (!GravadaAntes(tr, *con, linha, detalhe, insere))
            // Another writer (a console or a second service thread) may take
            // the same code between our read and our insert: the helper reads
            // again.
            InsereComProximoCodigo(tr, "LOGHISTORY", "LOG_CODIGO", insere);
        if (antesDoCommit_) antesDoCommit_();
        tr.Commit();
        con->Conexao().Desconecta();
        return ResultadoHistorico::Gravado;
    } catch (const FirebirdError& e) {
        const std::string sql = con ? con->ComandoAtual() : std::string(SqlMaximo);
        banco_.Log().LogSemHistorico(LogErro, false, LinhaErroBD("INSLOGBD", e, sql));
        // A write cut short (the limit, a lock held past it, a lost
        // connection) said nothing about the row: it is tried again.
        const bool interrompida =
            !con || e.ConexaoPerdida() || e.Cancelada() || e.ConflitoAtualizacao();
        return interrompida ? ResultadoHistorico::Indisponivel : ResultadoHistorico::Recusado;
    }
}

bool HistoricoServico::GravadaAntes(Transaction& tr, ConexaoServico& con, const TMsgVeruzadu& linha,
                                    const std::string& detalhe,
                                    const std::function<void(Transaction&, std::int32_t)>& insere) {
    if (linha.FCodigoLog <= 0) return false;
    // An earlier try took this code. Written under it now, or found there
    // already (its commit went through), the row is stored once.
    tr.Executa("SAVEPOINT VZ_HISTORICO");
    try {
        insere(tr, linha.FCodigoLog);
        tr.Executa("RELEASE SAVEPOINT VZ_HISTORICO");
        return true;
    } catch (const FirebirdError& e) {
        tr.Executa("ROLLBACK TO SAVEPOINT VZ_HISTORICO");
        tr.Executa("RELEASE SAVEPOINT VZ_HISTORICO");
        if (!e.ChaveDuplicada()) throw;
    }
    Statement st(tr, con.Comando(SqlLinhaDoCodigo));
    st.SetInt(0, linha.FCodigoLog);
    Cursor c = st.Abre();
    const bool mesma = c.Proxima() && c.GetInt(0) == linha.FCodigo && c.GetInt(1) == 65535 &&
                       c.GetTimestamp(2) == linha.FDataHora && c.GetText(3) == detalhe;
    c.Fecha();
    // Another writer's row under that code: ours takes the next free one.
    return mesma;
}

bool HistoricoServico::EmEspera() const {
    std::lock_guard lock(trava_);
    return espera_.count() > 0 && relogio_() < proximaTentativa_;
}

bool HistoricoServico::GravaLogEmBancoDados(FilaMensagens& fila) {
    if (EmEspera()) return false;
    // The queue's lock is released before the row is written: writing may log,
    // and the log takes its own lock and then this queue's.
    std::optional<TMsgVeruzadu> item = fila.Primeiro();
    if (!item) return false;

    ResultadoHistorico r;
    try {
        r = GravaMensagemLogBD(*item);
    } catch (const std::exception& e) {
        banco_.Log().LogSemHistorico(LogErro, false, std::string("LOGBD: ") + e.what());
        r = ResultadoHistorico::Recusado;
    }

    if (r == ResultadoHistorico::Indisponivel) {
        // The row keeps the code its try took, for the next try.
        fila.SubstituiPrimeiro(*item);
        std::lock_guard lock(trava_);
        espera_ = espera_.count() == 0 ? EsperaInicial : std::min(espera_ * 2, EsperaMaxima);
        proximaTentativa_ = relogio_() + espera_;
        return false;
    }
    {
        std::lock_guard lock(trava_);
        espera_ = std::chrono::milliseconds{0};
    }
    if (r == ResultadoHistorico::Recusado)
        banco_.Log().LogSemHistorico(LogErro, false,
                                     banco_.Log().Traduz("Registro de histórico descartado") +
                                         ": " + item->FTexto);
    // Only the main loop removes items, so the head is still the row written.
    fila.RetiraPrimeiro();
    return true;
}

std::size_t HistoricoServico::GravaFilaNaParada(FilaMensagens& fila,
                                                std::chrono::steady_clock::time_point prazo) {
    while (relogio_() < prazo) {
        {
            std::lock_guard lock(trava_);
            espera_ = std::chrono::milliseconds{0};
        }
        // False: the queue is empty, or the database did not answer.
        if (!GravaLogEmBancoDados(fila)) break;
    }
    return fila.Quantidade();
}

}  // namespace servico
