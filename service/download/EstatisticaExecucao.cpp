// The run's DWNHISTORY row, the rows left pending and the unit's last-run stamp.

#include "service/download/EstatisticaExecucao.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "common/Configuracao.h"
#include "common/LinhaLog.h"
#include "service/BancoServico.h"
#include "service/download/RegrasDownload.h"

using namespace comum;
using namespace bd;

namespace servico {

namespace {

// The whole row at once, inserted when missing.
constexpr const char* kSqlHistoricoCompleto =
    "UPDATE OR INSERT INTO DWNHISTORY (DWN_OPERATUAL, DWN_RESULTADO, DWN_TIMEOUT, DWN_ARQBAIXAR, "
    "DWN_ARQBAIXADO, DWN_BYTESBAIXAR, DWN_BYTESBAIXADO, DWN_ARQCONVOGG, DWN_ARQIMPORTADO, "
    "DWN_FALHASDOWN, DWN_FALHASOGG, DWN_FALHASXML, DWN_FALHASIMP, DWN_AVDUPIMP, DWN_DTFIMDOWN, "
    "DWN_DTFIMIMP, PAB_CODIGO, DWN_DTINIDOWN) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) MATCHING (PAB_CODIGO, "
    "DWN_DTINIDOWN)";

// An empty DataHora is bound as SQL NULL, so an end date the run has not reached yet leaves its
// column null instead of holding a zero timestamp.
void VinculaData(Statement& st, unsigned i, const DataHora& v) {
    if (v.Vazia())
        st.SetNull(i);
    else
        st.SetTimestamp(i, v);
}

// Binds the 18 placeholders of kSqlHistoricoCompleto in column order: indexes 0–4 take five
// counters, 5–6 the byte totals as 64-bit, 7–13 seven more counters, 14–15 the end dates, 16 the
// unit and 17 the start. The start loses its milliseconds because (PAB_CODIGO, DWN_DTINIDOWN) is
// the MATCHING key, and GravaHistorico writes that key in whole seconds too.
void VinculaHistoricoCompleto(Statement& st, int codigo, const THistoricoDownload& h) {
    DataHora inicio = h.DWN_DTINIDOWN;
    inicio.milissegundo = 0;
    unsigned i = 0;
    for (std::int32_t v :
         {h.DWN_OPERATUAL, h.DWN_RESULTADO, h.DWN_TIMEOUT, h.DWN_ARQBAIXAR, h.DWN_ARQBAIXADO})
        st.SetInt(i++, v);
    st.SetBigInt(i++, h.DWN_BYTESBAIXAR);
    st.SetBigInt(i++, h.DWN_BYTESBAIXADO);
    for (std::int32_t v : {h.DWN_ARQCONVOGG, h.DWN_ARQIMPORTADO, h.DWN_FALHASDOWN, h.DWN_FALHASOGG,
                           h.DWN_FALHASXML, h.DWN_FALHASIMP, h.DWN_AVDUPIMP})
        st.SetInt(i++, v);
    VinculaData(st, i++, h.DWN_DTFIMDOWN);
    VinculaData(st, i++, h.DWN_DTFIMIMP);
    st.SetInt(i++, codigo);
    VinculaData(st, i++, inicio);
}

}  // namespace

// Opens a connection of its own on every call and closes it after the commit. Only a FirebirdError
// is turned into false with its message in erro.
bool GravaHistoricoCompleto(const ParametrosConexao& banco, int codigo, const THistoricoDownload& h,
                            std::string& erro) {
    try {
        Attachment att = Attachment::Conecta(banco);
        {
            // The transaction and statement live in an inner block so they are destroyed before
            // the attachment disconnects.
            Transaction tr(att);
            Statement st(tr, kSqlHistoricoCompleto);
            VinculaHistoricoCompleto(st, codigo, h);
            st.Executa();
            tr.Commit();
        }
        att.Desconecta();
        return true;
    } catch (const FirebirdError& e) {
        erro = e.what();
        return false;
    }
}

// ------------------------------------------------ Rows left pending

void HistoricosPendentes::Guarda(int codigo, const THistoricoDownload& h) {
    // Under trava_, a row with the same unit and start second replaces the stored copy, so one run
    // is kept once, with its latest values.
    std::lock_guard trava(trava_);
    for (auto& [c, linha] : linhas_)
        if (c == codigo && linha.DWN_DTINIDOWN == h.DWN_DTINIDOWN) {
            linha = h;
            return;
        }
    linhas_.emplace_back(codigo, h);
}

// Rows of unit codigo (0 means every unit) are taken out under the lock, and grava runs without
// it, so a slow database call does not hold up Guarda. The count returned covers the rows of every
// unit still held, not only codigo's. For example, with three rows for unit 5 where the second
// write fails, the first is gone and the second and third go back.
std::size_t HistoricosPendentes::Grava(
    const std::function<bool(int codigo, const THistoricoDownload& h)>& grava, int codigo) {
    std::vector<std::pair<int, THistoricoDownload>> vez;
    {
        std::lock_guard trava(trava_);
        for (auto it = linhas_.begin(); it != linhas_.end();) {
            if (codigo == 0 || it->first == codigo) {
                vez.push_back(std::move(*it));
                it = linhas_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // After a failure the database is taken as away: the rest are kept
    // untried, so a pass never waits on it once per row.
    std::vector<std::pair<int, THistoricoDownload>> ficam;
    bool fora = false;
    for (auto& l : vez) {
        if (!fora && grava(l.first, l.second)) continue;
        fora = true;
        ficam.push_back(std::move(l));
    }
    std::lock_guard trava(trava_);
    // A newer copy of the same run handed over meanwhile wins.
    for (auto& l : ficam) {
        bool maisNova = false;
        // The list is checked against rows Guarda added while the lock was released.
        for (const auto& [c, linha] : linhas_)
            maisNova = maisNova || (c == l.first && linha.DWN_DTINIDOWN == l.second.DWN_DTINIDOWN);
        if (!maisNova) linhas_.push_back(std::move(l));
    }
    return linhas_.size();
}

std::size_t HistoricosPendentes::Quantidade() const {
    std::lock_guard trava(trava_);
    return linhas_.size();
}

// ------------------------------------------------ The run's statistics

EstatisticaExecucao::EstatisticaExecucao(LigacaoEstatistica ligacao)
    : ligacao_(std::move(ligacao)) {}

// Kinds other than an insertion go straight to one write. An insertion tries up to ten start
// seconds. If 10:00:05 through 10:00:14 are all taken, an eleventh write at 10:00:15 passes
// nullptr, so that key violation is logged and pendente_ is set.
bool EstatisticaExecucao::BDRegistraHistoricoDownload(int tipo) {
    if (tipo != HistoricoInsere) return GravaHistorico(tipo, nullptr);
    // The row's key is the unit and the start second: a run that starts in
    // the second a previous run of the unit started (a quick failure and a
    // console request, a restart) takes the next free second.
    Historico.DWN_DTINIDOWN.milissegundo = 0;
    for (int tentativa = 0; tentativa < 10; ++tentativa) {
        bool duplicada = false;
        const bool ok = GravaHistorico(tipo, &duplicada);
        if (!duplicada) return ok;
        // Historico itself moves, so every later update of this run targets the second the
        // insertion finally took.
        Historico.DWN_DTINIDOWN = SomaSegundos(Historico.DWN_DTINIDOWN, 1);
    }
    return GravaHistorico(tipo, nullptr);
}

// Builds the SQL for the kind. An insertion writes the key, result and operation, sets every
// counter to 0 and leaves the end dates out. An update always sets operation and result, then the
// kind's own columns, then matches the key. Kinds outside the switch update only operation and
// result. The binding below must follow the placeholders' textual order.
bool EstatisticaExecucao::GravaHistorico(int tipo, bool* duplicada) {
    const THistoricoDownload& h = Historico;
    DataHora inicio = h.DWN_DTINIDOWN;
    inicio.milissegundo = 0;
    std::string sql;
    if (tipo == HistoricoInsere) {
        sql =
            "INSERT INTO DWNHISTORY (PAB_CODIGO, DWN_DTINIDOWN, DWN_RESULTADO, DWN_OPERATUAL, "
            "DWN_TIMEOUT, DWN_ARQBAIXAR, DWN_ARQBAIXADO, DWN_BYTESBAIXAR, DWN_BYTESBAIXADO, "
            "DWN_ARQCONVOGG, DWN_ARQIMPORTADO, DWN_FALHASDOWN, DWN_FALHASOGG, DWN_FALHASXML, "
            "DWN_FALHASIMP, DWN_AVDUPIMP) VALUES (?, ?, ?, ?, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)";
    } else {
        sql = "UPDATE DWNHISTORY SET DWN_OPERATUAL = ?, DWN_RESULTADO = ?";
        switch (tipo) {
            case HistoricoAContar: sql += ", DWN_ARQBAIXAR = ?, DWN_BYTESBAIXAR = ?"; break;
            case HistoricoTransferidos:
                sql += ", DWN_ARQBAIXADO = ?, DWN_BYTESBAIXADO = ?, DWN_FALHASDOWN = ?";
                break;
            case HistoricoFimTransferencia: sql += ", DWN_TIMEOUT = ?, DWN_DTFIMDOWN = ?"; break;
            case HistoricoImportados:
                sql += ", DWN_ARQCONVOGG = ?, DWN_ARQIMPORTADO = ?, DWN_FALHASOGG = ?, "
                       "DWN_FALHASXML = ?, DWN_FALHASIMP = ?, DWN_AVDUPIMP = ?";
                break;
            case HistoricoFimImportacao: sql += ", DWN_DTFIMIMP = ?"; break;
            default: break;
        }
        sql += " WHERE PAB_CODIGO = ? AND DWN_DTINIDOWN = ?";
    }
    // A complete write is not an insertion, so the else branch has already built an UPDATE here;
    // that text is replaced.
    if (tipo == HistoricoCompleto) sql = kSqlHistoricoCompleto;
    try {
        // The connection is opened at the first write and reused by every later write of the run
        // until a failure resets it.
        if (!conexao_) conexao_.emplace(Attachment::Conecta(ligacao_.Conexao()));
        Transaction tr(*conexao_);
        Statement st(tr, sql);
        unsigned i = 0;
        // The lambdas share i, so each bind takes the next placeholder in the order the calls are
        // made.
        auto inteiro = [&](std::int32_t v) { st.SetInt(i++, v); };
        auto grande = [&](std::int64_t v) { st.SetBigInt(i++, v); };
        auto data = [&](const DataHora& v) {
            if (v.Vazia())
                st.SetNull(i++);
            else
                st.SetTimestamp(i++, v);
        };
        if (tipo == HistoricoCompleto) {
            VinculaHistoricoCompleto(st, ligacao_.CodigoPABX, h);
        } else if (tipo == HistoricoInsere) {
            inteiro(ligacao_.CodigoPABX);
            data(inicio);
            inteiro(h.DWN_RESULTADO);
            inteiro(h.DWN_OPERATUAL);
        } else {
            inteiro(h.DWN_OPERATUAL);
            inteiro(h.DWN_RESULTADO);
            switch (tipo) {
                case HistoricoAContar:
                    inteiro(h.DWN_ARQBAIXAR);
                    grande(h.DWN_BYTESBAIXAR);
                    break;
                case HistoricoTransferidos:
                    inteiro(h.DWN_ARQBAIXADO);
                    grande(h.DWN_BYTESBAIXADO);
                    inteiro(h.DWN_FALHASDOWN);
                    break;
                case HistoricoFimTransferencia:
                    inteiro(h.DWN_TIMEOUT);
                    data(h.DWN_DTFIMDOWN);
                    break;
                case HistoricoImportados:
                    for (std::int32_t v : {h.DWN_ARQCONVOGG, h.DWN_ARQIMPORTADO, h.DWN_FALHASOGG,
                                           h.DWN_FALHASXML, h.DWN_FALHASIMP, h.DWN_AVDUPIMP})
                        inteiro(v);
                    break;
                case HistoricoFimImportacao: data(h.DWN_DTFIMIMP); break;
                default: break;
            }
            inteiro(ligacao_.CodigoPABX);
            data(inicio);
        }
        st.Executa();
        tr.Commit();
        // Only a complete write clears the mark. A partial update that succeeds after a failure
        // still leaves earlier values unwritten.
        if (tipo == HistoricoCompleto) pendente_ = false;
        ligacao_.ConexaoVoltou();
        return true;
    } catch (const FirebirdError& e) {
        // A duplicate key is reported only to a caller that asked for it. The connection is kept,
        // and nothing is logged or marked pending.
        if (duplicada != nullptr && e.ChaveDuplicada()) {
            *duplicada = true;
            return false;
        }
        // A broken connection is not reused; the next write opens a new one.
        conexao_.reset();
        // Marks that the row must be written whole later, by RegravaHistoricoPendente or
        // EntregaHistoricoPendente.
        pendente_ = true;
        ligacao_.Contexto.Log(LogErro, false, LinhaErroBD("DWNUPD", e, sql));
        return false;
    }
}

bool EstatisticaExecucao::FalhasNaExecucao() const {
    return Historico.DWN_FALHASDOWN > 0 || Historico.DWN_FALHASIMP > 0;
}

// The deadline is at least one second away. After each failed try, the method waits one second,
// polling the stop request every 50 ms, and gives up when that pause would end past the deadline.
// Tries therefore come at most once per second.
bool EstatisticaExecucao::RegravaHistoricoPendente() {
    if (!pendente_) return true;
    const auto fim = std::chrono::steady_clock::now() +
                     std::chrono::seconds(std::max(1, ligacao_.SegundosRegravacao));
    for (;;) {
        if (GravaHistorico(HistoricoCompleto, nullptr)) return true;
        const auto pausa = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        if (pausa > fim) return false;
        while (std::chrono::steady_clock::now() < pausa) {
            // Parar may be empty, so it is tested before the call.
            if (ligacao_.Contexto.Parar && ligacao_.Contexto.Parar()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

// Writes only this unit's pending rows. It uses GravaHistoricoCompleto's own connection rather
// than conexao_, and logs each row that lands.
void EstatisticaExecucao::GravaHistoricosPendentes() {
    if (ligacao_.Pendentes == nullptr || ligacao_.Pendentes->Quantidade() == 0) return;
    ligacao_.Pendentes->Grava(
        [this](int codigo, const THistoricoDownload& h) {
            std::string erro;
            // Returning false makes Grava stop and keep this row and the rest for a later pass.
            if (!GravaHistoricoCompleto(ligacao_.Conexao(), codigo, h, erro)) return false;
            ligacao_.Contexto.Log(LogInfo, false,
                                  "Histórico de download gravado: " +
                                      FormataDataHora(h.DWN_DTINIDOWN, "dd/mm/yyyy hh:nn:ss"));
            return true;
        },
        ligacao_.CodigoPABX);
}

// The row is handed over only after one more complete write fails. With no Pendentes, pendente_
// stays set and the row is not kept anywhere else.
void EstatisticaExecucao::EntregaHistoricoPendente() {
    if (!pendente_) return;
    // One last try here: the database may be back by now.
    if (GravaHistorico(HistoricoCompleto, nullptr)) return;
    if (ligacao_.Pendentes == nullptr) return;
    // Guarda replaces a stored copy with the same unit and start, so handing over twice keeps one
    // row.
    ligacao_.Pendentes->Guarda(ligacao_.CodigoPABX, Historico);
    // Cleared after the handover, so a second call returns at once.
    pendente_ = false;
    ligacao_.Contexto.Log(LogErro, false,
                          "Histórico de download pendente até o banco de dados voltar: " +
                              FormataDataHora(Historico.DWN_DTINIDOWN, "dd/mm/yyyy hh:nn:ss"));
}

// The stamp comes from the server's CURRENT_TIMESTAMP, on a short-lived connection of its own. A
// failure here is logged but does not set pendente_.
bool EstatisticaExecucao::BDRegistraUltimoDownload() {
    const std::string sql =
        "UPDATE PABX SET PAB_DTULTDOWN = CURRENT_TIMESTAMP WHERE PAB_CODIGO = ?";
    try {
        Attachment att = Attachment::Conecta(ligacao_.Conexao());
        Transaction tr(att);
        Statement st(tr, sql);
        st.SetInt(0, ligacao_.CodigoPABX).Executa();
        tr.Commit();
        att.Desconecta();
        return true;
    } catch (const FirebirdError& e) {
        ligacao_.Contexto.Log(LogErro, false, LinhaErroBD("UPDPBX", e, sql));
        return false;
    }
}

void EstatisticaExecucao::RegistraAContar() {
    ligacao_.Contexto.Log(LogInfo, true,
                          ligacao_.Contexto.Traduz("Bytes a baixar") + ": " +
                              std::to_string(Historico.DWN_BYTESBAIXAR));
    ligacao_.Contexto.Log(LogInfo, true,
                          ligacao_.Contexto.Traduz("Arquivos a baixar") + ": " +
                              std::to_string(Historico.DWN_ARQBAIXAR));
    // The operation moves to transferring before the write, so the HistoricoAContar update stores
    // it together with ARQBAIXAR and BYTESBAIXAR.
    Historico.DWN_OPERATUAL = OpTransferindo;
    BDRegistraHistoricoDownload(HistoricoAContar);
}

}  // namespace servico
