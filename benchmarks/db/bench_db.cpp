// Filing recordings: 2,000 rows with a 100 KB BLOB each in one transaction,
// through the database layer and through a plain loop over the client
// library's API, in the same run against the same server. The layer should
// stay within 10% of the plain loop.
//
// Needs the server that scripts/test starts (VERUZADU_FB_* variables):
//   scripts/firebird start; VERUZADU_FB_...=... build/benchmarks/db/bench_db

#include "common/db/Firebird.h"

#include <benchmark/benchmark.h>
#include <firebird/Interface.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "benchmarks/ServidorBench.h"

using namespace bd;

namespace {

// 2,000 rows × 102,400 bytes is 204,800,000 bytes written per run, on each side.
constexpr int Linhas = 2000;
constexpr std::size_t TamanhoBlob = 100 * 1024;

struct Ambiente {
    ParametrosConexao params;
    std::string arquivo;
    std::string blob;
};

// This stays empty when Prepara found no server, and both benchmarks then skip themselves.
std::optional<Ambiente>& Amb() {
    static std::optional<Ambiente> a;
    return a;
}

// The BLOB is filled once with mt19937 seed 7, so both sides write identical bytes. Only the empty
// database is created here, and each run makes its own table.
bool Prepara() {
    const auto srv = servidorbench::Le();
    if (!srv) return false;
    Ambiente a;
    a.arquivo = srv->DoProcesso("bench", ".fdb");
    a.params = srv->Parametros(a.arquivo);
    a.blob.resize(TamanhoBlob);
    std::mt19937 g(7);
    for (char& c : a.blob) c = static_cast<char>(g());
    Attachment::Cria(a.params).Desconecta();
    Amb() = std::move(a);
    return true;
}

// A fresh table per run, dropped after it, so every run writes into freed
// pages of the same file instead of growing it.
std::string NovaTabela(Attachment& att) {
    // The counter never goes back, so each run in the process gets a new name: GRV0, GRV1 and so
    // on.
    static int n = 0;
    const std::string nome = "GRV" + std::to_string(n++);
    att.Executa("CREATE TABLE " + nome + " (ID INTEGER NOT NULL, DADOS BLOB SUB_TYPE 0)");
    return nome;
}

// Creating and dropping the table are paused. The timed part is the transaction, the prepare, the
// 2,000 inserts with their BLOBs and the commit.
void BM_Camada(benchmark::State& state) {
    if (!Amb()) {
        state.SkipWithError("VERUZADU_FB_* not set");
        return;
    }
    try {
        Attachment att = Attachment::Conecta(Amb()->params);
        for (auto _ : state) {
            state.PauseTiming();
            const std::string tabela = NovaTabela(att);
            state.ResumeTiming();
            {
                Transaction tr(att);
                Statement ins(tr, "INSERT INTO " + tabela + " (ID, DADOS) VALUES (?, ?)");
                for (int i = 0; i < Linhas; ++i) ins.SetInt(0, i).SetBlob(1, Amb()->blob).Executa();
                tr.Commit();
            }
            // Once the run's statement is freed: a prepared statement keeps its table in use.
            state.PauseTiming();
            att.Executa("DROP TABLE " + tabela);
            state.ResumeTiming();
        }
    } catch (const FirebirdError& e) {
        // After a database error the counters below are still set, but the run has already been
        // marked as skipped.
        state.SkipWithError(e.what());
    }
    // kIsRate divides Linhas × iterations by the run's time, so this counter gives rows per
    // second.
    state.counters["rows/s"] = benchmark::Counter(double(Linhas) * double(state.iterations()),
                                                  benchmark::Counter::kIsRate);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * Linhas * std::int64_t(TamanhoBlob));
}

