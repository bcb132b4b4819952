/*
 * Holds the rows of the receive table for display and turns them into cell texts on request.
 * InsertRow, UpdateRow and ResetRows bring in values by position among all rows; the Qt side and
 * RowDataAt count shown rows, and the marks in the position tree translate between the two while a
 * filter is active. UpdateRow also records which data bits changed and when, and ByteFade and
 * IsDimmed derive the look of a row from that and a clock value. Signals to the view must
 * therefore carry shown places, not table positions.
 */
#include "receive/view/frame_table_model.h"

#include "core/frame_text.h"
#include "platform/tick.h"

#include <algorithm>
#include <array>
#include <cstring>

// CAN identifiers have at most 29 bits, so the two top bits are free for the flags. Identifier
// 0x123 gives 0x123 as a standard data row and 0xC0000123 as an extended remote row.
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

namespace {

QString Latin1(const char* begin, const char* end) {
    return QString::fromLatin1(begin, static_cast<qsizetype>(end - begin));
}

uint32_t RowKeyOf(const TPelmoraTableItem& item) {
    return MakeRowKey(item.Id, item.IsStandard, item.IsRequest);
}

// Milliseconds from `then` to `now`; 0 when `then` lies ahead (a clock read before the
// frame's stamp).
uint32_t Elapsed(uint32_t then, uint32_t now) {
    // Unsigned subtraction stays right when the 32-bit tick wraps: from 0xFFFFFF00 to 0x100 is 512
    // ms. A difference of half the range or more counts as a stamp in the future.
    const uint32_t elapsed = now - then;
    return static_cast<int32_t>(elapsed) < 0 ? 0 : elapsed;
}

} // namespace

// Built with shifts, so the result does not depend on the byte order of the machine: bytes 0x11,
// 0x22 and then zeros give 0x2211.
uint64_t FrameTableDataBits(const std::array<uint8_t, 8>& data) {
    uint64_t bits = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        bits |= static_cast<uint64_t>(data[i]) << (8 * i);
    }
    return bits;
}

QString FrameTableIdText(const TPelmoraTableItem& item) {
    std::array<char, frame_text::MaxIdChars + 8> text{};
    return Latin1(text.data(), frame_text::WriteId(text.data(), item.Id, item.IsStandard));
}

// `column` counts the cells after the identifier, one less than the model's column. The length
// cell shows Dlc as it came, while the data cell clamps it to the 8 bytes that exist.
QString FrameTableCellText(int column, const TPelmoraTableItem& item) {
    std::array<char, frame_text::MaxSpacedDataChars + frame_text::MaxDecimalChars> text{};
    char* const out = text.data();
    switch (column) {
    case 0:
        return Latin1(out, frame_text::WriteSignedDecimal(out, item.Dlc));
    case 1: {
        if (item.IsRequest) {
            return QLatin1String(frame_text::RequestText);
        }
        return Latin1(
            out, frame_text::WriteJoinedData(out, item.Data.data(), std::clamp(item.Dlc, 0, 8)));
    }
    case 2:
        return Latin1(out, frame_text::WriteSignedDecimal(out, item.Count));
    case 3:
        return Latin1(out, frame_text::WriteSignedDecimal(out, item.Period));
    default:
        return QString();
    }
}

QString FrameTableBitsText(const TPelmoraTableItem& item) {
    if (item.IsRequest) {
        return QLatin1String(frame_text::RequestText);
    }
    // Eight bytes need 8 * 8 digits and 7 blanks, 71 characters, so 72 are enough. The delegate
    // relies on this layout: byte i starts at character 9i.
    std::array<char, 8 * 9> text{};
    char* out = text.data();
    const int count = std::clamp(item.Dlc, 0, 8);
    for (int byte = 0; byte < count; ++byte) {
        if (byte > 0) {
            *out++ = ' ';
        }
        for (int bit = 7; bit >= 0; --bit) {
            *out++ = (item.Data[static_cast<size_t>(byte)] >> bit) & 1 ? '1' : '0';
        }
    }
    return Latin1(text.data(), out);
}

