#pragma once

#include "protocols/diagnostic_request.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <thread>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class TChannelSession;
class TSessionDiagnosticChannel;

// "Diagnostic request": one ISO-TP question on the channel shown, as pelmora-uds asks it: a
// UDS request to one ECU (request and answer identifiers, 7E0 and 7E8 by default) or an
// OBD-II request to every ECU (7DF), the request's bytes in hex ("22F190"), a time-out. The
// request runs on a thread of its own while the window goes on; the answers are shown
// decoded and raw, or what went wrong ("no answer from 7E8 within 1000 ms").
class TDiagnosticDialog : public QDialog {
    Q_OBJECT

public:
    // `session` gives the session of the channel shown when it is open, else nullptr.
    using SessionSource = std::function<TChannelSession*()>;
    TDiagnosticDialog(SessionSource session, QWidget* parent);
    ~TDiagnosticDialog() override;
    // Shows the dialog of `window` (made the first time; it keeps its fields), modal to it.
    static TDiagnosticDialog* ShowFor(SessionSource session, QWidget* window);

    // Sends the request the fields hold (the Send button).
    void Send();
    bool IsAsking() const { return Worker.joinable(); }
    // "Positive answer from 7E8", "Negative answer from 7E8", "No answer from 7E8 within
    // 1000 ms", a field's problem.
    QString State() const;
    QString Answers() const;

    // Close, Esc: a request under way ends first.
    void reject() override;

    static constexpr int UdsKind = 0;
    static constexpr int ObdKind = 1;

signals:
    // A request ended (answered or not); State() says how.
    void Finished();

private:
    void KindChosen(int kind);
    void Done(const protocols::TDiagnosticOutcome& outcome, const QStringList& notes);
    void StopAsking();
    void closeEvent(QCloseEvent* event) override;

    SessionSource Session;
    QComboBox* cbKind = nullptr;
    QLineEdit* edTx = nullptr;
    QLineEdit* edRx = nullptr;
    QLineEdit* edRequest = nullptr;
    QSpinBox* sbTimeout = nullptr;
    QPushButton* btSend = nullptr;
    QLabel* lbState = nullptr;
    QPlainTextEdit* teAnswers = nullptr;
    protocols::TDiagnosticRequest Request;
    std::unique_ptr<TSessionDiagnosticChannel> Channel;
    std::thread Worker;
};
