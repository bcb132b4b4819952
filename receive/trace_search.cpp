#include "receive/trace_search.h"

#include "core/frame_text.h"

#include <algorithm>

namespace {

// Entries copied from the list under one lock.
constexpr int ChunkEntries = 16384;

} // namespace

bool TTraceSearch::SetQuery(TKind kind, std::string_view text) {
    if (kind == TKind::Identifier) {
        TFrameFilter parsed;
        if (!parsed.Parse(text) || parsed.IsEmpty()) {
            QueryError =
                parsed.IsEmpty() && parsed.Error().empty() ? "Type an identifier" : parsed.Error();
            return false;
        }
        Identifier = std::move(parsed);
    } else {
        std::vector<uint8_t> bytes;
        if (!frame_text::ReadDataBytes(text, bytes)) {
            QueryError = "Data bytes are hexadecimal pairs such as 01 AB";
            return false;
        }
        if (bytes.empty() || bytes.size() > 8) {
            QueryError = "Type 1 to 8 data bytes";
            return false;
        }
        Bytes = std::move(bytes);
    }
    Kind = kind;
    QueryError.clear();
    return true;
}

bool TTraceSearch::Matches(const TPelmoraTraceItem& item) const {
    if (Kind == TKind::Identifier)
        return Identifier.Matches(item.Id, item.IsStandard);
    if (item.IsRequest)
        return false;
    const size_t length = static_cast<size_t>(std::clamp<int>(item.Dlc, 0, 8));
    if (Bytes.size() > length)
        return false;
    const auto end = item.Data.begin() + static_cast<std::ptrdiff_t>(length);
    return std::search(item.Data.begin(), end, Bytes.begin(), Bytes.end()) != end;
}

void TTraceSearch::Start(int64_t from, int64_t begin, int64_t end, bool forward,
                         const TFrameFilter* shown) {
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
    if (from < Begin || from >= End)
        Position = forward ? Begin : End - 1;
    else if (forward)
        Position = from + 1 < End ? from + 1 : Begin;
    else
        Position = from > Begin ? from - 1 : End - 1;
}

TTraceSearch::TState TTraceSearch::Step(const TPelmoraTraceList& list, int budget) {
    if (CurrentState != TState::Running)
        return CurrentState;
    while (budget > 0 && Examined < Total) {
        // A run of entries that does not wrap round.
        int64_t wanted = std::min<int64_t>({ChunkEntries, budget, Total - Examined});
        int64_t first = 0;
        if (Forward) {
            wanted = std::min(wanted, End - Position);
            first = Position;
        } else {
            wanted = std::min(wanted, Position - Begin + 1);
            first = Position - wanted + 1;
        }
        const int count = static_cast<int>(wanted);
        // Only entries still kept are copied: those before `from` were dropped at the list's
        // limit, those after the copies were cleared meanwhile.
        int64_t from = first;
        const int copied = list.CopyItems(first, count, Chunk, &from);
        const int64_t skipped = from - first;
        for (int k = 0; k < count; ++k) {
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
    if (Examined >= Total)
        CurrentState = TState::NotFound;
    return CurrentState;
}
