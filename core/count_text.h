#pragma once

#include <cstdint>
#include <string>

// Counts in the texts the user reads.
namespace count_text {

// The words that follow a count, as the count takes them: `one` after exactly 1, `many`
// after any other count ("1 frame", "0 frames", "1 line is", "2 lines are").
constexpr const char* Words(uint64_t count, const char* one, const char* many) {
    return count == 1 ? one : many;
}

// 12345 as "12,345".
std::string Grouped(uint64_t value);

// The count, grouped, and its words: "1 frame", "12,345 frames".
std::string Counted(uint64_t count, const char* one, const char* many);

} // namespace count_text
