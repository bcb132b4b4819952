#include "receive/view/trace_view.h"

#include "receive/trace_list.h"
#include "ui/batched_handover.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionFocusRect>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include <array>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

// ---- TTraceModel -------------------------------------------------------------------------

TTraceModel::TTraceModel(QObject* parent) : QAbstractListModel(parent) {}

void TTraceModel::SetTraceList(TPelmoraTraceList* list) {
    if (List == list) {
        return;
    }
    List = list;
    Mark.reset();
    ForgetDeltas();
    if (Shown > 0) {
        emit dataChanged(index(0), index(Shown - 1), {Qt::DisplayRole});
    }
}

void TTraceModel::AppendRow(int64_t number) {
    if (number - RowBase > UINT32_MAX) {
        // After four thousand million entries: the rows kept span at most the list's limit,
        // so a base at the first of them fits them all again.
        const int64_t base = Rows.empty() ? number : RowBase + Rows.front();
        const uint32_t shift = static_cast<uint32_t>(base - RowBase);
        for (uint32_t& row : Rows) {
            row -= shift;
        }
        RowBase = base;
    }
    Rows.push_back(static_cast<uint32_t>(number - RowBase));
}

int TTraceModel::ShowUpTo(int64_t end) {
    if (end <= Scanned) {
        return 0;
    }
    if (!IsFiltered()) {
        const int64_t wanted = end - Offset;
        const int total = static_cast<int>(std::min<int64_t>(wanted, INT_MAX));
        if (total <= Shown) {
            return 0;
        }
        const int added = total - Shown;
        beginInsertRows(QModelIndex(), Shown, total - 1);
        Shown = total;
        Scanned = Offset + Shown;
        endInsertRows();
        return added;
    }
    // The entries that pass, in copies of a few thousand under one lock each; entries the
    // list dropped meanwhile are passed over.
    const size_t before = Rows.size();
    const int64_t stop = std::min(end, Scanned + ScanStep);
    if (List) {
        while (Scanned < stop) {
            int64_t from = Scanned;
            const int copied = List->CopyItems(
                Scanned, static_cast<int>(std::min<int64_t>(stop - Scanned, 16384)), Chunk, &from);
            if (copied == 0) {
                if (from > Scanned) {
                    Scanned = std::min(from, stop); // all of these were dropped
                    continue;
                }
                break;
            }
            for (int k = 0; k < copied; ++k) {
                const TPelmoraTraceItem& item = Chunk[static_cast<size_t>(k)];
                if (RowFilter.Matches(item.Id, item.IsStandard)) {
                    AppendRow(from + k);
                }
            }
            Scanned = from + copied;
        }
    }
    // Entries the list no longer holds (cleared meanwhile) are passed over.
    Scanned = std::max(Scanned, stop);
    const int added = static_cast<int>(Rows.size() - before);
    if (added > 0) {
        beginInsertRows(QModelIndex(), Shown, Shown + added - 1);
        Shown += added;
        endInsertRows();
    }
    return added;
}

int TTraceModel::DropFront(int64_t dropped) {
    if (dropped <= Offset) {
        return 0;
    }
    int removed = 0;
    if (!IsFiltered()) {
        removed = static_cast<int>(std::min<int64_t>(dropped - Offset, Shown));
    } else if (dropped - RowBase > UINT32_MAX) {
        removed = Shown;
    } else if (dropped > RowBase) {
        const auto below =
            std::lower_bound(Rows.begin(), Rows.end(), static_cast<uint32_t>(dropped - RowBase));
        removed = static_cast<int>(below - Rows.begin());
    }
    if (removed > 0) {
        beginRemoveRows(QModelIndex(), 0, removed - 1);
        if (IsFiltered()) {
            Rows.erase(Rows.begin(), Rows.begin() + removed);
        }
        Shown -= removed;
        Offset = dropped;
        Scanned = std::max(Scanned, dropped);
        endRemoveRows();
    } else {
        Offset = dropped;
        Scanned = std::max(Scanned, dropped);
    }
    // Deltas stay right for the entries kept; those of dropped ones go.
    std::erase_if(Deltas, [dropped](const auto& known) { return known.first < dropped; });
    return removed;
}

