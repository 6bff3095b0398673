/*
 * Wraps the Firebird client's object API in owning objects, from the process-wide master and
 * provider through Attachment, Transaction, Statement and Cursor, with Linha decoding one row's
 * message buffer by the server's metadata. Each call to the server runs inside a ChamadaVigiada
 * scope for the connection's watcher. Failures are checked through a Status object and thrown as
 * FirebirdError. Statement errors are rethrown with the SQL text attached, or with the secret
 * masked. A watched Conecta runs its attach on a detached thread through ExecutaComLimite, so the
 * caller can give up on a silent server while that thread later detaches the late connection.
 */
#include "common/db/Firebird.h"

#include <atomic>

#include "common/db/FirebirdInterno.h"
#include "common/Texto.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <istream>
#include <mutex>
#include <ostream>
#include <thread>
#include <variant>
#include <vector>

using namespace comum;

namespace bd {

using namespace Firebird;
using fbinterno::ChamadaVigiada;
using fbinterno::Status;
using namespace fbinterno::valores;

namespace fbinterno {

IMaster* Master() {
    // Function-local statics are initialised once, even when the first calls race, so every caller
    // shares the same master, util and dispatcher.
    static IMaster* master = fb_get_master_interface();
    return master;
}

IUtil* Util() {
    static IUtil* util = Master()->getUtilInterface();
    return util;
}

IProvider* Provedor() {
    static IProvider* provedor = Master()->getDispatcher();
    return provedor;
}

}  // namespace fbinterno

std::string MontaStringConexao(std::string_view servidor, int porta,
                               std::string_view caminhoOuAlias) {
    std::string s(servidor);
    // For example ("db1", 3051, "x") gives "db1/3051:x", while ports 0 and 3050 give "db1:x".
    if (porta != 0 && porta != 3050) s += "/" + std::to_string(porta);
    s += ":";
    s += caminhoOuAlias;
    return s;
}

// ---------------------------------------------------------------- Attachment

namespace {
std::atomic<int> tempoLimiteConexaoPadrao{30};
}  // namespace

int TempoLimiteConexaoPadrao() { return tempoLimiteConexaoPadrao; }
void DefineTempoLimiteConexaoPadrao(int segundos) {
    // Zero or negative seconds fall back to 30, so a connect always has a positive timeout.
    tempoLimiteConexaoPadrao = segundos > 0 ? segundos : 30;
}

namespace {

// The builder is owned from its creation on, so a failed insert leaks nothing.
fbinterno::Xpb NovoDpb(Status& st, const ParametrosConexao& p) {
    fbinterno::Xpb dpb(st, IXpbBuilder::DPB);
    if (!p.usuario.empty()) dpb->insertString(st.Ptr(), isc_dpb_user_name, p.usuario.c_str());
    if (!p.senha.empty()) dpb->insertString(st.Ptr(), isc_dpb_password, p.senha.c_str());
    dpb->insertString(st.Ptr(), isc_dpb_lc_ctype, "UTF8");
    dpb->insertInt(st.Ptr(), isc_dpb_sql_dialect, 3);
    dpb->insertInt(st.Ptr(), isc_dpb_connect_timeout,
                   p.tempoLimiteConexao > 0 ? p.tempoLimiteConexao : TempoLimiteConexaoPadrao());
    st.Verifica();
    return dpb;
}

// Counts calls whose detached thread has not finished yet: raised before the thread starts and
// lowered as the thread's last step.
std::atomic<int> ataquesPendentes{0};

// State shared by a call made on a thread of its own and its caller.
struct ChamadaLimitada {
    // Shared through a shared_ptr, so it stays alive for whichever side finishes last, the caller
    // or the thread.
    std::mutex mutex;
    std::condition_variable cv;
    bool fim = false;
    // Set by the caller under the mutex; once set, the thread keeps no error and runs the cleanup
    // itself.
    bool abandonado = false;  // the caller gave up: the thread cleans up
    std::optional<FirebirdError> erro;
};

IAttachment* ConectaComLimite(const std::string& banco, std::vector<unsigned char> dpb,
                              const VigiaComandos& vigia) {
    // The slot is shared with the thread, which may write it after this frame has thrown and is
    // gone.
    auto att = std::make_shared<IAttachment*>(nullptr);
    ExecutaComLimite(
        banco, vigia,
        [att, banco, dpb = std::move(dpb)] {
            Status st;
            IAttachment* a = fbinterno::Provedor()->attachDatabase(
                st.Ptr(), banco.c_str(), unsigned(dpb.size()), dpb.data());
            // A failed attach leaves the slot null, so an abandon handler finds nothing to detach.
            if (st.Falhou()) a = nullptr;
            st.Verifica();
            *att = a;
        },
        [att] {
            // Abandoned before any handle came back: nothing to free.
            if (!*att) return;
            Status st;
            (*att)->detach(st.Ptr());
            // A failed detach still drops the client's reference to the handle.
            if (st.Falhou()) (*att)->release();
        });
    // Only reached when the thread set `fim`; the mutex makes its write of the slot visible here.
    return *att;
}

}  // namespace

int AtaquesPendentes() { return ataquesPendentes; }

void ExecutaComLimite(const std::string& alvo, const VigiaComandos& vigia,
                      std::function<void()> trabalho, std::function<void()> aoAbandonar) {
    auto a = std::make_shared<ChamadaLimitada>();
    ++ataquesPendentes;
    try {
        std::thread([a, trabalho = std::move(trabalho), aoAbandonar = std::move(aoAbandonar)] {
            // Errors are caught on the thread because an exception escaping a std::thread body
            // would call std::terminate.
            std::optional<FirebirdError> erro;
            try {
                trabalho();
            } catch (const FirebirdError& e) {
                erro = e;
            } catch (const std::exception& e) {
                erro = FirebirdError({}, e.what());
            }
            bool abandonado;
            {
                std::lock_guard lk(a->mutex);
                // Whether the caller gave up is decided under the mutex, so exactly one side
                // handles the outcome: either the caller reads `erro`, or this thread runs
                // `aoAbandonar`.
                abandonado = a->abandonado;
                if (!abandonado) a->erro = std::move(erro);
                a->fim = true;
            }
            a->cv.notify_all();
            // Runs outside the lock: the cleanup may itself block on the server.
            if (abandonado && aoAbandonar) aoAbandonar();
            --ataquesPendentes;
        }).detach();
    } catch (...) {
        --ataquesPendentes;
        throw;
    }
    // The limit is read again while waiting: a watcher brought forward (a
    // stop) ends the wait too.
    const auto inicio = std::chrono::steady_clock::now();
    std::unique_lock lk(a->mutex);
    while (!a->fim) {
        // The deadline is rebuilt from the watcher's current limit on each pass.
        const auto prazo = inicio + vigia.Limite();
        const auto agora = std::chrono::steady_clock::now();
        if (agora >= prazo) {
            // Marked while the lock is held, so the thread then sees it; the unique_lock is
            // released as the exception unwinds.
            a->abandonado = true;
            const auto segundos =
                std::chrono::duration_cast<std::chrono::seconds>(agora - inicio).count();
            throw FirebirdError({fbcodigo::NetworkError},
                                "Unable to complete network request to " + alvo +
                                    ": no answer from the server within " +
                                    std::to_string(segundos) + " s");
        }
        // Waking at least every 100 ms lets a lowered limit take effect: with a 5 s limit cut to 1
        // s at 2 s elapsed, the next wake throws reporting 2 s.
        a->cv.wait_until(lk, std::min(prazo, agora + std::chrono::milliseconds(100)));
    }
    // The thread's failure, captured while the caller still waited, is rethrown here.
    if (a->erro) throw *a->erro;
}

Attachment Attachment::Conecta(const ParametrosConexao& p) {
    Status st;
    fbinterno::Xpb dpb = NovoDpb(st, p);
    if (p.vigia) {
        const auto* inicio = dpb->getBuffer(st.Ptr());
        // The DPB bytes are copied, because the builder dies with this frame while the attach
        // thread may outlive it.
        std::vector<unsigned char> bloco(inicio, inicio + dpb->getBufferLength(st.Ptr()));
        st.Verifica();
        return Attachment(ConectaComLimite(p.banco, std::move(bloco), *p.vigia), p.vigia);
    }
    // Without a watcher the call blocks until the server answers or the DPB's connect timeout ends
    // it.
    IAttachment* att = fbinterno::Provedor()->attachDatabase(
        st.Ptr(), p.banco.c_str(), dpb->getBufferLength(st.Ptr()), dpb->getBuffer(st.Ptr()));
    st.Verifica();
    return Attachment(att, nullptr);
}

Attachment Attachment::Cria(const ParametrosConexao& p, std::string_view charsetPadrao,
                            int tamanhoPagina) {
    Status st;
    fbinterno::Xpb dpb = NovoDpb(st, p);
    // Page size and default character set are added on top of the items every attachment gets.
    dpb->insertInt(st.Ptr(), isc_dpb_page_size, tamanhoPagina);
    dpb->insertString(st.Ptr(), isc_dpb_set_db_charset, std::string(charsetPadrao).c_str());
    st.Verifica();
    IAttachment* att = fbinterno::Provedor()->createDatabase(
        st.Ptr(), p.banco.c_str(), dpb->getBufferLength(st.Ptr()), dpb->getBuffer(st.Ptr()));
    st.Verifica();
    return Attachment(att, p.vigia);
}

Attachment::Attachment(Attachment&& o) noexcept
    : att_(o.att_), vigia_(std::move(o.vigia_)), desconectada_(o.desconectada_) {
    // The source is left empty, so its destructor neither detaches nor releases anything.
    o.att_ = nullptr;
    o.desconectada_ = nullptr;
}

void Attachment::SoltaDesconectada() noexcept {
    if (desconectada_) desconectada_->release();
    desconectada_ = nullptr;
}

Attachment& Attachment::operator=(Attachment&& o) noexcept {
    if (this != &o) {
        // The current connection is detached first; its errors are swallowed to keep the operator
        // noexcept.
        try {
            Desconecta();
        } catch (const FirebirdError&) {
        }
        // Frees any handle kept from the old connection before taking the other object's handle.
        SoltaDesconectada();
        att_ = o.att_;
        vigia_ = std::move(o.vigia_);
        desconectada_ = o.desconectada_;
        o.att_ = nullptr;
        o.desconectada_ = nullptr;
    }
    return *this;
}

Attachment::~Attachment() {
    try {
        Desconecta();
    } catch (const FirebirdError&) {
    }
    SoltaDesconectada();
}

void Attachment::Desconecta() {
    if (!att_) return;
    IAttachment* att = att_;
    // Cleared before the detach, so a throw still leaves this object detached and a second call
    // returns at once.
    att_ = nullptr;
    // An extra reference keeps the watched handle valid for what was made from it; the check takes
    // that reference at most once.
    if (vigia_ && !desconectada_) {
        att->addRef();
        desconectada_ = att;
    }
    Status st;
    {
        ChamadaVigiada v(vigia_.get(), att);
        att->detach(st.Ptr());
    }
    // The reference is released on failure before the error is thrown, so the handle is not kept.
    if (st.Falhou()) {
        // A lost connection cannot detach; the handle is released all the same.
        att->release();
        st.Verifica();
    }
}

void Attachment::ApagaBanco() {
    if (!att_) throw ErroUso("ApagaBanco: not attached");
    Status st;
    {
        ChamadaVigiada v(vigia_.get(), att_);
        att_->dropDatabase(st.Ptr());
    }
    st.Verifica();
    // Cleared only after a successful drop; on failure the destructor still detaches.
    att_ = nullptr;
}

std::uint64_t Attachment::Executa(std::string_view sql, const TextoSecreto& segredo) {
    // If the statement throws, the transaction's destructor rolls it back.
    Transaction tr(*this);
    std::uint64_t n = tr.Executa(sql, segredo);
    tr.Commit();
    return n;
}

std::string Attachment::NomeArquivoServidor() {
    Transaction tr(*this, true);
    Statement st(tr, "SELECT MON$DATABASE_NAME FROM MON$DATABASE");
    Cursor c = st.Abre();
    if (!c.Proxima()) throw ErroUso("MON$DATABASE returned no row");
    std::string nome = c.GetText(0);
    while (!nome.empty() && nome.back() == ' ') nome.pop_back();
    return nome;
}

int Attachment::ContaConexoesUsuarios() {
    // A new transaction takes a new snapshot of the monitoring tables.
    Transaction tr(*this, true);
    Statement st(tr, "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0");
    Cursor c = st.Abre();
    c.Proxima();
    // COUNT(*) arrives as BIGINT and is narrowed to int.
    return int(c.GetBigInt(0));
}

// --------------------------------------------------------------- Transaction

Transaction::Transaction(Attachment& att, bool somenteLeitura, Isolamento isolamento,
                         int esperaTrava)
    : att_(att.Interface()), vigia_(att.Vigia()) {
    // A detached or moved-from Attachment has a null handle.
    if (!att_) throw ErroUso("Transaction: not attached");
    const unsigned char modo =
        static_cast<unsigned char>(somenteLeitura ? isc_tpb_read : isc_tpb_write);
    // The TPB starts with its version byte, followed by the access mode.
    std::vector<unsigned char> tpb{isc_tpb_version3, modo};
    if (isolamento == Isolamento::Instantaneo) {
        // Snapshot: the whole transaction reads one view fixed at its start.
        tpb.push_back(isc_tpb_concurrency);
    } else {
        tpb.push_back(isc_tpb_read_committed);
        // Read committed with record versions reads the latest committed version instead of
        // waiting on uncommitted writers.
        tpb.push_back(isc_tpb_rec_version);
    }
    tpb.push_back(isc_tpb_wait);
    if (esperaTrava > 0) {
        // The value's length, then the value, least significant byte first.
        const auto v = static_cast<std::uint32_t>(esperaTrava);
        // esperaTrava 10 appends lock_timeout, 4, 10, 0, 0, 0.
        tpb.insert(tpb.end(),
                   {static_cast<unsigned char>(isc_tpb_lock_timeout), 4,
                    static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                    static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)});
    }
    Status st;
    // The watcher scope spans the rest of the constructor, Verifica included.
    ChamadaVigiada v(vigia_.get(), att_);
    tr_ = att_->startTransaction(st.Ptr(), static_cast<unsigned>(tpb.size()), tpb.data());
    st.Verifica();
}

