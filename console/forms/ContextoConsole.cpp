/*
 * Wires the console's shared context. The constructor fills each seam with a default or with a
 * lambda that routes to MDados, AtualizacaoBD or a window. CriaJanelas makes the long-lived
 * windows, links them to each other and registers the main-window actions in acoes, and
 * DestroiJanelas undoes this. ExecutaBD and CarregaParaEdicao apply one error rule to database
 * work. Every lambda here captures this, so the context must outlive every window and hook that
 * holds one.
 */
#include "console/forms/ContextoConsole.h"

#include "console/forms/FormCfgAlerta.h"
#include "console/forms/FormConfig.h"
#include "console/Acesso.h"
#include "console/Historico.h"
#include "console/EntradasMain.h"
#include "console/UtilConsole.h"
#include "common/Traducao.h"
#include "console/forms/FormAcesso.h"
#include "console/forms/FormCentrais.h"
#include "console/forms/FormCfgRamais.h"
#include "console/forms/FormClientes.h"
#include "console/forms/FormGrupos.h"
#include "console/forms/FormUsuarios.h"
#include "console/forms/FormEdCfgRamal.h"
#include "console/forms/FormEdCentral.h"
#include "console/forms/FormHistorico.h"
#include "console/forms/FormGravacoes.h"
#include "console/forms/PlayerGravacoes.h"
#include "console/forms/FormApagaReg.h"
#include "console/forms/EscolheCentral.h"
#include "console/forms/FormMain.h"
#include "console/forms/ServicoMain.h"
#include "console/forms/FormSobre.h"
#include "console/forms/FormSysAcc.h"
#include "console/forms/FormLogGrv.h"
#include "console/forms/FormStatus.h"
#include "console/forms/FormUpGrade.h"
#include "console/forms/TrabalhoComProgresso.h"

using namespace comum;
using namespace bd;
using namespace console;

