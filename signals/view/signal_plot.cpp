/*
 * Draws one line series per plotted signal of the monitor over a shared time window T0..T1.
 * SyncSeries matches the series to the monitor's list and ends in Refresh, which reads the points
 * of that window, scales each value axis and then sets the time axis. Zooming, panning and ShowAll
 * go through ShowRange, which ends following; SetFollow(true) lets Refresh move the window with
 * the newest time again. The mouse and key handlers turn input into these calls.
 */
#include "signals/view/signal_plot.h"

#include <QChart>
#include <QKeyEvent>
#include <QLineSeries>
#include <QMouseEvent>
#include <QValueAxis>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// The message name is part of the text, so equal signal names in two messages stay apart, as in
// "Fast.Counter" and "Slow.Counter".
QString SeriesName(const TSignalRef& ref) {
    const dbc::TSignal& signal = ref.Message->Signals[ref.Signal];
    QString name = QString::fromStdString(ref.Message->Name + "." + signal.Name);
    if (!signal.Unit.empty())
        name += QStringLiteral(" [%1]").arg(QString::fromStdString(signal.Unit));
    return name;
}

} // namespace

namespace {

// The plot's chart, made before the view: a QChartView made without one makes a default
// chart of its own, and setChart only releases that one, never deletes it.
QChart* MakePlotChart() {
    auto* plot = new QChart;
    plot->legend()->setAlignment(Qt::AlignTop);
    plot->setMargins(QMargins(4, 4, 4, 4));
    return plot;
}

} // namespace

TSignalPlot::TSignalPlot(QWidget* parent) : QChartView(MakePlotChart(), parent) {
    setObjectName(QStringLiteral("SignalPlot"));
    QChart* plot = chart(); // the view owns it
    TimeAxis = new QValueAxis(plot);
    TimeAxis->setTitleText(QStringLiteral("Time (s)"));
    TimeAxis->setLabelFormat(QStringLiteral("%.1f"));
    plot->addAxis(TimeAxis, Qt::AlignBottom);
    setRenderHint(QPainter::Antialiasing, false);
    // Key events reach only a widget with the focus; this lets a click or the Tab key give it.
    setFocusPolicy(Qt::StrongFocus);
    ApplyRange();
}

TSignalPlot::~TSignalPlot() = default;

void TSignalPlot::SetMonitor(const TSignalMonitor* monitor) {
    Source = monitor;
    SyncSeries();
}

// A state that is already drawn keeps its series and colour. Without a monitor the plotted list is
// empty, so every line goes and Refresh returns at once.
void TSignalPlot::SyncSeries() {
    const std::vector<uint32_t> plotted = Source ? Source->Plotted() : std::vector<uint32_t>{};
    QChart* plot = chart();
    // Series whose signal is no longer plotted go; new ones come after the others.
    for (auto line = Lines.begin(); line != Lines.end();) {
        if (std::find(plotted.begin(), plotted.end(), line->State) == plotted.end()) {
            RemoveLine(*line);
            line = Lines.erase(line);
        } else {
            ++line;
        }
    }
    for (const uint32_t state : plotted) {
        if (std::any_of(Lines.begin(), Lines.end(),
                        [state](const TLine& line) { return line.State == state; }))
            continue;
        TLine line;
        line.State = state;
        line.Series = new QLineSeries;
        line.Series->setName(SeriesName(Source->Ref(state)));
        line.Axis = new QValueAxis;
        // The series and its axis must be in the chart before attachAxis can join them. Adding the
        // series is also what gives it its theme colour, so the axis colours are read only
        // afterwards.
        plot->addSeries(line.Series);
        plot->addAxis(line.Axis, Qt::AlignLeft);
        line.Series->attachAxis(TimeAxis);
        line.Series->attachAxis(line.Axis);
        line.Axis->setLinePenColor(line.Series->color());
        line.Axis->setLabelsColor(line.Series->color());
        Lines.push_back(line);
    }
    Refresh();
}

void TSignalPlot::ResetSeries() {
    for (const TLine& line : Lines)
        RemoveLine(line);
    // Cleared before the sync, so no old state number matches and each series is made anew.
    Lines.clear();
    SyncSeries();
}

// Removing a series or axis from the chart hands its ownership back, hence the deletes. The
// caller's entry in Lines dangles afterwards and must be erased.
void TSignalPlot::RemoveLine(const TLine& line) {
    chart()->removeSeries(line.Series);
    chart()->removeAxis(line.Axis);
    delete line.Series;
    delete line.Axis;
}

