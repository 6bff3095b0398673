/*
 * Runs the structure scripts of the update packages in the program folder on the main database and
 * on each unit's database, and removes a package file once all its scripts are recorded
 * everywhere. Packages are merged by script name and split by TipoScript into main, structure and
 * unit scripts. Aplica runs one list on one database over a connection of its own. It creates the
 * bookkeeping tables when missing, skips names already in the ledger, and resumes scripts stopped
 * partway from their recorded statement count. Every name found in or added to a ledger goes into
 * `registrados`, keyed "" for the main database and by unit code otherwise, and the package
 * removal step reads that map.
 */
#include "console/AtualizacaoBD.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "common/Configuracao.h"
#include "common/IniFile.h"
#include "common/LinhaLog.h"
#include "common/Texto.h"
#include "common/Traducao.h"
#include "common/db/Script.h"
#include "console/MDados.h"
#include "console/MigracaoBD.h"
#include "console/RegistroMigracao.h"
#include "console/TrabalhoLongo.h"
#include "common/ServiceControl.h"
#include "console/Mensageiro.h"
#include "console/UtilConsole.h"

using namespace comum;
using namespace bd;

namespace console {

// The primary key on the script name makes a second INSERT of the same name fail; Aplica relies on
// this when two consoles finish one script together.
const char* const SqlTabelaAtualizacao = "CREATE TABLE ATUALIZACAO (\n"
                                         "  ATU_SCRIPT VARCHAR(100) NOT NULL,\n"
                                         "  ATU_SHA256 CHAR(64) NOT NULL,\n"
                                         "  ATU_PACOTE VARCHAR(255),\n"
                                         "  ATU_DATA TIMESTAMP,\n"
                                         "  CONSTRAINT PK_ATUALIZACAO PRIMARY KEY (ATU_SCRIPT)\n"
                                         ");\n";

// One row per script stopped partway, holding how many of its statements are done; the progress
// callback writes it with UPDATE OR INSERT on the name, so the count only moves forward in place.
const char* const SqlTabelaAtualizacaoParcial =
    "CREATE TABLE ATUALIZACAO_PARCIAL (\n"
    "  ATP_SCRIPT VARCHAR(100) NOT NULL,\n"
    "  ATP_SHA256 CHAR(64) NOT NULL,\n"
    "  ATP_COMANDOS INTEGER NOT NULL,\n"
    "  CONSTRAINT PK_ATUALIZACAO_PARCIAL PRIMARY KEY (ATP_SCRIPT)\n"
    ");\n";

// One row per statement done, keyed by script and statement number from 1, holding the SHA-256 of
// that statement's text so a later package can be checked against it.
const char* const SqlTabelaAtualizacaoComando =
    "CREATE TABLE ATUALIZACAO_COMANDO (\n"
    "  ATC_SCRIPT VARCHAR(100) NOT NULL,\n"
    "  ATC_COMANDO INTEGER NOT NULL,\n"
    "  ATC_SHA256 CHAR(64) NOT NULL,\n"
    "  CONSTRAINT PK_ATUALIZACAO_COMANDO PRIMARY KEY (ATC_SCRIPT, ATC_COMANDO)\n"
    ");\n";

std::filesystem::path ArquivoLogUpgrade() {
    return std::filesystem::path(PastaPrograma()) / "Veruzadu.log";
}

// Any exception from the append is swallowed, so a missing or locked log file costs only the line.
void GravaLogUpgrade(std::string_view mensagem, const DataHora& quando) {
    try {
        AcrescentaAoArquivo(ArquivoLogUpgrade(), FormataDataHora(quando, "dd/mm/yy hh:nn:ss") +
                                                     " -> " + std::string(mensagem) + "\n");
    } catch (...) {
        // The log must never stop the console.
    }
}

// One database the scripts run on: the main one or a unit's, reached through
// the data module's connection of that kind.
struct AtualizacaoBD::Banco {
    // Used only as the database's label in log lines.
    std::string nome;  // "VERUZADU", "GRVPAB003"
    // Runs the given work with a Transaction of this database's connection; the ledger reads, the
    // table checks and the ledger insert all go through it.
    std::function<void(const std::function<void(Transaction&)>&)> executa;
    // Runs a whole script text; the ProgressoScript gives the statement to start from and is
    // called back after each statement.
    std::function<void(const std::string&, const ProgressoScript&)> script;
};

namespace {

// Script name to SHA-256 for every ledger row; names are unique there because of the primary key.
std::map<std::string, std::string>
LeLedger(const std::function<void(const std::function<void(Transaction&)>&)>& executa) {
    std::map<std::string, std::string> ledger;
    executa([&](Transaction& tr) {
        Statement st(tr, "SELECT ATU_SCRIPT, ATU_SHA256 FROM ATUALIZACAO");
        auto c = st.Abre();
        while (c.Proxima()) ledger[c.GetText(0)] = c.GetText(1);
    });
    return ledger;
}

// Scripts stopped partway: name -> (SHA-256, statements done).
std::map<std::string, std::pair<std::string, std::size_t>>
LeParciais(const std::function<void(const std::function<void(Transaction&)>&)>& executa) {
    std::map<std::string, std::pair<std::string, std::size_t>> parciais;
    executa([&](Transaction& tr) {
        Statement st(tr, "SELECT ATP_SCRIPT, ATP_SHA256, ATP_COMANDOS FROM ATUALIZACAO_PARCIAL");
        auto c = st.Abre();
        while (c.Proxima())
            parciais[c.GetText(0)] = {c.GetText(1), static_cast<std::size_t>(c.GetInt(2))};
    });
    return parciais;
}

// The statements done of scripts stopped partway: name -> (statement number,
// from 1 -> SHA-256 of its text).
std::map<std::string, std::map<std::size_t, std::string>>
LeComandosFeitos(const std::function<void(const std::function<void(Transaction&)>&)>& executa) {
    std::map<std::string, std::map<std::size_t, std::string>> feitos;
    executa([&](Transaction& tr) {
        Statement st(tr, "SELECT ATC_SCRIPT, ATC_COMANDO, ATC_SHA256 FROM ATUALIZACAO_COMANDO");
        auto c = st.Abre();
        while (c.Proxima())
            feitos[c.GetText(0)][static_cast<std::size_t>(c.GetInt(1))] = c.GetText(2);
    });
    return feitos;
}

// The first of the `feitos` statements done whose text is no longer the
// script's (numbered from 1), 0 when all are the same. A statement recorded
// without its own text (by an older console) counts as the same only while
// the whole script is (`mesmoScript`).
std::size_t ComandoFeitoMudado(const std::vector<std::string>& hashes, std::size_t feitos,
                               const std::map<std::size_t, std::string>& gravados,
                               bool mesmoScript) {
    // Example: 3 statements now, feitos 2, gravados {1: hash of statement 1}, whole script
    // changed: n=1 matches, n=2 has no stored hash and mesmoScript is false, so the answer is 2.
    for (std::size_t n = 1; n <= feitos; ++n) {
        // The script now has fewer statements than were already done, so the first missing one
        // counts as changed.
        if (n > hashes.size()) return n;
        const auto g = gravados.find(n);
        // A stored hash must equal the current one; with none stored, only an unchanged whole
        // script vouches for the statement.
        if (g != gravados.end() ? g->second != hashes[n - 1] : !mesmoScript) return n;
    }
    return 0;
}

bool TemTabela(const std::function<void(const std::function<void(Transaction&)>&)>& executa,
               const std::string& tabela) {
    bool tem = false;
    executa([&](Transaction& tr) {
        // Looks the table up in Firebird's catalogue by its stored name; the names passed in are
        // uppercase unquoted identifiers, which is how Firebird stores them.
        Statement st(tr, "SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?");
        st.SetText(0, tabela);
        auto c = st.Abre();
        tem = c.Proxima();
    });
    return tem;
}

}  // namespace

// The version packages are checked against starts as the build's own and can be replaced before
// use.
AtualizacaoBD::AtualizacaoBD(MDados& dados, Mensageiro& mensagens)
    : versaoPrograma(VersaoPrograma()), dados_(dados), mensagens_(mensagens) {}

// Errors of either path end in the log and the answer stays true, so a failed upgrade never stops
// the connection step.
bool AtualizacaoBD::VerificaAtualizacaoBD() {
    try {
        // With the flag set and the offer made, the structure upgrade is skipped on this
        // connection, whatever the user answered.
        if (IniFile(ArquivoVeruzaduIni()).ReadBool("BD", "UPD", false) && OfereceMigracao())
            return true;
        AtualizaEstruturaBD();
    } catch (const std::exception& e) {
        GravaLogUpgrade(e.what());
    }
    return true;
}

void AtualizacaoBD::RecuperaMigracao() {
    // Nothing to recover unless the migration's record file is still on disk.
    if (!std::filesystem::exists(ArquivoRegistroMigracao())) return;
    MigracaoBD migracao(dados_, mensagens_);
    // Without a ControleServico hook the recovery is handed a null service.
    std::unique_ptr<ServiceControl> servico = ControleServico ? ControleServico() : nullptr;
    // Restores and drops take a while: the window keeps answering meanwhile.
    console::ExecutaLongo(ExecutaLongo, Traduz("Recuperando a migração interrompida. Aguarde ..."),
                          [&] { migracao.Recupera(servico.get()); });
}

bool AtualizacaoBD::OfereceMigracao() {
    MigracaoBD migracao(dados_, mensagens_);
    // The migration reads packages with the same limits and compares them with the same version as
    // the structure upgrade.
    migracao.limites = limites;
    migracao.versaoPrograma = versaoPrograma;
    try {
        // A server error while looking for the old database only means no offer: it is logged, and
        // the caller goes on with the structure upgrade.
        if (!migracao.ExisteBaseAnterior()) return false;
    } catch (const FirebirdError& e) {
        GravaLogUpgrade(migracao.ArquivoAntigo() + ": " + e.what());
        return false;
    }
    // The main connection is closed before the question, whatever the answer turns out to be.
    dados_.FechaConexaoPrincipal();
    const std::string pergunta =
        Traduz("Existe uma base de dados da versão anterior do QuvVeruzadu") + ".\n" +
        Traduz("Migração poderá ser realizada preservando informações existentes") + ".\n" +
        Traduz("Deseja realizar a migração para a nova base de dados") + " ?";
    const RespostaMensagem resposta = mensagens_.Mostra(TipoMensagem::Confirmacao, pergunta);
    // The console ending meanwhile chose nothing: the next start asks again.
    if (resposta == RespostaMensagem::Nenhuma) return true;
    // Yes runs the migration, in the window when MostraUpGrade is set and directly otherwise; any
    // other answer calls Renomeia on the migration.
    if (resposta == RespostaMensagem::Sim) {
        std::unique_ptr<ServiceControl> servico = ControleServico ? ControleServico() : nullptr;
        migracao.servico = servico.get();
        if (MostraUpGrade)
            MostraUpGrade(migracao);
        else
            migracao.Executa();
    } else {
        migracao.Renomeia();
    }
    return true;
}

// A package whose version is higher than versaoPrograma (ComparaVersoes > 0) is shown and skipped
// but stays on disk, so a later program version can take it.
std::vector<AtualizacaoBD::PacoteLido> AtualizacaoBD::ExtraiPacotesScripts() {
    std::vector<PacoteLido> lidos;
    for (const auto& arquivo : ListaPacotes(PastaPrograma(), NomePacoteScripts)) {
        const std::string nome = arquivo.filename().string();
        try {
            PacoteScripts p = LePacoteScripts(arquivo, limites);
            if (ComparaVersoes(p.versao, versaoPrograma) > 0) {
                const std::string texto =
                    Traduz("Pacote de atualização de uma versão mais nova do programa") + ": " +
                    nome + " (" + p.versao + " > " + versaoPrograma + ")";
                GravaLogUpgrade(texto);
                mensagens_.Mostra(TipoMensagem::Aviso, texto);
                continue;
            }
            lidos.push_back({arquivo, std::move(p)});
        } catch (const PacoteRecusado& e) {
            GravaLogUpgrade(nome + ": " + (e.entrada.empty() ? "" : e.entrada + ": ") + e.what());
            std::error_code ec;
            // A failed rename is ignored; the package then stays under its old name and is refused
            // again on the next connection.
            std::filesystem::rename(arquivo, arquivo.string() + ".recusado", ec);
            mensagens_.Mostra(TipoMensagem::Erro,
                              Traduz("Pacote de atualização recusado") + ": " + nome +
                                  (e.entrada.empty() ? "" : " (" + e.entrada + ")") + ": " +
                                  e.what());
        }
    }
    return lidos;
}

bool AtualizacaoBD::Aplica(Banco& banco, const std::vector<Pendente>& scripts,
                           std::set<std::string>& registrados) {
    // With nothing to run, the bookkeeping tables are not even created on this database.
    if (scripts.empty()) return true;
    bool ok = true;
    try {
        // Each bookkeeping table is created only when missing; if creation fails and the table is
        // now there, another console made it and the error is dropped.
        for (const auto& [tabela, sql] :
             {std::pair{"ATUALIZACAO", SqlTabelaAtualizacao},
              std::pair{"ATUALIZACAO_PARCIAL", SqlTabelaAtualizacaoParcial},
              std::pair{"ATUALIZACAO_COMANDO", SqlTabelaAtualizacaoComando}}) {
            if (TemTabela(banco.executa, tabela)) continue;
            try {
                banco.script(sql, {});
            } catch (const FirebirdError&) {
                // Another console may have made it meanwhile.
                if (!TemTabela(banco.executa, tabela)) throw;
            }
        }
        // The three tables are read once, before any script runs, so a script another console
        // records meanwhile is caught only by the ledger insert failing.
        const auto ledger = LeLedger(banco.executa);
        const auto parciais = LeParciais(banco.executa);
        const auto comandosFeitos = LeComandosFeitos(banco.executa);
        for (const Pendente& p : scripts) {
            const ScriptPacote& s = *p.script;
            // A name already in the ledger counts as recorded even with another hash; it is
            // logged, never rerun, and still lets its package be removed.
            if (auto it = ledger.find(s.nome); it != ledger.end()) {
                if (it->second != s.sha256)
                    GravaLogUpgrade(s.nome + " (" + p.pacote + "): " + banco.nome +
                                    " já tem um script com este nome e outro conteúdo; ignorado");
                registrados.insert(s.nome);
                continue;
            }
            // Each statement done is recorded, with its own text's SHA-256,
            // together with its changes: a script stopped partway goes on
            // from there while the statements done keep their texts.
            const std::vector<std::string> comandos = DivideScript(s.texto);
            std::vector<std::string> hashes;
            for (const std::string& c : comandos) hashes.push_back(Sha256Hex(c));
            ProgressoScript progresso;
            if (auto it = parciais.find(s.nome); it != parciais.end()) {
                const auto gravados = comandosFeitos.find(s.nome);
                // Checks only the statements already done: the statements after them may differ,
                // so a corrected package can finish a script that stopped partway.
                const std::size_t mudado = ComandoFeitoMudado(
                    hashes, it->second.second,
                    gravados != comandosFeitos.end() ? gravados->second
                                                     : std::map<std::size_t, std::string>{},
                    it->second.first == s.sha256);
                // A done statement whose text changed leaves the script unrun and unrecorded, so
                // its package stays and the database is reported incomplete.
                if (mudado != 0) {
                    GravaLogUpgrade(s.nome + "-> " + banco.nome + ": o comando " +
                                    std::to_string(mudado) + " de " +
                                    std::to_string(comandos.size()) +
                                    ", já feito, mudou de texto; o script não foi executado");
                    ok = false;
                    continue;
                }
                // The script starts after its done statements; with 4 of 6 done, statements 5 and
                // 6 run.
                progresso.inicio = it->second.second;
            }
            // Mirrors the last statement recorded, so a failure after 3 recorded statements logs
            // "parou no comando 4".
            std::size_t feitos = progresso.inicio;
            // Called with the transaction and the number n, from 1, of the statement just run;
            // hashes[n - 1] is the SHA-256 of that statement's text.
            progresso.feitos = [&](Transaction& tr, std::size_t n) {
                Statement st(tr,
                             "UPDATE OR INSERT INTO ATUALIZACAO_PARCIAL (ATP_SCRIPT, "
                             "ATP_SHA256, ATP_COMANDOS) VALUES (?, ?, ?) MATCHING (ATP_SCRIPT)");
                st.SetText(0, s.nome).SetText(1, s.sha256).SetInt(2, static_cast<int>(n));
                st.Executa();
                Statement cmd(tr, "UPDATE OR INSERT INTO ATUALIZACAO_COMANDO (ATC_SCRIPT, "
                                  "ATC_COMANDO, ATC_SHA256) VALUES (?, ?, ?) "
                                  "MATCHING (ATC_SCRIPT, ATC_COMANDO)");
                cmd.SetText(0, s.nome).SetInt(1, static_cast<int>(n)).SetText(2, hashes[n - 1]);
                cmd.Executa();
                feitos = n;
            };
            try {
                banco.script(s.texto, progresso);
            } catch (const FirebirdError& e) {
                GravaLogUpgrade(s.nome + "-> " + banco.nome + ": " + "parou no comando " +
                                std::to_string(feitos + 1) + " de " +
                                std::to_string(comandos.size()) + ": " + e.what());
                ok = false;
                // After a lost connection every later script on this database would fail too, so
                // the pass over it stops here.
                if (e.ConexaoPerdida()) return false;
                continue;
            }
            try {
                // The ledger row and the removal of the script's progress rows run in one
                // transaction, so none of them lands without the others.
                banco.executa([&](Transaction& tr) {
                    Statement st(
                        tr,
                        "INSERT INTO ATUALIZACAO (ATU_SCRIPT, ATU_SHA256, ATU_PACOTE, ATU_DATA) "
                        "VALUES (?, ?, ?, CURRENT_TIMESTAMP)");
                    st.SetText(0, s.nome).SetText(1, s.sha256).SetText(2, p.pacote.substr(0, 255));
                    st.Executa();
                    for (const char* limpeza :
                         {"DELETE FROM ATUALIZACAO_PARCIAL WHERE ATP_SCRIPT = ?",
                          "DELETE FROM ATUALIZACAO_COMANDO WHERE ATC_SCRIPT = ?"}) {
                        Statement limpa(tr, limpeza);
                        limpa.SetText(0, s.nome);
                        limpa.Executa();
                    }
                });
            } catch (const FirebirdError& e) {
                // A second console recorded it first: the name is there all the same.
                if (!LeLedger(banco.executa).contains(s.nome)) {
                    GravaLogUpgrade(s.nome + "-> " + banco.nome + ": " + e.what());
                    ok = false;
                    continue;
                }
            }
            registrados.insert(s.nome);
        }
    } catch (const FirebirdError& e) {
        GravaLogUpgrade(banco.nome + ": " + e.what());
        return false;
    }
    return ok;
}

void AtualizacaoBD::AtualizaEstruturaBD() {
    const std::vector<PacoteLido> pacotes = ExtraiPacotesScripts();

    // Every script name once; a later package takes a name over.
    std::map<std::string, Pendente> porNome;
    // Packages come in byte order of their file names, so a later file's script overwrites an
    // earlier one of the same name; `porNome` itself orders scripts by name, which is the order
    // they run in.
    for (const PacoteLido& p : pacotes)
        for (const ScriptPacote& s : p.conteudo.scripts)
            porNome[s.nome] = Pendente{&s, p.arquivo.filename().string()};
    auto doTipo = [&](TipoScript tipo) {
        std::vector<Pendente> v;
        for (const auto& [nome, p] : porNome)
            if (p.script->tipo == tipo) v.push_back(p);
        return v;
    };
    const auto principais = doTipo(TipoScript::Principal);
    const auto estrutura = doTipo(TipoScript::Estrutura);
    const auto unidade = doTipo(TipoScript::Unidade);

    bool completo = true;
    // Names recorded per database ("" is the main one, else the unit code).
    std::map<std::string, std::set<std::string>> registrados;

    // A database's scripts may run long (a big unit's recordings): they run
    // on a connection of their own under the long limit, off the main thread
    // behind the progress window. False when one failed or the database
    // could not be reached (logged).
    const auto aplicaLongo = [&](const std::string& nome, const ParametrosConexao& conexao,
                                 const std::function<bool(Banco&)>& trabalho) {
        // False unless the work ran and reported success; a server error, including one opening
        // the connection, is logged and leaves it false.
        bool ok = false;
        console::ExecutaLongo(
            ExecutaLongo, Traduz("Atualizando estrutura da base de dados. Aguarde ..."), [&] {
                try {
                    // Opened with limiteLongo, the time one script or ledger step may keep the
                    // server busy.
                    ConexaoLonga longa(conexao, limiteLongo);
                    Banco banco{
                        nome, [&](const std::function<void(Transaction&)>& t) { longa.Executa(t); },
                        [&](const std::string& s, const ProgressoScript& progresso) {
                            longa.ExecutaScript(s, {}, progresso);
                        }};
                    ok = trabalho(banco);
                } catch (const FirebirdError& e) {
                    GravaLogUpgrade(nome + ": " + e.what());
                    ok = false;
                }
            });
        return ok;
    };

    // Code 0 is in the list from the start and takes only structure scripts; the other codes come
    // from the PABX table.
    std::vector<int> unidades{0};
    std::string ddd;
    try {
        if (!principais.empty()) {
            // The scripts' connection is the only one meanwhile; the next
            // work reconnects.
            const ParametrosConexao conexao = dados_.ParametrosPrincipal();
            // The scripts' long connection is the only one open to the main database while they
            // run.
            dados_.FechaConexaoPrincipal();
            if (!aplicaLongo("VERUZADU", conexao, [&](Banco& banco) {
                    return Aplica(banco, principais, registrados[""]);
                }))
                completo = false;
        }
        if (dados_.ExisteTabela("PABX")) {
            dados_.Executa([&](Transaction& tr) {
                Statement st(tr, "SELECT PAB_CODIGO FROM PABX ORDER BY PAB_CODIGO");
                auto c = st.Abre();
                while (c.Proxima()) unidades.push_back(c.GetInt(0));
            });
            const std::string dddIni =
                IniFile(ArquivoVeruzaduIni()).ReadString("Veruzadu", "DDD", "");
            // The DDD from the ini file, trimmed and cut to 3 characters, fills PAB_DDDCODIGO only
            // on unit rows where it is empty.
            ddd = std::string(AparaEspacos(dddIni)).substr(0, 3);
            if (!ddd.empty())
                dados_.Executa([&](Transaction& tr) {
                    Statement st(tr, "UPDATE PABX SET PAB_DDDCODIGO = ? WHERE PAB_DDDCODIGO = ?");
                    st.SetText(0, ddd).SetText(1, "");
                    st.Executa();
                });
        } else {
            // Without a PABX table the unit list is taken as code 1 alone.
            unidades.push_back(1);
        }
    } catch (const std::exception& e) {
        GravaLogUpgrade(std::string("VERUZADU: ") + e.what());
        completo = false;
        // With no unit list, no unit database is touched, and every package holding a non-main
        // script is kept.
        unidades.clear();
    }

    std::set<std::string> unidadesAtingidas;
    if (!estrutura.empty() || !unidade.empty()) {
        for (int codigo : unidades) {
            // Code 0 takes only structure scripts, so it is skipped when there are none.
            if (codigo == 0 && estrutura.empty()) continue;
            const std::string nome = "GRVPAB" + CodigoTresDigitos(codigo);
            try {
                // The unit's database is connected only to learn its connection parameters, then
                // closed; the scripts use a connection of their own.
                dados_.ConectaBasePABX(codigo);
            } catch (const ErroBasePABX& e) {
                GravaLogUpgrade(nome + ": " + e.detalhe);
                mensagens_.Mostra(TipoMensagem::Aviso, e.what());
                completo = false;
                continue;
            }
            const ParametrosConexao conexao = dados_.ParametrosPABX();
            dados_.FechaBasePABX();
            auto& nomes = registrados[std::to_string(codigo)];
            bool ok = true;
            try {
                ok = aplicaLongo(nome, conexao, [&](Banco& banco) {
                    bool r = Aplica(banco, estrutura, nomes);
                    if (codigo != 0) {
                        // Unit scripts run even when a structure script failed; the result fails
                        // if either list did.
                        r = Aplica(banco, unidade, nomes) && r;
                        // When unit scripts exist, every row of the unit's PABX table gets the DDD
                        // read above, including an empty one.
                        if (!unidade.empty())
                            banco.executa([&](Transaction& tr) {
                                Statement st(tr, "UPDATE PABX SET PAB_DDDCODIGO = ?");
                                st.SetText(0, ddd);
                                st.Executa();
                            });
                    }
                    return r;
                });
            } catch (const std::exception& e) {
                GravaLogUpgrade(nome + ": " + e.what());
                ok = false;
            }
            if (!ok) completo = false;
            unidadesAtingidas.insert(std::to_string(codigo));
        }
    }

    // A package goes only when each of its scripts is recorded on every
    // database it is for.
    for (const PacoteLido& p : pacotes) {
        bool feito = true;
        for (const ScriptPacote& s : p.conteudo.scripts) {
            std::vector<std::string> alvos;
            if (s.tipo == TipoScript::Principal) alvos.push_back("");
            // Example: units {0, 1, 3}: a structure script must be recorded on "0", "1" and "3", a
            // unit script only on "1" and "3".
            for (int codigo : unidades)
                if (s.tipo == TipoScript::Estrutura ||
                    (s.tipo == TipoScript::Unidade && codigo != 0))
                    alvos.push_back(std::to_string(codigo));
            if (unidades.empty() && s.tipo != TipoScript::Principal) feito = false;
            for (const auto& alvo : alvos)
                if (!registrados[alvo].contains(s.nome)) feito = false;
        }
        if (!feito) continue;
        std::error_code ec;
        // A file that cannot be removed is logged and read again next time, when its scripts are
        // found in the ledgers and skipped.
        std::filesystem::remove(p.arquivo, ec);
        if (ec) GravaLogUpgrade(p.arquivo.filename().string() + ": " + ec.message());
    }
    // The warning appears only when some package delivered a script and part of the pass failed.
    if (!completo && !porNome.empty())
        mensagens_.Mostra(TipoMensagem::Aviso,
                          Traduz("A atualização da estrutura da base de dados não foi concluída") +
                              ". " + Traduz("Veja o arquivo") + " Veruzadu.log.");
}

}  // namespace console
