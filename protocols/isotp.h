#pragma once

#include "protocols/protocol_message.h"

#include "core/can_frame.h"

#include <cstdint>
#include <string>
#include <vector>

// ISO-TP (ISO 15765-2): the four frame kinds and the reassembly of a long message from a first
// frame and its consecutive frames, on the identifiers the settings name.
namespace protocols::isotp {

enum class EFrameKind : uint8_t { None, Single, First, Consecutive, FlowControl };

enum class EFlowStatus : uint8_t { ContinueToSend = 0, Wait = 1, Overflow = 2 };

// One frame read as ISO-TP. None when the bytes are no valid ISO-TP frame.
struct TFrame {
    EFrameKind Kind = EFrameKind::None;
    uint32_t Length = 0;  // single: its length; first: the whole message's length
    uint8_t Sequence = 0; // consecutive: 0..15
    uint8_t FlowStatus = 0;
    uint8_t BlockSize = 0;
    uint8_t SeparationTime = 0; // the STmin byte as sent
    int PayloadOffset = 0;      // where this frame's payload starts in the data bytes
    int PayloadLength = 0;      // how many payload bytes this frame carries
};

// Reads the protocol control information starting at byte `offset` (1 with extended
// addressing, the first byte being the target address).
TFrame DecodeFrame(const uint8_t* data, int length, int offset);

// "single", "first", "consecutive", "flow control" (empty for None).
const char* KindText(EFrameKind kind);
// "continue", "wait", "overflow", or "reserved".
const char* FlowStatusText(uint8_t status);
// The separation time an STmin byte asks for, in microseconds: 0..127 ms, F1..F9 as
// 100..900 us; reserved values count as 127 ms, as the standard tells a sender to do.
uint32_t SeparationTimeMicros(uint8_t stmin);

// The frames that carry `payload` from identifier `id` with normal addressing: one single
// frame for up to 7 bytes, otherwise a first frame and its consecutive frames (sequence 1..15,
// 0, 1, ...); every frame 8 bytes long, padded with AA. Empty for an empty payload or one
// longer than 4095 bytes.
std::vector<TCanFrame> Segment(uint32_t id, bool isStandard, const std::vector<uint8_t>& payload);

// The flow control a receiver sends: continue, with a block size and a separation time.
TCanFrame FlowControlFrame(uint32_t id, bool isStandard, uint8_t blockSize, uint8_t stmin);

// One pair of identifiers that talk ISO-TP: the tester's request identifier and the ECU's
// answer identifier.
struct TIdPair {
    uint32_t Request = 0;
    uint32_t Response = 0;
    bool IsStandard = true;
};

struct TSettings {
    // Identifiers that carry ISO-TP, in pairs. The default set: 7E0..7E7 to 7E8..7EF, the
    // functional request 7DF; and on 29 bits every 18DA tt ss (physical) and 18DB tt ss
    // (functional) identifier.
    std::vector<TIdPair> Pairs;
    uint32_t FunctionalRequest = 0x7DF; // 0 for none
    bool NormalFixed29Bit = true;       // 18DAxxyy / 18DBxxyy
    bool ExtendedAddressing = false;    // the first data byte is the target address
    uint32_t TimeoutMs = 1000;          // N_Cr: the longest wait for a consecutive frame

    static TSettings Defaults();
};

// What an identifier is under the settings.
enum class ERole : uint8_t { None, Request, Response, Functional };
ERole RoleOf(const TSettings& settings, uint32_t id, bool isStandard);

// Reassembles messages from frames on the identifiers of the settings, one session per
// identifier (and target address with extended addressing).
class TReassembler {
public:
    static constexpr uint32_t MaxLength = 65535; // longer announcements are refused

    explicit TReassembler(TSettings settings = TSettings::Defaults());

    const TSettings& Settings() const { return Config; }

    // Reads one frame. When it carries ISO-TP, fills `decoded` and appends every message the
    // frame completes or ends (a single frame is a message of its own) to `out`; time-outs up
    // to the frame's time stamp come first. Returns whether it carried ISO-TP.
    bool Feed(const TCanFrame& frame, TFrame& decoded, std::vector<TProtocolMessage>& out);
    void Expire(uint32_t now, std::vector<TProtocolMessage>& out);
    std::size_t OpenSessions() const { return Sessions.size(); }
    void Clear() { Sessions.clear(); }

private:
    struct TSession {
        uint32_t Id = 0;
        bool IsStandard = true;
        uint16_t Address = TProtocolMessage::NoAddress;
        uint32_t Length = 0;
        uint8_t NextSequence = 1;
        uint32_t StartTime = 0;
        uint32_t LastTime = 0;
        std::vector<uint8_t> Data;
    };

    std::vector<TSession>::iterator FindSession(uint32_t id, bool isStandard, uint16_t address);
    void End(std::vector<TSession>::iterator session, EMessageStatus status, std::string problem,
             uint32_t time, std::vector<TProtocolMessage>& out);

    TSettings Config;
    std::vector<TSession> Sessions;
};

} // namespace protocols::isotp
