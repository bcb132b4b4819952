#include "core/frame_text.h"

#include <algorithm>

namespace frame_text {

namespace {
const char HexDigits[] = "0123456789ABCDEF";
}

char* WriteId(char* out, uint32_t id, bool isStandard) {
    int digits = 1;
    while (digits < 8 && (id >> (4 * digits)) != 0)
        ++digits;
    digits = std::max(digits, isStandard ? 3 : 8);
    for (int i = digits - 1; i >= 0; --i)
        *out++ = HexDigits[(id >> (4 * i)) & 0xF];
    return out;
}

char* WriteHexByte(char* out, uint8_t value) {
    *out++ = HexDigits[value >> 4];
    *out++ = HexDigits[value & 0xF];
    return out;
}

char* WriteSpacedData(char* out, const uint8_t* data, int count) {
    for (int i = 0; i < count; ++i) {
        out = WriteHexByte(out, data[i]);
        *out++ = ' ';
    }
    return out;
}

char* WritePackedData(char* out, const uint8_t* data, int count) {
    for (int i = 0; i < count; ++i)
        out = WriteHexByte(out, data[i]);
    return out;
}

char* WriteDecimal(char* out, uint64_t value) {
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

char* WriteSignedDecimal(char* out, int64_t value) {
    if (value >= 0)
        return WriteDecimal(out, static_cast<uint64_t>(value));
    *out++ = '-';
    return WriteDecimal(out, 0 - static_cast<uint64_t>(value));
}

char* WriteText(char* out, const char* text) {
    while (*text != '\0')
        *out++ = *text++;
    return out;
}

int ShownBytes(const TCanFrame& frame) {
    return std::clamp(frame.Dlc, 0, 8);
}

std::string IdText(uint32_t id, bool isStandard) {
    char buffer[MaxIdChars];
    return std::string(buffer, WriteId(buffer, id, isStandard));
}

std::string SpacedDataText(const uint8_t* data, int count) {
    char buffer[MaxSpacedDataChars];
    return std::string(buffer, WriteSpacedData(buffer, data, std::clamp(count, 0, 8)));
}

std::string DataText(const TCanFrame& frame) {
    if (frame.IsRequest)
        return "Request";
    return SpacedDataText(frame.Data.data(), ShownBytes(frame));
}

} // namespace frame_text
