#pragma once

class TCanSendList;
struct TCanFrame;
struct TCanSettings;

// One channel as the transmit grid sends on it: its transmit list and settings (nullptr
// where the channel has none; no settings count as Standard identifiers) and whether it is
// open. The channel session is one; an adapter kind without a session hands out a view over
// its own objects.
class ITransmitChannel {
public:
    virtual ~ITransmitChannel() = default;
    virtual TCanSendList* ChannelSendList() = 0;
    virtual const TCanSettings* ChannelSettings() const = 0;
    virtual bool ChannelOpen() const = 0;
    // Sends `frame` once, now, in its own identifier format; false when the channel cannot
    // send it (it is not open, or the kind has no sending of its own).
    virtual bool ChannelSendNow(TCanFrame& frame) = 0;
};
