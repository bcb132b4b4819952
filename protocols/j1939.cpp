/*
 * Decodes and builds J1939 identifiers and NAMEs, keeps track of which NAME holds which address,
 * and puts long messages back together. Frames enter by two separate paths: NoteAddressClaim
 * passes claims on to a TAddressBook, while TTransport::Feed first lets overdue sessions expire,
 * then hands TP.CM frames to Control and TP.DT frames to DataPacket. Both of these work on the
 * shared session list, where a sender and receiver pair has at most one open session. Whatever
 * closes a session goes through End, which turns it into one output message. The caller has to
 * supply frames in time order for the time-outs to mean anything.
 */
#include "protocols/j1939.h"

#include <algorithm>
#include <utility>

namespace protocols::j1939 {

namespace {

// PgnName finds an entry by binary search, so a new one must go in at its place by rising Pgn; out
// of order, it or its neighbours could be missed.
struct TPgnName {
    uint32_t Pgn;
    const char* Name;
};

// A few dozen parameter groups every J1939 bus carries (J1939-71, -73, -21, -81), sorted.
constexpr TPgnName PgnNames[] = {
    {0, "TSC1"},
    {52992, "CTL"},
    {56320, "ATS"},
    {57344, "CM1"},
    {59392, "Acknowledgment"},
    {59904, "Request"},
    {60160, "TP.DT"},
    {60416, "TP.CM"},
    {60928, "Address Claimed"},
    {61440, "ERC1"},
    {61441, "EBC1"},
    {61442, "ETC1"},
    {61443, "EEC2"},
    {61444, "EEC1"},
    {61445, "ETC2"},
    {61449, "VDC2"},
    {64965, "ECUID"},
    {65098, "ETC7"},
    {65226, "DM1"},
    {65227, "DM2"},
    {65228, "DM3"},
    {65242, "SOFT"},
    {65247, "EEC3"},
    {65248, "VD"},
    {65253, "HOURS"},
    {65257, "LFC"},
    {65259, "CI"},
    {65260, "VI"},
    {65262, "ET1"},
    {65263, "EFL/P1"},
    {65265, "CCVS"},
    {65266, "LFE"},
    {65269, "AMB"},
    {65270, "IC1"},
    {65271, "VEP1"},
    {65272, "TRF1"},
    {65276, "DD"},
};

// FunctionName scans this table from the start, so order does not matter here, and gaps such as
// 35..59 simply give nullptr.
struct TFunctionName {
    uint8_t Function;
    const char* Name;
};

// Functions 0..127 mean the same in every industry group (J1939-81).
constexpr TFunctionName FunctionNames[] = {
    {0, "Engine"},
    {1, "Auxiliary Power Unit"},
    {2, "Electric Propulsion Control"},
    {3, "Transmission"},
    {4, "Battery Pack Monitor"},
    {5, "Shift Control/Console"},
    {6, "Power TakeOff - (Main or Rear)"},
    {7, "Axle - Steering"},
    {8, "Axle - Drive"},
    {9, "Brakes - System Controller"},
    {10, "Brakes - Steer Axle"},
    {11, "Brakes - Drive axle"},
    {12, "Retarder - Engine"},
    {13, "Retarder - Driveline"},
    {14, "Cruise Control"},
    {15, "Fuel System"},
    {16, "Steering Controller"},
    {17, "Suspension - Steer Axle"},
    {18, "Suspension - Drive Axle"},
    {19, "Instrument Cluster"},
    {20, "Trip Recorder"},
    {21, "Cab Climate Control"},
    {22, "Aerodynamic Control"},
    {23, "Vehicle Navigation"},
    {24, "Vehicle Security"},
    {25, "Network Interconnect ECU"},
    {26, "Body Controller"},
    {27, "Power TakeOff (Secondary or Front)"},
    {28, "Off Vehicle Gateway"},
    {29, "Virtual Terminal (in cab)"},
    {30, "Management Computer"},
    {31, "Propulsion Battery Charger"},
    {32, "Headway Controller"},
    {33, "System Monitor"},
    {34, "Hydraulic Pump Controller"},
    {60, "Supplemental Sensor Processing Unit"},
    {61, "Electronic Shift Control"},
    {62, "Tachograph"},
    {130, "Diagnostic Tool"},
};

// Values of the first data byte of a TP.CM frame. Control chooses its step by them and ignores
// other values.
constexpr uint8_t CmRts = 16;
constexpr uint8_t CmCts = 17;
constexpr uint8_t CmEndOfMessageAck = 19;
constexpr uint8_t CmBam = 32;
constexpr uint8_t CmAbort = 255;

// The PGN of the announced message sits in bytes 5 to 7, lowest byte first, cut to 18 bits. CA FE
// 00 gives 0xFECA = 65226, which is DM1. The frame's own identifier gives just the PGN of TP.CM.
uint32_t PgnField(const TCanFrame& frame) {
    return frame.Data[5] | (frame.Data[6] << 8) | ((frame.Data[7] & 0x03u) << 16);
}

} // namespace

// Priority 6, PGN 65226 and source 0 give 0x18FECA00; the destination is dropped, as PDU2 has no
// room for it. PGN 59904 (0xEA00) from F9 to FF gives 0x18EAFFF9.
uint32_t MakeId(uint8_t priority, uint32_t pgn, uint8_t source, uint8_t destination) {
    uint32_t id = (static_cast<uint32_t>(priority & 0x7) << 26) | ((pgn & 0x3FFFF) << 8) | source;
    // The PF byte decides: below 240 the low PGN byte is cleared first, so that stray bits there
    // can't mix with the destination.
    if (((pgn >> 8) & 0xFF) < 240)
        id = (id & ~0xFF00u) | (static_cast<uint32_t>(destination) << 8);
    return id;
}

const char* PgnName(uint32_t pgn) {
    const auto* end = std::end(PgnNames);
    // lower_bound stops at the first entry that is not smaller, which need not be a match: PGN 1
    // lands on 52992, hence the comparison below. Above 65276 it gives the end, which must not be
    // read.
    const auto* found = std::lower_bound(std::begin(PgnNames), end, pgn,
                                         [](const TPgnName& p, uint32_t v) { return p.Pgn < v; });
    return found != end && found->Pgn == pgn ? found->Name : nullptr;
}

const char* FunctionName(uint8_t function) {
    for (const TFunctionName& f : FunctionNames)
        if (f.Function == function)
            return f.Name;
    return nullptr;
}

// Reads eight bytes without a length check, so the caller must make sure they are there.
TName DecodeName(const uint8_t* data) {
    TName n;
    // Going from byte 7 down leaves byte 0 lowest. The bytes 39 30 20 00 00 00 00 80 give
    // 0x8000000000203039: identity 0x3039 = 12345, manufacturer 1 (bit 21), and the top bit set
    // for arbitrary address capable.
    for (int i = 7; i >= 0; --i)
        n.Raw = (n.Raw << 8) | data[i];
    n.IdentityNumber = static_cast<uint32_t>(n.Raw & 0x1FFFFF);
    n.ManufacturerCode = static_cast<uint16_t>((n.Raw >> 21) & 0x7FF);
    n.EcuInstance = static_cast<uint8_t>((n.Raw >> 32) & 0x7);
    n.FunctionInstance = static_cast<uint8_t>((n.Raw >> 35) & 0x1F);
    n.Function = static_cast<uint8_t>((n.Raw >> 40) & 0xFF);
    // The shift goes from 40 to 49, not 48: the function ends at bit 47, and bit 48 belongs to no
    // field.
    n.VehicleSystem = static_cast<uint8_t>((n.Raw >> 49) & 0x7F);
    n.VehicleSystemInstance = static_cast<uint8_t>((n.Raw >> 56) & 0xF);
    n.IndustryGroup = static_cast<uint8_t>((n.Raw >> 60) & 0x7);
    n.ArbitraryAddressCapable = ((n.Raw >> 63) & 1) != 0;
    return n;
}

// The example NAME in DecodeName reads "function 0 (Engine) instance 0 ECU 0 manufacturer 1
// identity 12345 industry group 0 vehicle system 0/0 arbitrary address capable". A function
// without a known name shows its number alone.
std::string NameText(const TName& name) {
    std::string text = "function " + std::to_string(name.Function);
    if (const char* f = FunctionName(name.Function))
        text += std::string(" (") + f + ")";
    text += " instance " + std::to_string(name.FunctionInstance) + " ECU " +
            std::to_string(name.EcuInstance) + " manufacturer " +
            std::to_string(name.ManufacturerCode) + " identity " +
            std::to_string(name.IdentityNumber) + " industry group " +
            std::to_string(name.IndustryGroup) + " vehicle system " +
            std::to_string(name.VehicleSystem) + "/" + std::to_string(name.VehicleSystemInstance);
    if (name.ArbitraryAddressCapable)
        text += " arbitrary address capable";
    return text;
}

void TAddressBook::Claim(uint8_t address, const TName& name) {
    if (address == NullAddress || address == GlobalAddress)
        return;
    // One NAME holds one address: a claim of a new address moves it.
    for (std::optional<TName>& c : Claims)
        if (c && c->Raw == name.Raw)
            c.reset();
    // Stored after the loop, because the loop would otherwise clear this entry too. An earlier
    // holder of the address is replaced, so the latest claim counts.
    Claims[address] = name;
}

// The pointer leads into the book itself: a later Claim or Clear can change or empty what it
// points to.
const TName* TAddressBook::Find(uint8_t address) const {
    return Claims[address] ? &*Claims[address] : nullptr;
}

void TAddressBook::Clear() {
    for (std::optional<TName>& c : Claims)
        c.reset();
}

// True means the frame was a claim, not that the book changed: one from the null address is still
// reported as a claim.
bool NoteAddressClaim(const TCanFrame& frame, TAddressBook& book) {
    if (frame.IsStandard || frame.IsRequest || frame.Dlc < 8)
        return false;
    const TId id = DecodeId(frame.Id);
    if (id.Pgn != PgnAddressClaimed)
        return false;
    book.Claim(id.Source, DecodeName(frame.Data.data()));
    return true;
}

std::string AbortReasonText(uint8_t reason) {
    switch (reason) {
    case 1:
        return "already in one or more connection-managed sessions";
    case 2:
        return "system resources were needed for another task";
    case 3:
        return "a timeout occurred";
    case 4:
        return "CTS messages received when data transfer is in progress";
    case 5:
        return "maximum retransmit request limit reached";
    case 6:
        return "unexpected data transfer packet";
    case 7:
        return "bad sequence number";
    case 8:
        return "duplicate sequence number";
    case 9:
        return "total message size is greater than 1785 bytes";
    default:
        return "reason " + std::to_string(reason);
    }
}

bool TTransport::Feed(const TCanFrame& frame, std::vector<TProtocolMessage>& out) {
    if (frame.IsStandard || frame.IsRequest)
        return false;
    const TId id = DecodeId(frame.Id);
    if (id.Pgn != PgnTransportControl && id.Pgn != PgnTransportData)
        return false;
    // Must come before the frame is handled: a packet arriving too late would otherwise renew
    // LastTime and carry on a session that had already run out.
    Expire(frame.TimeStamp, out);
    if (frame.Dlc < 8)
        return true; // both carry eight bytes; a shorter one is damaged and says nothing
    if (id.Pgn == PgnTransportControl)
        Control(frame, id, out);
    else
        DataPacket(frame, id, out);
    return true;
}

void TTransport::Expire(uint32_t now, std::vector<TProtocolMessage>& out) {
    for (auto s = Sessions.begin(); s != Sessions.end();) {
        const uint32_t limit = s->Broadcast ? PacketTimeoutMs : ConnectionTimeoutMs;
        // Unsigned subtraction stays right when the tick wraps past zero. A `now` slightly before
        // LastTime gives a huge difference (990 - 1000 is 4294967286), which the second test
        // rejects. A gap of exactly the limit is still in time.
        if (now - s->LastTime > limit && now - s->LastTime < 0x80000000u) {
            End(s, EMessageStatus::TimedOut,
                "no data packet " + std::to_string(s->NextSequence) + " within " +
                    std::to_string(limit) + " ms",
                now, out);
            s = Sessions.begin(); // End erased one; start over (few sessions are open)
        } else {
            ++s;
        }
    }
}

std::vector<TTransport::TSession>::iterator TTransport::FindSession(uint8_t source,
                                                                    uint8_t destination) {
    return std::find_if(Sessions.begin(), Sessions.end(), [&](const TSession& s) {
        return s.Source == source && s.Destination == destination;
    });
}

// Moves the data out and erases the session, so the iterator passed in, and others into the list,
// must not be used afterwards. A failed message keeps the bytes collected so far, and
// ExpectedLength tells how many were announced.
void TTransport::End(std::vector<TSession>::iterator session, EMessageStatus status,
                     std::string problem, uint32_t time, std::vector<TProtocolMessage>& out) {
    TProtocolMessage m;
    m.Protocol = EMessageProtocol::J1939;
    m.Status = status;
    m.StartTime = session->StartTime;
    m.EndTime = time;
    m.Id = session->Id;
    m.Pgn = session->Pgn;
    m.Source = session->Source;
    m.Destination = session->Destination;
    m.ExpectedLength = session->Length;
    m.Data = std::move(session->Data);
    // The last packet is filled up to its full size. A message of 20 bytes arrives in 3 packets as
    // 21 bytes, and the surplus one is cut here.
    if (status == EMessageStatus::Complete)
        m.Data.resize(session->Length);
    m.Problem = std::move(problem);
    out.push_back(std::move(m));
    Sessions.erase(session);
}

void TTransport::Control(const TCanFrame& frame, const TId& id,
                         std::vector<TProtocolMessage>& out) {
    const uint8_t control = frame.Data[0];
    if (control == CmBam || control == CmRts) {
        const bool broadcast = control == CmBam;
        const uint8_t destination = broadcast ? GlobalAddress : id.Destination;
        const uint32_t length = frame.Data[1] | (frame.Data[2] << 8);
        auto open = FindSession(id.Source, destination);
        // A sender can't run two sessions to the same receiver, since data packets carry nothing
        // to tell them apart. The old one ends even when the new length is refused below.
        if (open != Sessions.end())
            End(open, EMessageStatus::Aborted, "a new announcement came before the end",
                frame.TimeStamp, out);
        if (length < 9 || length > MaxLength)
            return; // not a message the protocol can carry
        TSession s;
        s.Source = id.Source;
        s.Destination = destination;
        s.Broadcast = broadcast;
        s.Pgn = PgnField(frame);
        s.Length = length;
        // Rounded up: 9 bytes need 2 packets, and 1785 need 255, the most that fits the uint8_t.
        // The count follows from the length, not from the frame's own packet count.
        s.Packets = static_cast<uint8_t>((length + 6) / 7);
        s.StartTime = s.LastTime = frame.TimeStamp;
        s.Id = frame.Id;
        s.Data.reserve(static_cast<std::size_t>(s.Packets) * 7);
        Sessions.push_back(std::move(s));
    } else if (control == CmCts) {
        // From the receiver: the session runs the other way round. Keeps it alive.
        auto s = FindSession(id.Destination, id.Source);
        if (s != Sessions.end())
            s->LastTime = frame.TimeStamp;
    } else if (control == CmAbort) {
        auto s = FindSession(id.Source, id.Destination);
        // Either side may abort. The session the aborting node sends is tried first, then the one
        // it receives.
        if (s == Sessions.end())
            s = FindSession(id.Destination, id.Source);
        if (s != Sessions.end())
            End(s, EMessageStatus::Aborted, "connection abort: " + AbortReasonText(frame.Data[1]),
                frame.TimeStamp, out);
    } else if (control == CmEndOfMessageAck) {
        // The receiver confirms what the last data packet already completed.
    }
}

void TTransport::DataPacket(const TCanFrame& frame, const TId& id,
                            std::vector<TProtocolMessage>& out) {
    auto s = FindSession(id.Source, id.Destination);
    if (s == Sessions.end())
        return; // data of a session we did not see open
    const uint8_t sequence = frame.Data[0];
    // Packets must come strictly in order from 1. A repeated or skipped number ends the session,
    // and the packets that follow are then ignored until a new announcement.
    if (sequence != s->NextSequence) {
        End(s, EMessageStatus::SequenceError,
            "data packet " + std::to_string(sequence) + " where " +
                std::to_string(s->NextSequence) + " was due",
            frame.TimeStamp, out);
        return;
    }
    s->Data.insert(s->Data.end(), frame.Data.begin() + 1, frame.Data.end());
    s->LastTime = frame.TimeStamp;
    // Tested before the increment, so with 255 packets NextSequence does not wrap to 0.
    if (s->NextSequence == s->Packets) {
        End(s, EMessageStatus::Complete, {}, frame.TimeStamp, out);
        return;
    }
    ++s->NextSequence;
}

} // namespace protocols::j1939
