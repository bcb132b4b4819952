/*
 * Decodes frames into one flat array of signal states and keeps histories for the plotted ones.
 * SetDatabases lays the array out, message after message; AddFrame and AddFrameAt work out a time
 * and pass the frame to AddLocked, which finds the message by its key and updates that message's
 * run of states. Readers copy states out under the same lock and can watch the two atomic counters
 * to learn when a copy is worth taking.
 */
#include "signals/signal_monitor.h"

#include <algorithm>
#include <cmath>

TSignalMonitor::TSignalMonitor(std::size_t historyPoints) : HistoryPoints(historyPoints) {}

// Builds the new layout in local variables without the lock, so a thread adding frames waits only
// for the swap at the end.
void TSignalMonitor::SetDatabases(std::shared_ptr<const TSignalDatabases> databases) {
    std::vector<TSignalRef> refs;
    std::vector<TMessageSlot> messages;
    std::unordered_map<uint32_t, uint32_t> byKey;
    if (databases) {
        for (const dbc::TMessage* message : databases->Messages()) {
            const auto index = static_cast<uint32_t>(messages.size());
            // The size of refs before the signals are added is the message's first state: messages
            // with 3, 0 and 2 signals start at 0, 3 and 3.
            messages.push_back({message, static_cast<uint32_t>(refs.size())});
            byKey.emplace(FrameKey(message->Id, message->IsExtended), index);
            for (std::size_t s = 0; s < message->Signals.size(); ++s)
                refs.push_back({message, static_cast<uint16_t>(s), index});
        }
    }
    // The plotted signals by what names them, to find them again in the new layout.
    std::vector<std::pair<uint32_t, const std::string*>> plotted;
    // Plotted takes the lock itself and the mutex is not recursive, so this loop must stay ahead
    // of the guard below.
    for (const uint32_t state : Plotted()) {
        const TSignalRef& ref = Refs[state];
        plotted.emplace_back(FrameKey(ref.Message->Id, ref.Message->IsExtended),
                             &ref.Message->Signals[ref.Signal].Name);
    }
    std::vector<uint32_t> keep;
    for (const auto& [key, name] : plotted) {
        const auto found = byKey.find(key);
        if (found == byKey.end())
            continue;
        const TMessageSlot& slot = messages[found->second];
        // A signal the new files lack is dropped from the plot without notice; the others get
        // their new state index.
        if (const int s = slot.Message->FindSignal(*name); s >= 0)
            keep.push_back(slot.FirstState + static_cast<uint32_t>(s));
    }

    const std::lock_guard<std::mutex> guard(Lock);
    Files = std::move(databases); // the old names stay valid until here
    Refs = std::move(refs);
    Messages = std::move(messages);
    MessageByKey = std::move(byKey);
    // Room for the largest message, so that one scratch array serves every frame decoded under the
    // lock.
    Decoded.assign(Files ? Files->MaxSignals() : 0, {});
    HistoryOf.assign(Refs.size(), -1);
    Histories.clear();
    // HistoryOf and Histories must agree: each plotted state holds the position of its own
    // history, which begins empty here.
    for (const uint32_t state : keep) {
        HistoryOf[state] = static_cast<int32_t>(Histories.size());
        Histories.push_back(std::make_unique<TSignalHistory>(HistoryPoints));
    }
    // Must come after the new Refs and Messages are in place, as it sizes the states and seen
    // flags from them.
    ClearLocked();
}

void TSignalMonitor::Clear() {
    const std::lock_guard<std::mutex> guard(Lock);
    ClearLocked();
}

// The caller holds the lock. Histories are emptied but not removed, so the plotted choice
// survives.
void TSignalMonitor::ClearLocked() {
    States.assign(Refs.size(), {});
    MessageSeen.assign(Messages.size(), 0);
    SeenOrder.clear();
    for (auto& history : Histories)
        history->Clear();
    // The next AddFrame then starts the axis at 0 again, whatever its tick.
    HasTime = false;
    TickMs = 0;
    Latest = 0;
    // The counters only signal that something changed; the data itself is read under the lock, so
    // relaxed order is enough.
    ResetCount.fetch_add(1, std::memory_order_relaxed);
    ChangeCount.fetch_add(1, std::memory_order_relaxed);
}

