#include "ui/file_dialogs.h"

#include <QFileDialog>

namespace {
TFileDialogs DefaultDialogs;
TFileDialogs* Installed = &DefaultDialogs;
} // namespace

QString TFileDialogs::SaveFileName(QWidget* parent, const QString& caption, const QString& filter) {
    return QFileDialog::getSaveFileName(parent, caption, QString(), filter);
}

QString TFileDialogs::OpenFileName(QWidget* parent, const QString& caption, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
}

TFileDialogs& TFileDialogs::Current() {
    return *Installed;
}

TFileDialogs* TFileDialogs::Install(TFileDialogs* dialogs) {
    TFileDialogs* previous = Installed;
    Installed = dialogs ? dialogs : &DefaultDialogs;
    return previous;
}
