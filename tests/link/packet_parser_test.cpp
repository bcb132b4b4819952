#include "link/packet_parser.h"
#include "link/wire_packets.h"

#include "link_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// A packet with a payload given byte by byte, checksum and stuffing as the wire wants.
std::vector<uint8_t> Wire(const std::array<uint8_t, 16>& payload) {
    struct Raw : TPelmoraPacketCustom {
        std::array<uint8_t, 16> Fill{};
        void FillPayload() override { Payload = Fill; }
    } raw;
    raw.Fill = payload;
    raw.Encode();
    return {raw.Bytes.begin(), raw.Bytes.begin() + raw.GetSize()};
}

std::vector<uint8_t> Wire(const TPelmoraPacketCustom& packet) {
    return {packet.Bytes.begin(), packet.Bytes.begin() + packet.GetSize()};
}

// Payload: id 0x00000123 (or `id`), data, dlc, kind, format, type.
std::array<uint8_t, 16> Payload(uint8_t kind, uint8_t format, uint8_t type, uint8_t dlc = 2,
                                uint32_t id = 0x123) {
    return {static_cast<uint8_t>(id),
            static_cast<uint8_t>(id >> 8),
            static_cast<uint8_t>(id >> 16),
            static_cast<uint8_t>(id >> 24),
            0x11,
            0x22,
            0,
            0,
            0,
            0,
            0,
            0,
            dlc,
            kind,
            format,
            type};
}

std::string Describe(char route, const TCanFrame& f) {
    char head[64];
    std::snprintf(head, sizeof head, "%c %08X dlc=%d std=%d req=%d ", route, f.Id, f.Dlc,
                  f.IsStandard ? 1 : 0, f.IsRequest ? 1 : 0);
    return head + ToHex(f.Data.data(), 8);
}

// Records every callback in order.
struct Recorder {
    std::vector<std::string> Events;
    void Attach(TPelmoraPacketParser& parser) {
        parser.SetOnFrame([this](const TCanFrame& f) { Events.push_back(Describe('F', f)); });
        parser.SetOnServiceFrame(
            [this](const TCanFrame& f) { Events.push_back(Describe('S', f)); });
    }
};

struct Piece {
    std::vector<uint8_t> Bytes;
    const char* Event; // the callback this piece's last byte must produce; nullptr: none
};

struct StreamCase {
    const char* Name;
    std::vector<Piece> Pieces;
    uint64_t ChecksumErrors = 0;
};

std::vector<uint8_t> With(std::vector<uint8_t> bytes, std::size_t index, uint8_t value) {
    bytes[index] = value;
    return bytes;
}

std::vector<uint8_t> Without(std::vector<uint8_t> bytes, std::size_t index) {
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(index));
    return bytes;
}

const std::vector<uint8_t> kFrame123 =
    Hex("AA AA 23 01 00 00 11 22 00 00 00 00 00 00 02 00 00 00 59 55 55");
const char* const kEvent123 = "F 00000123 dlc=2 std=1 req=0 11 22 00 00 00 00 00 00";
const std::vector<uint8_t> kFrameAA =
    Hex("AA AA A5 AA 00 00 00 A5 A5 00 00 00 00 00 00 00 01 00 00 00 50 55 55");
const char* const kEventAA = "F 000000AA dlc=1 std=1 req=0 A5 00 00 00 00 00 00 00";

} // namespace

TEST(PacketBuffer, EscapeStoresTheNextByteLiterally) {
    TPelmoraPacketBuffer buffer;
    // A5 alone stores nothing; A5 A5 stores A5; A5 x stores x, whatever x is.
    const auto stream =
        Hex("A5 A5 A5 55 A5 AA A5 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12");
    std::vector<bool> full;
    for (uint8_t b : stream)
        full.push_back(buffer.PutByte(b));
    EXPECT_TRUE(buffer.IsFull());
    EXPECT_FALSE(full[full.size() - 2]); // 20 bytes stored
    EXPECT_TRUE(full.back());
    std::array<uint8_t, 21> w;
    buffer.ReadWindow(w);
    EXPECT_EQ(ToHex(w.data(), w.size()),
              "A5 55 AA 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12");
    // Sliding: the oldest byte drops out.
    EXPECT_TRUE(buffer.PutByte(0x13));
    buffer.ReadWindow(w);
    EXPECT_EQ(ToHex(w.data(), w.size()),
              "55 AA 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13");
    buffer.Reset();
    EXPECT_FALSE(buffer.IsFull());
}