Transaction::~Transaction() {
    if (tr_) {
        try {
            // Errors are swallowed: a destructor must not throw.
            Rollback();
        } catch (const FirebirdError&) {
        }
    }
}

Firebird::ITransaction* Transaction::Interface() const {
    // Makes Commit, CommitRetaining and statements on an ended transaction throw ErroUso.
    if (!tr_) throw ErroUso("transaction already ended");
    return tr_;
}

void Transaction::Commit() {
    Status st;
    {
        ChamadaVigiada v(vigia_.get(), att_);
        Interface()->commit(st.Ptr());
    }
    st.Verifica();
    // Cleared only after success, so after a failed commit the transaction stays active and the
    // destructor rolls it back.
    tr_ = nullptr;
}

void Transaction::CommitRetaining() {
    Status st;
    {
        ChamadaVigiada v(vigia_.get(), att_);
        Interface()->commitRetaining(st.Ptr());
    }
    st.Verifica();
}

void Transaction::Rollback() {
    if (!tr_) return;
    ITransaction* tr = tr_;
    // Cleared first, so a failed rollback is never retried and the handle is released on the error
    // path.
    tr_ = nullptr;
    Status st;
    {
        ChamadaVigiada v(vigia_.get(), att_);
        tr->rollback(st.Ptr());
    }
    if (st.Falhou()) {
        tr->release();
        st.Verifica();
    }
}

