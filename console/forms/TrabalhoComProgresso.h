#pragma once
// Long work off the main thread: runs `trabalho` on a worker while a modal
// window with a busy bar ("FormProgresso") keeps the event loop running, and
// returns once the worker has ended (joined), rethrowing what it threw.
//
// The window holds the whole program (application-modal) and no key, close
// or reject ends it before the work does, so nothing under it takes input.
// One such work at a time: asking for another while one runs (a timer, a
// window reached some other way) throws TrabalhoEmCurso and runs nothing.
//
// The work must use nothing that belongs to the main thread (the data
// module, widgets): what it needs is copied in, or lives on the caller's
// stack, which outlasts it. A program ending meanwhile still waits for the
// worker, so it never outlives what it uses. Main thread only.

#include <functional>
#include <string>

class QWidget;

namespace formularios {

void ExecutaComProgresso(QWidget* pai, const std::string& texto,
                         const std::function<void()>& trabalho);

// Long work is under way behind its window (its caller has not yet got it
// back, so what it writes afterwards, its history rows, is still to come).
bool TrabalhoLongoEmCurso();

// The console's executor of long work: ExecutaComProgresso over `pai`.
std::function<void(const std::string&, const std::function<void()>&)>
ExecutorDaJanela(QWidget* pai);

}  // namespace formularios