// The same work written straight against the client library.
void BM_ApiDireta(benchmark::State& state) {
    if (!Amb()) {
        state.SkipWithError("VERUZADU_FB_* not set");
        return;
    }
    using namespace Firebird;
    // ThrowStatusWrapper turns any error status into an FbException, and the catch below reports
    // it as the skip message.
    IMaster* master = fb_get_master_interface();
    IStatus* status = master->getStatus();
    ThrowStatusWrapper st(status);
    try {
        IUtil* util = master->getUtilInterface();
        IXpbBuilder* dpb = util->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
        dpb->insertString(&st, isc_dpb_user_name, Amb()->params.usuario.c_str());
        dpb->insertString(&st, isc_dpb_password, Amb()->params.senha.c_str());
        // The user, the password and a UTF8 connection character set are put in the DPB. dispose
        // frees the builder once the attach has copied its buffer.
        dpb->insertString(&st, isc_dpb_lc_ctype, "UTF8");
        IAttachment* att = master->getDispatcher()->attachDatabase(
            &st, Amb()->params.banco.c_str(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
        dpb->dispose();

        // The input message has two fields, an INTEGER for ID and a BLOB id for DADOS. Their
        // offsets are taken from the metadata instead of assumed, so alignment padding is
        // respected.
        IMetadataBuilder* mb = master->getMetadataBuilder(&st, 2);
        mb->setType(&st, 0, SQL_LONG);
        mb->setLength(&st, 0, 4);
        mb->setType(&st, 1, SQL_BLOB);
        mb->setLength(&st, 1, sizeof(ISC_QUAD));
        IMessageMetadata* meta = mb->getMetadata(&st);
        mb->release();
        std::vector<unsigned char> msg(meta->getMessageLength(&st));
        const unsigned offId = meta->getOffset(&st, 0), offBlob = meta->getOffset(&st, 1);
        // Zeroing the buffer also zeroes the NULL indicators, so both parameters are sent as not
        // NULL on every execute.
        std::memset(msg.data(), 0, msg.size());

        // This TPB asks for a writing, read-committed, record-version transaction that waits on
        // conflicts. It is used for the DDL and for the inserts alike.
        const unsigned char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed,
                                     isc_tpb_rec_version, isc_tpb_wait};
        for (auto _ : state) {
            state.PauseTiming();
            std::string tabela;
            {
                // This counter is separate from NovaTabela's, and the names start with API, so the
                // two sides never share a table name.
                static int n = 0;
                tabela = "API" + std::to_string(n++);
                ITransaction* ddl = att->startTransaction(&st, sizeof tpb, tpb);
                att->execute(
                    &st, ddl, 0,
                    ("CREATE TABLE " + tabela + " (ID INTEGER NOT NULL, DADOS BLOB SUB_TYPE 0)")
                        .c_str(),
                    3, nullptr, nullptr, nullptr, nullptr);
                ddl->commit(&st);
            }
            state.ResumeTiming();
            ITransaction* tr = att->startTransaction(&st, sizeof tpb, tpb);
            const std::string sql = "INSERT INTO " + tabela + " (ID, DADOS) VALUES (?, ?)";
            // The statement is prepared inside the timed part, as the layer's Statement is, so
            // both sides pay for one prepare per run.
            IStatement* ins = att->prepare(&st, tr, 0, sql.c_str(), 3, 0);
            for (int i = 0; i < Linhas; ++i) {
                ISC_QUAD id{};
                // Each row gets a new BLOB, and createBlob writes its id into id. That id is then
                // copied into the message.
                IBlob* blob = att->createBlob(&st, tr, &id, 0, nullptr);
                const char* p = Amb()->blob.data();
                std::size_t resta = Amb()->blob.size();
                while (resta > 0) {
                    // A segment is at most 65,535 bytes. A 102,400-byte BLOB therefore goes in as
                    // 65,535 + 36,865.
                    const unsigned n = unsigned(std::min<std::size_t>(resta, 65535));
                    blob->putSegment(&st, n, p);
                    p += n;
                    resta -= n;
                }
                blob->close(&st);
                const ISC_LONG valor = i;
                std::memcpy(&msg[offId], &valor, sizeof valor);
                std::memcpy(&msg[offBlob], &id, sizeof id);
                ins->execute(&st, tr, meta, msg.data(), nullptr, nullptr);
            }
            // The statement is freed before the DROP below, for the same reason given in
            // BM_Camada.
            ins->free(&st);
            tr->commit(&st);
            state.PauseTiming();
            {
                ITransaction* ddl = att->startTransaction(&st, sizeof tpb, tpb);
                att->execute(&st, ddl, 0, ("DROP TABLE " + tabela).c_str(), 3, nullptr, nullptr,
                             nullptr, nullptr);
                ddl->commit(&st);
            }
            state.ResumeTiming();
        }
        meta->release();
        att->detach(&st);
    } catch (const FbException& e) {
        char texto[512];
        master->getUtilInterface()->formatStatus(texto, sizeof texto, e.getStatus());
        state.SkipWithError(texto);
    }
    // The status is disposed on both paths, after a success and after an exception.
    status->dispose();
    state.counters["rows/s"] = benchmark::Counter(double(Linhas) * double(state.iterations()),
                                                  benchmark::Counter::kIsRate);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * Linhas * std::int64_t(TamanhoBlob));
}

// Several runs of each, interleaved (see main), so the server's warm-up and
// the disk's moods fall on both sides alike; compare the medians.
BENCHMARK(BM_ApiDireta)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseRealTime();
BENCHMARK(BM_Camada)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();

}  // namespace

// The interleaving flag is inserted right after the program name, ahead of the user's own
// arguments, so the repetitions of the two benchmarks are run in a random interleaved order.
int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    std::string intercala = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, intercala.data());
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    bool pronto = false;
    try {
        // A server error here ends the program with 1. A missing environment gives false instead,
        // and then the benchmarks still run and each skips itself.
        pronto = Prepara();
    } catch (const FirebirdError& e) {
        std::fprintf(stderr, "bench_db: %s\n", e.what());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The database is dropped only if Prepara created it.
    if (pronto) {
        try {
            Attachment::Conecta(Amb()->params).ApagaBanco();
        } catch (const FirebirdError& e) {
            std::fprintf(stderr, "bench_db: %s\n", e.what());
        }
    }
    return 0;
}
