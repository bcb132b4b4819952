/*
 * Writes times and scans numbers without locale or allocation. The scanners limit the length
 * first, so their sums cannot overflow, stop at the first foreign character and set their outputs
 * only when the whole text has passed; on failure the caller's variables keep their values.
 */
#include "logfiles/text_fields.h"

#include "core/frame_text.h"

namespace text_fields {

char* WriteTime(char* out, int64_t seconds, int32_t microseconds) {
    out = frame_text::WriteSignedDecimal(out, seconds);
    *out++ = '.';
    uint32_t rest = static_cast<uint32_t>(microseconds);
    // Filled from the right so that leading zeros appear: 5 gives "000005". The value must be
    // below 1000000, or its upper digits are lost.
    for (int i = 5; i >= 0; --i) {
        out[i] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    }
    return out + 6;
}

bool ScanTime(std::string_view text, int64_t& seconds, int32_t& microseconds) {
    const auto dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    // Without a dot the whole text is the seconds part. Twelve digits fit easily in 64 bits.
    if (whole.empty() || whole.size() > 12)
        return false;
    int64_t s = 0;
    for (char c : whole) {
        if (c < '0' || c > '9')
            return false;
        s = s * 10 + (c - '0');
    }
    int32_t us = 0;
    if (dot != std::string_view::npos) {
        const std::string_view fraction = text.substr(dot + 1);
        if (fraction.empty() || fraction.size() > 9)
            return false;
        int digits = 0;
        for (char c : fraction) {
            if (c < '0' || c > '9')
                return false;
            if (digits < 6) {
                us = us * 10 + (c - '0');
                ++digits;
            }
        }
        // Scales a short fraction to microseconds: "5" is multiplied by ten five times and gives
        // 500000, while "1234567" stops at 123456.
        for (; digits < 6; ++digits)
            us *= 10;
    }
    seconds = s;
    microseconds = us;
    return true;
}

bool ScanHex(std::string_view text, uint32_t& value) {
    if (text.empty() || text.size() > 8)
        return false;
    uint32_t v = 0;
    for (char c : text) {
        const int d = frame_text::HexDigitValue(c);
        if (d < 0)
            return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    value = v;
    return true;
}

bool ScanDecimal(std::string_view text, uint32_t& value) {
    // Nine digits reach at most 999999999, which fits in 32 bits; ten might not.
    if (text.empty() || text.size() > 9)
        return false;
    uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    value = v;
    return true;
}

bool HoldsBinary(std::string_view text) {
    for (char c : text) {
        // As a signed char, a byte from 0x80 up would be negative and count as a control
        // character, so UTF-8 text would look binary.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7F)
            return true;
    }
    return false;
}

} // namespace text_fields
