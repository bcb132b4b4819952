#pragma once

#include "signals/signal_monitor.h"

#include <QChartView>

#include <vector>

class QLineSeries;
class QValueAxis;

// Plots the signals a monitor keeps histories of, on one time axis in seconds, each with a
// value axis of its own in its colour. Live, the time axis follows the newest frame with a
// window of FollowSeconds; the mouse wheel (or + and -) zooms the time axis around the
// pointer, dragging (or the arrow keys) pans it, and either stops the following; a double
// click (or Home) follows again. Each refresh draws at most a few points per pixel column
// (TSignalHistory::Points), however many the histories hold.
class TSignalPlot : public QChartView {
    Q_OBJECT

public:
    explicit TSignalPlot(QWidget* parent = nullptr);
    ~TSignalPlot() override;

    // The monitor whose plotted signals are drawn (nullptr: none). Borrowed.
    void SetMonitor(const TSignalMonitor* monitor);
    const TSignalMonitor* Monitor() const { return Source; }
    // Makes the series match the monitor's plotted signals.
    void SyncSeries();
    // Drops every series and makes them anew: after the monitor got other files, whose
    // states may name other signals.
    void ResetSeries();
    // Redraws the points of the time range shown; when following, moves the range to the
    // newest frame first.
    void Refresh();

    void SetFollow(bool follow);
    bool IsFollowing() const { return Follow; }
    double FollowSeconds = 30;
    // Shows t0..t1 (stops following).
    void ShowRange(double t0, double t1);
    // Shows everything the histories hold (stops following).
    void ShowAll();
    void ZoomBy(double factor, double centre); // factor < 1 zooms in
    void PanBy(double seconds);
    double RangeStart() const { return T0; }
    double RangeEnd() const { return T1; }

    int SeriesCount() const { return static_cast<int>(Lines.size()); }
    QLineSeries* SeriesAt(int i) const { return Lines[static_cast<std::size_t>(i)].Series; }

signals:
    void FollowChanged(bool follow);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct TLine {
        uint32_t State = 0;
        QLineSeries* Series = nullptr;
        QValueAxis* Axis = nullptr;
    };
    double TimeAt(double x) const;
    void RemoveLine(const TLine& line);
    void ApplyRange();

    const TSignalMonitor* Source = nullptr;
    QValueAxis* TimeAxis = nullptr;
    std::vector<TLine> Lines;
    std::vector<TPlotPoint> Points;
    double T0 = 0;
    double T1 = 30;
    bool Follow = true;
    bool Dragging = false;
    double DragX = 0;
};
