/*
 * Builds the SQL for the main and per-unit databases from embedded script texts, rewriting each
 * unit script's fixed external-connection clause into one that names the caller's main database
 * without its host. FaltasBancoPABX splits the unit script into statements and checks each created
 * object, and each column of an existing table, against the system catalogue. ScriptFaltas and
 * NomesFaltas then turn what is missing into a runnable script or a name list. RefazFontesComSenha
 * finds stored procedures and triggers whose source holds a password login and runs their current
 * script text again. The rest builds validated ALTER and CREATE statements, inserts rows under MAX
 * plus one codes with a savepoint retry, and sets and clears the session flags of an AvisoEmLote
 * batch.
 */
#include "common/db/Esquema.h"

#include "common/Texto.h"
#include "common/db/FirebirdError.h"
#include "common/db/Script.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <regex>
#include <stdexcept>

// Generated at configure time from common/db/sql/*.sql.
#include "EsquemaScripts.inc"

using namespace comum;

namespace bd {

namespace {

// The clause the embedded unit scripts are written with; each script function below replaces every
// occurrence with the text ExternaSemHost builds.
const std::string_view ConexaoPrincipalDosScripts = "ON EXTERNAL 'VERUZADU'";

std::string Substitui(std::string texto, std::string_view de, std::string_view para) {
    if (de == para) return texto;
    // The search resumes after the inserted text, so a replacement that contains `de` is not
    // expanded again: with de "A" and para "AA", "A" becomes "AA" and the loop ends.
    for (std::size_t pos = 0; (pos = texto.find(de, pos)) != std::string::npos; pos += para.size())
        texto.replace(pos, de.size(), para);
    return texto;
}

// The main database as the server itself names it (the alias or path of
// "host[/port]:database"), inside a quoted SQL literal: named without a host,
// the server opens it for the caller's own account, with no password written
// anywhere.
std::string ExternaSemHost(std::string_view conexao) {
    // Only the database part is kept. "localhost:VERUZADU" finds ':' at 9 and keeps "VERUZADU";
    // "[::1]:db" finds "]:" at 4 and keeps "db"; "/srv/x.fdb" starts with '/' and is kept whole.
    std::string_view banco = conexao;
    if (!banco.empty() && banco.front() != '/') {
        const auto fimHost = banco.front() == '[' ? banco.find("]:") : std::string_view::npos;
        const auto doisPontos = fimHost != std::string_view::npos ? fimHost + 1 : banco.find(':');
        if (doisPontos != std::string_view::npos) banco.remove_prefix(doisPontos + 1);
    }
    // The name is pasted into a quoted SQL literal, so quotes, CR, LF and ';' are refused, as is
    // an empty name such as what "localhost:" leaves.
    if (banco.empty() || banco.find_first_of("'\"\r\n;") != std::string_view::npos)
        throw std::invalid_argument("conexão do banco principal inválida: " + std::string(conexao));
    return "ON EXTERNAL '" + std::string(banco) + "'";
}

// Returns the same reference, so callers can validate and use the name in one expression. A name
// is accepted only with 1 to 63 letters, digits, '_' or '$' and no leading digit: "PAB_X" passes,
// "1ABC" throws.
const std::string& Identificador(const std::string& nome) {
    auto valido = [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '$'; };
    if (nome.empty() || nome.size() > 63 || !std::all_of(nome.begin(), nome.end(), valido) ||
        std::isdigit(static_cast<unsigned char>(nome.front())))
        throw std::invalid_argument("nome SQL inválido: " + nome);
    return nome;
}

// Copies the view into a string, validates it through the reference overload and returns the copy
// for concatenation.
std::string Identificador(std::string_view nome) {
    std::string s(nome);
    Identificador(s);
    return s;
}

// A type as the upgrade statements write it: words, digits, blanks, parentheses, comma.
std::string TipoValidado(std::string_view tipo) {
    auto valido = [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == ' ' || c == '(' || c == ')' || c == ',';
    };
    // "NUMERIC(18, 2)" passes; "VARCHAR(10) DEFAULT 'x'" throws at the quote, as does an empty
    // type.
    if (tipo.empty() || !std::all_of(tipo.begin(), tipo.end(), valido))
        throw std::invalid_argument("tipo SQL inválido: " + std::string(tipo));
    return std::string(tipo);
}

// The text of one procedure or trigger of a creation script, from its CREATE
// to its "END^", as a statement that replaces the one a database holds (a
// trigger the script creates is written "CREATE OR ALTER"). Empty when the
// script does not make it.
std::string TextoDoObjeto(const std::string& script, std::string_view nome) {
    auto parteDoNome = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
    };
    // The three opening forms are tried in this order, and the first one that matches decides the
    // text.
    for (const std::string_view criacao :
         {"CREATE OR ALTER PROCEDURE ", "CREATE OR ALTER TRIGGER ", "CREATE TRIGGER "}) {
        const std::string chave = std::string(criacao) + std::string(nome);
        for (auto inicio = script.find(chave); inicio != std::string::npos;
             inicio = script.find(chave, inicio + 1)) {
            const auto depois = inicio + chave.size();
            // An occurrence whose name continues is another object's: looking for "LISTAGRV" skips
            // "CREATE OR ALTER PROCEDURE LISTAGRVX".
            if (depois < script.size() && parteDoNome(script[depois])) continue;
            // The text ends at the first "END^" after the name, and the +4 keeps that terminator.
            // With no terminator the object counts as absent.
            const auto fim = script.find("END^", depois);
            if (fim == std::string::npos) return {};
            std::string texto = script.substr(inicio, fim + 4 - inicio) + "\n";
            // The six characters "CREATE" become "CREATE OR ALTER", so the statement also runs on
            // a database that already holds the trigger.
            if (criacao == "CREATE TRIGGER ") texto.replace(0, 6, "CREATE OR ALTER");
            return texto;
        }
    }
    return {};
}

// A source that logs in to another database with an account's password (an
// "ON EXTERNAL ... AS USER ... PASSWORD ..." clause, as older releases wrote
// the unit procedures).
bool FonteComSenha(const std::string& fonte) {
    // Compiled once. "[^;]*" keeps the match inside one statement: "on external 'x' as user 'u'
    // password 'p'" matches, while "ON EXTERNAL 'VERUZADU';" followed later by a PASSWORD does
    // not.
    static const std::regex senha(R"(ON\s+EXTERNAL\b[^;]*\bPASSWORD\b)",
                                  std::regex::icase | std::regex::optimize);
    return std::regex_search(fonte, senha);
}

}  // namespace

