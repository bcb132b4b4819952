#pragma once

#include "receive/trace_list.h"
#include "receive/trace_search.h"
#include "receive/view/row_actions.h"

#include <QWidget>

#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class TFindBar;
class QTimer;
class TTraceView;

// The Trace page's tools above its list: the filter line, the choice of the time form and
// the find bar (Ctrl+F, hidden until asked for). Long work runs in steps from the event
// loop: a new filter is applied to the entries already traced TTraceModel::ScanStep at a
// time, and a search examines SearchBudget entries per step with its progress shown, so the
// window never stops for long, also with ten million entries.
class TTracePageTools : public QWidget {
    Q_OBJECT

public:
    // Entries a search examines per step.
    static constexpr int SearchBudget = 2000000;

    TTracePageTools(TTraceView& view, QWidget* parent = nullptr);
    ~TTracePageTools() override;

    // Sets the filter line's text and applies it when it parses.
    void SetFilterText(const QString& text);
    QString FilterText() const;
    // Appends a term hiding this identifier to the filter line.
    void HideIdentifier(uint32_t id, bool isStandard);

    // Marks the entry numbered `entry` as time zero and shows the times relative to it
    // (the row menu's "Set time zero here").
    void SetTimeZero(int64_t entry);
    static constexpr int SinceMarkIndex = 5; // in the time form's list

    // Shows the find bar and puts the cursor into its text.
    void ShowFind();
    // Starts a search from the current row, or from the start or end without one.
    void FindNext();
    void FindPrevious();
    bool IsSearching() const;
    // The text under the find bar's buttons: progress, "Not found", a query's error.
    QString FindState() const;
    // Adds `note` to the find state shown, after a comma ("Row 12, Autoscroll off").
    void AddFindNote(const QString& note);
    QString FilterError() const;

    QLineEdit* FilterEdit() const { return edTraceFilter; }
    QComboBox* TimeCombo() const { return cbTraceTime; }
    // The row menu's frame actions, whose signals the window takes.
    TRowActions& RowActions() const { return *Actions; }
    QLineEdit* FindEdit() const;
    QComboBox* FindKindCombo() const;
    QWidget* FindBar() const;

signals:
    // The filter applied changed (the text that parsed).
    void FilterApplied(const QString& text);
    // Rows were added by a step of applying the filter.
    void RowsRefilled();
    // A search ended: found (the row is current and selected) or not.
    void SearchFinished(bool found);

private:
    void ApplyFilter();
    void RefillStep();
    void StartSearch(bool forward);
    void RunSearchStep();
    void ShowSearchState();
    void TimeModeChosen(int index);
    // The frames the row menu acts on: the one of `row`, and the others selected when `row`
    // is among them.
    std::vector<TCanFrame> MenuFrames(int row, const TPelmoraTraceItem& item) const;

    TTraceView& View;
    TRowActions* Actions = nullptr;
    QLineEdit* edTraceFilter = nullptr;
    QLabel* lbFilterError = nullptr;
    QComboBox* cbTraceTime = nullptr;
    TFindBar* Find = nullptr;
    QTimer* RefillTimer = nullptr;
    QTimer* SearchTimer = nullptr;
    TTraceSearch Search;
};
