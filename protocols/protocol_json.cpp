#include "protocols/protocol_json.h"

#include "protocols/uds.h"

#include "core/frame_text.h"
#include "logfiles/text_fields.h"

#include <algorithm>

namespace protocols {

namespace {

// Room for the fields below: numbers, the short names of the tables, and one text of at most
// MaxTextChars characters, each escaped to at most six.
constexpr std::size_t FieldChars = 1024 + 6 * TProtocolJsonHook::MaxTextChars;

char* Key(char* out, const char* key) {
    out = frame_text::WriteText(out, ", \"");
    out = frame_text::WriteText(out, key);
    return frame_text::WriteText(out, "\": ");
}

char* Number(char* out, const char* key, uint64_t value) {
    return frame_text::WriteDecimal(Key(out, key), value);
}

char* Text(char* out, const char* key, std::string_view text) {
    return WriteJsonString(Key(out, key), text);
}

char* Bool(char* out, const char* key, bool value) {
    return frame_text::WriteText(Key(out, key), value ? "true" : "false");
}

// `{"` opened: the first key without the comma.
char* Open(char* out, const char* name, const char* firstKey) {
    out = Key(out, name);
    out = frame_text::WriteText(out, "{\"");
    out = frame_text::WriteText(out, firstKey);
    return frame_text::WriteText(out, "\": ");
}

const char* FunctionNameOf(uint8_t address, const j1939::TAddressBook& book) {
    const j1939::TName* name = book.Find(address);
    return name != nullptr ? j1939::FunctionName(name->Function) : nullptr;
}

char* WriteUds(char* out, const TProtocolMessage& m) {
    const uds::TDecode d = uds::Decode(m.Data.data(), m.Data.size());
    if (!d.Valid)
        return out;
    out = Open(out, "uds", "sid");
    out = frame_text::WriteDecimal(out, d.Service);
    out = Text(out, "service", d.ServiceText);
    out = Bool(out, "response", d.IsResponse);
    out = Bool(out, "negative", d.IsNegative);
    if (d.IsNegative) {
        out = Number(out, "code", d.NegativeCode);
        if (const char* name = uds::NegativeResponseName(d.NegativeCode))
            out = Text(out, "code_name", name);
    }
    std::string_view text = d.Text;
    std::string cut;
    if (text.size() > TProtocolJsonHook::MaxTextChars) {
        cut = std::string(text.substr(0, TProtocolJsonHook::MaxTextChars - 3)) + "...";
        text = cut;
    }
    out = Text(out, "text", text);
    *out++ = '}';
    return out;
}

} // namespace

uint32_t RecordTick(const TLogRecord& record) {
    return static_cast<uint32_t>(static_cast<uint64_t>(record.Seconds) * 1000 +
                                 static_cast<uint64_t>(record.Microseconds / 1000));
}

TProtocolJsonHook::TProtocolJsonHook(TDecoderSettings settings,
                                     std::shared_ptr<TJsonSignalHook> signals)
    : Signals(std::move(signals)), Decoder(std::move(settings)) {}

std::size_t TProtocolJsonHook::MaxChars() const {
    return (Signals ? Signals->MaxChars() : 32) + FieldChars;
}

char* TProtocolJsonHook::WriteFields(char* out, const TLogRecord& record) {
    if (Signals)
        out = Signals->WriteFields(out, record);
    else
        out = frame_text::WriteText(out, "\"name\": null, \"signals\": {}");
    TCanFrame frame = record.Frame;
    frame.TimeStamp = RecordTick(record);
    Messages.clear();
    const TFrameDecode d = Decoder.Feed(frame, Messages);
    // The messages this frame ends: at most one of each protocol.
    const TProtocolMessage* isoTp = nullptr;
    const TProtocolMessage* transport = nullptr;
    for (const TProtocolMessage& m : Messages) {
        if (m.Protocol == EMessageProtocol::IsoTp && m.Id == frame.Id)
            isoTp = &m;
        if (m.Protocol == EMessageProtocol::J1939 && m.Source == d.J1939.Source)
            transport = &m;
    }
    if (d.HasJ1939) {
        const j1939::TAddressBook& book = Decoder.Addresses();
        out = Open(out, "j1939", "priority");
        out = frame_text::WriteDecimal(out, d.J1939.Priority);
        out = Number(out, "pgn", d.J1939.Pgn);
        if (const char* name = j1939::PgnName(d.J1939.Pgn))
            out = Text(out, "pgn_name", name);
        out = Number(out, "sa", d.J1939.Source);
        if (const char* name = FunctionNameOf(d.J1939.Source, book))
            out = Text(out, "sa_name", name);
        out = Number(out, "da", d.J1939.Destination);
        if (const char* name = FunctionNameOf(d.J1939.Destination, book))
            out = Text(out, "da_name", name);
        if (d.J1939.Pgn == j1939::PgnAddressClaimed && frame.Dlc >= 8 && !frame.IsRequest) {
            const j1939::TName n = j1939::DecodeName(frame.Data.data());
            out = Open(out, "claim", "identity");
            out = frame_text::WriteDecimal(out, n.IdentityNumber);
            out = Number(out, "manufacturer", n.ManufacturerCode);
            out = Number(out, "ecu_instance", n.EcuInstance);
            out = Number(out, "function_instance", n.FunctionInstance);
            out = Number(out, "function", n.Function);
            out = Number(out, "vehicle_system", n.VehicleSystem);
            out = Number(out, "vehicle_system_instance", n.VehicleSystemInstance);
            out = Number(out, "industry_group", n.IndustryGroup);
            out = Bool(out, "arbitrary_address", n.ArbitraryAddressCapable);
            *out++ = '}';
        }
        if (transport != nullptr) {
            out = Open(out, "message", "pgn");
            out = frame_text::WriteDecimal(out, transport->Pgn);
            out = Number(out, "length", transport->Data.size());
            out = Text(out, "status", StatusText(transport->Status));
            *out++ = '}';
        }
        *out++ = '}';
    }
    if (d.HasIsoTp) {
        out = Open(out, "isotp", "kind");
        out = WriteJsonString(out, isotp::KindText(d.IsoTp.Kind));
        switch (d.IsoTp.Kind) {
        case isotp::EFrameKind::Single:
        case isotp::EFrameKind::First:
            out = Number(out, "length", d.IsoTp.Length);
            break;
        case isotp::EFrameKind::Consecutive:
            out = Number(out, "seq", d.IsoTp.Sequence);
            break;
        case isotp::EFrameKind::FlowControl:
            out = Text(out, "status", isotp::FlowStatusText(d.IsoTp.FlowStatus));
            out = Number(out, "block_size", d.IsoTp.BlockSize);
            out = Number(out, "st_min", d.IsoTp.SeparationTime);
            break;
        case isotp::EFrameKind::None:
            break;
        }
        if (isoTp != nullptr && d.IsoTp.Kind != isotp::EFrameKind::Single) {
            out = Number(out, "message_length", isoTp->Data.size());
            out = Text(out, "message_status", StatusText(isoTp->Status));
        }
        *out++ = '}';
        if (isoTp != nullptr && isoTp->Status == EMessageStatus::Complete)
            out = WriteUds(out, *isoTp);
    }
    return out;
}

void AppendMessageJson(std::string& out, const TProtocolMessage& m, TDirection direction,
                       int64_t endSeconds, int32_t endMicroseconds,
                       const j1939::TAddressBook* addresses) {
    // The start from the end and the ticks between them.
    const int64_t endUs = endSeconds * 1000000 + endMicroseconds;
    const int64_t startUs = endUs - static_cast<int64_t>(m.EndTime - m.StartTime) * 1000;
    std::vector<char> buffer(512 + 6 * TProtocolJsonHook::MaxTextChars + 2 * m.Data.size());
    char* p = buffer.data();
    p = frame_text::WriteText(p, "{\"t\": ");
    p = text_fields::WriteTime(p, startUs / 1000000, static_cast<int32_t>(startUs % 1000000));
    p = frame_text::WriteText(p, ", \"t_end\": ");
    p = text_fields::WriteTime(p, endSeconds, endMicroseconds);
    p = Text(p, "dir", direction == TDirection::Tx ? "tx" : "rx");
    p = Text(p, "protocol", m.Protocol == EMessageProtocol::J1939 ? "j1939" : "isotp");
    p = Number(p, "id", m.Id);
    p = Bool(p, "ext", !m.IsStandard);
    if (m.Protocol == EMessageProtocol::J1939) {
        p = Number(p, "pgn", m.Pgn);
        if (const char* name = j1939::PgnName(m.Pgn))
            p = Text(p, "pgn_name", name);
        p = Number(p, "sa", m.Source);
        if (addresses != nullptr)
            if (const char* name = FunctionNameOf(static_cast<uint8_t>(m.Source), *addresses))
                p = Text(p, "sa_name", name);
        p = Number(p, "da", m.Destination);
    } else if (m.Destination != TProtocolMessage::NoAddress) {
        p = Number(p, "target", m.Destination);
    }
    p = Number(p, "length", m.Data.size());
    p = Number(p, "announced", m.ExpectedLength);
    p = Text(p, "status", StatusText(m.Status));
    if (m.Status != EMessageStatus::Complete)
        p = Text(p, "problem", m.Problem);
    out.append(buffer.data(), p);
    out += ", \"data\": \"";
    const std::size_t at = out.size();
    out.resize(at + 2 * m.Data.size());
    frame_text::WritePackedData(out.data() + at, m.Data.data(), static_cast<int>(m.Data.size()));
    out += '"';
    if (m.Protocol == EMessageProtocol::IsoTp && m.Status == EMessageStatus::Complete) {
        p = WriteUds(buffer.data(), m);
        out.append(buffer.data(), p);
    }
    out += '}';
}

TMessageJsonWriter::TMessageJsonWriter(std::unique_ptr<TByteSink> sink, TDecoderSettings settings)
    : Sink(std::move(sink)), Decoder(std::move(settings)) {}

int TMessageJsonWriter::WriteMessages(const TLogRecord& record) {
    for (const TProtocolMessage& m : Messages) {
        AppendMessageJson(Line, m, record.Direction, record.Seconds, record.Microseconds,
                          &Decoder.Addresses());
        Line += '\n';
        ++Written;
    }
    Messages.clear();
    if (Error == 0 && Line.size() >= 64 * 1024) {
        Error = Sink->Write(Line.data(), Line.size());
        Line.clear();
    }
    return Error;
}

int TMessageJsonWriter::Write(const TLogRecord& record) {
    TCanFrame frame = record.Frame;
    frame.TimeStamp = RecordTick(record);
    Decoder.Feed(frame, Messages);
    Last = record;
    Any = true;
    return WriteMessages(record);
}

int TMessageJsonWriter::Flush() {
    if (Error == 0 && !Line.empty())
        Error = Sink->Write(Line.data(), Line.size());
    Line.clear();
    return Error;
}

int TMessageJsonWriter::Close() {
    if (Any) {
        // What is still open at the end ran out of time; said at the last frame's time.
        Decoder.Expire(RecordTick(Last) + 0x10000000u, Messages);
        for (TProtocolMessage& m : Messages)
            m.EndTime = RecordTick(Last);
        WriteMessages(Last);
    }
    Flush();
    const int closed = Sink->Close();
    return Error != 0 ? Error : closed;
}

} // namespace protocols
