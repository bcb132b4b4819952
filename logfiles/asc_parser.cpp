#include "logfiles/asc_parser.h"

#include "core/can_frame.h"
#include "core/text_compare.h"
#include "logfiles/text_fields.h"

#include <cctype>
#include <ctime>

using namespace text_fields;

namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
    return text_compare::EqualsIgnoreCase(a, b);
}

bool StartsWithNoCase(std::string_view text, std::string_view start) {
    return text.size() >= start.size() && EqualNoCase(text.substr(0, start.size()), start);
}

int MonthIndex(std::string_view word) {
    static const char* const Names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
    for (int i = 0; i < 12; ++i) {
        if (EqualNoCase(word, Names[i]))
            return i;
    }
    return -1;
}

// One number in the file's base: hex (1..8 digits) or decimal.
bool ScanInBase(std::string_view text, int base, uint32_t& value) {
    return base == 16 ? ScanHex(text, value) : ScanDecimal(text, value);
}

} // namespace

bool TAscParser::ParseDate(std::string_view text, int64_t& microseconds) {
    std::string_view word = NextWord(text);
    if (MonthIndex(word) < 0)
        word = NextWord(text); // the week day
    const int month = MonthIndex(word);
    uint32_t day = 0;
    if (month < 0 || !ScanDecimal(NextWord(text), day) || day < 1 || day > 31)
        return false;
    std::string_view clock = NextWord(text);
    uint32_t hour = 0, minute = 0, second = 0, milli = 0;
    if (!ScanDecimal(NextField(clock, ':'), hour) || !ScanDecimal(NextField(clock, ':'), minute))
        return false;
    const std::string_view secondText = NextField(clock, '.');
    if (!ScanDecimal(secondText, second) || (!clock.empty() && !ScanDecimal(clock, milli)))
        return false;
    if (!clock.empty())
        for (std::size_t n = clock.size(); n < 3; ++n)
            milli *= 10;
    if (clock.size() > 3)
        return false;
    word = NextWord(text);
    if (EqualNoCase(word, "am") || EqualNoCase(word, "pm")) {
        if (hour < 1 || hour > 12)
            return false;
        hour = hour % 12 + (EqualNoCase(word, "pm") ? 12 : 0);
        word = NextWord(text);
    }
    uint32_t year = 0;
    if (!ScanDecimal(word, year) || year < 1970 || year > 9999 || hour > 23 || minute > 59 ||
        second > 60)
        return false;
    std::tm local{};
    local.tm_year = static_cast<int>(year) - 1900;
    local.tm_mon = month;
    local.tm_mday = static_cast<int>(day);
    local.tm_hour = static_cast<int>(hour);
    local.tm_min = static_cast<int>(minute);
    local.tm_sec = static_cast<int>(second);
    local.tm_isdst = -1;
    const std::time_t t = std::mktime(&local);
    if (t == static_cast<std::time_t>(-1))
        return false;
    microseconds = static_cast<int64_t>(t) * 1000000 + milli * 1000;
    return true;
}

TLineKind TAscParser::Header(std::string_view line, const char*& reason) {
    std::string_view rest = line;
    const std::string_view first = NextWord(rest);
    if (EqualNoCase(first, "date")) {
        if (!ParseDate(rest, StartMicroseconds)) {
            reason = "date not understood; frame times count from 1970";
            return TLineKind::Bad;
        }
        return TLineKind::Ignored;
    }
    if (EqualNoCase(first, "base")) {
        const std::string_view base = NextWord(rest);
        if (EqualNoCase(base, "hex")) {
            Base = 16;
        } else if (EqualNoCase(base, "dec")) {
            Base = 10;
        } else {
            reason = "base must be hex or dec";
            return TLineKind::Bad;
        }
        if (EqualNoCase(NextWord(rest), "timestamps"))
            Relative = EqualNoCase(NextWord(rest), "relative");
        return TLineKind::Ignored;
    }
    if (StartsWithNoCase(first, "//") || EqualNoCase(first, "internal") ||
        (EqualNoCase(first, "no") && EqualNoCase(NextWord(rest), "internal")))
        return TLineKind::Ignored;
    if (EqualNoCase(first, "begin")) {
        if (!EqualNoCase(NextWord(rest), "triggerblock")) {
            reason = "not an ASC line";
            return TLineKind::Bad;
        }
        int64_t start = 0;
        if (ParseDate(rest, start))
            StartMicroseconds = start;
        HaveLast = false;
        return TLineKind::Ignored;
    }
    if (EqualNoCase(first, "end") && EqualNoCase(NextWord(rest), "triggerblock"))
        return TLineKind::Ignored;
    reason = "not an ASC line";
    return TLineKind::Bad;
}

namespace {

// The fields of a frame line after its time: "<channel> <id>[x] Rx|Tx d|r".
struct TFrameFields {
    std::string_view Channel, Id, Direction, Type;
};

bool IsDirection(std::string_view word) {
    return word == "Rx" || word == "Tx";
}

bool IsFrameType(std::string_view word) {
    return word == "d" || word == "D" || word == "r" || word == "R";
}

bool ReadsAsId(std::string_view text, int base) {
    if (!text.empty() && (text.back() == 'x' || text.back() == 'X'))
        text.remove_suffix(1);
    uint32_t id = 0;
    return ScanInBase(text, base, id);
}

// Events share the time and often the channel with frames ("1 Statistic: D 0 R 0 ...",
// "CAN 1 Status:..."); a line whose four frame fields all but one read as such is a frame
// line with one damaged field, not an event. Null when the line is no frame line or all four
// fields read; else why it cannot be read.
const char* DamagedField(const TFrameFields& f, int base) {
    if (f.Direction == "TxRq")
        return nullptr;
    uint32_t channel = 0;
    const bool channelOk = ScanDecimal(f.Channel, channel);
    const bool idOk = ReadsAsId(f.Id, base);
    const bool directionOk = IsDirection(f.Direction);
    const bool typeOk = IsFrameType(f.Type);
    if (channelOk + idOk + directionOk + typeOk != 3)
        return nullptr;
    if (!channelOk)
        return "channel not readable: a decimal number expected";
    if (!idOk)
        return base == 16 ? "identifier not readable: 1..8 hex digits expected"
                          : "identifier not readable: decimal digits expected (base dec)";
    if (!directionOk)
        return "direction must be Rx or Tx";
    return nullptr; // a damaged frame type is told by FrameLine
}

} // namespace

