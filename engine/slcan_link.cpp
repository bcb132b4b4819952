/*
 * Turns an slcan adapter's byte stream into frames, replies and counts, and opens the adapter's
 * channel with a fixed sequence of commands. PushByte runs on the reader thread and routes each
 * completed line; RunOpening runs on the opening thread and sends one command at a time through
 * the exchange it is given. The two meet in the reply handler: a line handed to OnReply can end
 * the wait of the command in progress. The opening also sets TimeStamps, which decides how
 * PushByte times later frames.
 */
#include "engine/slcan_link.h"

#include "platform/tick.h"

#include <iterator>

namespace {

constexpr uint8_t ErrorFlags = slcan::StatusErrorWarning | slcan::StatusErrorPassive |
                               slcan::StatusArbitrationLost | slcan::StatusBusError;
constexpr uint8_t OverrunFlags = slcan::StatusReceiveFull | slcan::StatusDataOverrun;

// The answer of one command, or why there was none.
enum class TAnswered { Ok, Refused, Silent };

// The filter goes in together with the write, so an answer that comes right after the bytes is
// already matched. A failed write returns Silent without waiting. On Refused the reply is filled
// in too; on Silent it is left untouched.
TAnswered Command(TLinkExchange& exchange, const std::string& command, uint32_t waitMs,
                  TLinkReply* reply = nullptr) {
    // Only a frame's acknowledgement (z, Z) is no answer to a command.
    auto awaited = [](const TLinkReply& answer) {
        return answer.Text != "z" && answer.Text != "Z";
    };
    if (exchange.Write(command + "\r", awaited) != 0)
        return TAnswered::Silent;
    TLinkReply answer;
    if (!exchange.WaitReply(waitMs, &answer))
        return TAnswered::Silent;
    if (reply)
        *reply = answer;
    return answer.Refused ? TAnswered::Refused : TAnswered::Ok;
}

std::string SilentText(const std::string& command, uint32_t waitMs) {
    return "The adapter did not answer \"" + command + "\" within " + std::to_string(waitMs) +
           " ms.";
}

} // namespace

uint32_t TSlcanStampClock::ToTick(uint16_t stamp, uint32_t hostTick) {
    if (Anchored) {
        // Adding the period first keeps the difference from going negative when the stamp wraps:
        // from 59990 to 15 gives (15 + 60000 - 59990) % 60000 = 25 ms.
        const uint32_t elapsed =
            (stamp + slcan::TimeStampPeriodMs - LastStamp) % slcan::TimeStampPeriodMs;
        Tick += elapsed;
        // The signed difference stays right when the 32-bit tick wraps: Tick 5 against hostTick
        // 0xFFFFFFFE is 7 ahead.
        const int32_t ahead = static_cast<int32_t>(Tick - hostTick);
        if (ahead > 0)
            Tick = hostTick;
        else if (-ahead > static_cast<int32_t>(MaxLagMs))
            Anchored = false;
    }
    // Taken for the first stamp and also when the lag test above has just dropped the anchor, so
    // the same call anchors again.
    if (!Anchored) {
        Anchored = true;
        Tick = hostTick;
    }
    LastStamp = stamp;
    return Tick;
}

void TSlcanLink::Reset() {
    Reader.Reset();
    StampClock.Reset();
}

bool TSlcanLink::PushByte(uint8_t byte) {
    using TKind = slcan::TAnswer::TKind;
    // Counted before the line is complete, so PacketEnd gets a position that includes the line's
    // last byte.
    ++Fed;
    if (!Reader.Push(byte, Answer))
        return false;
    Lines.fetch_add(1, std::memory_order_relaxed);
    switch (Answer.Kind) {
    case TKind::Frame: {
        const platform::TArrivalTime host = Clock.PacketEnd(Fed);
        if (Answer.HasTimeStamp && TimeStamps.load()) {
            // The adapter's millisecond on the host's clocks: the wall clock moves with it.
            const uint32_t tick = StampClock.ToTick(Answer.TimeStamp, host.Tick);
            // The signed cast keeps a tick behind the host negative: 3 ms behind with TickUs 400
            // gives -3000 - 400 = -3400 us.
            const int64_t shiftUs =
                static_cast<int64_t>(static_cast<int32_t>(tick - host.Tick)) * 1000 - host.TickUs;
            Answer.Frame.SetTime(tick, 0, host.WallUs + shiftUs);
        } else {
            Answer.Frame.SetTime(host.Tick, host.TickUs, host.WallUs);
        }
        OnFrame(Answer.Frame);
        return true;
    }
    // Counted but not passed to OnReply, so an unrecognised line cannot end a command's wait.
    case TKind::Unknown:
        Unknown.fetch_add(1, std::memory_order_relaxed);
        return true;
    case TKind::Status:
        CountStatus(Answer.Flags);
        break;
    default:
        break;
    }
    TLinkReply reply;
    reply.Text = Answer.Text;
    reply.Refused = Answer.Kind == TKind::Error;
    OnReply(reply);
    return true;
}

