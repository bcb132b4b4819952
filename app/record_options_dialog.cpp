/*
 * Lets the user edit the recording options and words them in one line for display. The constructor
 * fills the widgets, Options builds a fresh set from them, and accept checks that set before it
 * lets the dialog close. UpdateWidgets follows the mode and the time kept before, enabling what
 * applies and showing the memory the ring would take. The position in the mode box is the EMode
 * value itself, so the two orders must stay the same.
 */
#include "app/record_options_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Six significant digits without trailing zeros: 5.0 gives "5 s", 0.25 gives "0.25 s", and
// 86399.123 is shortened to "86399.1 s".
QString Seconds(double value) {
    return QString::number(value, 'g', 6) + QStringLiteral(" s");
}

// The range and decimals are set before the value because setValue clamps and rounds to them; with
// Qt's default of two decimals, 0.125 would lose its last digit. The minimum, 0, is displayed as
// "none".
QDoubleSpinBox* SecondsBox(QWidget* parent, const char* name, double value) {
    auto* box = new QDoubleSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(0, 86400);
    box->setDecimals(3);
    box->setSuffix(QStringLiteral(" s"));
    box->setSpecialValueText(QStringLiteral("none"));
    box->setValue(value);
    return box;
}

} // namespace

// Zero times, zero counts and empty conditions add no part. With no start condition,
// StopAfterFrames 100 and PreSeconds 5, the text is "Trigger: from the start, stop after 100
// frames, 5 s before".
QString TRecordOptions::Summary() const {
    if (Mode == EMode::Everything)
        return {};
    const TTriggerOptions& t = Trigger;
    // Only the start condition matters when marking; Options leaves the other trigger fields at
    // their defaults in this mode.
    if (Mode == EMode::Marking)
        return QStringLiteral("Marking: %1").arg(QString::fromStdString(t.Start));
    QStringList parts;
    parts << (t.Start.empty() ? QStringLiteral("from the start") : QString::fromStdString(t.Start));
    if (!t.Stop.empty())
        parts << QStringLiteral("stop on %1").arg(QString::fromStdString(t.Stop));
    if (t.StopAfterSeconds > 0)
        parts << QStringLiteral("stop after %1").arg(Seconds(t.StopAfterSeconds));
    if (t.StopAfterFrames > 0)
        parts << QStringLiteral("stop after %1 frames").arg(t.StopAfterFrames);
    if (t.PreSeconds > 0)
        parts << QStringLiteral("%1 before").arg(Seconds(t.PreSeconds));
    if (t.PostSeconds > 0)
        parts << QStringLiteral("%1 after").arg(Seconds(t.PostSeconds));
    if (t.Rearm)
        parts << QStringLiteral("re-armed");
    if (NumberedFiles)
        parts << QStringLiteral("numbered files");
    return QStringLiteral("Trigger: ") + parts.join(QStringLiteral(", "));
}

