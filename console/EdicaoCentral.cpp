/*
 * Edits one PABX unit. Download windows are held as indented "HH:MM" or "HH:MM - HH:MM" entries,
 * which can be expanded from a start, a limit and a frequency. Fields are checked against their
 * column widths and character sets before anything is written. The unit loads from PABX and
 * DOWNPABX, with its windows rebuilt in the entry form. SalvaCentral validates with ValidaCentral,
 * then, in one MDados transaction, updates the row or inserts it under a fresh code. It then
 * rewrites every DOWNPABX row of the unit from the entries, split by ColunasEntrada.
 */
#include "console/EdicaoCentral.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>

#include "common/CifraTexto.h"
#include "common/Texto.h"
#include "common/Traducao.h"
#include "common/db/Esquema.h"
#include "console/Centrais.h"
#include "console/MDados.h"
#include "console/Mensageiro.h"
#include "console/UtilConsole.h"
#include "console/ValidaCampos.h"

using namespace comum;
using namespace bd;

namespace console {

namespace {

// The indent put before each entry of the list; ColunasEntrada trims it off again.
constexpr const char* Recuo = "      ";
constexpr int UltimoMinuto = MinutosDia - 1;  // 23:59

// `codigo` or the first code above it whose database no removed unit left:
// such a database (its recordings, its extensions) is never taken over by a
// new unit. Each one passed is logged with where it stands.
// A server that cannot tell fails the save (not the main connection).
int PulaCodigosDeixados(MDados& dados, int codigo) {
    // Codes are tried one by one, so a run of leftover databases moves the new code past all of
    // them.
    for (;; ++codigo) {
        std::string deixado;
        try {
            deixado = BancoCentralExistente(dados, codigo);
        } catch (const FirebirdError& e) {
            // Rethrown as a plain error, so SalvaCentral shows it instead of taking it for a lost
            // connection.
            throw std::runtime_error(e.what());
        }
        if (deixado.empty()) return codigo;
        GravaLogConsole("Código " + std::to_string(codigo) +
                        " não dado à nova central: a base de dados de uma central removida "
                        "continua em " +
                        deixado);
    }
}

// The update found no row: the unit was deleted by someone else meanwhile.
class CentralInexistente : public std::runtime_error {
  public:
    // Thrown inside the transaction when the UPDATE touches no row; SalvaCentral's last catch
    // shows its text.
    CentralInexistente() : std::runtime_error(Traduz("A central não existe mais")) {}
};

std::string Texto(const Linha& l, const char* nome) {
    // Found by column name. A missing column or a NULL reads as the empty text; anything else
    // comes back trimmed.
    const int i = l.IndiceColuna(nome);
    if (i < 0 || l.IsNull(static_cast<unsigned>(i))) return {};
    return Apara(l.GetText(static_cast<unsigned>(i)));
}

int Inteiro(const Linha& l, const char* nome, int padrao = 0) {
    const int i = l.IndiceColuna(nome);
    // A missing column or a NULL gives padrao, as with PAB_USBWAIT's 60.
    if (i < 0 || l.IsNull(static_cast<unsigned>(i))) return padrao;
    return l.GetInt(static_cast<unsigned>(i));
}

std::string Decifra(const std::string& cifra) {
    // An empty column stays empty and never reaches the decipher.
    return cifra.empty() ? std::string() : DescriptografaTexto(cifra);
}

bool Digitos(std::string_view s) {
    // The empty text passes, so an empty DDD is accepted by ValidaCentral.
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool TemControle(std::string_view s) {
    // Bytes are read unsigned, so UTF-8 bytes above 0x7F are not taken for control characters.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

std::optional<int> Numero(std::string_view s) {
    // Only one or two digits: "9" and "09" give 9, while "" and "009" give nothing.
    if (s.empty() || s.size() > 2 || !Digitos(s)) return std::nullopt;
    return std::stoi(std::string(s));
}

// The port a field holds, when it is one a connection can use.
std::optional<std::int32_t> PortaDe(std::string_view texto) {
    const std::optional<long> p = LePorta(texto);
    // Both the parse and PortaValida must accept the text.
    if (!p || !PortaValida(*p)) return std::nullopt;
    return static_cast<std::int32_t>(*p);
}

std::string Largura(const char* rotulo, std::size_t maximo) {
    return Traduz(rotulo) + ": " + Traduz("no máximo") + " " + std::to_string(maximo) + " " +
           Traduz("caracteres");
}

std::string NaoPermitido(const char* rotulo) {
    return Traduz(rotulo) + ": " + Traduz("contém caractere não permitido");
}

}  // namespace

// --- Download windows ------------------------------------------------------

std::string HoraTexto(int minutos) {
    // Two digits per part, so minutos must lie in 0..1439. For example, 545 gives "09:05".
    const int h = minutos / 60, m = minutos % 60;
    std::string r(5, '0');
    r[0] = static_cast<char>('0' + h / 10);
    r[1] = static_cast<char>('0' + h % 10);
    r[2] = ':';
    r[3] = static_cast<char>('0' + m / 10);
    r[4] = static_cast<char>('0' + m % 10);
    return r;
}

std::string EntradaJanela(const JanelaDownload& j) {
    std::string r = Recuo + HoraTexto(j.inicio);
    // A window with no end shows only its start. {540, 600} gives "      09:00 - 10:00", and {540}
    // gives "      09:00".
    if (j.fim) r += " - " + HoraTexto(*j.fim);
    return r;
}

std::pair<std::string, std::string> ColunasEntrada(std::string_view entrada) {
    const std::string t = Apara(entrada);
    const auto traco = t.find(" - ");
    // Split at the first " - " and trimmed: "      09:00 - 10:00" gives {"09:00", "10:00"}.
    // Without the dash, the end comes back empty.
    if (traco == std::string::npos) return {t, {}};
    return {Apara(t.substr(0, traco)), Apara(t.substr(traco + 3))};
}

std::optional<int> LeHoraInicio(std::string_view texto) {
    const std::string t = Apara(texto);
    const auto dois = t.find(':');
    if (dois == std::string::npos) return std::nullopt;
    const auto h = Numero(std::string_view(t).substr(0, dois));
    const auto m = Numero(std::string_view(t).substr(dois + 1));
    // Each part has one or two digits, so "9:5" gives 545. Hours above 23 or minutes above 59 are
    // refused.
    if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
    return *h * 60 + *m;
}

std::vector<JanelaDownload> ExpandeJanelas(int inicio, int limite, int frequencia) {
    std::vector<JanelaDownload> r;
    // A start outside the day gives no window at all.
    if (inicio < 0 || inicio > UltimoMinuto) return r;
    for (int s = inicio;;) {
        JanelaDownload j{s, std::nullopt};
        bool ultima = false;
        if (limite > 0) {
            // Past 23:59:59 the window is cut to end at 23:59, and it is the last.
            if (s + limite >= MinutosDia) {
                j.fim = UltimoMinuto;
                ultima = true;
            } else {
                j.fim = s + limite;
            }
        }
        r.push_back(j);
        // Stops after a window whose end was cut, when there is no frequency, or when the next
        // start would reach midnight. For start 22:00, limit 60 and frequency 60 this gives 22:00
        // - 23:00, then 23:00 - 23:59, and no more.
        if (ultima || frequencia <= 0 || s + frequencia >= MinutosDia) break;
        s += frequencia;
    }
    return r;
}

bool HorarioJaDefinido(int inicio, const std::vector<std::string>& entradas) {
    // Only the start column is compared, so 09:00 with any other end still counts as already
    // defined.
    const std::string hora = HoraTexto(inicio);
    for (const std::string& e : entradas)
        if (ColunasEntrada(e).first == hora) return true;
    return false;
}

const std::vector<ItemDuracao>& ItensLimiteTempo() {
    static const std::vector<ItemDuracao> itens{{"15 min", 15}, {"30 min", 30},   {"45 min", 45},
                                                {"1 hora", 60}, {"2 horas", 120}, {"3 horas", 180}};
    return itens;
}

const std::vector<ItemDuracao>& ItensFrequencia() {
    static const std::vector<ItemDuracao> itens{{"1 hora", 60},   {"2 horas", 120},
                                                {"3 horas", 180}, {"4 horas", 240},
                                                {"6 horas", 360}, {"12 horas", 720}};
    return itens;
}

// --- The unit ----------------------------------------------------------------

std::optional<std::string> ValidaCentral(const EdicaoCentral& e) {
    // Any value other than ConexaoUSB counts as FTP.
    const bool ftp = e.conexao != ConexaoUSB;
    const std::string nome = Apara(e.nome), endereco = Apara(e.endereco),
                      usuario = Apara(e.usuarioFTP), pasta = Apara(e.pastaUSB), ddd = Apara(e.ddd);
    // Presence checks come first, in field order, and the first failure is the message returned.
    if (nome.empty()) return Traduz("Informe o nome da central PABX");
    if (endereco.empty()) return Traduz("Informe o endereço IP da central");
    if (!PortaDe(e.portaKELV)) return Traduz("Informe a porta do serviço de gravação");
    if (Apara(e.senhaKELV).empty()) return Traduz("Informe a senha de acesso ao serviço KELV");
    if (ftp) {
        if (usuario.empty()) return Traduz("Informe o nome do usuário de FTP ZIMB");
        if (Apara(e.senhaFTP).empty()) return Traduz("Informe a senha de acesso ao FTP ZIMB");
        if (!PortaDe(e.portaFTP)) return Traduz("Informe a porta do FTP ZIMB");
    } else if (pasta.empty() || pasta.front() != '/') {
        return Traduz("Informe a pasta de montagem da unidade USB");
    }
    // Every value written must fit its column whole and in its character set.
    struct Campo {
        const char* rotulo;
        std::string valor;
        std::size_t maximo;
        bool latin1;  // enciphered: the cipher carries Latin-1
    } campos[] = {{"Nome da central", nome, LarguraNome, false},
                  {"Endereço IP da central", endereco, LarguraEndereco, false},
                  {"Senha KELV", e.senhaKELV, LarguraSenhaKELV, true},
                  {"Usuário FTP", usuario, LarguraUsuarioFTP, false},
                  {"Senha FTP", ftp ? e.senhaFTP : std::string(), LarguraSenhaFTP, true},
                  {"Unidade de disco de origem das gravações", pasta, LarguraPastaUSB, false},
                  {"Código DDD", ddd, LarguraDDD, false}};
    // In USB mode the FTP password is checked as empty, so whatever was typed there is neither
    // checked nor saved. Passwords are checked as typed, untrimmed.
    for (const Campo& c : campos) {
        // The width is counted in characters, not bytes, and before any ciphering.
        if (ContaCaracteresUtf8(c.valor) > c.maximo) return Largura(c.rotulo, c.maximo);
        // Passwords need only be Latin-1; every other value must fit its column's character set. A
        // control character fails either kind.
        const bool cabe = c.latin1 ? SoLatin1(c.valor) : CabeNaColuna(c.valor, c.maximo);
        if (!cabe || TemControle(c.valor)) return NaoPermitido(c.rotulo);
    }
    if (!ftp) {
        const std::string caminho = ComBarra(pasta) + SubpastaUSB;
        // The maximum the message states is the folder's share of the path width: the width less
        // the subfolder and one character more.
        const std::size_t maximo = LarguraCaminhoUSB - std::string_view(SubpastaUSB).size() - 1;
        if (ContaCaracteresUtf8(caminho) > LarguraCaminhoUSB)
            return Largura("Unidade de disco de origem das gravações", maximo);
    }
    // The address form is tested only after its width and characters pass.
    if (!ServidorValido(endereco))
        return Traduz("Endereço IP da central") + ": " + Traduz("endereço inválido");
    if (!Digitos(ddd)) return NaoPermitido("Código DDD");
    // Out of range, the message states the allowed range as "min-max".
    if (e.esperaUSB < EsperaUSBMinima || e.esperaUSB > EsperaUSBMaxima)
        return Traduz("Tempo de espera máximo para conexão USB") + ": " +
               std::to_string(EsperaUSBMinima) + "-" + std::to_string(EsperaUSBMaxima);
    return std::nullopt;
}

EdicaoCentral CarregaCentral(MDados& dados, int codigo) {
    EdicaoCentral e;
    bool achou = false;
    // Both reads share one transaction; the inner block closes the PABX statement before the
    // window query opens.
    dados.Executa([&](Transaction& tr) {
        {
            Statement st(tr, "SELECT * FROM PABX WHERE PAB_CODIGO = ?");
            st.SetInt(0, codigo);
            auto c = st.Abre();
            // No row: the lambda returns before reading any windows, and the throw below reports
            // the code.
            if (!c.Proxima()) return;
            achou = true;
            e.nome = Texto(c, "PAB_DESCRICAO");
            e.endereco = Texto(c, "PAB_KELVENDERIP");
            e.portaKELV = Texto(c, "PAB_KELVPORTA");
            e.senhaKELV = Decifra(Texto(c, "PAB_KELVSENHA"));
            e.conexao = Inteiro(c, "PAB_USB_ZIMB") == ConexaoUSB ? ConexaoUSB : ConexaoFTP;
            e.pastaUSB = Texto(c, "PAB_USBPATH");
            e.esperaUSB = Inteiro(c, "PAB_USBWAIT", 60);
            e.portaFTP = Texto(c, "PAB_KELVFTPPORT");
            // Security always loads as 0, and the save writes back whatever the editor holds.
            e.segurancaFTP = 0;
            e.usuarioFTP = Texto(c, "PAB_KELVFTPUSER");
            e.senhaFTP = Decifra(Texto(c, "PAB_KELVFTPPASS"));
            e.ddd = Texto(c, "PAB_DDDCODIGO");
        }
        e.horarios.clear();
        Statement st(tr, "SELECT DOW_HORAINI, DOW_HORAFIM FROM DOWNPABX WHERE PAB_CODIGO = ? "
                         "ORDER BY DOW_HORAINI");
        st.SetInt(0, codigo);
        auto c = st.Abre();
        while (c.Proxima()) {
            // Rebuilt in the indented form EntradaJanela makes, with an empty end left out.
            std::string entrada = Recuo + Apara(c.GetText(0));
            const std::string fim = Apara(c.GetText(1));
            if (!fim.empty()) entrada += " - " + fim;
            e.horarios.push_back(entrada);
        }
    });
    if (!achou)
        throw std::runtime_error(Traduz("A central não existe mais") + " (" +
                                 std::to_string(codigo) + ")");
    return e;
}

namespace {

// A drive folder as the text of its path: blanks, doubled and final "/" aside.
std::string PastaNormal(const std::string& pasta) {
    // lexically_normal folds "//" and "." parts, and the loop drops trailing slashes but keeps a
    // lone "/". For example, " /mnt//usb/ " gives "/mnt/usb".
    std::string r = std::filesystem::path(Apara(pasta)).lexically_normal().string();
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
}

// The unit other than `codigo` that reads its store from the drive folder
// `pasta` ("code - name"), or empty. One folder is one unit's store: read for
// two, the second would file the first one's recordings and have its own
// unit remove its files of the same names.
std::string CentralComPastaUSB(Transaction& tr, const std::string& pasta, int codigo) {
    Statement st(tr, "SELECT PAB_CODIGO, PAB_DESCRICAO, PAB_USBPATH FROM PABX "
                     "WHERE PAB_USB_ZIMB = ? AND PAB_CODIGO <> ? ORDER BY PAB_CODIGO");
    st.SetInt(0, ConexaoUSB).SetInt(1, codigo);
    const std::string procurada = PastaNormal(pasta);
    // Only USB-mode units other than `codigo` are read; the first match by code wins, and a NULL
    // folder never matches.
    for (auto c = st.Abre(); c.Proxima();)
        if (!c.IsNull(2) && PastaNormal(c.GetText(2)) == procurada)
            return std::to_string(c.GetInt(0)) + " - " + Apara(c.GetText(1));
    return {};
}

}  // namespace

bool SalvaCentral(MDados& dados, Mensageiro& mensagens, const EdicaoCentral& e, int& codigo) {
    // When a check fails, nothing reaches the database.
    if (auto recusa = ValidaCentral(e)) {
        mensagens.Mostra(TipoMensagem::Informacao, *recusa);
        return false;
    }
    const bool ftp = e.conexao != ConexaoUSB;
    // The FTP port is hidden in USB mode and unused there; the column keeps a
    // usable one for a later switch to FTP.
    const std::int32_t portaFTP = PortaDe(e.portaFTP).value_or(21);
    // Passwords are ciphered once, before the transaction, so both statements bind the same text.
    // In USB mode the FTP password column is written empty.
    const std::string senhaKELV = CriptografaTexto(e.senhaKELV);
    const std::string senhaFTP = ftp ? CriptografaTexto(e.senhaFTP) : std::string();
    std::vector<std::string> horarios = e.horarios;
    // A unit with no windows is saved with one entry at 00:00 and no end.
    if (horarios.empty()) horarios.push_back(EntradaJanela({0, std::nullopt}));

    // Values bound in the column order both statements share.
    auto liga = [&](Statement& st, unsigned i) {
        // Binds twelve values from index i. The UPDATE takes them at 0..11 with the code at 12;
        // the INSERT puts the code at 0 and them at 1..12.
        st.SetText(i, Apara(e.nome))
            .SetText(i + 1, Apara(e.endereco))
            .SetInt(i + 2, *PortaDe(e.portaKELV))
            .SetText(i + 3, senhaKELV)
            .SetInt(i + 4, portaFTP)
            .SetText(i + 5, Apara(e.usuarioFTP))
            .SetText(i + 6, senhaFTP)
            .SetInt(i + 7, e.segurancaFTP)
            .SetText(i + 8, Apara(e.ddd))
            .SetInt(i + 9, ftp ? ConexaoFTP : ConexaoUSB)
            .SetText(i + 10, Apara(e.pastaUSB))
            .SetInt(i + 11, e.esperaUSB);
    };
    int gravado = 0;
    std::string outra;  // the unit whose drive folder this is already
    try {
        dados.Executa([&](Transaction& tr) {
            // A folder already in use ends the work before anything is written; the message comes
            // after the transaction.
            if (!ftp && !(outra = CentralComPastaUSB(tr, e.pastaUSB, codigo)).empty()) return;
            if (codigo != 0) {
                Statement st(tr,
                             "UPDATE PABX SET PAB_DESCRICAO = ?, PAB_KELVENDERIP = ?, "
                             "PAB_KELVPORTA = ?, PAB_KELVSENHA = ?, PAB_KELVFTPPORT = ?, "
                             "PAB_KELVFTPUSER = ?, PAB_KELVFTPPASS = ?, PAB_KELVFTPSECURITY = ?, "
                             "PAB_DDDCODIGO = ?, PAB_USB_ZIMB = ?, PAB_USBPATH = ?, "
                             "PAB_USBWAIT = ?, PAB_KELVPROXY = 0, PAB_KELVPROXYSERVER = '', "
                             "PAB_KELVPROXYPORT = 0, PAB_KELVPROXYUSER = '', "
                             "PAB_KELVPROXYPASS = '', PAB_DTULTDOWN = NULL WHERE PAB_CODIGO = ?");
                liga(st, 0);
                st.SetInt(12, codigo);
                // Besides the edited fields, the UPDATE clears the proxy settings and sets
                // PAB_DTULTDOWN to NULL.
                if (st.Executa() == 0) throw CentralInexistente();
                gravado = codigo;
            } else {
                InsereComProximoCodigo(
                    tr, "PABX", "PAB_CODIGO", [&](Transaction& t, std::int32_t novo) {
                        // InsereComProximoCodigo offers a code and PulaCodigosDeixados may move it
                        // higher. gravado holds the code used for the row and its windows.
                        gravado = PulaCodigosDeixados(dados, novo);
                        Statement st(t,
                                     "INSERT INTO PABX (PAB_CODIGO, PAB_DESCRICAO, "
                                     "PAB_KELVENDERIP, PAB_KELVPORTA, PAB_KELVSENHA, "
                                     "PAB_KELVFTPPORT, PAB_KELVFTPUSER, PAB_KELVFTPPASS, "
                                     "PAB_KELVFTPSECURITY, PAB_DDDCODIGO, PAB_USB_ZIMB, "
                                     "PAB_USBPATH, PAB_USBWAIT, PAB_KELVPROXY, "
                                     "PAB_KELVPROXYSERVER, PAB_KELVPROXYPORT, PAB_KELVPROXYUSER, "
                                     "PAB_KELVPROXYPASS) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                                     "?, ?, ?, 0, '', 0, '', '')");
                        st.SetInt(0, gravado);
                        liga(st, 1);
                        st.Executa();
                    });
            }
            {
                // The unit's windows are replaced whole: all are deleted, then each entry is
                // inserted.
                Statement st(tr, "DELETE FROM DOWNPABX WHERE PAB_CODIGO = ?");
                st.SetInt(0, gravado);
                st.Executa();
            }
            Statement st(tr, "INSERT INTO DOWNPABX (PAB_CODIGO, DOW_HORAINI, DOW_HORAFIM) "
                             "VALUES (?, ?, ?)");
            for (const std::string& h : horarios) {
                const auto [inicio, fim] = ColunasEntrada(h);
                // An entry without an end binds the empty text as DOW_HORAFIM.
                st.SetInt(0, gravado).SetText(1, inicio).SetText(2, fim);
                st.Executa();
            }
        });
    } catch (const SemConexaoBD&) {
        // No message on a lost connection: BaseConectada gives its own warning, unless the loss
        // notice is already pending.
        if (!dados.AvisoConexaoPendente()) dados.BaseConectada();
        return false;
    } catch (const FirebirdError& erro) {
        // A Firebird error that is itself a lost connection is left to the main window; any other
        // is shown.
        if (!erro.ConexaoPerdida())
            mensagens.Mostra(TipoMensagem::Informacao,
                             Traduz("Não foi possível salvar informações") + "\n" + erro.what());
        return false;
    } catch (const std::exception& erro) {
        mensagens.Mostra(TipoMensagem::Informacao,
                         Traduz("Não foi possível salvar informações") + "\n" + erro.what());
        return false;
    }
    if (!outra.empty()) {
        mensagens.Mostra(TipoMensagem::Informacao,
                         Traduz("Pasta de montagem da unidade USB já usada pela central") + " " +
                             outra);
        return false;
    }
    // The caller's code changes only here, after a save that succeeded. A new unit's code reaches
    // it this way.
    codigo = gravado;
    return true;
}

}  // namespace console
