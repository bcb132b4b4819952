/*
 * Pins the bytes that packet objects put on the wire. The packets of the main table encode
 * themselves while being constructed, so a case just builds one, turns the first GetSize bytes of
 * Bytes into hex text with Encoded and compares that with the expected text. An unescaped packet
 * is AA AA, sixteen payload bytes, a checksum and 55 55, 21 bytes in total. The checksum is the
 * low byte of the payload sum taken before escaping, and a payload or checksum byte equal to A5,
 * AA or 55 gets an A5 in front. A packet whose fields change afterwards needs another Encode call.
 */
#include "link/wire_packets.h"

#include "link_test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Data bytes a caller leaves out are zero, since aggregate initialisation fills up the std::array.
// The defaults give an extended data frame.
TCanFrame MakeFrame(uint32_t id, int32_t dlc, std::array<uint8_t, 8> data, bool request = false,
                    bool standard = false) {
    TCanFrame f;
    f.Id = id;
    f.Dlc = dlc;
    f.Data = data;
    f.IsRequest = request;
    f.IsStandard = standard;
    return f;
}

TCanSettings MakeSettings(int32_t rate, uint8_t mode) {
    TCanSettings s;
    s.Rate = rate;
    s.Mode = mode;
    return s;
}

// Bytes has room for 40 bytes, so GetSize decides how many are compared. The limit of 38 is 2 + 2
// * 16 + 2 + 2: payload and checksum fully escaped, start and end bytes never.
std::string Encoded(const TPelmoraPacketCustom& p) {
    EXPECT_LE(p.GetSize(), 38);
    return ToHex(p.Bytes.data(), static_cast<std::size_t>(p.GetSize()));
}

// Build is a function rather than a finished packet, so the construction, and with it the encoding
// under test, happens inside the loop.
struct WireCase {
    const char* Name;
    std::function<std::unique_ptr<TPelmoraPacketCustom>()> Build;
    const char* Wire;
};

std::unique_ptr<TPelmoraPacketCustom> FramePacket(TCanFrame frame, TCanSettings settings,
                                                  TFrameFormat format = TFrameFormat::ChannelMode) {
    return std::make_unique<TPelmoraPacketFrame>(frame, settings, format);
}

} // namespace

