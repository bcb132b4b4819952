#include "ui/batched_handover.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

TWindowThreadCall::TWindowThreadCall(std::function<void()> call, int delayMs)
    : Call(std::move(call)), Receiver(std::make_unique<QObject>()) {
    if (delayMs > 0) {
        Delay = new QTimer(Receiver.get());
        Delay->setSingleShot(true);
        Delay->setInterval(delayMs);
        QObject::connect(Delay, &QTimer::timeout, Receiver.get(), [this] { Call(); });
    }
}

// The receiver's end removes the calls still queued for it.
TWindowThreadCall::~TWindowThreadCall() = default;

void TWindowThreadCall::Request() {
    if (Delay) {
        // A timer is started on its own thread.
        QMetaObject::invokeMethod(Delay, qOverload<>(&QTimer::start), Qt::QueuedConnection);
    } else {
        QMetaObject::invokeMethod(
            Receiver.get(), [this] { Call(); }, Qt::QueuedConnection);
    }
}

bool TWindowThreadCall::OnWindowThread() const {
    return QThread::currentThread() == Receiver->thread();
}
