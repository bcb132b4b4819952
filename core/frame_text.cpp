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

} // namespace frame_text