void TTraceModel::ForgetRows() {
    Shown = 0;
    Scanned = Offset;
    Rows.clear();
    Rows.shrink_to_fit();
    RowBase = Offset;
}

void TTraceModel::Clear() {
    beginResetModel();
    Offset = 0;
    Mark.reset();
    ForgetRows();
    ForgetDeltas();
    endResetModel();
}

void TTraceModel::SetFilter(const TFrameFilter& filter) {
    beginResetModel();
    RowFilter = filter;
    ForgetRows();
    endResetModel();
}

int64_t TTraceModel::EntryOfRow(int row) const {
    if (row < 0 || row >= Shown) {
        return -1;
    }
    return IsFiltered() ? RowBase + Rows[static_cast<size_t>(row)] : Offset + row;
}

int TTraceModel::RowOfEntry(int64_t entry) const {
    if (entry < Offset) {
        return -1;
    }
    if (!IsFiltered()) {
        return entry - Offset < Shown ? static_cast<int>(entry - Offset) : -1;
    }
    if (entry < RowBase || entry - RowBase > UINT32_MAX) {
        return -1;
    }
    const uint32_t key = static_cast<uint32_t>(entry - RowBase);
    const auto at = std::lower_bound(Rows.begin(), Rows.end(), key);
    return at != Rows.end() && *at == key ? static_cast<int>(at - Rows.begin()) : -1;
}

void TTraceModel::SetTimeMode(TTraceTimeMode mode) {
    if (Mode == mode) {
        return;
    }
    Mode = mode;
    if (Shown > 0) {
        emit dataChanged(index(0), index(Shown - 1), {Qt::DisplayRole});
    }
}

void TTraceModel::SetClock(const TTraceClock& clock) {
    OpenClock = clock;
    if (Shown > 0 && Mode != TTraceTimeMode::Tick) {
        emit dataChanged(index(0), index(Shown - 1), {Qt::DisplayRole});
    }
}

void TTraceModel::ItemsOfRows(int first, int count, std::vector<TRowItem>& items) const {
    items.clear();
    if (!List || count <= 0) {
        return;
    }
    const int last = std::min(Shown, first + count) - 1;
    first = std::max(0, first);
    if (first > last) {
        return;
    }
    if (!IsFiltered()) {
        // One lock for the whole run; the rows of entries dropped since the last DropFront
        // are the top ones and are left out.
        std::vector<TPelmoraTraceItem> copies;
        int64_t from = Offset + first;
        const int copied = List->CopyItems(Offset + first, last - first + 1, copies, &from);
        items.reserve(static_cast<size_t>(copied));
        for (int k = 0; k < copied; ++k) {
            const int64_t number = from + k;
            items.push_back(
                {static_cast<int>(number - Offset), number, copies[static_cast<size_t>(k)]});
        }
        return;
    }
    for (int row = first; row <= last; ++row) {
        const int64_t number = RowBase + Rows[static_cast<size_t>(row)];
        if (std::optional<TPelmoraTraceItem> item = List->GetItem(number)) {
            items.push_back({row, number, *item});
        }
    }
}

void TTraceModel::SetTimeMark(int64_t number) {
    Mark = List ? List->GetItem(number) : std::nullopt;
    if (Shown > 0 && Mode == TTraceTimeMode::SinceMark) {
        emit dataChanged(index(0), index(Shown - 1), {Qt::DisplayRole});
    }
}

TTraceLineParts TTraceModel::PartsOf(const TPelmoraTraceItem& item, int64_t number) const {
    return TraceLineParts(item, TimeField(Mode, item, number));
}

