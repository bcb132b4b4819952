#pragma once

#include "core/can_frame.h"
#include "core/send_slot.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// How an entry hands its frame over. From a periodic pass it brings the entry's slot: the
// frame may wait behind others, never more than one of this entry at a time.
struct TSendRequest {
    std::shared_ptr<TSendSlot> PeriodicSlot; // null: sent by hand or as an answer
};
// true: the frame was taken (it will go out); false: refused, not sent.
using TSendHandler = std::function<bool(TCanFrame&, const TSendRequest&)>;

// One entry of a transmit list: a frame, the rule by which it goes out (0 Single, 1 Periodic,
// 2 OnRequest), a caption and a counter of the frames sent. Converts to and from the one-line
// text form of the transmit-list file.
class TCanSendItem {
public:
    // The values of SendType, as the transmit-list file holds them.
    static constexpr int32_t TypeSingle = 0;
    static constexpr int32_t TypePeriodic = 1;
    static constexpr int32_t TypeOnRequest = 2;

    std::string Caption;
    TCanFrame Frame;
    int32_t SendType = TypeSingle;
    int32_t Period = 0; // ms, used by periodic entries
    std::atomic<int32_t> Count{0};
    // Periodic sends left out: the entry's previous frame still waited, or the channel
    // refused it. Neither sent nor counted in Count.
    std::atomic<int32_t> Skipped{0};
    bool Active = false;
    TSendHandler OnSend;                                             // installed by the list
    std::function<void(int32_t count, uint32_t tag)> OnCountChanged; // installed by the grid
    uint32_t Tag = 0;
    std::atomic<uint32_t> LastSendTime{0}; // tick read just after the last send
    // The sending passes said once that this entry cannot go out in the channel's mode;
    // cleared when the mode changes.
    bool UnsendableLogged = false;

    // The largest identifier of an 11-bit (standard) frame.
    static constexpr uint32_t MaxStandardId = ::MaxStandardId;
    // Taken while a periodic frame of this entry waits to be written.
    const std::shared_ptr<TSendSlot> Slot = std::make_shared<TSendSlot>();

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
    // Hands Frame to OnSend; when it is taken, stamps LastSendTime, counts and notifies.
    // Does nothing at all without OnSend, nor for an entry that is not sendable. true: taken.
    bool Send();
    // The periodic pass's send: while the entry's previous frame still waits to be written,
    // or when OnSend refuses, the send is skipped (Skipped counts it, LastSendTime is
    // stamped so that the next try is a period later); otherwise as Send.
    void SendPeriodic();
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
    // The same, saying in `note` why the line is no entry (false), or what reading it
    // changed (true; empty when the entry writes back what the line means), for example
    //     "the type \"7\" is not 0, 1 or 2"
    //     "data byte 2 \"0G\" is not hexadecimal: read as 00"
    bool FromText(const std::string& line, std::string& note);
};

// `text` as a caption may hold it, on one line of the transmit-list file: a line break (CR LF,
// CR or LF) and a tab become a blank, every other control character (below 0x20, and 0x7F)
// is taken out. Other bytes, UTF-8 sequences among them, stay as they are.
std::string OneLineCaption(const std::string& text);
