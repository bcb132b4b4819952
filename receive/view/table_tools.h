#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>

class QLabel;
class QLineEdit;
class TListViewFrameTable;
class TRowActions;

// The Table page's filter line above its list, and the list's context menu with "Hide this
// identifier". The filter is the Trace page's grammar (TFrameFilter) and decides which rows
// the list shows; the receive table keeps counting every row, shown or not. A text that does
// not parse is said beside the line, and the rows stay as the last good filter shows them.
class TTablePageTools : public QWidget {
    Q_OBJECT

public:
    TTablePageTools(TListViewFrameTable& view, QWidget* parent = nullptr);

    // Sets the filter line's text and applies it when it parses.
    void SetFilterText(const QString& text);
    // The filter applied (the text that last parsed).
    QString FilterText() const;
    QString FilterError() const;
    // Appends a term hiding this identifier to the filter line.
    void HideIdentifier(uint32_t id, bool isStandard);

    QLineEdit* FilterEdit() const { return edTableFilter; }
    // The row menu's frame actions, whose signals the window takes.
    TRowActions& RowActions() const { return *Actions; }

signals:
    // The filter applied changed (the text that parsed).
    void FilterApplied(const QString& text);

private:
    void ApplyFilter();
    void ShowContextMenu(const QPoint& at);

    TListViewFrameTable& View;
    TRowActions* Actions = nullptr;
    QLineEdit* edTableFilter = nullptr;
    QLabel* lbTableFilterError = nullptr;
};
