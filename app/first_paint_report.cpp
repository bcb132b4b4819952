#include "app/first_paint_report.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>

void TFirstPaintReport::InstallIfAsked(QWidget& window) {
    if (qEnvironmentVariableIsSet("PELMORA_REPORT_FIRST_PAINT")) {
        new TFirstPaintReport(window);
    }
}

TFirstPaintReport::TFirstPaintReport(QWidget& window) : QObject(&window) {
    window.installEventFilter(this);
}

bool TFirstPaintReport::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint && !Seen) {
        Seen = true;
        watched->removeEventFilter(this);
        // The paint event comes first in the window's repaint; its children paint after it
        // and the backing store is flushed to the window system at the end of that pass. A
        // zero timer runs once the pass is over: the frame is on its way to the screen.
        QTimer::singleShot(0, this, &TFirstPaintReport::Report);
    }
    return false;
}

void TFirstPaintReport::Report() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    std::printf("PelmoraCanMonitor: first paint at monotonic %lld ns\n", ns);
    std::fflush(stdout);
}

// The meta-object code of the header's classes, compiled with this file.
#include "moc_first_paint_report.cpp"
