#include "core/log_lines.h"

#include "core/count_text.h"

#include <utility>

TLogLines::TAddResult TLogLines::Add(std::string text, uint64_t repeats) {
    if (repeats < 1)
        repeats = 1;
    TAddResult result;
    if (!Lines.empty() && Lines.back().Text == text) {
        Lines.back().Repeats += repeats;
        result.Collapsed = true;
        return result;
    }
    Lines.push_back(TLine{std::move(text), repeats});
    while (Lines.size() > Limit) {
        Lines.pop_front();
        ++DroppedCount;
        ++result.Dropped;
    }
    return result;
}

bool TLogLines::PopFront(TLine& line) {
    if (Lines.empty())
        return false;
    line = std::move(Lines.front());
    Lines.pop_front();
    return true;
}

void TLogLines::Clear() {
    Lines.clear();
    DroppedCount = 0;
}

uint64_t TLogLines::TakeDropped() {
    return std::exchange(DroppedCount, 0);
}

std::string TLogLines::Grouped(uint64_t value) {
    return count_text::Grouped(value);
}

std::string TLogLines::Format(const TLine& line) {
    if (line.Repeats <= 1)
        return line.Text;
    return line.Text + " (" + Grouped(line.Repeats) + " times)";
}

std::string TLogLines::DroppedText(uint64_t dropped) {
    return "... " + count_text::Counted(dropped, "older line", "older lines") + " not kept";
}
