/*
 * Turns the frames of a channel's trace into whole protocol messages and lists them in a table
 * that can be searched. While the page is shown, a timer calls Refresh; the model then reads on
 * from Next, feeds the frames that pass the filter to its decoder and appends the messages that
 * end. The oldest rows leave beyond MaxRows, so a search keeps its place by running message
 * numbers instead of row indexes. It works in short steps on a second timer, and a count of clears
 * tells it when those numbers have lost their meaning.
 */
#include "receive/view/messages_page.h"

#include "core/frame_text.h"
#include "protocols/j1939.h"
#include "receive/receive_channel.h"
#include "receive/view/find_bar.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int ReadStep = 65536; // trace entries copied at a time
constexpr int RefreshPeriodMs = 250;
// The longest run of bytes a data query takes: an ISO-TP message's greatest length.
constexpr std::size_t MaxQueryBytes = 4095;

// Indexed by section in headerData, so the order must follow the column enumerators used in Text,
// with an entry for each of the ColumnCount columns.
const char* const Headers[] = {"Time", "Dir", "Protocol", "Addresses", "Length", "Decode", "Bytes"};

// Writes into a buffer with no terminator, hence the explicit length of 2. The cast keeps the low
// byte only: 0x1F1 gives F1.
QString Hex2(unsigned value) {
    char text[2];
    frame_text::WriteHexByte(text, static_cast<uint8_t>(value));
    return QString::fromLatin1(text, 2);
}

bool SameFilter(const TFrameFilter& a, const TFrameFilter& b) {
    return a.Text() == b.Text();
}

} // namespace

TMessagesModel::TMessagesModel(QObject* parent) : QAbstractTableModel(parent) {}

// Forgets half-assembled messages while keeping the rows and the read position, so reading can go
// on after a gap.
void TMessagesModel::Restart() {
    Decoder.Clear();
    Ended.clear();
}

// Numbering starts again at 0 here, so an old message number could point at a different message;
// the raised ClearCount is how a running search notices.
void TMessagesModel::Clear() {
    beginResetModel();
    Rows.clear();
    DroppedRows = 0;
    ++ClearCount;
    endResetModel();
    Restart();
    Next = 0;
}

// Reads only what is new since the last call and returns the number of rows appended, 0 when no
// message ended. The span is taken once, which gives the loop a fixed end even if the trace keeps
// growing.
int TMessagesModel::ReadFrom(const TPelmoraTraceList& list, const TFrameFilter& filter) {
    const TPelmoraTraceList::TSpan span = list.Span();
    // A new filter needs a full reread because the frames the old one rejected never reached the
    // decoder. An end before Next means the list no longer reaches the place read to.
    if (list.GetRemovedCount() != Removed || span.End() < Next || !SameFilter(filter, LastFilter)) {
        // Cleared, or another filter: read the trace again from its first entry.
        Removed = list.GetRemovedCount();
        LastFilter = filter;
        Clear();
    }
    std::vector<TRow> added;
    while (Next < span.End()) {
        int64_t from = Next;
        // The position of the first entry copied comes back in from. With Next at 1000 and from at
        // 1500, entries 1000 to 1499 are lost; if 200 were copied, Next becomes 1700.
        const int copied = list.CopyItems(Next, ReadStep, Chunk, &from);
        if (copied <= 0)
            break;
        if (from != Next)
            Restart(); // entries dropped before they were read: no message spans the gap
        for (const TPelmoraTraceItem& item : Chunk) {
            const TCanFrame frame = item.ToFrame();
            // Filtering comes before decoding, so the decoder knows a message only by those of its
            // frames that pass.
            if (!filter.IsEmpty() && !filter.Matches(frame.Id, frame.IsStandard))
                continue;
            // Still holds the moved-from messages of the previous frame, which must not be taken
            // for new ones.
            Ended.clear();
            Decoder.Feed(frame, Ended);
            for (protocols::TProtocolMessage& m : Ended)
                added.push_back({std::move(m), item.Direction});
        }
        Next = from + copied;
    }
    if (added.empty())
        return 0;
    // The oldest rows leave when the page is full.
    const int excess = static_cast<int>(Rows.size() + added.size()) - MaxRows;
    // With MaxRows at 100, 80 rows and 50 added give an excess of 30, so the first 30 rows go.
    // With 150 added the excess is 130: all 80 rows go, then the first 50 of the added.
    if (excess > 0) {
        const int drop = std::min(excess, static_cast<int>(Rows.size()));
        if (drop > 0) {
            beginRemoveRows({}, 0, drop - 1);
            Rows.erase(Rows.begin(), Rows.begin() + drop);
            DroppedRows += drop;
            endRemoveRows();
        }
        if (static_cast<int>(added.size()) > MaxRows) {
            // Messages dropped before they were ever shown count too, so the numbers of the later
            // ones stay continuous.
            DroppedRows += static_cast<int64_t>(added.size()) - MaxRows;
            added.erase(added.begin(), added.end() - MaxRows);
        }
    }
    const int first = static_cast<int>(Rows.size());
    beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
    Rows.insert(Rows.end(), std::make_move_iterator(added.begin()),
                std::make_move_iterator(added.end()));
    endInsertRows();
    return static_cast<int>(added.size());
}

