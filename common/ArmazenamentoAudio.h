#pragma once

namespace comum {
// How a recording's audio is kept: the type of the file stored in its row,
// the format of each recordings backup target and the Ogg conversion setting.
// The service writes them, the console and the export read them. Stored in
// every installation's rows and settings: the numbers never change.

// GRAVACAO.GRV_TPFILE: the plain file's type in the low seven bits, plus the
// enciphered bit when the stored file is its ".dad" copy.
namespace TipoArquivo {

enum : int {
    WAV = 1,
    OGG = 2,
    MP3 = 4,  // known to the readers; the service never stores it
    Criptografado = 0x80,
    MascaraPlano = 0x7F,  // the plain file's type of an enciphered one
};

}  // namespace TipoArquivo

// CONFIG.CFG_NETBACKUP and CONFIG.CFG_FTPBACKUP: which working files go to a
// backup target. Any other value above 0 counts as Gravacoes; 0 or below,
// the target is off.
namespace FormatoBackup {

enum : int {
    Desligado = 0,
    Gravacoes = 1,      // the downloaded A-law recordings, "R*.WAV"
    OGG = 2,            // their Ogg Vorbis copies, "C*.OGG"
    Criptografado = 3,  // their enciphered copies, "C*.DAD"
};

}  // namespace FormatoBackup

// CONFIG.CFG_CONVERTOGG: whether the recordings are stored converted to Ogg
// Vorbis.
namespace ConversaoOGG {

enum : int {
    Nao = 0,
    Sim = 1,
};

}  // namespace ConversaoOGG

}  // namespace comum
