#include "receive/view/trace_view.h"

#include "receive/trace_list.h"
#include "ui/batched_handover.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionFocusRect>
#include <QStyleOptionSlider>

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
    if (Shown > 0) {
        emit dataChanged(index(0), index(Shown - 1), {Qt::DisplayRole});
    }
}

int TTraceModel::ShowUpTo(int64_t end) {
    const int64_t wanted = end - Offset;
    if (wanted <= Shown) {
        return 0;
    }
    const int total = static_cast<int>(std::min<int64_t>(wanted, INT_MAX));
    const int added = total - Shown;
    beginInsertRows(QModelIndex(), Shown, total - 1);
    Shown = total;
    endInsertRows();
    return added;
}

int TTraceModel::DropFront(int64_t dropped) {
    if (dropped <= Offset) {
        return 0;
    }
    const int removed = static_cast<int>(std::min<int64_t>(dropped - Offset, Shown));
    if (removed > 0) {
        beginRemoveRows(QModelIndex(), 0, removed - 1);
        Shown -= removed;
        Offset = dropped;
        endRemoveRows();
    } else {
        Offset = dropped;
    }
    return removed;
}

void TTraceModel::Clear() {
    beginResetModel();
    Shown = 0;
    Offset = 0;
    endResetModel();
}

QString TTraceModel::LineAt(int row) const {
    if (!List || row < 0 || row >= Shown) {
        return QString();
    }
    const std::optional<TPelmoraTraceItem> item = List->GetItem(Offset + row);
    return item ? QString::fromStdString(item->FormatLine()) : QString();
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
    connect(Model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int start, int end) { RowsRemoved(start, end); });
}

int TTraceView::RowHeight() const {
    return std::max(1, fontMetrics().height() + 2);
}

int TTraceView::ContentWidth() const {
    if (CachedContentWidth < 0) {
        CachedContentWidth =
            fontMetrics().horizontalAdvance(QString(LineChars, QLatin1Char('0'))) + 8;
        CachedCharWidth = std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('0')));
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
    // The entries of the rows to paint, under one lock of the list.
    std::vector<TPelmoraTraceItem> items;
    size_t skipped = 0; // top rows whose entries the list dropped since the last update
    if (TPelmoraTraceList* list = Model->TraceList()) {
        const int64_t wanted = Model->FirstNumber() + first;
        int64_t from = wanted;
        list->CopyItems(wanted, last - first + 1, items, &from);
        skipped = static_cast<size_t>(from - wanted);
    }
    const QModelIndex current = currentIndex();
    const bool focused = hasFocus();
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Normal : QPalette::Disabled;
    for (int row = first; row <= last; ++row) {
        const QRect rect(-horizontalOffset(), (row - FirstVisibleRow()) * height, width, height);
        const QModelIndex index = Model->index(row);
        const bool selected = selectionModel()->isSelected(index);
        if (selected) {
            painter.fillRect(rect, palette().brush(group, QPalette::Highlight));
        }
        painter.setPen(
            palette().color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        const size_t item = static_cast<size_t>(row - first);
        if (item >= skipped && item - skipped < items.size()) {
            Text.Draw(painter, font(), items[item - skipped].FormatLine(), rect, TextMargin);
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
        CachedContentWidth = -1;
        updateGeometries();
    }
    QAbstractItemView::changeEvent(event);
}

QString TTraceView::SelectedText() const {
    TPelmoraTraceList* list = Model->TraceList();
    if (!list) {
        return QString();
    }
    std::vector<std::pair<int, int>> ranges;
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        ranges.emplace_back(range.top(), range.bottom());
    }
    std::sort(ranges.begin(), ranges.end());
    QString text;
    std::vector<TPelmoraTraceItem> batch;
    int next = 0; // rows below `next` are in the text already
    for (const auto& [top, bottom] : ranges) {
        for (int first = std::max(top, next); first <= bottom;) {
            const int wanted = std::min(bottom - first + 1, 4096);
            const int64_t number = Model->FirstNumber() + first;
            int64_t from = number;
            const int copied = list->CopyItems(number, wanted, batch, &from);
            for (const TPelmoraTraceItem& item : batch) {
                text += QString::fromStdString(item.FormatLine());
                text += QLatin1Char('\n');
            }
            if (copied == 0) {
                if (from == number) {
                    break; // the list holds fewer entries than the page shows
                }
                first += wanted; // rows whose entries were dropped copy as nothing
                continue;
            }
            first += static_cast<int>(from - number) + copied;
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
