#pragma once

#include "protocols/protocol_message.h"

#include "core/can_frame.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// SAE J1939 on 29-bit frames: the identifier's fields, the names of common parameter groups,
// the NAME an address claim carries, and the transport protocol (BAM and RTS/CTS) that
// carries messages longer than eight bytes.
namespace protocols::j1939 {

inline constexpr uint8_t GlobalAddress = 0xFF;
inline constexpr uint8_t NullAddress = 0xFE; // "cannot claim an address"

inline constexpr uint32_t PgnRequest = 59904;          // 0xEA00
inline constexpr uint32_t PgnAcknowledgement = 59392;  // 0xE800
inline constexpr uint32_t PgnTransportData = 60160;    // 0xEB00, TP.DT
inline constexpr uint32_t PgnTransportControl = 60416; // 0xEC00, TP.CM
inline constexpr uint32_t PgnAddressClaimed = 60928;   // 0xEE00

// The fields of a 29-bit identifier. For PDU1 (PF < 240) the PS byte is the destination and
// the PGN's low byte is zero; for PDU2 the PS byte is the group extension, part of the PGN,
// and the message goes to every node.
struct TId {
    uint8_t Priority = 0; // 0..7
    uint32_t Pgn = 0;     // 18 bits: EDP, DP, PF, PS (PS only for PDU2)
    uint8_t Source = 0;
    uint8_t Destination = GlobalAddress;
    bool IsPdu1 = false;
};

inline TId DecodeId(uint32_t id) {
    TId r;
    r.Priority = static_cast<uint8_t>((id >> 26) & 0x7);
    r.Source = static_cast<uint8_t>(id & 0xFF);
    const uint32_t pf = (id >> 16) & 0xFF;
    const uint32_t ps = (id >> 8) & 0xFF;
    const uint32_t page = (id >> 24) & 0x3; // extended data page and data page
    r.IsPdu1 = pf < 240;
    r.Pgn = (page << 16) | (pf << 8) | (r.IsPdu1 ? 0 : ps);
    r.Destination = r.IsPdu1 ? static_cast<uint8_t>(ps) : GlobalAddress;
    return r;
}

// The PGN alone, as DecodeId gives it.
inline uint32_t PgnOf(uint32_t id) {
    return DecodeId(id).Pgn;
}

// The 29-bit identifier for these fields (the PGN's low byte replaced by the destination for
// PDU1).
uint32_t MakeId(uint8_t priority, uint32_t pgn, uint8_t source, uint8_t destination);

// A short name of a well-known parameter group ("EEC1", "Address Claimed"), nullptr otherwise.
const char* PgnName(uint32_t pgn);

// The 64-bit NAME of an address claim (eight bytes, least significant first).
struct TName {
    uint64_t Raw = 0;
    uint32_t IdentityNumber = 0;       // 21 bits
    uint16_t ManufacturerCode = 0;     // 11 bits
    uint8_t EcuInstance = 0;           // 3 bits
    uint8_t FunctionInstance = 0;      // 5 bits
    uint8_t Function = 0;              // 8 bits
    uint8_t VehicleSystem = 0;         // 7 bits
    uint8_t VehicleSystemInstance = 0; // 4 bits
    uint8_t IndustryGroup = 0;         // 3 bits
    bool ArbitraryAddressCapable = false;
};

TName DecodeName(const uint8_t* data);
// "function 0 (Engine) id 12345 manufacturer 1 ..." as one line.
std::string NameText(const TName& name);
// The name of a function value of the common set (industry group independent, 0..127), or
// nullptr.
const char* FunctionName(uint8_t function);

// Which NAME claimed which source address, from the address claims seen so far. A claim
// for the null address (254) says that NAME could not claim one and frees nothing.
class TAddressBook {
public:
    void Claim(uint8_t address, const TName& name);
    const TName* Find(uint8_t address) const;
    void Clear();

private:
    std::array<std::optional<TName>, 256> Claims;
};

// Reads address claims from frames (PGN 60928 with eight data bytes) into the book; true
// when the frame was one.
bool NoteAddressClaim(const TCanFrame& frame, TAddressBook& book);

// Puts long messages together from TP.CM and TP.DT frames. Each announcement (BAM to all
// nodes, or RTS to one) opens a session keyed by sender and receiver; data packets fill it;
// the message is given out complete when its last packet arrives, or as a failure when an
// abort, a wrong sequence number, a new announcement or a time-out ends it.
class TTransport {
public:
    // Time-outs of the standard: 750 ms between two data packets (T1) and 1250 ms while
    // a connection waits for its next packet after a CTS (T2/T3).
    static constexpr uint32_t PacketTimeoutMs = 750;
    static constexpr uint32_t ConnectionTimeoutMs = 1250;
    static constexpr uint32_t MaxLength = 1785; // 255 packets of 7 bytes

    // Reads one frame (non-transport frames are ignored) and appends every message it
    // completes or ends to `out`. Time-outs up to the frame's time stamp are reported first.
    // Returns true when the frame belonged to the transport protocol.
    bool Feed(const TCanFrame& frame, std::vector<TProtocolMessage>& out);
    // Ends the sessions whose time ran out by `now` (a millisecond tick).
    void Expire(uint32_t now, std::vector<TProtocolMessage>& out);
    // Sessions that are still open.
    std::size_t OpenSessions() const { return Sessions.size(); }
    void Clear() { Sessions.clear(); }

private:
    struct TSession {
        uint8_t Source = 0;
        uint8_t Destination = 0; // GlobalAddress for a BAM
        bool Broadcast = false;
        uint32_t Pgn = 0;
        uint32_t Length = 0;
        uint8_t Packets = 0;
        uint8_t NextSequence = 1;
        uint32_t StartTime = 0;
        uint32_t LastTime = 0;
        uint32_t Id = 0;
        std::vector<uint8_t> Data;
    };

    void Control(const TCanFrame& frame, const TId& id, std::vector<TProtocolMessage>& out);
    void DataPacket(const TCanFrame& frame, const TId& id, std::vector<TProtocolMessage>& out);
    std::vector<TSession>::iterator FindSession(uint8_t source, uint8_t destination);
    void End(std::vector<TSession>::iterator session, EMessageStatus status, std::string problem,
             uint32_t time, std::vector<TProtocolMessage>& out);

    std::vector<TSession> Sessions;
};

// The name of a TP.CM abort reason (1..12), or "reason N".
std::string AbortReasonText(uint8_t reason);

} // namespace protocols::j1939
