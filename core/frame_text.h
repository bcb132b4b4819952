#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/can_frame.h"

// The one place that turns a frame's identifier and data into text. The writers put
// characters into a buffer the caller gives and return the position after the last one;
// they write no terminating zero and never allocate. The std::string forms are for callers
// that keep the text anyway (views, dialogs, tool output).
namespace frame_text {

// What a remote frame shows in place of its data bytes.
inline constexpr char RequestText[] = "Request";

// Longest texts the writers produce, for sizing buffers.
inline constexpr std::size_t MaxIdChars = 8;          // "FFFFFFFF"
inline constexpr std::size_t MaxSpacedDataChars = 24; // eight "XX " groups
inline constexpr std::size_t MaxJoinedDataChars = 23; // eight "XX" pairs, seven blanks
inline constexpr std::size_t MaxPackedDataChars = 16; // eight "XX" pairs
inline constexpr std::size_t MaxDecimalChars = 20;    // 18446744073709551615

// Identifier in upper-case hex: at least 3 digits for an 11-bit frame, 8 for a 29-bit one,
// more digits when the value needs them.
//   WriteId(out, 0x0C0, true)    -> "0C0"
//   WriteId(out, 0x7DF, false)   -> "000007DF"
//   WriteId(out, 0x12345, true)  -> "12345"   (a damaged 11-bit frame keeps every digit)
inline char* WriteId(char* out, uint32_t id, bool isStandard);

// An unsigned number in upper-case hex with as many digits as it needs, as the
// transmit-list file holds its numbers.
//   WriteHex(out, 0)     -> "0"
//   WriteHex(out, 1000)  -> "3E8"
inline char* WriteHex(char* out, uint32_t value);

// One byte as two upper-case hex digits.
//   WriteHexByte(out, 0x0A) -> "0A"
inline char* WriteHexByte(char* out, uint8_t value);

// Bytes as "XX " groups, each followed by one blank, as the trace and the tables show them.
//   WriteSpacedData(out, {0x11, 0x22}, 2) -> "11 22 "
//   WriteSpacedData(out, data, 0)         -> ""
inline char* WriteSpacedData(char* out, const uint8_t* data, int count);

// Bytes as hex pairs with one blank between two pairs and none after the last, as the
// receive table shows them.
//   WriteJoinedData(out, {0x0A, 0x00, 0xFF}, 3) -> "0A 00 FF"
//   WriteJoinedData(out, data, 0)               -> ""
inline char* WriteJoinedData(char* out, const uint8_t* data, int count);

// Bytes as hex pairs without separators, as log files and the transmit-list file hold them.
//   WritePackedData(out, {0x11, 0x22}, 2) -> "1122"
inline char* WritePackedData(char* out, const uint8_t* data, int count);

// An unsigned number in decimal, no padding.
//   WriteDecimal(out, 0)       -> "0"
//   WriteDecimal(out, 1888105) -> "1888105"
inline char* WriteDecimal(char* out, uint64_t value);

// A signed number in decimal, "-" before a negative one.
//   WriteSignedDecimal(out, -3) -> "-3"
inline char* WriteSignedDecimal(char* out, int64_t value);

// Copies a zero-terminated text without its terminator.
//   WriteText(out, "IN ") -> "IN "
inline char* WriteText(char* out, const char* text);

// Reading: the value of one hexadecimal digit of either case, or -1.
//   HexDigitValue('7') -> 7;  HexDigitValue('a') -> 10;  HexDigitValue('F') -> 15
//   HexDigitValue('g') -> -1
inline constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reading: data bytes as a user types or pastes them, appended to `out`: pairs of hex digits
// of either case, with or without blanks, tabs, line breaks or commas between the bytes; a
// lone digit before a separator or at the end is one byte. false, with `out` unchanged, for
// any other character.
//   ReadDataBytes("11 22 33", out) -> true, {0x11, 0x22, 0x33}
//   ReadDataBytes("112233", out)   -> true, {0x11, 0x22, 0x33}
//   ReadDataBytes("1 2,a", out)    -> true, {0x01, 0x02, 0x0A}
//   ReadDataBytes("0G", out)       -> false
bool ReadDataBytes(std::string_view text, std::vector<uint8_t>& out);

// The number of data bytes a frame's text shows: its Dlc clamped to 0..8.
//   ShownBytes(frame with Dlc 12) -> 8;  Dlc -1 -> 0
int ShownBytes(const TCanFrame& frame);

// The identifier as WriteId writes it.
//   IdText(0x1A0, true) -> "1A0"
std::string IdText(uint32_t id, bool isStandard);

// A frame's data column: "Request" for a remote frame, otherwise its shown bytes as
// "XX " groups.
//   DataText(remote frame)             -> "Request" (RequestText)
//   DataText(frame with 11 22, Dlc 2)  -> "11 22 "
std::string DataText(const TCanFrame& frame);

// The first count bytes as "XX " groups (count clamped to 0..8).
//   SpacedDataText(data, 3) -> "01 02 03 "
std::string SpacedDataText(const uint8_t* data, int count);

// ---- Definitions of the writers, kept here so the trace line and file writers that call
// them per frame have them inlined.

namespace detail {
inline constexpr char HexDigits[] = "0123456789ABCDEF";

// At least minDigits digits, more when the value needs them.
inline char* WritePaddedHex(char* out, uint32_t value, int minDigits) {
    int digits = 1;
    while (digits < 8 && (value >> (4 * digits)) != 0)
        ++digits;
    digits = std::max(digits, minDigits);
    for (int i = digits - 1; i >= 0; --i)
        *out++ = HexDigits[(value >> (4 * i)) & 0xF];
    return out;
}

} // namespace detail

inline char* WriteId(char* out, uint32_t id, bool isStandard) {
    return detail::WritePaddedHex(out, id, isStandard ? 3 : 8);
}

inline char* WriteHex(char* out, uint32_t value) {
    return detail::WritePaddedHex(out, value, 1);
}

inline char* WriteHexByte(char* out, uint8_t value) {
    *out++ = detail::HexDigits[value >> 4];
    *out++ = detail::HexDigits[value & 0xF];
    return out;
}

inline char* WriteSpacedData(char* out, const uint8_t* data, int count) {
    for (int i = 0; i < count; ++i) {
        out = WriteHexByte(out, data[i]);
        *out++ = ' ';
    }
    return out;
}

inline char* WriteJoinedData(char* out, const uint8_t* data, int count) {
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            *out++ = ' ';
        out = WriteHexByte(out, data[i]);
    }
    return out;
}

inline char* WritePackedData(char* out, const uint8_t* data, int count) {
    for (int i = 0; i < count; ++i)
        out = WriteHexByte(out, data[i]);
    return out;
}

inline char* WriteDecimal(char* out, uint64_t value) {
    char digits[MaxDecimalChars];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

inline char* WriteSignedDecimal(char* out, int64_t value) {
    if (value >= 0)
        return WriteDecimal(out, static_cast<uint64_t>(value));
    *out++ = '-';
    return WriteDecimal(out, 0 - static_cast<uint64_t>(value));
}

inline char* WriteText(char* out, const char* text) {
    while (*text != '\0')
        *out++ = *text++;
    return out;
}

} // namespace frame_text
