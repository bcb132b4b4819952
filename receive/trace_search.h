#pragma once

#include "receive/find_query.h"
#include "receive/frame_filter.h"
#include "receive/trace_list.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Finds the next or previous trace entry with an identifier or data bytes, in steps of a
// bounded number of entries, so that the window can search millions of entries without
// stopping: each Step examines at most `budget` entries and says whether it is done.
//
// Identifier queries use the filter grammar ("123", "18FF50E5", "100:700"); data queries are
// hexadecimal bytes ("01 AB", "01AB") found as a run anywhere in a data frame's bytes.
class TTraceSearch {
public:
    using TKind = TFindQuery::TKind; // a Text query looks at each entry's line
    enum class TState : uint8_t { Idle, Running, Found, NotFound };

    // false: Error() says why, and the previous query stays.
    bool SetQuery(TKind kind, std::string_view text);
    const std::string& Error() const { return Query.Error(); }
    bool Matches(const TPelmoraTraceItem& item) const;

    // Searches the entries numbered begin .. end-1, starting next to `from` (-1, or a number
    // outside them: from the first entry going forward, from the last going back) and
    // wrapping round once, so that `from` itself is examined last. `shown`, when given, skips
    // entries it does not match (the page's filter; it must outlive the search). Entries the
    // list drops at its limit while the search runs are passed over, never read.
    void Start(int64_t from, int64_t begin, int64_t end, bool forward,
               const TFrameFilter* shown = nullptr);
    // Examines at most `budget` entries of `list`.
    TState Step(const TPelmoraTraceList& list, int budget);
    TState State() const { return CurrentState; }
    // Ends a search without a result (the entries it looked at were renumbered).
    void Cancel() { CurrentState = TState::Idle; }
    // The number of the entry found.
    int64_t FoundNumber() const { return Found; }
    // 0 .. 1: the share of the entries examined.
    double Progress() const { return Total > 0 ? static_cast<double>(Examined) / Total : 1.0; }

private:
    TFindQuery Query;

    const TFrameFilter* Shown = nullptr;
    bool Forward = true;
    int64_t Begin = 0;
    int64_t End = 0;
    int64_t Position = 0; // the next entry to examine
    int64_t Examined = 0;
    int64_t Total = 0;
    int64_t Found = -1;
    TState CurrentState = TState::Idle;
    std::vector<TPelmoraTraceItem> Chunk;
};