TLineKind TAscParser::Parse(std::string_view line, TLogRecord& record, const char*& reason) {
    std::string_view rest = line;
    const std::string_view first = NextWord(rest);
    if (first.empty())
        return TLineKind::Ignored;
    int64_t seconds = 0;
    int32_t micro = 0;
    if (!ScanTime(first, seconds, micro))
        return Header(line, reason);
    const std::string_view channel = NextWord(rest);
    if (EqualNoCase(channel, "CANFD"))
        return TLineKind::CanFd;
    if (channel.empty()) {
        reason = "line cut short after the time";
        return TLineKind::Bad;
    }
    uint32_t channelNumber = 0;
    if (!ScanDecimal(channel, channelNumber))
        return EventOrDamaged(channel, rest, reason); // "Start of measurement", CANXL, ...
    const TLineKind kind = FrameLine(seconds * 1000000 + micro, channel, rest, record, reason);
    if (kind == TLineKind::Frame) {
        char name[16] = "can";
        char* end = name + 3;
        uint32_t n = channelNumber > 0 ? channelNumber - 1 : 0;
        char digits[10];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n != 0);
        while (count > 0)
            *end++ = digits[--count];
        record.Interface.assign(name, end);
    }
    return kind;
}

TLineKind TAscParser::EventOrDamaged(std::string_view channel, std::string_view fields,
                                     const char*& reason) const {
    const TFrameFields f{channel, NextWord(fields), NextWord(fields), NextWord(fields)};
    if (const char* damaged = DamagedField(f, Base)) {
        reason = damaged;
        return TLineKind::Bad;
    }
    return TLineKind::Ignored;
}

TLineKind TAscParser::FrameLine(int64_t offset, std::string_view channel, std::string_view rest,
                                TLogRecord& record, const char*& reason) {
    const std::string_view fields = rest;
    std::string_view idText = NextWord(rest);
    const std::string_view direction = NextWord(rest);
    if (idText.empty()) {
        reason = "line cut short after the channel";
        return TLineKind::Bad;
    }
    if (EqualNoCase(idText, "ErrorFrame"))
        return TLineKind::Ignored;
    const bool extended = idText.back() == 'x' || idText.back() == 'X';
    if (extended)
        idText.remove_suffix(1);
    uint32_t id = 0;
    if (direction == "TxRq")
        return TLineKind::Ignored; // the request before a sent frame, not a frame
    if (!ScanInBase(idText, Base, id))
        return EventOrDamaged(channel, fields, reason); // Statistic:, ChipState, J1939TP, ...
    if (direction != "Rx" && direction != "Tx") {
        if (direction.empty()) {
            reason = "line cut short after the identifier";
            return TLineKind::Bad;
        }
        return EventOrDamaged(channel, fields, reason);
    }
    if (!extended && id > MaxStandardId) {
        reason = "11-bit identifier above 7FF";
        return TLineKind::Bad;
    }
    if (extended && id > MaxExtendedId) {
        reason = "29-bit identifier above 1FFFFFFF";
        return TLineKind::Bad;
    }
    const std::string_view type = NextWord(rest);
    const bool remote = type == "r" || type == "R";
    if (!remote && type != "d" && type != "D") {
        reason = type.empty() ? "line cut short after the direction"
                              : "frame type must be d (data) or r (remote)";
        return TLineKind::Bad;
    }
    const std::string_view dlcText = NextWord(rest);
    uint32_t dlc = 0;
    if (!dlcText.empty() && !ScanInBase(dlcText, Base, dlc)) {
        if (!remote) {
            reason = "length not readable";
            return TLineKind::Bad;
        }
        dlc = 0; // a remote frame without its length, other fields after it
    } else if (dlcText.empty() && !remote) {
        reason = "line cut short: no length";
        return TLineKind::Bad;
    }
    if (dlc > 8) {
        reason = "length above 8 is not kept";
        return TLineKind::Bad;
    }
    int64_t time = offset + (Relative && HaveLast ? LastMicroseconds : StartMicroseconds);
    if (time < 0)
        time = 0;
    StartRecord(record, time / 1000000, static_cast<int32_t>(time % 1000000));
    TCanFrame& frame = record.Frame;
    frame.Id = id;
    frame.IsStandard = !extended;
    frame.IsRequest = remote;
    frame.Dlc = static_cast<int32_t>(dlc);
    if (!remote) {
        for (uint32_t i = 0; i < dlc; ++i) {
            const std::string_view byteText = NextWord(rest);
            uint32_t value = 0;
            if (byteText.empty()) {
                reason = "fewer data bytes than the length (line cut short?)";
                return TLineKind::Bad;
            }
            if ((Base == 16 && byteText.size() > 2) || !ScanInBase(byteText, Base, value) ||
                value > 255) {
                reason = "data byte not readable";
                return TLineKind::Bad;
            }
            frame.Data[i] = static_cast<uint8_t>(value);
        }
    }
    record.Direction = direction == "Tx" ? TDirection::Tx : TDirection::Rx;
    LastMicroseconds = time;
    HaveLast = true;
    return TLineKind::Frame;
}