TEST(PacketParser, StreamsProduceTheirCallbacks) {
    const StreamCase cases[] = {
        {"stray bytes before a packet",
         {{Hex("01 AA 55 55 AA 00"), nullptr}, {kFrame123, kEvent123}}},
        {"wrong checksum, then a good packet",
         {{With(kFrame123, 18, 0x58), nullptr}, {kFrame123, kEvent123}},
         1},
        {"wrong header, then a good packet",
         {{With(kFrame123, 1, 0xAB), nullptr}, {kFrame123, kEvent123}}},
        {"wrong trailer, then a good packet",
         {{With(kFrame123, 20, 0x56), nullptr}, {kFrame123, kEvent123}}},
        {"cut packet, then a good packet",
         {{Without(kFrame123, 10), nullptr}, {kFrame123, kEvent123}}},
        {"two packets back to back", {{kFrame123, kEvent123}, {kFrameAA, kEventAA}}},
        {"stuffed checksum",
         {{Hex("AA AA 50 00 00 00 00 00 00 00 00 00 00 00 05 00 00 00 A5 55 55 55"),
           "F 00000050 dlc=5 std=1 req=0 00 00 00 00 00 00 00 00"}}},
        {"stray escape before the header", {{Hex("A5"), nullptr}, {kFrame123, kEvent123}}},
        {"escape lost inside a packet", {{Without(kFrameAA, 7), nullptr}, {kFrame123, kEvent123}}},
        {"every payload byte and the checksum stuffed",
         {{Hex("AA AA A5 AA A5 55 A5 55 A5 55 A5 55 A5 55 A5 55 A5 55 A5 55 A5 55 A5 55 A5 55 A5 "
               "55 "
               "A5 55 A5 55 A5 55 A5 A5 55 55"),
           "F 555555AA dlc=85 std=0 req=0 55 55 55 55 55 55 55 55"}}},
        {"kind FF is a service packet",
         {{Wire(Payload(0xFF, 0, 0)), "S 00000123 dlc=2 std=1 req=0 11 22 00 00 00 00 00 00"}}},
        {"kinds other than FF are CAN frames",
         {{Wire(Payload(0x00, 0, 0)), "F 00000123 dlc=2 std=1 req=0 11 22 00 00 00 00 00 00"},
          {Wire(Payload(0x01, 0, 0)), "F 00000123 dlc=2 std=1 req=0 11 22 00 00 00 00 00 00"},
          {Wire(Payload(0xFE, 0, 0)), "F 00000123 dlc=2 std=1 req=0 11 22 00 00 00 00 00 00"}}},
        {"format and type flags",
         {{Wire(Payload(0, 1, 1)), "F 00000123 dlc=2 std=0 req=1 11 22 00 00 00 00 00 00"},
          {Wire(Payload(0, 2, 2)), "F 00000123 dlc=2 std=0 req=0 11 22 00 00 00 00 00 00"},
          {Wire(Payload(0, 0xFF, 0xFF)), "F 00000123 dlc=2 std=0 req=0 11 22 00 00 00 00 00 00"},
          {Wire(Payload(0xFF, 0, 1)), "S 00000123 dlc=2 std=1 req=1 11 22 00 00 00 00 00 00"}}},
        {"length byte above 8 reaches the frame",
         {{Wire(Payload(0, 0, 0, 0xC8)),
           "F 00000123 dlc=200 std=1 req=0 11 22 00 00 00 00 00 00"}}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TPelmoraPacketParser parser;
        Recorder recorder;
        recorder.Attach(parser);
        std::vector<std::string> expected;
        uint64_t packets = 0;
        for (const auto& piece : c.Pieces) {
            for (std::size_t i = 0; i < piece.Bytes.size(); ++i) {
                bool last = i + 1 == piece.Bytes.size();
                EXPECT_EQ(parser.PushByte(piece.Bytes[i]), last && piece.Event != nullptr)
                    << "byte " << i << " of " << ToHex(piece.Bytes);
            }
            if (piece.Event) {
                expected.push_back(piece.Event);
                ++packets;
            }
        }
        EXPECT_EQ(recorder.Events, expected);
        EXPECT_EQ(parser.GetPacketCount(), packets);
        EXPECT_EQ(parser.GetChecksumErrorCount(), c.ChecksumErrors);
    }
}

// The reader thread counts while another thread takes snapshots. The stream alternates a
// good packet and one with a wrong checksum, so in any one moment the packet count is the
// error count or one more; a snapshot mixing two moments breaks that.
TEST(PacketParser, CountersAreSnapshotsOfOneMoment) {
    TPelmoraPacketParser parser;
    std::vector<uint8_t> pair = kFrame123;
    const auto broken = With(kFrame123, 18, 0x58);
    pair.insert(pair.end(), broken.begin(), broken.end());
    constexpr uint64_t kPairs = 300000;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        for (uint64_t i = 0; i < kPairs; ++i)
            for (uint8_t b : pair)
                parser.PushByte(b);
        done = true;
    });

    uint64_t snapshots = 0;
    uint64_t mixed = 0;
    uint64_t backwards = 0;
    TPelmoraLinkCounters last;
    while (!done.load()) {
        const TPelmoraLinkCounters now = parser.GetCounters();
        if (now.Packets < now.ChecksumErrors || now.Packets > now.ChecksumErrors + 1)
            ++mixed;
        if (now.Packets < last.Packets || now.ChecksumErrors < last.ChecksumErrors)
            ++backwards;
        last = now;
        ++snapshots;
    }
    reader.join();
    EXPECT_EQ(mixed, 0u) << "of " << snapshots << " snapshots";
    EXPECT_EQ(backwards, 0u);
    const TPelmoraLinkCounters end = parser.GetCounters();
    EXPECT_EQ(end.Packets, kPairs);
    EXPECT_EQ(end.ChecksumErrors, kPairs);
    EXPECT_EQ(parser.GetPacketCount(), kPairs);
    EXPECT_EQ(parser.GetChecksumErrorCount(), kPairs);
}