QString TMessagesModel::Text(int row, int column) const {
    if (row < 0 || row >= static_cast<int>(Rows.size()))
        return {};
    const TRow& r = Rows[static_cast<std::size_t>(row)];
    const protocols::TProtocolMessage& m = r.Message;
    const bool j1939 = m.Protocol == protocols::EMessageProtocol::J1939;
    switch (column) {
    case Time:
        // Milliseconds shown as seconds: 1234 reads 1.234.
        return QString::number(m.StartTime / 1000.0, 'f', 3);
    case Direction:
        return r.Direction != 0 ? QStringLiteral("OUT") : QStringLiteral("IN");
    case Protocol:
        return j1939 ? QStringLiteral("J1939") : QStringLiteral("ISO-TP");
    case Addresses: {
        if (j1939) {
            // Looked up when the text is asked for, not when the message was read, so a row shows
            // what the address book holds at that moment.
            const auto& book = Decoder.Addresses();
            return QString::fromStdString(
                protocols::AddressText(static_cast<uint8_t>(m.Source), &book) + " -> " +
                protocols::AddressText(static_cast<uint8_t>(m.Destination), &book));
        }
        QString text = QString::fromStdString(frame_text::IdText(m.Id, m.IsStandard));
        if (m.Destination != protocols::TProtocolMessage::NoAddress)
            text += QStringLiteral(" TA ") + Hex2(m.Destination);
        return text;
    }
    case Length:
        return QString::number(m.Data.size());
    case Decode:
        return QString::fromStdString(protocols::DescribeMessage(m));
    case Bytes: {
        QString text;
        text.reserve(static_cast<int>(m.Data.size()) * 3);
        for (std::size_t i = 0; i < m.Data.size(); ++i) {
            if (i > 0)
                text += QLatin1Char(' ');
            text += Hex2(m.Data[i]);
        }
        return text;
    }
    default:
        return {};
    }
}

bool TMessagesModel::Matches(int row, const TFindQuery& query) const {
    if (row < 0 || row >= static_cast<int>(Rows.size()))
        return false;
    const protocols::TProtocolMessage& m = Rows[static_cast<std::size_t>(row)].Message;
    switch (query.Kind()) {
    case TFindQuery::TKind::Identifier:
        return query.MatchesId(m.Id, m.IsStandard);
    case TFindQuery::TKind::Data:
        return query.MatchesBytes(m.Data.data(), m.Data.size());
    case TFindQuery::TKind::Text:
        // The other columns are left out of a text search; bytes have their own query kind, which
        // compares the raw data rather than the spaced hex text.
        for (const int column : {Protocol, Addresses, Decode})
            if (query.MatchesText(Text(row, column).toStdString()))
                return true;
        return false;
    }
    return false;
}

int TMessagesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(Rows.size());
}

int TMessagesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TMessagesModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid())
        return {};
    return Text(index.row(), index.column());
}

QVariant TMessagesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
        section >= ColumnCount)
        return {};
    return QString::fromLatin1(Headers[section]);
}

TMessagesPage::TMessagesPage(QWidget* parent, IReceiveChannel* channel, FilterSource filter)
    : QWidget(parent), Filter(std::move(filter)), Rows(new TMessagesModel(this)),
      View(new QTableView(this)), Timer(new QTimer(this)),
      Find(new TFindBar(
          QStringLiteral("Messages"),
          {QStringLiteral("Identifier"), QStringLiteral("Data bytes"), QStringLiteral("Text")},
          QStringLiteral("7E8, 18EBFF00, data bytes 62 F1 90 or a text such as VIN"), this, this)),
      SearchTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("tsMessages"));
    View->setObjectName(QStringLiteral("mMessages"));
    View->setModel(Rows);
    View->setSelectionBehavior(QAbstractItemView::SelectRows);
    View->verticalHeader()->setVisible(false);
    View->verticalHeader()->setDefaultSectionSize(View->fontMetrics().height() + 4);
    View->horizontalHeader()->setStretchLastSection(true);
    View->setWordWrap(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(Find);
    layout->addWidget(View);
    Find->SetFocusBack(View);
    Timer->setInterval(RefreshPeriodMs);
    connect(Timer, &QTimer::timeout, this, &TMessagesPage::Refresh);
    // An interval of 0 runs one step per turn of the event loop, so input and painting get their
    // turn between steps.
    SearchTimer->setInterval(0);
    connect(SearchTimer, &QTimer::timeout, this, &TMessagesPage::RunSearchStep);
    connect(Find, &TFindBar::NextRequested, this, &TMessagesPage::FindNext);
    connect(Find, &TFindBar::PreviousRequested, this, &TMessagesPage::FindPrevious);
    connect(Find, &TFindBar::Closed, this, [this] {
        SearchTimer->stop();
        Searching = false;
    });
    // Whether new rows keep the last one in view follows where the user leaves the list.
    QScrollBar* bar = View->verticalScrollBar();
    // The signal comes before the bar takes its new value, so the comparison is queued until the
    // move is done.
    connect(bar, &QAbstractSlider::actionTriggered, this, [this, bar] {
        QMetaObject::invokeMethod(
            this, [this, bar] { Following = bar->value() == bar->maximum(); },
            Qt::QueuedConnection);
    });
    Bind(channel);
}

void TMessagesPage::Bind(IReceiveChannel* channel) {
    ShowTrace(channel ? channel->ChannelTrace() : nullptr);
}

void TMessagesPage::Refresh() {
    TPelmoraTraceList* list = List;
    // The read position and rows belong to one list and mean nothing in another. With no list the
    // page is left empty.
    if (list != LastList) {
        Rows->Clear(); // another channel's trace
        LastList = list;
    }
    if (list == nullptr)
        return;
    const QScrollBar* bar = View->verticalScrollBar();
    // Must be read before ReadFrom, because new rows raise the maximum. Following is checked as
    // well, since a found row may itself lie at the bottom.
    const bool atBottom = Following && bar->value() == bar->maximum();
    if (Rows->ReadFrom(*list, Filter ? Filter() : TFrameFilter{}) > 0 && atBottom)
        View->scrollToBottom();
}

void TMessagesPage::ShowFind() {
    Find->ShowAndFocus();
}

void TMessagesPage::FindNext() {
    StartSearch(true);
}

void TMessagesPage::FindPrevious() {
    StartSearch(false);
}

bool TMessagesPage::IsSearching() const {
    return Searching;
}

QString TMessagesPage::FindState() const {
    return Find->State();
}