void TSignalMonitor::AddFrame(const TCanFrame& frame) {
    const std::lock_guard<std::mutex> guard(Lock);
    if (MessageByKey.empty())
        return;
    // The tick wraps every 49.7 days: the step from the last frame's tick, read as signed,
    // moves the axis time.
    if (!HasTime) {
        HasTime = true;
        TickMs = 0;
    } else {
        // From tick 0xFFFFFFF0 to 0x00000010 the step is 32 ms, and a frame 5 ms older than the
        // last one moves the time back by 5. A gap must stay below 2^31 ms, about 24.8 days, to be
        // read as a step forward.
        TickMs += static_cast<int32_t>(frame.TimeStamp - LastTick);
    }
    // Updated also for frames no file describes, so each step is measured from the frame just
    // before.
    LastTick = frame.TimeStamp;
    AddLocked(frame, static_cast<double>(TickMs) / 1000.0);
}

void TSignalMonitor::AddFrameAt(const TCanFrame& frame, double seconds) {
    const std::lock_guard<std::mutex> guard(Lock);
    AddLocked(frame, seconds);
}

// The caller holds the lock, which also guards the shared Decoded array.
void TSignalMonitor::AddLocked(const TCanFrame& frame, double seconds) {
    const auto found = MessageByKey.find(FrameKey(frame.Id, !frame.IsStandard));
    if (found == MessageByKey.end())
        return;
    const uint32_t messageIndex = found->second;
    const uint32_t first = Messages[messageIndex].FirstState;
    const dbc::TMessage& message = *Messages[messageIndex].Message;
    if (message.Signals.empty())
        return;
    // A frame that cannot be decoded leaves no trace: its message is not marked seen and no
    // counter moves.
    if (dbc::DecodeFrame(message, frame, Decoded) < 0)
        return;
    // Times can step back, so the latest time is a maximum and not simply the last one.
    Latest = std::max(Latest, seconds);
    if (!MessageSeen[messageIndex]) {
        MessageSeen[messageIndex] = 1;
        SeenOrder.push_back(messageIndex);
    }
    for (std::size_t s = 0; s < message.Signals.size(); ++s) {
        const dbc::TDecodedSignal& decoded = Decoded[s];
        const uint32_t index = first + static_cast<uint32_t>(s);
        TSignalState& state = States[index];
        // The multiplexer chose other signals in this frame; the state keeps its last value and
        // its Missing flag.
        if (decoded.State == dbc::ESignalState::NotSelected)
            continue;
        // Only the flag changes, so the last value and the count of frames that carried the signal
        // stay readable.
        if (decoded.State == dbc::ESignalState::Missing) {
            state.Missing = true;
            continue;
        }
        state.Missing = false;
        const double v = decoded.Physical;
        // The first value sets both limits; starting from the default 0 would report a minimum of
        // 0 for a signal that only ever read 50.
        if (state.Count == 0) {
            state.Minimum = v;
            state.Maximum = v;
            state.LastChange = seconds;
        } else {
            if (v < state.Minimum)
                state.Minimum = v;
            if (v > state.Maximum)
                state.Maximum = v;
            // NaN compares unequal to itself, so without the second test a signal staying at NaN
            // would seem to change with every frame.
            if (v != state.Value && !(std::isnan(v) && std::isnan(state.Value)))
                state.LastChange = seconds;
        }
        state.Value = v;
        state.Raw = decoded.Raw;
        state.Text = decoded.ValueText;
        ++state.Count;
        if (const int32_t history = HistoryOf[index]; history >= 0)
            Histories[static_cast<std::size_t>(history)]->Add(seconds, v);
    }
    ChangeCount.fetch_add(1, std::memory_order_relaxed);
}

// Takes no lock, since it reads only the layout. The 64-bit result leaves room for -1 beside every
// 32-bit state index.
int64_t TSignalMonitor::FindState(uint32_t id, bool isExtended, std::string_view signal) const {
    const auto found = MessageByKey.find(FrameKey(id, isExtended));
    if (found == MessageByKey.end())
        return -1;
    const TMessageSlot& slot = Messages[found->second];
    const int s = slot.Message->FindSignal(signal);
    const uint32_t first = slot.FirstState;
    return s < 0 ? -1 : static_cast<int64_t>(first) + s;
}

