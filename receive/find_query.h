#pragma once

#include "receive/frame_filter.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Where a search of the rows [begin, end) starts: next to `from` (the row the user is on)
// in its direction, wrapping round, so that row is looked at last; at the first (last) row
// when `from` is outside.
inline int64_t FindStartRow(int64_t from, int64_t begin, int64_t end, bool forward) {
    if (from < begin || from >= end)
        return forward ? begin : end - 1;
    if (forward)
        return from + 1 < end ? from + 1 : begin;
    return from > begin ? from - 1 : end - 1;
}

// What Find looks for on a page: an identifier in the filter grammar ("123", "18FF50E5",
// "100:700"), hexadecimal data bytes ("01 AB", "01AB") found as a run anywhere in a frame's
// or message's bytes, or a piece of text (letter case ignored) in what a row shows.
class TFindQuery {
public:
    enum class TKind : uint8_t { Identifier, Data, Text };

    // false: Error() says why, and the previous query stays. A data query takes 1 to
    // `maxBytes` bytes.
    bool Set(TKind kind, std::string_view text, std::size_t maxBytes = 8);
    const std::string& Error() const { return QueryError; }
    TKind Kind() const { return QueryKind; }

    bool MatchesId(uint32_t id, bool isStandard) const {
        return Identifier.Matches(id, isStandard);
    }
    bool MatchesBytes(const uint8_t* data, std::size_t length) const;
    bool MatchesText(std::string_view text) const;

private:
    TKind QueryKind = TKind::Identifier;
    TFrameFilter Identifier;
    std::vector<uint8_t> Bytes;
    std::string Piece;
    std::string QueryError;
};