std::string TTraceModel::TimeField(TTraceTimeMode mode, const TPelmoraTraceItem& item,
                                   int64_t number) const {
    TTraceDelta delta;
    if (mode == TTraceTimeMode::SinceMark && Mark) {
        delta = {TTraceDelta::Found, 0, item.MonoUsSince(*Mark)};
    }
    if (mode == TTraceTimeMode::DeltaLine && List) {
        // The line above: the entry before without a filter, the row above with one.
        const int row = IsFiltered() ? RowOfEntry(number) : -1;
        const int64_t above = IsFiltered() ? (row > 0 ? EntryOfRow(row - 1) : -1) : number - 1;
        if (above >= 0) {
            if (const std::optional<TPelmoraTraceItem> before = List->GetItem(above)) {
                delta = {TTraceDelta::Found, 0, item.MonoUsSince(*before)};
            }
        }
    }
    if (mode == TTraceTimeMode::DeltaPerId && List) {
        const auto known = Deltas.find(number);
        if (known != Deltas.end()) {
            delta = known->second;
        } else {
            delta = FindTraceDelta(*List, number, DeltaBound);
            if (Deltas.size() > 8192) {
                Deltas.clear();
            }
            Deltas.emplace(number, delta);
        }
    }
    return TraceTimeField(mode, item, OpenClock, delta);
}

QString TTraceModel::LineAt(int row) const {
    const int64_t entry = EntryOfRow(row);
    if (!List || entry < 0) {
        return QString();
    }
    const std::optional<TPelmoraTraceItem> item = List->GetItem(entry);
    if (!item) {
        return QString();
    }
    if (Mode == TTraceTimeMode::Tick) {
        return QString::fromStdString(item->FormatLine());
    }
    return QString::fromStdString(PartsOf(*item, entry).Text);
}

int TTraceModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Shown;
}

QVariant TTraceModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) {
        return QVariant();
    }
    return LineAt(index.row());
}

Qt::ItemFlags TTraceModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// ---- TTraceView --------------------------------------------------------------------------

namespace {
// Characters of the longest trace line, with room to spare.
constexpr int LineChars = 84;
constexpr int DecodeChars = 64; // the most room the decode column takes beyond a line
constexpr int TextMargin = 3;
} // namespace

namespace {

// The vertical scroll bar of a page of millions of rows: the handle moves by less than a
// pixel for most updates, and then the bar is not repainted. A change of range and value
// is looked at once both are done.
class TTraceScrollBar : public QScrollBar {
public:
    explicit TTraceScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {}

protected:
    void sliderChange(SliderChange change) override {
        if (change != SliderValueChange && change != SliderRangeChange) {
            QScrollBar::sliderChange(change);
            return;
        }
        Check.Post(0, true);
    }
    void paintEvent(QPaintEvent* event) override {
        ShownHandle = HandleRect();
        ShownDown = isSliderDown();
        QScrollBar::paintEvent(event);
    }

private:
    QRect HandleRect() const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                       this);
    }

    QRect ShownHandle;
    bool ShownDown = false;
    // The changes of one turn of the event loop are looked at once, after it.
    TBatchedHandover<int, bool> Check{[this](std::vector<bool>&) {
        if (HandleRect() != ShownHandle || isSliderDown() != ShownDown) {
            update();
        }
    }};
};

} // namespace

TTraceView::~TTraceView() = default;

TTraceView::TTraceView(QWidget* parent) : QAbstractItemView(parent), Model(new TTraceModel(this)) {
    setModel(Model);
    setSelectionMode(ExtendedSelection);
    setSelectionBehavior(SelectRows);
    setEditTriggers(NoEditTriggers);
    setTextElideMode(Qt::ElideNone);
    setAutoScroll(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBar(new TTraceScrollBar(this));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    connect(Model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int start, int end) { RowsRemoved(start, end); });
}

int TTraceView::RowHeight() const {
    return std::max(1, fontMetrics().height() + 2);
}

