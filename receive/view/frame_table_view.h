#pragma once

#include "receive/pelmora_table.h"
#include "ui/batched_handover.h"

#include <QString>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Identity of a table row as the view sees it: the identifier, OR 0x80000000 for an
// extended identifier, OR 0x40000000 for a row of remote frames.
uint32_t MakeRowKey(uint32_t id, bool isStandard, bool isRequest);

// One row of the frame table view: the caption is the identifier, the four sub-items are
// length, data, count and period (columns 1 to 4). The texts are kept here, so that a row's
// new sub-items reach the view as one change.
class TListItemFrameTable : public QTreeWidgetItem {
public:
    TListItemFrameTable() : QTreeWidgetItem(UserType) {}

    uint32_t RowKey = 0;

    void SetSubItems(std::array<QString, 4>&& cells);

    QVariant data(int column, int role) const override;
    void setData(int column, int role, const QVariant& value) override;

private:
    std::array<QString, 5> Texts; // the caption, then the sub-items
};

// The report-style list view of the Table page. It follows one receive table through the
// table's three callbacks; view row i always shows table row i.
//
// The callbacks run on whichever thread changed the table: the reader thread while the
// channel is open. Each call copies the row's values at once and queues the change; the
// window thread makes the texts and applies the queued changes in order, in batches at most
// ApplyIntervalMs apart (one queued invocation per batch, one repaint of the changed rows
// per batch), so the reader formats nothing. A call on the window thread itself applies
// everything queued and then its own change at once, so a closed channel's table and the
// view change together.
class TListViewFrameTable : public QTreeWidget {
    Q_OBJECT

public:
    static constexpr int ApplyIntervalMs = 100;

    explicit TListViewFrameTable(QWidget* parent = nullptr);
    // Detaches from a table still bound; the owner must detach before that table goes.
    ~TListViewFrameTable() override;

    // Resets the callbacks of the bound table, binds `table` (or none) and installs the
    // view's callbacks on it. Rows are left as they are: the caller follows with the table's
    // Refresh or RequestRefresh.
    void SetTable(TPelmoraTable* table);
    TPelmoraTable* Table() const { return BoundTable; }

    // The table's callbacks; any thread.
    void TableItemUpdated(const TPelmoraTableItem& item, int index, bool isNew);
    void TableCleared();
    void RebuildRows();

    // Texts of a table row: the identifier (caption) and sub-items 0..3.
    static QString IdText(const TPelmoraTableItem& item);
    static QString CellText(int column, const TPelmoraTableItem& item);

    // Every row this view holds is made here.
    static TListItemFrameTable* CreateListItem();
    TListItemFrameTable* RowAt(int index) const;
    int RowCount() const { return topLevelItemCount(); }

    // Applies the changes queued so far (window thread); the queued invocation calls it.
    void ApplyPending();

protected:
    // A row's sub-items change as one: only that row is repainted (the base class repaints
    // the whole page for any change of more than one cell).
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;

private:
    struct TChange {
        enum TKind { Update, Insert, Clear, Rebuild } Kind = Update;
        int Index = 0;
        TPelmoraTableItem Row{0, false, true}; // Update, Insert: a copy of the table's row
        std::vector<TPelmoraTableItem> Rows;   // Rebuild
    };

    static uint32_t RowKeyOf(const TPelmoraTableItem& item);
    static std::array<QString, 4> CellsOf(const TPelmoraTableItem& item);
    void Apply(TChange& change);
    static TListItemFrameTable* MakeRow(const TPelmoraTableItem& item);

    TPelmoraTable* BoundTable = nullptr;
    // Updates are merged per row (its index and key) until the next insertion, clear or
    // rebuild, so a fast row costs one change per batch and the queue stays bounded by the
    // number of rows. Inserts are barriers; a clear or rebuild replaces what is queued.
    std::unique_ptr<TBatchedHandover<uint64_t, TChange>> Changes;
};
