#pragma once

#include "engine/channel_stats.h"
#include "link/link_counters.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

class QLabel;
class QStatusBar;

// What the status bar shows of the channel on screen, read from the engine's snapshots.
struct TChannelStatusInput {
    bool Open = false;
    uint32_t BitRate = 0;
    // Unset for an adapter kind without an engine that counts.
    std::optional<TChannelStatsSnapshot> Stats;
    std::optional<TLinkCounters> Link;
    // The link decided the adapter is gone (a hang-up, EIO, ENXIO, ENODEV); stays shown after
    // the window closed the channel, until it is opened again.
    bool AdapterLost = false;
    // Frames the trace list let go at its size limit (its DroppedCount()); shown when above 0.
    std::optional<uint64_t> TraceDropped;
};

// `value` with a comma between groups of three digits: "12,345,678".
QString GroupedThousands(uint64_t value);

// The window's status bar: channel state, frames per second each way, the estimated bus
// load, totals, the link's packet and checksum-error counts, frames dropped from the trace,
// and the channel's troubles (no bit-rate reply, write failures, a lost adapter). The window
// calls Update from a timer a few times a second; rates are taken between two updates at
// least MinInterval apart.
class TChannelStatusBar : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 MinIntervalMs = 200;

    explicit TChannelStatusBar(QStatusBar& bar);

    void Update(const TChannelStatusInput& input);
    // Forgets the rates' starting point: the next update starts a new interval.
    void Restart();

    QLabel* State() const { return lbState; }
    QLabel* Rates() const { return lbRates; }
    QLabel* Load() const { return lbLoad; }
    QLabel* Totals() const { return lbTotals; }
    QLabel* Link() const { return lbLink; }
    QLabel* Dropped() const { return lbDropped; }
    QLabel* Problems() const { return lbProblems; }

private:
    // A part whose text is cut short, when it `yields` to the others, shows it whole in its
    // tooltip.
    QLabel* Add(QStatusBar& bar, const char* name, const QString& tip, bool yields = false);

    QLabel* lbState = nullptr;
    QLabel* lbRates = nullptr;
    QLabel* lbLoad = nullptr;
    QLabel* lbTotals = nullptr;
    QLabel* lbLink = nullptr;
    QLabel* lbDropped = nullptr;
    QLabel* lbProblems = nullptr;
    QElapsedTimer Clock;
    std::optional<TChannelStatsSnapshot> Previous;
    qint64 PreviousMs = 0;
};