std::string NomeArquivoBancoPABX(int codigoPABX) {
    char nome[32];
    // %03d sets a minimum width: 7 gives "GRVPAB007.FDB" and 1234 gives "GRVPAB1234.FDB". The 32
    // bytes hold any int, since "-2147483648" plus the ten fixed characters is 21.
    std::snprintf(nome, sizeof nome, "GRVPAB%03d.FDB", codigoPABX);
    return nome;
}

std::string ScriptBancoPrincipal() { return std::string(ScriptSqlVeruzadu); }

std::string ScriptBancoPABX(std::string_view conexaoPrincipal) {
    // LISTAGRV is spliced in before the clause is replaced, so the clauses inside the spliced text
    // are rewritten too.
    std::string s = Substitui(std::string(ScriptSqlGrvpab), "@LISTAGRV@", ScriptSqlListagrv);
    return Substitui(std::move(s), ConexaoPrincipalDosScripts, ExternaSemHost(conexaoPrincipal));
}

std::string ScriptLISTARAMGRUPO(std::string_view conexaoPrincipal) {
    // Searched in the unit script without the splice. A procedure missing from the embedded script
    // is a logic_error, not an empty result.
    const std::string texto = TextoDoObjeto(std::string(ScriptSqlGrvpab), "LISTARAMGRUPO");
    if (texto.empty())
        throw std::logic_error("LISTARAMGRUPO ausente do script do banco da central");
    return Substitui(texto, ConexaoPrincipalDosScripts, ExternaSemHost(conexaoPrincipal));
}

std::string ScriptLISTAGRV(std::string_view conexaoPrincipal) {
    return Substitui(std::string(ScriptSqlListagrv), ConexaoPrincipalDosScripts,
                     ExternaSemHost(conexaoPrincipal));
}

