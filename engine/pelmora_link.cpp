/*
 * Turns frames and settings into packet bytes and runs the opening handshake through the exchange.
 * Each handshake write carries a matcher that picks its answer by identifier. Service frames from
 * the parser become replies with a log line.
 */
#include "engine/pelmora_link.h"

#include <cstdio>

namespace {

// The view points into the packet, which must outlive its use.
std::string_view BytesOf(const TPelmoraPacketCustom& packet) {
    return {reinterpret_cast<const char*>(packet.Bytes.data()),
            static_cast<std::size_t>(packet.GetSize())};
}

TLinkExchange::TReplyMatch ReplyWithId(uint32_t id) {
    return [id](const TLinkReply& reply) { return reply.Id == id; };
}

} // namespace

void TPelmoraLink::SetOnReply(ReplyHandler handler) {
    // An empty handler must not be wrapped: calling it would throw.
    if (!handler) {
        FParser.SetOnServiceFrame(nullptr);
        return;
    }
    FParser.SetOnServiceFrame([handler = std::move(handler)](const TCanFrame& frame) {
        TLinkReply reply;
        reply.Id = frame.Id;
        char line[48];
        std::snprintf(line, sizeof line, "++ gotServiceFrame id 0x%08X", frame.Id);
        reply.LogLine = line;
        handler(reply);
    });
}

void TPelmoraLink::EncodeFrame(const TCanFrame& frame, const TCanSettings& settings,
                               TFrameFormat format, std::string& out) const {
    const TPelmoraPacketFrame packet(frame, settings, format);
    out.assign(BytesOf(packet));
}

TOpeningResult TPelmoraLink::RunOpening(TLinkExchange& exchange, const TCanSettings& settings) {
    TOpeningResult result;
    {
        const TPelmoraPacketInit packet;
        exchange.Write(BytesOf(packet), ReplyWithId(packet.Id));
    }
    // The two waits last at most 2500 + 1250 = 3750 ms, within the 5000 ms of OpeningLimitMs.
    if (!exchange.WaitReply(InitReplyMs))
        return result; // the bit-rate packet is not sent
    {
        const TPelmoraPacketSetRate packet(settings);
        exchange.Write(BytesOf(packet), ReplyWithId(packet.Id));
    }
    result.RateUnanswered = !exchange.WaitReply(RateReplyMs);
    result.Succeeded = true;
    return result;
}
