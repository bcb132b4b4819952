/*
 * Runs each message box modally from the stack, so a call returns only once the box is closed;
 * Install() swaps the object that Current() hands out.
 */
#include "ui/message_boxes.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>

namespace {
TMessageBoxes DefaultBoxes;
TMessageBoxes* InstalledBoxes = &DefaultBoxes;
} // namespace

void TMessageBoxes::ShowError(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("PelmoraCanMonitor - Error!"), text,
                    QMessageBox::Ok, parent);
    // exec() spins a nested event loop, so timers and queued calls keep running while the box is
    // open.
    box.exec();
}

void TMessageBoxes::ShowInfo(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("PelmoraCanMonitor"), text, QMessageBox::Ok,
                    parent);
    box.exec();
}

bool TMessageBoxes::AskYesNo(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("PelmoraCanMonitor"), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    // Closing the box or pressing Escape counts as No, hence false.
    return box.exec() == QMessageBox::Yes;
}

int TMessageBoxes::ExecDialog(QDialog& dialog) {
    return dialog.exec();
}

TMessageBoxes& TMessageBoxes::Current() {
    return *InstalledBoxes;
}

TMessageBoxes* TMessageBoxes::Install(TMessageBoxes* boxes) {
    TMessageBoxes* previous = InstalledBoxes;
    // Null reinstates DefaultBoxes, so Current() has an object to dereference.
    InstalledBoxes = boxes ? boxes : &DefaultBoxes;
    return previous;
}
