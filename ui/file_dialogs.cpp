/*
 * Puts Qt's static file dialogs behind virtual methods; Current() reaches them through one
 * pointer, which Install() redirects.
 */
#include "ui/file_dialogs.h"

#include <QFileDialog>

namespace {
TFileDialogs DefaultDialogs;
TFileDialogs* InstalledDialogs = &DefaultDialogs;
} // namespace

QString TFileDialogs::SaveFileName(QWidget* parent, const QString& caption, const QString& filter) {
    return QFileDialog::getSaveFileName(parent, caption, QString(), filter);
}

QString TFileDialogs::OpenFileName(QWidget* parent, const QString& caption, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
}

TFileDialogs& TFileDialogs::Current() {
    return *InstalledDialogs;
}

TFileDialogs* TFileDialogs::Install(TFileDialogs* dialogs) {
    TFileDialogs* previous = InstalledDialogs;
    // Null brings back the built-in object; any other must outlive its installation, since only
    // its address is kept.
    InstalledDialogs = dialogs ? dialogs : &DefaultDialogs;
    return previous;
}
