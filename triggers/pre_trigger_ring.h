#pragma once

#include "logfiles/log_record.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The frames of the last few seconds before a trigger, held in memory: a ring of a fixed
// number of entries, made once, so a long wait for a rare event costs no more memory than
// the ring's size, BytesPerFrame bytes an entry. When more frames come within the time kept
// than the ring holds, the oldest are pushed out and counted.
class TPreTriggerRing {
public:
    // The frames kept for `seconds` at `framesPerSecond`: what a ring is made with.
    static std::size_t FramesFor(double seconds, double framesPerSecond);

    // `capacity`: the most frames held (0 holds none); frames more than `keepMicroseconds`
    // older than the newest are let go.
    TPreTriggerRing(std::size_t capacity, int64_t keepMicroseconds);

    // Adds the frame, letting go of those too old to be kept.
    void Push(const TLogRecord& record);
    // Calls `take(record)` for every frame held no older than `fromMicroseconds` (wall
    // clock), oldest first, with `interfaceName` as their interface; then empties the ring.
    // Returns false when the ring was too small: frames after `fromMicroseconds` had been
    // pushed out.
    template <typename TTake>
    bool Drain(int64_t fromMicroseconds, const std::string& interfaceName, TTake&& take);
    void Clear();

    std::size_t Size() const { return Count; }
    std::size_t Capacity() const { return Entries.size(); }
    std::size_t Bytes() const { return Entries.size() * sizeof(TEntry); }

    struct TEntry {
        int64_t WallMicroseconds;
        uint32_t Id;
        uint32_t TimeStamp; // the frame's tick
        std::array<uint8_t, 8> Data;
        uint8_t Dlc;   // as received (0..255)
        uint8_t Flags; // Standard, Request, Tx
    };
    static constexpr std::size_t BytesPerFrame = sizeof(TEntry);

private:
    static void ToRecord(const TEntry& entry, TLogRecord& record);

    std::vector<TEntry> Entries;
    int64_t Keep = 0;
    std::size_t First = 0;
    std::size_t Count = 0;
    bool Overwrote = false; // since the last Clear, a frame was pushed out by a newer one
};

template <typename TTake>
bool TPreTriggerRing::Drain(int64_t fromMicroseconds, const std::string& interfaceName,
                            TTake&& take) {
    const bool whole =
        !Overwrote || Count == 0 || Entries[First].WallMicroseconds <= fromMicroseconds;
    TLogRecord record;
    record.Interface = interfaceName;
    for (std::size_t i = 0; i < Count; ++i) {
        const TEntry& entry = Entries[(First + i) % Entries.size()];
        if (entry.WallMicroseconds < fromMicroseconds)
            continue;
        ToRecord(entry, record);
        take(static_cast<const TLogRecord&>(record));
    }
    Clear();
    return whole;
}
