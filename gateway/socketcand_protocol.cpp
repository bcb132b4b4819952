/*
 * Turns the bytes of a socketcand client into TCommand values and the server's messages into text;
 * apart from reading the clock for frame times it touches nothing outside its arguments.
 * TCommandReader gathers the characters between < and > over as many Push calls as they take, then
 * hands them to ParseCommand, which splits them at blanks and picks a parser by the first word. A
 * parser returns either a filled command or one of kind Invalid, whose Problem is worded for the
 * client, so bad input is reported in its place among the other commands. The Append functions go
 * the other way and add one whole message with its Separator to a string.
 */
#include "gateway/socketcand_protocol.h"

#include "core/frame_text.h"

#include <array>
#include <charconv>
#include <ctime>

namespace socketcand {

namespace {

using TKind = TCommand::TKind;

// Line ends count as blanks too, so a command may be spread over several lines.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The words are views into `text`, which must outlive them; the parsers copy what they keep into
// strings. A run of blanks separates once: " send 123  0 " gives send, 123 and 0.
std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && IsBlank(text[at]))
            ++at;
        const std::size_t start = at;
        while (at < text.size() && !IsBlank(text[at]))
            ++at;
        // After trailing blanks `at` equals `start` at the end of the text; without this test an
        // empty last word would be counted as an argument.
        if (at > start)
            words.push_back(text.substr(start, at - start));
    }
    return words;
}

// Hex digits only, no sign, no prefix.
bool ReadHex(std::string_view text, std::size_t maxDigits, uint32_t& value) {
    // With at most 8 digits the value fits 32 bits, so the digit limit also rules out an overflow.
    if (text.empty() || text.size() > maxDigits)
        return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // The conversion stops at the first character that is no hex digit, so "12G" or "0x1" leaves
    // `end` short of the text and is refused.
    return error == std::errc() && end == text.data() + text.size();
}

// Decimal digits only.
bool ReadDecimal(std::string_view text, uint64_t max, uint64_t& value) {
    // The largest 19-digit number is still below 2^64, so the conversion below cannot overflow
    // before `max` is checked.
    if (text.empty() || text.size() > 19)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    return error == std::errc() && end == text.data() + text.size() && value <= max;
}

// Kind keeps its default, TKind::Invalid; callers tell success from failure by Kind alone.
TCommand Invalid(std::string_view word, std::string problem) {
    TCommand command;
    command.Word = std::string(word);
    command.Problem = std::move(problem);
    return command;
}

// The identifier: 8 digits make it 29-bit, fewer 11-bit.
bool ReadId(std::string_view text, TCanFrame& frame, std::string& problem) {
    uint32_t id = 0;
    if (!ReadHex(text, 8, id)) {
        // At most 16 characters are quoted, so a long word from the client does not come back
        // whole in the error.
        problem =
            "identifier " + std::string(text.substr(0, 16)) + " is no hex number of 1 to 8 digits";
        return false;
    }
    // The number of digits, not the value, picks the format: 7F is 11-bit and 0000007F is 29-bit.
    // A 7-digit identifier is therefore measured against 11 bits and refused when it is larger.
    frame.IsStandard = text.size() != 8;
    if (!IdFitsFormat(id, frame.IsStandard)) {
        problem = "identifier " + std::string(text) +
                  (frame.IsStandard ? " does not fit 11 bits (a 29-bit identifier has 8 digits)"
                                    : " does not fit 29 bits");
        return false;
    }
    frame.Id = id;
    return true;
}

// "DLC [data]*" or "DLC R" from `words[first]` on, to the end.
bool ReadFrameBody(const std::vector<std::string_view>& words, std::size_t first, TCanFrame& frame,
                   std::string& problem) {
    uint64_t dlc = 0;
    // The test of `first` must come first: with no word left, words[first] would read past the
    // end.
    if (first >= words.size() || !ReadDecimal(words[first], 8, dlc)) {
        problem = "the length code must be a decimal number from 0 to 8";
        return false;
    }
    frame.Dlc = static_cast<int32_t>(dlc);
    // Cannot wrap below zero, as `first` is a valid index here. For "send 123 2 11 22" it is 5 - 2
    // - 1 = 2.
    const std::size_t given = words.size() - first - 1;
    // Looked at before the count, so that "1 R" is a remote frame and not one bad data byte. R is
    // no hex digit, so no data byte is mistaken for it.
    if (given == 1 && words[first + 1] == "R") {
        frame.IsRequest = true;
        return true;
    }
    if (given != dlc) {
        problem = "the length code " + std::to_string(dlc) + " needs " + std::to_string(dlc) +
                  " data bytes, " + std::to_string(given) + " given";
        return false;
    }
    // `given` equals the length code here, so at most 8 bytes of Data are written.
    for (std::size_t i = 0; i < given; ++i) {
        uint32_t byte = 0;
        if (!ReadHex(words[first + 1 + i], 2, byte)) {
            problem =
                "data byte " + std::string(words[first + 1 + i].substr(0, 16)) + " is no hex byte";
            return false;
        }
        frame.Data[i] = static_cast<uint8_t>(byte);
    }
    return true;
}

