#pragma once

#include "core/can_frame.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The LAWICEL ASCII protocol ("slcan") of serial CAN adapters, both sides of the line: the
// commands a host writes (python-can, the kernel's slcan line discipline behind slcand, this
// program's own slcan adapter kind) and what an adapter answers. Pure: bytes in, commands or
// answers out; frames in, lines out.
namespace slcan {

// Answers. A command that worked is answered with CR, one that did not with BEL.
inline constexpr std::string_view Ok = "\r";
inline constexpr std::string_view Error = "\a";
inline constexpr std::string_view SentStandard = "z\r"; // t and r sent
inline constexpr std::string_view SentExtended = "Z\r"; // T and R sent

// The longest command: T, 8 identifier digits, length code, 16 data digits.
inline constexpr std::size_t MaxCommandLength = 26;

// Status flags (F): a receive or send buffer full, the controller's error warning, frames
// lost on the way to the host, error passive, arbitration lost, a bus error (the gateway's
// for its adapter gone).
inline constexpr uint8_t StatusReceiveFull = 0x01;
inline constexpr uint8_t StatusSendFull = 0x02;
inline constexpr uint8_t StatusErrorWarning = 0x04;
inline constexpr uint8_t StatusDataOverrun = 0x08;
inline constexpr uint8_t StatusErrorPassive = 0x20;
inline constexpr uint8_t StatusArbitrationLost = 0x40;
inline constexpr uint8_t StatusBusError = 0x80;

// Time stamps (Z1) count milliseconds modulo this.
inline constexpr uint32_t TimeStampPeriodMs = 60000;

// The bit rates of S0..S8, bit/s.
inline constexpr int32_t Rates[] = {10000,  20000,  50000,  100000, 125000,
                                    250000, 500000, 800000, 1000000};

struct TCommand {
    enum class TKind {
        Invalid,      // malformed or unknown: answered with BEL
        Open,         // O
        ListenOnly,   // L
        Close,        // C
        SetRate,      // S0..S8: Rate
        SetBtr,       // sxxyy: Btr0, Btr1
        SendFrame,    // t T r R: Frame (IsStandard, IsRequest, Id, Dlc, Data)
        Version,      // V
        SoftVersion,  // v
        SerialNumber, // N
        Status,       // F
        TimeStamps,   // Z0 / Z1: TimeStampsOn
    };

    TKind Kind = TKind::Invalid;
    int32_t Rate = 0;
    uint8_t Btr0 = 0;
    uint8_t Btr1 = 0;
    bool TimeStampsOn = false;
    TCanFrame Frame;
};

// One command line without its CR.
TCommand ParseCommand(std::string_view line);

// Splits the host's byte stream into command lines. CR or LF ends a command (hosts end
// lines with CR, LF, CR LF or LF CR); an empty line (the second half of CR LF, a stray CR)
// is no command. A line longer than MaxCommandLength is kept only as far as needed to know
// that it is too long, and comes out as an Invalid command at its CR.
class TCommandReader {
public:
    // Appends the commands completed by `data` to `out`, in order.
    void Push(const uint8_t* data, std::size_t size, std::vector<TCommand>& out);
    void Push(std::string_view text, std::vector<TCommand>& out) {
        Push(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out);
    }

private:
    std::string Line;
    bool TooLong = false;
};

// What an adapter writes to its host: one answer or one received frame.
struct TAnswer {
    enum class TKind {
        Unknown,      // a line that is none of these
        Ok,           // CR alone: the command worked
        Error,        // BEL: the command was refused
        Sent,         // z or Z: a frame was taken for sending
        Frame,        // t T r R: a received frame, Frame (and TimeStamp when HasTimeStamp)
        Version,      // V + 4 characters: Text
        SerialNumber, // N + 4 characters: Text
        Status,       // F + 2 hex digits: Flags
    };

    TKind Kind = TKind::Unknown;
    TCanFrame Frame;
    bool HasTimeStamp = false;
    uint16_t TimeStamp = 0; // milliseconds modulo TimeStampPeriodMs
    uint8_t Flags = 0;
    std::string Text; // the line as received (V, N, unknown lines); empty for a frame
};

// One line from the adapter without its CR (the empty line is Ok).
TAnswer ParseAnswer(std::string_view line);

// Splits the adapter's byte stream into answers: CR ends a line, BEL is an answer by itself,
// LF is ignored. A line longer than MaxCommandLength + 4 (a frame with its time stamp) comes
// out as Unknown at its end.
class TAnswerReader {
public:
    // The answer `byte` completes, or nothing.
    bool Push(uint8_t byte, TAnswer& out);
    void Reset() {
        Line.clear();
        TooLong = false;
    }

private:
    std::string Line;
    bool TooLong = false;
};

// Appends a frame to send as the host's command line: t/T/r/R, identifier, length code, data,
// CR. The frame's IsStandard decides the format.
void AppendSendCommand(const TCanFrame& frame, std::string& out);

// Appends the line of a received frame to `out`: t/T/r/R, identifier (3 or 8 digits),
// length code, data (none for remote frames), with time stamps the 4 hex digits of
// `milliseconds` modulo 60000, then CR. A length code above 8, as the adapter may report,
// is sent as 8 with eight data bytes.
void AppendFrameLine(const TCanFrame& frame, bool withTimeStamp, uint32_t milliseconds,
                     std::string& out);

} // namespace slcan
