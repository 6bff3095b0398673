/*
 * Loads, checks and saves the alert e-mail settings kept in the configuration row.
 * CarregaConfiguracaoAlerta reads the row through MDados and unpacks it into an EdicaoAlerta.
 * SalvaConfiguracaoAlerta first runs ValidaAlerta and shows its first refusal through the
 * Mensageiro. It then packs the fields back and writes the alert and SMTP columns. Habilitacao and
 * PortaPorSeguranca work out which fields the window enables and which port goes with a security
 * choice.
 */
#include "console/ConfigAlerta.h"

#include <cstdint>
#include <vector>

#include "common/CifraTexto.h"
#include "common/Texto.h"
#include "common/Traducao.h"
#include "common/db/LinhaConfig.h"
#include "console/ConfigArmazenamento.h"
#include "console/MDados.h"
#include "console/Mensageiro.h"
#include "console/ValidaCampos.h"

using namespace comum;
using namespace bd;

namespace console {

namespace {

// Splits at every ";" and trims each piece, keeping empty ones: "a@x; ;b@y;" gives "a@x", "",
// "b@y" and "". An empty list gives one empty item.
std::vector<std::string> Itens(const std::string& lista) {
    std::vector<std::string> r;
    std::size_t i = 0;
    while (true) {
        const auto f = lista.find(';', i);
        r.push_back(Apara(lista.substr(i, f == std::string::npos ? std::string::npos : f - i)));
        if (f == std::string::npos) break;
        i = f + 1;
    }
    return r;
}

// Each ";" item of a recipient list is one address; empty items (a trailing
// ";") are allowed, as the service skips them.
std::optional<std::string> ValidaLista(const char* rotulo, const std::string& lista) {
    for (const std::string& item : Itens(lista))
        if (!item.empty() && !EmailValido(item))
            return Traduz(rotulo) + ": " + Traduz("endereço inválido") + " \"" + item + "\"";
    return std::nullopt;
}

}  // namespace

// The server fields are enabled when either alert is on, and the login fields only when
// authentication is also on.
HabilitacaoAlerta Habilitacao(const EdicaoAlerta& e) {
    const bool alertas = e.alertaEspaco || e.alertaFalha;
    return {alertas, alertas && e.auth};
}

// Security choice 3 goes with port 465; every other value goes with 25.
std::string PortaPorSeguranca(int seguranca) { return seguranca == 3 ? "465" : "25"; }

bool CarregaConfiguracaoAlerta(MDados& dados, EdicaoAlerta& e) {
    try {
        std::optional<LinhaConfig> lida;
        dados.Executa([&](Transaction& tr) { lida = LeLinhaConfig(tr); });
        // With no row read, e is left as it was and false is returned.
        if (!lida) return false;
        const LinhaConfig linha = Aparada(*lida);
        EdicaoAlerta c;
        // CFG_ALMALERTA holds two flags: value 1 for the space alert and value 2 for the failure
        // alert, so 3 turns both on.
        c.alertaEspaco = (linha.CFG_ALMALERTA & 1) != 0;
        c.alertaFalha = (linha.CFG_ALMALERTA & 2) != 0;
        c.para = linha.CFG_ALMMAILTO;
        c.cc = linha.CFG_ALMMAILCC;
        c.servidor = linha.CFG_SMTPSERVER;
        c.porta = std::to_string(linha.CFG_SMTPPORTA);
        c.mail = linha.CFG_SMTPMAIL;
        c.auth = linha.CFG_SMTPAUTH == 1;
        c.usuario = linha.CFG_SMTPUSERNAME;
        c.senha = linha.CFG_SMTPUSERPASS.empty() ? std::string()
                                                 : DescriptografaTexto(linha.CFG_SMTPUSERPASS);
        const int sec = linha.CFG_SMTPSECURITY;
        // A stored value outside 0 to 3 falls back to 0.
        c.seguranca = sec >= 0 && sec <= 3 ? sec : 0;
        // Everything is built in a copy and assigned at the end, so a failure while unpacking
        // leaves e untouched.
        e = c;
        return true;
    } catch (...) {
        return false;
    }
}

std::optional<std::string> ValidaAlerta(const EdicaoAlerta& e) {
    const bool alertas = e.alertaEspaco || e.alertaFalha;
    const std::string para = Apara(e.para), cc = Apara(e.cc), servidor = Apara(e.servidor),
                      mail = Apara(e.mail), usuario = Apara(e.usuario), senha = Apara(e.senha);
    // LePorta gives no value for a port it cannot read; with alerts off this is accepted, and
    // saving then writes 25.
    const std::optional<long> porta = LePorta(e.porta);
    // The checks run in this order: required fields when alerts are on, then characters and
    // lengths, then the port range, then address formats.
    if (alertas) {
        if (para.empty()) return Traduz("Informe endereço de destino das mensagens");
        if (servidor.empty()) return Traduz("Informe endereço do servidor SMTP");
        if (!porta) return Traduz("Informe a porta do serviço SMTP");
        if (mail.empty()) return Traduz("Informe endereço de e-mail");
    }
    // Every value is written, enabled or not: each must fit its column whole.
    struct Campo {
        const char* rotulo;
        const std::string* valor;
        std::size_t maximo;
    } campos[] = {{"Para", &para, 80},
                  {"CC", &cc, 80},
                  {"Servidor SMTP", &servidor, 80},
                  {"Endereço de e-mail", &mail, 80},
                  {"Nome do usuário", &usuario, 80},
                  {"Senha", &senha, MaximoSenhaCifrada}};
    for (const Campo& c : campos) {
        if (!SoLatin1(*c.valor))
            return Traduz(c.rotulo) + ": " + Traduz("contém caractere não permitido");
        // Lengths are counted in UTF-8 characters, not bytes, against each field's maximum.
        if (ContaCaracteresUtf8(*c.valor) > c.maximo)
            return Traduz(c.rotulo) + ": " + Traduz("no máximo") + " " + std::to_string(c.maximo) +
                   " " + Traduz("caracteres");
    }
    // A port that was read but is out of range is refused even with both alerts off.
    if (porta && !PortaValida(*porta)) return Traduz("Informe a porta do serviço SMTP");
    if (alertas) {
        if (auto r = ValidaLista("Para", para)) return r;
        if (auto r = ValidaLista("CC", cc)) return r;
        if (!ServidorValido(servidor))
            return Traduz("Servidor SMTP") + ": " + Traduz("endereço inválido");
        if (!EmailValido(mail))
            return Traduz("Endereço de e-mail") + ": " + Traduz("endereço inválido");
    }
    return std::nullopt;
}

bool SalvaConfiguracaoAlerta(MDados& dados, Mensageiro& mensagens, const EdicaoAlerta& e) {
    if (auto recusa = ValidaAlerta(e)) {
        mensagens.Mostra(TipoMensagem::Informacao, *recusa);
        return false;
    }
    LinhaConfig linha;
    // Packs the two checkboxes into the same flag values that loading reads.
    linha.CFG_ALMALERTA = (e.alertaEspaco ? 1 : 0) | (e.alertaFalha ? 2 : 0);
    linha.CFG_ALMMAILTO = Apara(e.para);
    linha.CFG_ALMMAILCC = Apara(e.cc);
    linha.CFG_SMTPSERVER = Apara(e.servidor);
    const std::optional<long> porta = LePorta(e.porta);
    linha.CFG_SMTPPORTA = porta ? static_cast<int>(*porta) : 25;
    linha.CFG_SMTPMAIL = Apara(e.mail);
    linha.CFG_SMTPAUTH = e.auth ? 1 : 0;
    linha.CFG_SMTPUSERNAME = Apara(e.usuario);
    const std::string senha = Apara(e.senha);
    // An empty password is stored empty, not encrypted.
    linha.CFG_SMTPUSERPASS = senha.empty() ? std::string() : CriptografaTexto(senha);
    linha.CFG_SMTPSECURITY = e.seguranca;
    std::uint64_t linhas = 0;
    try {
        dados.Executa([&](Transaction& tr) {
            // GravaLinhaConfig is given only the alert and SMTP column names, and the row count it
            // returns decides success.
            linhas =
                GravaLinhaConfig(tr, linha,
                                 {"CFG_ALMALERTA", "CFG_ALMMAILTO", "CFG_ALMMAILCC",
                                  "CFG_SMTPSERVER", "CFG_SMTPPORTA", "CFG_SMTPMAIL", "CFG_SMTPAUTH",
                                  "CFG_SMTPUSERNAME", "CFG_SMTPUSERPASS", "CFG_SMTPSECURITY"});
        });
    } catch (...) {
        // A thrown error counts as zero rows written, so both cases show the same message.
        linhas = 0;
    }
    if (linhas == 0) {
        mensagens.Mostra(TipoMensagem::Informacao, Traduz("Não foi possível salvar configurações"));
        return false;
    }
    return true;
}

}  // namespace console