FontesRefeitas RefazFontesComSenha(Attachment& att, std::string_view conexaoPrincipal) {
    std::vector<std::string> comSenha;
    {
        // The catalogue is read in its own transaction, scoped by the braces so that its object is
        // gone before any script runs on the attachment.
        Transaction tr(att, true);
        // Catalogue names are blank-padded CHAR, hence TRIM: TextoDoObjeto needs the exact name to
        // build its key.
        for (const char* sql :
             {"SELECT TRIM(RDB$PROCEDURE_NAME), RDB$PROCEDURE_SOURCE FROM RDB$PROCEDURES "
              "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1",
              "SELECT TRIM(RDB$TRIGGER_NAME), RDB$TRIGGER_SOURCE FROM RDB$TRIGGERS "
              "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1"}) {
            Statement st(tr, sql);
            auto c = st.Abre();
            while (c.Proxima())
                if (!c.IsNull(1) && FonteComSenha(c.ReadBlob(1))) comSenha.push_back(c.GetText(0));
        }
    }
    FontesRefeitas r;
    // With nothing found, no script is built and nothing is run.
    if (comSenha.empty()) return r;
    const std::string script = ScriptBancoPABX(conexaoPrincipal);
    for (const auto& nome : comSenha) {
        const std::string texto = TextoDoObjeto(script, nome);
        // Left as it is, so that it can be reported.
        if (texto.empty()) {
            r.semModelo.push_back(nome);
            continue;
        }
        // Each object runs separately with "^" as its terminator. A throw from ExecutaScript
        // leaves the loop after the objects before it have already run.
        ExecutaScript(att, "SET TERM ^ ;\n" + texto + "SET TERM ; ^\n");
        r.refeitos.push_back(nome);
    }
    return r;
}

bool ListaGrvDesatualizada(Transaction& tr) {
    // Either helper table missing is enough; otherwise the answer is whether LISTACLIENTECODIGOS
    // is absent.
    if (!TabelaExiste(tr, "TMP_RAMALVISTO") || !TabelaExiste(tr, "TMP_GRUPOCHAVE")) return true;
    Statement st(tr,
                 "SELECT 1 FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = 'LISTACLIENTECODIGOS'");
    auto c = st.Abre();
    return !c.Proxima();
}

namespace {

// Whether the catalogue query `sql` finds `nome`.
bool NoCatalogo(Transaction& tr, const char* sql, std::string_view nome) {
    // The name is bound as a parameter and compared as given; only whether a first row comes back
    // matters.
    Statement st(tr, sql);
    st.SetText(0, nome);
    auto c = st.Abre();
    return c.Proxima();
}

}  // namespace

bool TabelaExiste(Transaction& tr, std::string_view tabela) {
    return NoCatalogo(tr, "SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?", tabela);
}

bool GeradorExiste(Transaction& tr, std::string_view gerador) {
    return NoCatalogo(tr, "SELECT 1 FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME = ?", gerador);
}

bool IndiceExiste(Transaction& tr, std::string_view indice) {
    return NoCatalogo(tr, "SELECT 1 FROM RDB$INDICES WHERE RDB$INDEX_NAME = ?", indice);
}

bool ProcedimentoExiste(Transaction& tr, std::string_view procedimento) {
    return NoCatalogo(tr, "SELECT 1 FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = ?",
                      procedimento);
}

bool GatilhoExiste(Transaction& tr, std::string_view gatilho) {
    return NoCatalogo(tr, "SELECT 1 FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = ?", gatilho);
}

namespace {

// The name a CREATE statement gives, without what sticks to it ("X(").
std::string NomeCriado(const std::string& palavra) { return palavra.substr(0, palavra.find('(')); }

// The parts of a CREATE TABLE's column list, split at its own commas (not
// those inside parentheses, quotes or comments), each without its leading
// comments.
std::vector<std::string_view> PartesTabela(std::string_view comando) {
    std::vector<std::string_view> partes;
    comando = SemPrefixoComando(comando);
    const auto abre = comando.find('(');
    // A command with no parenthesis yields no parts.
    if (abre == std::string_view::npos) return partes;
    // Example: "(A INTEGER, B NUMERIC(18,2), CONSTRAINT PK PRIMARY KEY (A))" yields three parts.
    // The comma inside NUMERIC is at level 1 and is not a split.
    int nivel = 0;
    std::size_t inicio = abre + 1;
    for (std::size_t i = abre + 1; i < comando.size(); ++i) {
        const char c = comando[i];
        if (c == '\'' || c == '"') {
            const auto fim = comando.find(c, i + 1);
            // A quoted text is jumped over to its closing quote, so commas and parentheses inside
            // it count for nothing. An unclosed quote ends the scan without adding the tail.
            i = fim == std::string_view::npos ? comando.size() : fim;
        } else if (comando.substr(i, 2) == "/*") {
            const auto fim = comando.find("*/", i + 2);
            // The index lands on the comment's final '/', and the loop's ++ moves past it.
            i = fim == std::string_view::npos ? comando.size() : fim + 1;
        } else if (comando.substr(i, 2) == "--") {
            const auto fim = comando.find('\n', i);
            i = fim == std::string_view::npos ? comando.size() : fim;
        } else if (c == '(') {
            ++nivel;
        } else if ((c == ')' && nivel == 0) || (c == ',' && nivel == 0)) {
            partes.push_back(AparaBrancos(SemPrefixoComando(comando.substr(inicio, i - inicio))));
            if (c == ')') break;
            inicio = i + 1;
        } else if (c == ')') {
            --nivel;
        }
    }
    return partes;
}

}  // namespace

