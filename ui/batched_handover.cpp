#include "ui/batched_handover.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <utility>

TWindowThreadCall::TWindowThreadCall(std::function<void()> call, int delayMs)
    : Call(std::move(call)), Receiver(std::make_unique<QObject>()) {
    if (delayMs > 0) {
        Delay = new QTimer(Receiver.get());
        Delay->setTimerType(Qt::CoarseTimer);
        Delay->setInterval(delayMs);
        QObject::connect(Delay, &QTimer::timeout, Receiver.get(), [this] { Tick(); });
    }
}

// The receiver's end removes the calls still queued for it.
TWindowThreadCall::~TWindowThreadCall() = default;

void TWindowThreadCall::Request() {
    if (!Delay) {
        QMetaObject::invokeMethod(
            Receiver.get(), [this] { Call(); }, Qt::QueuedConnection);
        return;
    }
    bool start = false;
    {
        std::lock_guard guard(TickLock);
        Wanted = true;
        start = !std::exchange(Ticking, true);
    }
    if (start) {
        // A timer is started on its own thread.
        QMetaObject::invokeMethod(Delay, qOverload<>(&QTimer::start), Qt::QueuedConnection);
    }
}

void TWindowThreadCall::Tick() {
    bool call = false;
    {
        std::lock_guard guard(TickLock);
        call = std::exchange(Wanted, false);
        Ticking = call;
    }
    if (call) {
        Call();
    } else {
        // A request from here on queues a start, which comes after this stop.
        Delay->stop();
    }
}

bool TWindowThreadCall::OnWindowThread() const {
    return QThread::currentThread() == Receiver->thread();
}
