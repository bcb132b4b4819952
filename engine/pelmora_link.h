#pragma once

#include "engine/link_protocol.h"
#include "link/packet_parser.h"

// The Pelmora adapter's packets: frames and service packets both ways, and the opening
// handshake of an initialisation packet and a bit-rate packet, each answered by a service
// packet of the same identifier. Only the answer to the initialisation packet decides the
// opening; a missing bit-rate answer is logged and counted.
class TPelmoraLink : public TLinkProtocol {
public:
    static constexpr uint32_t InitReplyMs = 2500;
    static constexpr uint32_t RateReplyMs = 1250;
    static constexpr uint32_t OpeningMs = 5000;

    TPelmoraPacketParser& Parser() { return FParser; }

    void SetOnFrame(FrameHandler handler) override { FParser.SetOnFrame(std::move(handler)); }
    // Every service packet is logged as "++ gotServiceFrame id 0x01FFFEFF".
    void SetOnReply(ReplyHandler handler) override;
    void Reset() override { FParser.Reset(); }
    void BeginRead(const platform::TArrivalTime& time, std::size_t bytes = 0,
                   bool gathered = false) override {
        FParser.BeginRead(time, bytes, gathered);
    }
    TLineClock& LineClock() override { return FParser.LineClock(); }
    bool PushByte(uint8_t byte) override { return FParser.PushByte(byte); }
    TLinkCounters Counters() const override { return FParser.GetCounters(); }
    void EncodeFrame(const TCanFrame& frame, const TCanSettings& settings, TFrameFormat format,
                     std::string& out) const override;
    TOpeningResult RunOpening(TLinkExchange& exchange, const TCanSettings& settings) override;
    uint32_t OpeningLimitMs() const override { return OpeningMs; }

private:
    TPelmoraPacketParser FParser;
};
