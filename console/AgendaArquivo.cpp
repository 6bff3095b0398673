/*
 * Converts contacts to and from two semicolon-separated text layouts. On writing, LinhasAgenda
 * builds a contact's lines in UTF-8, passing every value through Campo so it cannot split a field,
 * and converts the result to Windows-1252 at the end. On reading, LeAgenda picks UTF-8 or
 * Windows-1252 for the whole file, splits it into lines and cleans each with LinhaUtf8. It then
 * hands each line to a Leitor, whose public `r` collects the contacts and the refused numbers. In
 * the Vostrel layout a PESSOA line opens a contact and the CONTATO lines after it add its phones,
 * so Leitor remembers across calls whether a contact is open; Kandrup lines stand alone.
 */
#include "console/AgendaArquivo.h"

#include <cctype>
#include <optional>

#include "common/Texto.h"
#include "common/Traducao.h"

using namespace comum;

namespace console {

namespace {

// Fifteen field names, each ended by ";". The Kandrup writer fills the same fifteen, and the
// reader takes the name from field 1, the address from field 5, the e-mail from field 6 and the
// phone list from field 12.
const char* const CabecalhoKandrup =
    "name;surname;nick;birthday;address;email;jobPosition;sector;comments;ringPathFile;priority;"
    "phoneNumbers;company;user;label;";

// A value as it may stand in a field: trimmed, and the characters that would
// end the field or the line written as blanks (plus `outros`).
std::string Campo(std::string_view valor, std::string_view outros = {}) {
    std::string r = Apara(valor);
    for (char& c : r)
        if (c == ';' || c == '\r' || c == '\n' || outros.find(c) != std::string_view::npos) c = ' ';
    return r;
}

// The size check makes a text shorter than the prefix false instead of comparing a truncated
// prefix.
bool ComecaSemCaixa(std::string_view texto, std::string_view prefixo) {
    return texto.size() >= prefixo.size() &&
           IgualSemCaixa(texto.substr(0, prefixo.size()), prefixo);
}

// substr clamps to the text, so a text shorter than the prefix compares shorter and never matches.
bool Comeca(std::string_view texto, std::string_view prefixo) {
    return texto.substr(0, prefixo.size()) == prefixo;
}

// The line's fields: each the text before the next ";", the rest after the
// last ";" one more when not empty. A field beyond the end reads as empty.
class Campos {
  public:
    // For example, "a;;c" gives "a", "" and "c", and "a;b;" gives only "a" and "b", because an
    // empty rest after the last ";" is not kept. An empty line gives no fields at all.
    explicit Campos(std::string_view linha) {
        std::size_t i = 0;
        while (i <= linha.size()) {
            const std::size_t f = linha.find(';', i);
            if (f == std::string_view::npos) {
                if (i < linha.size()) campos_.emplace_back(linha.substr(i));
                break;
            }
            campos_.emplace_back(linha.substr(i, f - i));
            i = f + 1;
        }
    }
    // Field n, counted from 1.
    std::string operator[](std::size_t n) const {
        // Indexes 0 and beyond the end both read empty, so readers can ask for field 12 of a short
        // line.
        return n >= 1 && n <= campos_.size() ? campos_[n - 1] : std::string();
    }

  private:
    std::vector<std::string> campos_;
};

// A file line (Windows-1252 bytes) as UTF-8: control bytes become blanks and
// the five unassigned bytes "?", so nothing read can carry a control into a
// column or a later file.
std::string LinhaUtf8(std::string_view bytes) {
    std::string limpo(bytes);
    for (char& c : limpo) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F)
            c = ' ';
        else if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D)
            c = '?';
    }
    return Win1252ParaUtf8(limpo);
}

// Trimming before the cut keeps leading blanks from using up the width; trimming after it removes
// a blank the cut left at the end.
std::string Corta(std::string_view texto, std::size_t largura) {
    return Apara(CortaUtf8(Apara(texto), largura));
}