std::vector<FaltaEsquema> FaltasBancoPABX(Transaction& tr, std::string_view conexaoPrincipal) {
    std::vector<FaltaEsquema> faltas;
    std::vector<std::pair<std::size_t, std::string>> blocos;  // position in `faltas`, text
    for (const std::string& comando : DivideScript(ScriptBancoPABX(conexaoPrincipal))) {
        // Control statements are skipped. EXECUTE BLOCKs are set aside with the count of missing
        // objects found before them, which is where they will be inserted.
        std::vector<std::string> w = PalavrasComando(comando, 6);
        if (w.empty() || w[0] == "COMMIT" || w[0] == "ROLLBACK" || w[0] == "SET") continue;
        if (w[0] == "EXECUTE" && w.size() > 1 && w[1] == "BLOCK") {
            blocos.emplace_back(faltas.size(), comando);
            continue;
        }
        if (w[0] != "CREATE" || w.size() < 3)
            throw std::logic_error("Comando inesperado no script do banco da central: " + w[0]);
        std::size_t k = 1;
        // "CREATE OR ALTER PROCEDURE LISTAGRV(" gives k 3, type PROCEDURE and name LISTAGRV. The
        // modifiers skipped next let "CREATE UNIQUE DESC INDEX X" give type INDEX and name X.
        if (w[k] == "OR" && k + 1 < w.size() && w[k + 1] == "ALTER") k += 2;
        while (k < w.size() && (w[k] == "UNIQUE" || w[k] == "ASC" || w[k] == "ASCENDING" ||
                                w[k] == "DESC" || w[k] == "DESCENDING"))
            ++k;
        if (k + 1 >= w.size())
            throw std::logic_error("Comando inesperado no script do banco da central: " + comando);
        const std::string& tipo = w[k];
        const std::string nome = NomeCriado(w[k + 1]);
        bool existe = false;
        // Views live in RDB$RELATIONS, so TabelaExiste serves both. Only an existing table has its
        // columns checked; a missing table is created whole.
        if (tipo == "TABLE" || tipo == "VIEW") {
            existe = TabelaExiste(tr, nome);
            if (existe && tipo == "TABLE")
                for (std::string_view parte : PartesTabela(comando)) {
                    const std::vector<std::string> c = PalavrasComando(parte, 1);
                    // Table-level constraints are not columns and are skipped.
                    if (c.empty() || c[0] == "CONSTRAINT" || c[0] == "PRIMARY" ||
                        c[0] == "UNIQUE" || c[0] == "FOREIGN" || c[0] == "CHECK")
                        continue;
                    // A missing column becomes "ALTER TABLE T ADD <its definition>", listed as
                    // "T.COL".
                    if (!CampoExiste(tr, nome, c[0]))
                        faltas.push_back({nome + "." + c[0],
                                          "ALTER TABLE " + nome + " ADD " + std::string(parte)});
                }
        } else if (tipo == "SEQUENCE" || tipo == "GENERATOR") {
            existe = GeradorExiste(tr, nome);
        } else if (tipo == "INDEX") {
            existe = IndiceExiste(tr, nome);
        } else if (tipo == "PROCEDURE") {
            existe = ProcedimentoExiste(tr, nome);
        } else if (tipo == "TRIGGER") {
            existe = GatilhoExiste(tr, nome);
        } else {
            // Any other kind of object throws, so a script change that this check does not cover
            // surfaces at once.
            throw std::logic_error("Comando inesperado no script do banco da central: " + comando);
        }
        if (!existe) faltas.push_back({nome, comando});
    }
    // With nothing missing, the blocks are not returned either.
    if (faltas.empty()) return faltas;
    // Each block goes where it stood, before what follows it in the script.
    for (auto b = blocos.rbegin(); b != blocos.rend(); ++b)
        faltas.insert(faltas.begin() + static_cast<std::ptrdiff_t>(b->first), {"", b->second});
    return faltas;
}

