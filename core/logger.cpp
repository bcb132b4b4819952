#include "core/logger.h"

#include <utility>

void TLogger::Add(std::string line) {
    std::lock_guard guard(Lock);
    Lines.push_back(std::move(line));
    Count.store(Lines.size(), std::memory_order_release);
}

std::string TLogger::PopFirst() {
    std::lock_guard guard(Lock);
    if (Lines.empty())
        return {};
    std::string line = std::move(Lines.front());
    Lines.pop_front();
    Count.store(Lines.size(), std::memory_order_release);
    return line;
}
