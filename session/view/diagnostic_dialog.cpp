/*
 * Lets the user ask one diagnostic question at a time and shows what comes back. Send checks the
 * fields, makes a channel on the current session and starts a worker thread; the worker touches no
 * widget and posts its outcome to the dialog's thread, where Done joins it, frees the channel and
 * fills in the answers. Worker doubles as the busy flag, since it is joinable from Send until the
 * join. Closing, rejecting and destroying the dialog all go through StopAsking, which ends the
 * request before going on.
 */
#include "session/view/diagnostic_dialog.h"

#include "core/frame_text.h"
#include "session/channel_session.h"
#include "session/diagnostic_channel.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

constexpr std::size_t MaxRequestBytes = 4095; // what ISO-TP carries
constexpr std::size_t MaxObdBytes = 7;        // a single frame to every ECU

QString IdText(uint32_t id) {
    return QString::fromStdString(protocols::DiagnosticIdText(id));
}

// Turns "no answer from 7E8" into "No answer from 7E8"; an empty text has no first letter and
// comes back empty.
QString Capitalised(const std::string& text) {
    QString result = QString::fromStdString(text);
    if (!result.isEmpty())
        result[0] = result[0].toUpper();
    return result;
}

} // namespace

TDiagnosticDialog::TDiagnosticDialog(SessionSource session, QWidget* parent)
    : QDialog(parent), Session(std::move(session)) {
    setObjectName(QStringLiteral("DiagnosticDialog"));
    setWindowTitle(QStringLiteral("Diagnostic request"));
    auto* form = new QFormLayout;
    cbKind = new QComboBox(this);
    cbKind->setObjectName(QStringLiteral("cbDiagnosticKind"));
    // The order of the entries must match UdsKind (0) and ObdKind (1), as Send and KindChosen
    // compare the index.
    cbKind->addItems({QStringLiteral("UDS request to one ECU"),
                      QStringLiteral("OBD-II request to every ECU (7DF)")});
    form->addRow(QStringLiteral("Kind:"), cbKind);
    edTx = new QLineEdit(QStringLiteral("7E0"), this);
    edTx->setObjectName(QStringLiteral("edDiagnosticTx"));
    edTx->setToolTip(QStringLiteral("The request's identifier in hex; above 7FF: 29 bits"));
    form->addRow(QStringLiteral("Request identifier:"), edTx);
    edRx = new QLineEdit(QStringLiteral("7E8"), this);
    edRx->setObjectName(QStringLiteral("edDiagnosticRx"));
    edRx->setToolTip(QStringLiteral("The answer's identifier in hex (7E8 for 7E0, 18DAF110 for "
                                    "18DA10F1: it follows the request identifier)"));
    form->addRow(QStringLiteral("Answer identifier:"), edRx);
    edRequest = new QLineEdit(this);
    edRequest->setObjectName(QStringLiteral("edDiagnosticRequest"));
    edRequest->setPlaceholderText(QStringLiteral("22F190, or 010C for OBD-II"));
    form->addRow(QStringLiteral("Request (hex):"), edRequest);
    sbTimeout = new QSpinBox(this);
    sbTimeout->setObjectName(QStringLiteral("sbDiagnosticTimeout"));
    sbTimeout->setRange(1, 600000);
    sbTimeout->setValue(1000);
    sbTimeout->setSuffix(QStringLiteral(" ms"));
    sbTimeout->setToolTip(
        QStringLiteral("How long to wait for an answer and for each flow control; \"response "
                       "pending\" waits 5000 ms more"));
    form->addRow(QStringLiteral("Time-out:"), sbTimeout);

    lbState = new QLabel(this);
    lbState->setObjectName(QStringLiteral("lbDiagnosticState"));
    lbState->setWordWrap(true);
    teAnswers = new QPlainTextEdit(this);
    teAnswers->setObjectName(QStringLiteral("teDiagnosticAnswers"));
    teAnswers->setReadOnly(true);
    teAnswers->setLineWrapMode(QPlainTextEdit::NoWrap);
    teAnswers->setFont(QFont(QStringLiteral("monospace")));
    teAnswers->setMinimumSize(520, 120);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    btSend = buttons->addButton(QStringLiteral("Send"), QDialogButtonBox::ActionRole);
    btSend->setObjectName(QStringLiteral("btDiagnosticSend"));
    btSend->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(lbState);
    layout->addWidget(teAnswers, 1);
    layout->addWidget(buttons);

    connect(btSend, &QPushButton::clicked, this, &TDiagnosticDialog::Send);
    connect(edRequest, &QLineEdit::returnPressed, this, &TDiagnosticDialog::Send);
    // The pointer names QDialog::reject, but the call is virtual and reaches the override below,
    // which stops the request first.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(cbKind, &QComboBox::currentIndexChanged, this, &TDiagnosticDialog::KindChosen);
    // The answer identifier follows the request identifier the user types.
    connect(edTx, &QLineEdit::textEdited, this, [this](const QString& text) {
        // textEdited fires for typing, not for setText. Typing 7E0 here gives 7E8 below; a text
        // that cannot be read leaves the answer field alone.
        if (const auto tx = protocols::ReadDiagnosticId(text.toStdString()))
            edRx->setText(IdText(protocols::DefaultAnswerId(*tx)));
    });
}

// A thread still joinable when destroyed would end the program, so it is joined here; an outcome
// already posted is dropped with the dialog.
TDiagnosticDialog::~TDiagnosticDialog() {
    StopAsking();
}

