#pragma once

#include "protocols/protocol_message.h"

#include "core/can_frame.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One diagnostic question over ISO-TP, asked by a tester: the request segmented with the
// ECU's flow control honoured (block size, separation time, "wait"), the tester's flow control
// for a long answer (continue, no blocks, no waiting), "response pending" waited for, and the
// answers collected: the first complete one of a physical request, every one within the
// time-out of a functional request. pelmora-uds and the window's "Diagnostic request..." ask
// through it, each on a channel of its own kind.
namespace protocols {

using DiagnosticClock = std::chrono::steady_clock;

// Where the request goes and where its answers come from.
class IDiagnosticChannel {
public:
    virtual ~IDiagnosticChannel() = default;
    // Hands the frame to the adapter; false when it cannot take it now.
    virtual bool Send(const TCanFrame& frame) = 0;
    // The next frame received, waiting until `deadline` at most.
    virtual std::optional<TCanFrame> Receive(DiagnosticClock::time_point deadline) = 0;
    // The adapter went away: nothing more can be sent.
    virtual bool Lost() const = 0;
};

struct TDiagnosticRequest {
    static constexpr uint32_t FunctionalId = 0x7DF;

    uint32_t Tx = 0x7E0; // FunctionalId: an OBD-II request to every ECU (7E8..7EF answer)
    uint32_t Rx = 0x7E8; // the answer's identifier of a physical request
    std::vector<uint8_t> Bytes;
    uint32_t TimeoutMs = 1000; // for an answer and for each flow control

    bool IsFunctional() const { return Tx == FunctionalId; }
};

// The answer identifier that goes with a request identifier: 7E8 for 7E0, the addresses
// swapped for 18DA tt ss.
uint32_t DefaultAnswerId(uint32_t tx);
// "7E8", "18DAF110".
std::string DiagnosticIdText(uint32_t id);

struct TDiagnosticOutcome {
    bool Sent = false;
    std::string Failure; // why the request did not go out whole
    std::vector<TProtocolMessage> Answers;
};

// Asks `request` on `channel`. `note` hears what happens on the way ("7E8: response pending",
// an answer that broke off).
TDiagnosticOutcome AskDiagnostic(IDiagnosticChannel& channel, const TDiagnosticRequest& request,
                                 const std::function<void(const std::string&)>& note = {});

// "no answer from 7E8 within 1000 ms" (7E8..7EF for a functional request).
std::string NoAnswerText(const TDiagnosticRequest& request);

// An identifier in hex, up to 1FFFFFFF ("7E0", "18DA10F1"); nothing for another text.
std::optional<uint32_t> ReadDiagnosticId(std::string_view text);

// An answer decoded on one line and its bytes on the next, each after its identifier:
//   "7E8 ReadDataByIdentifier positive F190 VIN \"...\"\n7E8 62 F1 90 ...\n"
std::string AnswerText(const TProtocolMessage& answer);
// Whether an answer is positive (no 7F negative answer).
bool IsPositiveAnswer(const TProtocolMessage& answer);

} // namespace protocols
