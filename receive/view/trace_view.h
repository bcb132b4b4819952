#pragma once

#include <QAbstractItemView>
#include <QAbstractListModel>

#include "protocols/j1939.h"
#include "receive/frame_filter.h"
#include "receive/trace_claims.h"
#include "receive/trace_list.h"
#include "receive/trace_time.h"
#include "receive/view/plain_text.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// The rows of the Trace page: one per trace entry shown. The model counts the entries it
// shows itself and keeps no text: a line is formatted from its entry when a row is painted
// or copied. Rows refer to entries by their numbers in the list, which never change while
// the list drops its oldest entries at its limit: those rows leave the top (DropFront), the
// rows below keep their entries. A Clear of the list, or a RemoveFirst, numbers the entries
// afresh: the model is cleared with it.
//
// With a filter set, the rows are the entries that pass it: the model keeps the numbers of
// those entries (4 bytes per row shown, relative to a base number), appended as the entries
// are shown. A new filter is applied to the entries already traced in steps of ScanStep
// entries, one per ShowUpTo.
class TTraceModel : public QAbstractListModel {
    Q_OBJECT

public:
    explicit TTraceModel(QObject* parent = nullptr);

    // The list whose entries the rows show. The number of rows shown stays as it is: rows
    // beyond the new list's count show no text until the page is cleared.
    void SetTraceList(TPelmoraTraceList* list);
    TPelmoraTraceList* TraceList() const { return List; }

    // Entries looked at per ShowUpTo while a filter is set.
    static constexpr int ScanStep = 2000000;

    // The rows shown.
    int ShownCount() const { return Shown; }
    // The lowest entry number the rows may show: the entries dropped from the front of a
    // list at its limit, as the last DropFront was told. Without a filter, row 0 shows it.
    int64_t FirstNumber() const { return Offset; }
    // The number of the next entry to look at: the next ShowUpTo starts at this entry.
    // Without a filter it is FirstNumber() + ShownCount().
    int64_t ScannedEnd() const { return Scanned; }
    // Shows the entries from ScannedEnd() up to the one numbered `end` - 1 (`end`: the list's
    // Span().End()) that pass the filter as new rows, in one insertion (with a filter, at most
    // ScanStep entries are looked at). Gives the number of rows added.
    int ShowUpTo(int64_t end);
    // Removes, from the top and in one removal, the rows of entries the list has dropped
    // (`dropped`: its DroppedCount()); the rows below keep their entries. Gives the number
    // of rows removed.
    int DropFront(int64_t dropped);
    // Shows no row; numbering starts at 0 again, as the list's after its Clear. The filter
    // and the time form stay.
    void Clear();

    // Rows shown from now on are the entries that pass `filter`; the rows start again from
    // the first entry kept (ShowUpTo brings them back).
    void SetFilter(const TFrameFilter& filter);
    const TFrameFilter& Filter() const { return RowFilter; }
    bool IsFiltered() const { return !RowFilter.IsEmpty(); }
    // The number of the list entry a row shows, or -1.
    int64_t EntryOfRow(int row) const;
    // The row that shows the entry numbered `entry`, or -1 when it is not shown.
    int RowOfEntry(int64_t entry) const;

    void SetTimeMode(TTraceTimeMode mode);
    TTraceTimeMode TimeMode() const { return Mode; }
    void SetClock(const TTraceClock& clock);
    const TTraceClock& Clock() const { return OpenClock; }
    // Marks the entry numbered `number` as time zero of the SinceMark form; an entry the
    // list no longer holds clears the mark. The mark stays while the entry is dropped.
    void SetTimeMark(int64_t number);
    bool HasTimeMark() const { return Mark.has_value(); }
    // Entries looked back at for a delta at most.
    static constexpr int DeltaBound = 131072;

    // A row's entry as the list still holds it.
    struct TRowItem {
        int Row = 0;
        int64_t Number = 0;
        TPelmoraTraceItem Item;
    };
    // The entries of rows first .. first+count-1 that the list still holds, in row order;
    // rows whose entries were dropped meanwhile are left out.
    void ItemsOfRows(int first, int count, std::vector<TRowItem>& items) const;
    // The line of the entry numbered `number` in the time form chosen, with where its fields
    // begin. In the Tick form the text is the entry's FormatLine().
    TTraceLineParts PartsOf(const TPelmoraTraceItem& item, int64_t number) const;
    // The time field of the entry numbered `number` in the form `mode`.
    std::string TimeField(TTraceTimeMode mode, const TPelmoraTraceItem& item, int64_t number) const;