// A phone number as the contact editor takes it: its digits. Dashes, blanks
// and brackets typed among them are dropped; anything else (a letter, a dot,
// a "+") or no digit at all leaves no number.
std::optional<std::string> SoDigitos(std::string_view numero) {
    // For example, "(48) 3333-4444" gives "4833334444", while "+55 48" and "--" give no number.
    std::string d;
    for (char c : numero) {
        if (c >= '0' && c <= '9')
            d += c;
        else if (c != '-' && c != ' ' && c != '(' && c != ')')
            return std::nullopt;
    }
    if (d.empty()) return std::nullopt;
    return d;
}

// The address's items: split at ",", except inside single or double quotes;
// blanks at an item's start skipped; empty items dropped.
std::vector<std::string> ItensEndereco(std::string_view endereco) {
    std::vector<std::string> itens;
    std::string atual;
    char aspa = 0;
    auto fecha = [&] {
        if (!atual.empty()) itens.push_back(atual);
        atual.clear();
    };
    // A quote character is kept in the item, and a "," between quotes stays in it: `"Rua 1, 2", 5`
    // gives `"Rua 1, 2"` and `5`. An unclosed quote holds the rest of the text in one item.
    for (char c : endereco) {
        if (aspa) {
            if (c == aspa) aspa = 0;
        } else if (c == '\'' || c == '"') {
            aspa = c;
        } else if (c == ',') {
            fecha();
            continue;
        }
        if (atual.empty() && c == ' ') continue;
        atual += c;
    }
    fecha();
    return itens;
}

std::string Item(const std::vector<std::string>& itens, std::size_t n) {
    return n < itens.size() ? itens[n] : std::string();
}

int Inteiro(std::string_view texto) {
    const std::string t = Apara(texto);
    // Refusing more than nine characters keeps stoi within int range. A bad sign, a bare sign or a
    // non-digit also gives 0.
    if (t.empty() || t.size() > 9) return 0;
    std::size_t i = t[0] == '-' || t[0] == '+' ? 1 : 0;
    if (i == t.size()) return 0;
    for (std::size_t k = i; k < t.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(t[k]))) return 0;
    return std::stoi(t);
}

// Any type other than 0 or 2 is written as "Trabalho". The Vostrel reader maps "Residência" to 2,
// "Celular" to 0 and any other text to 1.
std::string TipoVostrel(int tipo) {
    if (tipo == 0) return "Celular";
    if (tipo == 2) return "Residência";
    return "Trabalho";
}

class Leitor {
  public:
    Leitor(FormatoAgenda formato, std::string_view ddd) : formato_(formato), ddd_(ddd) {}

    void Linha(int n, const std::string& linha) {
        if (formato_ == FormatoAgenda::Vostrel)
            Vostrel(n, linha);
        else
            Kandrup(n, linha);
    }
    // Filled line by line; LeAgenda moves it out when it returns.
    LeituraAgenda r;

  private:
    void Vostrel(int n, const std::string& linha) {
        const Campos f(linha);
        if (ComecaSemCaixa(linha, "PESSOA:")) {
            ContatoLido c;
            c.linha = n;
            RegistroContatoAgenda& reg = c.registro;
            // Field 1 is "PESSOA:" followed by the name, so the seven prefix characters are
            // skipped.
            reg.nome = Corta(f[1].substr(std::min<std::size_t>(7, f[1].size())), 40);
            const std::string endereco = f[3];
            // Without a "," the whole text is the street. With one, the items are street, number
            // and district, the order in which LinhasAgenda joins them.
            if (endereco.find(',') == std::string::npos) {
                reg.endereco = Corta(endereco, 40);
            } else {
                const auto itens = ItensEndereco(endereco);
                reg.endereco = Corta(Item(itens, 0), 40);
                reg.numero = Corta(Item(itens, 1), 10);
                reg.bairro = Corta(Item(itens, 2), 30);
            }
            reg.cep = Corta(f[4], 20);
            const std::string cidade = f[5];
            // The city is written as "city\UF", so the text after the backslash is the state.
            if (const auto barra = cidade.find('\\'); barra != std::string::npos) {
                reg.cidade = Corta(cidade.substr(0, barra), 30);
                reg.uf = Corta(cidade.substr(barra + 1), 2);
            } else {
                reg.cidade = Corta(cidade, 30);
            }
            reg.email = Corta(f[6], 80);
            // A contact without a name (a blank line) is no contact: its
            // phone lines go with it.
            contatoAberto_ = !reg.nome.empty();
            if (contatoAberto_) r.contatos.push_back(std::move(c));
        } else if (ComecaSemCaixa(linha, "CONTATO:") && contatoAberto_) {
            const std::string areaLida = Apara(f[2]), numeroLido = Apara(f[3]);
            if (areaLida.empty() && numeroLido.empty()) return;
            auto parte = [](const std::string& lida) {
                // An empty part stays empty rather than being refused. For example, area "48" and
                // number "3333-4444" give "4833334444".
                return lida.empty() ? std::optional<std::string>("") : SoDigitos(lida);
            };
            const auto area = parte(areaLida), digitos = parte(numeroLido);
            if (!area || !digitos) {
                Recusa(n, Apara(areaLida + " " + numeroLido));
                return;
            }
            std::string numero = CortaUtf8(*area + *digitos, 20);
            const std::string tipo = f[4];
            FoneAgenda fone;
            fone.tipo = tipo == "Residência" ? 2 : tipo == "Celular" ? 0 : 1;
            // A sixth field of 1 marks an international number whose leading "00" the writer
            // dropped; it is put back here.
            if (Inteiro(f[6]) == 1) numero = CortaUtf8("00" + numero, 20);
            fone.numero = numero;
            r.contatos.back().fones.push_back(std::move(fone));
        }
    }