int TTraceView::ContentWidth() const {
    if (CachedContentWidth < 0) {
        CachedContentWidth =
            fontMetrics().horizontalAdvance(QString(LineChars + DecodeWidth, QLatin1Char('0'))) + 8;
        CachedCharWidth = std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('0')));
        CachedCharAdvance = std::max<qreal>(
            1, QFontMetricsF(font()).horizontalAdvance(QString(10, QLatin1Char('0'))) / 10.0);
    }
    return CachedContentWidth;
}

int TTraceView::FirstVisibleRow() const {
    return verticalScrollBar()->value();
}

int TTraceView::VisibleRowCount() const {
    return std::max(1, viewport()->height() / RowHeight());
}

int TTraceView::RowAtY(int y) const {
    const int height = RowHeight();
    // Rounds down also above the viewport (a press position scrolled out of view).
    const int rows = y >= 0 ? y / height : -((-y + height - 1) / height);
    return FirstVisibleRow() + rows;
}

QRect TTraceView::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != Model) {
        return QRect();
    }
    const qint64 height = RowHeight();
    qint64 y = (static_cast<qint64>(index.row()) - FirstVisibleRow()) * height;
    // Far away rows stay far away without overflowing.
    y = std::clamp<qint64>(y, -(qint64(1) << 28), qint64(1) << 28);
    return QRect(-horizontalOffset(), static_cast<int>(y),
                 std::max(ContentWidth(), viewport()->width()), static_cast<int>(height));
}

void TTraceView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid() || index.model() != Model) {
        return;
    }
    const int row = index.row();
    const int first = FirstVisibleRow();
    const int visible = VisibleRowCount();
    QScrollBar* bar = verticalScrollBar();
    switch (hint) {
    case PositionAtTop:
        bar->setValue(row);
        break;
    case PositionAtBottom:
        bar->setValue(row - visible + 1);
        break;
    case PositionAtCenter:
        bar->setValue(row - visible / 2);
        break;
    case EnsureVisible:
        if (row < first) {
            bar->setValue(row);
        } else if (row >= first + visible) {
            bar->setValue(row - visible + 1);
        }
        break;
    }
}

QModelIndex TTraceView::indexAt(const QPoint& point) const {
    if (point.y() < 0) {
        return QModelIndex();
    }
    const int row = RowAtY(point.y());
    if (row < 0 || row >= RowCount()) {
        return QModelIndex();
    }
    return Model->index(row);
}

// Typing searches the rows in other views; here that would format every entry.
void TTraceView::keyboardSearch(const QString&) {}

void TTraceView::reset() {
    QAbstractItemView::reset();
    updateGeometries();
    viewport()->update();
}

QModelIndex TTraceView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers) {
    const int count = RowCount();
    if (count == 0) {
        return QModelIndex();
    }
    const QModelIndex current = currentIndex();
    int row = current.isValid() ? current.row() : -1;
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
        row = row < 0 ? 0 : row - 1;
        break;
    case MoveDown:
    case MoveNext:
        row = row + 1;
        break;
    case MovePageUp:
        row = row - VisibleRowCount();
        break;
    case MovePageDown:
        row = row < 0 ? VisibleRowCount() - 1 : row + VisibleRowCount();
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = count - 1;
        break;
    case MoveLeft:
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        return current;
    case MoveRight:
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        return current;
    }
    return Model->index(std::clamp(row, 0, count - 1));
}

int TTraceView::horizontalOffset() const {
    return horizontalScrollBar()->value();
}

int TTraceView::verticalOffset() const {
    const qint64 offset = static_cast<qint64>(FirstVisibleRow()) * RowHeight();
    return static_cast<int>(std::min<qint64>(offset, INT_MAX));
}

bool TTraceView::isIndexHidden(const QModelIndex&) const {
    return false;
}

void TTraceView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    const int count = RowCount();
    QItemSelection selection;
    if (count > 0) {
        const QRect area = rect.normalized();
        const int top = std::clamp(RowAtY(area.top()), 0, count - 1);
        const int bottom = std::clamp(RowAtY(area.bottom()), 0, count - 1);
        if (RowAtY(area.top()) < count && RowAtY(area.bottom()) >= 0) {
            selection.select(Model->index(top), Model->index(bottom));
        }
    }
    selectionModel()->select(selection, command);
}

