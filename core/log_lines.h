#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

// A bounded run of log lines in which a line repeated at once is kept once with a count.
//
// Adding the text of the newest line again only raises its count; any other text becomes a
// new line, and once more than Limit lines are held the oldest go, counted in Dropped. The
// engine's log queue and the window's Log page both keep their lines this way, so that a
// fault repeated thousands of times a second costs one line, not megabytes.
class TLogLines {
public:
    static constexpr std::size_t DefaultLimit = 10000;

    struct TLine {
        std::string Text;
        uint64_t Repeats = 1; // how many times Text came in a row
    };

    // What one Add did, for a view that mirrors the lines.
    struct TAddResult {
        bool Collapsed = false;  // the newest line's count rose; no new line
        std::size_t Dropped = 0; // oldest lines removed to stay within Limit
    };

    explicit TLogLines(std::size_t limit = DefaultLimit) : Limit(limit < 1 ? 1 : limit) {}

    // `repeats`: how many times the text came in a row where it comes from (at least 1).
    TAddResult Add(std::string text, uint64_t repeats = 1);
    // Removes and returns the oldest line; false when there is none.
    bool PopFront(TLine& line);
    void Clear();

    std::size_t Count() const { return Lines.size(); }
    bool Empty() const { return Lines.empty(); }
    const TLine& At(std::size_t index) const { return Lines[index]; }
    const TLine& Back() const { return Lines.back(); }
    // Lines removed to stay within the limit since construction or Clear.
    uint64_t Dropped() const { return DroppedCount; }
    // Reads and resets Dropped.
    uint64_t TakeDropped();
    std::size_t GetLimit() const { return Limit; }

    // The line as shown: "WriteFile is failed. Error = 5 (4,621 times)", or the text alone.
    static std::string Format(const TLine& line);
    // "... 12,345 older lines not kept".
    static std::string DroppedText(uint64_t dropped);
    // 12345 as "12,345".
    static std::string Grouped(uint64_t value);

private:
    std::size_t Limit;
    std::deque<TLine> Lines;
    uint64_t DroppedCount = 0;
};
