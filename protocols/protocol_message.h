#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A long message put together from several frames by one of the transport reassemblers
// (J1939 transport protocol, ISO-TP), or the report of one that did not complete.
namespace protocols {

enum class EMessageProtocol : uint8_t { J1939, IsoTp };

enum class EMessageStatus : uint8_t {
    Complete,      // every byte arrived
    Aborted,       // the sender or the receiver gave up (J1939 abort), or a new start cut it
    TimedOut,      // the next frame did not come in time
    SequenceError, // a frame came with the wrong sequence number
};

struct TProtocolMessage {
    EMessageProtocol Protocol = EMessageProtocol::IsoTp;
    EMessageStatus Status = EMessageStatus::Complete;
    uint32_t StartTime = 0; // millisecond tick of the first frame
    uint32_t EndTime = 0;   // of the last frame (or of the moment the time-out was seen)
    uint32_t Id = 0;        // identifier of the frames that carried the data
    bool IsStandard = false;
    // J1939: the PGN carried and the addresses; ISO-TP: the extended address byte as Target
    // when extended addressing is on (otherwise NoAddress).
    uint32_t Pgn = 0;
    uint16_t Source = NoAddress;
    uint16_t Destination = NoAddress;
    uint32_t ExpectedLength = 0; // the length the first frame announced
    std::vector<uint8_t> Data;   // the bytes that arrived (all of them when Complete)
    std::string Problem;         // what went wrong, in words; empty when Complete

    static constexpr uint16_t NoAddress = 0xFFFF;
};

// "complete", "aborted", "timed out", "sequence error".
const char* StatusText(EMessageStatus status);

} // namespace protocols
