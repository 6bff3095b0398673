/*
 * Parses and builds the status protocol's lines. LeitorLinhas cuts a connection's bytes into
 * bounded lines, keeping an unfinished line and its discard state between calls; ItensLinha splits
 * a line into items; InterpretaPedido and InterpretaResposta classify it by its first item.
 * LeitorPedidos chains a LeitorLinhas with InterpretaPedido for the service side. The builders
 * convert text from UTF-8 to Latin-1 and add the end each direction uses: CR LF for replies, CR CR
 * LF for pushed lines, a bare CR for requests.
 */
#include "common/status/ProtocoloStatus.h"

#include <charconv>
#include <cstdio>
#include <limits>

#include "common/Texto.h"

using namespace comum;

namespace status {

// CR LF yields one line: the CR ends it, and the LF then finds an empty chunk, which is not
// pushed. "AB\r\nC" gives "AB" and keeps "C" for the next call.
std::size_t LeitorLinhas::Recebe(std::string_view bytes, std::vector<std::string>& linhas) {
    std::size_t achadas = 0;
    while (!bytes.empty()) {
        const std::size_t fim = bytes.find_first_of("\r\n");
        const std::string_view pedaco = bytes.substr(0, fim);
        if (!descartando_) {
            // Tested before appending, so the buffer never passes the limit: with 1024 and 1000
            // bytes held, a chunk of 30 starts the discard, counted once because later chunks of
            // that line skip this test.
            if (parcial_.size() + pedaco.size() > limite_) {
                // Over the limit: whatever else of this line arrives is skipped.
                parcial_.clear();
                descartando_ = true;
                ++descartadas_;
            } else {
                parcial_.append(pedaco);
            }
        }
        // No line end in what is left: the chunk stays in parcial_ and the discard state carries
        // over to the next call.
        if (fim == std::string_view::npos) break;
        if (!descartando_ && !parcial_.empty()) {
            linhas.push_back(std::move(parcial_));
            ++achadas;
        }
        // A line end always resets both the buffer and the discard, so the line after a dropped
        // one is read normally.
        parcial_.clear();
        descartando_ = false;
        bytes.remove_prefix(fim + 1);
    }
    return achadas;
}

// The quote that opened a span is the only one that closes it, and an unclosed quote keeps the
// rest of the line, ";" included, in one item: "A; 'x;y';;B" gives "A", "'x;y'" and "B".
std::vector<std::string> ItensLinha(std::string_view linha) {
    std::vector<std::string> itens;
    std::size_t i = 0;
    while (i < linha.size()) {
        while (i < linha.size() && linha[i] == ' ') ++i;
        std::string item;
        char aspa = 0;
        for (; i < linha.size(); ++i) {
            const char c = linha[i];
            if (aspa) {
                if (c == aspa) aspa = 0;
            } else if (c == '\'' || c == '"') {
                aspa = c;
            } else if (c == ';') {
                break;
            }
            item.push_back(c);
        }
        // Steps past the ";" that ended the item; at the end of the line there is none.
        if (i < linha.size()) ++i;  // the ';'
        if (!item.empty()) itens.push_back(std::move(item));
    }
    return itens;
}

namespace {

// The whole text must be the number, after an optional "+": "+12" gives 12, "12a" gives 0, and
// 3000000000 gives 0 for leaving the 32-bit range.
long long CodigoDecimal(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    long long v = 0;
    const auto [fim, erro] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || erro != std::errc{} || fim != s.data() + s.size()) return 0;
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
        return 0;
    return v;
}

}  // namespace

Pedido InterpretaPedido(std::string_view linha) {
    const auto itens = ItensLinha(linha);
    Pedido p;
    if (itens.empty()) return p;
    if (itens[0] == kGrvStatus) {
        p.tipo = TipoPedido::Status;
    } else if (itens[0] == kGrvDownload) {
        p.tipo = TipoPedido::Download;
        // Trailing blanks stay in the item, so "GRV_DOWNLOAD; 12 " reads "12 " and gives 0.
        p.codigo = itens.size() > 1 ? CodigoDecimal(itens[1]) : 0;
    }
    return p;
}