void TSignalPlot::Refresh() {
    if (!Source)
        return;
    if (Follow) {
        const double latest = Source->LatestSeconds();
        // The window never starts before 0: with 30 seconds, a latest time of 12 shows 0..30 and
        // one of 100 shows 70..100.
        T1 = std::max(latest, FollowSeconds);
        T0 = T1 - FollowSeconds;
    }
    // The plot area's columns; before the chart was laid out (a plot not shown yet), the
    // view's own width.
    const double area = chart()->plotArea().width();
    const int columns = std::max(16, static_cast<int>(area > 0 ? area : width()));
    for (TLine& line : Lines) {
        Source->PlotPoints(line.State, T0, T1, columns, Points);
        QList<QPointF> points;
        points.reserve(static_cast<qsizetype>(Points.size()));
        double low = INFINITY;
        double high = -INFINITY;
        for (const TPlotPoint& p : Points) {
            if (!std::isfinite(p.V))
                continue;
            points.append(QPointF(p.T, p.V));
            // Points outside the window are still handed to the series, but don't count for the
            // value scale.
            if (p.T >= T0 && p.T <= T1) {
                low = std::min(low, p.V);
                high = std::max(high, p.V);
            }
        }
        line.Series->replace(points);
        // With no finite point in the window, low is still +infinity and high -infinity; the axis
        // then gets a plain 0..1 before the margin.
        if (low > high) {
            low = 0;
            high = 1;
        }
        // Five percent on each side: 0..200 becomes -10..210. A flat line would give an empty
        // range, so 100 becomes 95..105 and 0 becomes -1..1.
        const double margin =
            high > low ? (high - low) * 0.05 : std::max(1.0, std::abs(low) * 0.05);
        line.Axis->setRange(low - margin, high + margin);
    }
    ApplyRange();
}

void TSignalPlot::ApplyRange() {
    TimeAxis->setRange(T0, T1);
}

void TSignalPlot::SetFollow(bool follow) {
    if (Follow == follow)
        return;
    // Turning following off leaves T0 and T1 where they are. Listeners are told before Refresh
    // moves the window.
    Follow = follow;
    emit FollowChanged(follow);
    Refresh();
}

void TSignalPlot::ShowRange(double t0, double t1) {
    // An empty or reversed range becomes a millisecond long: 5..5 turns into 5..5.001.
    if (!(t1 > t0))
        t1 = t0 + 1e-3;
    T0 = t0;
    T1 = t1;
    // Must be cleared before Refresh, which would otherwise overwrite the range just set.
    if (Follow) {
        Follow = false;
        emit FollowChanged(false);
    }
    Refresh();
}

void TSignalPlot::ShowAll() {
    if (!Source)
        return;
    double first = INFINITY;
    for (const TLine& line : Lines) {
        // One column over unlimited time is enough here, as only the first point's time is used.
        // If no line has a point, the range starts at 0.
        Source->PlotPoints(line.State, -INFINITY, INFINITY, 1, Points);
        if (!Points.empty())
            first = std::min(first, Points.front().T);
    }
    const double last = Source->LatestSeconds();
    ShowRange(std::isfinite(first) ? first : 0, std::max(last, std::isfinite(first) ? first : 0));
}

// The centre keeps its relative place: for 0..30, centre 10 and factor 0.8 the range becomes
// 2..26, with 10 still a third of the way in.
void TSignalPlot::ZoomBy(double factor, double centre) {
    const double t0 = centre - (centre - T0) * factor;
    const double t1 = centre + (T1 - centre) * factor;
    ShowRange(t0, t1);
}

void TSignalPlot::PanBy(double seconds) {
    ShowRange(T0 + seconds, T1 + seconds);
}

double TSignalPlot::TimeAt(double x) const {
    const QRectF area = chart()->plotArea();
    // Before the chart has a layout there is no width to divide by, so the middle of the range
    // stands in.
    if (area.width() <= 0)
        return (T0 + T1) / 2;
    return T0 + (x - area.left()) / area.width() * (T1 - T0);
}

void TSignalPlot::wheelEvent(QWheelEvent* event) {
    // A usual wheel notch is 120 units. One notch forward scales the range by 0.8, two by 0.64,
    // one back by 1.25. Purely horizontal scrolling is left to the parent.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0) {
        event->ignore();
        return;
    }
    ZoomBy(std::pow(0.8, steps), TimeAt(event->position().x()));
    event->accept();
}

void TSignalPlot::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        Dragging = true;
        DragX = event->position().x();
        event->accept();
        return;
    }
    QChartView::mousePressEvent(event);
}

void TSignalPlot::mouseMoveEvent(QMouseEvent* event) {
    if (Dragging) {
        const double x = event->position().x();
        const double width = chart()->plotArea().width();
        // Dragging right shows earlier times: 60 of 600 pixels over 30 seconds pans by -3. A
        // purely vertical move is left out, since any PanBy call ends following.
        if (width > 0 && x != DragX)
            PanBy(-(x - DragX) / width * (T1 - T0));
        DragX = x;
        event->accept();
        return;
    }
    QChartView::mouseMoveEvent(event);
}

void TSignalPlot::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && Dragging) {
        Dragging = false;
        event->accept();
        return;
    }
    QChartView::mouseReleaseEvent(event);
}

void TSignalPlot::mouseDoubleClickEvent(QMouseEvent* event) {
    SetFollow(true);
    event->accept();
}

void TSignalPlot::keyPressEvent(QKeyEvent* event) {
    // Keys have no pointer position, so they zoom about the middle. 1.25 is the inverse of 0.8, so
    // plus and then minus restores the range.
    const double centre = (T0 + T1) / 2;
    const double step = (T1 - T0) / 10;
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        ZoomBy(0.8, centre);
        break;
    case Qt::Key_Minus:
        ZoomBy(1.25, centre);
        break;
    case Qt::Key_Left:
        PanBy(-step);
        break;
    case Qt::Key_Right:
        PanBy(step);
        break;
    case Qt::Key_Home:
        SetFollow(true);
        break;
    default:
        QChartView::keyPressEvent(event);
        return;
    }
    event->accept();
}

// The meta-object code of the header's classes, compiled with this file.
#include "moc_signal_plot.cpp"