TDiagnosticDialog* TDiagnosticDialog::ShowFor(SessionSource session, QWidget* window) {
    auto* dialog = window->findChild<TDiagnosticDialog*>(QString(), Qt::FindDirectChildrenOnly);
    if (!dialog)
        dialog = new TDiagnosticDialog(std::move(session), window);
    dialog->setWindowModality(Qt::WindowModal); // the channel stays as it is meanwhile
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    dialog->edRequest->setFocus();
    return dialog;
}

void TDiagnosticDialog::KindChosen(int kind) {
    const bool uds = kind == UdsKind;
    edTx->setEnabled(uds);
    edRx->setEnabled(uds);
}

QString TDiagnosticDialog::State() const {
    return lbState->text();
}

QString TDiagnosticDialog::Answers() const {
    return teAnswers->toPlainText();
}

void TDiagnosticDialog::Send() {
    // Disabling the button does not block Return in the request field, and assigning to a Worker
    // that is still joinable would end the program.
    if (IsAsking())
        return;
    protocols::TDiagnosticRequest request;
    const bool obd = cbKind->currentIndex() == ObdKind;
    if (obd) {
        request.Tx = protocols::TDiagnosticRequest::FunctionalId;
    } else {
        const auto tx = protocols::ReadDiagnosticId(edTx->text().trimmed().toStdString());
        const auto rx = protocols::ReadDiagnosticId(edRx->text().trimmed().toStdString());
        if (!tx || !rx) {
            lbState->setText(
                QStringLiteral("The identifiers are hex up to 1FFFFFFF, for example 7E0 and 7E8"));
            return;
        }
        request.Tx = *tx;
        request.Rx = *rx;
    }
    const std::size_t most = obd ? MaxObdBytes : MaxRequestBytes;
    // ReadDataBytes fills request.Bytes before its size is tested: 22F190 gives 3 bytes, which
    // fits both limits, while 8 bytes are too many for OBD-II.
    if (!frame_text::ReadDataBytes(edRequest->text().toStdString(), request.Bytes) ||
        request.Bytes.empty() || request.Bytes.size() > most) {
        lbState->setText(QStringLiteral("The request needs 1 to %1 bytes in hex, for example %2")
                             .arg(most)
                             .arg(obd ? QStringLiteral("010C") : QStringLiteral("22F190")));
        return;
    }
    request.TimeoutMs = static_cast<uint32_t>(sbTimeout->value());
    TChannelSession* session = Session ? Session() : nullptr;
    if (!session) {
        lbState->setText(QStringLiteral("Open the channel first: the request goes out on the "
                                        "channel shown."));
        return;
    }
    // The worker uses this member after Send has returned, and Done needs it for the no-answer
    // text, so it must stay unchanged until Done.
    Request = std::move(request);
    // The channel notes the end of the trace when it is made. Made before the request goes out, it
    // misses no quick answer and skips the frames that came earlier.
    Channel = std::make_unique<TSessionDiagnosticChannel>(*session);
    teAnswers->clear();
    lbState->setText(QStringLiteral("Waiting for the answer..."));
    btSend->setEnabled(false);
    // The request runs off the window's thread; its end comes back as an event.
    Worker = std::thread([this, channel = Channel.get()] {
        QStringList notes;
        const protocols::TDiagnosticOutcome outcome =
            protocols::AskDiagnostic(*channel, Request, [&notes](const std::string& note) {
                notes << QString::fromStdString(note);
            });
        // Done must run on the dialog's thread because it sets widgets. Queued also means the
        // worker does not wait for that thread, which may itself be waiting in StopAsking's join.
        QMetaObject::invokeMethod(
            this, [this, outcome, notes] { Done(outcome, notes); }, Qt::QueuedConnection);
    });
}

void TDiagnosticDialog::Done(const protocols::TDiagnosticOutcome& outcome,
                             const QStringList& notes) {
    // The join comes before the reset, because the worker holds a plain pointer to the channel.
    // After StopAsking the thread is already joined, hence the test.
    if (Worker.joinable())
        Worker.join();
    Channel.reset();
    btSend->setEnabled(true);
    QString text;
    for (const protocols::TProtocolMessage& answer : outcome.Answers)
        text += QString::fromStdString(protocols::AnswerText(answer));
    for (const QString& note : notes)
        text += note + QLatin1Char('\n');
    teAnswers->setPlainText(text);
    // Only a request that went out can be called unanswered, so a failure to send is looked at
    // first.
    if (!outcome.Sent) {
        lbState->setText(Capitalised(outcome.Failure));
    } else if (outcome.Answers.empty()) {
        lbState->setText(Capitalised(protocols::NoAnswerText(Request)));
    } else if (outcome.Answers.size() > 1) {
        lbState->setText(QStringLiteral("%1 answers").arg(outcome.Answers.size()));
    } else {
        const protocols::TProtocolMessage& answer = outcome.Answers.front();
        lbState->setText((protocols::IsPositiveAnswer(answer)
                              ? QStringLiteral("Positive answer from ")
                              : QStringLiteral("Negative answer from ")) +
                         IdText(answer.Id));
    }
    // Comes last, so that a receiver finds the texts set and may call Send again.
    emit Finished();
}

// Stop makes Receive return empty at its next look, about a millisecond later; joining without it
// could last for the whole time-out. The channel is left for Done to free.
void TDiagnosticDialog::StopAsking() {
    if (Channel)
        Channel->Stop();
    if (Worker.joinable())
        Worker.join();
}

void TDiagnosticDialog::closeEvent(QCloseEvent* event) {
    StopAsking();
    QDialog::closeEvent(event);
}

void TDiagnosticDialog::reject() {
    StopAsking();
    QDialog::reject();
}

// The meta-object code of the header's classes, compiled with this file.
#include "moc_diagnostic_dialog.cpp"