QRegion TTraceView::visualRegionForSelection(const QItemSelection& selection) const {
    const int first = FirstVisibleRow();
    const int last = first + VisibleRowCount(); // the partly visible row below included
    const int height = RowHeight();
    const int width = std::max(ContentWidth(), viewport()->width());
    QRegion region;
    for (const QItemSelectionRange& range : selection) {
        const int top = std::max(range.top(), first);
        const int bottom = std::min(range.bottom(), last);
        if (top <= bottom) {
            region += QRect(-horizontalOffset(), (top - first) * height, width,
                            (bottom - top + 1) * height);
        }
    }
    return region;
}

void TTraceView::updateGeometries() {
    QScrollBar* vertical = verticalScrollBar();
    const int visible = VisibleRowCount();
    vertical->setSingleStep(1);
    vertical->setPageStep(visible);
    vertical->setRange(0, std::max(0, RowCount() - visible));

    QScrollBar* horizontal = horizontalScrollBar();
    const int width = viewport()->width();
    horizontal->setRange(0, std::max(0, ContentWidth() - width));
    horizontal->setSingleStep(CachedCharWidth);
    horizontal->setPageStep(std::max(1, width));
    QAbstractItemView::updateGeometries();
}

void TTraceView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    updateGeometries();
    // Only the new rows that fall on the page are painted; rows above them keep their pixels.
    const int first = FirstVisibleRow();
    const int last = first + VisibleRowCount(); // the partly shown row below the page too
    if (start <= last && end >= first) {
        const int top = (std::max(start, first) - first) * RowHeight();
        viewport()->update(QRect(0, top, viewport()->width(), viewport()->height() - top));
    }
}

// Rows leave only from the top, when the list dropped their entries: the rows shown stay
// where they are on the page (the scroll position moves up with them), unless they went too.
void TTraceView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    ScrollBeforeRemoval = verticalScrollBar()->value();
}

void TTraceView::RowsRemoved(int start, int end) {
    const int removed = end - start + 1;
    updateGeometries();
    if (start <= ScrollBeforeRemoval) {
        verticalScrollBar()->setValue(std::max(0, ScrollBeforeRemoval - removed));
    }
    viewport()->update();
}

