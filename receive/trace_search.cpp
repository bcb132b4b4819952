/*
 * Walks a numbered range of trace entries in resumable steps until one matches. Start fixes the
 * range and the first position; Step copies runs out of the list and tests the copies without
 * holding its lock, keeping Position and Examined for the next call. Progress counts entry
 * numbers, not entries read, so dropped and filtered ones use up budget too and the search ends
 * after one round.
 */
#include "receive/trace_search.h"

#include <algorithm>

namespace {

// Entries copied from the list under one lock.
constexpr int ChunkEntries = 16384;

} // namespace

bool TTraceSearch::SetQuery(TKind kind, std::string_view text) {
    return Query.Set(kind, text);
}

bool TTraceSearch::Matches(const TPelmoraTraceItem& item) const {
    if (Query.Kind() == TKind::Identifier)
        return Query.MatchesId(item.Id, item.IsStandard);
    if (Query.Kind() == TKind::Text)
        return Query.MatchesText(item.FormatLine());
    // What is left is a byte query, and a request has no data bytes to compare.
    if (item.IsRequest)
        return false;
    return Query.MatchesBytes(item.Data.data(),
                              static_cast<size_t>(std::clamp<int>(item.Dlc, 0, 8)));
}

void TTraceSearch::Start(int64_t from, int64_t begin, int64_t end, bool forward,
                         const TFrameFilter* shown) {
    // An empty filter is treated as none, which saves a test for each entry.
    Shown = shown && !shown->IsEmpty() ? shown : nullptr;
    Forward = forward;
    Begin = std::max<int64_t>(0, begin);
    End = std::max(Begin, end);
    Total = End - Begin;
    Examined = 0;
    Found = -1;
    CurrentState = Total > 0 ? TState::Running : TState::NotFound;
    if (Total == 0)
        return;
    Position = FindStartRow(from, Begin, End, forward);
}

TTraceSearch::TState TTraceSearch::Step(const TPelmoraTraceList& list, int budget) {
    if (CurrentState != TState::Running)
        return CurrentState;
    while (budget > 0 && Examined < Total) {
        // A run of entries that does not wrap round.
        int64_t wanted = std::min<int64_t>({ChunkEntries, budget, Total - Examined});
        int64_t first = 0;
        if (Forward) {
            // The run stops at the end of the range; the wrap to Begin happens after it, so each
            // copy is one contiguous piece.
            wanted = std::min(wanted, End - Position);
            first = Position;
        } else {
            // Going back, the run ends at Position: from 20 with 5 wanted it covers 16 to 20.
            wanted = std::min(wanted, Position - Begin + 1);
            first = Position - wanted + 1;
        }
        const int count = static_cast<int>(wanted);
        // Only entries still kept are copied: those before `from` were dropped at the list's
        // limit, those after the copies were cleared meanwhile.
        int64_t from = first;
        const int copied = list.CopyItems(first, count, Chunk, &from);
        // Entries missing at the front shift the copies: with first 100 and from 103, offsets 0 to
        // 2 are passed over and offset 3 is Chunk[0].
        const int64_t skipped = from - first;
        for (int k = 0; k < count; ++k) {
            // Going back, the highest offset comes first, so the hit is the one nearest the start.
            const int64_t offset = Forward ? k : count - 1 - k;
            if (offset < skipped || offset - skipped >= copied)
                continue;
            const TPelmoraTraceItem& item = Chunk[static_cast<size_t>(offset - skipped)];
            if (Shown && !Shown->Matches(item.Id, item.IsStandard))
                continue;
            if (Matches(item)) {
                Found = first + offset;
                Examined += k + 1;
                CurrentState = TState::Found;
                return CurrentState;
            }
        }
        Examined += count;
        budget -= count;
        if (Forward)
            Position = Position + count < End ? Position + count : Begin;
        else
            Position = Position - count >= Begin ? Position - count : End - 1;
    }
    // The loop also ends when the budget is spent; the state then stays Running and the next Step
    // goes on from Position.
    if (Examined >= Total)
        CurrentState = TState::NotFound;
    return CurrentState;
}