    // The text of a row; empty when the row or its entry does not exist.
    QString LineAt(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void ForgetDeltas() { Deltas.clear(); }
    void ForgetRows(); // no rows, the filter's scan from FirstNumber()
    void AppendRow(int64_t number);

    TPelmoraTraceList* List = nullptr;
    int Shown = 0;
    int64_t Offset = 0;
    int64_t Scanned = 0;
    TFrameFilter RowFilter;
    // While filtered: the entry of each row, less RowBase. A deque, as rows leave the top.
    std::deque<uint32_t> Rows;
    int64_t RowBase = 0;
    std::vector<TPelmoraTraceItem> Chunk;
    TTraceTimeMode Mode = TTraceTimeMode::Tick;
    TTraceClock OpenClock;
    std::optional<TPelmoraTraceItem> Mark;
    // Deltas of the entries painted lately, by entry number; entries never change, so
    // neither do these. Those of dropped entries are let go at DropFront.
    mutable std::unordered_map<int64_t, TTraceDelta> Deltas;
};

// The Trace page's list: a view of uniform rows over a TTraceModel that keeps nothing per
// row, so adding a million rows costs as little as adding one. Lines never wrap, the rows
// scroll by whole rows, selected lines copy to the clipboard with Ctrl+C.
class TTraceView : public QAbstractItemView {
    Q_OBJECT

public:
    explicit TTraceView(QWidget* parent = nullptr);
    ~TTraceView() override;

    TTraceModel& TraceModel() const { return *Model; }

    // The selected lines in row order, each ending with a line feed.
    QString SelectedText() const;
    // Puts SelectedText() on the clipboard (Ctrl+C).
    void CopySelection();

    // Ctrl+plus and Ctrl+minus (and Ctrl with the wheel) change the font's size by `steps`
    // points, within 6 to 48; Ctrl+0 goes back to the size set last from outside.
    void Zoom(int steps);
    // The colour of sent (OUT) lines; received lines take the palette's text colour.
    QColor OutColor() const;

    // The decode column after the data: a text for each frame (J1939 fields, ISO-TP frame
    // kind, DBC message name), made when the row is painted. A row whose text is empty shows
    // nothing there; an empty function takes the column away. Copied lines stay as they are.
    // `addresses` holds the J1939 address claims the trace made up to the frame (nullptr
    // before the first), so that the text can name a frame's addresses.
    using DecodeFunction = std::function<std::string(
        const TCanFrame& frame, const protocols::j1939::TAddressBook* addresses)>;
    void SetDecode(DecodeFunction decode);
    bool HasDecode() const { return static_cast<bool>(Decode); }
    // The decode column's text of a row; empty without a column or an entry.
    std::string DecodeTextAt(int row) const;

    // The first row shown at the top and the number of rows that fit completely.
    int FirstVisibleRow() const;
    int VisibleRowCount() const;
    int RowHeight() const;

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    void keyboardSearch(const QString& search) override;
    void reset() override;

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void changeEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    int RowCount() const { return Model->ShownCount(); }
    int ContentWidth() const;
    int RowAtY(int y) const; // the row at viewport height y, not limited to the rows
    void RowsRemoved(int start, int end);

    TTraceModel* Model;
    TPlainTextPainter Text;
    DecodeFunction Decode;
    int DecodeWidth = 0; // characters beyond a line that decode texts painted so far took
    void WidenForDecode(int endChars);
    // The decode text of the entry numbered `number`.
    std::string DecodeText(const TPelmoraTraceItem& item, int64_t number) const;
    mutable TTraceClaims Claims; // read as far as the rows painted
    // Measured once per font: text measurement and shaping are slow next to everything
    // else here.
    mutable int CachedContentWidth = -1;
    mutable int CachedCharWidth = -1;
    mutable qreal CachedCharAdvance = 1;
    int BasePointSize = -1; // the size before zooming
    bool Zooming = false;
    int ScrollBeforeRemoval = 0;
};