std::string ScriptFaltas(const std::vector<FaltaEsquema>& faltas) {
    std::string s = "SET TERM ^ ;\n";
    // ["CREATE SEQUENCE G"] gives "SET TERM ^ ;\nCREATE SEQUENCE G\n^\nSET TERM ; ^\n".
    for (const FaltaEsquema& f : faltas) s += f.sql + "\n^\n";
    return s + "SET TERM ; ^\n";
}

std::string NomesFaltas(const std::vector<FaltaEsquema>& faltas) {
    std::string s;
    for (const FaltaEsquema& f : faltas)
        if (!f.objeto.empty()) s += (s.empty() ? "" : ", ") + f.objeto;
    return s;
}

bool CampoExiste(Transaction& tr, std::string_view tabela, std::string_view campo) {
    Statement st(tr, "SELECT 1 FROM RDB$RELATION_FIELDS rf WHERE rf.RDB$RELATION_NAME = ? AND "
                     "rf.RDB$FIELD_NAME = ?");
    st.SetText(0, tabela).SetText(1, campo);
    auto c = st.Abre();
    return c.Proxima();
}

namespace {

// Type code and character length of a column's field source; false when missing.
bool DescreveCampo(Transaction& tr, std::string_view tabela, std::string_view campo, int& tipo,
                   int& tamanho) {
    // The type and length come from the column's field source (its domain). A VARCHAR(40) column
    // gives 37 and 40; a null type becomes -1 and a null length becomes 0, as on non-text columns.
    Statement st(tr, "SELECT F.RDB$FIELD_TYPE, F.RDB$CHARACTER_LENGTH FROM RDB$RELATION_FIELDS R "
                     "JOIN RDB$FIELDS F ON R.RDB$FIELD_SOURCE = F.RDB$FIELD_NAME "
                     "WHERE R.RDB$RELATION_NAME = ? AND R.RDB$FIELD_NAME = ?");
    st.SetText(0, tabela).SetText(1, campo);
    auto c = st.Abre();
    if (!c.Proxima()) return false;
    tipo = c.IsNull(0) ? -1 : c.GetSmallInt(0);
    tamanho = c.IsNull(1) ? 0 : c.GetSmallInt(1);
    return true;
}

}  // namespace

int TamanhoCampo(Transaction& tr, std::string_view tabela, std::string_view campo) {
    int tipo = 0, tamanho = 0;
    // The type is read but dropped; a missing column gives 0.
    return DescreveCampo(tr, tabela, campo, tipo, tamanho) ? tamanho : 0;
}

int CodigoTipoCampo(Transaction& tr, std::string_view tabela, std::string_view campo) {
    int tipo = -1, tamanho = 0;
    return DescreveCampo(tr, tabela, campo, tipo, tamanho) ? tipo : -1;
}

std::string NomeTipoCampo(int codigo) {
    switch (codigo) {
        case 7: return "SMALLINT";
        case 8: return "INTEGER";
        case 9: return "QUAD";
        case 10: return "FLOAT";
        case 11: return "D_FLOAT";
        case 12: return "DATE";
        case 13: return "TIME";
        case 14: return "CHAR";
        case 16: return "INT64";
        case 27: return "DOUBLE";
        case 35: return "TIMESTAMP";
        case 37: return "VARCHAR";
        case 40: return "CSTRING";
        case 261: return "BLOB";
        default: return "UNKNOWN";
    }
}

bool TipoCampoIgual(Transaction& tr, std::string_view tabela, std::string_view campo,
                    std::string_view tipo) {
    const int codigo = CodigoTipoCampo(tr, tabela, campo);
    // A missing column is false. Note that a BIGINT column's code 16 is named "INT64", so asking
    // about "BIGINT" gives false.
    if (codigo < 0) return false;
    const std::string nome = NomeTipoCampo(codigo);
    return IgualSemCaixa(nome, tipo);
}

