/*
 * Holds a signal's newest points in a ring and thins them for drawing. Add overwrites the oldest
 * slot once the ring is full; Points finds the visible range by binary search, then copies it
 * whole or picks up to four points per column. The search relies on points being added in time
 * order.
 */
#include "signals/signal_history.h"

#include <algorithm>
#include <cmath>

// A capacity of 0 becomes 1, because Add needs a slot at Start even when the ring is full.
TSignalHistory::TSignalHistory(std::size_t capacity) : Ring(std::max<std::size_t>(capacity, 1)) {}

void TSignalHistory::Add(double t, double v) {
    if (Count < Ring.size()) {
        const std::size_t slot = Start + Count;
        Ring[slot < Ring.size() ? slot : slot - Ring.size()] = {t, v};
        ++Count;
        return;
    }
    Ring[Start] = {t, v};
    Start = Start + 1 == Ring.size() ? 0 : Start + 1;
}

void TSignalHistory::Clear() {
    Start = 0;
    Count = 0;
}

// Returns Count when every point lies before t.
std::size_t TSignalHistory::FirstAtOrAfter(double t) const {
    std::size_t low = 0;
    std::size_t high = Count;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (At(middle).T < t)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

void TSignalHistory::Points(double t0, double t1, int buckets, std::vector<TPlotPoint>& out) const {
    out.clear();
    if (Count == 0 || !(t1 >= t0))
        return;
    std::size_t first = FirstAtOrAfter(t0);
    std::size_t end = FirstAtOrAfter(t1);
    while (end < Count && At(end).T <= t1)
        ++end;
    // One point beyond each edge, where there is one.
    if (first > 0)
        --first;
    if (end < Count)
        ++end;
    const std::size_t inRange = end - first;
    if (buckets < 1)
        buckets = 1;
    if (inRange <= 2 * static_cast<std::size_t>(buckets)) {
        for (std::size_t i = first; i < end; ++i)
            out.push_back(At(i));
        return;
    }
    const double width = (t1 - t0) / buckets;
    std::size_t i = first;
    while (i < end) {
        // The bucket of point i; points before t0 or after t1 form buckets of their own.
        const double t = At(i).T;
        // Rounding down keeps the point before t0 apart: with t0 = 0 and width 2, a time of -0.5
        // gives -1, where truncation would give bucket 0. A width of 0 means one bucket and no
        // division.
        const double bucket = width > 0 ? std::floor((t - t0) / width) : 0;
        std::size_t j = i + 1;
        std::size_t low = i;
        std::size_t high = i;
        while (j < end && (width > 0 ? std::floor((At(j).T - t0) / width) : 0) == bucket) {
            if (At(j).V < At(low).V)
                low = j;
            if (At(j).V > At(high).V)
                high = j;
            ++j;
        }
        // The picks are in index order, so repeats are neighbours and one comparison drops them: i
        // = 10, low = 14, high = 12, j = 20 gives 10, 12, 14, 19.
        std::size_t picks[4] = {i, std::min(low, high), std::max(low, high), j - 1};
        std::size_t last = static_cast<std::size_t>(-1);
        for (std::size_t pick : picks) {
            if (pick != last)
                out.push_back(At(pick));
            last = pick;
        }
        i = j;
    }
}
