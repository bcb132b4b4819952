#pragma once

#include "core/can_frame.h"

#include <array>
#include <cstdint>

// One packet of the adapter's serial protocol, both directions:
//   AA AA | 16 payload bytes | checksum | 55 55
// Payload and checksum bytes equal to A5, AA or 55 are preceded by the escape byte A5.
// Payload: identifier (4 bytes, least significant first), data bytes 0..7, length code,
// kind (FF service, 00 CAN frame), format (1 extended), type (1 remote).
//
// The base class is a complete packet builder: set the fields and call Encode(). The kinds
// below fill the fields from their source and are encoded as soon as they are constructed.
class TPelmoraPacketCustom {
public:
    static constexpr uint8_t HeaderByte = 0xAA;
    static constexpr uint8_t TrailerByte = 0x55;
    static constexpr uint8_t EscapeByte = 0xA5;
    static constexpr uint8_t KindService = 0xFF;
    static constexpr int32_t PayloadSize = 16;
    static constexpr int32_t MaxSize = 38; // every payload byte and the checksum escaped

    uint32_t Id = 0;
    std::array<uint8_t, 16> Payload{};
    std::array<uint8_t, 8> Data{};
    uint8_t Dlc = 0;
    bool IsRequest = false;
    bool IsService = false;
    bool IsExtended = false;
    int32_t Size = 0;
    std::array<uint8_t, 40> Bytes{};

    // An all-zero CAN frame packet, already encoded.
    TPelmoraPacketCustom();
    virtual ~TPelmoraPacketCustom();

    // Writes Payload from Id, Data, Dlc and the three flags. Kinds set those fields from
    // their source first and then call this version.
    virtual void FillPayload();
    // Rebuilds Bytes and Size: FillPayload, then header, stuffed payload and checksum,
    // trailer.
    void Encode();
    int32_t GetSize() const { return Size; }

    static bool NeedsEscape(uint8_t b) {
        return b == EscapeByte || b == HeaderByte || b == TrailerByte;
    }

protected:
    // For kinds: leaves the packet unencoded, the kind's constructor encodes it.
    struct NoEncode {};
    explicit TPelmoraPacketCustom(NoEncode) {}
};

// The initialisation command, identifier 0x01FFFEFF.
class TPelmoraPacketInit : public TPelmoraPacketCustom {
public:
    static constexpr uint32_t CommandId = 0x01FFFEFF;

    TPelmoraPacketInit();
    void FillPayload() override;
};

// The bit-rate command, identifier 0x01FFFED0, carrying Settings.Rate.
class TPelmoraPacketSetRate : public TPelmoraPacketCustom {
public:
    static constexpr uint32_t CommandId = 0x01FFFED0;

    // `settings` need only live while the packet is constructed; Settings must not be used
    // (nor Encode called again) after that.
    explicit TPelmoraPacketSetRate(const TCanSettings& settings);
    void FillPayload() override;

    const TCanSettings& Settings;
};

// Where the identifier format of a frame to send comes from: the channel's Mode (what the
// window sends: its entries follow the channel's setting), or the frame's own IsStandard
// (a gateway that forwards frames in the format another program gave them).
enum class TFrameFormat : uint8_t { ChannelMode, FromFrame };

// A CAN frame to send. The identifier format follows the channel's Mode, or the frame's
// IsStandard with TFrameFormat::FromFrame; all eight data bytes go on the wire whatever Dlc
// says.
class TPelmoraPacketFrame : public TPelmoraPacketCustom {
public:
    // `frame` and `settings` need only live while the packet is constructed.
    TPelmoraPacketFrame(const TCanFrame& frame, const TCanSettings& settings,
                        TFrameFormat format = TFrameFormat::ChannelMode);
    void FillPayload() override;

    const TCanFrame& Frame;
    const TCanSettings& Settings;
    TFrameFormat Format;
};
