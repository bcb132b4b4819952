#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/can_frame.h"

// The one place that turns a frame's identifier and data into text. The writers put
// characters into a buffer the caller gives and return the position after the last one;
// they write no terminating zero and never allocate. The std::string forms are for callers
// that keep the text anyway (views, dialogs, tool output).
namespace frame_text {

// Longest texts the writers produce, for sizing buffers.
inline constexpr std::size_t MaxIdChars = 8;          // "FFFFFFFF"
inline constexpr std::size_t MaxSpacedDataChars = 24; // eight "XX " groups
inline constexpr std::size_t MaxPackedDataChars = 16; // eight "XX" pairs
inline constexpr std::size_t MaxDecimalChars = 20;    // 18446744073709551615

// Identifier in upper-case hex: at least 3 digits for an 11-bit frame, 8 for a 29-bit one,
// more digits when the value needs them.
//   WriteId(out, 0x0C0, true)    -> "0C0"
//   WriteId(out, 0x7DF, false)   -> "000007DF"
//   WriteId(out, 0x12345, true)  -> "12345"   (a damaged 11-bit frame keeps every digit)
char* WriteId(char* out, uint32_t id, bool isStandard);

// One byte as two upper-case hex digits.
//   WriteHexByte(out, 0x0A) -> "0A"
char* WriteHexByte(char* out, uint8_t value);

// Bytes as "XX " groups, each followed by one blank, as the trace and the tables show them.
//   WriteSpacedData(out, {0x11, 0x22}, 2) -> "11 22 "
//   WriteSpacedData(out, data, 0)         -> ""
char* WriteSpacedData(char* out, const uint8_t* data, int count);

// Bytes as hex pairs without separators, as log files and the transmit-list file hold them.
//   WritePackedData(out, {0x11, 0x22}, 2) -> "1122"
char* WritePackedData(char* out, const uint8_t* data, int count);

// An unsigned number in decimal, no padding.
//   WriteDecimal(out, 0)       -> "0"
//   WriteDecimal(out, 1888105) -> "1888105"
char* WriteDecimal(char* out, uint64_t value);

// A signed number in decimal, "-" before a negative one.
//   WriteSignedDecimal(out, -3) -> "-3"
char* WriteSignedDecimal(char* out, int64_t value);

// Copies a zero-terminated text without its terminator.
//   WriteText(out, "IN ") -> "IN "
char* WriteText(char* out, const char* text);

// The number of data bytes a frame's text shows: its Dlc clamped to 0..8.
//   ShownBytes(frame with Dlc 12) -> 8;  Dlc -1 -> 0
int ShownBytes(const TCanFrame& frame);

// The identifier as WriteId writes it.
//   IdText(0x1A0, true) -> "1A0"
std::string IdText(uint32_t id, bool isStandard);

// A frame's data column: "Request" for a remote frame, otherwise its shown bytes as
// "XX " groups.
//   DataText(remote frame)             -> "Request"
//   DataText(frame with 11 22, Dlc 2)  -> "11 22 "
std::string DataText(const TCanFrame& frame);

// The first count bytes as "XX " groups (count clamped to 0..8).
//   SpacedDataText(data, 3) -> "01 02 03 "
std::string SpacedDataText(const uint8_t* data, int count);

} // namespace frame_text
