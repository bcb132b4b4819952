#include "engine/read_gather.h"
#include "engine/worker_threads.h"
#include "link/line_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The reader's stamps against a model of the line: packets that leave the adapter at known
// times, bytes that reach the host's buffer at a known rate, and a reader that reads as
// the engine's reader does (at once when it is not waiting, else after the wait its gather
// asks for, with the window chosen from the line clock), at several windows for a busy
// line.

namespace {

using namespace std::chrono_literals;
using Clock = TReadGather::Clock;

constexpr uint32_t Baud = 115200;
constexpr int64_t ByteNs = 10'000'000'000LL / Baud; // 86.8 us
constexpr std::size_t PacketBytes = 21;
constexpr std::size_t Chunk = TPelmoraThreadRead::ReadChunkSize; // the reader's buffer
constexpr int64_t PacketUs = static_cast<int64_t>(PacketBytes) * ByteNs / 1000; // 1.82 ms
constexpr int64_t WakeUs = 40; // from the first byte to the read, when the reader waits for it

platform::TArrivalTime At(int64_t us) {
    const int64_t base = 5'000'000'000LL; // microseconds: a tick far from 0
    platform::TArrivalTime time;
    time.Tick = static_cast<uint32_t>((base + us) / 1000);
    time.TickUs = static_cast<uint16_t>((base + us) % 1000);
    time.WallUs = 1'700'000'000'000'000LL + us;
    return time;
}

int64_t UsOf(const platform::TArrivalTime& time) {
    return time.WallUs - 1'700'000'000'000'000LL;
}

// One byte in the host's buffer from `ArrivesUs` on; `Ends` a packet that ended on the line
// at `TrueEndUs`.
struct TByte {
    int64_t ArrivesUs;
    bool Ends;
    int64_t TrueEndUs;
};

enum class TDelivery {
    Bytes,   // each byte as it leaves the line, as a serial port's driver hands them on
    Packets, // each packet whole once it has left the line, as a USB adapter may hand them
             // on (the simulator writes each whole as it starts: the same, one packet early)
};

// The bytes of packets starting on the line at `starts` (microseconds), each as long as
// the line takes for PacketBytes, delivered as `delivery` says.
std::vector<TByte> Line(const std::vector<int64_t>& starts, TDelivery delivery) {
    std::vector<TByte> bytes;
    for (int64_t start : starts) {
        for (std::size_t i = 0; i < PacketBytes; ++i) {
            const int64_t byteEnd = start + static_cast<int64_t>(i + 1) * ByteNs / 1000;
            const bool last = i + 1 == PacketBytes;
            bytes.push_back({delivery == TDelivery::Bytes ? byteEnd : start + PacketUs, last,
                             start + PacketUs});
        }
    }
    return bytes;
}

struct TStamped {
    int64_t StampUs;
    int64_t TrueEndUs;
    int64_t ReadUs;
};

// Reads `bytes` as the engine's reader does and returns every packet's stamp.
std::vector<TStamped> ReadAll(const std::vector<TByte>& bytes, const TGatherWindows& windows) {
    TLineClock clock;
    clock.SetLine(Baud, Chunk);
    TReadGather gather(windows.Quiet, Chunk);
    const Clock::time_point origin = Clock::now();
    std::vector<TStamped> stamped;
    std::size_t next = 0;
    int64_t now = 0;
    Clock::duration wait{};
    while (next < bytes.size()) {
        const bool gathered = wait > wait.zero();
        if (gathered)
            now += std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
        else if (bytes[next].ArrivesUs > now)
            now = bytes[next].ArrivesUs + WakeUs;
        std::size_t n = 0;
        while (next + n < bytes.size() && n < Chunk && bytes[next + n].ArrivesUs <= now)
            ++n;
        if (n > 0) {
            clock.BeginRead(At(now), n, gathered);
            for (std::size_t i = 0; i < n; ++i) {
                const TByte& byte = bytes[next + i];
                if (byte.Ends)
                    stamped.push_back({UsOf(clock.PacketEnd(i + 1)), byte.TrueEndUs, now});
            }
            next += n;
        }
        gather.SetWindow(windows.For(false, clock.BusyUs()));
        wait = gather.AfterRead(n, origin + std::chrono::microseconds(now));
        now += 30; // the reader's own work on the read
    }
    return stamped;
}

std::vector<int64_t> Every(int64_t stepUs, int count, int64_t fromUs = 1000) {
    std::vector<int64_t> starts;
    for (int i = 0; i < count; ++i)
        starts.push_back(fromUs + i * stepUs);
    return starts;
}

std::vector<int64_t> Joined(std::vector<int64_t> a, const std::vector<int64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct TCase {
    std::string Name;
    std::vector<int64_t> Starts;
    bool WholePacketsToo; // held to the bound also when packets come whole
};

// The worst difference, in microseconds, between the stamped and the true time from a
// packet to any packet of the 10 ms before it (neighbours and a periodic frame's previous
// instance alike); also checks that no stamp is later than its read or earlier than the one
// before.
int64_t WorstSpacingError(const std::vector<TStamped>& stamped, const std::string& where) {
    int64_t worst = 0;
    for (std::size_t i = 0; i < stamped.size(); ++i) {
        EXPECT_LE(stamped[i].StampUs, stamped[i].ReadUs) << where << ", packet " << i;
        if (i > 0) {
            EXPECT_GE(stamped[i].StampUs, stamped[i - 1].StampUs) << where << ", packet " << i;
        }
        for (std::size_t j = i; j-- > 0 && stamped[i].TrueEndUs - stamped[j].TrueEndUs <= 10'000;) {
            const int64_t off = (stamped[i].StampUs - stamped[j].StampUs) -
                                (stamped[i].TrueEndUs - stamped[j].TrueEndUs);
            worst = std::max(worst, off < 0 ? -off : off);
        }
    }
    return worst;
}

const std::vector<std::chrono::milliseconds> BusyWindows = {1ms, 4ms, 10ms, 20ms, 40ms};
static_assert(TPelmoraThreadRead::BusyGatherUs <= 40'000, "the reader's busy window is tested");

std::string Where(const std::string& name, std::chrono::milliseconds busyWindow,
                  TDelivery delivery) {
    return name + ", busy window " + std::to_string(busyWindow.count()) + " ms, " +
           (delivery == TDelivery::Bytes ? "bytes as they come" : "whole packets");
}

TGatherWindows Windows(std::chrono::milliseconds busyWindow) {
    return {1ms, std::min<std::chrono::milliseconds>(2ms, busyWindow), busyWindow};
}

} // namespace

// However long the reader lets packets gather on a busy line, the stamped time between two
// packets is the true one within 1 ms, on a line whose bytes come as they leave it and, for
// a periodic frame alone, a busy line and a gap, also when packets come whole.
TEST(LineClock, StampsKeepThePacketsSpacingAtAnyGatherWindow) {
    const int64_t afterStream = 1000 + 100 * PacketUs;
    const std::vector<TCase> cases = {
        {"a 10 ms periodic frame alone", Every(10'000, 60), true},
        {"a 20 ms periodic frame alone", Every(20'000, 40), true},
        {"back to back at the line's limit", Every(PacketUs, 400), true},
        {"back to back, a 30 ms gap, back to back",
         Joined(Every(PacketUs, 100), Every(PacketUs, 100, afterStream + 30'000)), true},
        {"a 10 ms periodic frame alone, then back to back",
         Joined(Every(10'000, 30), Every(PacketUs, 100, 1000 + 30 * 10'000)), true},
        {"2 ms apart", Every(2'000, 300), false},
        {"3 ms apart", Every(3'000, 300), false},
        {"back to back, then a 10 ms periodic frame alone",
         Joined(Every(PacketUs, 100), Every(10'000, 30, afterStream + 10'000)), false},
    };
    for (const auto busyWindow : BusyWindows) {
        for (const TCase& c : cases) {
            for (const TDelivery delivery : {TDelivery::Bytes, TDelivery::Packets}) {
                if (delivery == TDelivery::Packets && !c.WholePacketsToo)
                    continue;
                const std::string where = Where(c.Name, busyWindow, delivery);
                const std::vector<TStamped> stamped =
                    ReadAll(Line(c.Starts, delivery), Windows(busyWindow));
                ASSERT_EQ(stamped.size(), c.Starts.size()) << where;
                EXPECT_LE(WorstSpacingError(stamped, where), 1000) << where;
            }
        }
    }
}

// Packets that come whole tell less: a pause that falls within one wait, with packets on
// both sides of it, is placed somewhere in that wait. The error stays within the wait
// (the busy window) and the stamps within their reads.
TEST(LineClock, WholePacketsAroundAPauseWithinOneWaitStayWithinThatWait) {
    const int64_t afterStream = 1000 + 100 * PacketUs;
    const std::vector<TCase> cases = {
        {"2 ms apart", Every(2'000, 300), true},
        {"3 ms apart", Every(3'000, 300), true},
        {"back to back, then a 10 ms periodic frame alone",
         Joined(Every(PacketUs, 100), Every(10'000, 30, afterStream + 10'000)), true},
    };
    for (const auto busyWindow : BusyWindows) {
        for (const TCase& c : cases) {
            const std::string where = Where(c.Name, busyWindow, TDelivery::Packets);
            const std::vector<TStamped> stamped =
                ReadAll(Line(c.Starts, TDelivery::Packets), Windows(busyWindow));
            ASSERT_EQ(stamped.size(), c.Starts.size()) << where;
            EXPECT_LE(WorstSpacingError(stamped, where),
                      std::chrono::duration_cast<std::chrono::microseconds>(busyWindow).count())
                << where;
        }
    }
}

// A line that carries more bytes than its rate allows (a fast USB adapter, a pseudo-
// terminal without pacing) stamps every packet of a read with the read's time from then on;
// so does a clock that knows no line.
TEST(LineClock, ALineFasterThanItsRateStampsEachReadWithItsTime) {
    TLineClock clock;
    clock.SetLine(Baud, Chunk);
    clock.BeginRead(At(0), 21, false);
    EXPECT_EQ(UsOf(clock.PacketEnd(21)), 0);
    EXPECT_TRUE(clock.IsPaced());
    // 4 packets a millisecond after the read before: a paced line carries 11.
    clock.BeginRead(At(1000), 84, false);
    EXPECT_FALSE(clock.IsPaced());
    for (std::size_t end : {21, 42, 63, 84})
        EXPECT_EQ(UsOf(clock.PacketEnd(end)), 1000) << end;
    // It stays so, even for reads the line could have carried.
    clock.BeginRead(At(20'000), 42, true);
    EXPECT_EQ(UsOf(clock.PacketEnd(21)), 20'000);
    // Until a new session.
    clock.Reset();
    clock.BeginRead(At(30'000), 21, false);
    clock.BeginRead(At(40'000), 42, false);
    EXPECT_TRUE(clock.IsPaced());
    EXPECT_EQ(UsOf(clock.PacketEnd(21)), 40'000 - PacketUs);

    TLineClock noLine;
    noLine.BeginRead(At(5000), 42, true);
    EXPECT_EQ(UsOf(noLine.PacketEnd(21)), 5000);
    EXPECT_EQ(UsOf(noLine.PacketEnd(42)), 5000);
}

// Bytes that waited behind a full buffer (the reader fell behind) came before the read that
// takes them: such reads do not count as a line faster than its rate.
TEST(LineClock, ReadsThatCatchUpAfterAFullBufferKeepTheLinePaced) {
    TLineClock clock;
    clock.SetLine(Baud, 256); // a buffer of 256 bytes
    clock.BeginRead(At(0), 21, false);
    clock.PacketEnd(21);
    // 50 ms without a read: 576 bytes waited, taken in three reads.
    clock.BeginRead(At(50'000), 256, false);
    clock.BeginRead(At(50'100), 256, false);
    clock.BeginRead(At(50'200), 64, false);
    EXPECT_TRUE(clock.IsPaced());
}