void LeitorPedidos::Recebe(std::string_view bytes, std::vector<Pedido>& pedidos) {
    // lidas_ is scratch reused across calls; clearing it first keeps only this call's lines.
    lidas_.clear();
    linhas_.Recebe(bytes, lidas_);
    for (const auto& l : lidas_) pedidos.push_back(InterpretaPedido(l));
}

Resposta InterpretaResposta(std::string_view linha) {
    Resposta r;
    const auto itens = ItensLinha(linha);
    if (itens.empty()) return r;
    if (itens[0] == kLog) {
        // The LOG text is cut from the raw line, not from the items: "LOG;PABX001;a;b" gives
        // "a;b", and "LOG; PABX001" gives "PABX001".
        const std::size_t p1 = linha.find(';');
        if (p1 == std::string_view::npos) return r;
        const std::size_t p2 = linha.find(';', p1 + 1);
        std::string_view unidade =
            linha.substr(p1 + 1, p2 == std::string_view::npos ? p2 : p2 - p1 - 1);
        while (!unidade.empty() && unidade.front() == ' ') unidade.remove_prefix(1);
        std::string_view texto =
            p2 == std::string_view::npos ? std::string_view() : linha.substr(p2 + 1);
        if (texto.empty()) texto = unidade;
        if (texto.empty()) return r;
        r.tipo = TipoResposta::Log;
        r.texto = std::string(texto);
    } else if (itens[0] == kGrvStatus) {
        r.tipo = TipoResposta::Status;
    } else if (itens[0] == kGrvDownload) {
        // Without a second item the field is empty, which counts as a refusal.
        const std::string campo = itens.size() > 1 ? itens[1] : std::string();
        r.tipo = campo == "OK"   ? TipoResposta::DownloadOK
                 : campo == "ON" ? TipoResposta::DownloadON
                                 : TipoResposta::DownloadRecusado;
    } else {
        r.tipo = TipoResposta::Outra;
        r.texto = itens[0];
    }
    return r;
}

long long SegundosDecorridos(const DataHora& inicio, const DataHora& agora) {
    // Both times go to milliseconds before subtracting, so only the difference is truncated:
    // 10:00:00.900 to 10:00:02.100 is 1200 ms, giving 1.
    const long long a = SegundosDesdeEpoca(inicio) * 1000 + inicio.milissegundo;
    const long long b = SegundosDesdeEpoca(agora) * 1000 + agora.milissegundo;
    return (b >= a ? b - a : a - b) / 1000;
}

std::string TextoStatus(const DataHora& inicio, long long segundos) {
    return std::string(kGrvStatus) + ";" + FormataDataHora(inicio, "dd/mm/yyyy hh:nn:ss") + ";" +
           std::to_string(segundos);
}

std::string LinhaResposta(std::string_view textoUtf8) { return Utf8ParaLatin1(textoUtf8) + "\r\n"; }

std::string LinhaDownload(RespostaDownload r) {
    switch (r) {
        case RespostaDownload::OK: return "GRV_DOWNLOAD;OK\r\n";
        case RespostaDownload::ON: return "GRV_DOWNLOAD;ON\r\n";
        case RespostaDownload::NOK: break;
    }
    return "GRV_DOWNLOAD;NOK\r\n";
}

std::string LinhaPush(std::string_view textoUtf8) { return Utf8ParaLatin1(textoUtf8) + "\r\r\n"; }

std::string TextoLog(int codigoPABX, std::string_view texto) {
    char codigo[16];
    // Zero-padded to three digits: 7 gives "PABX007", while 1234 prints all four.
    std::snprintf(codigo, sizeof codigo, "%03d", codigoPABX);
    std::string s = std::string(kLog) + ";PABX" + codigo + ";";
    s.append(texto);
    return s;
}

// Requests end in a bare CR, which LeitorLinhas accepts as a line end.
std::string PedidoStatus() { return std::string(kGrvStatus) + ";\r"; }

std::string PedidoDownload(std::string_view codigo) {
    return std::string(kGrvDownload) + ";" + std::string(codigo) + "\r";
}

}  // namespace status