std::uint64_t Transaction::Executa(std::string_view sql, const TextoSecreto& segredo) {
    Statement st(*this, sql, segredo);
    return st.Executa();
}

// ---------------------------------------------------------------------- Linha

void Linha::Descreve(IMessageMetadata* meta) {
    meta_ = meta;
    buffer_.clear();
    if (meta_) {
        Status st;
        const unsigned tamanho = meta_->getMessageLength(st.Ptr());
        st.Verifica();
        // The buffer is zero-filled to the message length; without metadata it stays empty and
        // NumeroColunas gives 0.
        buffer_.assign(tamanho, 0);
    }
}

unsigned Linha::NumeroColunas() const {
    if (!meta_) return 0;
    Status st;
    const unsigned n = meta_->getCount(st.Ptr());
    st.Verifica();
    return n;
}

std::string Linha::NomeColuna(unsigned i) const {
    Status st;
    const char* nome = meta_ ? meta_->getAlias(st.Ptr(), i) : nullptr;
    st.Verifica();
    return nome ? nome : "";
}

int Linha::IndiceColuna(std::string_view nome) const {
    // Both sides are upper-cased; with duplicate aliases the first index wins.
    const std::string procurado = Maiusculas(nome);
    const unsigned n = NumeroColunas();
    for (unsigned i = 0; i < n; ++i)
        if (Maiusculas(NomeColuna(i)) == procurado) return int(i);
    return -1;
}