void TTraceView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const int count = RowCount();
    const int height = RowHeight();
    const int width = std::max(ContentWidth(), viewport()->width());
    const QRect area = event->rect();
    const int first = std::max(0, FirstVisibleRow() + area.top() / height);
    const int last = std::min(count - 1, FirstVisibleRow() + area.bottom() / height);
    if (first > last) {
        return;
    }
    // The entries of the rows to paint, under one lock of the list when no filter is set.
    std::vector<TTraceModel::TRowItem> items;
    Model->ItemsOfRows(first, last - first + 1, items);
    size_t next = 0; // the first of `items` not painted yet
    ContentWidth();  // measures the character advance
    const qreal advance = CachedCharAdvance;
    // Fields begin in fixed columns, so that identifiers, lengths and data line up whatever
    // the time's width; a field that is longer pushes the next one on.
    const int idColumn = 4 + TraceTimeFieldWidth(Model->TimeMode()) + 2;
    const int columns[] = {0, idColumn, idColumn + 14, idColumn + 14 + 7};
    const QModelIndex current = currentIndex();
    const bool focused = hasFocus();
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Normal : QPalette::Disabled;
    const QColor inColor = palette().color(group, QPalette::Text);
    const QColor outColor = OutColor();
    for (int row = first; row <= last; ++row) {
        const QRect rect(-horizontalOffset(), (row - FirstVisibleRow()) * height, width, height);
        const QModelIndex index = Model->index(row);
        const bool selected = selectionModel()->isSelected(index);
        if (selected) {
            painter.fillRect(rect, palette().brush(group, QPalette::Highlight));
        }
        if (next < items.size() && items[next].Row == row) {
            const TTraceModel::TRowItem& shown = items[next++];
            const TPelmoraTraceItem& entry = shown.Item;
            painter.setPen(selected ? palette().color(group, QPalette::HighlightedText)
                           : entry.Direction != 0 ? outColor
                                                  : inColor);
            const TTraceLineParts parts = Model->PartsOf(entry, shown.Number);
            const std::string_view text = parts.Text;
            const size_t starts[] = {0, parts.IdAt, parts.LengthAt, parts.DataAt, text.size()};
            size_t at = 0; // characters drawn so far, in columns
            for (int field = 0; field < 4; ++field) {
                const std::string_view piece =
                    text.substr(starts[field], starts[field + 1] - starts[field]);
                at = std::max(at, static_cast<size_t>(columns[field]));
                QRect pieceRect = rect;
                pieceRect.setLeft(rect.left() + static_cast<int>(at * advance));
                Text.Draw(painter, font(), piece, pieceRect, TextMargin);
                at += piece.size();
            }
            if (Decode) {
                const std::string decoded = DecodeText(entry, shown.Number);
                if (!decoded.empty()) {
                    // After the widest data field ("Request" or eight "XX " groups).
                    at = std::max(at + 1, static_cast<size_t>(columns[3] + 25));
                    WidenForDecode(static_cast<int>(at + decoded.size()));
                    QRect pieceRect = rect;
                    pieceRect.setLeft(rect.left() + static_cast<int>(at * advance));
                    Text.Draw(painter, font(), decoded, pieceRect, TextMargin);
                }
            }
        }
        if (focused && index == current) {
            QStyleOptionFocusRect option;
            option.initFrom(this);
            option.rect = rect;
            option.backgroundColor =
                palette().color(group, selected ? QPalette::Highlight : QPalette::Base);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
        }
    }
}

void TTraceView::SetDecode(DecodeFunction decode) {
    Decode = std::move(decode);
    DecodeWidth = 0;
    CachedContentWidth = -1;
    updateGeometries();
    viewport()->update();
}

void TTraceView::WidenForDecode(int endChars) {
    // The content grows to the decode texts painted so far, in steps, so a trace without
    // any keeps the width (and the cost) it has without the column.
    const int needed = endChars - LineChars;
    if (needed <= DecodeWidth)
        return;
    DecodeWidth = std::min(DecodeChars, (needed + 15) / 16 * 16);
    CachedContentWidth = -1;
    QMetaObject::invokeMethod(
        this, [this] { updateGeometries(); }, Qt::QueuedConnection);
}

std::string TTraceView::DecodeTextAt(int row) const {
    if (!Decode)
        return {};
    std::vector<TTraceModel::TRowItem> items;
    Model->ItemsOfRows(row, 1, items);
    return items.empty() ? std::string() : DecodeText(items.front().Item, items.front().Number);
}

std::string TTraceView::DecodeText(const TPelmoraTraceItem& item, int64_t number) const {
    const TPelmoraTraceList* list = Model->TraceList();
    return Decode(item.ToFrame(), list ? Claims.BookAt(*list, number) : nullptr);
}

QColor TTraceView::OutColor() const {
    // Blue, dark on a light page and light on a dark one.
    const bool darkPage = palette().color(QPalette::Base).lightness() < 128;
    return darkPage ? QColor(120, 175, 255) : QColor(0, 80, 190);
}

void TTraceView::Zoom(int steps) {
    QFont zoomed = font();
    if (BasePointSize < 0) {
        BasePointSize = zoomed.pointSize();
    }
    int size = zoomed.pointSize();
    if (size <= 0) {
        size = std::max(6, QFontInfo(zoomed).pointSize());
    }
    size = steps == 0 ? BasePointSize : std::clamp(size + steps, 6, 48);
    if (size <= 0 || size == zoomed.pointSize()) {
        return;
    }
    zoomed.setPointSize(size);
    Zooming = true;
    setFont(zoomed);
    Zooming = false;
}

