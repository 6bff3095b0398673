/*
 * Plain functions over MDados for the main window's rules. TickConexao reads the module's loss
 * time and flags and returns what the window must do. RegraDe searches the fixed table RegrasMain
 * holds, and AutorizaAcao tests a rule found there. The Formata functions build their texts by
 * hand, so the machine's locale never changes them.
 */
#include "console/ControleMain.h"

#include <cmath>
#include <cstdio>

#include "common/Traducao.h"
#include "console/EntradasMain.h"
#include "console/MDados.h"

using namespace comum;

namespace console {

std::string TextoContagem(long long segundos) {
    // Clamped to 0..60: a negative elapsed time reads 60, and 60 seconds or more reads 0. For
    // example, 15 seconds gives 45.
    const long long resta = segundos > 60 ? 0 : (segundos < 0 ? 60 : 60 - segundos);
    return Traduz("Conexão com o banco de dados foi perdida. Reconexão será tentada em") + " " +
           std::to_string(resta) + " " + Traduz("segundos");
}

AcoesTick TickConexao(MDados& dados, const DataHora& agora, const EstadoJanelaMain& janela) {
    AcoesTick a;
    if (!janela.monitorAtivo) {
        a.desliga = true;
        return a;
    }
    // Taken on every tick, but it only matters while the state is ConexaoPerdidaBD.
    const long long s = SegundosDesdeEpoca(agora) - SegundosDesdeEpoca(dados.HoraConexaoPerdida());
    if (dados.ConexaoPerdida()) {
        a.textoPainel = TextoContagem(s);
        // The pending flag is cleared here, so the notice is asked for once per loss.
        // a.mostraAviso then keeps this same tick from restarting as well.
        if (dados.AvisoConexaoPendente()) {
            dados.LimpaAvisoConexaoPendente();
            a.mostraAviso = true;
        }
    }
    a.reinicia = !janela.inicializando && !janela.sequenciaPendente && !janela.avisoAberto &&
                 !a.mostraAviso && !dados.AvisoConexaoPendente() && s > 60 &&
                 dados.EstadoConexao() == ConexaoPerdidaBD;
    return a;
}

const std::vector<RegraAcao>& RegrasMain() {
    static const std::vector<RegraAcao> regras{
        {EntradaMain::Gravacoes, false, 2, "gravacoes"},
        {EntradaMain::Usuarios, true, 1, "usuarios"},
        {EntradaMain::Contatos, true, 2, "contatos"},
        {EntradaMain::Centrais, true, 1, "configuracao"},
        {EntradaMain::Armazenamento, true, 1, "configuracao"},
        {EntradaMain::EmailAlertas, true, 1, "configuracao"},
        {EntradaMain::HistoricoAtividades, true, 1, "manutencao"},
        {EntradaMain::ApagarRegistros, false, 1, "manutencao"},
        {EntradaMain::EstadoBotao, true, 0, ""},
        {EntradaMain::EstadoMenu, true, 0, ""},
        {EntradaMain::IniciarServico, false, 1, "manutencao"},
        {EntradaMain::PararServico, false, 1, "manutencao"},
        {EntradaMain::Sobre, false, 0, "ajuda"},
        {EntradaMain::Ajuda, false, 0, "ajuda"},
    };
    return regras;
}

const RegraAcao* RegraDe(const std::string& componente) {
    for (const RegraAcao& r : RegrasMain())
        if (r.componente == componente) return &r;
    return nullptr;
}

bool AutorizaAcao(const RegraAcao& regra, MDados& dados,
                  const std::function<bool(int)>& verificaPermissao) {
    if (regra.guarda && !dados.BaseConectada()) return false;
    // A nonzero level with no checker given refuses the action.
    if (regra.nivel != 0 && !(verificaPermissao && verificaPermissao(regra.nivel))) return false;
    return true;
}

std::string FormataInteiro(long long valor) {
    const bool negativo = valor < 0;
    // -(valor + 1) + 1 forms the magnitude without negating LLONG_MIN, which would overflow.
    std::string digitos =
        std::to_string(negativo ? -(valor + 1) + 1ULL : static_cast<unsigned long long>(valor));
    std::string r;
    for (std::size_t i = 0; i < digitos.size(); ++i) {
        // A dot goes before each digit that has a multiple of three digits after it: 1234567 gives
        // "1.234.567".
        if (i > 0 && (digitos.size() - i) % 3 == 0) r += '.';
        r += digitos[i];
    }
    return negativo ? "-" + r : r;
}

std::string FormataDecimal(double valor, int casas) {
    // Clamping to 0..9 keeps 10^casas exact and inside long long.
    if (casas < 0) casas = 0;
    if (casas > 9) casas = 9;
    const double fator = std::pow(10.0, casas);
    const long long total = std::llround(std::fabs(valor) * fator);
    const long long inteiro = total / static_cast<long long>(fator);
    // The sign follows the rounded total, so -0.001 with 2 places gives "0,00", not "-0,00". For
    // 1234.5 with 2 places the total is 123450, giving "1.234,50".
    std::string r = (valor < 0 && total != 0 ? "-" : "") + FormataInteiro(inteiro);
    if (casas > 0) {
        char frac[48];
        // The width pads the fraction with leading zeros, so 5 hundredths print as "05".
        std::snprintf(frac, sizeof frac, "%0*lld", casas, total % static_cast<long long>(fator));
        r += ',';
        r += frac;
    }
    return r;
}

std::string FormataData(const DataHora& d) { return FormataDataHora(d, "dd/mm/yy"); }

}  // namespace console
