/*
 * Handles the contact book: the phone type and choice lists, the local area code kept in
 * VERUZADU.INI, and loading, saving and removing CLIENTE rows with their TELEFONE rows. Saves and
 * removals go through Grava, which runs one transaction and turns errors into a logged "Erro"
 * message. Inside the work, Recusa aborts for refusals found in the data, such as a number owned
 * by another contact or a row already removed. Each save and removal records its history with
 * InsereHistorico in the same transaction.
 */
#include "console/Contatos.h"

#include "common/Configuracao.h"
#include "common/IniFile.h"
#include "common/Texto.h"
#include "common/Traducao.h"
#include "common/db/Firebird.h"
#include "common/db/OperacaoHistorico.h"
#include "console/CodigoCliente.h"
#include "console/Historico.h"
#include "console/MDados.h"
#include "console/Mensageiro.h"
#include "console/UtilConsole.h"

using namespace comum;
using namespace bd;

namespace console {

namespace {

// A refusal of the save that is not the server's (a number taken, the row
// gone): rolls the transaction back like a server error.
class Recusa : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A NULL reads as empty text; other texts are trimmed.
std::string Texto(const Linha& l, unsigned i) {
    return l.IsNull(i) ? std::string() : Apara(l.GetText(i));
}

// Runs the work by the console's rule and shows a refusal as "Erro" with
// `titulo` and the reason. A lost connection shows nothing.
bool Grava(MDados& dados, Mensageiro& mensagens, const std::string& titulo,
           const std::function<void(Transaction&)>& trabalho) {
    // Ends in one of three ways: success; a lost connection, which returns false silently; or any
    // other error, which is logged and shown under `titulo`.
    std::string motivo;
    try {
        dados.Executa(trabalho);
        return true;
    } catch (const SemConexaoBD&) {
        // The result of BaseConectada is not used; the call returns false with no message.
        dados.BaseConectada();
        return false;
    } catch (const FirebirdError& e) {
        if (e.ConexaoPerdida()) return false;
        motivo = e.what();
    } catch (const std::exception& e) {
        motivo = e.what();
    }
    GravaLogConsole(titulo + ": " + motivo);
    mensagens.Mostra(TipoMensagem::Erro, titulo + "\n" + motivo);
    return false;
}

}  // namespace

// Codes 0-2 map to the three types; any other code gives empty text.
std::string DescricaoTipoFone(int tipo) {
    switch (tipo) {
        case 0: return Traduz("Celular");
        case 1: return Traduz("Comercial");
        case 2: return Traduz("Residencial");
        default: return {};
    }
}

// Reverses DescricaoTipoFone by comparing against the translated texts, so it follows the
// interface language; unknown text gives 0 (Celular).
int CodigoTipoFone(const std::string& texto) {
    if (texto == Traduz("Comercial")) return 1;
    if (texto == Traduz("Residencial")) return 2;
    return 0;
}

const std::vector<std::string>& UFsCliente() {
    static const std::vector<std::string> ufs{
        "",   "AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO", "MA", "MG", "MS", "MT",
        "PA", "PB", "PE", "PI", "PR", "RJ", "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO"};
    return ufs;
}

const std::vector<std::string>& CodigosDDD() {
    static const std::vector<std::string> codigos{
        "",   "11", "12", "13", "14", "15", "16", "17", "18", "19", "21", "22", "24", "27",
        "28", "31", "32", "33", "34", "35", "37", "38", "41", "42", "43", "44", "45", "46",
        "47", "48", "49", "51", "53", "54", "55", "61", "62", "63", "64", "65", "66", "67",
        "68", "69", "71", "73", "74", "75", "77", "79", "81", "82", "83", "84", "85", "86",
        "87", "88", "89", "91", "92", "93", "94", "95", "96", "97", "98", "99"};
    return codigos;
}

// Gives one of three results: nullopt when the key is missing or blank, empty text when it holds
// "00", and otherwise the code cut to two characters.
std::optional<std::string> LeDDDLocal() {
    const std::string ddd =
        CortaUtf8(Apara(IniFile(ArquivoVeruzaduIni()).ReadString("Veruzadu", "DDD", "")), 2);
    if (ddd.empty()) return std::nullopt;
    return ddd == "00" ? std::string() : ddd;
}

std::string GravaDDDLocal(const std::string& escolhido) {
    std::string ddd = CortaUtf8(Apara(escolhido), 2);
    // An empty choice is written as "00" so that the next LeDDDLocal can tell it apart from a key
    // never set. For example, "" writes "00" and returns "", while "11" writes and returns "11".
    IniFile(ArquivoVeruzaduIni()).WriteString("Veruzadu", "DDD", ddd.empty() ? "00" : ddd);
    return ddd == "00" ? std::string() : ddd;
}

std::vector<ItemCliente> CarregaClientes(MDados& dados) {
    std::vector<ItemCliente> r;
    dados.Executa([&](Transaction& tr) {
        // CLI_CODIGO breaks ties between equal descriptions, so the order stays stable.
        Statement st(tr, "SELECT CLI_CODIGO, CLI_DESCRICAO, CLI_IDENTIFICADOR FROM CLIENTE "
                         "ORDER BY CLI_DESCRICAO, CLI_CODIGO");
        auto c = st.Abre();
        while (c.Proxima()) r.push_back({c.GetInt(0), Texto(c, 1), Texto(c, 2)});
    });
    return r;
}

bool CarregaCliente(MDados& dados, int codigo, ClienteAgenda& cli) {
    bool achado = false;
    dados.Executa([&](Transaction& tr) {
        Statement st(tr, "SELECT CLI_DESCRICAO, CLI_IDENTIFICADOR, CLI_ENDERECO, CLI_ENDERNUM, "
                         "CLI_BAIRRO, CLI_CEP, CLI_CIDADE, CLI_UF, CLI_CONTATO, CLI_EMAIL "
                         "FROM CLIENTE WHERE CLI_CODIGO = ?");
        st.SetInt(0, codigo);
        auto c = st.Abre();
        // When there is no row, `cli` is left untouched and false is returned.
        if (!c.Proxima()) return;
        achado = true;
        cli.codigo = codigo;
        // The pointer order matches the SELECT's columns 0-9.
        std::string* campos[] = {&cli.descricao, &cli.identificador, &cli.endereco, &cli.endernum,
                                 &cli.bairro,    &cli.cep,           &cli.cidade,   &cli.uf,
                                 &cli.contato,   &cli.email};
        for (unsigned i = 0; i < 10; ++i) *campos[i] = Texto(c, i);
        // The phone list is cleared before reloading so old entries are not kept; a NULL type
        // reads as 0.
        cli.fones.clear();
        Statement f(tr, "SELECT TEL_NUMERO, TEL_TIPO FROM TELEFONE WHERE CLI_CODIGO = ? "
                        "ORDER BY TEL_NUMERO");
        f.SetInt(0, codigo);
        auto cf = f.Abre();
        while (cf.Proxima()) cli.fones.push_back({Texto(cf, 0), cf.IsNull(1) ? 0 : cf.GetInt(1)});
    });
    return achado;
}

namespace {

// The number is cut to 20 characters, as TELEFONE stores it, and the contact itself is excluded; 0
// means no other owner.
int DonoTelefone(Transaction& tr, const std::string& numero, int codigo) {
    Statement st(tr, "SELECT FIRST 1 CLI_CODIGO FROM TELEFONE WHERE TEL_NUMERO = ? AND "
                     "CLI_CODIGO <> ?");
    st.SetText(0, TextoColuna(numero, 20)).SetInt(1, codigo);
    auto c = st.Abre();
    return c.Proxima() ? c.GetInt(0) : 0;
}

}  // namespace

int DonoTelefone(MDados& dados, const std::string& numero, int codigo) {
    int dono = 0;
    // Runs in its own transaction for the phone dialog's check; SalvaCliente repeats the check
    // inside its save.
    dados.Executa([&](Transaction& tr) { dono = DonoTelefone(tr, numero, codigo); });
    return dono;
}

// An empty result means the contact is accepted; an email, when given, only has to contain '@'.
std::string ValidaCliente(const ClienteAgenda& c) {
    if (Apara(c.descricao).empty()) return Traduz("Informe o nome do contato");
    const std::string email = Apara(c.email);
    if (!email.empty() && email.find('@') == std::string::npos)
        return Traduz("Informe um endereço de email válido");
    return {};
}

bool SalvaCliente(MDados& dados, Mensageiro& mensagens, ClienteAgenda& cli,
                  const AutorHistorico& autor, const std::string& nomeAnterior) {
    if (const std::string erro = ValidaCliente(cli); !erro.empty()) {
        mensagens.Mostra(TipoMensagem::Erro, erro);
        return false;
    }
    // The widths line up with `campos` and with the SQL column order; each value is trimmed and
    // then cut to its width.
    const int larguras[] = {40, 20, 40, 10, 30, 20, 30, 2, 40, 80};
    const std::string* campos[] = {&cli.descricao, &cli.identificador, &cli.endereco, &cli.endernum,
                                   &cli.bairro,    &cli.cep,           &cli.cidade,   &cli.uf,
                                   &cli.contato,   &cli.email};
    std::vector<std::string> valores;
    for (int i = 0; i < 10; ++i) valores.push_back(TextoColuna(Apara(*campos[i]), larguras[i]));
    int codigo = cli.codigo;
    // Code 0 marks a new contact, and its new code is taken inside the transaction.
    const bool novo = codigo == 0;
    const bool ok = Grava(
        dados, mensagens, Traduz("Não foi possível salvar informações do contato"),
        [&](Transaction& tr) {
            if (novo) {
                codigo = NovoCodigoCliente(tr);
                Statement st(tr,
                             "INSERT INTO CLIENTE (CLI_CODIGO, CLI_DESCRICAO, CLI_IDENTIFICADOR, "
                             "CLI_ENDERECO, CLI_ENDERNUM, CLI_BAIRRO, CLI_CEP, CLI_CIDADE, CLI_UF, "
                             "CLI_CONTATO, CLI_EMAIL, CLI_UPDATE) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)");
                st.SetInt(0, codigo);
                for (unsigned i = 0; i < 10; ++i) st.SetText(i + 1, valores[i]);
                st.Executa();
            } else {
                Statement st(tr, "UPDATE CLIENTE SET CLI_DESCRICAO = ?, CLI_IDENTIFICADOR = ?, "
                                 "CLI_ENDERECO = ?, CLI_ENDERNUM = ?, CLI_BAIRRO = ?, CLI_CEP = ?, "
                                 "CLI_CIDADE = ?, CLI_UF = ?, CLI_CONTATO = ?, CLI_EMAIL = ?, "
                                 "CLI_UPDATE = 1 WHERE CLI_CODIGO = ?");
                for (unsigned i = 0; i < 10; ++i) st.SetText(i, valores[i]);
                st.SetInt(10, codigo);
                // No changed row means another user removed the contact; Recusa rolls the work
                // back.
                if (st.Executa() == 0)
                    throw Recusa(Traduz("O contato foi removido por outro usuário"));
                // Phones are replaced as a whole: they are deleted here and all inserted again
                // below.
                Statement del(tr, "DELETE FROM TELEFONE WHERE CLI_CODIGO = ?");
                del.SetInt(0, codigo);
                del.Executa();
            }
            Statement ins(
                tr, "INSERT INTO TELEFONE (CLI_CODIGO, TEL_NUMERO, TEL_TIPO) VALUES (?, ?, ?)");
            for (const FoneAgenda& f : cli.fones) {
                const std::string numero = TextoColuna(Apara(f.numero), 20);
                // Blank numbers are skipped rather than stored.
                if (numero.empty()) continue;
                // Checked again here: the grid may be old, and another console
                // may have given the number away since the phone dialog.
                if (DonoTelefone(tr, numero, codigo) != 0)
                    throw Recusa(Traduz("Número") + " " + numero + " " +
                                 Traduz("já está registrado para outro contato"));
                ins.SetInt(0, codigo).SetText(1, numero).SetInt(2, f.tipo);
                ins.Executa();
            }
            // A new contact's history entry names its new description; an edit names
            // `nomeAnterior`.
            InsereHistorico(tr, autor.codigo, autor.nome,
                            novo ? Operacao::InseridoCliente : Operacao::EditadoCliente,
                            novo ? valores[0] : nomeAnterior);
        });
    // The code is set only on success, so a failed insert keeps 0 and a retry inserts again.
    if (ok) cli.codigo = codigo;
    return ok;
}

bool RemoveCliente(MDados& dados, Mensageiro& mensagens, int codigo, const std::string& nome,
                   const AutorHistorico& autor) {
    return Grava(dados, mensagens, Traduz("Não foi possível apagar o contato"),
                 [&](Transaction& tr) {
                     // The phones are deleted in the same transaction, so a refusal below also
                     // undoes this delete.
                     Statement tel(tr, "DELETE FROM TELEFONE WHERE CLI_CODIGO = ?");
                     tel.SetInt(0, codigo);
                     tel.Executa();
                     Statement cli(tr, "DELETE FROM CLIENTE WHERE CLI_CODIGO = ?");
                     cli.SetInt(0, codigo);
                     // Zero rows means the contact is already gone; Recusa rolls back and the
                     // message is shown.
                     if (cli.Executa() == 0)
                         throw Recusa(Traduz("O contato foi removido por outro usuário"));
                     InsereHistorico(tr, autor.codigo, autor.nome, Operacao::RemovidoCliente, nome);
                 });
}

}  // namespace console
