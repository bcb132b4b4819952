/*
 * Serves a table view from three arrays that run in parallel by row: Rows holds the monitor's
 * state index, Shown the last copied state and Plotted the tick. Refresh drives the flow: it
 * starts over if the monitor was reset, inserts rows for newly seen messages, then copies the
 * states of the requested rows and reports the span that changed. The view reads back through
 * data, which takes values from Shown and names, units and comments from the monitor. An insertion
 * or reset must therefore change the three arrays together, between the begin and end calls of the
 * base class.
 */
#include "signals/view/signals_model.h"

#include "dbc/signal_codec.h"

#include <algorithm>
#include <cmath>

namespace {

// Sort key of a message: 11-bit identifiers first, then 29-bit ones, each ascending.
uint64_t MessageOrder(const dbc::TMessage& message) {
    // Identifiers have at most 29 bits, so the flag at bit 32 outweighs them: 11-bit 0x7FF gives
    // 0x7FF, while 29-bit 0x1 gives 0x100000001 and sorts after it.
    return (static_cast<uint64_t>(message.IsExtended) << 32) | message.Id;
}

bool SameText(const TSignalState& a, const TSignalState& b) {
    // NaN is unequal to itself, so without the second test a row holding NaN would count as
    // changed on every refresh.
    auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
    // Count matters only as zero or not, because that decides whether the cells are filled. A step
    // from 5 to 6 with equal values repaints nothing; a step from 0 to 1 does.
    return same(a.Value, b.Value) && a.Raw == b.Raw && same(a.Minimum, b.Minimum) &&
           same(a.Maximum, b.Maximum) && a.Text == b.Text && a.LastChange == b.LastChange &&
           a.Missing == b.Missing && (a.Count == 0) == (b.Count == 0);
}

QString Number(double value) {
    // Ten significant digits hide binary rounding: 0.1 + 0.2 shows as 0.3. Larger numbers switch
    // to an exponent, so 12345678901 shows as 1.23456789e+10.
    return QString::number(value, 'g', 10);
}

QString WithUnit(QString text, const dbc::TSignal& signal) {
    if (!signal.Unit.empty())
        text += u' ' + QString::fromStdString(signal.Unit);
    return text;
}

} // namespace

TSignalsModel::TSignalsModel(TSignalMonitor& monitor, QObject* parent)
    : QAbstractTableModel(parent), Monitor(monitor) {
    Reload();
}

QString TSignalsModel::ValueText(double value, const dbc::TSignal& signal) {
    return WithUnit(Number(value), signal);
}

QString TSignalsModel::CurrentValueText(const TSignalState& state, const dbc::TSignal& signal) {
    // Signals whose raw number is not the physical value go through the ten-digit text. The others
    // keep all digits: 9007199254740993 would end in 992 as a double.
    if (!dbc::RawIsPhysical(signal))
        return ValueText(state.Value, signal);
    // Exact: a double would round a value of more than 53 bits.
    char digits[24];
    // The length comes from the returned end pointer, so the buffer needs no terminating zero.
    char* end = dbc::WriteRawValue(digits, signal, state.Raw);
    return WithUnit(QString::fromLatin1(digits, static_cast<int>(end - digits)), signal);
}

void TSignalsModel::Reload() {
    beginResetModel();
    Rows.clear();
    Shown.clear();
    Plotted.clear();
    // With the count back at zero, the next Refresh asks the monitor for its seen messages from
    // the start. Storing the reset count as well keeps that Refresh from reloading again.
    SeenTaken = 0;
    LastResets = Monitor.Resets();
    endResetModel();
}

int TSignalsModel::RowOf(uint32_t state) const {
    const auto found = std::find(Rows.begin(), Rows.end(), state);
    return found == Rows.end() ? -1 : static_cast<int>(found - Rows.begin());
}

void TSignalsModel::InsertMessages(const std::vector<uint32_t>& messages) {
    for (const uint32_t messageIndex : messages) {
        // The states of a message are numbered consecutively from this one, in the order of its
        // signals.
        const uint32_t first = Monitor.FirstState(messageIndex);
        const dbc::TMessage& message = Monitor.MessageAt(messageIndex);
        const std::size_t count = message.Signals.size();
        // A message without signals has no rows, and announcing an empty range would give a last
        // row before the first.
        if (count == 0)
            continue;
        // Rows stay grouped by message; the new message goes before the first row of a
        // message that sorts after it.
        const auto at = std::find_if(Rows.begin(), Rows.end(), [&](uint32_t state) {
            // With rows for 0x100 and 0x300, a new 0x200 lands before the first row of 0x300. If
            // no message sorts after it, the search ends at Rows.end() and the rows are appended.
            return MessageOrder(*Monitor.Ref(state).Message) > MessageOrder(message);
        });
        // Kept as an index because the insertion invalidates the iterator, and the same position
        // serves all three arrays.
        const int row = static_cast<int>(at - Rows.begin());
        // The last row is inclusive: three signals at row 4 announce rows 4 to 6.
        beginInsertRows({}, row, row + static_cast<int>(count) - 1);
        std::vector<uint32_t> states(count);
        for (std::size_t s = 0; s < count; ++s)
            states[s] = first + static_cast<uint32_t>(s);
        Rows.insert(Rows.begin() + row, states.begin(), states.end());
        // Filled at once, so that rows outside the refreshed range also have a state to show.
        std::vector<TSignalState> copied(count);
        Monitor.CopyStatesOf(states.data(), count, copied.data());
        Shown.insert(Shown.begin() + row, copied.begin(), copied.end());
        std::vector<uint8_t> plotted(count);
        for (std::size_t s = 0; s < count; ++s)
            plotted[s] = Monitor.IsPlotted(states[s]) ? 1 : 0;
        Plotted.insert(Plotted.begin() + row, plotted.begin(), plotted.end());
        endInsertRows();
    }
}

