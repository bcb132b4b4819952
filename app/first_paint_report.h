#pragma once

#include <QObject>

class QWidget;

// For start-up measurements: prints one line to standard output once `window` has been
// painted for the first time and the painted frame handed to the window system,
//   "PelmoraCanMonitor: first paint at monotonic 1234567890 ns"
// with the time on CLOCK_MONOTONIC, which a measuring program compares with its own clock
// taken before it started this one. Made only when the environment variable
// PELMORA_REPORT_FIRST_PAINT is set (see InstallIfAsked); a user never sees it.
class TFirstPaintReport : public QObject {
    Q_OBJECT

public:
    // Watches `window` when PELMORA_REPORT_FIRST_PAINT is set; the report is a child of the
    // window. Otherwise does nothing.
    static void InstallIfAsked(QWidget& window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit TFirstPaintReport(QWidget& window);
    void Report();

    bool Seen = false;
};
