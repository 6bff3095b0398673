/*
 * Builds the storage configuration window from three group boxes (archiving, copies of recordings
 * to a folder or an FTP server, database backup) and moves values between its widgets and an
 * EdicaoConfig. Abre loads the settings into ctx_.configuracao, ApresentaConfiguracao copies them
 * into the widgets, and Ok reads them back with LeCampos and hands them to SalvaConfiguracao.
 * Changes to the encryption box, the two copy boxes or the backup period rerun
 * AtualizaHabilitados, which asks Habilitacao which groups of fields to enable. The format lists
 * are refilled on each display, so their item count also records whether the encrypted format was
 * offered.
 */
#include "console/forms/FormConfig.h"
#include "common/db/OperacaoHistorico.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

#include "console/forms/ContextoConsole.h"
#include "console/forms/EscolhePasta.h"
#include "console/forms/KitJanela.h"
#include "console/forms/TextoTela.h"

using namespace comum;
using namespace bd;
using namespace console;

namespace formularios {

namespace {

// Converts between std::string and QString through UTF-8 for every text field that crosses into or
// out of EdicaoConfig.
QString Q(const std::string& s) { return QString::fromStdString(s); }

std::string S(const QString& s) { return s.toStdString(); }

// Makes a translated label that carries an object name, so it can be looked up by name like the
// other controls.
QLabel* Rotulo(const char* nome, const char* texto, QWidget* pai) {
    auto* l = new QLabel(Tr(texto), pai);
    l->setObjectName(nome);
    return l;
}

QLineEdit* Edit(const char* nome, QWidget* pai) {
    // No maxLength: a longer paste stays whole and Ok names the limit.
    return Nomeado(new QLineEdit(pai), nome);
}

}  // namespace

// Every widget is parented to its group box or to the dialog, so Qt deletes it with the dialog;
// the member pointers own nothing.
FormConfig::FormConfig(ContextoConsole& ctx, QWidget* pai) : QDialog(pai), ctx_(ctx) {
    setObjectName("FormConfig");
    setWindowTitle(Tr("Configuração de armazenamento"));

    gbArquivamento = Nomeado(new QGroupBox(" " + Tr("Arquivamento") + " ", this), "gbArquivamento");
    cbConverterOGG =
        Nomeado(new QCheckBox(Tr("Converter formato de arquivo de áudio para Ogg"), gbArquivamento),
                "cbConverterOGG");
    cbCripto =
        Nomeado(new QCheckBox(Tr("Criptografar arquivo de áudio ao registrar na base de dados"),
                              gbArquivamento),
                "cbCripto");
    lbChaveCripto = Rotulo("lbChaveCripto", "Chave de critpografia", gbArquivamento);
    edChaveCripto = Edit("edChaveCripto", gbArquivamento);
    {
        auto* l = new QGridLayout(gbArquivamento);
        l->addWidget(cbConverterOGG, 0, 0, 1, 2);
        l->addWidget(cbCripto, 1, 0, 1, 2);
        l->addWidget(lbChaveCripto, 2, 0);
        l->addWidget(edChaveCripto, 2, 1);
    }

    gbBackup =
        Nomeado(new QGroupBox(" " + Tr("Backup de arquivos de áudio") + " ", this), "gbBackup");
    cbNetBackup =
        Nomeado(new QCheckBox(Tr("Realizar backup de arquivos de áudio em pasta local ou de rede"),
                              gbBackup),
                "cbNetBackup");
    lbFormatoNet = Rotulo("lbFormatoNet", "Fomato do arquivo", gbBackup);
    cbFormatoNET = Nomeado(new QComboBox(gbBackup), "cbFormatoNET");
    lbFolderNet = Rotulo("lbFolderNet", "Pasta de destino", gbBackup);
    edNetPath = Edit("edNetPath", gbBackup);
    spBtnNET = Nomeado(new QToolButton(gbBackup), "spBtnNET");
    spBtnNET->setText("...");
    cbFTPbackup =
        Nomeado(new QCheckBox(Tr("Realizar backup de arquivos de áudio em servidor FTP"), gbBackup),
                "cbFTPbackup");
    lbFormatoFTP = Rotulo("lbFormatoFTP", "Fomato do arquivo", gbBackup);
    cbFormatoFTP = Nomeado(new QComboBox(gbBackup), "cbFormatoFTP");
    lbServFTP = Rotulo("lbServFTP", "Servidor FTP", gbBackup);
    edServFTP = Edit("edServFTP", gbBackup);
    lbPortaFTP = Rotulo("lbPortaFTP", "Porta FTP", gbBackup);
    mePortaFTP = Edit("mePortaFTP", gbBackup);
    // The pattern accepts zero to five digits, so an empty field or 99999 still passes here; this
    // widget holds no range check.
    mePortaFTP->setValidator(
        new QRegularExpressionValidator(QRegularExpression("[0-9]{0,5}"), mePortaFTP));
    lbSecFTP = Rotulo("lbSecFTP", "Segurança", gbBackup);
    cbSecFTP = Nomeado(new QComboBox(gbBackup), "cbSecFTP");
    // The item order is what gets saved: LeCampos stores the current index as secFtp, so 0 is
    // "Não" and 3 is "SSL", and reordering these items changes the meaning of stored values.
    for (const char* t : {"Não", "TLS, se disponível", "TLS", "SSL"}) cbSecFTP->addItem(Tr(t));
    lbUserFTP = Rotulo("lbUserFTP", "Usuário FTP", gbBackup);
    edUserFTP = Edit("edUserFTP", gbBackup);
    lbSenhaFTP = Rotulo("lbSenhaFTP", "Senha FTP", gbBackup);
    edSenhaFTP = Edit("edSenhaFTP", gbBackup);
    edSenhaFTP->setEchoMode(QLineEdit::Password);
    {
        auto* l = new QGridLayout(gbBackup);
        int r = 0;
        l->addWidget(cbNetBackup, r++, 0, 1, 3);
        l->addWidget(lbFormatoNet, r, 0);
        l->addWidget(cbFormatoNET, r++, 1);
        l->addWidget(lbFolderNet, r, 0);
        l->addWidget(edNetPath, r, 1);
        l->addWidget(spBtnNET, r++, 2);
        l->addWidget(cbFTPbackup, r++, 0, 1, 3);
        l->addWidget(lbFormatoFTP, r, 0);
        l->addWidget(cbFormatoFTP, r++, 1);
        l->addWidget(lbServFTP, r, 0);
        l->addWidget(edServFTP, r++, 1);
        l->addWidget(lbPortaFTP, r, 0);
        l->addWidget(mePortaFTP, r++, 1);
        l->addWidget(lbSecFTP, r, 0);
        l->addWidget(cbSecFTP, r++, 1);
        l->addWidget(lbUserFTP, r, 0);
        l->addWidget(edUserFTP, r++, 1);
        l->addWidget(lbSenhaFTP, r, 0);
        l->addWidget(edSenhaFTP, r++, 1);
    }

    gbBackupDB = Nomeado(new QGroupBox(" " + Tr("Backup base de dados") + " ", this), "gbBackupDB");
    auto* lbFrequencia =
        Rotulo("lbFrequencia", "Frequência de realização de backup da base de dados", gbBackupDB);
    cbBackupDB = Nomeado(new QComboBox(gbBackupDB), "cbBackupDB");
    // As with the security list, the index is what gets saved: 0 never, 1 daily, 2 weekly, 3
    // monthly.
    for (const char* t : {"Não realizar", "Diário", "Semanal", "Mensal"})
        cbBackupDB->addItem(Tr(t));
    lbFolderBackupDB = Rotulo("lbFolderBackupDB", "Pasta de destino", gbBackupDB);
    edPathBackupDB = Edit("edPathBackupDB", gbBackupDB);
    spBtnDB = Nomeado(new QToolButton(gbBackupDB), "spBtnDB");
    spBtnDB->setText("...");
    {
        auto* l = new QGridLayout(gbBackupDB);
        l->addWidget(lbFrequencia, 0, 0);
        l->addWidget(cbBackupDB, 0, 1);
        l->addWidget(lbFolderBackupDB, 1, 0);
        l->addWidget(edPathBackupDB, 1, 1);
        l->addWidget(spBtnDB, 1, 2);
    }

    const BotoesOkCancelar botoes = LinhaOkCancelar(this);
    btnOk = botoes.ok;
    btnCancelar = botoes.cancelar;
    auto* l = new QVBoxLayout(this);
    l->addWidget(gbArquivamento);
    l->addWidget(gbBackup);
    l->addWidget(gbBackupDB);
    l->addLayout(botoes.linha);

    PreencheFormatos(cbFormatoNET, false);
    PreencheFormatos(cbFormatoFTP, false);
    edServFTP->setText("127.0.0.1");
    mePortaFTP->setText("21");

    // Only these controls drive enabling; a control added to those rules must be connected here
    // too, or the fields that depend on it keep a stale state until one of these changes.
    for (QCheckBox* c : {cbCripto, cbNetBackup, cbFTPbackup})
        connect(c, &QCheckBox::toggled, this, &FormConfig::AtualizaHabilitados);
    connect(cbBackupDB, &QComboBox::currentIndexChanged, this, &FormConfig::AtualizaHabilitados);
    connect(spBtnNET, &QToolButton::clicked, this, [this] { EscolhePasta(spBtnNET, edNetPath); });
    connect(spBtnDB, &QToolButton::clicked, this,
            [this] { EscolhePasta(spBtnDB, edPathBackupDB); });
    connect(btnOk, &QPushButton::clicked, this, &FormConfig::BtnOkClick);
    connect(btnCancelar, &QPushButton::clicked, this, &FormConfig::BtnCancelarClick);
    // Runs once so the starting enabled state matches the unchecked defaults.
    AtualizaHabilitados();
}

// Rebuilds the list from scratch, so the indexes are 0 WAV, 1 OGG and, only when criptografado is
// true, 2 Criptografado. LeCampos relies on a count above 2 to tell that the third item was
// present.
void FormConfig::PreencheFormatos(QComboBox* lista, bool criptografado) {
    lista->clear();
    lista->addItem(Tr("WAV"));
    lista->addItem(Tr("OGG"));
    // The service's encrypted copy: offered only where the row already holds
    // it, so saving keeps it instead of turning the copy off.
    if (criptografado) lista->addItem(Tr("Criptografado"));
}

// The load fills ctx_.configuracao in place. On failure the message is shown and the window stays
// closed, and the widgets keep whatever they showed last.
void FormConfig::Abre() {
    if (!CarregaConfiguracao(ctx_.dados, ctx_.configuracao, ctx_.servidorGravacao)) {
        ctx_.mensagens.Mostra(TipoMensagem::Informacao,
                              Traduz("Não foi possível carregar configurações"));
        return;
    }
    ApresentaConfiguracao();
    // exec blocks until Ok accepts or Cancel rejects. Its result is not needed, because Ok has
    // already saved.
    exec();
}

// Each format list is refilled before its setCurrentIndex; with formatoNet at 2 and only two
// items, the encrypted entry could not be selected.
void FormConfig::ApresentaConfiguracao() {
    // The leading :: calls the free function that turns the stored settings into an EdicaoConfig,
    // not this member.
    const EdicaoConfig e = ::ApresentaConfiguracao(ctx_.configuracao);
    cbConverterOGG->setChecked(e.converterOgg);
    cbCripto->setChecked(e.cripto);
    edChaveCripto->setText(Q(e.chave));
    cbNetBackup->setChecked(e.netBackup);
    PreencheFormatos(cbFormatoNET, e.itemCriptografadoNet);
    cbFormatoNET->setCurrentIndex(e.formatoNet);
    edNetPath->setText(Q(e.netPath));
    cbFTPbackup->setChecked(e.ftpBackup);
    PreencheFormatos(cbFormatoFTP, e.itemCriptografadoFtp);
    cbFormatoFTP->setCurrentIndex(e.formatoFtp);
    edServFTP->setText(Q(e.servFtp));
    mePortaFTP->setText(Q(e.portaFtp));
    cbSecFTP->setCurrentIndex(e.secFtp);
    edUserFTP->setText(Q(e.userFtp));
    edSenhaFTP->setText(Q(e.senhaFtp));
    cbBackupDB->setCurrentIndex(e.backupDB);
    edPathBackupDB->setText(Q(e.pathBackupDB));
    // This call comes after every field is set, because the toggled signals fired by the
    // setChecked calls above saw a half-filled form.
    AtualizaHabilitados();
}

// Reads every widget whether it is enabled or not, so disabled groups still carry their values
// into the save.
EdicaoConfig FormConfig::LeCampos() const {
    EdicaoConfig e;
    e.converterOgg = cbConverterOGG->isChecked();
    e.cripto = cbCripto->isChecked();
    e.chave = S(edChaveCripto->text());
    e.netBackup = cbNetBackup->isChecked();
    // currentIndex is -1 for an empty list or one with no selection; std::max turns that into 0,
    // the first item.
    e.formatoNet = std::max(0, cbFormatoNET->currentIndex());
    e.netPath = S(edNetPath->text());
    e.ftpBackup = cbFTPbackup->isChecked();
    e.formatoFtp = std::max(0, cbFormatoFTP->currentIndex());
    e.servFtp = S(edServFTP->text());
    e.portaFtp = S(mePortaFTP->text());
    e.secFtp = std::max(0, cbSecFTP->currentIndex());
    e.userFtp = S(edUserFTP->text());
    e.senhaFtp = S(edSenhaFTP->text());
    e.backupDB = std::max(0, cbBackupDB->currentIndex());
    e.pathBackupDB = S(edPathBackupDB->text());
    // The encrypted format can only be the third item, so a count above 2 means it was offered.
    // The flag then reaches the save even when another format is selected.
    e.itemCriptografadoNet = cbFormatoNET->count() > 2;
    e.itemCriptografadoFtp = cbFormatoFTP->count() > 2;
    return e;
}

// Enabling follows the current widget values, not the stored settings, so it reflects unsaved
// edits.
void FormConfig::AtualizaHabilitados() {
    const HabilitacaoConfig h = Habilitacao(LeCampos());
    // Both pointers are cast to QWidget* so the braced list has one element type; a QLabel* and a
    // QLineEdit* together would not deduce.
    for (QWidget* w : {static_cast<QWidget*>(lbChaveCripto), static_cast<QWidget*>(edChaveCripto)})
        w->setEnabled(h.chave);
    for (QWidget* w : std::initializer_list<QWidget*>{lbFormatoNet, cbFormatoNET, lbFolderNet,
                                                      edNetPath, spBtnNET})
        w->setEnabled(h.net);
    for (QWidget* w : std::initializer_list<QWidget*>{
             lbFormatoFTP, cbFormatoFTP, lbServFTP, edServFTP, lbPortaFTP, mePortaFTP, lbSecFTP,
             cbSecFTP, lbUserFTP, edUserFTP, lbSenhaFTP, edSenhaFTP})
        w->setEnabled(h.ftp);
    for (QWidget* w : std::initializer_list<QWidget*>{lbFolderBackupDB, edPathBackupDB, spBtnDB})
        w->setEnabled(h.db);
}

// The button stays drawn pressed while the folder dialog is open. A cancelled choice returns an
// empty path and leaves the field unchanged.
void FormConfig::EscolhePasta(QToolButton* botao, QLineEdit* destino) {
    botao->setDown(true);
    const QString pasta =
        BrowseForFolderPath(Tr("Localize a pasta de destino de backup"), QString(), this, true);
    if (!pasta.isEmpty()) destino->setText(pasta);
    botao->setDown(false);
}

// Passes LeCampos to SalvaConfiguracao with the shared data, messages and settings; its result
// decides whether Ok closes the window.
bool FormConfig::SalvaEdicao() {
    return SalvaConfiguracao(ctx_.dados, ctx_.mensagens, ctx_.configuracao, LeCampos());
}

// Ok saves only with a live connection. If the check or the save fails, the window stays open with
// the edits, and the history entry and accept happen only after a successful save. An empty
// RegistraHistorico skips the history entry.
void FormConfig::BtnOkClick() {
    if (!ctx_.dados.BaseConectada() || !SalvaEdicao()) return;
    if (ctx_.RegistraHistorico) ctx_.RegistraHistorico(Operacao::EditadoConfiguracao, "");
    accept();
}

void FormConfig::BtnCancelarClick() { reject(); }

}  // namespace formularios
