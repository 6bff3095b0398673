#pragma once
// One download run object for a test: its service log, database settings,
// alert queue and a clock the test moves, in a folder of the test's own.
// The run is used from the test's thread (its members are called directly,
// the thread body is never started).

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "service/download/PABXDownloadFTP.h"

// A clock the test sets, or drives with a function (a window that ends once
// a given file has arrived, say).
class RelogioCaminhada final : public comum::Relogio {
  public:
    comum::DataHora Agora() const override {
        std::lock_guard t(trava_);
        return funcao_ ? funcao_() : agora_;
    }
    void Define(comum::DataHora d) {
        std::lock_guard t(trava_);
        agora_ = d;
        funcao_ = {};
    }
    void Define(std::function<comum::DataHora()> f) {
        std::lock_guard t(trava_);
        funcao_ = std::move(f);
    }

  private:
    mutable std::mutex trava_;
    comum::DataHora agora_{2024, 3, 5, 10, 0, 0, 0};
    std::function<comum::DataHora()> funcao_;
};

struct ExecucaoFTPTeste {
    explicit ExecucaoFTPTeste(const std::filesystem::path& pasta,
                              servico::ParametrosBDServico bd = {},
                              std::shared_ptr<comum::ConfiguracaoServico> configuracao = nullptr)
        : log(pasta), banco(log, std::move(bd)), alertas([] { return 3; }),
          config(configuracao ? std::move(configuracao)
                              : std::make_shared<comum::ConfiguracaoServico>()) {
        log.DefineMascara(0xFF);
        fila = std::make_shared<servico::FilaEmails>();
        alertas.DefineFila(fila);
    }
    // A run for unit `codigo` with its working folder `pastaPABX`.
    std::unique_ptr<servico::TPABXDownloadFTP> Cria(int codigo,
                                                    const std::filesystem::path& pastaPABX) {
        servico::UnidadePABX u;
        u.MascaraLog = static_cast<std::uint16_t>(config->MascaraLog);
        auto r = std::make_unique<servico::TPABXDownloadFTP>(
            codigo, u, servico::AmbienteDownload{log, banco, alertas, relogio, {}}, config);
        std::filesystem::create_directories(pastaPABX);
        r->Unidade().PastaPABX = pastaPABX.string() + "/";
        r->Unidade().InicioPeriodo = comum::DataHora{2024, 3, 5, 0, 0, 0, 0};
        r->Unidade().FimPeriodo = comum::DataHora{2024, 3, 5, 23, 59, 0, 0};
        r->Unidade().DescricaoPABX = "Unidade de teste";
        r->Transferencia().PausaReconexaoFTP = std::chrono::milliseconds(100);
        return r;
    }

    servico::LogServico log;
    servico::BancoServico banco;
    servico::AlertasEmail alertas;
    std::shared_ptr<servico::FilaEmails> fila;
    RelogioCaminhada relogio;
    std::shared_ptr<comum::ConfiguracaoServico> config;
};
