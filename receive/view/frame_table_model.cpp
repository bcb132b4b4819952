#include "receive/view/frame_table_model.h"

#include "core/frame_text.h"

#include <algorithm>
#include <array>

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

} // namespace

QString FrameTableIdText(const TPelmoraTableItem& item) {
    std::array<char, frame_text::MaxIdChars + 8> text{};
    return Latin1(text.data(), frame_text::WriteId(text.data(), item.Id, item.IsStandard));
}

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

TFrameTableModel::TFrameTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void TFrameTableModel::SetHeaderLabels(const QStringList& labels) {
    Labels = labels;
    emit headerDataChanged(Qt::Horizontal, 0, Columns - 1);
}

void TFrameTableModel::InsertRow(int index, const TPelmoraTableItem& item) {
    if (index < 0 || index > Rows.Size()) {
        index = Rows.Size();
    }
    beginInsertRows(QModelIndex(), index, index);
    Rows.Insert(index, item);
    endInsertRows();
}

bool TFrameTableModel::UpdateRow(int index, const TPelmoraTableItem& item) {
    TPelmoraTableItem* row = Rows.At(index);
    if (!row || RowKeyOf(*row) != RowKeyOf(item)) {
        return false;
    }
    *row = item;
    emit dataChanged(this->index(index, 1), this->index(index, Columns - 1), {Qt::DisplayRole});
    return true;
}

void TFrameTableModel::ClearRows() {
    beginResetModel();
    Rows.Clear();
    endResetModel();
}

void TFrameTableModel::ResetRows(const std::vector<TPelmoraTableItem>& items) {
    beginResetModel();
    Rows.Clear();
    for (const TPelmoraTableItem& item : items) {
        Rows.Insert(Rows.Size(), item);
    }
    endResetModel();
}

QString TFrameTableModel::Text(int index, int column) const {
    const TPelmoraTableItem* row = Rows.At(index);
    if (!row || column < 0 || column >= Columns) {
        return QString();
    }
    return column == 0 ? FrameTableIdText(*row) : FrameTableCellText(column - 1, *row);
}

int TFrameTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Rows.Size();
}

int TFrameTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Columns;
}

QVariant TFrameTableModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) {
        return QVariant();
    }
    return Text(index.row(), index.column());
}

QVariant TFrameTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < Labels.size()) {
        return Labels[section];
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags TFrameTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