const unsigned char* Linha::Campo(unsigned i, unsigned& tipo) const {
    // Both a missing description and an index past the last column throw ErroUso.
    if (!meta_ || i >= NumeroColunas())
        throw ErroUso("column " + std::to_string(i) + " does not exist");
    Status st;
    const unsigned nulo = meta_->getNullOffset(st.Ptr(), i);
    const unsigned deslocamento = meta_->getOffset(st.Ptr(), i);
    // Clearing bit 0 drops the nullable flag, so nullable and non-nullable columns share one type
    // code.
    tipo = meta_->getType(st.Ptr(), i) & ~1u;
    st.Verifica();
    // A non-zero null indicator means NULL, which callers turn into their empty value.
    if (Le<short>(&buffer_[nulo]) != 0) return nullptr;
    return &buffer_[deslocamento];
}

bool Linha::IsNull(unsigned i) const {
    unsigned tipo;
    return Campo(i, tipo) == nullptr;
}

std::int64_t Linha::GetBigInt(unsigned i) const {
    unsigned tipo;
    const unsigned char* p = Campo(i, tipo);
    if (!p) return 0;
    Status st;
    const int escala = meta_->getScale(st.Ptr(), i);
    std::int64_t v;
    switch (tipo) {
        case SQL_SHORT: v = Le<std::int16_t>(p); break;
        case SQL_LONG: v = Le<std::int32_t>(p); break;
        case SQL_INT64: v = Le<std::int64_t>(p); break;
        // TRUE reads as 1 and FALSE as 0.
        case SQL_BOOLEAN: v = *p ? 1 : 0; break;
        // Floating values are rounded half away from zero: 2.5 gives 3.
        case SQL_FLOAT: return std::llround(Le<float>(p));
        case SQL_DOUBLE:
        case SQL_D_FLOAT: return std::llround(Le<double>(p));
        case SQL_TEXT:
        case SQL_VARYING: {
            const std::string s = GetText(i);
            try {
                // std::stoll skips leading blanks and stops at the first non-digit, so "12x" gives
                // 12, while "x" throws ErroUso.
                return std::stoll(s);
            } catch (const std::exception&) {
                throw ErroUso("column " + std::to_string(i) + " is not a number: \"" + s + "\"");
            }
        }
        default: throw ErroUso("column " + std::to_string(i) + " is not an integer");
    }
    // Scaled values are cut toward zero: 12345 at scale -3 (12.345) gives 12, and -12345 gives
    // -12.
    if (escala < 0) v /= Potencia10(-escala);
    return v;
}