// One status answer adds at most one to each counter, however many flags of that group it has set.
void TSlcanLink::CountStatus(uint8_t flags) {
    if (flags & ErrorFlags)
        Errors.fetch_add(1, std::memory_order_relaxed);
    if (flags & OverrunFlags)
        Overruns.fetch_add(1, std::memory_order_relaxed);
}

TLinkCounters TSlcanLink::Counters() const {
    TLinkCounters counters;
    counters.Packets = Lines.load(std::memory_order_relaxed);
    counters.ChecksumErrors = Unknown.load(std::memory_order_relaxed);
    counters.AdapterErrors = Errors.load(std::memory_order_relaxed);
    counters.AdapterOverruns = Overruns.load(std::memory_order_relaxed);
    return counters;
}

void TSlcanLink::EncodeFrame(const TCanFrame& frame, const TCanSettings& settings,
                             TFrameFormat format, std::string& out) const {
    TCanFrame sent = frame;
    if (format == TFrameFormat::ChannelMode)
        sent.IsStandard = settings.Mode.load() == 0;
    // The send thread passes the same string for every frame, and the command is appended to it.
    out.clear();
    slcan::AppendSendCommand(sent, out);
}

std::vector<int32_t> TSlcanLink::RateList() const {
    return {std::begin(slcan::Rates), std::end(slcan::Rates)};
}

TOpeningResult TSlcanLink::RunOpening(TLinkExchange& exchange, const TCanSettings& settings) {
    TOpeningResult result;
    const int32_t rate = settings.Rate.load();
    int rateIndex = -1;
    // The index found here becomes the digit of the S command, so the order of Rates matters:
    // 1000000 at index 8 is sent as "S8".
    for (int i = 0; i < static_cast<int>(std::size(slcan::Rates)); ++i)
        if (slcan::Rates[i] == rate)
            rateIndex = i;
    if (rateIndex < 0) {
        result.Reason = "slcan adapters offer no bit rate of " + std::to_string(rate) +
                        " bit/s (S0..S8: 10000 to 1000000).";
        return result;
    }

    // C first: an adapter left open by another program takes no S. A closed one may
    // answer BEL; only silence counts.
    if (Command(exchange, "C", AnswerWaitMs) == TAnswered::Silent) {
        result.Reason = SilentText("C", AnswerWaitMs);
        return result;
    }
    TLinkReply version;
    if (Command(exchange, "V", AnswerWaitMs, &version) == TAnswered::Ok)
        exchange.Log("** slcan adapter version " + version.Text);
    else
        exchange.Log("** slcan adapter without version (V)");

    const std::string setRate = "S" + std::to_string(rateIndex);
    switch (Command(exchange, setRate, AnswerWaitMs)) {
    case TAnswered::Ok:
        break;
    case TAnswered::Refused:
        result.Reason = "The adapter refused the bit rate " + std::to_string(rate) + " bit/s (\"" +
                        setRate + "\").";
        return result;
    case TAnswered::Silent:
        result.Reason = SilentText(setRate, AnswerWaitMs);
        return result;
    }

    // A refusal or silence only selects host time. The choice is stored before O, so it is in
    // place when the channel opens.
    const bool stamps = Command(exchange, "Z1", AnswerWaitMs) == TAnswered::Ok;
    TimeStamps = stamps;
    exchange.Log(stamps ? "** slcan time stamps from the adapter (Z1)"
                        : "** slcan time stamps from the host (the adapter took no Z1)");

    switch (Command(exchange, "O", OpenWaitMs)) {
    case TAnswered::Ok:
        result.Succeeded = true;
        return result;
    case TAnswered::Refused:
        result.Reason = "The adapter refused to open the channel (\"O\").";
        return result;
    case TAnswered::Silent:
        result.Reason = SilentText("O", OpenWaitMs);
        return result;
    }
    return result;
}
