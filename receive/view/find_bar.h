#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// A page's find bar: "Find:", the text, the kind of query, Previous (Shift+F3) and Next (F3,
// Enter), the state of the search ("Row 12", "Not found", a query's error) and a close button
// (Esc). Hidden until asked for; F3 and Shift+F3 work while the focus is anywhere on `page`.
// The page does the search: the bar only says what to look for and shows how it went.
class TFindBar : public QWidget {
    Q_OBJECT

public:
    // `name` makes the object names ("Trace": TraceFindBar, edTraceFind, cbTraceFindKind,
    // btTraceFindPrevious, btTraceFindNext, lbTraceFindState); `kinds` are the query kinds in
    // the order of TFindQuery::TKind.
    TFindBar(const QString& name, const QStringList& kinds, const QString& placeholder,
             QWidget* page, QWidget* parent);

    // Shows the bar and puts the cursor into its text, all of it selected.
    void ShowAndFocus();
    // Hides the bar and gives the focus to `back`.
    void Close();
    void SetFocusBack(QWidget* back) { FocusBack = back; }

    QString Text() const;
    int KindIndex() const;
    void SetState(const QString& state);
    QString State() const;

    QLineEdit* Edit() const { return edFind; }
    QComboBox* KindCombo() const { return cbKind; }

signals:
    void NextRequested();
    void PreviousRequested();
    void Closed();

private:
    bool eventFilter(QObject* watched, QEvent* event) override;

    QLineEdit* edFind = nullptr;
    QComboBox* cbKind = nullptr;
    QPushButton* btPrevious = nullptr;
    QPushButton* btNext = nullptr;
    QLabel* lbState = nullptr;
    QWidget* FocusBack = nullptr;
};