TEST(WirePackets, PacketsAreEncodedWhenConstructed) {
    const WireCase cases[] = {
        {"data frame",
         [] {
             // Id 0x123 goes out low byte first as 23 01 00 00, and 23 + 01 + 11 + 22 + 02 gives
             // the checksum 59.
             return FramePacket(MakeFrame(0x123, 2, {0x11, 0x22}), MakeSettings(0, 0));
         },
         "AA AA 23 01 00 00 11 22 00 00 00 00 00 00 02 00 00 00 59 55 55"},
        {"stuffed id and data",
         [] { return FramePacket(MakeFrame(0x0AA, 1, {0xA5}), MakeSettings(0, 0)); },
         "AA AA A5 AA 00 00 00 A5 A5 00 00 00 00 00 00 00 01 00 00 00 50 55 55"},
        {"stuffed checksum", [] { return FramePacket(MakeFrame(0x50, 5, {}), MakeSettings(0, 0)); },
         "AA AA 50 00 00 00 00 00 00 00 00 00 00 00 05 00 00 00 A5 55 55 55"},
        {"init", [] { return std::make_unique<TPelmoraPacketInit>(); },
         "AA AA FF FE FF 01 00 00 00 80 00 00 00 00 08 FF 00 00 84 55 55"},
        {"set rate 250000",
         [] { return std::make_unique<TPelmoraPacketSetRate>(MakeSettings(250000, 1)); },
         "AA AA D0 FE FF 01 90 D0 03 00 00 00 00 00 04 FF 00 00 34 55 55"},
        // Dlc 0 still carries all eight data bytes; 0xFF is never escaped.
        {"dlc 0 keeps data",
         [] {
             // The payload sums to 0x221, of which the checksum keeps 21.
             return FramePacket(MakeFrame(0x7FF, 0, {1, 2, 3, 4, 5, 6, 7, 0xFF}),
                                MakeSettings(0, 0));
         },
         "AA AA FF 07 00 00 01 02 03 04 05 06 07 FF 00 00 00 00 21 55 55"},
        // A remote frame: type byte 1, data bytes unchanged.
        {"remote frame",
         [] {
             return FramePacket(MakeFrame(0x10, 8, {9, 8, 7, 6, 5, 4, 3, 2}, true),
                                MakeSettings(0, 0));
         },
         "AA AA 10 00 00 00 09 08 07 06 05 04 03 02 08 00 00 01 45 55 55"},
        // Mode decides the format byte, IsStandard does not.
        {"mode 1 wins over IsStandard",
         [] { return FramePacket(MakeFrame(0x1, 0, {}, false, true), MakeSettings(0, 1)); },
         "AA AA 01 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 02 55 55"},
        {"mode 0 wins over extended frame",
         [] { return FramePacket(MakeFrame(0x1, 0, {}, false, false), MakeSettings(0, 0)); },
         "AA AA 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 55 55"},
        // A frame that keeps its own format: IsStandard decides, whatever the Mode.
        {"own format, standard frame on an extended channel",
         [] {
             // Mode 1 alone would give format byte 01 and checksum 02; with FromFrame the standard
             // frame gives 00 and 01.
             return FramePacket(MakeFrame(0x1, 0, {}, false, true), MakeSettings(0, 1),
                                TFrameFormat::FromFrame);
         },
         "AA AA 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 55 55"},
        {"own format, extended frame on a standard channel",
         [] {
             return FramePacket(MakeFrame(0x1, 0, {}, false, false), MakeSettings(0, 0),
                                TFrameFormat::FromFrame);
         },
         "AA AA 01 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 02 55 55"},
        // Only Mode 1 means extended.
        {"mode 2 is standard",
         [] { return FramePacket(MakeFrame(0x1, 0, {}), MakeSettings(0, 2)); },
         "AA AA 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 55 55"},
        // Only the low 8 bits of Dlc reach the wire.
        {"dlc low byte", [] { return FramePacket(MakeFrame(0x1, 0x102, {}), MakeSettings(0, 0)); },
         "AA AA 01 00 00 00 00 00 00 00 00 00 00 00 02 00 00 00 03 55 55"},
    };
    for (const auto& c : cases) {
        auto packet = c.Build();
        EXPECT_EQ(Encoded(*packet), c.Wire) << c.Name;
    }
}

TEST(WirePackets, EveryPayloadByteAndChecksumStuffedIs38Bytes) {
    // The program's own kinds can never fill offsets 13..15 with a framing value; a packet
    // arriving from the adapter can. Payload AA then fifteen 55: the sum is A5.
    struct RawPayload : TPelmoraPacketCustom {
        void FillPayload() override {
            Payload.fill(0x55);
            Payload[0] = 0xAA;
        }
    } packet;
    // The base constructor has already encoded once, but a virtual call made during base
    // construction cannot reach this override, so the packet must be encoded again.
    packet.Encode();
    std::string wire = "AA AA A5 AA";
    for (int i = 0; i < 15; ++i)
        wire += " A5 55";
    wire += " A5 A5 55 55";
    EXPECT_EQ(packet.GetSize(), 38);
    EXPECT_EQ(packet.Bytes.size(), 40u);
    EXPECT_EQ(Encoded(packet), wire);
}

TEST(WirePackets, BasePacketBuildsServicePackets) {
    TPelmoraPacketCustom reply;
    EXPECT_EQ(Encoded(reply), "AA AA 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 55 55");
    reply.Id = TPelmoraPacketInit::CommandId;
    reply.IsService = true;
    // Id and IsService reach the wire through this second call, which replaces the earlier bytes.
    // The service flag is the FF at payload offset 13, and the sum 0x3FC leaves FC.
    reply.Encode();
    EXPECT_EQ(Encoded(reply), "AA AA FF FE FF 01 00 00 00 00 00 00 00 00 00 FF 00 00 FC 55 55");
}

TEST(WirePackets, ModeChangeAffectsOnlyPacketsBuiltAfterIt) {
    TCanSettings settings = MakeSettings(0, 0);
    TCanFrame frame = MakeFrame(0x1, 0, {});
    TPelmoraPacketFrame first(frame, settings);
    settings.Mode = 1;
    TPelmoraPacketFrame second(frame, settings);
    // Index 16 is the two start bytes plus payload offset 14, the format byte. The fixed index
    // holds because nothing before it needs escaping in this frame.
    EXPECT_EQ(first.Bytes[16], 0x00);
    EXPECT_EQ(second.Bytes[16], 0x01);
}
