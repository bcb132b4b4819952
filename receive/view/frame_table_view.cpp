#include "receive/view/frame_table_view.h"

#include "core/frame_text.h"
#include "receive/pelmora_table.h"
#include "receive/view/plain_text.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QHeaderView>

#include <algorithm>
#include <utility>

TListViewFrameTable::TListViewFrameTable(QWidget* parent)
    : QTreeView(parent), Model(new TFrameTableModel(this)), Continue(new QTimer(this)),
      Changes(std::make_unique<TBatchedHandover<uint64_t, TChange>>(
          [this](std::vector<TChange>& changes) { TakeBatch(changes); },
          TBatchedHandoverOptions{ApplyIntervalMs, true})) {
    Continue->setSingleShot(true);
    Continue->setInterval(0);
    connect(Continue, &QTimer::timeout, this, [this] { ApplyQueued(false); });
    setModel(Model);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSortingEnabled(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    header()->setStretchLastSection(false);
    setItemDelegate(new TPlainTextDelegate(this));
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
        Changes->Post(row, std::move(change));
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

void TListViewFrameTable::TakeBatch(std::vector<TChange>& changes) {
    // A clear or a rebuild comes first in its batch and undoes everything before it.
    if (changes.front().Kind == TChange::Clear || changes.front().Kind == TChange::Rebuild) {
        Queued.clear();
    }
    for (TChange& change : changes) {
        Queued.push_back(std::move(change));
    }
    ApplyQueued(ApplyAll);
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
            Model->InsertRow(change.Index, change.Row);
            moved = true;
            break;
        case TChange::Update:
            if (Model->UpdateRow(change.Index, change.Row) && !moved) {
                updated.push_back(change.Index);
            }
            break;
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
        Continue->stop();
    } else {
        Continue->start();
    }
}

void TListViewFrameTable::RepaintRows(const std::vector<int>& rows) {
    if (rows.empty()) {
        return;
    }
    // Only the rows on the page are painted; rows have one height, set by the font, so a
    // change of texts never moves a row.
    const QModelIndex top = indexAt(QPoint(0, 0));
    const QModelIndex bottom = indexAt(QPoint(0, viewport()->height() - 1));
    const int first = top.isValid() ? top.row() : 0;
    const int last = bottom.isValid() ? bottom.row() : Model->RowCount() - 1;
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
