#pragma once

#include "receive/pelmora_table.h"
#include "receive/position_tree.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <cstdint>
#include <vector>

// Identity of a table row as the view sees it: the identifier, OR 0x80000000 for an
// extended identifier, OR 0x40000000 for a row of remote frames.
uint32_t MakeRowKey(uint32_t id, bool isStandard, bool isRequest);

// Texts of a table row: the identifier, and the cells 0..3 (length, data, count, period).
QString FrameTableIdText(const TPelmoraTableItem& item);
QString FrameTableCellText(int column, const TPelmoraTableItem& item);

// The rows of the Table page: column 0 the identifier, columns 1 to 4 the cells. Each row
// keeps a copy of its table row's values as they were when the change was handed over (the
// table itself belongs to the reader thread) and no text: a cell is formatted when it is
// painted. The rows sit in a position tree, so inserting a row at any place and reaching a
// row by its position cost O(log n). Window thread only.
class TFrameTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    static constexpr int Columns = 5;

    explicit TFrameTableModel(QObject* parent = nullptr);

    void SetHeaderLabels(const QStringList& labels);

    // Inserts a row at `index`; an index beyond the rows appends it.
    void InsertRow(int index, const TPelmoraTableItem& item);
    // Replaces the values of the row at `index` when it shows the same table row (its row
    // key); false, and nothing changed, when there is no such row or it shows another.
    bool UpdateRow(int index, const TPelmoraTableItem& item);
    void ClearRows();
    void ResetRows(const std::vector<TPelmoraTableItem>& items);

    int RowCount() const { return Rows.Size(); }
    // The values row `index` shows; nullptr outside the rows.
    const TPelmoraTableItem* RowAt(int index) const { return Rows.At(index); }
    QString Text(int index, int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    TPositionTree<TPelmoraTableItem> Rows;
    QStringList Labels;
};
