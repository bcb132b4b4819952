#pragma once

#include "core/logger.h"

#include <string>
#include <vector>

// Takes every line the logger holds, oldest first.
inline std::vector<std::string> DrainLog(TLogger& logger) {
    std::vector<std::string> lines;
    while (!logger.IsEmpty())
        lines.push_back(logger.PopFirst());
    return lines;
}
