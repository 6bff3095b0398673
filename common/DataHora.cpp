/*
 * Converts between DataHora values, Unix instants in the local zone, zone-free seconds since
 * 1970-01-01, and text. Adding seconds or days and checking a date all go through
 * SegundosDesdeEpoca and DataHoraDeSegundos, which count days and convert back.
 */
#include "common/DataHora.h"

#include <chrono>

namespace comum {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
long long DiasDesdeEpoca(int ano, int mes, int dia) {
    // Counting the year from March puts February last, so the leap day needs no special case. For
    // 1970-01-01 the year becomes 1969, doy is 306, doe is 135080 and era is 4, and the result is
    // 0.
    ano -= mes <= 2;
    const long long era = (ano >= 0 ? ano : ano - 399) / 400;
    const unsigned ade = static_cast<unsigned>(ano - era * 400);
    const unsigned doy = (153 * (mes + (mes > 2 ? -3 : 9)) + 2) / 5 + dia - 1;
    const unsigned doe = ade * 365 + ade / 4 - ade / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Does the reverse of DiasDesdeEpoca: day 0 gives 1970-01-01 and day -1 gives 1969-12-31.
void DataDeDias(long long z, int& ano, int& mes, int& dia) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    dia = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    mes = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    ano = static_cast<int>(y + (mes <= 2));
}

void Dois(std::string& s, int v) {
    s += static_cast<char>('0' + (v / 10) % 10);
    s += static_cast<char>('0' + v % 10);
}

}  // namespace

DataHora DataHoraLocal(std::time_t instante, int milissegundo) {
    std::tm t{};
    // localtime_r fills the caller's own tm, not a shared static one.
    localtime_r(&instante, &t);
    return DataHora{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,   t.tm_hour,
                    t.tm_min,         t.tm_sec,     milissegundo};
}

DataHora Agora() {
    const auto agora = std::chrono::system_clock::now();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(agora.time_since_epoch()).count();
    // The millisecond count is split: the whole seconds go through the local zone and the
    // remainder becomes the milliseconds.
    return DataHoraLocal(static_cast<std::time_t>(ms / 1000), static_cast<int>(ms % 1000));
}

std::time_t InstanteLocal(const DataHora& d) {
    std::tm t{};
    t.tm_year = d.ano - 1900;
    t.tm_mon = d.mes - 1;
    t.tm_mday = d.dia;
    t.tm_hour = d.hora;
    t.tm_min = d.minuto;
    t.tm_sec = d.segundo;
    // -1 lets mktime decide whether daylight saving applies to that local time.
    t.tm_isdst = -1;
    return mktime(&t);
}

long long SegundosDesdeEpoca(const DataHora& d) {
    return DiasDesdeEpoca(d.ano, d.mes, d.dia) * 86400LL + d.hora * 3600LL + d.minuto * 60LL +
           d.segundo;
}

DataHora DataHoraDeSegundos(long long segundos, int milissegundo) {
    long long dias = segundos / 86400;
    long long resto = segundos % 86400;
    // Division truncates toward zero, so a negative remainder moves back one day: -1 second gives
    // dias -1 and resto 86399, that is 1969-12-31 23:59:59.
    if (resto < 0) {
        resto += 86400;
        --dias;
    }
    DataHora d;
    DataDeDias(dias, d.ano, d.mes, d.dia);
    d.hora = static_cast<int>(resto / 3600);
    d.minuto = static_cast<int>(resto / 60 % 60);
    d.segundo = static_cast<int>(resto % 60);
    d.milissegundo = milissegundo;
    return d;
}

DataHora UnixParaData(std::int32_t segundos) { return DataHoraDeSegundos(segundos); }

DataHora SomaSegundos(const DataHora& d, long long segundos) {
    return DataHoraDeSegundos(SegundosDesdeEpoca(d) + segundos, d.milissegundo);
}

DataHora SomaDias(const DataHora& d, int dias) { return SomaSegundos(d, dias * 86400LL); }

DataHora SoData(const DataHora& d) { return DataHora{d.ano, d.mes, d.dia, 0, 0, 0, 0}; }

bool DataValida(const DataHora& d) {
    if (d.mes < 1 || d.mes > 12 || d.dia < 1 || d.hora < 0 || d.hora > 23 || d.minuto < 0 ||
        d.minuto > 59 || d.segundo < 0 || d.segundo > 59 || d.milissegundo < 0 ||
        d.milissegundo > 999)
        return false;
    int a, m, dd;
    // A date comes back unchanged from the day count only if that day exists: 2023-02-30 counts as
    // 2023-03-02 and is rejected.
    DataDeDias(DiasDesdeEpoca(d.ano, d.mes, d.dia), a, m, dd);
    return a == d.ano && m == d.mes && dd == d.dia;
}

std::string FormataDataHora(const DataHora& d, std::string_view f) {
    std::string s;
    s.reserve(f.size() + 4);
    for (size_t i = 0; i < f.size();) {
        auto tem = [&](std::string_view t) { return f.substr(i, t.size()) == t; };
        // "yyyy" is tested before "yy" so four letters are not read as two short years. The year
        // is written as two pairs, so 2024 gives "20" then "24".
        if (tem("yyyy")) {
            Dois(s, d.ano / 100);
            Dois(s, d.ano % 100);
            i += 4;
        } else if (tem("yy")) {
            Dois(s, d.ano % 100);
            i += 2;
        } else if (tem("dd")) {
            Dois(s, d.dia);
            i += 2;
        } else if (tem("mm")) {
            Dois(s, d.mes);
            i += 2;
        } else if (tem("hh")) {
            Dois(s, d.hora);
            i += 2;
        } else if (tem("nn")) {
            Dois(s, d.minuto);
            i += 2;
        } else if (tem("ss")) {
            Dois(s, d.segundo);
            i += 2;
        } else if (tem("zzz")) {
            // The hundreds digit comes first, then two digits, so 10 ms gives "010".
            s += static_cast<char>('0' + d.milissegundo / 100 % 10);
            Dois(s, d.milissegundo % 100);
            i += 3;
        } else {
            s += f[i++];
        }
    }
    return s;
}

}  // namespace comum
