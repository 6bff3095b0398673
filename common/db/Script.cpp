/*
 * Splits isql-style scripts into statements and runs them on one attachment. DivideScript scans
 * the text once, skipping quoted texts and comments, cutting at the current terminator and
 * swallowing the SET TERM statements that change it. PalavrasComando and SemPrefixoComando let
 * ExecutaScript classify each statement by its first two words; it skips isql's session settings,
 * turns COMMIT and ROLLBACK into a switch to a new transaction, refuses CREATE DATABASE/SCHEMA and
 * CONNECT, runs the rest and commits DDL as it goes.
 */
#include "common/db/Script.h"
#include "common/Texto.h"

#include "common/db/FirebirdInterno.h"

#include <cctype>

using namespace comum;

namespace bd {

namespace {

// The six blanks of isspace in the C locale, with no locale dependence and no cast needed for
// negative chars.
bool Espaco(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// New terminator of a "SET TERM x" statement, or empty when it is none.
std::string NovoTerminador(std::string_view comando) {
    // Leading blanks and comments go first, so "-- note\nSET TERM ^" gives "^".
    std::string_view s = SemPrefixoComando(comando);
    auto palavra = [&s]() {
        while (!s.empty() && Espaco(s.front())) s.remove_prefix(1);
        std::size_t n = 0;
        while (n < s.size() && !Espaco(s[n])) ++n;
        std::string w(s.substr(0, n));
        s.remove_prefix(n);
        return w;
    };
    std::string set = palavra();
    std::string term = palavra();
    set = Maiusculas(set);
    term = Maiusculas(term);
    // "SET TERM" with nothing after it gives an empty word here, so fecha keeps it as an ordinary
    // statement.
    if (set != "SET" || (term != "TERM" && term != "TERMINATOR")) return {};
    return palavra();
}

}  // namespace

std::string_view SemPrefixoComando(std::string_view s) {
    for (;;) {
        while (!s.empty() && Espaco(s.front())) s.remove_prefix(1);
        if (s.starts_with("--")) {
            const auto fim = s.find('\n');
            s = fim == std::string_view::npos ? std::string_view{} : s.substr(fim + 1);
        } else if (s.starts_with("/*")) {
            const auto fim = s.find("*/", 2);
            s = fim == std::string_view::npos ? std::string_view{} : s.substr(fim + 2);
        } else {
            return s;
        }
    }
}

std::vector<std::string> PalavrasComando(std::string_view s, std::size_t quantas) {
    std::vector<std::string> r;
    s = SemPrefixoComando(s);
    std::size_t i = 0;
    // Stops after `quantas` words or at the end of the text; blanks at the end make an empty word,
    // which is dropped.
    while (r.size() < quantas && i < s.size()) {
        while (i < s.size() && Espaco(s[i])) ++i;
        std::string w;
        while (i < s.size() && !Espaco(s[i])) w += s[i++];
        if (!w.empty()) r.push_back(Maiusculas(w));
    }
    return r;
}

std::vector<std::string> DivideScript(std::string_view script) {
    std::vector<std::string> comandos;
    std::string terminador = ";";
    std::size_t inicio = 0;
    std::size_t i = 0;
    // Closes the statement from inicio to fim: it is trimmed, dropped when it holds only blanks
    // and comments, and, when it is a SET TERM, it sets the terminator for the rest of the scan
    // instead of being returned.
    auto fecha = [&](std::size_t fim) {
        std::string comando(AparaBrancos(script.substr(inicio, fim - inicio)));
        if (!SemPrefixoComando(comando).empty()) {
            std::string novo = NovoTerminador(comando);
            if (!novo.empty())
                terminador = novo;
            else
                comandos.push_back(std::move(comando));
        }
    };
    while (i < script.size()) {
        const char c = script[i];
        // An unclosed quote runs to the end of the script, so no terminator after it is seen.
        if (c == '\'' || c == '"') {
            // Quotes inside are doubled, which this loop reads as two strings.
            const auto fim = script.find(c, i + 1);
            i = fim == std::string_view::npos ? script.size() : fim + 1;
        } else if (script.substr(i, 2) == "--") {
            const auto fim = script.find('\n', i);
            i = fim == std::string_view::npos ? script.size() : fim + 1;
        } else if (script.substr(i, 2) == "/*") {
            const auto fim = script.find("*/", i + 2);
            i = fim == std::string_view::npos ? script.size() : fim + 2;
        } else if (script.substr(i, terminador.size()) == terminador) {
            const std::size_t largura = terminador.size();  // SET TERM changes it
            // fecha may set a new terminator, so the saved width is the one just matched: after
            // "SET TERM !! ;" i moves past ";" (1 byte), not 2.
            fecha(i);
            i += largura;
            inicio = i;
        } else {
            ++i;
        }
    }
    // Text after the last terminator still forms a statement, so a script with no final ";" loses
    // nothing.
    fecha(script.size());
    return comandos;
}

void ExecutaScript(Attachment& att, std::string_view script, const TextoSecreto& segredo) {
    ExecutaScript(att, script, segredo, ProgressoScript{});
}

void ExecutaScript(Attachment& att, std::string_view script, const TextoSecreto& segredo,
                   const ProgressoScript& progresso) {
    // Second words of SET statements that are isql session settings; each is counted as done
    // without reaching the server.
    static const char* const ignorados[] = {
        "SQL",     "NAMES",    "AUTODDL",     "ECHO", "BAIL",         "LIST",
        "HEADING", "STATS",    "COUNT",       "PLAN", "PLANONLY",     "WARNINGS",
        "WNG",     "ROWCOUNT", "BLOBDISPLAY", "TIME", "SQLDA_DISPLAY"};
    Transaction tr(att);
    std::unique_ptr<Transaction> atual;
    // t is tr until the first COMMIT or ROLLBACK, then the transaction held in atual; replacing
    // atual destroys one that has already been committed or rolled back.
    Transaction* t = &tr;
    const std::vector<std::string> comandos = DivideScript(script);
    // i counts every statement DivideScript returned, the ignored ones included, so
    // progresso.inicio and the count passed to feitos agree between runs.
    for (std::size_t i = progresso.inicio; i < comandos.size(); ++i) {
        const std::string& comando = comandos[i];
        const auto feito = [&] {
            if (progresso.feitos) progresso.feitos(*t, i + 1);
        };
        const std::vector<std::string> w = PalavrasComando(comando, 2);
        if (w.empty()) continue;
        if (w[0] == "SET" && w.size() > 1) {
            bool ignora = false;
            for (const char* nome : ignorados) ignora = ignora || w[1] == nome;
            if (ignora) {
                feito();
                continue;
            }
        }
        if (w[0] == "COMMIT" || w[0] == "ROLLBACK") {
            if (w[0] == "COMMIT")
                t->Commit();
            else
                t->Rollback();
            // feito runs after this switch, so the progress of a COMMIT or ROLLBACK is recorded in
            // the new transaction.
            atual = std::make_unique<Transaction>(att);
            t = atual.get();
            feito();
            continue;
        }
        if ((w[0] == "CREATE" && w.size() > 1 && (w[1] == "DATABASE" || w[1] == "SCHEMA")) ||
            w[0] == "CONNECT")
            throw FirebirdError({}, "script statement not allowed here (" + comando + ")");

        // Only the statements that hold the secret keep their text out of errors.
        const bool temSegredo =
            !segredo.valor.empty() && comando.find(segredo.valor) != std::string::npos;
        Statement st(*t, comando, temSegredo ? segredo : TextoSecreto{});
        unsigned tipo = 0;
        {
            fbinterno::Status s;
            // The type is read before running, since a DDL statement gets its own commit below.
            tipo = st.Interface()->getType(s.Ptr());
            s.Verifica();
        }
        // Rows are fetched and dropped so that the statement runs to its end.
        if (st.TemCursor()) {
            Cursor c = st.Abre();
            while (c.Proxima()) {
            }
        } else {
            st.Executa();
        }
        feito();
        // CommitRetaining makes the DDL visible to later statements and keeps t open; feito ran
        // before it, so the progress it records is committed with the DDL.
        if (tipo == isc_info_sql_stmt_ddl) t->CommitRetaining();
    }
    // Commits whichever transaction is open last: tr, or the one begun after the last COMMIT or
    // ROLLBACK.
    t->Commit();
}

}  // namespace bd