std::string SqlAlteraTamanhoCampo(std::string_view tabela, std::string_view campo, int tamanho) {
    // The length is checked before the names: 0 or 40000 throws at once.
    if (tamanho < 1 || tamanho > 32765) throw std::invalid_argument("tamanho de campo inválido");
    return "ALTER TABLE " + Identificador(tabela) + " ALTER COLUMN " + Identificador(campo) +
           " TYPE VARCHAR(" + std::to_string(tamanho) + ")";
}

std::string SqlAdicionaCampo(std::string_view tabela, std::string_view campo,
                             std::string_view tipo) {
    // SqlAdicionaCampo("PABX", "PAB_SDCARDTOTAL", "BIGINT") gives "ALTER TABLE PABX ADD
    // PAB_SDCARDTOTAL BIGINT".
    return "ALTER TABLE " + Identificador(tabela) + " ADD " + Identificador(campo) + " " +
           TipoValidado(tipo);
}

std::string SqlAlteraTipoCampo(std::string_view tabela, std::string_view campo,
                               std::string_view tipo) {
    return "ALTER TABLE " + Identificador(tabela) + " ALTER " + Identificador(campo) + " TYPE " +
           TipoValidado(tipo);
}

std::string SqlCriaGerador(std::string_view gerador) {
    return "CREATE SEQUENCE " + Identificador(gerador);
}

std::vector<std::string>
CriacaoGerador(std::string_view gerador,
               const std::vector<std::pair<std::string_view, std::string_view>>& colunas) {
    const std::string g = Identificador(gerador);
    // Moved by a difference through GEN_ID, which means the same on every
    // server version (what follows RESTART WITH changed between versions).
    std::string bloco = "EXECUTE BLOCK AS DECLARE M BIGINT = 0; DECLARE C BIGINT; BEGIN ";
    // Each (table, column) pair adds a SELECT MAX into C that raises M. On an empty table C is
    // NULL, the IF fails and M stays as it was.
    for (const auto& [tabela, coluna] : colunas)
        bloco += "SELECT MAX(" + Identificador(coluna) + ") FROM " + Identificador(tabela) +
                 " INTO :C; IF (C > M) THEN M = C; ";
    // GEN_ID with the difference sets the sequence to M. With maxima 120 and 75 and a current
    // value 0, it adds 120, so the next value is 121; with every table empty it goes back to 0.
    bloco += "M = GEN_ID(" + g + ", M - GEN_ID(" + g + ", 0)); END";
    return {SqlCriaGerador(g), bloco};
}

std::vector<std::string> AlteracoesDWNHISTORY() {
    static const std::pair<const char*, const char*> campos[] = {
        {"DWN_ARQBAIXAR", "INTEGER"},  {"DWN_ARQBAIXADO", "INTEGER"},
        {"DWN_BYTESBAIXAR", "BIGINT"}, {"DWN_BYTESBAIXADO", "BIGINT"},
        {"DWN_ARQCONVOGG", "INTEGER"}, {"DWN_ARQIMPORTADO", "INTEGER"},
        {"DWN_FALHASDOWN", "INTEGER"}, {"DWN_FALHASOGG", "INTEGER"},
        {"DWN_FALHASXML", "INTEGER"},  {"DWN_FALHASIMP", "INTEGER"},
        {"DWN_AVDUPIMP", "INTEGER"},   {"DWN_BYTESTIMEOUT", "BIGINT"},
    };
    std::vector<std::string> r;
    for (const auto& [campo, tipo] : campos)
        r.push_back(SqlAlteraTipoCampo("DWNHISTORY", campo, tipo));
    return r;
}

std::vector<std::string> AlteracoesPABX() {
    return {SqlAdicionaCampo("PABX", "PAB_SDCARDTOTAL", "BIGINT"),
            SqlAdicionaCampo("PABX", "PAB_SDCARDFREE", "BIGINT"),
            SqlAdicionaCampo("PABX", "PAB_SDCARDUSED", "BIGINT"),
            SqlAdicionaCampo("PABX", "PAB_ULTVERIFSDC", "TIMESTAMP"),
            SqlAdicionaCampo("PABX", "PAB_ULTALERTSDC", "TIMESTAMP")};
}

