#pragma once

#include "receive/pelmora_table.h"
#include "receive/view/frame_table_model.h"
#include "ui/batched_handover.h"

#include <QString>
#include <QStringList>
#include <QTimer>
#include <QTreeView>

class QAction;

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

// The report-style list view of the Table page. It follows one receive table through the
// table's three callbacks; model row i always holds table row i, and the view shows those
// that pass the model's filter, in the table's order. The rows are a
// TFrameTableModel: a copy of each row's values, nothing per row in the view itself (a
// tree view of uniform rows over a flat model), texts made only for the rows painted.
//
// The callbacks run on whichever thread changed the table: the reader thread while the
// channel is open. Each call copies the row's values at once and queues the change; the
// window thread applies the queued changes in order, in batches at most ApplyIntervalMs
// apart (one queued invocation per batch, one repaint per batch), so the reader formats
// nothing. A batch is applied in slices of at most SliceMs, the rest at the next turn of
// the event loop, so that a flood of new rows never holds up the window's input and paint.
// A call on the window thread itself applies everything queued and then its own change at
// once, so a closed channel's table and the view change together.
//
// What changes with time alone (a changed byte's highlight fading, a row turning dim when
// it falls silent, the time since its last frame) is painted from the clock; while the view
// is shown a timer repaints, a few times a second, only the rows on the page: the cells of
// the time-since column, and whole rows where a highlight fades or the dimming turns.
class TListViewFrameTable : public QTreeView {
    Q_OBJECT

public:
    static constexpr int ApplyIntervalMs = 100;
    static constexpr int SliceMs = 15;
    // A multiple of ApplyIntervalMs: as coarse timers of round intervals, its ticks fall on
    // those of the batches (and of the window's 100 ms timer), one wake-up and one repaint.
    static constexpr int TimeRepaintMs = 200;

    explicit TListViewFrameTable(QWidget* parent = nullptr);
    // Detaches from a table still bound; the owner must detach before that table goes.
    ~TListViewFrameTable() override;

    // Resets the callbacks of the bound table, binds `table` (or none) and installs the
    // view's callbacks on it. Rows are left as they are: the caller follows with the table's
    // Refresh or RequestRefresh.
    void SetTable(TPelmoraTable* table);
    TPelmoraTable* Table() const { return BoundTable; }

    // The column captions, identifier first.
    void setHeaderLabels(const QStringList& labels);

    // The table's callbacks; any thread.
    void TableItemUpdated(const TPelmoraTableItem& item, int index, bool isNew);
    void TableCleared();
    void RebuildRows();

    // Texts of a table row: the identifier (caption) and sub-items 0..3.
    static QString IdText(const TPelmoraTableItem& item);
    static QString CellText(int column, const TPelmoraTableItem& item);

    TFrameTableModel& Rows() const { return *Model; }
    // The rows shown (those that pass the filter).
    int RowCount() const { return Model->RowCount(); }
    // The text shown row `index` shows in `column` (0 the identifier, 1..4 the sub-items,
    // then the time since its last frame and its message's name); empty outside the rows.
    QString RowText(int index, int column) const { return Model->Text(index, column); }

    // Applies the changes queued so far (window thread); the queued invocation calls it.
    void ApplyPending();

    // The data column shows bits instead of bytes, the changed ones highlighted; it widens
    // to fit them while on. The action toggles it (the header's context menu, Ctrl+B).
    void SetShowChangedBits(bool on);
    bool ShowsChangedBits() const { return Model->ShowsChangedBits(); }
    QAction* ChangedBitsAction() const { return BitsAction; }

    // Repaints what the passing of time changed on the rows on the page; the timer calls it.
    void RepaintTimedRows();

    // The moment up to which the rows hold every frame the table has counted: now (while
    // the reader lets packets gather in the port, the time of its last read), when every
    // change handed over is applied and none waits; otherwise the time of the latest frame
    // among the changes applied (the reader counts frames in the order of their times, so
    // every earlier frame was handed over with them). A row is dimmed as silent measured
    // from it, never because its latest frames are still on their way.
    uint32_t KnownNow();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

    // A row's cells change as one: only that row is repainted (the base class repaints the
    // whole page for any change of more than one cell). Within a batch the rows are
    // repainted once, at its end.
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;

private:
    struct TChange {
        enum TKind { Update, Insert, Clear, Rebuild } Kind = Update;
        int Index = 0;
        TPelmoraTableItem Row{0, false, true}; // Update, Insert: a copy of the table's row
        uint64_t AlsoChanged = 0; // Update: data bits changed by the updates merged into it
        std::vector<TPelmoraTableItem> Rows; // Rebuild
    };

    class TApplyAll;

    // Queues the batch behind the changes not yet applied and applies a slice of them.
    void TakeBatch(std::vector<TChange>& changes);
    // Applies queued changes for up to SliceMs (all of them when `all`); what is left waits
    // for the next turn of the event loop.
    void ApplyQueued(bool all);
    void RepaintRows(const std::vector<int>& rows);
    // The first and last row on the page; false when none is.
    bool VisibleRows(int& first, int& last) const;

    TFrameTableModel* Model; // owned as the view's child
    TPelmoraTable* BoundTable = nullptr;
    bool InBatch = false;
    bool ApplyAll = false;      // a change made on the window thread: everything goes at once
    std::deque<TChange> Queued; // handed over, not yet applied, in order
    QTimer* Continue;           // the next slice; owned as the view's child
    QTimer* TimeRepaint;        // RepaintTimedRows; owned as the view's child
    uint32_t LastTimedRepaint = 0;
    uint32_t LastTimedKnown = 0; // KnownNow() at the last timed repaint
    uint32_t KnownUntil = 0;     // see KnownNow
    uint32_t TakenUntil = 0;     // the latest frame time among the changes taken
    QAction* BitsAction;         // owned as the view's child
    int BytesDataWidth = -1;     // the data column's width before bit mode widened it
    // Updates are merged per row (its index and key) until the next insertion, clear or
    // rebuild, so a fast row costs one change per batch and the queue stays bounded by the
    // number of rows. Inserts are barriers; a clear or rebuild replaces what is queued.
    std::unique_ptr<TBatchedHandover<uint64_t, TChange>> Changes;
};
