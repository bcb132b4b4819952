/*
 * Records address claims as a numbered list of changes and rebuilds the address book as it stood
 * at a given frame. Note updates Latest at once and appends the change; BookAt counts the changes
 * up to a frame and replays them over Base. Base followed by all of Changes must give Latest,
 * which Fold preserves by moving the oldest changes into Base.
 */
#include "protocols/j1939_claims.h"

#include <algorithm>

namespace protocols::j1939 {

bool TClaimHistory::Note(int64_t number, const TCanFrame& frame) {
    if (frame.IsStandard || frame.IsRequest || frame.Dlc < 8)
        return false;
    const TId id = DecodeId(frame.Id);
    if (id.Pgn != PgnAddressClaimed)
        return false;
    const TName name = DecodeName(frame.Data.data());
    const TName* held = Latest.Find(id.Source);
    if (id.Source == NullAddress || id.Source == GlobalAddress ||
        (held != nullptr && held->Raw == name.Raw))
        return true; // the book stays as it is
    // Folding first keeps the list within MaxChanges once the new change is added.
    if (Changes.size() >= MaxChanges)
        Fold();
    Latest.Claim(id.Source, name);
    Changes.push_back({number, id.Source, name});
    return true;
}

void TClaimHistory::Fold() {
    const std::size_t folded = Changes.size() / 2;
    for (std::size_t i = 0; i < folded; ++i)
        Base.Claim(Changes[i].Address, Changes[i].Name);
    Changes.erase(Changes.begin(), Changes.begin() + static_cast<std::ptrdiff_t>(folded));
    HasBase = true;
    // Generations count from the start of Changes, so erasing entries there makes CachedGeneration
    // meaningless.
    HasCached = false;
}

// With changes at frames 10, 20 and 30, number 25 gives generation 2. The binary search relies on
// Note receiving rising numbers.
const TAddressBook* TClaimHistory::BookAt(int64_t number) {
    // The generation of `number`: the changes made by frames up to it.
    const auto end = std::upper_bound(
        Changes.begin(), Changes.end(), number,
        [](int64_t value, const TChange& change) { return value < change.Number; });
    const auto generation = static_cast<std::size_t>(end - Changes.begin());
    if (generation == 0)
        return HasBase ? &Base : nullptr;
    if (generation == Changes.size())
        return &Latest;
    // Claims can't be undone, so an earlier generation starts again from Base, while a later one
    // replays just the changes in between.
    if (!HasCached || CachedGeneration > generation) {
        Cached = Base;
        CachedGeneration = 0;
        HasCached = true;
    }
    for (; CachedGeneration < generation; ++CachedGeneration)
        Cached.Claim(Changes[CachedGeneration].Address, Changes[CachedGeneration].Name);
    return &Cached;
}

void TClaimHistory::Clear() {
    Changes.clear();
    Base.Clear();
    Latest.Clear();
    Cached.Clear();
    HasBase = false;
    HasCached = false;
    CachedGeneration = 0;
}

} // namespace protocols::j1939
