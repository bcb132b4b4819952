/*
 * Lets the user build a CAN frame by typing signal values into a table. The constructor collects
 * the messages of the wanted ID length and selects the current frame's message, and ShowMessage
 * fills one row per signal. Row numbers equal signal indexes, which BuildFrame relies on when it
 * turns the cells back into raw values. OK closes the dialog only when BuildFrame succeeds, and
 * FillFrameFromSignals then replaces the caller's frame.
 */
#include "signals/view/signal_values_dialog.h"

#include "dbc/signal_codec.h"
#include "ui/message_boxes.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The order must match the header labels set in the constructor; ColumnCount comes last so that it
// equals the number of columns.
enum EColumn { ColSignal, ColValue, ColUnit, ColRange, ColTexts, ColumnCount };

// Twelve significant digits hide binary rounding noise, so 0.1 stays "0.1". The text uses a
// decimal point whatever the user's locale, which is how BuildFrame reads it back.
QString NumberText(double value) {
    return QString::number(value, 'g', 12);
}

// The value to edit: exact from the raw value where that is the physical one.
QString ValueText(const dbc::TSignal& signal, double physical, int64_t raw) {
    // A double holds every integer only up to 2^53, so a 64-bit value such as 9007199254740993
    // would change if it went through the physical value.
    if (!dbc::RawIsPhysical(signal))
        return NumberText(physical);
    // A 64-bit integer takes at most 20 characters with its sign. The length comes from the
    // returned end, not from a terminating zero.
    char digits[24];
    char* end = dbc::WriteRawValue(digits, signal, raw);
    return QString::fromLatin1(digits, static_cast<int>(end - digits));
}

// Gives the named raw values as one line, such as "0 = Off, 1 = On"; empty when the signal has
// none.
QString ValueTexts(const dbc::TSignal& signal) {
    QStringList texts;
    for (const dbc::TValueText& text : signal.ValueTexts)
        texts << QStringLiteral("%1 = %2").arg(text.Raw).arg(QString::fromStdString(text.Text));
    return texts.join(QStringLiteral(", "));
}

QTableWidgetItem* ReadOnly(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

} // namespace