QString FrameTableSinceText(const TPelmoraTableItem& item, uint32_t now) {
    const uint32_t ms = Elapsed(item.LastTimeStamp, now);
    std::array<char, frame_text::MaxDecimalChars + 8> text{};
    char* out = text.data();
    // Tenths are cut off, not rounded: 12,345 ms gives "12.3 s" and 99,999 ms gives "99.9 s", so
    // "100.0 s" cannot appear before the change to whole seconds at 100,000 ms.
    if (ms < 100000) {
        const uint32_t tenths = ms / 100;
        out = frame_text::WriteDecimal(out, tenths / 10);
        *out++ = '.';
        *out++ = static_cast<char>('0' + tenths % 10);
    } else {
        out = frame_text::WriteDecimal(out, ms / 1000);
    }
    *out++ = ' ';
    *out++ = 's';
    return Latin1(text.data(), out);
}

TFrameTableModel::TFrameTableModel(QObject* parent)
    : QAbstractTableModel(parent), Clock([] { return platform::GetTickCount(); }) {}

// The clock must hold a function, because Now() calls it without a check. KnownClock may be empty;
// KnownNow() then falls back to this one.
void TFrameTableModel::SetClock(TClock clock) {
    Clock = std::move(clock);
}

void TFrameTableModel::SetKnownClock(TClock clock) {
    KnownClock = std::move(clock);
}

const TPelmoraTableItem* TFrameTableModel::RowAt(int index) const {
    const TFrameTableRow* row = RowDataAt(index);
    return row ? &row->Item : nullptr;
}

// Falls in a straight line with the age: 500 ms after the change the result is 0.75, and from 2000
// ms on it is 0.
double TFrameTableModel::ByteFade(const TFrameTableRow& row, int byte, uint32_t now) {
    if (byte < 0 || byte > 7 || !(row.Changes.Bytes & (1u << byte))) {
        return 0;
    }
    const uint32_t age = Elapsed(row.Changes.At[static_cast<size_t>(byte)], now);
    return age >= FadeMs ? 0 : 1.0 - static_cast<double>(age) / FadeMs;
}

// A row seen once has no interval to judge by, so it is never dimmed. The product is taken in 64
// bits because three long periods could overflow 32. With a period of 100 ms a row dims from 301
// ms of silence.
bool TFrameTableModel::IsDimmed(const TPelmoraTableItem& item, uint32_t now) {
    return item.Count >= 2 && item.Period > 0 &&
           Elapsed(item.LastTimeStamp, now) >
               static_cast<uint64_t>(SilentPeriods) * static_cast<uint32_t>(item.Period);
}

void TFrameTableModel::SetShowChangedBits(bool on) {
    ShowBits = on;
}

void TFrameTableModel::SetNameLookup(TNameLookup lookup) {
    NameLookup = std::move(lookup);
    // With no rows shown the last index would be row -1, which is not a valid range to announce.
    if (RowCount() > 0) {
        emit dataChanged(index(0, NameColumn), index(RowCount() - 1, NameColumn),
                         {Qt::DisplayRole});
    }
}

