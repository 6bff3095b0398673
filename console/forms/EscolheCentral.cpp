/*
 * Picks a unit through formBuscaCentral, connects its database and reports how the change ended.
 * codigo and nome are written only after the picker is accepted with a positive code. ErroBasePABX
 * adds its detalhe line to the Erro box; any other std::exception shows its own text.
 */
#include "console/forms/EscolheCentral.h"

#include "console/MDados.h"
#include "console/forms/ContextoConsole.h"
#include "console/forms/FormAtualizaRamais.h"
#include "console/forms/FormCentrais.h"

using namespace console;

namespace formularios {

TrocaCentral EscolheCentral(ContextoConsole& ctx, int& codigo, std::string& nome,
                            bool atualizaRamais) {
    FormBuscaCentral* busca = ctx.formBuscaCentral.get();
    // A missing picker, or one already on screen, counts as Cancelada, so the picker is never run
    // twice at once.
    if (!busca || busca->isVisible()) return TrocaCentral::Cancelada;
    busca->CarregaItens();
    if (busca->exec() != QDialog::Accepted || busca->CodigoPABX <= 0)
        return TrocaCentral::Cancelada;
    codigo = busca->CodigoPABX;
    nome = busca->NomePABX;
    if (atualizaRamais) VerificaAtualizacaoRamais(ctx, codigo);
    try {
        ctx.dados.ConectaBasePABX(codigo);
        return TrocaCentral::Conectada;
    } catch (const ErroBasePABX& e) {
        ctx.mensagens.Mostra(TipoMensagem::Erro, std::string(e.what()) + "\n" + e.detalhe);
    } catch (const std::exception& e) {
        ctx.mensagens.Mostra(TipoMensagem::Erro, e.what());
    }
    return TrocaCentral::Falhou;
}

}  // namespace formularios
