#include "protocols/frame_decoder.h"

#include "protocols/uds.h"

#include "core/frame_text.h"

#include <algorithm>

namespace protocols {

TFrameDecoder::TFrameDecoder(TDecoderSettings settings, const dbc::TDatabase* database)
    : Config(std::move(settings)), IsoTp(Config.IsoTpSettings) {
    if (database != nullptr)
        Dbc = std::make_unique<j1939::TDbcIndex>(*database);
}

TFrameDecode TFrameDecoder::Feed(const TCanFrame& frame, std::vector<TProtocolMessage>& out) {
    TFrameDecode d;
    if (Dbc)
        d.Message = Dbc->Find(frame.Id, !frame.IsStandard);
    if (Config.IsoTp)
        d.HasIsoTp = IsoTp.Feed(frame, d.IsoTp, out);
    if (Config.J1939 && !frame.IsStandard) {
        d.HasJ1939 = true;
        d.J1939 = j1939::DecodeId(frame.Id);
        if (!frame.IsRequest) {
            j1939::NoteAddressClaim(frame, AddressBook);
            Transport.Feed(frame, out);
        }
    }
    return d;
}

void TFrameDecoder::Expire(uint32_t now, std::vector<TProtocolMessage>& out) {
    if (Config.J1939)
        Transport.Expire(now, out);
    if (Config.IsoTp)
        IsoTp.Expire(now, out);
}

void TFrameDecoder::Clear() {
    AddressBook.Clear();
    Transport.Clear();
    IsoTp.Clear();
}

TFrameDecode DecodeAlone(const TCanFrame& frame, const TDecoderSettings& settings) {
    TFrameDecode d;
    if (frame.IsRequest)
        return d;
    if (settings.IsoTp &&
        isotp::RoleOf(settings.IsoTpSettings, frame.Id, frame.IsStandard) != isotp::ERole::None) {
        d.IsoTp = isotp::DecodeFrame(frame.Data.data(), std::clamp(frame.Dlc, 0, 8),
                                     settings.IsoTpSettings.ExtendedAddressing ? 1 : 0);
        d.HasIsoTp = d.IsoTp.Kind != isotp::EFrameKind::None;
    }
    if (settings.J1939 && !frame.IsStandard) {
        d.HasJ1939 = true;
        d.J1939 = j1939::DecodeId(frame.Id);
    }
    return d;
}

std::string AddressText(uint8_t address, const j1939::TAddressBook* addresses) {
    char hex[2];
    frame_text::WriteHexByte(hex, address);
    std::string text(hex, 2);
    if (address == j1939::GlobalAddress)
        return text + " (global)";
    if (addresses != nullptr)
        if (const j1939::TName* name = addresses->Find(address)) {
            const char* function = j1939::FunctionName(name->Function);
            text += function != nullptr ? std::string(" (") + function + ")"
                                        : " (function " + std::to_string(name->Function) + ")";
        }
    return text;
}

std::string DescribeFrame(const TFrameDecode& decode, const j1939::TAddressBook* addresses) {
    std::string text;
    if (decode.Message != nullptr)
        text = decode.Message->Name;
    if (decode.HasIsoTp) {
        if (!text.empty())
            text += "  ";
        text += std::string("ISO-TP ") + isotp::KindText(decode.IsoTp.Kind);
        switch (decode.IsoTp.Kind) {
        case isotp::EFrameKind::Single:
        case isotp::EFrameKind::First:
            text += " " + std::to_string(decode.IsoTp.Length) + " bytes";
            break;
        case isotp::EFrameKind::Consecutive:
            text += " " + std::to_string(decode.IsoTp.Sequence);
            break;
        case isotp::EFrameKind::FlowControl:
            text += std::string(" ") + isotp::FlowStatusText(decode.IsoTp.FlowStatus) + " BS " +
                    std::to_string(decode.IsoTp.BlockSize) + " ST " +
                    std::to_string(decode.IsoTp.SeparationTime);
            break;
        case isotp::EFrameKind::None:
            break;
        }
    } else if (decode.HasJ1939) {
        if (!text.empty())
            text += "  ";
        const j1939::TId& id = decode.J1939;
        text += "PGN " + std::to_string(id.Pgn);
        if (const char* name = j1939::PgnName(id.Pgn))
            text += std::string(" ") + name;
        text += " SA " + AddressText(id.Source, addresses);
        if (id.IsPdu1)
            text += " DA " + AddressText(id.Destination, addresses);
    }
    return text;
}

std::string DescribeMessage(const TProtocolMessage& message) {
    std::string text;
    if (message.Protocol == EMessageProtocol::J1939) {
        text = "PGN " + std::to_string(message.Pgn);
        if (const char* name = j1939::PgnName(message.Pgn))
            text += std::string(" ") + name;
    } else if (message.Status == EMessageStatus::Complete) {
        text = uds::Decode(message.Data.data(), message.Data.size()).Text;
    } else {
        text = "ISO-TP";
    }
    if (message.Status != EMessageStatus::Complete)
        text += std::string(", ") + StatusText(message.Status) + ": " + message.Problem;
    return text;
}

} // namespace protocols
