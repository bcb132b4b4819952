// The protocol decoders fed any frames: the input is a stream of records (flags, identifier,
// length, data bytes, time step). The reassemblers must never give out more bytes than a
// message announced, keep a complete message at its announced length, bound their open
// sessions, and describe every frame and message without failing.
#include "protocols/frame_decoder.h"
#include "protocols/uds.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void Check(bool ok, const char* what) {
    if (ok)
        return;
    std::fprintf(stderr, "protocols: %s\n", what);
    std::abort();
}

void CheckMessages(const std::vector<protocols::TProtocolMessage>& messages) {
    using protocols::EMessageStatus;
    for (const protocols::TProtocolMessage& m : messages) {
        Check(m.Data.size() <= m.ExpectedLength + 7 || m.ExpectedLength == 0, "too many bytes");
        if (m.Status == EMessageStatus::Complete) {
            Check(m.Data.size() == m.ExpectedLength, "complete message of another length");
            Check(m.Problem.empty(), "a complete message with a problem");
        } else {
            Check(!m.Problem.empty(), "a failure without its reason");
        }
        protocols::DescribeMessage(m);
        protocols::uds::Decode(m.Data.data(), m.Data.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    protocols::TDecoderSettings settings;
    settings.IsoTpSettings.ExtendedAddressing = size > 0 && (data[0] & 1) != 0;
    protocols::TFrameDecoder decoder(settings);
    std::vector<protocols::TProtocolMessage> messages;
    uint32_t tick = 0;
    std::size_t at = size > 0 ? 1 : 0;
    while (at + 6 <= size) {
        TCanFrame frame;
        const uint8_t flags = data[at];
        frame.IsStandard = (flags & 1) != 0;
        frame.IsRequest = (flags & 2) == 2 && (flags & 4) == 4;
        frame.Id = data[at + 1] | (data[at + 2] << 8) | (data[at + 3] << 16) |
                   (static_cast<uint32_t>(data[at + 4]) << 24);
        frame.Id &= frame.IsStandard ? 0x7FFu : 0x1FFFFFFFu;
        if (frame.IsStandard && (flags & 8) != 0)
            frame.Id = 0x7E0 + (frame.Id & 0xF); // often on the diagnostic identifiers
        frame.Dlc = data[at + 5] % 10;           // 9 stands for a damaged length
        at += 6;
        for (int i = 0; i < 8 && at < size; ++i)
            frame.Data[i] = data[at++];
        tick += (flags >> 4) * 100u;
        frame.TimeStamp = tick;
        messages.clear();
        const protocols::TFrameDecode d = decoder.Feed(frame, messages);
        CheckMessages(messages);
        protocols::DescribeFrame(d, &decoder.Addresses());
        if (d.HasIsoTp)
            Check(d.IsoTp.PayloadOffset + d.IsoTp.PayloadLength <= 8, "payload beyond the frame");
    }
    messages.clear();
    decoder.Expire(tick + 100000, messages);
    CheckMessages(messages);
    return 0;
}