// The 64-bit value is converted modulo 2^32, so 4294967297 reads as 1.
std::int32_t Linha::GetInt(unsigned i) const { return std::int32_t(GetBigInt(i)); }

std::int16_t Linha::GetSmallInt(unsigned i) const { return std::int16_t(GetBigInt(i)); }

double Linha::GetDouble(unsigned i) const {
    unsigned tipo;
    const unsigned char* p = Campo(i, tipo);
    if (!p) return 0;
    switch (tipo) {
        case SQL_FLOAT: return Le<float>(p);
        case SQL_DOUBLE:
        case SQL_D_FLOAT: return Le<double>(p);
        default: break;
    }
    Status st;
    const int escala = meta_->getScale(st.Ptr(), i);
    std::int64_t bruto;
    switch (tipo) {
        case SQL_SHORT: bruto = Le<std::int16_t>(p); break;
        case SQL_LONG: bruto = Le<std::int32_t>(p); break;
        case SQL_INT64: bruto = Le<std::int64_t>(p); break;
        // Other types go through their text form, where std::stod throws std::invalid_argument on
        // text that is not a number.
        default: return std::stod(GetText(i));
    }
    // For example 12345 at scale -2 gives 123.45.
    return double(bruto) * std::pow(10.0, escala);
}

DataHora Linha::GetTimestamp(unsigned i) const {
    unsigned tipo;
    const unsigned char* p = Campo(i, tipo);
    if (!p) return {};
    switch (tipo) {
        case SQL_TIMESTAMP: {
            const auto ts = Le<ISC_TIMESTAMP>(p);
            DataHora d = DeData(ts.timestamp_date);
            DeHora(ts.timestamp_time, d);
            return d;
        }
        // A DATE gives only the date part; a TIME fills only the time of an empty DataHora.
        case SQL_TYPE_DATE: return DeData(Le<ISC_DATE>(p));
        case SQL_TYPE_TIME: {
            DataHora d;
            DeHora(Le<ISC_TIME>(p), d);
            return d;
        }
        default: throw ErroUso("column " + std::to_string(i) + " is not a date or time");
    }
}

