// BLOBs: written and read in segments, and the BLOB columns of a row.
#include "common/db/Firebird.h"

#include "common/db/FirebirdInterno.h"

#include <cstring>
#include <functional>
#include <istream>
#include <ostream>

namespace bd {

using namespace Firebird;
using fbinterno::ChamadaVigiada;
using fbinterno::Status;
using namespace fbinterno::valores;

// ---------------------------------------------------------------------- BLOBs

BlobWriter::BlobWriter(Transaction& tr) : att_(tr.InterfaceConexao()), vigia_(tr.Vigia()) {
    // The server creates the BLOB inside this transaction's attachment and fills id with its
    // identifier. The identifier is kept in id_ so that Fecha can return it for binding as a
    // parameter. The watch guard covers only the create call.
    Status st;
    ISC_QUAD id{};
    ChamadaVigiada v(vigia_, att_);
    blob_ = tr.InterfaceConexao()->createBlob(st.Ptr(), tr.Interface(), &id, 0, nullptr);
    st.Verifica();
    id_ = ParaBlobId(id);
}

// A writer destroyed without a successful Fecha cancels its BLOB, so the partial content is
// discarded. release is called only when cancel fails, because a successful cancel frees the
// interface itself.
BlobWriter::~BlobWriter() {
    if (blob_) {
        Status st;
        ChamadaVigiada v(vigia_, att_);
        blob_->cancel(st.Ptr());
        if (st.Falhou()) blob_->release();
    }
}

// Data goes out in segments of at most TamanhoSegmentoBlob bytes. With 2.5 times that size, three
// putSegment calls send one full segment, another full one and a half one. A size of zero sends
// nothing. Each segment has its own watch guard.
void BlobWriter::Escreve(const void* dados, std::size_t tamanho) {
    if (!blob_) throw ErroUso("BLOB already closed");
    Status st;
    auto p = static_cast<const unsigned char*>(dados);
    while (tamanho > 0) {
        const unsigned n = unsigned(std::min(tamanho, TamanhoSegmentoBlob));
        ChamadaVigiada v(vigia_, att_);
        blob_->putSegment(st.Ptr(), n, p);
        st.Verifica();
        p += n;
        tamanho -= n;
    }
}

BlobId BlobWriter::Fecha() {
    if (!blob_) throw ErroUso("BLOB already closed");
    Status st;
    {
        // The block ends the watch guard before Verifica can throw.
        ChamadaVigiada v(vigia_, att_);
        blob_->close(st.Ptr());
    }
    st.Verifica();
    // This runs only after a successful close, so the destructor will not cancel the BLOB. After a
    // failed close, blob_ stays set and the destructor cancels it.
    blob_ = nullptr;
    return id_;
}

BlobReader::BlobReader(Transaction& tr, BlobId id)
    : att_(tr.InterfaceConexao()), vigia_(tr.Vigia()) {
    Status st;
    ISC_QUAD q = ParaQuad(id);
    // The BLOB named by id is opened in this transaction for reading.
    ChamadaVigiada v(vigia_, att_);
    blob_ = tr.InterfaceConexao()->openBlob(st.Ptr(), tr.Interface(), &q, 0, nullptr);
    st.Verifica();
}

BlobReader::~BlobReader() {
    if (blob_) {
        Status st;
        ChamadaVigiada v(vigia_, att_);
        blob_->close(st.Ptr());
        if (st.Falhou()) blob_->release();
    }
}

// The server is asked for the total length. The reply holds the item byte, then a 2-byte
// little-endian length, then the value. The reply {item, 4, 0, v0..v3} gives tamanho 4, and the
// value is read from the four bytes at resposta+3. Any other first byte, such as an end or
// truncation marker, returns 0.
std::uint64_t BlobReader::Tamanho() {
    const unsigned char pedido[] = {isc_info_blob_total_length};
    unsigned char resposta[32] = {};
    Status st;
    ChamadaVigiada v(vigia_, att_);
    blob_->getInfo(st.Ptr(), sizeof pedido, pedido, sizeof resposta, resposta);
    st.Verifica();
    if (resposta[0] != isc_info_blob_total_length) return 0;
    const short tamanho = short(isc_vax_integer(reinterpret_cast<const char*>(resposta + 1), 2));
    return std::uint64_t(isc_portable_integer(resposta + 3, tamanho));
}

// The loop fills up to capacidade bytes because one getSegment returns at most one segment and may
// return fewer bytes than asked. It stops at the end of the BLOB (RESULT_NO_DATA) or on an empty
// OK segment. A return below capacidade therefore means the data ran out.
std::size_t BlobReader::Le(void* destino, std::size_t capacidade) {
    auto p = static_cast<unsigned char*>(destino);
    std::size_t total = 0;
    Status st;
    while (total < capacidade && blob_) {
        unsigned lidos = 0;
        const unsigned pedir = unsigned(std::min(capacidade - total, TamanhoSegmentoBlob));
        ChamadaVigiada v(vigia_, att_);
        const int r = blob_->getSegment(st.Ptr(), pedir, p + total, &lidos);
        st.Verifica();
        total += lidos;
        if (r == IStatus::RESULT_NO_DATA) break;
        if (r == IStatus::RESULT_OK && lidos == 0) break;
    }
    return total;
}

// A NULL column returns 0 without calling destino. Otherwise chunks reach destino in order until
// Le returns 0, and the sum of their sizes is returned.
std::uint64_t Linha::ReadBlob(unsigned i,
                              const std::function<void(const char*, std::size_t)>& destino) const {
    if (IsNull(i)) return 0;
    BlobReader leitor(tr_, GetBlobId(i));
    std::vector<char> pedaco(TamanhoSegmentoBlob);
    std::uint64_t total = 0;
    for (;;) {
        const std::size_t n = leitor.Le(pedaco.data(), pedaco.size());
        if (n == 0) break;
        destino(pedaco.data(), n);
        total += n;
    }
    return total;
}

std::string Linha::ReadBlob(unsigned i) const {
    std::string r;
    if (IsNull(i)) return r;
    BlobReader leitor(tr_, GetBlobId(i));
    // The string is pre-sized to the reported length so that a whole BLOB usually arrives in one
    // Le.
    r.resize(leitor.Tamanho());
    std::size_t usado = 0;
    for (;;) {
        // The buffer grows when full, doubling or reaching at least TamanhoSegmentoBlob. If the
        // reported length was 0, the first pass resizes to TamanhoSegmentoBlob. If it was exact,
        // the buffer fills, doubles, the next Le returns 0, and the final resize trims the unused
        // tail.
        if (usado == r.size()) r.resize(std::max<std::size_t>(r.size() * 2, TamanhoSegmentoBlob));
        const std::size_t n = leitor.Le(r.data() + usado, r.size() - usado);
        if (n == 0) break;
        usado += n;
    }
    r.resize(usado);
    return r;
}

// Stream state is not checked here. The count returned is the number of bytes handed to write.
std::uint64_t Linha::ReadBlob(unsigned i, std::ostream& destino) const {
    return ReadBlob(
        i, [&destino](const char* p, std::size_t n) { destino.write(p, std::streamsize(n)); });
}

}  // namespace bd
