#pragma once
// For tests of the windows over long work.

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QWidget>
#include <QtTest/QTest>

// What a user would try to end a progress window with: Esc, its close button
// (a close event) and the dialog's reject. True when it is still up and
// still holds the program (the application's modal window).
inline bool ProgressoResiste(QWidget* janela) {
    QTest::keyClick(janela, Qt::Key_Escape);
    QCloseEvent fecha;
    QApplication::sendEvent(janela, &fecha);
    if (auto* d = qobject_cast<QDialog*>(janela)) d->reject();
    QApplication::processEvents();
    return janela->isVisible() && QApplication::activeModalWidget() == janela;
}
