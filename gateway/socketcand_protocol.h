#pragma once

#include "core/can_frame.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The socketcand protocol's text, both ways: the commands a client writes ("< open can0 >",
// "< rawmode >", "< send 123 2 11 22 >", ...) and what the server writes back ("< hi >",
// "< ok >", "< frame 123 1767000000.123456 1122 >", "< error ... >"). Pure: bytes in,
// commands out; frames in, text out.
//
// Identifiers are hex. A client writes a 29-bit identifier with exactly 8 digits and an 11-bit
// one with fewer ("< send 0000007F 0 >" is 29-bit, "< send 7F 0 >" 11-bit); the server
// writes 8 digits for a 29-bit frame and 3 for an 11-bit one. A length code is decimal,
// data bytes are hex, one or two digits each in a command, two without blanks in a frame.
//
// Remote frames have no form in socketcand itself: a client sends one as
// "< send 123 4 R >" (the length code, then R in place of data), and the server reports one
// as "< rtr 123 SECS.USECS 4 >", which clients that know only "frame" skip.
namespace socketcand {

// A command longer than this, between its < and >, is refused whole.
inline constexpr std::size_t MaxCommandLength = 256;
// The longest bus name "< open NAME >" takes.
inline constexpr std::size_t MaxBusNameLength = 16;

inline constexpr std::string_view Greeting = "< hi >";
inline constexpr std::string_view Ok = "< ok >";

struct TCommand {
    enum class TKind {
        Invalid,     // malformed or unknown: Problem says why
        Unsupported, // a socketcand command this server does not serve: Word
        Open,        // Bus
        RawMode,
        BcmMode,
        ControlMode,
        Echo,
        Send,       // Frame
        Add,        // IntervalUs, Frame
        Update,     // Frame
        Delete,     // Frame.Id, Frame.IsStandard
        Statistics, // IntervalMs (0: off)
    };

    TKind Kind = TKind::Invalid;
    std::string Word; // the command's first word, as written
    std::string Bus;
    TCanFrame Frame;
    uint64_t IntervalUs = 0;
    uint32_t IntervalMs = 0;
    std::string Problem;
};

// The text between < and > (blanks around it allowed).
//   ParseCommand(" send 123 2 11 2 ") -> Send, 11-bit 123, Dlc 2, data 11 02
//   ParseCommand(" send 1FFFFFFF 0 ") -> Send, 29-bit 1FFFFFFF
//   ParseCommand(" send 800 0 ")      -> Invalid, "identifier 800 does not fit 11 bits ..."
TCommand ParseCommand(std::string_view text);

// Splits what a client sends into commands. A command runs from < to the next >; blanks and
// line ends between commands are ignored, other text there is refused once per run (an
// Invalid command). A < inside a command ends it unfinished (Invalid) and starts the next;
// bytes that are no printable ASCII become "?"; a
// command longer than MaxCommandLength is kept only as far as needed to know that, and
// comes out as one Invalid command at its >.
class TCommandReader {
public:
    // Appends the commands completed by `data` to `out`, in order.
    void Push(const char* data, std::size_t size, std::vector<TCommand>& out);
    void Push(std::string_view text, std::vector<TCommand>& out) {
        Push(text.data(), text.size(), out);
    }

private:
    std::string Text;
    bool Inside = false;
    bool TooLong = false;
    bool StrayText = false; // text outside a command refused already
};

// What the server writes after the greeting and the "ok" answers: each message is followed
// by a blank and a line feed, so that a person reading with nc sees lines, and a client
// that reads in pieces and drops the character after the last whole message it read (as
// python-can 4.1 does) drops a separator rather than the next message's "<".
inline constexpr std::string_view Separator = " \n";

// The host's wall-clock time of a frame's receipt.
struct TWallTime {
    int64_t Seconds = 0;
    uint32_t Microseconds = 0;
};
TWallTime WallTimeNow();

// "< frame 123 1767000000.123456 1122 >" for a data frame (no data: two blanks before >),
// "< rtr 123 1767000000.123456 4 >" for a remote frame; Separator after it.
void AppendFrame(const TCanFrame& frame, TWallTime time, std::string& out);
// "< error TEXT >" and Separator; a < or > in TEXT becomes ( or ).
void AppendError(std::string_view text, std::string& out);
// "< echo >" and Separator.
void AppendEcho(std::string& out);
// "< stat RBYTES RPACKETS TBYTES TPACKETS >" and Separator.
void AppendStatistics(uint64_t receivedBytes, uint64_t receivedFrames, uint64_t sentBytes,
                      uint64_t sentFrames, std::string& out);

} // namespace socketcand
