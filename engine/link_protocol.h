#pragma once

#include "core/can_frame.h"
#include "link/line_clock.h"
#include "link/link_counters.h"
#include "link/wire_packets.h"
#include "platform/tick.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// An answer of the adapter to a command of the opening sequence: a Pelmora service packet
// (its identifier) or an slcan answer line (its text).
struct TLinkReply {
    uint32_t Id = 0;
    std::string Text;
    bool Refused = false; // slcan: BEL
    std::string LogLine;  // written to the channel's log as the reply arrives, when not empty
};

// What an opening or closing sequence does with the line, on the thread that runs it.
class TLinkExchange {
public:
    using TReplyMatch = std::function<bool(const TLinkReply&)>;

    virtual ~TLinkExchange() = default;
    // Writes `bytes` in one blocking write. `awaited` picks the reply the next WaitReply
    // waits for (none: no reply is awaited); it is armed before the write, so a reply that
    // comes at once still counts. 0 or the errno of the failed write (logged).
    virtual int Write(std::string_view bytes, TReplyMatch awaited) = 0;
    // Waits at most `timeoutMs` for the awaited reply; false (and the two wait lines in the
    // log) when none came.
    virtual bool WaitReply(uint32_t timeoutMs, TLinkReply* reply = nullptr) = 0;
    virtual void Log(const std::string& line) = 0;
};

// How an opening sequence ended.
struct TOpeningResult {
    bool Succeeded = false;
    // Why it failed, in the user's words, below "Adapter initialization failed"; empty when
    // the adapter did not answer the first command.
    std::string Reason;
    bool RateUnanswered = false; // it succeeded, but the bit rate was not confirmed
};

// A handler slot that another thread may replace while the reader thread calls it: once Set
// returns, the previous handler is never called again (a call under way is waited for).
template <class Value> class TGuardedHandler {
public:
    using Handler = std::function<void(const Value&)>;

    void Set(Handler handler) {
        {
            std::lock_guard guard(Lock);
            std::swap(Current, handler);
        }
        // The old handler is destroyed here, outside the lock.
    }
    void operator()(const Value& value) {
        std::lock_guard guard(Lock);
        if (Current)
            Current(value);
    }

private:
    std::mutex Lock;
    Handler Current;
};

// What differs between adapter kinds on the serial line: how a frame becomes bytes, how the
// bytes from the adapter become frames, answers and counters, the opening and closing
// sequences with their timeouts and texts, and the bit rates the adapter takes. The engine
// of the channel (threads, send lanes, trace, listeners) is the same for every kind.
//
// Threads: PushByte and everything it calls on the reader thread; EncodeFrame and the poll
// on the send thread; RunOpening on the initialisation thread; Counters on any thread.
class TLinkProtocol {
public:
    using FrameHandler = std::function<void(const TCanFrame&)>;
    using ReplyHandler = std::function<void(const TLinkReply&)>;

    virtual ~TLinkProtocol() = default;

    // The decoded frames; the frame passed is valid during the call only.
    virtual void SetOnFrame(FrameHandler handler) = 0;
    // The adapter's answers, while an opening or the send thread listens for them.
    virtual void SetOnReply(ReplyHandler handler) = 0;
    // Forgets a partly received packet or line. Called while no reader runs.
    virtual void Reset() = 0;
    // The host's time of the read whose `bytes` bytes PushByte is fed next (`gathered`: it
    // followed a wait in which bytes gathered): the frames they complete are stamped by the
    // line's clock from it (or, for an adapter with time stamps of its own, by its clock).
    virtual void BeginRead(const platform::TArrivalTime& time, std::size_t bytes = 0,
                           bool gathered = false) {
        Clock.BeginRead(time, bytes, gathered);
        Fed = 0;
    }
    // The clock that stamps received frames; the reader sets its line.
    virtual TLineClock& LineClock() { return Clock; }
    // Feeds one byte from the port; true when it completed a packet or line.
    virtual bool PushByte(uint8_t byte) = 0;
    virtual TLinkCounters Counters() const = 0;

    // The bytes that send `frame` (replacing `out`'s contents); the identifier format follows
    // the channel's Mode or, with TFrameFormat::FromFrame, the frame's IsStandard.
    virtual void EncodeFrame(const TCanFrame& frame, const TCanSettings& settings,
                             TFrameFormat format, std::string& out) const = 0;

    // The commands that open the channel at `settings`' bit rate, with their waits.
    virtual TOpeningResult RunOpening(TLinkExchange& exchange, const TCanSettings& settings) = 0;
    // The longest the engine waits for RunOpening.
    virtual uint32_t OpeningLimitMs() const = 0;
    // Written by the send thread as the channel closes; empty for none.
    virtual std::string ClosingBytes() const { return {}; }
    // Written by the send thread every PollIntervalMs while the channel runs (0: never).
    virtual uint32_t PollIntervalMs() const { return 0; }
    virtual std::string PollBytes() const { return {}; }

    // The bit rates the adapter takes, bit/s; empty: any.
    virtual std::vector<int32_t> RateList() const { return {}; }

protected:
    // Reader thread only: the stamps, and the bytes fed since BeginRead (PushByte counts).
    TLineClock Clock;
    std::size_t Fed = 0;
};

// The protocol of an adapter kind by its name: "pelmora" or "slcan" (any letter case);
// nullptr for another name.
std::unique_ptr<TLinkProtocol> MakeLinkProtocol(std::string_view name);