TEST(PacketParser, PacketWithoutHandlerIsConsumed) {
    TPelmoraPacketParser parser;
    const auto service = Wire(TPelmoraPacketInit());
    std::vector<uint8_t> stream = kFrame123;
    stream.insert(stream.end(), service.begin(), service.end());
    int completed = 0;
    for (uint8_t b : stream)
        completed += parser.PushByte(b) ? 1 : 0;
    EXPECT_EQ(completed, 2);
    EXPECT_EQ(parser.GetPacketCount(), 2u);

    // The ring was reset: the next packet is recognised on its own last byte, once.
    Recorder recorder;
    recorder.Attach(parser);
    for (std::size_t i = 0; i < kFrame123.size(); ++i)
        EXPECT_EQ(parser.PushByte(kFrame123[i]), i + 1 == kFrame123.size());
    EXPECT_EQ(recorder.Events, std::vector<std::string>{kEvent123});
}

TEST(PacketParser, ResetForgetsAPartialPacket) {
    TPelmoraPacketParser parser;
    Recorder recorder;
    recorder.Attach(parser);
    for (std::size_t i = 0; i < 10; ++i)
        parser.PushByte(kFrame123[i]);
    parser.Reset();
    for (std::size_t i = 10; i < kFrame123.size(); ++i)
        EXPECT_FALSE(parser.PushByte(kFrame123[i]));
    EXPECT_TRUE(recorder.Events.empty());
}