BlobId Linha::GetBlobId(unsigned i) const {
    unsigned tipo;
    const unsigned char* p = Campo(i, tipo);
    if (!p) return {};
    // SQL_QUAD also holds a BLOB id, so it is accepted as well.
    if (tipo != SQL_BLOB && tipo != SQL_QUAD)
        throw ErroUso("column " + std::to_string(i) + " is not a BLOB");
    return ParaBlobId(Le<ISC_QUAD>(p));
}

std::string Linha::GetText(unsigned i) const {
    unsigned tipo;
    const unsigned char* p = Campo(i, tipo);
    if (!p) return {};
    Status st;
    switch (tipo) {
        case SQL_VARYING: {
            // A VARCHAR's first two bytes hold its byte length; the text follows them.
            const auto n = Le<std::uint16_t>(p);
            return std::string(reinterpret_cast<const char*>(p + 2), n);
        }
        case SQL_TEXT: {
            // The byte width comes from the metadata, not from the number of characters.
            const unsigned n = meta_->getLength(st.Ptr(), i);
            std::string s(reinterpret_cast<const char*>(p), n);
            // CHAR columns come padded to their byte width.
            while (!s.empty() && s.back() == ' ') s.pop_back();
            return s;
        }
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64: {
            const int escala = meta_->getScale(st.Ptr(), i);
            std::int64_t v = tipo == SQL_SHORT  ? Le<std::int16_t>(p)
                             : tipo == SQL_LONG ? Le<std::int32_t>(p)
                                                : Le<std::int64_t>(p);
            if (escala >= 0) return std::to_string(v);
            const std::int64_t divisor = Potencia10(-escala);
            std::string inteiro = std::to_string(v / divisor);
            // C++ division loses the sign when the integer part is 0: -5 at scale -2 gives "-0"
            // followed by "05", which reads "-0.05".
            if (v < 0 && v / divisor == 0) inteiro = "-0";
            std::string frac = std::to_string(std::llabs(v % divisor));
            // The fraction is padded to the scale's width: 12305 at scale -2 gives "123" and "05".
            frac.insert(0, std::size_t(-escala) - frac.size(), '0');
            return inteiro + "." + frac;
        }
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_D_FLOAT: {
            char buf[64];
            // With %.15g, up to 15 significant digits are kept and trailing zeros are dropped.
            std::snprintf(buf, sizeof buf, "%.15g", GetDouble(i));
            return buf;
        }
        case SQL_BOOLEAN: return *p ? "true" : "false";
        case SQL_TIMESTAMP: return FormataDataHora(GetTimestamp(i), "yyyy-mm-dd hh:nn:ss");
        case SQL_TYPE_DATE: return FormataDataHora(GetTimestamp(i), "yyyy-mm-dd");
        case SQL_TYPE_TIME: return FormataDataHora(GetTimestamp(i), "hh:nn:ss");
        case SQL_BLOB: return ReadBlob(i);
        default: throw ErroUso("column " + std::to_string(i) + " has a type without a text form");
    }
}