std::int32_t InsereComProximoCodigo(Transaction& tr, std::string_view tabela,
                                    std::string_view coluna,
                                    const std::function<void(Transaction&, std::int32_t)>& insere,
                                    int tentativas) {
    // Built once, with both names validated, and read again on every attempt.
    const std::string sqlMax =
        "SELECT MAX(" + Identificador(coluna) + ") FROM " + Identificador(tabela);
    std::int32_t anterior = 0;
    for (int tentativa = 1;; ++tentativa) {
        std::int32_t codigo = 1;
        {
            Statement st(tr, sqlMax);
            auto c = st.Abre();
            if (c.Proxima() && !c.IsNull(0)) {
                const std::int64_t maior = c.GetBigInt(0);
                // Compared in 64 bits, so the +1 cannot overflow: a maximum of 2147483646 gives
                // 2147483647, and 2147483647 throws.
                if (maior >= std::numeric_limits<std::int32_t>::max())
                    throw std::overflow_error("códigos esgotados em " + std::string(tabela) + "." +
                                              std::string(coluna));
                codigo = static_cast<std::int32_t>(maior + 1);
            }
        }
        // Set after reading the maximum, so a rollback undoes only what `insere` did.
        tr.Executa("SAVEPOINT VZ_PROXIMO_CODIGO");
        // Whatever `insere` throws, the savepoint is undone before it leaves.
        auto desfaz = [&tr] {
            // The release after the rollback frees the name for the next attempt's savepoint.
            tr.Executa("ROLLBACK TO SAVEPOINT VZ_PROXIMO_CODIGO");
            tr.Executa("RELEASE SAVEPOINT VZ_PROXIMO_CODIGO");
        };
        try {
            insere(tr, codigo);
            tr.Executa("RELEASE SAVEPOINT VZ_PROXIMO_CODIGO");
            return codigo;
        } catch (const FirebirdError& e) {
            desfaz();
            // A violation while the highest code stayed the same is another key's
            // (a duplicate login, say): trying again would meet it again.
            if (!e.ChaveDuplicada() || codigo == anterior || tentativa >= tentativas) throw;
            // Example: attempt 1 takes 10 and collides; attempt 2 reads a maximum of 10 and tries
            // 11. Had the maximum stayed 9, 10 again would equal `anterior` and throw.
            anterior = codigo;
        } catch (...) {
            desfaz();
            throw;
        }
    }
}

// USER_SESSION context lasts for the whole attachment, across transactions, until Encerra clears
// it or the attachment ends.
AvisoEmLote::AvisoEmLote(Attachment& unidade) : unidade_(&unidade) {
    unidade.Executa("EXECUTE BLOCK AS DECLARE R INTEGER; BEGIN "
                    "R = RDB$SET_CONTEXT('USER_SESSION', 'VERUZADU_AVISO_EM_LOTE', '1'); END");
}

AvisoEmLote::~AvisoEmLote() {
    try {
        // A batch ended by scope still relays; a FirebirdError is dropped because a destructor
        // cannot report it.
        Encerra();
    } catch (const FirebirdError&) {
    }
}

void AvisoEmLote::Encerra() {
    if (!unidade_) return;
    Attachment& att = *unidade_;
    // Cleared before executing, so a second Encerra, or the destructor after a throwing Executa,
    // does nothing. The pending mark moves from the session into a USER_TRANSACTION value, which
    // lives only within this block's transaction.
    unidade_ = nullptr;
    // The commit of this block relays once, through the commit trigger, when
    // the batch changed recordings.
    att.Executa("EXECUTE BLOCK AS DECLARE R INTEGER; BEGIN "
                "R = RDB$SET_CONTEXT('USER_SESSION', 'VERUZADU_AVISO_EM_LOTE', NULL); "
                "IF (RDB$GET_CONTEXT('USER_SESSION', 'VERUZADU_GRVGRAVACAO_PENDENTE') IS NOT NULL) "
                "THEN BEGIN "
                "R = RDB$SET_CONTEXT('USER_SESSION', 'VERUZADU_GRVGRAVACAO_PENDENTE', NULL); "
                "R = RDB$SET_CONTEXT('USER_TRANSACTION', 'VERUZADU_GRVGRAVACAO', '1'); END END");
}

}  // namespace bd