TEST(PacketParser, RandomFramesSurviveNoiseInOrder) {
    std::mt19937 rng(20240601);
    auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    const uint8_t framing[3] = {0xA5, 0xAA, 0x55};
    auto randomByte = [&] { return pick(2) ? framing[pick(3)] : static_cast<uint8_t>(rng()); };
    auto quietByte = [&] { // never a framing value
        uint8_t b;
        do
            b = static_cast<uint8_t>(rng());
        while (TPelmoraPacketCustom::NeedsEscape(b));
        return b;
    };

    std::vector<uint8_t> stream;
    std::vector<std::string> expected;
    uint64_t brokenPackets = 0;
    constexpr int kPackets = 5000;
    for (int n = 0; n < kPackets; ++n) {
        // Line noise that cannot form a packet with its neighbours: quiet bytes, loose
        // trailers, a lone header byte, now and then a whole packet with a wrong checksum.
        int noise = static_cast<int>(pick(24));
        for (int i = 0; i < noise; ++i) {
            switch (pick(8)) {
            case 0:
                stream.push_back(0x55);
                stream.push_back(0x55);
                break;
            case 1:
                stream.push_back(0xAA);
                stream.push_back(quietByte());
                break;
            default:
                stream.push_back(quietByte());
            }
        }
        if (pick(10) == 0) {
            std::array<uint8_t, 16> payload;
            uint8_t sum = 0;
            for (auto& b : payload)
                sum = static_cast<uint8_t>(sum + (b = quietByte()));
            uint8_t wrong;
            do
                wrong = quietByte();
            while (wrong == sum);
            stream.push_back(0xAA);
            stream.push_back(0xAA);
            stream.insert(stream.end(), payload.begin(), payload.end());
            stream.push_back(wrong);
            stream.push_back(0x55);
            stream.push_back(0x55);
            ++brokenPackets;
        }

        TCanFrame frame;
        frame.Id = pick(3) ? (static_cast<uint32_t>(randomByte()) | randomByte() << 8 |
                              randomByte() << 16 | static_cast<uint32_t>(randomByte()) << 24)
                           : static_cast<uint32_t>(rng());
        frame.Dlc = static_cast<int32_t>(pick(9));
        for (auto& b : frame.Data)
            b = randomByte();
        frame.IsRequest = pick(4) == 0;
        TCanSettings settings;
        settings.Mode = static_cast<uint8_t>(pick(2));
        frame.IsStandard = settings.Mode == 0;
        if (pick(10) == 0) {
            TPelmoraPacketCustom service; // a reply as the adapter sends it
            service.Id = frame.Id;
            service.Data = frame.Data;
            service.Dlc = static_cast<uint8_t>(frame.Dlc);
            service.IsService = true;
            service.IsExtended = !frame.IsStandard;
            service.IsRequest = frame.IsRequest;
            service.Encode();
            auto bytes = Wire(service);
            stream.insert(stream.end(), bytes.begin(), bytes.end());
            expected.push_back(Describe('S', frame));
        } else {
            auto bytes = Wire(TPelmoraPacketFrame(frame, settings));
            stream.insert(stream.end(), bytes.begin(), bytes.end());
            expected.push_back(Describe('F', frame));
        }
    }

    TPelmoraPacketParser parser;
    Recorder recorder;
    recorder.Attach(parser);
    std::size_t completed = 0;
    for (uint8_t b : stream)
        completed += parser.PushByte(b) ? 1 : 0;
    EXPECT_EQ(completed, expected.size());
    ASSERT_EQ(recorder.Events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(recorder.Events[i], expected[i]) << "packet " << i;
    EXPECT_EQ(parser.GetPacketCount(), static_cast<uint64_t>(kPackets));
    EXPECT_EQ(parser.GetChecksumErrorCount(), brokenPackets);
    EXPECT_GT(brokenPackets, 0u);
}

// A task thread installs and withdraws its service handler while the reader thread is
// delivering service packets. A withdrawn handler is never called again, and withdrawing
// returns only after a call under way has ended.
TEST(PacketParser, ServiceHandlerWithdrawnWhileReaderRuns) {
    struct HandlerState {
        std::atomic<bool> Withdrawn{false};
        std::atomic<bool> InCall{false};
        std::atomic<int> Calls{0};
    };
    TPelmoraPacketParser parser;
    std::atomic<bool> stop{false};
    std::atomic<int> callsAfterWithdrawal{0};
    const auto packet = Wire(TPelmoraPacketInit());

    std::thread reader([&] {
        while (!stop.load())
            for (uint8_t b : packet)
                parser.PushByte(b);
    });

    std::vector<std::unique_ptr<HandlerState>> states; // kept alive past any stray call
    int overlapped = 0;
    for (int i = 0; i < 500; ++i) {
        states.push_back(std::make_unique<HandlerState>());
        HandlerState* state = states.back().get();
        parser.SetOnServiceFrame([state, &callsAfterWithdrawal](const TCanFrame&) {
            state->InCall = true;
            if (state->Withdrawn.load())
                ++callsAfterWithdrawal;
            std::this_thread::yield(); // widen the window for a racing withdrawal
            state->Calls.fetch_add(1);
            state->InCall = false;
        });
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (state->Calls.load() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_GT(state->Calls.load(), 0) << "handler " << i << " never called";
        // Alternate between withdrawing and replacing with nothing installed after.
        if (i % 2)
            parser.SetOnServiceFrame(nullptr);
        else
            parser.SetOnServiceFrame([](const TCanFrame&) {});
        if (state->InCall.load())
            ++overlapped;
        state->Withdrawn = true;
    }
    stop = true;
    reader.join();
    EXPECT_EQ(overlapped, 0);
    EXPECT_EQ(callsAfterWithdrawal.load(), 0);
    EXPECT_GE(parser.GetPacketCount(), 500u);
}

// A resynchronisation is a packet found after bytes that belonged to no packet: stray bytes,
// a cut packet, a broken checksum. A clean stream has none, however long.
TEST(PacketParser, CountsEachTimeTheStreamIsFoundAgain) {
    const struct {
        const char* Name;
        std::vector<std::vector<uint8_t>> Pieces;
        uint64_t Packets;
        uint64_t Resyncs;
    } cases[] = {
        {"clean", {kFrame123, kFrameAA, kFrame123}, 3, 0},
        {"stray bytes first", {Hex("00 55 AA"), kFrame123, kFrame123}, 2, 1},
        {"a cut packet between", {kFrame123, Without(kFrame123, 5), kFrame123}, 2, 1},
        {"a broken checksum between", {kFrame123, With(kFrame123, 18, 0x00), kFrameAA}, 2, 1},
        {"noise twice", {Hex("01"), kFrame123, Hex("02 03"), kFrame123, kFrame123}, 3, 2},
        {"noise at the end only", {kFrame123, Hex("01 02 03")}, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TPelmoraPacketParser parser;
        for (const auto& piece : c.Pieces)
            for (uint8_t b : piece)
                parser.PushByte(b);
        const TPelmoraLinkCounters counters = parser.GetCounters();
        EXPECT_EQ(counters.Packets, c.Packets);
        EXPECT_EQ(counters.Resyncs, c.Resyncs);
    }
}