// `idAt` is where the identifier stands: 1 for send and update, 3 for add, whose interval comes
// before it. The length code and data follow it directly.
TCommand ParseFrameCommand(TKind kind, const std::vector<std::string_view>& words,
                           std::size_t idAt) {
    TCommand command;
    command.Kind = kind;
    command.Word = std::string(words[0]);
    std::string problem;
    if (idAt >= words.size()) {
        return Invalid(words[0], std::string(words[0]) + " needs an identifier");
    }
    // The body is read only when the identifier was good, so `problem` names the first fault in
    // the text.
    if (!ReadId(words[idAt], command.Frame, problem) ||
        !ReadFrameBody(words, idAt + 1, command.Frame, problem))
        return Invalid(words[0], problem);
    return command;
}

// The words are add, seconds, microseconds, identifier, length code, data. "add 1 500000 123 1 11"
// gives an interval of 1 * 1000000 + 500000 = 1500000 us.
TCommand ParseAdd(const std::vector<std::string_view>& words) {
    uint64_t seconds = 0;
    uint64_t microseconds = 0;
    if (words.size() < 3 || !ReadDecimal(words[1], 4294967, seconds) ||
        !ReadDecimal(words[2], 999999, microseconds))
        return Invalid(words[0], "add needs the interval as seconds and microseconds");
    TCommand command = ParseFrameCommand(TKind::Add, words, 3);
    // A bad identifier or body came back as Invalid with its own problem text, which is passed on
    // unchanged.
    if (command.Kind != TKind::Add)
        return command;
    command.IntervalUs = seconds * 1000000 + microseconds;
    // Checked on the sum, so "add 0 999 ..." is refused while "add 0 1000 ..." and "add 1 0 ..."
    // pass.
    if (command.IntervalUs < 1000)
        return Invalid(words[0], "the interval must be 1 ms or more");
    return command;
}

// Fills only the identifier and its format in Frame, which together name the periodic send to end.
TCommand ParseDelete(const std::vector<std::string_view>& words) {
    TCommand command;
    command.Kind = TKind::Delete;
    command.Word = std::string(words[0]);
    std::string problem;
    if (words.size() != 2)
        return Invalid(words[0], "delete needs one identifier");
    if (!ReadId(words[1], command.Frame, problem))
        return Invalid(words[0], problem);
    return command;
}

TCommand ParseStatistics(const std::vector<std::string_view>& words) {
    uint64_t ms = 0;
    // The upper limit is 24 hours in milliseconds, which fits the 32 bits of IntervalMs.
    if (words.size() != 2 || !ReadDecimal(words[1], 86400000, ms))
        return Invalid(words[0], "statistics needs an interval in milliseconds (0: off)");
    TCommand command;
    command.Kind = TKind::Statistics;
    command.Word = std::string(words[0]);
    command.IntervalMs = static_cast<uint32_t>(ms);
    return command;
}

// For commands that are one word; an extra word makes them Invalid instead of being ignored.
TCommand Simple(TKind kind, const std::vector<std::string_view>& words) {
    if (words.size() != 1)
        return Invalid(words[0], std::string(words[0]) + " takes no arguments");
    TCommand command;
    command.Kind = kind;
    command.Word = std::string(words[0]);
    return command;
}

// Checks the form of the name only; whether such a bus exists is for the caller to decide.
TCommand ParseOpen(const std::vector<std::string_view>& words) {
    if (words.size() != 2 || words[1].size() > MaxBusNameLength)
        return Invalid(words[0], "open needs one bus name of at most 16 characters");
    TCommand command;
    command.Kind = TKind::Open;
    command.Word = std::string(words[0]);
    command.Bus = std::string(words[1]);
    return command;
}

// The socketcand commands this server knows and does not serve.
constexpr std::array UnsupportedWords = {
    std::string_view("subscribe"), std::string_view("unsubscribe"), std::string_view("filter"),
    std::string_view("muxfilter"), std::string_view("isotpmode"),   std::string_view("isotpconf"),
    std::string_view("sendpdu"),   std::string_view("fdsend"),
};

} // namespace

// The parsers read words[0] without a check, so the empty case has to be settled here. Command
// words are matched exactly and in lower case: "Open" is unknown.
TCommand ParseCommand(std::string_view text) {
    const std::vector<std::string_view> words = Words(text);
    if (words.empty())
        return Invalid("", "empty command");
    const std::string_view word = words[0];
    if (word == "open")
        return ParseOpen(words);
    if (word == "rawmode")
        return Simple(TKind::RawMode, words);
    if (word == "bcmmode")
        return Simple(TKind::BcmMode, words);
    if (word == "controlmode")
        return Simple(TKind::ControlMode, words);
    if (word == "echo")
        return Simple(TKind::Echo, words);
    if (word == "send")
        return ParseFrameCommand(TKind::Send, words, 1);
    if (word == "add")
        return ParseAdd(words);
    if (word == "update")
        return ParseFrameCommand(TKind::Update, words, 1);
    if (word == "delete")
        return ParseDelete(words);
    if (word == "statistics")
        return ParseStatistics(words);
    // Kept apart from unknown words so that the client can be told that the command exists but is
    // not served.
    for (std::string_view unsupported : UnsupportedWords) {
        if (word == unsupported) {
            TCommand command;
            command.Kind = TKind::Unsupported;
            command.Word = std::string(word);
            return command;
        }
    }
    return Invalid(word, "unknown command " + std::string(word.substr(0, 32)));
}

