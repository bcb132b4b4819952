#include "core/logger.h"

#include <utility>

void TLogger::Add(std::string line) {
    std::lock_guard guard(Lock);
    Lines.Add(std::move(line));
    UpdateCount();
}

void TLogger::UpdateCount() {
    // A pending notice of dropped lines is a line still to come.
    Count.store(Lines.Count() + (Lines.Dropped() > 0 ? 1 : 0), std::memory_order_release);
}

bool TLogger::PopFirst(TLogLines::TLine& line) {
    std::lock_guard guard(Lock);
    if (uint64_t dropped = Lines.TakeDropped(); dropped > 0) {
        line = TLogLines::TLine{TLogLines::DroppedText(dropped), 1};
        UpdateCount();
        return true;
    }
    bool got = Lines.PopFront(line);
    UpdateCount();
    return got;
}

std::string TLogger::PopFirst() {
    TLogLines::TLine line;
    if (!PopFirst(line))
        return {};
    return TLogLines::Format(line);
}
