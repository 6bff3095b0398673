#include "console/forms/TrabalhoComProgresso.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QProgressDialog>
#include <atomic>
#include <exception>
#include <thread>

#include "console/PostaEm.h"
#include "console/TrabalhoLongo.h"
#include "console/forms/TextoTela.h"

using namespace console;

namespace formularios {

namespace {

// Stays up until the work has ended: Esc, the close button and reject() do
// nothing meanwhile.
class JanelaProgresso final : public QProgressDialog {
  public:
    JanelaProgresso(const QString& texto, QWidget* pai)
        : QProgressDialog(texto, QString(), 0, 0, pai) {}
    bool fim = false;

    void reject() override {
        if (fim) QProgressDialog::reject();
    }

  protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (!fim && e->key() == Qt::Key_Escape) {
            e->accept();
            return;
        }
        QProgressDialog::keyPressEvent(e);
    }
    void closeEvent(QCloseEvent* e) override {
        if (!fim) {
            e->ignore();
            return;
        }
        QProgressDialog::closeEvent(e);
    }
};

// Main thread only.
bool emCurso = false;

}  // namespace

void ExecutaComProgresso(QWidget* pai, const std::string& texto,
                         const std::function<void()>& trabalho) {
    if (emCurso) throw TrabalhoEmCurso();
    emCurso = true;
    struct Libera {
        ~Libera() { emCurso = false; }
    } libera;
    std::atomic<bool> fim{false};
    std::exception_ptr erro;
    JanelaProgresso janela(QString::fromStdString(texto), pai);
    janela.setObjectName("FormProgresso");
    janela.setWindowTitle(Tr("Aguarde"));
    janela.setCancelButton(nullptr);
    janela.setWindowModality(Qt::ApplicationModal);
    janela.setMinimumDuration(0);
    QEventLoop laco;
    std::thread trabalhador([&] {
        try {
            trabalho();
        } catch (...) {
            erro = std::current_exception();
        }
        fim = true;
        // Dropped if the loop has already gone.
        PostaEm(&laco, [&laco] { laco.quit(); });
    });
    janela.show();
    // The loop ends when the work has, or when the program is ending; the
    // worker is joined either way before anything here goes.
    if (!fim) laco.exec();
    trabalhador.join();
    janela.fim = true;
    janela.hide();
    if (erro) std::rethrow_exception(erro);
}

bool TrabalhoLongoEmCurso() { return emCurso; }

std::function<void(const std::string&, const std::function<void()>&)>
ExecutorDaJanela(QWidget* pai) {
    return [pai](const std::string& texto, const std::function<void()>& trabalho) {
        ExecutaComProgresso(pai, texto, trabalho);
    };
}

}  // namespace formularios
