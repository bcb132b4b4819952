#include "receive/trace_claims.h"

#include <algorithm>

void TTraceClaims::ReadUpTo(const TPelmoraTraceList& list, int64_t end) {
    if (&list != List || list.GetRemovedCount() != Removed) {
        // Another list, or this one numbered afresh.
        List = &list;
        Removed = list.GetRemovedCount();
        Next = 0;
        History.Clear();
    }
    while (Next < end) {
        int64_t from = Next;
        const int copied = list.CopyItems(
            Next, static_cast<int>(std::min<int64_t>(ReadStep, end - Next)), Chunk, &from);
        if (copied <= 0)
            break;
        for (int i = 0; i < copied; ++i) {
            const TPelmoraTraceItem& item = Chunk[static_cast<std::size_t>(i)];
            // Only 29-bit data frames of eight bytes can be claims: the rest costs a test.
            if (!item.IsStandard && item.Dlc >= 8)
                History.Note(from + i, item.ToFrame());
        }
        Next = from + copied;
    }
}

const protocols::j1939::TAddressBook* TTraceClaims::BookAt(const TPelmoraTraceList& list,
                                                           int64_t number) {
    ReadUpTo(list, number + 1);
    return History.BookAt(number);
}
