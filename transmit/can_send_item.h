#pragma once

#include "core/can_frame.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

// One entry of a transmit list: a frame, the rule by which it goes out (0 Single, 1 Periodic,
// 2 OnRequest), a caption and a counter of the frames sent. Converts to and from the one-line
// text form of the transmit-list file.
class TCanSendItem {
public:
    std::string Caption;
    TCanFrame Frame;
    int32_t SendType = 0;
    int32_t Period = 0; // ms, used by periodic entries
    std::atomic<int32_t> Count{0};
    bool Active = false;
    std::function<void(TCanFrame&)> OnSend;                          // installed by the list
    std::function<void(int32_t count, uint32_t tag)> OnCountChanged; // installed by the grid
    uint32_t Tag = 0;
    std::atomic<uint32_t> LastSendTime{0}; // tick read just after the last send
    // The sending passes said once that this entry cannot go out in the channel's mode;
    // cleared when the mode changes.
    bool UnsendableLogged = false;

    // The largest identifier of an 11-bit (standard) frame.
    static constexpr uint32_t MaxStandardId = 0x7FF;

    TCanSendItem() = default;
    TCanSendItem(const TCanSendItem&) = delete;
    TCanSendItem& operator=(const TCanSendItem&) = delete;

    std::string GetSendTypeName() const; // "Single", "Periodic", "OnRequest" or "Unknown"
    // Whether the frame can exist on the bus in the format it is sent in: a standard frame
    // holds an 11-bit identifier, so an identifier above 7FF (an entry made in Extended
    // mode) cannot go out while the channel is in Standard mode.
    bool IsSendable() const { return !Frame.IsStandard || Frame.Id <= MaxStandardId; }
    // Why the entry is not sendable, for the grid's tooltip and the log; empty when it is.
    //     "Identifier 1ABCDEF0 needs 29 bits: not sendable in Standard mode"
    std::string UnsendableReason() const;
    // Hands Frame to OnSend, stamps LastSendTime, counts and notifies. Does nothing at all
    // without OnSend, nor for an entry that is not sendable.
    void Send();
    void ResetCount();
    void SetPeriod(int32_t value); // values below 1 become 1
    // Copies Caption, Frame, SendType, Period and Active; not Count, LastSendTime, Tag or
    // the callbacks.
    void Assign(const TCanSendItem& source);

    // "type;period;active;id;request;dlc;data;caption;" with hexadecimal numbers.
    std::string ToText() const;
    // Fills the entry from a line of the text form; false when the line is no valid entry
    // (fields read before the fault stay changed). The caption is the rest of the line after
    // the data field's ";", less one trailing ";", so a caption may hold ";".
    bool FromText(const std::string& line);
};

// `text` as a caption may hold it, on one line of the transmit-list file: a line break (CR LF,
// CR or LF) and a tab become a blank, every other control character (below 0x20, and 0x7F)
// is taken out. Other bytes, UTF-8 sequences among them, stay as they are.
std::string OneLineCaption(const std::string& text);
