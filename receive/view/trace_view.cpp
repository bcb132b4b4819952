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
#include <utility>
#include <vector>

// ---- TTraceModel -------------------------------------------------------------------------

TTraceModel::TTraceModel(QObject* parent) : QAbstractListModel(parent) {}

void TTraceModel::SetTraceList(TPelmoraTraceList* list) {
    if (List == list) {
        return;
    }
    List = list;
    ForgetDeltas();
    if (Shown > 0) {
        emit dataChanged(index(0), index(Shown - 1), {Qt::DisplayRole});
    }
}

int TTraceModel::ShowUpTo(int total) {
    if (total <= Scanned) {
        return 0;
    }
    if (!IsFiltered()) {
        const int added = total - Shown;
        beginInsertRows(QModelIndex(), Shown, total - 1);
        Shown = total;
        Scanned = total;
        endInsertRows();
        return added;
    }
    // The entries that pass, in copies of a few thousand under one lock each.
    const size_t before = Rows.size();
    const int end = std::min(total, Scanned + ScanStep);
    if (List) {
        while (Scanned < end) {
            const int copied = List->CopyItems(Scanned, std::min(end - Scanned, 16384), Chunk);
            if (copied == 0) {
                break;
            }
            for (int k = 0; k < copied; ++k) {
                const TPelmoraTraceItem& item = Chunk[static_cast<size_t>(k)];
                if (RowFilter.Matches(item.Id, item.IsStandard)) {
                    Rows.push_back(static_cast<uint32_t>(Scanned + k));
                }
            }
            Scanned += copied;
        }
    }
    // Entries the list no longer holds (cleared meanwhile) are passed over.
    Scanned = std::max(Scanned, end);
    const int added = static_cast<int>(Rows.size() - before);
    if (added > 0) {
        beginInsertRows(QModelIndex(), Shown, Shown + added - 1);
        Shown += added;
        endInsertRows();
    }
    return added;
}

void TTraceModel::Clear() {
    beginResetModel();
    Shown = 0;
    Scanned = 0;
    Rows.clear();
    Rows.shrink_to_fit();
    ForgetDeltas();
    endResetModel();
}

void TTraceModel::SetFilter(const TFrameFilter& filter) {
    beginResetModel();
    RowFilter = filter;
    Shown = 0;
    Scanned = 0;
    Rows.clear();
    Rows.shrink_to_fit();
    endResetModel();
}

int TTraceModel::EntryOfRow(int row) const {
    if (row < 0 || row >= Shown) {
        return -1;
    }
    return IsFiltered() ? static_cast<int>(Rows[static_cast<size_t>(row)]) : row;
}

int TTraceModel::RowOfEntry(int entry) const {
    if (entry < 0) {
        return -1;
    }
    if (!IsFiltered()) {
        return entry < Shown ? entry : -1;
    }
    const auto at = std::lower_bound(Rows.begin(), Rows.end(), static_cast<uint32_t>(entry));
    return at != Rows.end() && *at == static_cast<uint32_t>(entry)
               ? static_cast<int>(at - Rows.begin())
               : -1;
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

void TTraceModel::ItemsOfRows(int first, int count, std::vector<TPelmoraTraceItem>& items,
                              std::vector<int>& entries) const {
    items.clear();
    entries.clear();
    if (!List || count <= 0) {
        return;
    }
    const int last = std::min(Shown, first + count) - 1;
    first = std::max(0, first);
    if (first > last) {
        return;
    }
    if (!IsFiltered()) {
        const int copied = List->CopyItems(first, last - first + 1, items);
        for (int k = 0; k < copied; ++k) {
            entries.push_back(first + k);
        }
        return;
    }
    for (int row = first; row <= last; ++row) {
        const int entry = static_cast<int>(Rows[static_cast<size_t>(row)]);
        if (std::optional<TPelmoraTraceItem> item = List->GetItem(entry)) {
            items.push_back(*item);
            entries.push_back(entry);
        }
    }
}

TTraceLineParts TTraceModel::PartsOf(const TPelmoraTraceItem& item, int entry) const {
    TTraceDelta delta;
    if (Mode == TTraceTimeMode::DeltaPerId && List) {
        const auto known = Deltas.find(entry);
        if (known != Deltas.end()) {
            delta = known->second;
        } else {
            delta = FindTraceDelta(*List, entry, DeltaBound);
            if (Deltas.size() > 8192) {
                Deltas.clear();
            }
            Deltas.emplace(entry, delta);
        }
    }
    return TraceLineParts(item, TraceTimeField(Mode, item, OpenClock, delta));
}

QString TTraceModel::LineAt(int row) const {
    const int entry = EntryOfRow(row);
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
}

int TTraceView::RowHeight() const {
    return std::max(1, fontMetrics().height() + 2);
}

int TTraceView::ContentWidth() const {
    if (CachedContentWidth < 0) {
        CachedContentWidth =
            fontMetrics().horizontalAdvance(QString(LineChars, QLatin1Char('0'))) + 8;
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
    if (start <= FirstVisibleRow() + VisibleRowCount()) {
        viewport()->update();
    }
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
    std::vector<TPelmoraTraceItem> items;
    std::vector<int> entries;
    Model->ItemsOfRows(first, last - first + 1, items, entries);
    ContentWidth(); // measures the character advance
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
        const size_t item = static_cast<size_t>(row - first);
        if (item < items.size()) {
            const TPelmoraTraceItem& entry = items[item];
            painter.setPen(selected ? palette().color(group, QPalette::HighlightedText)
                           : entry.Direction != 0 ? outColor
                                                  : inColor);
            const TTraceLineParts parts = Model->PartsOf(entry, entries[item]);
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

void TTraceView::scrollContentsBy(int, int) {
    viewport()->update();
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
    std::vector<TPelmoraTraceItem> batch;
    std::vector<int> entries;
    const bool tick = Model->TimeMode() == TTraceTimeMode::Tick;
    int next = 0; // rows below `next` are in the text already
    for (const auto& [top, bottom] : ranges) {
        for (int first = std::max(top, next); first <= bottom;) {
            const int wanted = std::min(bottom - first + 1, 4096);
            Model->ItemsOfRows(first, wanted, batch, entries);
            for (size_t k = 0; k < batch.size(); ++k) {
                // The trace line itself in the Tick form; the line as shown in the others.
                text += QString::fromStdString(tick ? batch[k].FormatLine()
                                                    : Model->PartsOf(batch[k], entries[k]).Text);
                text += QLatin1Char('\n');
            }
            if (static_cast<int>(batch.size()) < wanted) {
                break; // the list holds fewer entries than the page shows
            }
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