// Messages holds plain pointers into the databases, so the dialog keeps its share of them in
// Databases for as long as it lives.
TfmSignalValues::TfmSignalValues(std::shared_ptr<const TSignalDatabases> databases, bool isStandard,
                                 const TCanFrame& current, QWidget* parent)
    : QDialog(parent), Databases(std::move(databases)) {
    setObjectName(QStringLiteral("fmSignalValues"));
    setWindowTitle(QStringLiteral("Data from signal values"));
    if (Databases) {
        for (const dbc::TMessage* message : Databases->Messages()) {
            if (message->IsExtended != isStandard && !message->Signals.empty())
                Messages.push_back(message);
        }
    }
    cbMessage = new QComboBox(this);
    cbMessage->setObjectName(QStringLiteral("cbMessage"));
    int chosen = 0;
    for (std::size_t i = 0; i < Messages.size(); ++i) {
        const dbc::TMessage& message = *Messages[i];
        cbMessage->addItem(QStringLiteral("%1 (%2)").arg(
            QString::fromStdString(message.Name), QString::number(message.Id, 16).toUpper()));
        // The combo box and Messages share their indexes. The ID length is compared too, as an
        // 11-bit and a 29-bit ID can have the same number. Without a match the first message stays
        // chosen.
        if (message.Id == current.Id && message.IsExtended == !current.IsStandard)
            chosen = static_cast<int>(i);
    }
    lbNoMessage = new QLabel(
        isStandard ? QStringLiteral("The loaded DBC files have no message with an 11-bit ID.")
                   : QStringLiteral("The loaded DBC files have no message with a 29-bit ID."),
        this);
    lbNoMessage->setVisible(Messages.empty());

    sgSignals = new QTableWidget(0, ColumnCount, this);
    sgSignals->setObjectName(QStringLiteral("sgSignals"));
    sgSignals->setHorizontalHeaderLabels({QStringLiteral("Signal"), QStringLiteral("Value"),
                                          QStringLiteral("Unit"), QStringLiteral("Range"),
                                          QStringLiteral("Value texts")});
    sgSignals->verticalHeader()->hide();
    sgSignals->horizontalHeader()->setStretchLastSection(true);
    sgSignals->setColumnWidth(ColSignal, 160);
    sgSignals->setColumnWidth(ColValue, 110);
    sgSignals->setColumnWidth(ColUnit, 60);
    sgSignals->setColumnWidth(ColRange, 140);
    sgSignals->setMinimumSize(620, 260);

    btOk = new QPushButton(QStringLiteral("OK"), this);
    btOk->setObjectName(QStringLiteral("btOk"));
    btOk->setDefault(true);
    // Without a message BuildFrame can only return false, so OK is disabled.
    btOk->setEnabled(!Messages.empty());
    btCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btOk);
    buttons->addWidget(btCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Message"), this));
    layout->addWidget(cbMessage);
    layout->addWidget(lbNoMessage);
    layout->addWidget(sgSignals, 1);
    layout->addLayout(buttons);

    connect(cbMessage, &QComboBox::currentIndexChanged, this,
            [this](int index) { ShowMessage(index, nullptr); });
    // A value that can't be read keeps the dialog open, with the typed texts in place for
    // correction.
    connect(btOk, &QPushButton::clicked, this, [this] {
        if (BuildFrame(Built))
            accept();
    });
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);

    if (!Messages.empty()) {
        // Blocked because the change signal would fill the table without the frame's values. The
        // direct call passes the frame, and also covers index 0, which is already current and
        // would send no signal. Later choices by the user pass no frame, so they start from raw 0,
        // even on coming back to the first message.
        const QSignalBlocker blocker(cbMessage);
        cbMessage->setCurrentIndex(chosen);
        ShowMessage(chosen, &current);
    }
}

TfmSignalValues::~TfmSignalValues() = default;

// The combo box gives index -1 while it is empty, which becomes nullptr here.
const dbc::TMessage* TfmSignalValues::CurrentMessage() const {
    const int index = cbMessage->currentIndex();
    return index >= 0 && index < static_cast<int>(Messages.size())
               ? Messages[static_cast<std::size_t>(index)]
               : nullptr;
}

void TfmSignalValues::ShowMessage(int index, const TCanFrame* from) {
    // Dropping the rows also deletes their items, so values typed for the previous message are
    // lost.
    sgSignals->setRowCount(0);
    if (index < 0 || index >= static_cast<int>(Messages.size()))
        return;
    const dbc::TMessage& message = *Messages[static_cast<std::size_t>(index)];
    std::vector<dbc::TDecodedSignal> decoded(message.Signals.size());
    // The frame supplies values only if its ID and ID length match, it is not a remote request,
    // and decoding succeeds. Otherwise the entries of decoded are not used.
    const bool fromFrame = from && from->Id == message.Id &&
                           from->IsStandard == !message.IsExtended && !from->IsRequest &&
                           dbc::DecodeFrame(message, *from, decoded) >= 0;
    sgSignals->setRowCount(static_cast<int>(message.Signals.size()));
    for (std::size_t s = 0; s < message.Signals.size(); ++s) {
        const dbc::TSignal& signal = message.Signals[s];
        const int row = static_cast<int>(s);
        // Physical is raw * factor + offset, so raw 0 shows the offset: a signal with offset -40
        // starts at -40. This also serves signals that are not present in the frame.
        double value = signal.Offset; // raw 0
        int64_t raw = 0;
        if (fromFrame && decoded[s].State == dbc::ESignalState::Present) {
            value = decoded[s].Physical;
            raw = decoded[s].Raw;
        }
        QString name = QString::fromStdString(signal.Name);
        if (signal.IsMultiplexer)
            name += QStringLiteral(" (multiplexer)");
        else if (signal.Multiplexer >= 0)
            name += QStringLiteral(" (multiplexed)");
        auto* nameItem = ReadOnly(name);
        // The shown name may carry a multiplexer note, so the bare name is kept beside it for
        // SetValue to compare.
        nameItem->setData(Qt::UserRole, QString::fromStdString(signal.Name));
        if (!signal.Comment.empty())
            nameItem->setToolTip(QString::fromStdString(signal.Comment));
        sgSignals->setItem(row, ColSignal, nameItem);
        sgSignals->setItem(row, ColValue, new QTableWidgetItem(ValueText(signal, value, raw)));
        sgSignals->setItem(row, ColUnit, ReadOnly(QString::fromStdString(signal.Unit)));
        // Minimum and maximum both 0 is how a DBC file says that no range is given, so the cell
        // stays blank.
        sgSignals->setItem(
            row, ColRange,
            ReadOnly(signal.Minimum == 0 && signal.Maximum == 0
                         ? QString()
                         : NumberText(signal.Minimum) + " .. " + NumberText(signal.Maximum)));
        sgSignals->setItem(row, ColTexts, ReadOnly(ValueTexts(signal)));
    }
}

