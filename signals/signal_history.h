#pragma once

#include <cstddef>
#include <vector>

struct TPlotPoint {
    double T = 0; // seconds
    double V = 0;
};

// The latest points of one signal, oldest first, at most Capacity of them: a point added to a
// full history takes the place of the oldest. Points come in time order.
class TSignalHistory {
public:
    explicit TSignalHistory(std::size_t capacity);

    void Add(double t, double v);
    void Clear();

    std::size_t Size() const { return Count; }
    std::size_t Capacity() const { return Ring.size(); }
    // The i-th point, 0 the oldest.
    const TPlotPoint& At(std::size_t i) const {
        const std::size_t slot = Start + i;
        return Ring[slot < Ring.size() ? slot : slot - Ring.size()];
    }

    // The points to draw between t0 and t1 across `buckets` columns: every point when there
    // are no more than two per bucket; otherwise, per bucket, the first, the lowest, the
    // highest and the last point (in time order, each once), so the drawn line keeps every
    // peak and meets the neighbouring buckets. The last point before t0 and the first after
    // t1 are added, so the line runs to the plot's edges. Writes into `out` (cleared first).
    void Points(double t0, double t1, int buckets, std::vector<TPlotPoint>& out) const;

private:
    std::size_t FirstAtOrAfter(double t) const;

    std::vector<TPlotPoint> Ring;
    std::size_t Start = 0;
    std::size_t Count = 0;
};
