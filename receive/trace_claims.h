#pragma once

#include "protocols/j1939_claims.h"
#include "receive/trace_list.h"

#include <cstdint>
#include <vector>

// The J1939 address claims of a trace list, read from its entries as far as they are asked
// for, so that the decode of an entry can name its addresses with the claims made up to it.
// Every entry counts, whatever a page's filter shows. A list that was cleared (or another
// list) is read again from its start.
class TTraceClaims {
public:
    // The claims in effect at the entry numbered `number` of `list` (entries up to it are
    // read first), or nullptr while none was made. Valid until the next call.
    const protocols::j1939::TAddressBook* BookAt(const TPelmoraTraceList& list, int64_t number);
    // Reads the entries of `list` up to the one numbered `end` - 1.
    void ReadUpTo(const TPelmoraTraceList& list, int64_t end);

    // Entries copied at a time.
    static constexpr int ReadStep = 65536;

private:
    const TPelmoraTraceList* List = nullptr;
    uint64_t Removed = 0;
    int64_t Next = 0; // the number of the next entry to read
    protocols::j1939::TClaimHistory History;
    std::vector<TPelmoraTraceItem> Chunk;
};
