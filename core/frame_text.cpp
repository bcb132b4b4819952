#include "core/frame_text.h"

#include <algorithm>

namespace frame_text {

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
        return RequestText;
    return SpacedDataText(frame.Data.data(), ShownBytes(frame));
}

bool ReadDataBytes(std::string_view text, std::vector<uint8_t>& out) {
    std::vector<uint8_t> bytes;
    int high = -1; // the first digit of a byte begun
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',') {
            if (high >= 0) {
                bytes.push_back(static_cast<uint8_t>(high));
                high = -1;
            }
            continue;
        }
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return false;
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0)
        bytes.push_back(static_cast<uint8_t>(high));
    out.insert(out.end(), bytes.begin(), bytes.end());
    return true;
}

} // namespace frame_text
