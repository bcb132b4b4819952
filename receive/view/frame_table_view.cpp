#include "receive/view/frame_table_view.h"

#include "core/frame_text.h"
#include "receive/pelmora_table.h"
#include "receive/view/plain_text.h"

#include <QAccessible>
#include <QHeaderView>

#include <algorithm>
#include <utility>

uint32_t MakeRowKey(uint32_t id, bool isStandard, bool isRequest) {
    uint32_t key = id;
    if (!isStandard) {
        key |= 0x80000000u;
    }
    if (isRequest) {
        key |= 0x40000000u;
    }
    return key;
}

void TListItemFrameTable::SetSubItems(std::array<QString, 4>&& cells) {
    for (size_t column = 0; column < cells.size(); ++column) {
        Texts[column + 1] = std::move(cells[column]);
    }
    emitDataChanged();
}

QVariant TListItemFrameTable::data(int column, int role) const {
    if ((role == Qt::DisplayRole || role == Qt::EditRole) && column >= 0 &&
        column < static_cast<int>(Texts.size())) {
        return Texts[static_cast<size_t>(column)];
    }
    return QTreeWidgetItem::data(column, role);
}

void TListItemFrameTable::setData(int column, int role, const QVariant& value) {
    if ((role == Qt::DisplayRole || role == Qt::EditRole) && column >= 0 &&
        column < static_cast<int>(Texts.size())) {
        Texts[static_cast<size_t>(column)] = value.toString();
        emitDataChanged();
        return;
    }
    QTreeWidgetItem::setData(column, role, value);
}

TListViewFrameTable::TListViewFrameTable(QWidget* parent)
    : QTreeWidget(parent), Changes(std::make_unique<TBatchedHandover<uint64_t, TChange>>(
                               [this](std::vector<TChange>& changes) {
                                   for (TChange& change : changes) {
                                       Apply(change);
                                   }
                               },
                               TBatchedHandoverOptions{ApplyIntervalMs, true})) {
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSortingEnabled(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    header()->setStretchLastSection(false);
    setItemDelegate(new TPlainTextDelegate(this));
}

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

QString TListViewFrameTable::IdText(const TPelmoraTableItem& item) {
    char buffer[frame_text::MaxIdChars];
    const char* end = frame_text::WriteId(buffer, item.Id, item.IsStandard);
    return QString::fromLatin1(buffer, end - buffer);
}

QString TListViewFrameTable::CellText(int column, const TPelmoraTableItem& item) {
    switch (column) {
    case 0:
        return QString::number(item.Dlc);
    case 1: {
        if (item.IsRequest) {
            return QLatin1String(frame_text::RequestText);
        }
        char buffer[frame_text::MaxJoinedDataChars];
        const char* end =
            frame_text::WriteJoinedData(buffer, item.Data.data(), std::clamp(item.Dlc, 0, 8));
        return QString::fromLatin1(buffer, end - buffer);
    }
    case 2:
        return QString::number(item.Count);
    case 3:
        return QString::number(item.Period);
    default:
        return QString();
    }
}

TListItemFrameTable* TListViewFrameTable::CreateListItem() {
    return new TListItemFrameTable();
}

TListItemFrameTable* TListViewFrameTable::RowAt(int index) const {
    if (index < 0 || index >= topLevelItemCount()) {
        return nullptr;
    }
    return static_cast<TListItemFrameTable*>(topLevelItem(index));
}

uint32_t TListViewFrameTable::RowKeyOf(const TPelmoraTableItem& item) {
    return MakeRowKey(item.Id, item.IsStandard, item.IsRequest);
}

std::array<QString, 4> TListViewFrameTable::CellsOf(const TPelmoraTableItem& item) {
    std::array<QString, 4> cells;
    for (int column = 0; column < 4; ++column) {
        cells[static_cast<size_t>(column)] = CellText(column, item);
    }
    return cells;
}

void TListViewFrameTable::TableItemUpdated(const TPelmoraTableItem& item, int index, bool isNew) {
    TChange change;
    change.Kind = isNew ? TChange::Insert : TChange::Update;
    change.Index = index;
    change.Row = item;
    if (isNew) {
        Changes->Append(std::move(change)); // the rows from Index on move one place
    } else {
        const uint64_t row =
            (static_cast<uint64_t>(static_cast<uint32_t>(index)) << 32) | RowKeyOf(item);
        Changes->Post(row, std::move(change));
    }
}

void TListViewFrameTable::TableCleared() {
    TChange change;
    change.Kind = TChange::Clear;
    Changes->ReplaceAll(std::move(change)); // what is still queued would be undone
}

void TListViewFrameTable::RebuildRows() {
    // Called by the thread that changes the table, so the table holds still while its rows
    // are copied here.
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
    Changes->Drain();
}

TListItemFrameTable* TListViewFrameTable::MakeRow(const TPelmoraTableItem& item) {
    TListItemFrameTable* row = CreateListItem();
    row->RowKey = RowKeyOf(item);
    row->setText(0, IdText(item));
    row->SetSubItems(CellsOf(item));
    return row;
}

void TListViewFrameTable::Apply(TChange& change) {
    switch (change.Kind) {
    case TChange::Insert: {
        TListItemFrameTable* row = MakeRow(change.Row);
        // A position beyond the rows can only come from a table bound a moment ago, before
        // the rebuild that follows the binding: the row goes at the end until then.
        if (change.Index >= 0 && change.Index <= topLevelItemCount()) {
            insertTopLevelItem(change.Index, row);
        } else {
            addTopLevelItem(row);
        }
        break;
    }
    case TChange::Update: {
        TListItemFrameTable* row = RowAt(change.Index);
        if (!row || row->RowKey != RowKeyOf(change.Row)) {
            break;
        }
        row->SetSubItems(CellsOf(change.Row));
        break;
    }
    case TChange::Clear:
        clear();
        break;
    case TChange::Rebuild: {
        clear();
        QList<QTreeWidgetItem*> rows;
        rows.reserve(static_cast<qsizetype>(change.Rows.size()));
        for (const TPelmoraTableItem& item : change.Rows) {
            rows.append(MakeRow(item));
        }
        addTopLevelItems(rows);
        break;
    }
    }
}

void TListViewFrameTable::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                      const QList<int>& roles) {
    if (!topLeft.isValid() || topLeft.row() != bottomRight.row() ||
        topLeft.parent() != bottomRight.parent() || topLeft.parent().isValid()) {
        QTreeWidget::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    // Rows have one height, set by the font, so a change of texts never moves a row.
    const QRect row = visualRect(topLeft).united(visualRect(bottomRight));
    if (row.isValid()) {
        viewport()->update(QRect(0, row.top(), viewport()->width(), row.height()));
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
