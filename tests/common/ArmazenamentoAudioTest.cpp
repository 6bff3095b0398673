// The storage kinds' names against the numbers that recordings' rows and the
// settings already hold: renumbering one would misread every installation.

#include <gtest/gtest.h>

#include "common/ArmazenamentoAudio.h"

using namespace comum;

TEST(ArmazenamentoAudio, NomesGuardamOsValoresGravados) {
    const struct {
        const char* nome;
        int valor, gravado;
    } casos[] = {
        {"TipoArquivo::WAV", TipoArquivo::WAV, 1},
        {"TipoArquivo::OGG", TipoArquivo::OGG, 2},
        {"TipoArquivo::MP3", TipoArquivo::MP3, 4},
        {"TipoArquivo::Criptografado", TipoArquivo::Criptografado, 0x80},
        {"TipoArquivo::MascaraPlano", TipoArquivo::MascaraPlano, 0x7F},
        {"FormatoBackup::Desligado", FormatoBackup::Desligado, 0},
        {"FormatoBackup::Gravacoes", FormatoBackup::Gravacoes, 1},
        {"FormatoBackup::OGG", FormatoBackup::OGG, 2},
        {"FormatoBackup::Criptografado", FormatoBackup::Criptografado, 3},
        {"ConversaoOGG::Nao", ConversaoOGG::Nao, 0},
        {"ConversaoOGG::Sim", ConversaoOGG::Sim, 1},
    };
    for (const auto& c : casos) EXPECT_EQ(c.valor, c.gravado) << c.nome;
}