// ------------------------------------------------------------------ Statement

Statement::Statement(Transaction& tr, std::string_view sql, const TextoSecreto& segredo)
    : Linha(tr), sql_(sql), segredo_(segredo.valor) {
    Status st;
    {
        ChamadaVigiada v(tr.Vigia(), tr.InterfaceConexao());
        // Prepared in dialect 3, with metadata fetched in the same round trip.
        st_ =
            tr.InterfaceConexao()->prepare(st.Ptr(), tr.Interface(), unsigned(sql_.size()),
                                           sql_.c_str(), 3, IStatement::PREPARE_PREFETCH_METADATA);
    }
    if (st.Falhou()) {
        try {
            st.Verifica();
        } catch (const FirebirdError& e) {
            // A prepare error carries the SQL text, or has its secret masked.
            throw ComSql(e);
        }
    }
    try {
        metaEntradaOriginal_ = st_->getInputMetadata(st.Ptr());
        st.Verifica();
        metaSaida_ = st_->getOutputMetadata(st.Ptr());
        st.Verifica();
        temCursor_ = (st_->getFlags(st.Ptr()) & IStatement::FLAG_HAS_CURSOR) != 0;
        parametros_.resize(metaEntradaOriginal_->getCount(st.Ptr()));
        const unsigned colunas = metaSaida_->getCount(st.Ptr());
        st.Verifica();
        // meta_ is set only for statements with output columns; Executa relies on that to decide
        // whether it expects output.
        if (colunas > 0) Descreve(metaSaida_);
    } catch (...) {
        // The destructor does not run for a half-built object.
        Libera();
        throw;
    }
}

Statement::~Statement() { Libera(); }

void Statement::Libera() noexcept {
    for (IMessageMetadata** m : {&metaEntrada_, &metaEntradaOriginal_, &metaSaida_}) {
        if (*m) (*m)->release();
        *m = nullptr;
    }
    if (st_) {
        Status st;
        ChamadaVigiada v(tr_.Vigia(), tr_.InterfaceConexao());
        st_->free(st.Ptr());
        // A failed free still drops the client's reference to the handle.
        if (st.Falhou()) st_->release();
        st_ = nullptr;
    }
}

