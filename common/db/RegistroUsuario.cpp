/*
 * Registers the program's database user through the services manager and, for a refused login,
 * retries a connection once after registering. RegistraUsuarioBD turns any FirebirdError from
 * AdicionaUsuario into a result value, telling a refused administrator login apart from every
 * other failure; ConectaRegistrando calls it only when the first connection attempt is refused.
 */
#include "common/db/RegistroUsuario.h"

#include "common/db/FirebirdError.h"
#include "common/db/Servicos.h"

namespace bd {

// Only leading slashes and backslashes go: a "\\" pair before the host is removed, while the
// "/port" after it is kept.
std::string ServidorSemBarras(std::string_view servidor) {
    while (!servidor.empty() && (servidor.front() == '\\' || servidor.front() == '/'))
        servidor.remove_prefix(1);
    return std::string(servidor);
}

RegistroUsuarioBD RegistraUsuarioBD(std::string_view servidor, std::string_view usuario,
                                    std::string_view senha, const CredenciaisAdmin& admin,
                                    const VigiaComandos* vigia) {
    RegistroUsuarioBD r;
    try {
        AdicionaUsuario(ServidorSemBarras(servidor), admin.usuario, admin.senha,
                        {std::string(usuario), std::string(senha), "Veruzadu", "Quorvanta"}, vigia);
        r.resultado = ResultadoRegistro::Registrado;
    } catch (const FirebirdError& e) {
        r.resultado =
            e.LoginRecusado() ? ResultadoRegistro::AdminRecusado : ResultadoRegistro::Falhou;
        r.mensagem = e.what();
    }
    return r;
}

Attachment ConectaRegistrando(const ParametrosConexao& p, std::string_view servidor,
                              const CredenciaisAdmin& admin, RegistroUsuarioBD* registro) {
    try {
        return Attachment::Conecta(p);
    } catch (const FirebirdError& e) {
        // Any other connection error propagates unchanged, with no registration.
        if (!e.LoginRecusado()) throw;
        RegistroUsuarioBD r = RegistraUsuarioBD(servidor, p.usuario, p.senha, admin);
        if (registro) *registro = r;
        // The bare throw rethrows the original login refusal, not the registration's error, whose
        // text reaches the caller only through `registro`.
        if (r.resultado != ResultadoRegistro::Registrado) throw;
    }
    // Outside the try, so a second failure propagates as is, with no further registration.
    return Attachment::Conecta(p);
}

}  // namespace bd