// The state lives in the members, so a command may be cut anywhere between two calls: "< ec" and
// then "ho >" gives one Echo.
void TCommandReader::Push(const char* data, std::size_t size, std::vector<TCommand>& out) {
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (!Inside) {
            if (c == '<') {
                Inside = true;
                TooLong = false;
                StrayText = false;
                Text.clear();
            } else if (!IsBlank(c) && !StrayText) {
                // Stays set over blanks until the next <, so "ab cd <" is reported once and not
                // per character or word.
                StrayText = true;
                out.push_back(Invalid("", "text outside a command"));
            }
            continue;
        }
        // Text is parsed before it is cleared, since the parser works on views into it.
        if (c == '>') {
            Inside = false;
            out.push_back(TooLong
                              ? Invalid("", "command longer than " +
                                                std::to_string(MaxCommandLength) + " characters")
                              : ParseCommand(Text));
            Text.clear();
            continue;
        }
        // Inside stays true: this < already opens the next command, so "< send 1 < echo >" gives
        // one Invalid and then Echo.
        if (c == '<') {
            out.push_back(Invalid("", "command not ended"));
            TooLong = false;
            Text.clear();
            continue;
        }
        // Text of exactly MaxCommandLength characters is accepted; one more sets TooLong. The rest
        // is skipped up to the closing >, so its tail is not taken for stray text.
        if (Text.size() >= MaxCommandLength) {
            TooLong = true;
            continue;
        }
        // Only printable text reaches a command, and so an error text that quotes it.
        Text.push_back(IsBlank(c) || (c >= 0x20 && c < 0x7F) ? c : '?');
    }
}

// The real-time clock, as clients read this as a date; it can jump when the system time is set, so
// it does not suit measuring intervals.
TWallTime WallTimeNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return {static_cast<int64_t>(now.tv_sec), static_cast<uint32_t>(now.tv_nsec / 1000)};
}

namespace {

// Writes the microseconds from the last digit to the first to keep leading zeros: 42 us becomes
// .000042. Seconds before 1970 are written as 0. Returns the position after the last digit.
char* WriteTime(char* out, TWallTime time) {
    out = frame_text::WriteDecimal(out, static_cast<uint64_t>(time.Seconds < 0 ? 0 : time.Seconds));
    *out++ = '.';
    uint32_t us = time.Microseconds % 1000000;
    for (int i = 5; i >= 0; --i) {
        out[i] = static_cast<char>('0' + us % 10);
        us /= 10;
    }
    return out + 6;
}

} // namespace

void AppendFrame(const TCanFrame& frame, TWallTime time, std::string& out) {
    // Enough for the longest message: 8 characters of head, 8 of identifier, 19 of seconds, a
    // point, 6 of microseconds, 16 of data and 4 blanks and marks make 62. A longer form needs
    // this checked again.
    char text[80];
    char* at = text;
    const std::string_view head = frame.IsRequest ? "< rtr " : "< frame ";
    at = std::copy(head.begin(), head.end(), at);
    // Bits beyond the format are cut off, so the identifier cannot need more digits than its
    // format has.
    const uint32_t id = frame.Id & (frame.IsStandard ? MaxStandardId : MaxExtendedId);
    at = frame_text::WriteId(at, id, frame.IsStandard);
    *at++ = ' ';
    at = WriteTime(at, time);
    *at++ = ' ';
    // Kept within 0 to 8 so that neither Data nor the buffer is overrun by an odd length code.
    const int dlc = frame.Dlc < 0 ? 0 : (frame.Dlc > 8 ? 8 : frame.Dlc);
    if (frame.IsRequest)
        at = frame_text::WriteDecimal(at, static_cast<uint64_t>(dlc));
    else
        at = frame_text::WritePackedData(at, frame.Data.data(), dlc);
    *at++ = ' ';
    *at++ = '>';
    out.append(text, static_cast<std::size_t>(at - text));
    out.append(Separator);
}

void AppendError(std::string_view text, std::string& out) {
    out.append("< error ");
    // No < or > that would end the message early or start another.
    for (char c : text)
        out.push_back(c == '<' ? '(' : (c == '>' ? ')' : c));
    out.append(" >");
    out.append(Separator);
}

void AppendEcho(std::string& out) {
    out.append("< echo >");
    out.append(Separator);
}

void AppendStatistics(uint64_t receivedBytes, uint64_t receivedFrames, uint64_t sentBytes,
                      uint64_t sentFrames, std::string& out) {
    out.append("< stat " + std::to_string(receivedBytes) + " " + std::to_string(receivedFrames) +
               " " + std::to_string(sentBytes) + " " + std::to_string(sentFrames) + " >");
    out.append(Separator);
}

} // namespace socketcand
