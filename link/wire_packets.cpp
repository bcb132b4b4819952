#include "link/wire_packets.h"

TPelmoraPacketCustom::TPelmoraPacketCustom() {
    Encode();
}

TPelmoraPacketCustom::~TPelmoraPacketCustom() = default;

void TPelmoraPacketCustom::FillPayload() {
    Payload[0] = static_cast<uint8_t>(Id);
    Payload[1] = static_cast<uint8_t>(Id >> 8);
    Payload[2] = static_cast<uint8_t>(Id >> 16);
    Payload[3] = static_cast<uint8_t>(Id >> 24);
    for (int i = 0; i < 8; ++i)
        Payload[4 + i] = Data[i];
    Payload[12] = Dlc;
    Payload[13] = IsService ? KindService : 0x00;
    Payload[14] = IsExtended ? 1 : 0;
    Payload[15] = IsRequest ? 1 : 0;
}

void TPelmoraPacketCustom::Encode() {
    FillPayload();
    int32_t n = 0;
    Bytes[n++] = HeaderByte;
    Bytes[n++] = HeaderByte;
    uint8_t sum = 0;
    for (uint8_t b : Payload) {
        if (NeedsEscape(b))
            Bytes[n++] = EscapeByte;
        Bytes[n++] = b;
        sum = static_cast<uint8_t>(sum + b);
    }
    if (NeedsEscape(sum))
        Bytes[n++] = EscapeByte;
    Bytes[n++] = sum;
    Bytes[n++] = TrailerByte;
    Bytes[n++] = TrailerByte;
    Size = n;
}

TPelmoraPacketInit::TPelmoraPacketInit() : TPelmoraPacketCustom(NoEncode{}) {
    Encode();
}

void TPelmoraPacketInit::FillPayload() {
    Id = CommandId;
    Data = {0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00};
    Dlc = 8;
    IsRequest = false;
    IsService = true;
    IsExtended = false;
    TPelmoraPacketCustom::FillPayload();
}

TPelmoraPacketSetRate::TPelmoraPacketSetRate(const TCanSettings& settings)
    : TPelmoraPacketCustom(NoEncode{}), Settings(settings) {
    Encode();
}

void TPelmoraPacketSetRate::FillPayload() {
    auto rate = static_cast<uint32_t>(Settings.Rate);
    Id = CommandId;
    Data = {};
    Data[0] = static_cast<uint8_t>(rate);
    Data[1] = static_cast<uint8_t>(rate >> 8);
    Data[2] = static_cast<uint8_t>(rate >> 16);
    Data[3] = static_cast<uint8_t>(rate >> 24);
    Dlc = 4;
    IsRequest = false;
    IsService = true;
    IsExtended = false;
    TPelmoraPacketCustom::FillPayload();
}

TPelmoraPacketFrame::TPelmoraPacketFrame(const TCanFrame& frame, const TCanSettings& settings,
                                         TFrameFormat format)
    : TPelmoraPacketCustom(NoEncode{}), Frame(frame), Settings(settings), Format(format) {
    Encode();
}

void TPelmoraPacketFrame::FillPayload() {
    Id = Frame.Id;
    Dlc = static_cast<uint8_t>(Frame.Dlc);
    Data = Frame.Data;
    IsRequest = Frame.IsRequest;
    IsService = false;
    IsExtended = Format == TFrameFormat::FromFrame ? !Frame.IsStandard : Settings.Mode == 1;
    TPelmoraPacketCustom::FillPayload();
}
