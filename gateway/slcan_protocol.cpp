/*
 * Turns the bytes a host writes into commands, and CAN frames into the text lines sent back to it.
 * Push gathers bytes until a CR or LF and passes the finished line to ParseCommand, which chooses
 * by the first letter and leaves the four frame letters to ParseFrame. A line that fails a check
 * is still returned as a command, with its kind left Invalid, so the bridge can answer it with an
 * error. Only the reader keeps state between calls, so it must get one host's bytes in order.
 */
#include "gateway/slcan_protocol.h"

#include "core/frame_text.h"

namespace slcan {
namespace {

constexpr uint32_t ExtendedIdMask = 0x1FFFFFFF;
constexpr uint32_t MaxStandardId = 0x7FF;

// The value of the hex digits in `text`; false when one is not a hex digit.
bool ParseHex(std::string_view text, uint32_t& value) {
    value = 0;
    for (char c : text) {
        int digit = frame_text::HexDigitValue(c);
        if (digit < 0)
            return false;
        // Each digit shifts the earlier ones up four bits: "1F" gives 1, then 0x1F. Eight digits
        // fill the value, so callers pass no more; after a failure it holds only the digits before
        // the bad one.
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return true;
}

// t, T, r and R: identifier, length code 0..8, and for data frames exactly that many bytes.
TCommand ParseFrame(std::string_view line) {
    TCommand command;
    const char kind = line[0];
    const bool extended = kind == 'T' || kind == 'R';
    const bool remote = kind == 'r' || kind == 'R';
    const std::size_t idDigits = extended ? 8 : 3;
    // Makes sure the length digit read below exists: at least 5 characters for t and r, 10 for T
    // and R.
    if (line.size() < 1 + idDigits + 1)
        return command;
    uint32_t id = 0;
    if (!ParseHex(line.substr(1, idDigits), id))
        return command;
    // An identifier beyond its format is refused, never masked: a masked one would be a
    // frame the host did not mean, and often one of a higher priority.
    if (id > (extended ? ExtendedIdMask : MaxStandardId))
        return command;
    int dlc = frame_text::HexDigitValue(line[1 + idDigits]);
    if (dlc < 0 || dlc > 8)
        return command;
    std::string_view data = line.substr(2 + idDigits);
    // A remote frame may ask for up to 8 bytes but carries none, so r1232 is complete while t1232
    // needs four more digits, as in t1232AABB.
    if (data.size() != (remote ? 0u : static_cast<std::size_t>(dlc) * 2))
        return command;
    TCanFrame& frame = command.Frame;
    for (std::size_t i = 0; i < data.size() / 2; ++i) {
        uint32_t byte = 0;
        if (!ParseHex(data.substr(i * 2, 2), byte))
            return command;
        frame.Data[i] = static_cast<uint8_t>(byte);
    }
    frame.Id = id;
    frame.Dlc = dlc;
    frame.IsStandard = !extended;
    frame.IsRequest = remote;
    // Set last, so that every early return above leaves the command Invalid even when some data
    // bytes are already filled in.
    command.Kind = TCommand::TKind::SendFrame;
    return command;
}

} // namespace

TCommand ParseCommand(std::string_view line) {
    using TKind = TCommand::TKind;
    TCommand command;
    if (line.empty())
        return command;
    // Commands without arguments: any further character, as in "O1", leaves the command Invalid.
    auto single = [&](TKind kind) {
        if (line.size() == 1)
            command.Kind = kind;
        return command;
    };
    switch (line[0]) {
    case 'O':
        return single(TKind::Open);
    case 'L':
        return single(TKind::ListenOnly);
    case 'C':
        return single(TKind::Close);
    case 'V':
        return single(TKind::Version);
    case 'v':
        return single(TKind::SoftVersion);
    case 'N':
        return single(TKind::SerialNumber);
    case 'F':
        return single(TKind::Status);
    case 'S':
        if (line.size() == 2 && line[1] >= '0' && line[1] <= '8') {
            command.Kind = TKind::SetRate;
            command.Rate = Rates[line[1] - '0'];
        }
        return command;
    case 's': {
        uint32_t btr = 0;
        if (line.size() == 5 && ParseHex(line.substr(1), btr)) {
            command.Kind = TKind::SetBtr;
            // The first two digits are the high byte: s031C gives Btr0 0x03 and Btr1 0x1C.
            command.Btr0 = static_cast<uint8_t>(btr >> 8);
            command.Btr1 = static_cast<uint8_t>(btr);
        }
        return command;
    }
    case 'Z':
        if (line.size() == 2 && (line[1] == '0' || line[1] == '1')) {
            command.Kind = TKind::TimeStamps;
            command.TimeStampsOn = line[1] == '1';
        }
        return command;
    case 't':
    case 'T':
    case 'r':
    case 'R':
        return ParseFrame(line);
    default:
        return command;
    }
}

void TCommandReader::Push(const uint8_t* data, std::size_t size, std::vector<TCommand>& out) {
    for (std::size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\r' || c == '\n') {
            // An overlong line yields one Invalid command, at its end. Empty lines yield none, so
            // CR LF ends a command just once.
            if (TooLong)
                out.emplace_back(); // Invalid
            else if (!Line.empty())
                out.push_back(ParseCommand(Line));
            Line.clear();
            TooLong = false;
            continue;
        }
        if (TooLong)
            continue;
        // A line of exactly MaxCommandLength characters is still parsed; one more discards it and
        // everything up to the next CR or LF.
        if (Line.size() == MaxCommandLength) {
            TooLong = true;
            Line.clear();
            continue;
        }
        Line.push_back(c);
    }
}

void AppendFrameLine(const TCanFrame& frame, bool withTimeStamp, uint32_t milliseconds,
                     std::string& out) {
    // "T" + 8 id digits + DLC digit + 16 data digits + 4 time-stamp digits + CR.
    char line[1 + frame_text::MaxIdChars + 1 + frame_text::MaxPackedDataChars + 4 + 1];
    char* end = line;
    const bool extended = !frame.IsStandard;
    *end++ = frame.IsRequest ? (extended ? 'R' : 'r') : (extended ? 'T' : 't');
    // Masked, the identifier always takes exactly 3 or 8 digits.
    const uint32_t id = extended ? frame.Id & ExtendedIdMask : frame.Id & MaxStandardId;
    end = frame_text::WriteId(end, id, frame.IsStandard);
    const int dlc = frame_text::ShownBytes(frame);
    *end++ = static_cast<char>('0' + dlc);
    if (!frame.IsRequest)
        end = frame_text::WritePackedData(end, frame.Data.data(), dlc);
    if (withTimeStamp) {
        // Wraps every minute, so the stamp fits in four hex digits: 61234 becomes 1234, written
        // high byte first as 04D2.
        const uint32_t stamp = milliseconds % 60000;
        end = frame_text::WriteHexByte(end, static_cast<uint8_t>(stamp >> 8));
        end = frame_text::WriteHexByte(end, static_cast<uint8_t>(stamp & 0xFF));
    }
    *end++ = '\r';
    // Appended, not assigned, so the bridge can gather the lines of several frames in one string.
    out.append(line, end);
}

} // namespace slcan
