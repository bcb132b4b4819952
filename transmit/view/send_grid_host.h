#pragma once

#include "core/can_frame.h"
#include "transmit/view/signal_fill.h"

#include <cstdint>

class QWidget;
class TCanSendList;

// What the transmit grid needs from the main window: the channel shown, its transmit list
// and settings, whether it is open, and the widget that owns the boxes and dialogs.
class ISendGridHost {
public:
    virtual ~ISendGridHost() = default;
    // The transmit list of the shown channel; nullptr when it has none.
    virtual TCanSendList* GetCurrentSendList() const = 0;
    // The settings record of the shown channel; nullptr when it has none (taken as Standard).
    virtual const TCanSettings* GetCurrentSettings() const = 0;
    virtual int32_t GetChannelIndex() const = 0;
    virtual bool IsCurrentChannelOpen() const = 0;
    virtual bool IsMultiChannel() const = 0;
    // The parent of the grid's message boxes and of the transmit dialog.
    virtual QWidget* GetDialogParent() const = 0;
    // How the transmit dialog fills the data from signal values; empty when it cannot (no
    // signal database loaded).
    virtual TSignalFill GetSignalFill() const { return {}; }
};
