/*
 * Reads the seven-field CSV lines that TCsvFormat writes, and also accepts blanks or quotes around
 * fields and a header in any letter case. Parse splits the line first, then checks the fields in
 * order, and fills the record only once all but the data have passed. A Bad from the data leaves
 * the record partly filled. FirstLine is the state kept between calls, so a parser serves one file
 * from its start.
 */
#include "logfiles/csv_parser.h"

#include "core/can_frame.h"
#include "core/text_compare.h"
#include "logfiles/csv_format.h"
#include "logfiles/text_fields.h"

#include <cctype>

using namespace text_fields;

namespace {

// Blanks go first, then one pair of quotes; blanks inside the quotes stay.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    return text;
}

// Both lines are consumed field by field in step; text left over after the seventh field means
// this is no header.
bool IsHeader(std::string_view line) {
    std::string_view header = TCsvFormat::Header;
    for (int field = 0; field < 7; ++field) {
        const std::string_view got = Trim(NextField(line, ','));
        const std::string_view want = NextField(header, ',');
        if (!text_compare::EqualsIgnoreCase(got, want))
            return false;
    }
    return line.empty();
}

bool ScanFlag(std::string_view text, bool& value) {
    if (text != "0" && text != "1")
        return false;
    value = text == "1";
    return true;
}

} // namespace

TLineKind TCsvParser::Parse(std::string_view line, TLogRecord& record, const char*& reason) {
    const bool first = FirstLine;
    // Cleared before any return, so a blank first line uses it up too.
    FirstLine = false;
    if (Trim(line).empty())
        return TLineKind::Ignored;
    if (first && IsHeader(line))
        return TLineKind::Ignored;

    std::string_view fields[7];
    int count = 0;
    for (std::size_t start = 0;;) {
        const auto at = line.find(',', start);
        // Fields past the seventh are counted but not stored, which keeps the array in bounds and
        // still lets the line be refused. A line ending in a comma gives an empty last field, as a
        // remote frame has.
        if (count < 7)
            fields[count] =
                Trim(line.substr(start, at == std::string_view::npos ? at : at - start));
        ++count;
        if (at == std::string_view::npos)
            break;
        start = at + 1;
    }
    if (count < 7) {
        reason = "fewer than 7 fields (line cut short?)";
        return TLineKind::Bad;
    }
    if (count > 7) {
        reason = "more than 7 fields";
        return TLineKind::Bad;
    }
    int64_t seconds = 0;
    int32_t micro = 0;
    if (!ScanTime(fields[0], seconds, micro)) {
        reason = first ? "neither the header \"time,direction,id,extended,remote,dlc,data\" "
                         "nor a frame"
                       : "time not readable: seconds with up to 9 decimals expected";
        return TLineKind::Bad;
    }
    TDirection direction;
    if (fields[1] == "rx" || fields[1] == "Rx" || fields[1] == "RX") {
        direction = TDirection::Rx;
    } else if (fields[1] == "tx" || fields[1] == "Tx" || fields[1] == "TX") {
        direction = TDirection::Tx;
    } else {
        reason = "direction must be rx or tx";
        return TLineKind::Bad;
    }
    uint32_t id = 0;
    if (!ScanHex(fields[2], id)) {
        reason = "identifier must be 1..8 hex digits";
        return TLineKind::Bad;
    }
    bool extended = false;
    bool remote = false;
    if (!ScanFlag(fields[3], extended) || !ScanFlag(fields[4], remote)) {
        reason = "extended and remote must be 0 or 1";
        return TLineKind::Bad;
    }
    // The extended field decides the width, not the number of digits: "123" with extended 1 is a
    // 29-bit identifier.
    if (!extended && id > MaxStandardId) {
        reason = "11-bit identifier above 7FF";
        return TLineKind::Bad;
    }
    if (extended && id > MaxExtendedId) {
        reason = "29-bit identifier above 1FFFFFFF";
        return TLineKind::Bad;
    }
    uint32_t dlc = 0;
    if (!ScanDecimal(fields[5], dlc) || dlc > 8) {
        reason = "dlc must be 0..8";
        return TLineKind::Bad;
    }
    StartRecord(record, seconds, micro);
    TCanFrame& frame = record.Frame;
    frame.Id = id;
    frame.IsStandard = !extended;
    frame.IsRequest = remote;
    frame.Dlc = static_cast<int32_t>(dlc);
    record.Direction = direction;
    // The format has no interface column, so no name from an earlier record may stay behind.
    record.Interface.clear();
    std::string_view data = fields[6];
    uint32_t bytes = 0;
    for (;;) {
        const std::string_view byteText = NextWord(data);
        if (byteText.empty())
            break;
        uint32_t value = 0;
        if (byteText.size() != 2 || !ScanHex(byteText, value)) {
            reason = "data: hex pairs separated by blanks expected";
            return TLineKind::Bad;
        }
        // Comes before the store to keep the index below 8. A remote frame fails at its first
        // pair, whatever its dlc.
        if (bytes >= 8 || remote) {
            reason = remote ? "a remote frame has no data" : "more than 8 data bytes";
            return TLineKind::Bad;
        }
        frame.Data[bytes++] = static_cast<uint8_t>(value);
    }
    // A remote frame keeps its dlc without data, for example 3 with an empty last field. For
    // others the counts must agree: dlc 8 with seven pairs is refused, which catches a line cut
    // between two pairs.
    if (!remote && bytes != dlc) {
        reason = "number of data bytes differs from dlc (line cut short?)";
        return TLineKind::Bad;
    }
    return TLineKind::Frame;
}
