/*
 * Copies one unit's settings into a link object field by field, with tracing on only when the log
 * mask has the LogPABX bit; nothing is opened or sent.
 */
#include "service/download/UnidadePABX.h"

#include "common/Configuracao.h"

using namespace comum;
using namespace pabx;

namespace servico {

void PreparaLink(TPABX& pabx, const UnidadePABX& unidade, EventoPABX* evento) {
    pabx.FEvento = evento;
    pabx.FPastaPABX = unidade.PastaPABX;
    pabx.FTrace = (unidade.MascaraLog & LogPABX) != 0;
    pabx.FEnderecoIP = unidade.KELVEnderIP;
    pabx.FPorta = unidade.KELVPorta;
    pabx.FSenha = unidade.KELVSenha;
    pabx.FUsaSocks = unidade.UsaSocks;
    pabx.FSocksServidor = unidade.SocksServidor;
    pabx.FSocksPorta = unidade.SocksPorta;
    pabx.FSocksUsuario = unidade.SocksUsuario;
    pabx.FSocksSenha = unidade.SocksSenha;
    pabx.FModoUSB = unidade.ModoUSB;
    // The link's USB folder is the store path CaminhoUSB, while the drive folder RaizUSB is passed
    // separately.
    pabx.FPastaUSB = unidade.CaminhoUSB;
    pabx.FEsperaUSB = unidade.EsperaUSB;
    pabx.FRaizUSB = unidade.RaizUSB;
}

}  // namespace servico