// Looks only in the message now shown and returns false if it has no such signal. The text is not
// checked here; BuildFrame does that when it reads the cell.
bool TfmSignalValues::SetValue(const QString& name, const QString& text) {
    for (int row = 0; row < sgSignals->rowCount(); ++row) {
        if (sgSignals->item(row, ColSignal)->data(Qt::UserRole).toString() == name) {
            sgSignals->item(row, ColValue)->setText(text);
            return true;
        }
    }
    return false;
}

// Converts every cell before it touches the frame, so a false return leaves the frame as it was.
// The first unreadable value ends the loop with a message that names its signal.
bool TfmSignalValues::BuildFrame(TCanFrame& frame) {
    const dbc::TMessage* message = CurrentMessage();
    if (!message)
        return false;
    std::vector<uint64_t> raw(message->Signals.size(), 0);
    for (std::size_t s = 0; s < message->Signals.size(); ++s) {
        const dbc::TSignal& signal = message->Signals[s];
        const QString text = sgSignals->item(static_cast<int>(s), ColValue)->text().trimmed();
        // An integer is taken exactly where the raw value is the physical one (64 bits).
        if (dbc::RawIsPhysical(signal) && dbc::IntegerTextToRaw(signal, text.toStdString(), raw[s]))
            continue;
        bool ok = false;
        // Everything not taken as an exact integer above is read as a physical value, with the C
        // locale's decimal point. An empty cell fails here.
        const double value = QLocale::c().toDouble(text, &ok);
        if (!ok) {
            TMessageBoxes::Current().ShowInfo(
                this, QStringLiteral("Incorrect value of %1")
                          .arg(QString::fromStdString(message->Signals[s].Name)));
            return false;
        }
        // With factor 0.5 and offset 0, a typed 812.5 stands for raw 1625.
        raw[s] = dbc::PhysicalToRaw(signal, value);
    }
    // Starts from a fresh frame so that nothing from an earlier build remains beside the encoded
    // signals.
    frame = TCanFrame{};
    dbc::EncodeRawFrame(*message, raw, frame);
    frame.IsRequest = false;
    return true;
}

// The frame is both input and output: its values fill the table at first, and it is replaced only
// on OK. After a cancel it is unchanged and the result is false.
bool FillFrameFromSignals(QWidget* parent, std::shared_ptr<const TSignalDatabases> databases,
                          bool isStandard, TCanFrame& frame) {
    TfmSignalValues dialog(std::move(databases), isStandard, frame, parent);
    if (TMessageBoxes::Current().ExecDialog(dialog) != QDialog::Accepted)
        return false;
    frame = dialog.Result();
    return true;
}

// The meta-object code of the header's classes, compiled with this file.
#include "moc_signal_values_dialog.cpp"
