#pragma once

#include <cstdint>
#include <string_view>

// Small pieces of text the trace formats share: times as SECONDS.MICROSECONDS and the
// scanning of numbers in the readers. The writers never allocate; the scanners read a view
// and say whether all of it was a well-formed value.
namespace text_fields {

// "SECONDS.UUUUUU", exactly six fraction digits.
//   WriteTime(out, 1700000000, 5) -> "1700000000.000005"
char* WriteTime(char* out, int64_t seconds, int32_t microseconds);

// A time "SECONDS[.FRACTION]" with 1..9 fraction digits; digits past the sixth are dropped.
// `value` in exactly `digits` decimal digits, with leading zeros; the end of what it wrote.
inline char* WriteDigits(char* out, uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + digits;
}

// Right-aligns the text in [begin, end) to `width` characters with blanks, moving it in
// place; the new end.
inline char* PadLeft(char* begin, char* end, int width) {
    const int length = static_cast<int>(end - begin);
    if (length >= width)
        return end;
    const int pad = width - length;
    for (int i = length - 1; i >= 0; --i)
        begin[i + pad] = begin[i];
    for (int i = 0; i < pad; ++i)
        begin[i] = ' ';
    return begin + width;
}

// False for anything else (a sign, an exponent, no digits, more than 12 second digits).
bool ScanTime(std::string_view text, int64_t& seconds, int32_t& microseconds);

// 1..8 hex digits, either letter case.
bool ScanHex(std::string_view text, uint32_t& value);

// 1..9 decimal digits.
bool ScanDecimal(std::string_view text, uint32_t& value);

// Splits off the next field ended by `separator` (or the end): returns it and drops it and
// its separator from `text`.
inline std::string_view NextField(std::string_view& text, char separator) {
    const auto at = text.find(separator);
    std::string_view field = text.substr(0, at);
    text.remove_prefix(at == std::string_view::npos ? text.size() : at + 1);
    return field;
}

// The next blank-separated word (blanks: spaces and tabs), or "" at the end.
inline std::string_view NextWord(std::string_view& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    std::size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\t')
        ++j;
    std::string_view word = text.substr(i, j - i);
    text.remove_prefix(j);
    return word;
}

// Whether the text holds a control character other than a tab: the sign of binary data.
bool HoldsBinary(std::string_view text);

} // namespace text_fields

#include "logfiles/log_record.h"

namespace text_fields {

// Clears the record's frame for a parser to fill and sets its time, with the frame's
// millisecond tick taken from the wall clock (so the tables can compute periods).
inline void StartRecord(TLogRecord& record, int64_t seconds, int32_t microseconds) {
    record.Frame = TCanFrame{};
    record.Seconds = seconds;
    record.Microseconds = microseconds;
    record.Frame.TimeStamp = static_cast<uint32_t>(seconds * 1000 + microseconds / 1000);
    record.Direction = TDirection::Rx;
}

} // namespace text_fields