QString TFrameTableModel::NameText(const TPelmoraTableItem& item) const {
    if (!NameLookup) {
        return QString();
    }
    const std::string_view name = NameLookup(item.Id, item.IsStandard);
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

void TFrameTableModel::SetFilter(const TFrameFilter& filter) {
    if (filter.Terms() == RowFilter.Terms()) {
        RowFilter = filter; // only the text's blanks changed: the same rows
        return;
    }
    // The set of shown rows may change anywhere, so the model is reset as a whole. RowFilter has
    // to be replaced before Remark, whose callback tests the rows against it.
    beginResetModel();
    RowFilter = filter;
    Filtered = !filter.IsEmpty();
    Rows.Remark([this](const TFrameTableRow& row) {
        return RowFilter.Matches(row.Item.Id, row.Item.IsStandard);
    });
    endResetModel();
}

void TFrameTableModel::SetHeaderLabels(const QStringList& labels) {
    Labels = labels;
    emit headerDataChanged(Qt::Horizontal, 0, Columns - 1);
}

bool TFrameTableModel::InsertRow(int index, const TPelmoraTableItem& item) {
    if (index < 0 || index > Rows.Size()) {
        index = Rows.Size();
    }
    const bool shown = RowFilter.Matches(item.Id, item.IsStandard);
    if (!shown) {
        // A hidden row is stored without telling the view, as no shown row changes its place. It
        // is kept so that a later filter can bring it up.
        Rows.Insert(index, TFrameTableRow{item, {}}, false);
        return false;
    }
    // The view needs the place among the shown rows, worked out before the insertion. If rows 0
    // and 2 are marked and row 1 is not, inserting at 2 gives place 1.
    const int place = Filtered ? Rows.MarkedBefore(index) : index;
    beginInsertRows(QModelIndex(), place, place);
    Rows.Insert(index, TFrameTableRow{item, {}}, true);
    endInsertRows();
    return true;
}

int TFrameTableModel::UpdateRow(int index, const TPelmoraTableItem& item, uint64_t alsoChanged) {
    TFrameTableRow* row = Rows.At(index);
    // The position alone is not trusted: a row with another key means that the caller's position
    // no longer fits, and overwriting it would mix two identifiers.
    if (!row || RowKeyOf(row->Item) != RowKeyOf(item)) {
        return NoSuchRow;
    }
    // XOR leaves the bits that differ between old and new data. This must happen before the item
    // is replaced further down.
    const uint64_t changed =
        (FrameTableDataBits(row->Item.Data) ^ FrameTableDataBits(item.Data)) | alsoChanged;
    if (changed != 0) {
        TByteChanges& changes = row->Changes;
        for (int byte = 0; byte < 8; ++byte) {
            const uint64_t mask = uint64_t{0xFF} << (8 * byte);
            if (!(changed & mask)) {
                continue;
            }
            // A byte that changes again while it still fades keeps the bits of its earlier
            // changes lit too.
            const auto slot = static_cast<size_t>(byte);
            // The age is taken at the new frame's stamp, not at the clock. If bit 0 changes at
            // tick 1000 and bit 3 at 2500, both stay lit (0x09); with the second change at 3500
            // only bit 3 remains (0x08).
            const bool fading = (changes.Bytes & (1u << byte)) &&
                                Elapsed(changes.At[slot], item.LastTimeStamp) < FadeMs;
            changes.Bits = (fading ? changes.Bits : changes.Bits & ~mask) | (changed & mask);
            changes.At[slot] = item.LastTimeStamp;
            changes.Bytes = static_cast<uint8_t>(changes.Bytes | (1u << byte));
        }
    }
    row->Item = item;
    if (!Filtered) {
        // Column 0 is left out because the key check has shown that the identifier is the same.
        emit dataChanged(this->index(index, 1), this->index(index, Columns - 1), {Qt::DisplayRole});
        return index;
    }
    // The hidden row has taken the new values already; there is just no shown cell to repaint.
    if (!Rows.IsMarked(index)) {
        return -1;
    }
    const int place = Rows.MarkedBefore(index);
    emit dataChanged(this->index(place, 1), this->index(place, Columns - 1), {Qt::DisplayRole});
    return place;
}

void TFrameTableModel::ClearRows() {
    beginResetModel();
    Rows.Clear();
    endResetModel();
}

// The rows start with empty changes, so nothing is highlighted after a reset, and they are marked
// by the filter in force.
void TFrameTableModel::ResetRows(const std::vector<TPelmoraTableItem>& items) {
    beginResetModel();
    Rows.Clear();
    for (const TPelmoraTableItem& item : items) {
        Rows.Insert(Rows.Size(), TFrameTableRow{item, {}},
                    RowFilter.Matches(item.Id, item.IsStandard));
    }
    endResetModel();
}

QString TFrameTableModel::Text(int index, int column) const {
    const TFrameTableRow* row = RowDataAt(index);
    if (!row || column < 0 || column >= Columns) {
        return QString();
    }
    if (column == 0) {
        return FrameTableIdText(row->Item);
    }
    // The time and name columns are caught before the general case: below, columns 1 to 4 become
    // cells 0 to 3, and higher cells would come out empty.
    if (column == SinceColumn) {
        return FrameTableSinceText(row->Item, Now());
    }
    if (column == NameColumn) {
        return NameText(row->Item);
    }
    return FrameTableCellText(column - 1, row->Item);
}

// A valid parent is a cell, and cells have no children; Qt expects 0 rows there in a table model.
int TFrameTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : RowCount();
}

int TFrameTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Columns;
}

QVariant TFrameTableModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) {
        return QVariant();
    }
    if (ShowBits && index.column() == DataColumn) {
        const TFrameTableRow* row = RowDataAt(index.row());
        return row ? FrameTableBitsText(row->Item) : QString();
    }
    return Text(index.row(), index.column());
}

// A label handed in wins over the built-in caption: with five labels, sections 5 and 6 show
// "Since" and "Name", while a sixth label would replace "Since".
QVariant TFrameTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < Labels.size()) {
        return Labels[section];
    }
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section == SinceColumn) {
        return QStringLiteral("Since");
    }
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section == NameColumn) {
        return QStringLiteral("Name");
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags TFrameTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// The meta-object code of the header's classes, compiled with this file.
#include "moc_frame_table_model.cpp"