void TMessagesPage::StartSearch(bool forward) {
    Find->show();
    // The old search stops before Query is overwritten, as its steps read the same Query. A query
    // that fails to parse therefore also ends the search that was running.
    SearchTimer->stop();
    Searching = false;
    if (!Query.Set(static_cast<TFindQuery::TKind>(Find->KindIndex()), Find->Text().toStdString(),
                   MaxQueryBytes)) {
        Find->SetState(QString::fromStdString(Query.Error()));
        return;
    }
    Refresh(); // the messages up to now
    // The rows shown now, by number; the search starts next to the current row and wraps
    // round once, so that the current row is looked at last.
    Begin = Rows->FirstNumber();
    End = Begin + Rows->rowCount();
    Forward = forward;
    Examined = 0;
    // Taken after Refresh, which may itself clear the model and raise the count.
    SearchClears = Rows->Clears();
    // The view makes its first row current as it takes the focus: only a selected current
    // row is where the user is.
    const QModelIndex current = View->currentIndex();
    const bool chosen =
        current.isValid() && View->selectionModel()->isRowSelected(current.row(), {});
    // As a number, not a row: with the first row numbered 500, current row 20 gives 520. Without a
    // selected row, -1 is passed.
    const int64_t from = chosen ? Begin + current.row() : -1;
    Position = FindStartRow(from, Begin, End, forward);
    Searching = true;
    RunSearchStep();
}

// Looks at no more than SearchStep messages, then leaves the rest to the timer. StartSearch calls
// it directly, so a short list is answered at once.
void TMessagesPage::RunSearchStep() {
    const int64_t total = End - Begin;
    int budget = SearchStep;
    int found = -1;
    // Cleared meanwhile: the numbers looked for are gone.
    const bool cleared = Rows->Clears() != SearchClears;
    while (!cleared && budget-- > 0 && Examined < total) {
        // If 3 rows have left since the start, number 500 now gives row -3: it counts as examined
        // but is not matched, so the search still ends after total numbers.
        const int64_t row = Position - Rows->FirstNumber(); // rows that left are passed over
        ++Examined;
        if (row >= 0 && Rows->Matches(static_cast<int>(row), Query)) {
            found = static_cast<int>(row);
            break;
        }
        // Wraps within the range fixed at the start: from 508 in 500 to 509, forward goes 508,
        // 509, 500. Messages that arrived later are not searched.
        if (Forward)
            Position = Position + 1 < End ? Position + 1 : Begin;
        else
            Position = Position > Begin ? Position - 1 : End - 1;
    }
    if (found < 0 && !cleared && Examined < total) {
        // Rounded down so that 100 % never shows while messages remain: 999 of 1000 reads 99.
        Find->SetState(QStringLiteral("Searching... %1 %")
                           .arg(static_cast<int>(std::floor(100.0 * Examined / total))));
        if (!SearchTimer->isActive())
            SearchTimer->start();
        return;
    }
    SearchTimer->stop();
    Searching = false;
    // A search cut short by a clear ends here too.
    if (found < 0) {
        Find->SetState(QStringLiteral("Not found"));
        return;
    }
    // The row index was worked out in this same step, with no read of the trace in between, so it
    // still fits the model.
    const QModelIndex index = Rows->index(found, 0);
    View->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                       QItemSelectionModel::Rows);
    View->scrollTo(index, QAbstractItemView::PositionAtCenter);
    Following = false; // the row found stays in view while messages come
    Find->SetState(QStringLiteral("Row %1").arg(found + 1));
}

void TMessagesPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Catches up at once instead of waiting for the first tick; the model kept its read position
    // while the page was hidden.
    Refresh();
    Timer->start();
}

void TMessagesPage::hideEvent(QHideEvent* event) {
    Timer->stop();
    QWidget::hideEvent(event);
}

// The meta-object code of the header's classes, compiled with this file.
#include "moc_messages_page.cpp"