    void Kandrup(int n, const std::string& linha) {
        // The header line, or any line starting with "NAME;" in any case, holds no contact.
        if (ComecaSemCaixa(linha, "NAME;")) return;
        const Campos f(linha);
        ContatoLido c;
        c.linha = n;
        RegistroContatoAgenda& reg = c.registro;
        reg.nome = Corta(f[1], 40);
        if (reg.nome.empty()) return;
        const std::string endereco = f[5];
        if (endereco.find(',') == std::string::npos) {
            reg.endereco = Corta(endereco, 40);
            // Without a ",", the address gives no postal code, so cepLido stays false and the
            // stored code is kept.
            c.cepLido = false;
        } else {
            const auto itens = ItensEndereco(endereco);
            reg.endereco = Corta(Item(itens, 0), 40);
            reg.numero = Corta(Item(itens, 1), 10);
            reg.bairro = Corta(Item(itens, 2), 30);
            reg.cidade = Corta(Item(itens, 3), 30);
            reg.uf = Corta(Item(itens, 4), 2);
            // For example, an address ending ",CEP 88000-000" gives a cep of "88000-000", at most
            // ten characters.
            const auto cep = endereco.find("CEP ");
            c.cepLido = cep != std::string::npos;
            if (c.cepLido) reg.cep = Corta(CortaUtf8(endereco.substr(cep + 4), 10), 20);
        }
        reg.email = Corta(f[6], 80);
        const std::string lista = f[12];
        std::size_t i = 0;
        // The list holds "number:person" items separated by ",". The trailing "," leaves an empty
        // last item, which the empty check below skips; `fim` at the end moves `i` past the size
        // and ends the loop.
        while (i <= lista.size()) {
            std::size_t fim = lista.find(',', i);
            if (fim == std::string::npos) fim = lista.size();
            const std::string item = lista.substr(i, fim - i);
            i = fim + 1;
            const std::string lido = Apara(item.substr(0, item.find(':')));
            if (lido.empty()) continue;
            // LimpaNumeroFone drops a leading "E" and "R" and any "@" suffix before the digits are
            // checked.
            const auto digitos = SoDigitos(Apara(LimpaNumeroFone(lido)));
            if (!digitos) {
                Recusa(n, lido);
                continue;
            }
            std::string numero = CortaUtf8(*digitos, 20);
            FoneAgenda fone;
            fone.tipo = 1;
            const std::size_t tamanho = ContaCaracteresUtf8(numero);
            // A number of seven to nine digits is local and gets the local area code in front. The
            // writer strips that code from 10- or 11-digit numbers, so with ddd "48", "33334444"
            // reads back as "4833334444". The number becomes mobile (tipo 0) when its third
            // character is 7 or 9, as in "48991234567".
            if (tamanho >= 7 && tamanho <= 9) {
                numero = CortaUtf8(ddd_ + numero, 20);
                if (numero.size() >= 3 && (numero[2] == '7' || numero[2] == '9')) fone.tipo = 0;
            }
            fone.numero = numero;
            c.fones.push_back(std::move(fone));
        }
        r.contatos.push_back(std::move(c));
    }

