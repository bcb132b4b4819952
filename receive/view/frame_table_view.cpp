#include "receive/view/frame_table_view.h"

#include "core/frame_text.h"
#include "receive/pelmora_table.h"
#include "receive/view/frame_table_delegate.h"

#include <QAccessible>
#include <QAction>
#include <QElapsedTimer>
#include <QHeaderView>

#include <algorithm>
#include <optional>
#include <utility>

TListViewFrameTable::TListViewFrameTable(QWidget* parent)
    : QTreeView(parent), Model(new TFrameTableModel(this)), Continue(new QTimer(this)),
      TimeRepaint(new QTimer(this)), BitsAction(new QAction(QStringLiteral("Changed bits"), this)),
      Changes(std::make_unique<TBatchedHandover<uint64_t, TChange>>(
          [this](std::vector<TChange>& changes) { TakeBatch(changes); },
          TBatchedHandoverOptions{ApplyIntervalMs, true})) {
    Continue->setSingleShot(true);
    Continue->setInterval(0);
    connect(Continue, &QTimer::timeout, this, [this] { ApplyQueued(false); });
    TimeRepaint->setInterval(TimeRepaintMs);
    connect(TimeRepaint, &QTimer::timeout, this, &TListViewFrameTable::RepaintTimedRows);
    setModel(Model);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSortingEnabled(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    header()->setStretchLastSection(false);
    setColumnWidth(TFrameTableModel::SinceColumn, 70);
    setColumnWidth(TFrameTableModel::NameColumn, 160);
    setItemDelegate(new TFrameTableDelegate(this));
    Model->SetKnownClock([this] { return KnownNow(); });

    BitsAction->setCheckable(true);
    BitsAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
    BitsAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    BitsAction->setToolTip(QStringLiteral("Show the data in bits, the bits that changed lit"));
    connect(BitsAction, &QAction::toggled, this, &TListViewFrameTable::SetShowChangedBits);
    addAction(BitsAction);
    header()->addAction(BitsAction);
    header()->setContextMenuPolicy(Qt::ActionsContextMenu);
}

// Marks the callbacks made on the window thread: their change, and everything before it,
// is applied before they return.
class TListViewFrameTable::TApplyAll {
public:
    explicit TApplyAll(TListViewFrameTable& view) : View(view), Was(view.ApplyAll) {
        if (view.Changes->OnWindowThread()) {
            view.ApplyAll = true;
        }
    }
    ~TApplyAll() { View.ApplyAll = Was; }

private:
    TListViewFrameTable& View;
    bool Was;
};

TListViewFrameTable::~TListViewFrameTable() {
    SetTable(nullptr);
    Model->SetKnownClock({}); // the model outlives the members the clock reads
}

void TListViewFrameTable::SetTable(TPelmoraTable* table) {
    if (BoundTable) {
        BoundTable->SetCallbacks({}, {}, {});
    }
    // Changes queued from here on may come from another table: never merge across.
    Changes->ForgetKeys();
    BoundTable = table;
    if (BoundTable) {
        BoundTable->SetCallbacks([this](const TPelmoraTableItem& item, int index,
                                        bool isNew) { TableItemUpdated(item, index, isNew); },
                                 [this] { TableCleared(); }, [this] { RebuildRows(); });
    }
}

void TListViewFrameTable::setHeaderLabels(const QStringList& labels) {
    Model->SetHeaderLabels(labels);
}

QString TListViewFrameTable::IdText(const TPelmoraTableItem& item) {
    return FrameTableIdText(item);
}

QString TListViewFrameTable::CellText(int column, const TPelmoraTableItem& item) {
    return FrameTableCellText(column, item);
}

void TListViewFrameTable::TableItemUpdated(const TPelmoraTableItem& item, int index, bool isNew) {
    const TApplyAll all(*this);
    TChange change;
    change.Kind = isNew ? TChange::Insert : TChange::Update;
    change.Index = index;
    change.Row = item;
    if (isNew) {
        Changes->Append(std::move(change)); // the rows from Index on move one place
    } else {
        const uint64_t row = (static_cast<uint64_t>(static_cast<uint32_t>(index)) << 32) |
                             MakeRowKey(item.Id, item.IsStandard, item.IsRequest);
        // The frames merged away may have changed bits that the last one changed back.
        Changes->Post(row, std::move(change), [](const TChange& queued, TChange& next) {
            next.AlsoChanged = queued.AlsoChanged | (FrameTableDataBits(queued.Row.Data) ^
                                                     FrameTableDataBits(next.Row.Data));
        });
    }
}

void TListViewFrameTable::TableCleared() {
    const TApplyAll all(*this);
    TChange change;
    change.Kind = TChange::Clear;
    Changes->ReplaceAll(std::move(change)); // what is still queued would be undone
}

void TListViewFrameTable::RebuildRows() {
    // Called by the thread that changes the table, so the table holds still while its rows
    // are copied here.
    const TApplyAll all(*this);
    TChange change;
    change.Kind = TChange::Rebuild;
    if (BoundTable) {
        const int count = BoundTable->GetCount();
        change.Rows.reserve(static_cast<size_t>(count));
        for (int index = 0; index < count; ++index) {
            if (const TPelmoraTableItem* item = BoundTable->GetItem(index)) {
                change.Rows.push_back(*item);
            }
        }
    }
    Changes->ReplaceAll(std::move(change)); // every row goes first: the queue is undone
}

void TListViewFrameTable::ApplyPending() {
    ApplyAll = true;
    Changes->Drain();
    ApplyQueued(true);
    ApplyAll = false;
}

namespace {

// The later of two millisecond ticks, across the tick's wrap.
uint32_t LaterTick(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(b - a) > 0 ? b : a;
}

} // namespace

void TListViewFrameTable::TakeBatch(std::vector<TChange>& changes) {
    // A clear or a rebuild comes first in its batch and undoes everything before it.
    if (changes.front().Kind == TChange::Clear || changes.front().Kind == TChange::Rebuild) {
        Queued.clear();
    }
    for (TChange& change : changes) {
        if (change.Kind == TChange::Insert || change.Kind == TChange::Update) {
            TakenUntil = LaterTick(TakenUntil, change.Row.LastTimeStamp);
        }
        for (const TPelmoraTableItem& row : change.Rows) {
            TakenUntil = LaterTick(TakenUntil, row.LastTimeStamp);
        }
        Queued.push_back(std::move(change));
    }
    ApplyQueued(ApplyAll);
}

uint32_t TListViewFrameTable::KnownNow() {
    // The clock is read before the look at what waits: whatever was counted before this
    // moment has been handed over and applied when nothing waits. While the reader lets
    // packets gather, the table is counted only up to its last read (read before the look,
    // so that the frames of that read are among what waits or what was applied).
    const uint32_t now = Model->Now();
    const std::optional<uint32_t> waiting =
        BoundTable ? BoundTable->WaitingSince() : std::optional<uint32_t>();
    if (Queued.empty() && !Changes->HasPending()) {
        KnownUntil = waiting && static_cast<int32_t>(now - *waiting) > 0 ? *waiting : now;
    }
    return KnownUntil;
}

void TListViewFrameTable::ApplyQueued(bool all) {
    // Inserted rows and a reset lay the view out again and repaint it whole; only a slice of
    // updates alone needs its rows repainted.
    QElapsedTimer slice;
    slice.start();
    bool moved = false;
    std::vector<int> updated;
    InBatch = true;
    for (int applied = 0; !Queued.empty(); ++applied) {
        if (!all && applied % 64 == 63 && slice.elapsed() >= SliceMs) {
            break;
        }
        TChange change = std::move(Queued.front());
        Queued.pop_front();
        switch (change.Kind) {
        case TChange::Insert:
            // A position beyond the rows can only come from a table bound a moment ago,
            // before the rebuild that follows the binding: the row goes at the end until
            // then.
            // A row the filter hides moves no row shown.
            moved = Model->InsertRow(change.Index, change.Row) || moved;
            break;
        case TChange::Update: {
            // A row the filter hides keeps its values all the same; nothing is painted.
            const int shown = Model->UpdateRow(change.Index, change.Row, change.AlsoChanged);
            if (shown >= 0 && !moved) {
                updated.push_back(shown);
            }
            break;
        }
        case TChange::Clear:
            Model->ClearRows();
            moved = true;
            break;
        case TChange::Rebuild:
            Model->ResetRows(change.Rows);
            moved = true;
            break;
        }
    }
    InBatch = false;
    if (!moved) {
        RepaintRows(updated);
    }
    if (Queued.empty()) {
        KnownUntil = LaterTick(KnownUntil, TakenUntil);
        Continue->stop();
    } else {
        Continue->start();
    }
}

bool TListViewFrameTable::VisibleRows(int& first, int& last) const {
    if (Model->RowCount() == 0) {
        return false;
    }
    // Rows have one height, set by the font, so a change of texts never moves a row.
    const QModelIndex top = indexAt(QPoint(0, 0));
    const QModelIndex bottom = indexAt(QPoint(0, viewport()->height() - 1));
    first = top.isValid() ? top.row() : 0;
    last = bottom.isValid() ? bottom.row() : Model->RowCount() - 1;
    return first <= last;
}

void TListViewFrameTable::RepaintRows(const std::vector<int>& rows) {
    int first = 0;
    int last = -1;
    // A hidden page paints nothing, and lays nothing out for it either.
    if (rows.empty() || !isVisible() || !VisibleRows(first, last)) {
        return;
    }
    // Only the rows on the page are painted.
    QRegion region;
    for (int row : rows) {
        if (row < first || row > last) {
            continue;
        }
        const QRect rect = visualRect(Model->index(row, 0));
        if (rect.isValid()) {
            region += QRect(0, rect.top(), viewport()->width(), rect.height());
        }
    }
    if (!region.isEmpty()) {
        viewport()->update(region);
    }
}

void TListViewFrameTable::RepaintTimedRows() {
    const uint32_t now = Model->Now();
    const uint32_t before = std::exchange(LastTimedRepaint, now);
    const uint32_t known = KnownNow();
    const uint32_t knownBefore = std::exchange(LastTimedKnown, known);
    int first = 0;
    int last = -1;
    if (!isVisible() || !VisibleRows(first, last)) {
        return;
    }
    QRegion region;
    if (!header()->isSectionHidden(TFrameTableModel::SinceColumn)) {
        region += visualRect(Model->index(first, TFrameTableModel::SinceColumn))
                      .united(visualRect(Model->index(last, TFrameTableModel::SinceColumn)));
    }
    // A row whose highlight was lit at the last repaint has faded since (or gone out); a row
    // may have fallen silent or woken up.
    for (int index = first; index <= last; ++index) {
        const TFrameTableRow* row = Model->RowDataAt(index);
        if (!row) {
            continue;
        }
        bool changed = TFrameTableModel::IsDimmed(row->Item, knownBefore) !=
                       TFrameTableModel::IsDimmed(row->Item, known);
        // A row that had a frame since the last of these repaints is repainted by the batch
        // that brings it, its highlight as it is then: a row that changes faster than this
        // timer is painted once per batch, not twice.
        const bool batchPaints = static_cast<int32_t>(row->Item.LastTimeStamp - before) > 0;
        for (int byte = 0; !changed && !batchPaints && row->Changes.Bytes != 0 && byte < 8;
             ++byte) {
            changed = TFrameTableModel::ByteFade(*row, byte, before) > 0;
        }
        if (changed) {
            const QRect rect = visualRect(Model->index(index, 0));
            region += QRect(0, rect.top(), viewport()->width(), rect.height());
        }
    }
    if (!region.isEmpty()) {
        viewport()->update(region);
    }
}

void TListViewFrameTable::SetShowChangedBits(bool on) {
    if (on == Model->ShowsChangedBits()) {
        return;
    }
    Model->SetShowChangedBits(on);
    BitsAction->setChecked(on);
    constexpr int DataColumn = TFrameTableModel::DataColumn;
    if (on) {
        // Eight bytes of eight bits and the blanks between them.
        BytesDataWidth = columnWidth(DataColumn);
        const int needed = fontMetrics().horizontalAdvance(QString(8 * 9 - 1, QLatin1Char('0'))) +
                           2 * TPlainTextDelegate::Margin + 4;
        setColumnWidth(DataColumn, std::max(BytesDataWidth, needed));
    } else if (BytesDataWidth >= 0) {
        setColumnWidth(DataColumn, BytesDataWidth);
        BytesDataWidth = -1;
    }
    viewport()->update();
}

void TListViewFrameTable::showEvent(QShowEvent* event) {
    QTreeView::showEvent(event);
    LastTimedRepaint = Model->Now();
    LastTimedKnown = KnownNow();
    TimeRepaint->start();
}

void TListViewFrameTable::hideEvent(QHideEvent* event) {
    TimeRepaint->stop();
    QTreeView::hideEvent(event);
}

void TListViewFrameTable::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                      const QList<int>& roles) {
    if (!topLeft.isValid() || topLeft.row() != bottomRight.row() || topLeft.parent().isValid()) {
        QTreeView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    if (!InBatch) {
        RepaintRows({topLeft.row()});
    }
#if QT_CONFIG(accessibility)
    if (QAccessible::isActive()) {
        QAccessibleTableModelChangeEvent event(this, QAccessibleTableModelChangeEvent::DataChanged);
        event.setFirstRow(topLeft.row());
        event.setFirstColumn(topLeft.column());
        event.setLastRow(bottomRight.row());
        event.setLastColumn(bottomRight.column());
        QAccessible::updateAccessibility(&event);
    }
#endif
}

// The meta-object code of the header's classes, compiled with this file.
#include "moc_frame_table_view.cpp"
