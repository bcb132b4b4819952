#pragma once

#include "core/can_frame.h"

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QMenu;
class QPoint;
class QWidget;

// The row menu's actions the Trace and Table pages share for the frames of the rows
// selected: they copy the frames as candump log lines, or ask the window (through the
// signals, so that no page calls it) to put the frame into the transmit list or send it.
class TRowActions : public QObject {
    Q_OBJECT

public:
    explicit TRowActions(QObject* parent = nullptr) : QObject(parent) {}

    // Whether "Send now" is offered: the window says whether the channel shown is open.
    std::function<bool()> CanSendNow;

    // Adds "Add to transmit list", "Send now" (while CanSendNow) and "Copy as candump line"
    // for `frames` (the row under the pointer first, then the others selected) to `menu`;
    // the copy takes every frame as a line of its own.
    void AddTo(QMenu& menu, const std::vector<TCanFrame>& frames);

    // "(1709301807.123457) can0 123#11AA": the frame as candump -L writes it, at its wall
    // clock.
    static QString CandumpLine(const TCanFrame& frame);

signals:
    // A Single entry with the frame's identifier, format, data and length is wanted,
    // shown in the entry dialog.
    void AddToTransmitList(const TCanFrame& frame);
    void SendNow(const TCanFrame& frame);
};
