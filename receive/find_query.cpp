/*
 * Holds one checked search and tests rows against it. Set parses into a local value and stores it
 * only once it is accepted, so a refused text leaves the earlier query working. Each Matches
 * method reads just the member of its own kind, so callers choose the one that fits Kind().
 */
#include "receive/find_query.h"

#include "core/frame_text.h"
#include "core/text_compare.h"

#include <algorithm>

bool TFindQuery::Set(TKind kind, std::string_view text, std::size_t maxBytes) {
    if (kind == TKind::Identifier) {
        TFrameFilter parsed;
        // Blank text or a lone comma parses without error into no terms, and such a filter would
        // match every identifier, so it is refused here.
        if (!parsed.Parse(text) || parsed.IsEmpty()) {
            QueryError =
                parsed.IsEmpty() && parsed.Error().empty() ? "Type an identifier" : parsed.Error();
            return false;
        }
        Identifier = std::move(parsed);
    } else if (kind == TKind::Data) {
        std::vector<uint8_t> bytes;
        if (!frame_text::ReadDataBytes(text, bytes)) {
            QueryError = "Data bytes are hexadecimal pairs such as 01 AB";
            return false;
        }
        if (bytes.empty() || bytes.size() > maxBytes) {
            QueryError = "Type 1 to " + std::to_string(maxBytes) + " data bytes";
            return false;
        }
        Bytes = std::move(bytes);
    } else {
        const std::size_t first = text.find_first_not_of(' ');
        if (first == std::string_view::npos) {
            QueryError = "Type a text";
            return false;
        }
        // For " ab " first is 1 and the last non-blank is 2, so 2 + 1 - 1 = 2 characters are kept.
        Piece = std::string(text.substr(first, text.find_last_not_of(' ') + 1 - first));
    }
    QueryKind = kind;
    QueryError.clear();
    return true;
}

bool TFindQuery::MatchesBytes(const uint8_t* data, std::size_t length) const {
    if (Bytes.size() > length)
        return false;
    return std::search(data, data + length, Bytes.begin(), Bytes.end()) != data + length;
}

bool TFindQuery::MatchesText(std::string_view text) const {
    return text_compare::ContainsIgnoreCase(text, Piece);
}
