/*
 * Turns one candump line into a record, or says why it cannot. The line is cut into time,
 * interface name, frame and optional direction, and the frame is then split at its first "#".
 * Checks run from left to right and the first failure sets the reason. The record is untouched
 * until the identifier has passed, but a Bad found later leaves it partly filled, so its contents
 * count only when Frame is returned.
 */
#include "logfiles/candump_parser.h"

#include "core/can_frame.h"
#include "core/frame_text.h"

#include "logfiles/text_fields.h"

using namespace text_fields;

TLineKind TCandumpParser::Parse(std::string_view line, TLogRecord& record, const char*& reason) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    if (line.empty())
        return TLineKind::Ignored;
    if (line.front() != '(') {
        reason = "a candump line starts with \"(\" and the time";
        return TLineKind::Bad;
    }
    const auto close = line.find(')');
    int64_t seconds = 0;
    int32_t microseconds = 0;
    // The missing parenthesis is tested first, because close - 1 is a usable length only when one
    // was found.
    if (close == std::string_view::npos ||
        !ScanTime(line.substr(1, close - 1), seconds, microseconds)) {
        reason = "time not readable: \"(SECONDS.MICROSECONDS)\" expected";
        return TLineKind::Bad;
    }
    std::string_view rest = line.substr(close + 1);
    const std::string_view name = NextWord(rest);
    const std::string_view frame = NextWord(rest);
    const std::string_view suffix = NextWord(rest);
    if (name.empty() || frame.empty()) {
        reason = "interface name or frame missing (line cut short?)";
        return TLineKind::Bad;
    }
    if (!NextWord(rest).empty()) {
        reason = "unexpected text after the frame";
        return TLineKind::Bad;
    }
    const auto hash = frame.find('#');
    if (hash == std::string_view::npos) {
        reason = "no \"#\" between identifier and data";
        return TLineKind::Bad;
    }
    const std::string_view idText = frame.substr(0, hash);
    uint32_t id = 0;
    // The number of digits alone decides the kind of identifier: "123" is an 11-bit one,
    // "00000123" a 29-bit one of the same value.
    if ((idText.size() != 3 && idText.size() != 8) || !ScanHex(idText, id)) {
        reason = "identifier must be 3 (11-bit) or 8 (29-bit) hex digits";
        return TLineKind::Bad;
    }
    const bool standard = idText.size() == 3;
    if (standard && id > MaxStandardId) {
        reason = "11-bit identifier above 7FF";
        return TLineKind::Bad;
    }
    // Must come before the range check: 20000080 has the error flag set and is also above
    // 1FFFFFFF, so it would otherwise be reported as a bad line.
    if (!standard && (id & 0x20000000u) != 0)
        return TLineKind::Ignored; // an error frame
    if (!standard && id > MaxExtendedId) {
        reason = "29-bit identifier above 1FFFFFFF";
        return TLineKind::Bad;
    }
    std::string_view data = frame.substr(hash + 1);
    // In "123##1AABB" the first "#" ends the identifier, so the data begins with the second one.
    if (!data.empty() && data.front() == '#')
        return TLineKind::CanFd;

    // The length of a bare "R" and the direction of a line without suffix are not set below; they
    // stay as StartRecord leaves them.
    StartRecord(record, seconds, microseconds);
    TCanFrame& out = record.Frame;
    out.Id = id;
    out.IsStandard = standard;
    if (!data.empty() && (data.front() == 'R' || data.front() == 'r')) {
        out.IsRequest = true;
        if (data.size() == 2 && data[1] >= '0' && data[1] <= '8') {
            out.Dlc = data[1] - '0';
        } else if (data.size() != 1) {
            reason = "a remote frame's length is one digit 0..8 after \"R\"";
            return TLineKind::Bad;
        }
    } else {
        int count = 0;
        std::size_t i = 0;
        while (i < data.size()) {
            if (data[i] == '.') {
                ++i;
                continue;
            }
            if (data[i] == '_') {
                reason = "a length code above 8 (\"_\") is not kept";
                return TLineKind::Bad;
            }
            const int high = frame_text::HexDigitValue(data[i]);
            // -2 marks the end of the text, apart from the -1 for a character that is no hex
            // digit: "11223" fails at its last "3" as an odd number of digits, "112G" as not a hex
            // digit.
            const int low = i + 1 < data.size() ? frame_text::HexDigitValue(data[i + 1]) : -2;
            if (high < 0 || low == -1) {
                reason = "data: not a hex digit";
                return TLineKind::Bad;
            }
            if (low == -2) {
                reason = "data: odd number of hex digits (line cut short?)";
                return TLineKind::Bad;
            }
            // Tested before the store, so a ninth pair never reaches Data.
            if (count == 8) {
                reason = "more than 8 data bytes";
                return TLineKind::Bad;
            }
            out.Data[count++] = static_cast<uint8_t>(high << 4 | low);
            i += 2;
        }
        out.Dlc = count;
    }
    if (suffix == "T" || suffix == "t") {
        record.Direction = TDirection::Tx;
    } else if (!suffix.empty() && suffix != "R" && suffix != "r") {
        reason = "direction after the frame must be R or T";
        return TLineKind::Bad;
    }
    record.Interface.assign(name);
    return TLineKind::Frame;
}
