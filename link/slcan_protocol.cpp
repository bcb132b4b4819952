#include "link/slcan_protocol.h"

#include "core/frame_text.h"

#include <optional>

namespace slcan {
namespace {

constexpr uint32_t ExtendedIdMask = MaxExtendedId;

// The value of the hex digits in `text`; false when one is not a hex digit.
bool ParseHex(std::string_view text, uint32_t& value) {
    value = 0;
    for (char c : text) {
        int digit = frame_text::HexDigitValue(c);
        if (digit < 0)
            return false;
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return true;
}

// t, T, r and R: identifier, length code 0..8, for data frames exactly that many bytes, and
// where `stamp` is given optionally 4 hex digits of time stamp. false for anything else.
bool ParseFrameLine(std::string_view line, TCanFrame& frame, std::optional<uint16_t>* stamp) {
    const char kind = line[0];
    const bool extended = kind == 'T' || kind == 'R';
    const bool remote = kind == 'r' || kind == 'R';
    const std::size_t idDigits = extended ? 8 : 3;
    if (line.size() < 1 + idDigits + 1)
        return false;
    uint32_t id = 0;
    if (!ParseHex(line.substr(1, idDigits), id))
        return false;
    // An identifier beyond its format is refused, never masked: a masked one would be a
    // frame the host did not mean, and often one of a higher priority.
    if (id > (extended ? ExtendedIdMask : MaxStandardId))
        return false;
    int dlc = frame_text::HexDigitValue(line[1 + idDigits]);
    if (dlc < 0 || dlc > 8)
        return false;
    std::string_view data = line.substr(2 + idDigits);
    const std::size_t dataDigits = remote ? 0u : static_cast<std::size_t>(dlc) * 2;
    if (stamp && data.size() == dataDigits + 4) {
        uint32_t value = 0;
        if (!ParseHex(data.substr(dataDigits), value) || value >= TimeStampPeriodMs)
            return false;
        *stamp = static_cast<uint16_t>(value);
        data = data.substr(0, dataDigits);
    }
    if (data.size() != dataDigits)
        return false;
    frame = TCanFrame{};
    for (std::size_t i = 0; i < data.size() / 2; ++i) {
        uint32_t byte = 0;
        if (!ParseHex(data.substr(i * 2, 2), byte))
            return false;
        frame.Data[i] = static_cast<uint8_t>(byte);
    }
    frame.Id = id;
    frame.Dlc = dlc;
    frame.IsStandard = !extended;
    frame.IsRequest = remote;
    return true;
}

TCommand ParseFrame(std::string_view line) {
    TCommand command;
    if (ParseFrameLine(line, command.Frame, nullptr))
        command.Kind = TCommand::TKind::SendFrame;
    return command;
}

} // namespace

TCommand ParseCommand(std::string_view line) {
    using TKind = TCommand::TKind;
    TCommand command;
    if (line.empty())
        return command;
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
        if (Line.size() == MaxCommandLength) {
            TooLong = true;
            Line.clear();
            continue;
        }
        Line.push_back(c);
    }
}

TAnswer ParseAnswer(std::string_view line) {
    using TKind = TAnswer::TKind;
    TAnswer answer;
    if (line.empty()) {
        answer.Kind = TKind::Ok;
        return answer;
    }
    switch (line[0]) {
    case 'z':
    case 'Z':
        if (line.size() == 1)
            answer.Kind = TKind::Sent;
        break;
    case 'V':
    case 'N':
        if (line.size() == 5)
            answer.Kind = line[0] == 'V' ? TKind::Version : TKind::SerialNumber;
        break;
    case 'F': {
        uint32_t flags = 0;
        if (line.size() == 3 && ParseHex(line.substr(1), flags)) {
            answer.Kind = TKind::Status;
            answer.Flags = static_cast<uint8_t>(flags);
        }
        break;
    }
    case 't':
    case 'T':
    case 'r':
    case 'R': {
        std::optional<uint16_t> stamp;
        if (ParseFrameLine(line, answer.Frame, &stamp)) {
            // A frame's line is not kept as text: the reader takes thousands a second.
            answer.Kind = TKind::Frame;
            answer.HasTimeStamp = stamp.has_value();
            answer.TimeStamp = stamp.value_or(0);
            return answer;
        }
        break;
    }
    default:
        break;
    }
    answer.Text = line;
    return answer;
}

bool TAnswerReader::Push(uint8_t byte, TAnswer& out) {
    constexpr std::size_t MaxLineLength = MaxCommandLength + 4;
    const char c = static_cast<char>(byte);
    if (c == '\n')
        return false;
    if (c == '\a' || c == '\r') {
        if (c == '\a') {
            out = TAnswer{};
            out.Kind = TAnswer::TKind::Error;
        } else if (TooLong) {
            out = TAnswer{};
        } else {
            out = ParseAnswer(Line);
        }
        Line.clear();
        TooLong = false;
        return true;
    }
    if (TooLong)
        return false;
    if (Line.size() == MaxLineLength) {
        TooLong = true;
        Line.clear();
        return false;
    }
    Line.push_back(c);
    return false;
}

void AppendSendCommand(const TCanFrame& frame, std::string& out) {
    AppendFrameLine(frame, false, 0, out);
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
        const uint32_t stamp = milliseconds % 60000;
        end = frame_text::WriteHexByte(end, static_cast<uint8_t>(stamp >> 8));
        end = frame_text::WriteHexByte(end, static_cast<uint8_t>(stamp & 0xFF));
    }
    *end++ = '\r';
    out.append(line, end);
}

} // namespace slcan