// A view passes the number of messages it already lists: with 3 known and 5 seen, the last two are
// appended. After Resets changes it has to begin again from 0.
void TSignalMonitor::SeenMessages(std::size_t from, std::vector<uint32_t>& out) const {
    const std::lock_guard<std::mutex> guard(Lock);
    if (from < SeenOrder.size())
        out.insert(out.end(), SeenOrder.begin() + static_cast<std::ptrdiff_t>(from),
                   SeenOrder.end());
}

void TSignalMonitor::CopyStates(uint32_t first, uint32_t count, TSignalState* out) const {
    const std::lock_guard<std::mutex> guard(Lock);
    if (first >= States.size())
        return;
    // Cut to the states that exist; entries of out beyond them are left untouched.
    count = std::min<uint32_t>(count, static_cast<uint32_t>(States.size()) - first);
    std::copy_n(States.begin() + first, count, out);
}

void TSignalMonitor::CopyStatesOf(const uint32_t* states, std::size_t count,
                                  TSignalState* out) const {
    const std::lock_guard<std::mutex> guard(Lock);
    // An index out of range gives a default state, so out is filled completely.
    for (std::size_t i = 0; i < count; ++i)
        out[i] = states[i] < States.size() ? States[states[i]] : TSignalState{};
}

TSignalState TSignalMonitor::State(uint32_t state) const {
    TSignalState copy;
    CopyStates(state, 1, &copy);
    return copy;
}

void TSignalMonitor::SetPlotted(uint32_t state, bool plotted) {
    const std::lock_guard<std::mutex> guard(Lock);
    // Asking for the choice already in force does nothing, so plotting a signal twice does not
    // empty its history.
    if (state >= HistoryOf.size() || (HistoryOf[state] >= 0) == plotted)
        return;
    if (plotted) {
        HistoryOf[state] = static_cast<int32_t>(Histories.size());
        Histories.push_back(std::make_unique<TSignalHistory>(HistoryPoints));
        return;
    }
    const int32_t gone = HistoryOf[state];
    Histories.erase(Histories.begin() + gone);
    HistoryOf[state] = -1;
    // Erasing moved the later histories down one place: with 0, 1 and 2 in use, removing 1 turns 2
    // into 1.
    for (int32_t& index : HistoryOf) {
        if (index > gone)
            --index;
    }
}

bool TSignalMonitor::IsPlotted(uint32_t state) const {
    const std::lock_guard<std::mutex> guard(Lock);
    return state < HistoryOf.size() && HistoryOf[state] >= 0;
}

// The result is in state order, not in the order the signals were chosen.
std::vector<uint32_t> TSignalMonitor::Plotted() const {
    const std::lock_guard<std::mutex> guard(Lock);
    std::vector<uint32_t> plotted;
    for (uint32_t i = 0; i < HistoryOf.size(); ++i) {
        if (HistoryOf[i] >= 0)
            plotted.push_back(i);
    }
    return plotted;
}

void TSignalMonitor::PlotPoints(uint32_t state, double t0, double t1, int buckets,
                                std::vector<TPlotPoint>& out) const {
    const std::lock_guard<std::mutex> guard(Lock);
    out.clear();
    if (state < HistoryOf.size() && HistoryOf[state] >= 0)
        Histories[static_cast<std::size_t>(HistoryOf[state])]->Points(t0, t1, buckets, out);
}

std::size_t TSignalMonitor::HistorySize(uint32_t state) const {
    const std::lock_guard<std::mutex> guard(Lock);
    return state < HistoryOf.size() && HistoryOf[state] >= 0
               ? Histories[static_cast<std::size_t>(HistoryOf[state])]->Size()
               : 0;
}

double TSignalMonitor::LatestSeconds() const {
    const std::lock_guard<std::mutex> guard(Lock);
    return Latest;
}

// Does not clear the monitor first: a second call starts at 0 again and adds to the states already
// there.
void AddRecords(TSignalMonitor& monitor, std::span<const TLogRecord> records) {
    if (records.empty())
        return;
    const int64_t firstSeconds = records.front().Seconds;
    const int32_t firstMicros = records.front().Microseconds;
    for (const TLogRecord& record : records) {
        // The whole seconds are subtracted as integers, which keeps large clock times from costing
        // precision. From 10 s 900000 us to 12 s 100000 us this gives 2 - 0.8 = 1.2; a record
        // before the first gets a negative time.
        const double t = static_cast<double>(record.Seconds - firstSeconds) +
                         (record.Microseconds - firstMicros) * 1e-6;
        monitor.AddFrameAt(record.Frame, t);
    }
}
