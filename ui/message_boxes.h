#pragma once

#include <QString>

class QDialog;
class QWidget;

// The one seam through which the window and its dialogs show modal boxes. The program uses
// the real boxes; widget tests install a subclass that records the texts and answers.
class TMessageBoxes {
public:
    virtual ~TMessageBoxes() = default;
    // Error icon, title "PelmoraCanMonitor - Error!", one OK button.
    virtual void ShowError(QWidget* parent, const QString& text);
    // Plain box with the application's title and one OK button.
    virtual void ShowInfo(QWidget* parent, const QString& text);
    // Question icon, title "PelmoraCanMonitor", Yes and No, No the default. True for Yes.
    virtual bool AskYesNo(QWidget* parent, const QString& text);
    // Runs a modal dialog (the transmit dialog, the About box) and gives its result code.
    virtual int ExecDialog(QDialog& dialog);

    // The boxes in force; never null. Tests replace them and restore the previous ones.
    static TMessageBoxes& Current();
    static TMessageBoxes* Install(TMessageBoxes* boxes); // returns the previous one
};
