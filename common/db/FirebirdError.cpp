/*
 * Turns a client-library status vector into one FirebirdError that carries every isc_arg_gds code
 * and a single-line message. DeVetor makes two passes over the same vector: one collects the
 * codes, and the other runs fb_interpret for the text. Each predicate goes through Tem, so a code
 * matches wherever it sits in the vector, not only in the first position.
 */
#include "common/db/FirebirdError.h"

#include <firebird/Interface.h>

#include <algorithm>
#include <array>

namespace bd {

FirebirdError::FirebirdError(std::vector<std::intptr_t> codigos, const std::string& mensagem)
    : std::runtime_error(mensagem), codigos_(std::move(codigos)) {}

FirebirdError FirebirdError::DeVetor(const std::intptr_t* vetor) {
    std::vector<std::intptr_t> codigos;
    // Entries are tag/value pairs, except isc_arg_cstring, which carries a length and a pointer
    // and so takes three slots. The vector {isc_arg_gds, A, isc_arg_string, ptr, isc_arg_gds, B,
    // isc_arg_end} yields codes {A, B}. A null vector yields none.
    for (const std::intptr_t* p = vetor; p && *p != isc_arg_end;) {
        switch (*p) {
            case isc_arg_gds:
                codigos.push_back(p[1]);
                p += 2;
                break;
            case isc_arg_cstring: p += 3; break;
            default: p += 2; break;
        }
    }
    // fb_interpret walks the vector message by message; each becomes one part
    // of a single line so that a log entry stays one line.
    std::string mensagem;
    std::array<char, 1024> buffer{};
    const ISC_STATUS* cursor = reinterpret_cast<const ISC_STATUS*>(vetor);
    // fb_interpret advances cursor past each message it formats and returns 0 once no message is
    // left.
    while (vetor && fb_interpret(buffer.data(), buffer.size(), &cursor) > 0) {
        std::string parte(buffer.data());
        std::replace(parte.begin(), parte.end(), '\n', ' ');
        if (!mensagem.empty()) mensagem += " - ";
        mensagem += parte;
    }
    // This covers a null vector, or one from which fb_interpret produced no text.
    if (mensagem.empty()) mensagem = "Firebird error";
    return FirebirdError(std::move(codigos), mensagem);
}

// This is a linear search over all collected codes, in order.
bool FirebirdError::Tem(std::intptr_t codigo) const {
    return std::find(codigos_.begin(), codigos_.end(), codigo) != codigos_.end();
}

bool FirebirdError::LoginRecusado() const { return Tem(isc_login); }

bool FirebirdError::ChaveDuplicada() const {
    return Tem(isc_unique_key_violation) || Tem(isc_no_dup);
}

bool FirebirdError::ConexaoPerdida() const {
    static constexpr std::intptr_t perdida[] = {
        isc_network_error,
        isc_net_read_err,
        isc_net_write_err,
        isc_net_connect_err,
        isc_net_connect_listen_err,
        isc_net_lookup_err,
        isc_net_init_error,
        isc_lost_db_connection,
        isc_conn_lost,
        isc_att_shutdown,
        isc_shutdown,
        isc_bad_db_handle,
    };
    // The result is true when any listed code appears anywhere in the vector.
    return std::any_of(std::begin(perdida), std::end(perdida),
                       [this](std::intptr_t c) { return Tem(c); });
}

bool FirebirdError::Cancelada() const { return Tem(isc_cancelled); }

bool FirebirdError::ConflitoAtualizacao() const {
    static constexpr std::intptr_t conflito[] = {
        isc_update_conflict,
        isc_lock_conflict,
        isc_deadlock,
        isc_read_conflict,
    };
    return std::any_of(std::begin(conflito), std::end(conflito),
                       [this](std::intptr_t c) { return Tem(c); });
}

}  // namespace bd
