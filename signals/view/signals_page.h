#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QSplitter;
class QTableView;
class QTimer;
class TSignalMonitor;
class TSignalPlot;
class TSignalsModel;

// The Signals page: the table of every decoded signal of the messages seen (TSignalsModel)
// above the plot of the ticked ones (TSignalPlot). A timer refreshes both a few times a
// second while the page is shown; hidden, the page does nothing (the monitor keeps
// decoding and the histories keep filling).
class TSignalsPage : public QWidget {
    Q_OBJECT

public:
    static constexpr int RefreshMs = 250;
    // The least height at which the plot draws its legend, axis labels and title whole, with
    // room for a few lines of plot: about twelve text lines of the page's font.
    int PlotMinimumHeight() const;

    explicit TSignalsPage(TSignalMonitor& monitor, QWidget* parent = nullptr);
    ~TSignalsPage() override;

    // After the monitor got other files: the rows and the plot start over.
    void Reload();
    // One refresh as the timer does it.
    void RefreshNow();

    TSignalsModel& Model() const { return *TableModel; }
    QTableView* Table() const { return View; }
    TSignalPlot* Plot() const { return PlotView; }
    // Between the table and the plot; the window keeps its sizes with its layout.
    QSplitter* Splitter() const { return spSignals; }
    QTimer* RefreshTimer() const { return Timer; }
    QPushButton* ExportButton() const { return btExportSignals; }

signals:
    // "Export signals..." was clicked: the window writes the ticked signals (or all).
    void ExportRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    TSignalMonitor& Monitor;
    TSignalsModel* TableModel = nullptr;
    QTableView* View = nullptr;
    TSignalPlot* PlotView = nullptr;
    QSplitter* spSignals = nullptr;
    QTimer* Timer = nullptr;
    QCheckBox* cbFollow = nullptr;
    QPushButton* btClearSignals = nullptr;
    QPushButton* btShowAll = nullptr;
    QPushButton* btExportSignals = nullptr;
    QLabel* lbFiles = nullptr;
};