    void Recusa(int n, const std::string& numero) {
        r.numerosRecusados.push_back(Traduz("Linha") + " " + std::to_string(n) + ": " +
                                     Traduz("número recusado") + ": " + numero);
    }

    FormatoAgenda formato_;
    std::string ddd_;
    bool contatoAberto_ = false;
};

}  // namespace

bool CNPJValido(std::string_view texto) {
    std::string d;
    for (char c : texto)
        if (c >= '0' && c <= '9') d += c;
    // Sequences of one repeated digit, such as fourteen 1s, are refused before the check digits
    // are computed.
    if (d.size() != 14 || d.find_first_not_of(d[0]) == std::string::npos) return false;
    auto digito = [&](std::size_t n) {
        int soma = 0, peso = 2;
        // Weights run 2, 3, …, 9 from the rightmost of the first `n` digits leftwards, then start
        // again at 2. A remainder of 0 or 1 gives check digit 0.
        for (std::size_t i = n; i-- > 0;) {
            soma += (d[i] - '0') * peso;
            peso = peso == 9 ? 2 : peso + 1;
        }
        const int resto = soma % 11;
        return resto < 2 ? 0 : 11 - resto;
    };
    return digito(12) == d[12] - '0' && digito(13) == d[13] - '0';
}

std::string TextoSemAcento(std::string_view texto) {
    // Working on Windows-1252 bytes gives each character one byte for RemoveAcento. Only ASCII a–z
    // are made upper case.
    std::string bytes = Utf8ParaWin1252(texto);
    for (char& c : bytes) {
        c = RemoveAcento(c);
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return Win1252ParaUtf8(bytes);
}

std::string LimpaNumeroFone(std::string_view texto) {
    // For example, "ER2001@x" gives "2001". An "R" alone is also dropped, but an "E" after the "R"
    // is not.
    if (Comeca(texto, "E")) texto.remove_prefix(1);
    if (Comeca(texto, "R")) texto.remove_prefix(1);
    return std::string(texto.substr(0, texto.find('@')));
}

std::string CabecalhoAgenda(FormatoAgenda formato) {
    return formato == FormatoAgenda::Kandrup ? std::string(CabecalhoKandrup) + "\r\n"
                                             : std::string();
}

std::string LinhasAgenda(FormatoAgenda formato, const ClienteAgenda& c, std::string_view ddd) {
    std::string t;
    // Every field, the last included, is ended by ";".
    auto campo = [&t](std::string_view valor) {
        t += valor;
        t += ';';
    };
    // A valid company number in the identifier writes JURIDICA in the Vostrel layout and fills the
    // company field in the Kandrup layout.
    const bool juridica = CNPJValido(c.identificador);
    if (formato == FormatoAgenda::Vostrel) {
        campo("PESSOA:" + Campo(c.descricao));
        campo(juridica ? "JURIDICA" : "FISICA");
        std::string endereco = Campo(c.endereco);
        for (const std::string* v : {&c.endernum, &c.bairro})
            if (!Campo(*v).empty()) endereco += "," + Campo(*v);
        campo(endereco);
        campo(Campo(c.cep));
        std::string cidade = TextoSemAcento(Campo(c.cidade));
        if (!Campo(c.uf).empty()) cidade += "\\" + Campo(c.uf);
        campo(cidade);
        campo(Campo(c.email));
        campo("");
        campo("");
        campo("0");
        t += "\r\n";
        // One CONTATO line per phone, each repeating the contact person.
        for (const FoneAgenda& f : c.fones) {
            const std::string numero = Campo(f.numero);
            campo("CONTATO:" + Campo(c.contato));
            // For example, "0055…" is written with its "00" dropped and flag "1"; "04833334444"
            // gives area "48" and number "33334444"; any other number goes whole with no area.
            const bool internacional = Comeca(numero, "00");
            const bool interurbano = !internacional && Comeca(numero, "0");
            campo(interurbano ? numero.substr(1, 2) : std::string());
            campo(internacional ? numero.substr(2)
                  : interurbano ? numero.substr(std::min<std::size_t>(3, numero.size()))
                                : numero);
            campo(TipoVostrel(f.tipo));
            campo("");
            campo(internacional ? "1" : "0");
            t += "\r\n";
        }
    } else {
        campo(Campo(c.descricao));
        campo("");
        campo("");
        campo("");
        std::string endereco = Campo(c.endereco);
        for (const std::string* v : {&c.endernum, &c.bairro, &c.cidade, &c.uf, &c.cep})
            if (!Campo(*v).empty()) endereco += "," + Campo(*v);
        campo(endereco);
        campo(Campo(c.email));
        for (int i = 0; i < 4; ++i) campo("");
        campo("0");
        std::string lista;
        // "," and ":" separate the phone list's items and their parts, so they become blanks in
        // the person and in each number.
        const std::string pessoa = Campo(c.contato, ",:");
        for (const FoneAgenda& f : c.fones) {
            std::string numero = Campo(f.numero, ",:");
            const std::size_t n = ContaCaracteresUtf8(numero);
            // Only a 10- or 11-character number that starts with the local code loses it. The
            // reader adds the code back to numbers of seven to nine digits.
            if (!ddd.empty() && (n == 10 || n == 11) && Comeca(numero, ddd))
                numero.erase(0, ddd.size());
            lista += numero + ":" + pessoa + ",";
        }
        campo(lista);
        campo(juridica ? Campo(c.descricao) : std::string());
        campo("");
        campo("");
        t += "\r\n";
    }
    return Utf8ParaWin1252(t);
}

LeituraAgenda LeAgenda(std::string_view bytes, FormatoAgenda formato, std::string_view ddd) {
    // Most editors and spreadsheets save UTF-8 today, some with a byte order
    // mark; a file that is valid UTF-8 is read so (plain ASCII reads the same
    // either way), any other as Windows-1252. Accented Windows-1252 text is
    // next to never valid UTF-8.
    const std::string_view marca = "\xEF\xBB\xBF";
    // The byte order mark is dropped only when the rest is valid UTF-8. Otherwise its three bytes
    // stay and are read as Windows-1252 like the rest.
    const std::string_view semMarca = Comeca(bytes, marca) ? bytes.substr(marca.size()) : bytes;
    const bool utf8 = Utf8Valido(semMarca);
    if (utf8) bytes = semMarca;
    Leitor leitor(formato, ddd);
    int n = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t fim = bytes.find_first_of("\r\n", i);
        if (fim == std::string_view::npos) fim = bytes.size();
        const std::string_view bruta = bytes.substr(i, fim - i);
        i = fim;
        // CR LF counts as one break, a lone CR or LF as one each. A break at the end of the file
        // adds no empty line.
        if (i < bytes.size())
            i += bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n' ? 2 : 1;
        ++n;
        // A line that is too long refuses the whole file, so the contacts read so far are dropped
        // and the line is named.
        if (bruta.size() > TamanhoMaximoLinhaAgenda) {
            leitor.r.contatos.clear();
            leitor.r.linhaErro = n;
            leitor.r.erro = Traduz("Linha muito longa");
            return std::move(leitor.r);
        }
        // A UTF-8 line goes the Windows-1252 way too: what the columns
        // cannot hold reads as "?", as it would be stored.
        const std::string linha = LinhaUtf8(utf8 ? Utf8ParaWin1252(bruta) : std::string(bruta));
        // Only the first line is checked against the chosen format's marker. A mismatch leaves
        // linhaErro at 0, which refers to the file as a whole.
        if (n == 1) {
            const bool kandrup = formato == FormatoAgenda::Kandrup;
            if (!ComecaSemCaixa(linha, kandrup ? "NAME;" : "PESSOA:")) {
                leitor.r.erro = Traduz(
                    kandrup ? "Arquivo não está no formato CSV exportado pela Kandrup Norvika"
                            : "Arquivo não está no formato CSV exportado pelo Vostrel");
                return std::move(leitor.r);
            }
        }
        leitor.Linha(n, linha);
    }
    return std::move(leitor.r);
}

}  // namespace console
