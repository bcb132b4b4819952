#include "protocols/isotp.h"

#include <algorithm>
#include <utility>

namespace protocols::isotp {

TFrame DecodeFrame(const uint8_t* data, int length, int offset) {
    TFrame f;
    if (length <= offset)
        return f;
    const uint8_t pci = data[offset];
    const int room = length - offset - 1; // bytes after the first control byte
    switch (pci >> 4) {
    case 0: {
        const int size = pci & 0x0F;
        if (size == 0 || size > room)
            return f; // the long form of a single frame needs more than eight bytes
        f.Kind = EFrameKind::Single;
        f.Length = static_cast<uint32_t>(size);
        f.PayloadOffset = offset + 1;
        f.PayloadLength = size;
        return f;
    }
    case 1: {
        if (room < 1)
            return f;
        uint32_t size = ((pci & 0x0Fu) << 8) | data[offset + 1];
        int start = offset + 2;
        if (size == 0) { // the escape for messages longer than 4095 bytes
            if (room < 5)
                return f;
            size = (static_cast<uint32_t>(data[offset + 2]) << 24) | (data[offset + 3] << 16) |
                   (data[offset + 4] << 8) | data[offset + 5];
            start = offset + 6;
            if (size <= 4095)
                return f;
        }
        if (size < static_cast<uint32_t>(8 - offset))
            return f; // it would have fitted a single frame
        f.Kind = EFrameKind::First;
        f.Length = size;
        f.PayloadOffset = start;
        f.PayloadLength = length - start;
        return f;
    }
    case 2:
        f.Kind = EFrameKind::Consecutive;
        f.Sequence = pci & 0x0F;
        f.PayloadOffset = offset + 1;
        f.PayloadLength = room;
        return f;
    case 3:
        if (room < 2 || (pci & 0x0F) > 2)
            return f;
        f.Kind = EFrameKind::FlowControl;
        f.FlowStatus = pci & 0x0F;
        f.BlockSize = data[offset + 1];
        f.SeparationTime = data[offset + 2];
        return f;
    default:
        return f;
    }
}

const char* KindText(EFrameKind kind) {
    switch (kind) {
    case EFrameKind::Single:
        return "single";
    case EFrameKind::First:
        return "first";
    case EFrameKind::Consecutive:
        return "consecutive";
    case EFrameKind::FlowControl:
        return "flow control";
    case EFrameKind::None:
        break;
    }
    return "";
}

const char* FlowStatusText(uint8_t status) {
    switch (status) {
    case 0:
        return "continue";
    case 1:
        return "wait";
    case 2:
        return "overflow";
    default:
        return "reserved";
    }
}

uint32_t SeparationTimeMicros(uint8_t stmin) {
    if (stmin <= 0x7F)
        return stmin * 1000u;
    if (stmin >= 0xF1 && stmin <= 0xF9)
        return (stmin - 0xF0) * 100u;
    return 127000;
}

namespace {

TCanFrame PaddedFrame(uint32_t id, bool isStandard) {
    TCanFrame f;
    f.Id = id;
    f.IsStandard = isStandard;
    f.Dlc = 8;
    f.Data.fill(0xAA);
    return f;
}

} // namespace

std::vector<TCanFrame> Segment(uint32_t id, bool isStandard, const std::vector<uint8_t>& payload) {
    std::vector<TCanFrame> frames;
    if (payload.empty() || payload.size() > 4095)
        return frames;
    TCanFrame f = PaddedFrame(id, isStandard);
    if (payload.size() <= 7) {
        f.Data[0] = static_cast<uint8_t>(payload.size());
        std::copy(payload.begin(), payload.end(), f.Data.begin() + 1);
        frames.push_back(f);
        return frames;
    }
    f.Data[0] = static_cast<uint8_t>(0x10 | (payload.size() >> 8));
    f.Data[1] = static_cast<uint8_t>(payload.size());
    std::copy_n(payload.begin(), 6, f.Data.begin() + 2);
    frames.push_back(f);
    uint8_t sequence = 1;
    for (std::size_t at = 6; at < payload.size(); at += 7) {
        TCanFrame c = PaddedFrame(id, isStandard);
        c.Data[0] = static_cast<uint8_t>(0x20 | sequence);
        const std::size_t take = std::min<std::size_t>(7, payload.size() - at);
        std::copy_n(payload.begin() + static_cast<long>(at), take, c.Data.begin() + 1);
        frames.push_back(c);
        sequence = (sequence + 1) & 0x0F;
    }
    return frames;
}

TCanFrame FlowControlFrame(uint32_t id, bool isStandard, uint8_t blockSize, uint8_t stmin) {
    TCanFrame f = PaddedFrame(id, isStandard);
    f.Data[0] = 0x30;
    f.Data[1] = blockSize;
    f.Data[2] = stmin;
    return f;
}

TSettings TSettings::Defaults() {
    TSettings s;
    for (uint32_t i = 0; i < 8; ++i)
        s.Pairs.push_back({0x7E0 + i, 0x7E8 + i, true});
    return s;
}

ERole RoleOf(const TSettings& settings, uint32_t id, bool isStandard) {
    if (isStandard && settings.FunctionalRequest != 0 && id == settings.FunctionalRequest)
        return ERole::Functional;
    for (const TIdPair& p : settings.Pairs) {
        if (p.IsStandard != isStandard)
            continue;
        if (p.Request == id)
            return ERole::Request;
        if (p.Response == id)
            return ERole::Response;
    }
    if (!isStandard && settings.NormalFixed29Bit) {
        const uint32_t top = id >> 16;
        // Priority bits may differ; the page and format bytes make it 18DA / 18DB.
        if ((top & 0x3FF) == 0xDA)
            return ERole::Request; // either side: the direction lies in the address bytes
        if ((top & 0x3FF) == 0xDB)
            return ERole::Functional;
    }
    return ERole::None;
}

TReassembler::TReassembler(TSettings settings) : Config(std::move(settings)) {}

std::vector<TReassembler::TSession>::iterator
TReassembler::FindSession(uint32_t id, bool isStandard, uint16_t address) {
    return std::find_if(Sessions.begin(), Sessions.end(), [&](const TSession& s) {
        return s.Id == id && s.IsStandard == isStandard && s.Address == address;
    });
}

void TReassembler::End(std::vector<TSession>::iterator session, EMessageStatus status,
                       std::string problem, uint32_t time, std::vector<TProtocolMessage>& out) {
    TProtocolMessage m;
    m.Protocol = EMessageProtocol::IsoTp;
    m.Status = status;
    m.StartTime = session->StartTime;
    m.EndTime = time;
    m.Id = session->Id;
    m.IsStandard = session->IsStandard;
    m.Destination = session->Address;
    m.ExpectedLength = session->Length;
    m.Data = std::move(session->Data);
    m.Problem = std::move(problem);
    out.push_back(std::move(m));
    Sessions.erase(session);
}

void TReassembler::Expire(uint32_t now, std::vector<TProtocolMessage>& out) {
    for (auto s = Sessions.begin(); s != Sessions.end();) {
        if (now - s->LastTime > Config.TimeoutMs && now - s->LastTime < 0x80000000u) {
            End(s, EMessageStatus::TimedOut,
                "no consecutive frame within " + std::to_string(Config.TimeoutMs) + " ms", now,
                out);
            s = Sessions.begin();
        } else {
            ++s;
        }
    }
}

bool TReassembler::Feed(const TCanFrame& frame, TFrame& decoded,
                        std::vector<TProtocolMessage>& out) {
    decoded = TFrame{};
    if (frame.IsRequest || RoleOf(Config, frame.Id, frame.IsStandard) == ERole::None)
        return false;
    const int length = std::clamp(frame.Dlc, 0, 8);
    const int offset = Config.ExtendedAddressing ? 1 : 0;
    decoded = DecodeFrame(frame.Data.data(), length, offset);
    if (decoded.Kind == EFrameKind::None)
        return false;
    if (!Sessions.empty())
        Expire(frame.TimeStamp, out);
    const uint16_t address =
        Config.ExtendedAddressing ? frame.Data[0] : TProtocolMessage::NoAddress;
    const uint8_t* payload = frame.Data.data() + decoded.PayloadOffset;

    if (decoded.Kind == EFrameKind::Single || decoded.Kind == EFrameKind::First) {
        auto open = FindSession(frame.Id, frame.IsStandard, address);
        if (open != Sessions.end())
            End(open, EMessageStatus::Aborted, "a new message started before the end",
                frame.TimeStamp, out);
    }
    switch (decoded.Kind) {
    case EFrameKind::Single: {
        TProtocolMessage m;
        m.Protocol = EMessageProtocol::IsoTp;
        m.StartTime = m.EndTime = frame.TimeStamp;
        m.Id = frame.Id;
        m.IsStandard = frame.IsStandard;
        m.Destination = address;
        m.ExpectedLength = decoded.Length;
        m.Data.assign(payload, payload + decoded.PayloadLength);
        out.push_back(std::move(m));
        break;
    }
    case EFrameKind::First: {
        if (decoded.Length > MaxLength)
            break; // a receiver answers this with an overflow; nothing to put together
        TSession s;
        s.Id = frame.Id;
        s.IsStandard = frame.IsStandard;
        s.Address = address;
        s.Length = decoded.Length;
        s.StartTime = s.LastTime = frame.TimeStamp;
        s.Data.reserve(decoded.Length);
        s.Data.assign(payload, payload + decoded.PayloadLength);
        Sessions.push_back(std::move(s));
        break;
    }
    case EFrameKind::Consecutive: {
        auto s = FindSession(frame.Id, frame.IsStandard, address);
        if (s == Sessions.end())
            break; // no first frame seen: nothing to add to
        if (decoded.Sequence != s->NextSequence) {
            End(s, EMessageStatus::SequenceError,
                "consecutive frame " + std::to_string(decoded.Sequence) + " where " +
                    std::to_string(s->NextSequence) + " was due",
                frame.TimeStamp, out);
            break;
        }
        const std::size_t missing = s->Length - s->Data.size();
        const std::size_t take = std::min<std::size_t>(missing, decoded.PayloadLength);
        s->Data.insert(s->Data.end(), payload, payload + take);
        s->LastTime = frame.TimeStamp;
        s->NextSequence = (s->NextSequence + 1) & 0x0F;
        if (s->Data.size() == s->Length)
            End(s, EMessageStatus::Complete, {}, frame.TimeStamp, out);
        break;
    }
    case EFrameKind::FlowControl:
    case EFrameKind::None:
        break;
    }
    return true;
}

} // namespace protocols::isotp
