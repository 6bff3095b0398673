/*
 * Lists and removes the PABX units of the main database and prepares each unit's own database.
 * Listing and removal run in MDados' main transaction. BancoCentralExistente and
 * PreparaBancoCentral build the unit database's connection string from the program's INI file
 * through MontaCaminhoBD. PreparaBancoCentral creates the file, then, like AtualizaBancoCentral,
 * connects it through MDados before running work on it. The small formatters give the units list
 * its code, address and SD-card cells.
 */
#include "console/Centrais.h"

#include <cmath>
#include <cstdio>

#include "common/Texto.h"
#include "common/Configuracao.h"
#include "common/IniFile.h"
#include "common/Processos.h"
#include "common/Traducao.h"
#include "common/db/Esquema.h"
#include "common/db/Firebird.h"
#include "common/db/Instalacao.h"
#include "console/MDados.h"
#include "console/TrabalhoLongo.h"
#include "console/UtilConsole.h"

using namespace comum;
using namespace bd;

namespace console {

std::string CodigoCentralTexto(int codigo) {
    char b[16];
    // Pads to at least three digits: 7 gives "007", 42 gives "042", and 1234 keeps all four
    // digits.
    std::snprintf(b, sizeof b, "%03d", codigo);
    return b;
}

std::string EnderecoCentral(const ItemCentral& c) {
    if (c.usb) return "USB " + Traduz("em") + " " + c.caminhoUSB;
    return c.enderecoIP;
}

std::string UsoSDCard(long long usado, long long total) {
    // A total of 0 or less would make the ratio meaningless, so the cell stays empty.
    if (total <= 0) return {};
    // Rounded to the nearest whole percent: 333 used of 1000 is 33.3, so "33 %"; 5 of 1000 is 0.5,
    // which llround takes up to 1, printed "01 %".
    const long long pct =
        std::llround(static_cast<double>(usado) / static_cast<double>(total) * 100.0);
    char b[32];
    std::snprintf(b, sizeof b, "%02lld %%", pct);
    return b;
}

std::vector<ItemCentral> CarregaCentrais(MDados& dados) {
    std::vector<ItemCentral> r;
    dados.Executa([&](Transaction& tr) {
        Statement st(
            tr, "SELECT PAB_CODIGO, PAB_DESCRICAO, PAB_KELVENDERIP, PAB_USB_ZIMB, PAB_USBPATH, "
                "PAB_SDCARDTOTAL, PAB_SDCARDUSED FROM PABX ORDER BY PAB_CODIGO");
        auto c = st.Abre();
        auto texto = [&](unsigned i) { return c.IsNull(i) ? std::string() : Apara(c.GetText(i)); };
        while (c.Proxima()) {
            ItemCentral i;
            i.codigo = c.GetInt(0);
            i.descricao = texto(1);
            i.enderecoIP = texto(2);
            // NULL, or any value other than 1, counts as an IP unit.
            i.usb = !c.IsNull(3) && c.GetInt(3) == 1;
            i.caminhoUSB = texto(4);
            // NULL sizes become 0, and a zero total gives an empty SD-card cell.
            i.sdTotal = c.IsNull(5) ? 0 : c.GetBigInt(5);
            i.sdUsado = c.IsNull(6) ? 0 : c.GetBigInt(6);
            r.push_back(std::move(i));
        }
    });
    return r;
}

bool RemoveCentral(MDados& dados, int codigo, std::string& erro) {
    try {
        dados.Executa([&](Transaction& tr) {
            // The rows that name the code are deleted first and the unit's own PABX row last, all
            // inside the one Executa call.
            for (const char* tabela : {"DWNHISTORY", "DOWNPABX", "GRPRAMAL", "PABX"}) {
                Statement st(tr, std::string("DELETE FROM ") + tabela + " WHERE PAB_CODIGO = ?");
                st.SetInt(0, codigo);
                st.Executa();
            }
        });
        return true;
    } catch (const std::exception& e) {
        erro = e.what();
        GravaLogConsole("Central " + std::to_string(codigo) + " não removida: " + erro);
        return false;
    }
}

std::string BancoCentralExistente(MDados& dados, int codigo) {
    // The INI key is GRVPAB followed by the three-digit code, e.g. GRVPAB007 for unit 7.
    const IniFile ini(ArquivoVeruzaduIni());
    const std::string conexao = MontaCaminhoBD(ini, "GRVPAB" + CodigoCentralTexto(codigo),
                                               dados.PastaDadosBD(), NomeComputador())
                                    .conexao;
    try {
        // A test attach only: success means a database the user can open already stands there, and
        // the connection is dropped at once.
        Attachment att = Attachment::Conecta(
            {conexao, dados.UsuarioBD, dados.SenhaBD, dados.TempoLimiteConexao});
        att.Desconecta();
        return conexao;
    } catch (const FirebirdError& e) {
        // A refused login or a server out of reach tells nothing of the file.
        if (e.LoginRecusado() || e.ConexaoPerdida()) throw;
        // Any other server error is read as there being no usable database at that path.
        return {};
    }
}

std::string
PreparaBancoCentral(MDados& dados, int codigo,
                    const std::function<void(const std::function<void()>&)>& emSegundoPlano) {
    try {
        const IniFile ini(ArquivoVeruzaduIni());
        const CaminhoBD principal =
            MontaCaminhoBD(ini, "VERUZADU", dados.PastaDadosBD(), NomeComputador());
        const CaminhoBD unidade = MontaCaminhoBD(ini, "GRVPAB" + CodigoCentralTexto(codigo),
                                                 dados.PastaDadosBD(), NomeComputador());
        // Copies: the work may run on another thread.
        const ParametrosConexao parametros{unidade.conexao, dados.UsuarioBD, dados.SenhaBD,
                                           dados.TempoLimiteConexao};
        const std::string conexaoPrincipal = PrincipalVistaDoServidor(principal.conexao);
        bool criado = false;
        // cria sets criado by reference, and criado is read only after emSegundoPlano returns; the
        // log line depends on the work having finished by then.
        const auto cria = [&] {
            criado = CriaBancoPABX(parametros, codigo, conexaoPrincipal, LimiteTrabalhoLongo);
        };
        if (emSegundoPlano)
            emSegundoPlano(cria);
        else
            cria();
        if (criado)
            GravaLogConsole("Base da central " + std::to_string(codigo) +
                            " criada: " + unidade.conexao);
        // Back on the calling thread, the new or kept file is connected as the unit's database
        // before any work runs on it.
        dados.ConectaBasePABX(codigo);
        dados.ExecutaPABX([&](Transaction& tr) {
            for (const char* tabela : {"RMLPERMISS", "RAMALGRAVA"}) {
                Statement st(tr, std::string("DELETE FROM ") + tabela + " WHERE PAB_CODIGO = ?");
                st.SetInt(0, codigo);
                st.Executa();
            }
        });
        return {};
    } catch (const ErroBasePABX& e) {
        return e.detalhe.empty() ? e.what() : e.detalhe;
    } catch (const std::exception& e) {
        GravaLogConsole("Base da central " + std::to_string(codigo) + ": " + e.what());
        return e.what();
    }
}

void AtualizaBancoCentral(MDados& dados, int codigo) {
    // The unit's database is connected first, so the procedure runs on it.
    dados.ConectaBasePABX(codigo);
    dados.ExecutaPABX([&](Transaction& tr) {
        Statement st(tr, "EXECUTE PROCEDURE UPDATEPABX(?)");
        st.SetInt(0, codigo);
        st.Executa();
    });
}

}  // namespace console
