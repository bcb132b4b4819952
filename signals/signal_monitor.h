#pragma once

#include "core/can_frame.h"
#include "dbc/signal_codec.h"
#include "logfiles/log_record.h"
#include "signals/signal_databases.h"
#include "signals/signal_history.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

// What is known of one signal from the frames seen: its last value, the lowest and highest
// values seen, and when it last changed.
struct TSignalState {
    double Value = 0;   // physical, of the last frame that carried the signal
    double Minimum = 0; // of all values seen
    double Maximum = 0;
    int64_t Raw = 0;
    const std::string* Text = nullptr; // the value text of Raw, nullptr when none
    double LastChange = 0; // seconds (the monitor's time axis) of the last change of Value
    uint32_t Count = 0;    // frames that carried it
    bool Missing = false;  // the last frame of its message was too short to carry it
};

// Where a state sits: its message and its signal in the message.
struct TSignalRef {
    const dbc::TMessage* Message = nullptr;
    uint16_t Signal = 0;
    uint32_t MessageIndex = 0;
};

// Keeps a TSignalState for every signal of every message of a set of DBC files, decoding the
// frames a channel receives, and a bounded history of the signals chosen for plotting.
//
// Threads: AddFrame may be called from one thread (the channel's reader) while the window
// thread reads; every member touching the states takes one lock for a short copy. The layout
// (which state belongs to which signal) changes only in SetDatabases, on the window thread,
// so the window thread reads it without the lock (StateCount, Ref, MessageAt, FirstState).
//
// The states of a message's signals are FirstState .. FirstState + its signal count - 1; a
// message without signals has none, so its first state is that of the next message (or
// StateCount): the message itself is always taken from its own slot, never through a state.
class TSignalMonitor {
public:
    static constexpr std::size_t DefaultHistoryPoints = 100000;

    explicit TSignalMonitor(std::size_t historyPoints = DefaultHistoryPoints);

    // Replaces the files decoded by (nullptr: none). Every state, the messages seen and the
    // histories start afresh; a plotted signal stays plotted when the new files have it too
    // (a signal of that name in a message of the same identifier and format).
    void SetDatabases(std::shared_ptr<const TSignalDatabases> databases);
    std::shared_ptr<const TSignalDatabases> Databases() const { return Files; }

    // A received frame; its TimeStamp (the millisecond tick) places it on the time axis,
    // whose 0 is the first frame after SetDatabases or Clear.
    void AddFrame(const TCanFrame& frame);
    // A frame at `seconds` on the time axis (frames of a trace file).
    void AddFrameAt(const TCanFrame& frame, double seconds);
    // Forgets the values, the messages seen and the histories; the layout and the plotted
    // choice stay.
    void Clear();

    // ---- the layout (window thread)
    std::size_t StateCount() const { return Refs.size(); }
    const TSignalRef& Ref(uint32_t state) const { return Refs[state]; }
    std::size_t MessageCount() const { return Messages.size(); }
    const dbc::TMessage& MessageAt(uint32_t messageIndex) const {
        return *Messages[messageIndex].Message;
    }
    uint32_t FirstState(uint32_t messageIndex) const { return Messages[messageIndex].FirstState; }
    // The state of a message's signal, or -1.
    int64_t FindState(uint32_t id, bool isExtended, std::string_view signal) const;

    // ---- what changed (any thread)
    // Counts every frame decoded and every Clear; unchanged means nothing to redraw.
    uint64_t Changes() const { return ChangeCount.load(std::memory_order_relaxed); }
    // Counts the Clears and SetDatabases calls: a view that lists messages seen starts over.
    uint64_t Resets() const { return ResetCount.load(std::memory_order_relaxed); }
    // The indexes of the messages seen, in the order they were first seen, from the
    // `from`-th on, appended to `out`.
    void SeenMessages(std::size_t from, std::vector<uint32_t>& out) const;
    // Copies `count` states from `first` on.
    void CopyStates(uint32_t first, uint32_t count, TSignalState* out) const;
    TSignalState State(uint32_t state) const;
    // Copies the states named, out[i] for states[i], under one lock.
    void CopyStatesOf(const uint32_t* states, std::size_t count, TSignalState* out) const;

    // ---- plotting
    // Starts or ends keeping a history of the signal; a history that ends is dropped.
    void SetPlotted(uint32_t state, bool plotted);
    bool IsPlotted(uint32_t state) const;
    std::vector<uint32_t> Plotted() const;
    // The points to draw of a plotted signal (TSignalHistory::Points); none when not plotted.
    void PlotPoints(uint32_t state, double t0, double t1, int buckets,
                    std::vector<TPlotPoint>& out) const;
    // Points held in the signal's history.
    std::size_t HistorySize(uint32_t state) const;
    // The latest time on the axis a frame reached, 0 before the first.
    double LatestSeconds() const;

private:
    void AddLocked(const TCanFrame& frame, double seconds);
    void ClearLocked();
    static uint32_t FrameKey(uint32_t id, bool isExtended) {
        return (id & MaxExtendedId) | (isExtended ? 0x80000000u : 0u);
    }

    const std::size_t HistoryPoints;
    std::shared_ptr<const TSignalDatabases> Files;
    // One per message a frame can belong to: the message and the state of its first signal.
    struct TMessageSlot {
        const dbc::TMessage* Message = nullptr;
        uint32_t FirstState = 0;
    };
    std::vector<TSignalRef> Refs;
    std::vector<TMessageSlot> Messages;
    std::unordered_map<uint32_t, uint32_t> MessageByKey; // frame key -> message index

    mutable std::mutex Lock;
    std::vector<TSignalState> States;
    std::vector<uint8_t> MessageSeen;
    std::vector<uint32_t> SeenOrder;
    std::vector<int32_t> HistoryOf; // per state: index in Histories, -1 when not plotted
    std::vector<std::unique_ptr<TSignalHistory>> Histories;
    std::vector<dbc::TDecodedSignal> Decoded;
    bool HasTime = false;
    uint32_t LastTick = 0;
    int64_t TickMs = 0; // the axis time of LastTick, in milliseconds
    double Latest = 0;
    std::atomic<uint64_t> ChangeCount{0};
    std::atomic<uint64_t> ResetCount{0};
};

// Adds the frames of a trace file to a monitor, each at its time after the first record's
// (the time axis of a file starts at 0 with its first frame). Records not in time order keep
// their own times.
void AddRecords(TSignalMonitor& monitor, std::span<const TLogRecord> records);
