#include "receive/view/messages_page.h"

#include "core/frame_text.h"
#include "protocols/j1939.h"
#include "receive/receive_channel.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int ReadStep = 65536; // trace entries copied at a time
constexpr int RefreshPeriodMs = 250;

const char* const Headers[] = {"Time", "Dir", "Protocol", "Addresses", "Length", "Decode", "Bytes"};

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

void TMessagesModel::Restart() {
    Decoder.Clear();
    Ended.clear();
}

void TMessagesModel::Clear() {
    beginResetModel();
    Rows.clear();
    endResetModel();
    Restart();
    Next = 0;
}

int TMessagesModel::ReadFrom(const TPelmoraTraceList& list, const TFrameFilter& filter) {
    const TPelmoraTraceList::TSpan span = list.Span();
    if (list.GetRemovedCount() != Removed || span.End() < Next || !SameFilter(filter, LastFilter)) {
        // Cleared, or another filter: read the trace again from its first entry.
        Removed = list.GetRemovedCount();
        LastFilter = filter;
        Clear();
    }
    std::vector<TRow> added;
    while (Next < span.End()) {
        int64_t from = Next;
        const int copied = list.CopyItems(Next, ReadStep, Chunk, &from);
        if (copied <= 0)
            break;
        if (from != Next)
            Restart(); // entries dropped before they were read: no message spans the gap
        for (const TPelmoraTraceItem& item : Chunk) {
            const TCanFrame frame = item.ToFrame();
            if (!filter.IsEmpty() && !filter.Matches(frame.Id, frame.IsStandard))
                continue;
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
    if (excess > 0) {
        const int drop = std::min(excess, static_cast<int>(Rows.size()));
        if (drop > 0) {
            beginRemoveRows({}, 0, drop - 1);
            Rows.erase(Rows.begin(), Rows.begin() + drop);
            endRemoveRows();
        }
        if (static_cast<int>(added.size()) > MaxRows)
            added.erase(added.begin(), added.end() - MaxRows);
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
        return QString::number(m.StartTime / 1000.0, 'f', 3);
    case Direction:
        return r.Direction != 0 ? QStringLiteral("OUT") : QStringLiteral("IN");
    case Protocol:
        return j1939 ? QStringLiteral("J1939") : QStringLiteral("ISO-TP");
    case Addresses: {
        if (j1939) {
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
      Table(new QTableView(this)), Timer(new QTimer(this)) {
    setObjectName(QStringLiteral("tsMessages"));
    Table->setObjectName(QStringLiteral("mMessages"));
    Table->setModel(Rows);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->verticalHeader()->setVisible(false);
    Table->verticalHeader()->setDefaultSectionSize(Table->fontMetrics().height() + 4);
    Table->horizontalHeader()->setStretchLastSection(true);
    Table->setWordWrap(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Table);
    Timer->setInterval(RefreshPeriodMs);
    connect(Timer, &QTimer::timeout, this, &TMessagesPage::Refresh);
    Bind(channel);
}

void TMessagesPage::Bind(IReceiveChannel* channel) {
    ShowTrace(channel ? channel->ChannelTrace() : nullptr);
}

void TMessagesPage::Refresh() {
    TPelmoraTraceList* list = List;
    if (list != LastList) {
        Rows->Clear(); // another channel's trace
        LastList = list;
    }
    if (list == nullptr)
        return;
    // New rows keep the last one in view unless the user scrolled up.
    const QScrollBar* bar = Table->verticalScrollBar();
    const bool atBottom = bar->value() == bar->maximum();
    if (Rows->ReadFrom(*list, Filter ? Filter() : TFrameFilter{}) > 0 && atBottom)
        Table->scrollToBottom();
}

void TMessagesPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Refresh();
    Timer->start();
}

void TMessagesPage::hideEvent(QHideEvent* event) {
    Timer->stop();
    QWidget::hideEvent(event);
}
