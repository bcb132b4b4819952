#pragma once

#include "protocols/j1939.h"

#include "core/can_frame.h"

#include <cstdint>
#include <vector>

namespace protocols::j1939 {

// The address claims of a stream of numbered frames (a trace), kept as the changes they made,
// so that the claims in effect at any frame of it are known: a frame from an address shows
// the NAME that had claimed it by then, not one that claimed it later. A claim that changes
// nothing (a node claiming its address again) is no change.
class TClaimHistory {
public:
    // Notes the frame numbered `number` (numbers rising from one call to the next); true
    // when it was an address claim.
    bool Note(int64_t number, const TCanFrame& frame);
    // The claims made by the frames numbered up to `number` (and noted), or nullptr while no
    // claim was noted before it. Stays valid until the next call of a non-const method.
    const TAddressBook* BookAt(int64_t number);
    // The number of changes noted: each one a claim generation.
    std::size_t Generations() const { return Changes.size(); }
    void Clear();

    // Changes kept at most; beyond them the oldest half is folded into the claims the
    // history starts from (frames before those changes then show the claims after them).
    static constexpr std::size_t MaxChanges = 65536;

private:
    struct TChange {
        int64_t Number = 0;
        uint8_t Address = 0;
        TName Name;
    };
    void Fold();

    std::vector<TChange> Changes;
    TAddressBook Base;   // the claims before the first change kept
    TAddressBook Latest; // after every change
    bool HasBase = false;
    // The book of one generation, kept for the next request: the rows painted together
    // mostly share one.
    TAddressBook Cached;
    std::size_t CachedGeneration = 0;
    bool HasCached = false;
};

} // namespace protocols::j1939
