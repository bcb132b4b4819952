// The packet parser fed any bytes. Beside the parser runs a plain model of the wire format
// (unstuffing, the last 21 stored bytes, header, checksum and trailer): the parser must
// report a packet exactly where the model sees one, decode it as the model does, and route
// it by its kind byte. A decoded frame is then encoded again and must decode the same.
#include "link/packet_parser.h"
#include "link/wire_packets.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void Fail(const char* what) {
    std::fprintf(stderr, "packet parser: %s\n", what);
    std::abort();
}

void Check(bool ok, const char* what) {
    if (!ok)
        Fail(what);
}

// What one recognised packet must give.
struct TExpected {
    TCanFrame Frame;
    bool IsService = false;
};

// The wire format as a reader of the protocol description would write it.
class TReferenceStream {
public:
    // Feeds one byte; true and `out` filled when the last 21 stored bytes form a packet.
    bool Push(uint8_t b, TExpected& out) {
        if (b == 0xA5 && !Escaped) {
            Escaped = true;
            return false;
        }
        Escaped = false;
        Stored.push_back(b);
        if (Stored.size() < 21)
            return false;
        const uint8_t* w = Stored.data() + Stored.size() - 21;
        if (w[0] != 0xAA || w[1] != 0xAA || w[19] != 0x55 || w[20] != 0x55)
            return false;
        unsigned sum = 0;
        for (int i = 2; i < 18; ++i)
            sum += w[i];
        if ((sum & 0xFF) != w[18])
            return false;
        const uint8_t* p = w + 2;
        out.Frame.Id = p[0] + (p[1] << 8) + (p[2] << 16) + (static_cast<uint32_t>(p[3]) << 24);
        for (int i = 0; i < 8; ++i)
            out.Frame.Data[i] = p[4 + i];
        out.Frame.Dlc = p[12];
        out.IsService = p[13] == 0xFF;
        out.Frame.IsStandard = p[14] == 0;
        out.Frame.IsRequest = p[15] == 1;
        Stored.clear(); // the next packet needs 21 fresh bytes
        return true;
    }

private:
    std::vector<uint8_t> Stored;
    bool Escaped = false;
};

bool SameFrame(const TCanFrame& a, const TCanFrame& b) {
    return a.Id == b.Id && a.Dlc == b.Dlc && a.Data == b.Data && a.IsStandard == b.IsStandard &&
           a.IsRequest == b.IsRequest;
}

// Encodes `frame` as a packet and decodes it with a fresh parser.
void CheckReencoded(const TCanFrame& frame, bool isService) {
    TPelmoraPacketCustom packet;
    packet.Id = frame.Id;
    for (int i = 0; i < 8; ++i)
        packet.Data[i] = frame.Data[i];
    packet.Dlc = static_cast<uint8_t>(frame.Dlc);
    packet.IsService = isService;
    packet.IsExtended = !frame.IsStandard;
    packet.IsRequest = frame.IsRequest;
    packet.Encode();
    Check(packet.GetSize() >= 21 && packet.GetSize() <= TPelmoraPacketCustom::MaxSize,
          "encoded size out of range");

    TPelmoraPacketParser parser;
    int calls = 0;
    TCanFrame decoded;
    bool decodedService = false;
    parser.SetOnFrame([&](const TCanFrame& f) {
        ++calls;
        decoded = f;
    });
    parser.SetOnServiceFrame([&](const TCanFrame& f) {
        ++calls;
        decoded = f;
        decodedService = true;
    });
    for (int32_t i = 0; i < packet.GetSize(); ++i) {
        bool last = i == packet.GetSize() - 1;
        Check(parser.PushByte(packet.Bytes[static_cast<std::size_t>(i)]) == last,
              "re-encoded packet not recognised on its last byte only");
    }
    Check(calls == 1, "re-encoded packet not delivered once");
    Check(decodedService == isService, "re-encoded packet routed to the other handler");
    Check(SameFrame(decoded, frame), "re-encoded packet decodes differently");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte chooses which handlers are installed: a packet is consumed either way.
    const bool withFrameHandler = (data[0] & 1) == 0;
    const bool withServiceHandler = (data[0] & 2) == 0;
    ++data;
    --size;

    TPelmoraPacketParser parser;
    TReferenceStream reference;
    int calls = 0;
    bool lastWasService = false;
    TCanFrame delivered;
    if (withFrameHandler)
        parser.SetOnFrame([&](const TCanFrame& f) {
            ++calls;
            lastWasService = false;
            delivered = f;
        });
    if (withServiceHandler)
        parser.SetOnServiceFrame([&](const TCanFrame& f) {
            ++calls;
            lastWasService = true;
            delivered = f;
        });

    uint64_t packets = 0;
    for (std::size_t i = 0; i < size; ++i) {
        TExpected expected;
        const bool expectPacket = reference.Push(data[i], expected);
        const int callsBefore = calls;
        const bool got = parser.PushByte(data[i]);
        Check(got == expectPacket,
              got ? "packet where the window holds none" : "packet in the window not recognised");
        if (!got) {
            Check(calls == callsBefore, "handler called without a packet");
            continue;
        }
        ++packets;
        const bool handled = expected.IsService ? withServiceHandler : withFrameHandler;
        Check(calls == callsBefore + (handled ? 1 : 0), "packet not delivered exactly once");
        if (handled) {
            Check(lastWasService == expected.IsService, "packet routed to the wrong handler");
            Check(SameFrame(delivered, expected.Frame), "packet decoded wrongly");
        }
        CheckReencoded(expected.Frame, expected.IsService);
    }
    Check(parser.GetPacketCount() == packets, "packet count differs");
    return 0;
}
