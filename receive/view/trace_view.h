#pragma once

#include <QAbstractItemView>
#include <QAbstractListModel>

#include "receive/view/plain_text.h"

#include <cstdint>
#include <memory>
#include <string>

class TPelmoraTraceList;

// The rows of the Trace page: one per trace entry shown. The model counts the entries it
// shows itself and keeps no text: a line is formatted from its entry when a row is painted
// or copied.
class TTraceModel : public QAbstractListModel {
    Q_OBJECT

public:
    explicit TTraceModel(QObject* parent = nullptr);

    // The list whose entries the rows show. The number of rows shown stays as it is: rows
    // beyond the new list's count show no text until the page is cleared.
    void SetTraceList(TPelmoraTraceList* list);
    TPelmoraTraceList* TraceList() const { return List; }

    int ShownCount() const { return Shown; }
    // The number (in the list) of the entry row 0 shows: the entries dropped from the front
    // of a list at its limit before the first row shown, for "N older frames not kept".
    int64_t FirstNumber() const { return Offset; }
    // Shows the entries after the last row up to the one numbered `end` - 1 as new rows, in
    // one insertion (`end`: the list's Span().End()). Gives the number of rows added.
    int ShowUpTo(int64_t end);
    // Removes, from the top and in one removal, the rows of entries the list has dropped
    // (`dropped`: its DroppedCount()); the rows below keep their entries. Gives the number
    // of rows removed.
    int DropFront(int64_t dropped);
    // Shows no row; numbering starts at 0 again, as the list's after its Clear.
    void Clear();

    // The text of a row; empty when the row or its entry does not exist.
    QString LineAt(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    TPelmoraTraceList* List = nullptr;
    int Shown = 0;
    int64_t Offset = 0;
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

private:
    int RowCount() const { return Model->ShownCount(); }
    int ContentWidth() const;
    int RowAtY(int y) const; // the row at viewport height y, not limited to the rows
    void RowsRemoved(int start, int end);

    TTraceModel* Model;
    TPlainTextPainter Text;
    // Measured once per font: text measurement and shaping are slow next to everything
    // else here.
    mutable int CachedContentWidth = -1;
    mutable int CachedCharWidth = -1;
    int ScrollBeforeRemoval = 0;
};