namespace formularios {

ContextoConsole::ContextoConsole(const Relogio& relogioDado)
    : relogio(relogioDado), dados(mensagens, relogio) {
    ExecutaLogin = [](QWidget*) { return ResultadoLogin::Entrou; };
    VerificaPermissao = [](int) { return false; };
    dados.VerificaAtualizacaoBD = [this] { atualizacao.VerificaAtualizacaoBD(); };
    dados.AntesDeConectar = [this] { atualizacao.RecuperaMigracao(); };
    // Long upgrade steps run under a progress dialog whose parent is formMain, which stays null
    // until CriaJanelas runs.
    atualizacao.ExecutaLongo = [this](const std::string& texto,
                                      const std::function<void()>& trabalho) {
        ExecutaComProgresso(formMain, texto, trabalho);
    };
    atualizacao.MostraUpGrade = [this](MigracaoBD& migracao) {
        FormUpGrade f(&migracao, formMain);
        f.exec();
    };
    dados.PedeCredenciaisAdmin = [this](CredenciaisAdmin& c) {
        return FormSysAcc::Pede(formMain, c);
    };
    RegistraHistorico = [this](int operacao, const std::string& detalhe) {
        // The user fields are read at each call rather than captured, so rows written after a new
        // login carry that login's code and name.
        return ::RegistraHistorico(dados, UsuarioCodigo, UsuarioNome, operacao, detalhe);
    };
    CarregaConfiguracao = [this] { ::CarregaConfiguracao(dados, configuracao, servidorGravacao); };
}

ContextoConsole::~ContextoConsole() = default;

void ContextoConsole::CriaJanelas(FormMain& principal) {
    formMain = &principal;
    mensagens.pai = &principal;
    formSobre = std::make_unique<FormSobre>(&principal);
    formStatus = std::make_unique<FormStatus>(*this, &principal);
    // The status button and the status menu share one action, which reloads the last record and
    // the unit states before the modal loop.
    for (const char* entrada : {EntradaMain::EstadoBotao, EntradaMain::EstadoMenu})
        acoes[entrada] = [this] {
            formStatus->LeUltimoRegistro();
            formStatus->CarregaEstadoCentrais();
            formStatus->exec();
        };
    formConfig = std::make_unique<FormConfig>(*this, &principal);
    formCfgAlerta = std::make_unique<FormCfgAlerta>(*this, &principal);
    acoes[EntradaMain::Armazenamento] = [this] { formConfig->Abre(); };
    acoes[EntradaMain::EmailAlertas] = [this] { formCfgAlerta->Abre(); };
    formAcesso = std::make_unique<FormAcesso>(*this, &principal);
    formHistorico = std::make_unique<FormHistorico>(*this, &principal);
    formCentrais = std::make_unique<FormCentrais>(*this, &principal);
    formBuscaCentral = std::make_unique<FormBuscaCentral>(*this, &principal);
    formLogGrv = std::make_unique<FormLogGrv>(&principal);
    formCfgRamais = std::make_unique<FormCfgRamais>(*this, &principal);
    // formCfgRamais must already exist here; the formCentrais hooks below reach it through the
    // pointer only when they run.
    LigaEditorRamais(*this, *formCfgRamais);
    formCentrais->AbreRamais = [this](int codigo, const std::string& nome) {
        formCfgRamais->Abre(codigo, nome);
    };
    formGrupos = std::make_unique<FormGrupos>(*this, &principal);
    // formGrupos is made first because the user list is built with a reference to it.
    formUsuarios = std::make_unique<FormUsuarios>(*this, *formGrupos, &principal);
    formUsuarios->editor()->NomesRamaisPermissao = [this] {
        return formularios::NomesRamaisPermissao(*this);
    };
    acoes[EntradaMain::Usuarios] = [this] {
        formUsuarios->CarregaItens(0);
        formUsuarios->exec();
    };
    formEdCentral = std::make_unique<FormEdCentral>(*this, &principal);
    formCentrais->EditaCentral = [this](int& codigo, std::string& nome) {
        return formEdCentral->Edita(codigo, nome);
    };
    acoes[EntradaMain::HistoricoAtividades] = [this] { formHistorico->exec(); };
    formGravacoes = std::make_unique<FormGravacoes>(*this, &principal);
    formGravacoes->Reproducao = std::make_unique<PlayerGravacoes>(*formGravacoes, *this);
    acoes[EntradaMain::Gravacoes] = [this] {
        int codigo = 0;
        std::string nome;
        // Recordings opened from the main window ask EscolheCentral to refresh extension names
        // first; Cancelada or Falhou leaves the window closed.
        if (EscolheCentral(*this, codigo, nome, true) == TrocaCentral::Conectada)
            formGravacoes->Abre(codigo, nome);
    };
    formCentrais->AbreGravacoes = [this](int codigo, const std::string& nome) {
        formGravacoes->Abre(codigo, nome);
    };
    formApagaReg = std::make_unique<FormApagaReg>(*this, &principal);
    acoes[EntradaMain::ApagarRegistros] = [this] {
        int codigo = 0;
        std::string nome;
        // Deletion uses the same picker without the extension refresh.
        if (EscolheCentral(*this, codigo, nome) == TrocaCentral::Conectada)
            formApagaReg->Abre(codigo, nome);
    };
    formCentrais->AbreApagaRegistros = [this](int codigo, const std::string& nome) {
        formApagaReg->Abre(codigo, nome);
    };
    acoes[EntradaMain::Centrais] = [this] {
        formCentrais->CarregaItens(0);
        formCentrais->exec();
    };
    formClientes = std::make_unique<FormClientes>(*this, &principal);
    acoes[EntradaMain::Contatos] = [this] {
        formClientes->CarregaItens(0);
        formClientes->exec();
    };
}

void ContextoConsole::UsaLoginReal() {
    ExecutaLogin = [this](QWidget*) {
        // A null formAcesso, before CriaJanelas or after DestroiJanelas, counts as Cancelado.
        return formAcesso ? formAcesso->ExecutaLogin() : ResultadoLogin::Cancelado;
    };
    VerificaPermissao = [this](int nivel) {
        return ::VerificaPermissao(nivel, UsuarioCodigo, UsuarioPerfil, mensagens);
    };
}

void ContextoConsole::DestroiJanelas() {
    // The service control goes first. Among the windows, formUsuarios goes before formGrupos
    // because it holds a reference to it.
    servico.reset();
    formLogGrv.reset();
    formStatus.reset();
    formCfgRamais.reset();
    formApagaReg.reset();
    formGravacoes.reset();
    formClientes.reset();
    formUsuarios.reset();
    formGrupos.reset();
    formBuscaCentral.reset();
    // EditaCentral calls formEdCentral through this, so it is emptied before that window goes and
    // nothing can reach the destroyed editor through it.
    if (formCentrais) formCentrais->EditaCentral = nullptr;
    formEdCentral.reset();
    formCentrais.reset();
    formHistorico.reset();
    formAcesso.reset();
    formCfgAlerta.reset();
    formConfig.reset();
    formSobre.reset();
    // Boxes shown after this have no parent.
    mensagens.pai = nullptr;
    formMain = nullptr;
}

bool ContextoConsole::CarregaParaEdicao(const std::function<bool()>& carga,
                                        const std::string& naoEncontrado,
                                        const std::string& falha) {
    try {
        // carga returning false, without throwing, means the record is no longer there.
        if (carga()) return true;
        mensagens.Mostra(TipoMensagem::Erro, Traduz(naoEncontrado));
    } catch (const SemConexaoBD&) {
        // Nothing is shown here; dados.BaseConectada is called only when no connection notice is
        // already pending.
        if (!dados.AvisoConexaoPendente()) dados.BaseConectada();
    } catch (const FirebirdError& e) {
        // The log gets falha as given, while the box below gets its translation.
        GravaLogConsole(falha + ": " + e.what());
        // A lost connection is logged but not shown.
        if (!e.ConexaoPerdida())
            mensagens.Mostra(TipoMensagem::Erro, Traduz(falha) + "\n" + e.what());
    } catch (const std::exception& e) {
        GravaLogConsole(falha + ": " + e.what());
        mensagens.Mostra(TipoMensagem::Erro, Traduz(falha) + "\n" + e.what());
    }
    return false;
}

bool ContextoConsole::ExecutaBD(const std::function<void(Transaction&)>& trabalho) {
    try {
        // Only these two error types are handled here; any other exception reaches the caller.
        dados.Executa(trabalho);
        return true;
    } catch (const SemConexaoBD&) {
        if (!dados.AvisoConexaoPendente()) dados.BaseConectada();
    } catch (const FirebirdError& e) {
        // Unlike CarregaParaEdicao, nothing is logged here, and the server's text is shown alone
        // without a translated heading.
        if (!e.ConexaoPerdida()) mensagens.Mostra(TipoMensagem::Erro, e.what());
    }
    return false;
}

}  // namespace formularios