// The databases are held by shared pointer because accept needs them later, when it parses the
// conditions.
TRecordOptionsDialog::TRecordOptionsDialog(const TRecordOptions& options,
                                           std::shared_ptr<const TSignalDatabases> databases,
                                           QWidget* parent)
    : QDialog(parent), Databases(std::move(databases)) {
    setObjectName(QStringLiteral("RecordOptionsDialog"));
    setWindowTitle(QStringLiteral("Record options"));
    const TTriggerOptions& t = options.Trigger;

    cbMode = new QComboBox(this);
    cbMode->setObjectName(QStringLiteral("cbRecordMode"));
    cbMode->addItems({QStringLiteral("Every frame"), QStringLiteral("Around a trigger"),
                      QStringLiteral("Every frame, marking the trigger")});
    // Everything is 0, Triggered 1 and Marking 2, the order in which the items were added. A new
    // mode needs its item at the same position, since Options casts the index back.
    cbMode->setCurrentIndex(static_cast<int>(options.Mode));
    edStart = new QLineEdit(QString::fromStdString(t.Start), this);
    edStart->setObjectName(QStringLiteral("edTriggerStart"));
    edStart->setPlaceholderText(QStringLiteral("id 3E8 and data xx 3F, EngineSpeed > 4000"));
    edStart->setToolTip(QStringLiteral(
        "id 123:7F0, data xx 3F xx, Signal > 4000, Message.Signal == \"Text\", "
        "rising(Signal == 5), falling(Signal); combined with and, or and parentheses"));
    edStop = new QLineEdit(QString::fromStdString(t.Stop), this);
    edStop->setObjectName(QStringLiteral("edTriggerStop"));
    sbStopSeconds = SecondsBox(this, "sbStopSeconds", t.StopAfterSeconds);
    sbStopFrames = new QSpinBox(this);
    sbStopFrames->setObjectName(QStringLiteral("sbStopFrames"));
    sbStopFrames->setRange(0, 1'000'000'000);
    sbStopFrames->setSpecialValueText(QStringLiteral("none"));
    sbStopFrames->setValue(static_cast<int>(t.StopAfterFrames));
    sbPreSeconds = SecondsBox(this, "sbPreSeconds", t.PreSeconds);
    // Lowering the maximum also pulls down a value already set: 900 s handed in by the options
    // becomes 600 s.
    sbPreSeconds->setMaximum(600); // the ring is held in memory
    sbPostSeconds = SecondsBox(this, "sbPostSeconds", t.PostSeconds);
    cbRearm = new QCheckBox(QStringLiteral("Re-arm after each event"), this);
    cbRearm->setObjectName(QStringLiteral("cbRearm"));
    cbRearm->setChecked(t.Rearm);
    cbNumbered = new QCheckBox(QStringLiteral("Each event in its own numbered file"), this);
    cbNumbered->setObjectName(QStringLiteral("cbNumberedFiles"));
    cbNumbered->setChecked(options.NumberedFiles);
    lbRing = new QLabel(this);
    lbRing->setObjectName(QStringLiteral("lbRingSize"));
    lbProblem = new QLabel(this);
    lbProblem->setObjectName(QStringLiteral("lbRecordProblem"));
    lbProblem->setWordWrap(true);
    lbProblem->setStyleSheet(QStringLiteral("color: #b00020"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Record:"), cbMode);
    form->addRow(QStringLiteral("Trigger:"), edStart);
    form->addRow(QStringLiteral("Stop on:"), edStop);
    form->addRow(QStringLiteral("Stop after:"), sbStopSeconds);
    form->addRow(QStringLiteral("Stop after frames:"), sbStopFrames);
    form->addRow(QStringLiteral("Keep before:"), sbPreSeconds);
    form->addRow(QStringLiteral("Keep after:"), sbPostSeconds);
    form->addRow(QString(), cbRearm);
    form->addRow(QString(), cbNumbered);
    form->addRow(QString(), lbRing);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept is virtual, so the OK button runs this class's checks although the connection names
    // QDialog::accept.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(lbProblem);
    layout->addWidget(buttons);

    // Connected only after every widget has its value, so UpdateWidgets does not run on a
    // half-built dialog. The direct call below sets the first state, which no signal would
    // announce.
    connect(cbMode, &QComboBox::currentIndexChanged, this, &TRecordOptionsDialog::UpdateWidgets);
    connect(sbPreSeconds, &QDoubleSpinBox::valueChanged, this,
            &TRecordOptionsDialog::UpdateWidgets);
    UpdateWidgets();
}

// Starts from default options, so whatever has no widget here keeps its default. In Everything
// mode the disabled widgets are read as well, and their entries stay in the result.
TRecordOptions TRecordOptionsDialog::Options() const {
    TRecordOptions options;
    options.Mode = static_cast<TRecordOptions::EMode>(cbMode->currentIndex());
    TTriggerOptions& t = options.Trigger;
    t.Start = edStart->text().trimmed().toStdString();
    // Returning here drops the stop condition, the times and the check boxes, even if their
    // disabled widgets still hold entries from the triggered mode.
    if (options.Mode == TRecordOptions::EMode::Marking) {
        t.MarkOnly = true;
        return options;
    }
    t.Stop = edStop->text().trimmed().toStdString();
    t.StopAfterSeconds = sbStopSeconds->value();
    t.StopAfterFrames = static_cast<uint64_t>(sbStopFrames->value());
    t.PreSeconds = sbPreSeconds->value();
    t.PostSeconds = sbPostSeconds->value();
    t.Rearm = cbRearm->isChecked();
    options.NumberedFiles = cbNumbered->isChecked();
    return options;
}

void TRecordOptionsDialog::UpdateWidgets() {
    const auto mode = static_cast<TRecordOptions::EMode>(cbMode->currentIndex());
    const bool triggered = mode == TRecordOptions::EMode::Triggered;
    edStart->setEnabled(mode != TRecordOptions::EMode::Everything);
    for (QWidget* w : std::initializer_list<QWidget*>{
             edStop, sbStopSeconds, sbStopFrames, sbPreSeconds, sbPostSeconds, cbRearm, cbNumbered})
        w->setEnabled(triggered);
    const TTriggerOptions defaults;
    // The default frame rate is the right one to size the ring with, because Options does not set
    // RingFramesPerSecond either.
    const std::size_t frames =
        TPreTriggerRing::FramesFor(sbPreSeconds->value(), defaults.RingFramesPerSecond);
    // MB means a million bytes, with one decimal: 2,500,000 bytes reads "2.5 MB". The label is
    // emptied when no ring would be used.
    lbRing->setText(
        triggered && frames > 0
            ? QStringLiteral("Pre-trigger ring: %1 frames, %2 MB in memory")
                  .arg(frames)
                  .arg(static_cast<double>(frames * TPreTriggerRing::BytesPerFrame) / 1e6, 0, 'f',
                       1)
            : QString());
}

// Refuses by returning without calling the base class, so the dialog stays open with the entries
// and the reason. Everything mode skips the checks, and a bad condition left in a disabled box
// does not block OK.
void TRecordOptionsDialog::accept() {
    const TRecordOptions options = Options();
    if (options.Mode != TRecordOptions::EMode::Everything) {
        // An empty start is fine around a trigger, where recording begins at once, but marking
        // would have nothing to mark.
        if (options.Mode == TRecordOptions::EMode::Marking && options.Trigger.Start.empty()) {
            lbProblem->setText(QStringLiteral("Marking needs a trigger."));
            return;
        }
        // The first condition that fails to parse is reported under its row's name. When marking,
        // Stop is empty here because Options left it out, so only the trigger is parsed.
        for (const auto& [text, name] :
             {std::pair{options.Trigger.Start, "Trigger"}, {options.Trigger.Stop, "Stop on"}}) {
            TTriggerExpression expression;
            if (!text.empty() && !expression.Parse(text, Databases)) {
                lbProblem->setText(QStringLiteral("%1: %2").arg(
                    QString::fromLatin1(name), QString::fromStdString(expression.Error())));
                return;
            }
        }
    }
    lbProblem->clear();
    QDialog::accept();
}

// The meta-object code of the header's classes, compiled with this file.
#include "moc_record_options_dialog.cpp"