void TSignalsModel::Refresh(int firstRow, int lastRow) {
    // Must come first: the row indexes and SeenTaken belong to the monitor's contents before the
    // reset.
    if (Monitor.Resets() != LastResets) {
        Reload();
    }
    Scratch.clear();
    Monitor.SeenMessages(SeenTaken, Scratch);
    if (!Scratch.empty()) {
        // Advanced before the insertion, and the list copied to a local, because inserting
        // notifies the view. A nested Refresh from there would otherwise take the same messages
        // twice or clear Scratch during the loop.
        SeenTaken += Scratch.size();
        const std::vector<uint32_t> messages = Scratch;
        InsertMessages(messages);
    }
    // The caller's range may predate a reload. With no rows, lastRow becomes -1 and the method
    // returns here.
    firstRow = std::max(firstRow, 0);
    lastRow = std::min(lastRow, static_cast<int>(Rows.size()) - 1);
    if (firstRow > lastRow)
        return;
    const auto count = static_cast<std::size_t>(lastRow - firstRow + 1);
    Copied.resize(count);
    Monitor.CopyStatesOf(Rows.data() + firstRow, count, Copied.data());
    int changedFirst = -1;
    int changedLast = -1;
    for (std::size_t i = 0; i < count; ++i) {
        const int row = firstRow + static_cast<int>(i);
        TSignalState& shown = Shown[static_cast<std::size_t>(row)];
        if (SameText(shown, Copied[i])) {
            // Stored even when the text is the same, since the count may have moved on.
            shown = Copied[i];
            continue;
        }
        shown = Copied[i];
        if (changedFirst < 0)
            changedFirst = row;
        changedLast = row;
    }
    // One signal covers the whole span: changes in rows 3 and 9 announce 3 to 9, including
    // unchanged rows between. The name columns are left out because a refresh does not alter them.
    if (changedFirst >= 0)
        emit dataChanged(index(changedFirst, Value), index(changedLast, LastChange),
                         {Qt::DisplayRole});
}

int TSignalsModel::rowCount(const QModelIndex& parent) const {
    // Cells have no children; a table must report zero rows below a valid parent.
    return parent.isValid() ? 0 : static_cast<int>(Rows.size());
}

int TSignalsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TSignalsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(Rows.size()))
        return {};
    const auto row = static_cast<std::size_t>(index.row());
    const TSignalRef& ref = Monitor.Ref(Rows[row]);
    const dbc::TSignal& signal = ref.Message->Signals[ref.Signal];
    const TSignalState& state = Shown[row];
    if (role == Qt::CheckStateRole && index.column() == Message)
        return Plotted[row] ? Qt::Checked : Qt::Unchecked;
    if (role == Qt::ToolTipRole && index.column() == Signal && !signal.Comment.empty())
        return QString::fromStdString(signal.Comment);
    // Right-aligns the numeric columns; the value text lies among them and keeps the default
    // alignment.
    if (role == Qt::TextAlignmentRole && index.column() >= Value && index.column() != Text)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case Message:
        return QString::fromStdString(ref.Message->Name);
    case Signal:
        return QString::fromStdString(signal.Name);
    case Value:
        // A signal never received shows "missing" or nothing. One with a value keeps that value
        // and gets the suffix.
        if (state.Count == 0)
            return state.Missing ? QStringLiteral("missing") : QString();
        return CurrentValueText(state, signal) +
               (state.Missing ? QStringLiteral(" (missing)") : "");
    case Text:
        return state.Count > 0 && state.Text ? QString::fromStdString(*state.Text) : QString();
    case Minimum:
        return state.Count > 0 ? ValueText(state.Minimum, signal) : QString();
    case Maximum:
        return state.Count > 0 ? ValueText(state.Maximum, signal) : QString();
    case LastChange:
        return state.Count > 0 ? QString::number(state.LastChange, 'f', 3) : QString();
    default:
        return {};
    }
}

QVariant TSignalsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The order must match EColumn, which indexes this array.
    static const char* const Titles[ColumnCount] = {
        "Message", "Signal", "Value", "Value text", "Minimum", "Maximum", "Last change (s)"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(Titles[section])
                                                 : QVariant();
}

Qt::ItemFlags TSignalsModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == Message)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

bool TSignalsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != Message || role != Qt::CheckStateRole ||
        index.row() >= static_cast<int>(Rows.size()))
        return false;
    // A partially checked state counts as unticked.
    const bool plotted = value.toInt() == Qt::Checked;
    const auto row = static_cast<std::size_t>(index.row());
    // The monitor and the local tick are both updated before the signals go out, so a slot that
    // reads either sees the new choice.
    Monitor.SetPlotted(Rows[row], plotted);
    Plotted[row] = plotted ? 1 : 0;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    emit PlottedChanged();
    return true;
}

// The meta-object code of the header's classes, compiled with this file.
#include "moc_signals_model.cpp"