FirebirdError Statement::ComSql(const FirebirdError& e) const {
    if (segredo_.empty())
        return FirebirdError(e.Codigos(), std::string(e.what()) + " (" + sql_ + ")");
    // The server may quote a piece of the text back: mask the secret there too.
    std::string msg = e.what();
    // After each replacement the search resumes past the six-character mask: with the secret
    // "abc", "x abc y abc" becomes "x ****** y ******".
    for (std::size_t pos = 0; (pos = msg.find(segredo_, pos)) != std::string::npos; pos += 6)
        msg.replace(pos, segredo_.size(), "******");
    return FirebirdError(e.Codigos(), msg + " (statement text withheld: it carries a secret)");
}

std::uint64_t Statement::Executa() {
    // A statement with a result set must go through Abre, which gives a Cursor.
    if (temCursor_)
        throw ErroUso("Executa on a statement with a result set; use Abre (" + sql_ + ")");
    try {
        MontaEntrada();
        Status st;
        // EXECUTE PROCEDURE and RETURNING write their values into buffer_, where Linha reads them.
        const bool temSaida = meta_ != nullptr;
        ChamadaVigiada v(tr_.Vigia(), tr_.InterfaceConexao());
        st_->execute(st.Ptr(), tr_.Interface(), metaEntrada_,
                     entrada_.empty() ? nullptr : entrada_.data(), temSaida ? metaSaida_ : nullptr,
                     temSaida ? buffer_.data() : nullptr);
        st.Verifica();
        const std::uint64_t n = st_->getAffectedRecords(st.Ptr());
        st.Verifica();
        return n;
    } catch (const FirebirdError& e) {
        // Errors of both MontaEntrada and execute are rethrown with the statement attached.
        throw ComSql(e);
    }
}

Cursor Statement::Abre() {
    if (!temCursor_)
        throw ErroUso(segredo_.empty() ? "Abre on a statement without a result set (" + sql_ + ")"
                                       : "Abre on a statement without a result set");
    try {
        MontaEntrada();
        Status st;
        ChamadaVigiada v(tr_.Vigia(), tr_.InterfaceConexao());
        IResultSet* rs =
            st_->openCursor(st.Ptr(), tr_.Interface(), metaEntrada_,
                            entrada_.empty() ? nullptr : entrada_.data(), metaSaida_, 0);
        st.Verifica();
        return Cursor(*this, rs);
    } catch (const FirebirdError& e) {
        throw ComSql(e);
    }
}

// --------------------------------------------------------------------- Cursor

Cursor::Cursor(Statement& st, IResultSet* rs) : Linha(st.tr_), st_(&st), rs_(rs) {
    // The cursor gets its own buffer, laid out by the statement's output metadata.
    Descreve(st.metaSaida_);
}

Cursor::Cursor(Cursor&& o) noexcept : Linha(o.tr_), st_(o.st_), rs_(o.rs_) {
    meta_ = o.meta_;
    buffer_ = std::move(o.buffer_);
    // Only the new object keeps the result set, so only one of the two closes it.
    o.rs_ = nullptr;
}

Cursor::~Cursor() {
    try {
        Fecha();
    } catch (const FirebirdError&) {
    }
}

bool Cursor::Proxima() {
    // After Fecha, or on a moved-from cursor, returns false.
    if (!rs_) return false;
    Status st;
    int r;
    {
        ChamadaVigiada v(tr_.Vigia(), tr_.InterfaceConexao());
        r = rs_->fetchNext(st.Ptr(), buffer_.data());
    }
    if (st.Falhou()) {
        try {
            st.Verifica();
        } catch (const FirebirdError& e) {
            throw st_->ComSql(e);
        }
    }
    // Any result other than RESULT_OK, such as RESULT_NO_DATA at the end, gives false.
    return r == IStatus::RESULT_OK;
}

void Cursor::Fecha() {
    if (!rs_) return;
    IResultSet* rs = rs_;
    // Cleared first, so a failed close is never retried; on failure the handle is released
    // instead.
    rs_ = nullptr;
    Status st;
    {
        ChamadaVigiada v(tr_.Vigia(), tr_.InterfaceConexao());
        rs->close(st.Ptr());
    }
    if (st.Falhou()) {
        rs->release();
        st.Verifica();
    }
}

}  // namespace bd
