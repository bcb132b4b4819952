#pragma once

#include "receive/frame_filter.h"
#include "receive/pelmora_table.h"
#include "receive/position_tree.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

// Identity of a table row as the view sees it: the identifier, OR 0x80000000 for an
// extended identifier, OR 0x40000000 for a row of remote frames.
uint32_t MakeRowKey(uint32_t id, bool isStandard, bool isRequest);

// Texts of a table row: the identifier, and the cells 0..3 (length, data, count, period).
QString FrameTableIdText(const TPelmoraTableItem& item);
QString FrameTableCellText(int column, const TPelmoraTableItem& item);
// The data bytes in binary, eight digits a byte, most significant bit first, one blank
// between two bytes; "Request" for a remote row.
QString FrameTableBitsText(const TPelmoraTableItem& item);
// The time from the row's last frame to `now` (both millisecond ticks): tenths of a second
// below 100 s ("0.4 s", "12.0 s"), whole seconds above ("135 s").
QString FrameTableSinceText(const TPelmoraTableItem& item, uint32_t now);

// The 8 data bytes as one number, byte i in bits 8i to 8i + 7.
uint64_t FrameTableDataBits(const std::array<uint8_t, 8>& data);

// What a row remembers of the changes of its data bytes, for the highlight that fades.
struct TByteChanges {
    std::array<uint32_t, 8> At{}; // tick of the frame that brought byte i's latest change
    uint64_t Bits = 0;            // byte i in bits 8i..8i + 7: its bits changed while it fades
    uint8_t Bytes = 0;            // bit i: byte i has changed since the row was shown
};

// A row of the Table page: its table row's values as handed over, and its changes.
struct TFrameTableRow {
    TPelmoraTableItem Item;
    TByteChanges Changes;
};

// The rows of the Table page: column 0 the identifier, columns 1 to 4 the cells, column 5
// the time since the row's last frame, column 6 the name of the row's message in the DBC
// files loaded (looked up when painted). Each row keeps a copy of its table row's values as
// they were when the change was handed over (the table itself belongs to the reader thread)
// and no text: a cell is formatted when it is painted. A change of a row's data also notes,
// per byte, when it changed and which bits did, so that the painter can fade a highlight
// from the current time without any work for the rows off the page. The rows sit in a
// position tree, so inserting a row at any place and reaching a row by its position cost
// O(log n).
//
// A filter decides which rows the model shows; it keeps every row all the same (counts,
// data and changes go on), and the tree marks the rows that pass, so a shown row is reached
// by its rank among the marked ones, also in O(log n). Positions handed in by the table's
// changes (InsertRow, UpdateRow) are positions among all rows; those of the Qt model and of
// RowAt, RowDataAt and Text are among the rows shown. Window thread only.
class TFrameTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    static constexpr int Columns = 7;
    static constexpr int DataColumn = 2;
    static constexpr int SinceColumn = 5;
    static constexpr int NameColumn = 6;
    // How long a changed byte stays highlighted, fading out.
    static constexpr uint32_t FadeMs = 2000;
    // A row is drawn dimmed when silent for longer than this many of its periods.
    static constexpr uint32_t SilentPeriods = 3;

    using TClock = std::function<uint32_t()>; // a millisecond tick, as frames carry
    // The name of the message with this identifier, "" for none. The text it returns must
    // live until the next call of SetNameLookup.
    using TNameLookup = std::function<std::string_view(uint32_t id, bool isStandard)>;

    explicit TFrameTableModel(QObject* parent = nullptr);

    // The captions, identifier first; the time-since and name columns keep their own
    // captions when the list stops before them.
    void SetHeaderLabels(const QStringList& labels);
    // The clock the highlight, the dimming and the time since the last frame are measured
    // with; by default the millisecond tick the frames are stamped with.
    void SetClock(TClock clock);
    const TClock& ClockSource() const { return Clock; }
    uint32_t Now() const { return Clock(); }
    // The moment up to which the rows are known to hold every frame the reader has seen
    // (their copies come in batches): the dimming is measured at it. Without a clock of its
    // own (the default) it is Now().
    void SetKnownClock(TClock clock);
    uint32_t KnownNow() const { return KnownClock ? KnownClock() : Clock(); }

    // Where the message names come from; none (the default) leaves the name column empty.
    // The name column is repainted.
    void SetNameLookup(TNameLookup lookup);
    // The name column's text of `item`.
    QString NameText(const TPelmoraTableItem& item) const;

    // Shows the rows that pass `filter` only (an empty one shows every row); the model is
    // reset unless the filter's terms stay the same.
    void SetFilter(const TFrameFilter& filter);
    const TFrameFilter& Filter() const { return RowFilter; }

    // Inserts a row at position `index` among all rows; an index beyond the rows appends it.
    // false: the filter hides it, and no row shown moved.
    bool InsertRow(int index, const TPelmoraTableItem& item);
    // Replaces the values of the row at position `index` among all rows when it holds the
    // same table row (its row key). Returns the row's place among the rows shown, -1 when
    // it is filtered out; -2, and nothing changed, when there is no such row or it holds
    // another. `alsoChanged` holds the data bits that changed in frames in between that
    // were never handed over (byte i in bits 8i..8i + 7).
    int UpdateRow(int index, const TPelmoraTableItem& item, uint64_t alsoChanged = 0);
    static constexpr int NoSuchRow = -2;
    void ClearRows();
    void ResetRows(const std::vector<TPelmoraTableItem>& items);

    // Every row, shown or not, as the receive table has them.
    int AllRowCount() const { return Rows.Size(); }
    // The rows shown; the functions below take a place among these.
    int RowCount() const { return Filtered ? Rows.MarkedCount() : Rows.Size(); }
    // The values row `index` shows; nullptr outside the rows.
    const TPelmoraTableItem* RowAt(int index) const;
    const TFrameTableRow* RowDataAt(int index) const { return Rows.At(PositionOf(index)); }
    // The texts of the cells as defined above (the data in hex, whatever the display mode).
    QString Text(int index, int column) const;

    // How strongly byte `byte` of `row` is highlighted at `now`: 1 just changed, falling to
    // 0 after FadeMs; 0 for a byte that never changed.
    static double ByteFade(const TFrameTableRow& row, int byte, uint32_t now);
    // Silent for longer than SilentPeriods of its period (a row with a period only).
    static bool IsDimmed(const TPelmoraTableItem& item, uint32_t now);

    // The data column shows the bits in binary, so that the bits that changed can be told.
    void SetShowChangedBits(bool on);
    bool ShowsChangedBits() const { return ShowBits; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    // The position among all rows of shown row `index` (-1 outside them).
    int PositionOf(int index) const { return Filtered ? Rows.PositionOfMarked(index) : index; }

    TPositionTree<TFrameTableRow> Rows; // every row; those that pass the filter marked
    TFrameFilter RowFilter;
    bool Filtered = false; // RowFilter hides something: shown rows are the marked ones
    TNameLookup NameLookup;
    QStringList Labels;
    TClock Clock;
    TClock KnownClock;
    bool ShowBits = false;
};
