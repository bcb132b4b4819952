#pragma once

#include "engine/link_protocol.h"
#include "link/slcan_protocol.h"

#include <atomic>

// Turns the adapter's time stamps (milliseconds modulo 60000) into ticks of the host's
// clock: the first stamped frame is anchored at the host's tick, later ones follow the
// adapter's spacing. A stamp is never ahead of the host's tick (an adapter clock running
// fast is pulled back), and one more than MaxLagMs behind it (after a silence longer than
// the stamp's period, or an adapter reset) anchors anew. Reader thread only.
class TSlcanStampClock {
public:
    static constexpr uint32_t MaxLagMs = 1000;

    uint32_t ToTick(uint16_t stamp, uint32_t hostTick);
    void Reset() { Anchored = false; }

private:
    bool Anchored = false;
    uint16_t LastStamp = 0;
    uint32_t Tick = 0; // the tick of the last stamp
};

// The slcan (LAWICEL) lines of CANable, CANtact, USBtin, CANUSB and their kin. Opening:
// C (whatever state the adapter is in), V (its version, to the log), S0..S8 for the bit
// rate, Z1 (time stamps, where the adapter has them), O. A BEL answer to S or O, or no
// answer within the wait, fails the opening with a line saying which command and why.
// Closing: C. While open the send thread asks for the status flags (F) every PollMs; they
// are counted as adapter errors and overruns.
class TSlcanLink : public TLinkProtocol {
public:
    static constexpr uint32_t AnswerWaitMs = 1000;
    // O: a gateway in front of another adapter opens that one first.
    static constexpr uint32_t OpenWaitMs = 5000;
    static constexpr uint32_t PollMs = 1000;

    void SetOnFrame(FrameHandler handler) override { OnFrame.Set(std::move(handler)); }
    void SetOnReply(ReplyHandler handler) override { OnReply.Set(std::move(handler)); }
    void Reset() override;
    bool PushByte(uint8_t byte) override;
    TLinkCounters Counters() const override;
    void EncodeFrame(const TCanFrame& frame, const TCanSettings& settings, TFrameFormat format,
                     std::string& out) const override;
    TOpeningResult RunOpening(TLinkExchange& exchange, const TCanSettings& settings) override;
    uint32_t OpeningLimitMs() const override { return 4 * AnswerWaitMs + OpenWaitMs + 1000; }
    std::string ClosingBytes() const override { return "C\r"; }
    uint32_t PollIntervalMs() const override { return PollMs; }
    std::string PollBytes() const override { return "F\r"; }
    std::vector<int32_t> RateList() const override;

private:
    void CountStatus(uint8_t flags);

    slcan::TAnswerReader Reader; // reader thread only
    slcan::TAnswer Answer;       // reader thread only
    TSlcanStampClock StampClock; // reader thread only
    TGuardedHandler<TCanFrame> OnFrame;
    TGuardedHandler<TLinkReply> OnReply;
    std::atomic<bool> TimeStamps{false};
    std::atomic<uint64_t> Lines{0};
    std::atomic<uint64_t> Unknown{0};
    std::atomic<uint64_t> Errors{0};
    std::atomic<uint64_t> Overruns{0};
};