void TTraceView::wheelEvent(QWheelEvent* event) {
    if (event->modifiers() & Qt::ControlModifier) {
        const int steps = event->angleDelta().y() / 120;
        if (steps != 0) {
            Zoom(steps);
        }
        event->accept();
        return;
    }
    QAbstractItemView::wheelEvent(event);
}

void TTraceView::resizeEvent(QResizeEvent* event) {
    // A page that showed its last row still shows it after the resize.
    QScrollBar* vertical = verticalScrollBar();
    const bool atEnd = vertical->value() == vertical->maximum();
    QAbstractItemView::resizeEvent(event);
    updateGeometries();
    if (atEnd) {
        vertical->setValue(vertical->maximum());
    }
}

void TTraceView::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Copy) {
        CopySelection();
        event->accept();
        return;
    }
    if ((event->modifiers() & Qt::ControlModifier) != 0) {
        // Ctrl+= as well as Ctrl++: on most layouts plus needs the shift key.
        const int key = event->key();
        const int steps =
            event == QKeySequence::ZoomIn || key == Qt::Key_Plus || key == Qt::Key_Equal ? 1
            : event == QKeySequence::ZoomOut || key == Qt::Key_Minus                     ? -1
            : key == Qt::Key_0                                                           ? 0
                                                                                         : 2;
        if (steps != 2) {
            Zoom(steps);
            event->accept();
            return;
        }
    }
    QAbstractItemView::keyPressEvent(event);
}

// The lines still on the page move with their pixels; only what scrolled in is painted. The
// vertical step is one row, the horizontal one a pixel.
void TTraceView::scrollContentsBy(int dx, int dy) {
    const qint64 dyPixels = static_cast<qint64>(dy) * RowHeight();
    if (std::abs(dyPixels) >= viewport()->height() || std::abs(dx) >= viewport()->width()) {
        viewport()->update();
        return;
    }
    viewport()->scroll(dx, static_cast<int>(dyPixels));
}

// The base class would measure every changed row; a repaint of the page is all it takes.
void TTraceView::dataChanged(const QModelIndex&, const QModelIndex&, const QList<int>&) {
    viewport()->update();
}

void TTraceView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        if (!Zooming) {
            BasePointSize = -1; // a font set from outside is the new unzoomed size
        }
        CachedContentWidth = -1;
        updateGeometries();
    }
    QAbstractItemView::changeEvent(event);
}

QString TTraceView::SelectedText() const {
    if (!Model->TraceList()) {
        return QString();
    }
    std::vector<std::pair<int, int>> ranges;
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        ranges.emplace_back(range.top(), range.bottom());
    }
    std::sort(ranges.begin(), ranges.end());
    QString text;
    std::vector<TTraceModel::TRowItem> batch;
    const bool tick = Model->TimeMode() == TTraceTimeMode::Tick;
    int next = 0; // rows below `next` are in the text already
    for (const auto& [top, bottom] : ranges) {
        for (int first = std::max(top, next); first <= bottom;) {
            const int wanted = std::min(bottom - first + 1, 4096);
            Model->ItemsOfRows(first, wanted, batch);
            for (const TTraceModel::TRowItem& row : batch) {
                // The trace line itself in the Tick form; the line as shown in the others.
                text += QString::fromStdString(tick ? row.Item.FormatLine()
                                                    : Model->PartsOf(row.Item, row.Number).Text);
                text += QLatin1Char('\n');
            }
            // Rows whose entries were dropped meanwhile copy as nothing.
            first += wanted;
        }
        next = std::max(next, bottom + 1);
    }
    return text;
}

void TTraceView::CopySelection() {
    const QString text = SelectedText();
    if (!text.isEmpty()) {
        QApplication::clipboard()->setText(text);
    }
}

// The meta-object code of the header's classes, compiled with this file.
#include "moc_trace_view.cpp"
