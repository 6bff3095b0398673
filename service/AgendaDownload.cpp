/*
 * Schedules and starts download runs and SD-card checks for the PABX units recorded in the
 * database. BDVerificaDownloadPeriodo reads the server time, decides each unit's window with
 * DecideJanela and lists new TPABXDownloadFTP runs up to MaxPABX. It then lists
 * TPABXVerificaSDCard checks that are due, skipping units that already have a listed run or check.
 * VerificaDownloadPedidoUsuario lists a run a user asked for, with no window test. Every run
 * receives a pointer to the shared pendentes_ queue, which GravaHistoricosPendentes writes out. At
 * start-up, FechaHistoricosInterrompidos marks runs left unfinished as failures.
 */
#include "service/AgendaDownload.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "common/CifraTexto.h"
#include "common/Texto.h"
#include "service/download/RegrasDownload.h"

using namespace comum;
using namespace bd;
using namespace pabx;

namespace servico {

namespace {

// The unit's columns every created run copies, in the order both selects give them.
constexpr const char* kColunasPABX =
    "p.PAB_CODIGO, p.PAB_DESCRICAO, p.PAB_KELVENDERIP, p.PAB_KELVPORTA, p.PAB_KELVSENHA, "
    "p.PAB_USB_ZIMB, p.PAB_USBPATH, p.PAB_USBWAIT, p.PAB_KELVFTPPORT, p.PAB_KELVFTPUSER, "
    "p.PAB_KELVFTPPASS, p.PAB_KELVFTPSECURITY, p.PAB_ULTBACKUPBD, p.PAB_DTULTDOWN";

// A column missing from the select gives an empty string, so helpers like LeUnidade can read rows
// from selects that lack some of the unit's columns.
std::string Coluna(const Linha& l, std::string_view nome) {
    const int i = l.IndiceColuna(nome);
    return i < 0 ? std::string() : l.GetText(static_cast<unsigned>(i));
}
// A column that is absent or NULL reads as 0. A row with no PAB_CODIGO is therefore treated as
// unit 0.
int ColunaInt(const Linha& l, std::string_view nome) {
    const int i = l.IndiceColuna(nome);
    return i < 0 || l.IsNull(static_cast<unsigned>(i)) ? 0 : l.GetInt(static_cast<unsigned>(i));
}
// A column missing from the select gives a default DataHora, which the callers treat as "never
// happened".
DataHora ColunaData(const Linha& l, std::string_view nome) {
    const int i = l.IndiceColuna(nome);
    return i < 0 ? DataHora{} : l.GetTimestamp(static_cast<unsigned>(i));
}
// Values outside the 16-bit port range become 0. For example, 70000 gives 0 and -1 gives 0.
std::uint16_t Porta(int valor) {
    return valor < 0 || valor > 65535 ? 0 : static_cast<std::uint16_t>(valor);
}
// A stored secret: empty stays empty, anything else is deciphered.
std::string Segredo(const std::string& cifrado, std::size_t largura) {
    // The text is trimmed before the empty test, so a field holding only spaces gives an empty
    // secret. The width cut is applied to the deciphered text, not to the stored one.
    const std::string t = Apara(cifrado);
    return t.empty() ? std::string() : CortaUtf8(DescriptografaTexto(t), largura);
}
std::string FormataJanela(const DataHora& d) { return FormataDataHora(d, "dd/mm/yyyy hh:nn:ss"); }

// The unit's settings from its row (kColunasPABX), as every worker made for
// the unit gets them; its working folder is below the program's folder.
UnidadePABX LeUnidade(const Linha& l, const std::string& pastaPrograma, std::uint16_t mascara) {
    UnidadePABX u;
    u.MascaraLog = mascara;
    u.PastaPABX = pastaPrograma + "PABX" + CodigoTresDigitos(ColunaInt(l, "PAB_CODIGO")) + "/";
    u.DescricaoPABX = CortaUtf8(Coluna(l, "PAB_DESCRICAO"), 40);
    u.KELVEnderIP = CortaUtf8(Apara(Coluna(l, "PAB_KELVENDERIP")), 80);
    u.KELVPorta = Porta(ColunaInt(l, "PAB_KELVPORTA"));
    u.KELVSenha = Segredo(Coluna(l, "PAB_KELVSENHA"), 10);
    u.ModoUSB = ColunaInt(l, "PAB_USB_ZIMB");
    // The unit's store shows as a mounted folder holding norvika/audiorec.
    // Its path is kept whole: a cut one names another folder.
    const std::string usb = ComBarra(Apara(Coluna(l, "PAB_USBPATH")));
    // With no drive path, CaminhoUSB and RaizUSB keep their defaults.
    if (!usb.empty()) {
        u.CaminhoUSB = usb + "norvika/audiorec";
        u.RaizUSB = usb;
    }
    u.EsperaUSB = ColunaInt(l, "PAB_USBWAIT");
    // The FTP server is reached at the same address as the unit's own connection; only the port
    // and credentials differ.
    u.FTPHost = u.KELVEnderIP;
    u.FTPPorta = Porta(ColunaInt(l, "PAB_KELVFTPPORT"));
    u.FTPUsuario = CortaUtf8(Apara(Coluna(l, "PAB_KELVFTPUSER")), 30);
    u.FTPSeguranca = ColunaInt(l, "PAB_KELVFTPSECURITY");
    // As wide as the unit editor admits: a longer cut would fail the login.
    u.FTPSenha = Segredo(Coluna(l, "PAB_KELVFTPPASS"), 40);
    u.UsaSocks = false;
    u.UltimoBackupBD = ColunaData(l, "PAB_ULTBACKUPBD");
    return u;
}

// The drive folders of the units other than `codigo` that read their store
// from a drive.
std::vector<std::string> PastasUSBOutras(Transaction& tr, int codigo) {
    // Only units with PAB_USB_ZIMB = 1 are returned. NULL paths are skipped, and the remaining
    // paths are trimmed but, unlike in LeUnidade, get no trailing slash.
    Statement st(tr, "SELECT PAB_USBPATH FROM PABX WHERE PAB_CODIGO <> ? AND PAB_USB_ZIMB = ?");
    st.SetInt(0, codigo).SetInt(1, 1);
    std::vector<std::string> r;
    for (Cursor c = st.Abre(); c.Proxima();)
        if (!c.IsNull(0)) r.push_back(Apara(c.GetText(0)));
    return r;
}

// Keeps the date of `dia` and sets the time from minutes since midnight. For example, 570 gives
// 09:30 on that date.
DataHora ComMinutos(const DataHora& dia, int minutos) {
    DataHora d = SoData(dia);
    d.hora = minutos / 60;
    d.minuto = minutos % 60;
    return d;
}

// Reads the server clock in a transaction of its own, committed before returning. It throws when
// the query gives no row.
DataHora HoraServidorPadrao(Attachment& att) {
    Transaction tr(att, true);
    Statement st(tr, "SELECT CURRENT_TIMESTAMP FROM RDB$DATABASE");
    Cursor c = st.Abre();
    if (!c.Proxima()) throw std::runtime_error("no server time");
    DataHora t = c.GetTimestamp(0);
    c.Fecha();
    tr.Commit();
    return t;
}

}  // namespace

// Returns valida false with a message when a limit cannot be parsed. An empty end means the window
// has no end that day; it is then closed one month after today's date. Example: a window of
// 08:00–12:00 with the server at 10:15 gives agora 615 inside [480, 720), so the window is open
// and a run is due. It stops being due if the last run ended today at 09:10 and began at or after
// 08:00.
DecisaoJanela DecideJanela(std::string_view horaIni, std::string_view horaFim,
                           const DataHora& ultimoDownload, const DataHora& inicioUltimo,
                           const DataHora& agoraServidor) {
    DecisaoJanela d;
    const auto ini = LeHoraMinuto(horaIni);
    if (!ini) {
        d.erro = "'" + Apara(horaIni) + "' não é uma hora válida";
        return d;
    }
    const std::string textoFim = Apara(horaFim);
    const bool fimVazio = textoFim.empty();
    std::optional<int> fim;
    if (!fimVazio) {
        fim = LeHoraMinuto(textoFim);
        if (!fim) {
            d.erro = "'" + textoFim + "' não é uma hora válida";
            return d;
        }
    }
    d.valida = true;
    // Minutes since midnight; seconds are ignored, so 11:59:59 counts as inside a window that ends
    // at 12:00.
    const int agora = agoraServidor.hora * 60 + agoraServidor.minuto;
    d.aberta = agora >= *ini && (fimVazio || agora < *fim);
    d.inicio = ComMinutos(agoraServidor, *ini);
    d.fim = fimVazio ? SomaMeses(SoData(agoraServidor), 1) : ComMinutos(agoraServidor, *fim);

    d.devida = d.aberta;
    // One run per window occurrence: a run of today's occurrence that ended
    // inside it, successful or not, blocks another one until it closes. A run
    // that began before the occurrence (yesterday's, ending after midnight)
    // is not its run.
    const bool comecouAntes = !inicioUltimo.Vazia() && inicioUltimo < d.inicio;
    if (d.devida && !comecouAntes && !ultimoDownload.Vazia() &&
        SoData(ultimoDownload) == SoData(d.inicio)) {
        // The window test is repeated on the last run's end time. An end at 09:10 gives 550, which
        // lies in [480, 720), so no second run happens in that occurrence.
        const int fimUltimo = ultimoDownload.hora * 60 + ultimoDownload.minuto;
        if (fimUltimo >= *ini && (fimVazio || fimUltimo < *fim)) d.devida = false;
    }
    return d;
}

// A unit never checked is always due. The absolute difference makes a clock that moved backwards
// count as elapsed time. With 60 minutes, a gap of 59 m 59 s gives 59 and the check is not due.
bool SDCardDevido(const DataHora& ultimaVerificacao, const DataHora& agoraServidor,
                  int tempoMinutos) {
    if (ultimaVerificacao.Vazia()) return true;
    const long long segundos =
        std::llabs(SegundosDesdeEpoca(agoraServidor) - SegundosDesdeEpoca(ultimaVerificacao));
    return segundos / 60 >= tempoMinutos;
}

// Server time comes from the database by default; DefineHoraServidor can replace that source.
AgendaDownload::AgendaDownload(LogServico& log, BancoServico& banco, AlertasEmail& alertas,
                               const Relogio& relogio, ListaThreads& downloads,
                               ListaThreads& sdcards,
                               std::function<std::shared_ptr<const ConfiguracaoServico>()> config)
    : log_(log), banco_(banco), alertas_(alertas), relogio_(relogio), downloads_(downloads),
      sdcards_(sdcards), config_(std::move(config)), horaServidor_(HoraServidorPadrao) {}

void AgendaDownload::DefineHoraServidor(std::function<DataHora(Attachment&)> fonte) {
    // An empty function restores the default database source, so horaServidor_ is never left
    // empty.
    horaServidor_ = fonte ? std::move(fonte) : HoraServidorPadrao;
}

bool AgendaDownload::EstaNaListaPABXDownFTP(int codigo) const {
    return downloads_.EstaNaLista(codigo);
}

// The SD-card callback holds references to this object's banco_ and alertas_, so each run must not
// outlive this AgendaDownload. tempoAlerta is copied when the run is built. All runs share
// &pendentes_ for the histories they leave behind. The folder is created with an error_code, so a
// failure there does not stop the run being built. The unit's database name joins the server, the
// server-side folder and the unit code.
std::unique_ptr<TPABXDownloadFTP>
AgendaDownload::CriaDownload(Transaction& tr, const Linha& l,
                             const std::shared_ptr<const ConfiguracaoServico>& cfg,
                             const DataHora& inicio, const DataHora& fim) {
    const int codigo = ColunaInt(l, "PAB_CODIGO");
    const int tempoAlerta = cfg->TempoAlertaSDCard;
    BancoServico& banco = banco_;
    AlertasEmail& alertas = alertas_;
    AmbienteDownload ambiente{
        log_,
        banco_,
        alertas_,
        relogio_,
        [&banco, &alertas, tempoAlerta](bool alerta, int cod, const std::string& descricao,
                                        const TVolumeSDCard& volume) {
            return BDAtualizaSDCard(ContextoSDCard{banco, alertas, tempoAlerta}, alerta, cod,
                                    descricao, volume);
        },
        &pendentes_};
    UnidadePABX u = LeUnidade(l, cfg->PastaPrograma, log_.Mascara());
    u.InicioPeriodo = inicio;
    u.FimPeriodo = fim;
    // Only drive-mode units get the other units' drive folders.
    if (u.ModoUSB == 1) u.PastasUSBOutrasUnidades = PastasUSBOutras(tr, codigo);
    std::error_code ec;
    std::filesystem::create_directories(u.PastaPABX, ec);
    const ParametrosBDServico bd = banco_.Parametros();
    u.BaseDadosPABX = bd.ServidorBD + ":" + banco_.PastaBaseDadosServidor() + "GRVPAB" +
                      CodigoTresDigitos(codigo) + ".FDB";
    auto t = std::make_unique<TPABXDownloadFTP>(codigo, std::move(u), std::move(ambiente), cfg);
    t->Historico() = {};
    return t;
}

// The SD-card select has none of the path or FTP columns, so LeUnidade fills those fields with
// empty strings or 0. The check carries the unit's last check and last alert stamps.
std::unique_ptr<ThreadServico> AgendaDownload::CriaVerificaSDCard(const Linha& l,
                                                                  const ConfiguracaoServico& cfg) {
    const DadosVerificaSDCard d{LeUnidade(l, cfg.PastaPrograma, log_.Mascara()),
                                ColunaInt(l, "PAB_CODIGO"), ColunaData(l, "PAB_ULTVERIFSDC"),
                                ColunaData(l, "PAB_ULTALERTSDC")};
    return std::make_unique<TPABXVerificaSDCard>(
        d, ContextoSDCard{banco_, alertas_, cfg.TempoAlertaSDCard});
}

// Returns Grava's count; 0 when the queue is empty, without opening a connection. An entry whose
// database write fails makes the callback return false and is not logged.
std::size_t AgendaDownload::GravaHistoricosPendentes() {
    if (pendentes_.Quantidade() == 0) return 0;
    return pendentes_.Grava([this](int codigo, const THistoricoDownload& h) {
        std::string erro;
        if (!GravaHistoricoCompleto(banco_.ConexaoPrincipal(), codigo, h, erro)) return false;
        Log(LogInfo, "Histórico de download gravado. PABX: " + std::to_string(codigo) + "  " +
                         FormataJanela(h.DWN_DTINIDOWN));
        return true;
    });
}

// Pending histories are written first, before the new window decisions are made.
void AgendaDownload::BDVerificaDownloadPeriodo() {
    GravaHistoricosPendentes();
    const std::shared_ptr<const ConfiguracaoServico> cfg = config_();
    std::string sql = "SELECT CURRENT_TIMESTAMP FROM RDB$DATABASE";
    try {
        Attachment att = Attachment::Conecta(banco_.ConexaoPrincipal());
        // Windows and the last-run stamps are server time; T must be too.
        const DataHora T = horaServidor_(att);
        // Where the local clock differs from the server's, the run's window
        // limits move with it so that the run still stops when the window ends.
        const long long desvio = SegundosDesdeEpoca(relogio_.Agora()) - SegundosDesdeEpoca(T);

        Transaction tr(att, true);
        // The last run's start is its statistics row's, on the local clock.
        sql = std::string("SELECT d.DOW_HORAINI, d.DOW_HORAFIM, ") + kColunasPABX +
              ", (SELECT MAX(h.DWN_DTINIDOWN) FROM DWNHISTORY h WHERE h.PAB_CODIGO = "
              "p.PAB_CODIGO) AS INICIO_ULTIMO"
              " FROM DOWNPABX d JOIN PABX p ON d.PAB_CODIGO = p.PAB_CODIGO ORDER BY d.PAB_CODIGO";
        {
            Statement st(tr, sql);
            Cursor c = st.Abre();
            // A run listed and not started (waiting for its unit's SD-card
            // check, or asked for beyond the limit) holds no place: the main
            // loop starts it once one is free.
            std::size_t contagem = downloads_.ContagemIniciadas();
            // The limit is tested before the next row is fetched, so rows beyond the limit stay
            // unread until the next call.
            while (static_cast<int>(contagem) < cfg->MaxPABX && c.Proxima()) {
                const int codigo = ColunaInt(c, "PAB_CODIGO");
                DecisaoJanela d;
                try {
                    // INICIO_ULTIMO is on the local clock, so it is moved to server time before
                    // being compared with the window.
                    const DataHora inicioLocal = ColunaData(c, "INICIO_ULTIMO");
                    d = DecideJanela(
                        Coluna(c, "DOW_HORAINI"), Coluna(c, "DOW_HORAFIM"),
                        ColunaData(c, "PAB_DTULTDOWN"),
                        inicioLocal.Vazia() ? DataHora{} : SomaSegundos(inicioLocal, -desvio), T);
                    if (!d.valida) throw std::runtime_error(d.erro);
                } catch (const std::exception& e) {
                    // A row that cannot be read is skipped, never decided on
                    // what the previous row left.
                    Log(LogInfo, std::string("Erro: ") + e.what());
                    continue;
                }
                // A unit that already has a listed run is skipped, even when its window is due.
                if (!d.devida || downloads_.EstaNaLista(codigo)) continue;

                auto t = CriaDownload(tr, c, cfg, SomaSegundos(d.inicio, desvio),
                                      SomaSegundos(d.fim, desvio));
                // The hook sees the run before it is listed; the run is destroyed if
                // AdicionaSeAusente refuses it.
                if (AoCriarDownload) AoCriarDownload(*t);
                const std::string linha = "Disparar download PABX: " + std::to_string(codigo) +
                                          "  " + FormataJanela(d.inicio) + " - " +
                                          FormataJanela(d.fim);
                // A refused run neither logs nor counts towards MaxPABX.
                if (!downloads_.AdicionaSeAusente(std::move(t))) continue;
                Log(LogInfo, linha);
                ++contagem;
                if (static_cast<int>(contagem) >= cfg->MaxPABX)
                    Log(LogInfo,
                        log_.Traduz("Alcançado limite de centrais para download simunltâneo: ") +
                            std::to_string(contagem));
            }
            c.Fecha();
        }

        // The second pass runs in the same transaction, so it sees the same snapshot as the first.
        sql = "SELECT PAB_CODIGO, PAB_DESCRICAO, PAB_KELVENDERIP, PAB_KELVPORTA, PAB_KELVSENHA, "
              "PAB_USB_ZIMB, PAB_ULTVERIFSDC, PAB_ULTALERTSDC FROM PABX ORDER BY PAB_CODIGO";
        {
            Statement st(tr, sql);
            Cursor c = st.Abre();
            while (c.Proxima()) {
                const int codigo = ColunaInt(c, "PAB_CODIGO");
                if (!SDCardDevido(ColunaData(c, "PAB_ULTVERIFSDC"), T, cfg->TempoVerSDCard))
                    continue;
                // A unit gets no check while it has a listed run or a listed check.
                if (downloads_.EstaNaLista(codigo) || sdcards_.EstaNaLista(codigo)) continue;
                if (sdcards_.AdicionaSeAusente(CriaVerificaSDCard(c, *cfg)))
                    Log(LogInfo, "Verificar SDCard do PABX: " + std::to_string(codigo));
            }
            c.Fecha();
        }
        tr.Commit();
        att.Desconecta();
    } catch (const FirebirdError& e) {
        Log(LogErro, LinhaErroBD("GERDOWNPABX", e, sql));
    }
}

// Finished runs are released first, so their units can be listed again. The run's window is from
// the local time now to one month later. It does not go through DecideJanela or the MaxPABX count.
// The result is Inexistente when no row matches, JaListado when the unit is already listed, and
// Falha on a database error.
ResultadoPedido AgendaDownload::VerificaDownloadPedidoUsuario(int codigo) {
    for (int livre : downloads_.LiberaConcluidas())
        Log(LogInfo, "Importação concluída. PABX: " + std::to_string(livre));
    const std::shared_ptr<const ConfiguracaoServico> cfg = config_();
    const std::string c = std::to_string(codigo);
    Log(LogInfo, "Download solicitado. PABX: " + c);
    const std::string sql =
        std::string("SELECT ") + kColunasPABX + " FROM PABX p WHERE p.PAB_CODIGO = ?";
    try {
        std::unique_ptr<TPABXDownloadFTP> t;
        {
            Attachment att = Attachment::Conecta(banco_.ConexaoPrincipal());
            Transaction tr(att, true);
            Statement st(tr, sql);
            st.SetInt(0, codigo);
            Cursor cur = st.Abre();
            // Local clock here, unlike scheduled runs, whose server-time limits are shifted by
            // desvio.
            const DataHora inicio = relogio_.Agora();
            if (cur.Proxima()) t = CriaDownload(tr, cur, cfg, inicio, SomaMeses(inicio, 1));
            cur.Fecha();
            tr.Commit();
            att.Desconecta();
        }
        // The connection is closed before the run is listed, so no database handle stays open
        // while waiting on the list.
        if (!t) {
            Log(LogInfo, "Solicitado download de PABX inexistente: " + c);
            return ResultadoPedido::Inexistente;
        }
        t->Historico() = {};
        t->Historico().DWN_OPERATUAL = OpPreparando;
        if (AoCriarDownload) AoCriarDownload(*t);
        const std::string linha = "Disparar download solicitado PABX: " + c + "  " +
                                  FormataJanela(t->Unidade().InicioPeriodo) + " - " +
                                  FormataJanela(t->Unidade().FimPeriodo);
        if (!downloads_.AdicionaSeAusente(std::move(t))) return ResultadoPedido::JaListado;
        Log(LogInfo, linha);
        return ResultadoPedido::Listado;
    } catch (const FirebirdError& e) {
        Log(LogErro, LinhaErroBD("DOWNPABXPed", e, sql));
        return ResultadoPedido::Falha;
    }
}

// Returns the number of rows updated, or -1 on a database error, in which case nothing is
// committed.
int AgendaDownload::FechaHistoricosInterrompidos() {
    // A run that did not end leaves its row "running", or, when the
    // database was away at its end and the process went before it came
    // back, as its transfer left it: a success with no end of the import.
    // Nothing runs yet (one service per folder), so no such row is alive.
    const std::string consulta =
        "SELECT PAB_CODIGO, DWN_DTINIDOWN, DWN_RESULTADO FROM DWNHISTORY "
        "WHERE DWN_RESULTADO = ? OR (DWN_RESULTADO = ? AND DWN_DTFIMDOWN IS NOT NULL AND "
        "DWN_DTFIMIMP IS NULL) ORDER BY DWN_DTINIDOWN, PAB_CODIGO";
    const std::string fecha =
        "UPDATE DWNHISTORY SET DWN_RESULTADO = ? WHERE PAB_CODIGO = ? AND DWN_DTINIDOWN = ? "
        "AND DWN_RESULTADO = ?";
    std::string sql = consulta;
    try {
        struct Aberta {
            int codigo;
            DataHora inicio;
            int resultado;
        };
        // Rows are collected first and the cursor is closed before any update runs in the same
        // transaction.
        std::vector<Aberta> abertas;
        Attachment att = Attachment::Conecta(banco_.ConexaoPrincipal());
        Transaction tr(att);
        {
            Statement st(tr, consulta);
            st.SetInt(0, ResultadoEmAndamento).SetInt(1, ResultadoSucesso);
            Cursor c = st.Abre();
            while (c.Proxima()) abertas.push_back({c.GetInt(0), c.GetTimestamp(1), c.GetInt(2)});
            c.Fecha();
        }
        sql = fecha;
        int n = 0;
        // Each update also matches the result that was read, so a row whose result has changed
        // since is left alone and adds nothing to n.
        for (const Aberta& a : abertas) {
            Statement st(tr, fecha);
            st.SetInt(0, ResultadoFalha).SetInt(1, a.codigo).SetTimestamp(2, a.inicio);
            st.SetInt(3, a.resultado);
            n += static_cast<int>(st.Executa());
        }
        tr.Commit();
        att.Desconecta();
        // The log lines cover every collected row, including any whose update matched nothing; n
        // alone counts the updates.
        for (const Aberta& a : abertas)
            Log(LogSempre,
                log_.Traduz("Download interrompido registrado como falha") +
                    ". PABX: " + std::to_string(a.codigo) + " " + log_.Traduz("Início") + ": " +
                    FormataJanela(a.inicio) + " - " +
                    log_.Traduz(a.resultado == ResultadoEmAndamento ? "a execução não terminou"
                                                                    : "a importação não terminou"));
        if (n > 0) Log(LogInfo, "Downloads interrompidos encerrados: " + std::to_string(n));
        return n;
    } catch (const FirebirdError& e) {
        Log(LogErro, LinhaErroBD("DWNFECHA", e, sql));
        return -1;
    }
}

}  // namespace servico
