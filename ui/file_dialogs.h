#pragma once

#include <QString>

class QWidget;

// The one seam through which the window asks for file names. The program shows the real
// file dialogs; widget tests install a subclass that records the captions and answers with
// names of their own. An empty name means the user cancelled.
class TFileDialogs {
public:
    virtual ~TFileDialogs() = default;
    // A file to write; `filter` in the form of QFileDialog's ("Trace files (*.log *.asc)").
    virtual QString SaveFileName(QWidget* parent, const QString& caption, const QString& filter);
    // An existing file to read.
    virtual QString OpenFileName(QWidget* parent, const QString& caption, const QString& filter);

    // The dialogs in force; never null. Tests replace them and restore the previous ones.
    static TFileDialogs& Current();
    static TFileDialogs* Install(TFileDialogs* dialogs); // returns the previous one
};
