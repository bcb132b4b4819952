#pragma once

#include "core/can_frame.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

// A frame of the given kind whose length is the number of data bytes given (eight at most).
inline TCanFrame MakeFrame(uint32_t id, bool isStandard, bool isRequest,
                           std::initializer_list<uint8_t> data = {}, uint32_t tick = 0) {
    TCanFrame frame;
    frame.Id = id;
    frame.IsStandard = isStandard;
    frame.IsRequest = isRequest;
    const std::size_t count = std::min(data.size(), frame.Data.size());
    frame.Dlc = static_cast<int32_t>(count);
    std::copy_n(data.begin(), count, frame.Data.begin());
    frame.TimeStamp = tick;
    return frame;
}
