#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

class QObject;
class QTimer;

// The one queued call of a batched hand-over: Request() from any thread makes `call` run
// once on the thread that made this object (the window thread), at the next turn of its
// event loop, or with a delay at the next tick of a timer of `delayMs`. Destroying the
// object drops a call not yet made.
//
// The timer is started by the first request (a queued call to the window thread), which
// its first tick answers `delayMs` later; it keeps running while requests come and stops
// at the first tick that finds none. A stream of requests thus costs the window thread one
// wake-up per tick and no queued call each, and as a coarse timer of a round interval the
// ticks fall on the same moments as the window's other timers of that interval (Qt moves
// such timers onto common boundaries): one wake-up, and one repaint, for all of them.
class TWindowThreadCall {
public:
    TWindowThreadCall(std::function<void()> call, int delayMs);
    ~TWindowThreadCall();
    TWindowThreadCall(const TWindowThreadCall&) = delete;
    TWindowThreadCall& operator=(const TWindowThreadCall&) = delete;

    // Any thread. Every request makes one call; the caller keeps to one at a time.
    void Request();
    // True on the thread that made the object.
    bool OnWindowThread() const;

private:
    // The timer's tick (window thread): the call requested, or the timer's stop.
    void Tick();

    std::function<void()> Call;
    std::unique_ptr<QObject> Receiver; // the queued calls go to it and die with it
    QTimer* Delay = nullptr;           // with a delay: the timer, owned by Receiver
    std::mutex TickLock;               // Wanted, Ticking
    bool Wanted = false;               // a call was requested and is not made yet
    bool Ticking = false;              // the timer runs, or its start is queued
};

struct TBatchedHandoverOptions {
    // 0: a batch is handed over at the next turn of the window's event loop. Above 0: a
    // batch is handed over at a tick of a timer of this interval, so batches come no more
    // often than that (one repaint for all the changes of a tick's time); the first value
    // of a stream waits this long for the others, a value at most about this long.
    int MinIntervalMs = 0;
    // A value posted on the window thread itself hands over what is queued and then itself
    // at once, instead of waiting for the event loop.
    bool DrainOnWindowThread = false;
};

// Hands values from worker threads to the window thread in batches.
//
// Any thread posts values under a mutex; a value whose key is already queued replaces the
// queued one in its place, so the batch keeps the order in which the keys first arrived and
// holds at most one value per key. The first value of a batch requests one queued call;
// until that call has run no other is requested, however many values follow. The call runs
// on the window thread, takes the whole batch and passes it to `drain`.
//
//     TBatchedHandover<int, TRowChange> rows(
//         [this](std::vector<TRowChange>& batch) { ApplyRows(batch); });
//     rows.Post(rowIndex, change); // on the reader thread
//
// Destroying the hand-over on the window thread drops a batch not yet handed over; no
// thread may post while or after it is destroyed.
template <typename Key, typename Value, typename Hash = std::hash<Key>> class TBatchedHandover {
public:
    using TDrain = std::function<void(std::vector<Value>& batch)>;

    // Made on the window thread; `drain` runs there.
    explicit TBatchedHandover(TDrain drain, TBatchedHandoverOptions options = {})
        : Options(options), OnDrain(std::move(drain)),
          Call(std::make_unique<TWindowThreadCall>([this] { QueuedDrain(); },
                                                   options.MinIntervalMs)) {}
    TBatchedHandover(const TBatchedHandover&) = delete;
    TBatchedHandover& operator=(const TBatchedHandover&) = delete;

    // Queues `value` under `key`, replacing a value queued under the same key since the
    // last Append, ReplaceAll or ForgetKeys. Any thread.
    void Post(const Key& key, Value value) {
        Post(key, std::move(value), [](const Value&, Value&) {});
    }

    // As Post; when `value` replaces a queued value, `merge(queued, value)` runs first, under
    // the hand-over's lock, so that `value` can take over what the replaced one alone knew.
    template <typename TMerge> void Post(const Key& key, Value value, TMerge&& merge) {
        Queue([&] {
            auto [at, added] = QueuedAt.try_emplace(key, TQueued{Pending.size(), Generation});
            if (added || at->second.Generation != Generation) {
                at->second = TQueued{Pending.size(), Generation};
                Pending.push_back(std::move(value));
            } else {
                // auto&&: a std::vector<bool> hands out a proxy.
                auto&& queued = Pending[at->second.At];
                merge(static_cast<const Value&>(queued), value);
                queued = std::move(value);
            }
        });
    }

    // Queues `value` after everything queued, under no key; values posted later are not
    // merged into those queued before it (it moves what their keys stand for).
    void Append(Value value) {
        Queue([&] {
            ForgetQueuedKeys();
            Pending.push_back(std::move(value));
        });
    }

    // Drops everything queued and queues `value` alone (it undoes what was queued).
    void ReplaceAll(Value value) {
        Queue([&] {
            Pending.clear();
            QueuedAt.clear();
            Pending.push_back(std::move(value));
        });
    }

    // Values posted from here on are not merged into those queued now. Any thread.
    void ForgetKeys() {
        std::lock_guard guard(Lock);
        ForgetQueuedKeys();
    }

    // Hands over what is queued now (window thread). A queued call already requested still
    // comes and hands over what has been posted by then.
    void Drain() { Hand(false); }

    bool OnWindowThread() const { return Call->OnWindowThread(); }

    // Something was posted that has not been handed over yet. Any thread.
    bool HasPending() {
        std::lock_guard guard(Lock);
        return !Pending.empty();
    }

private:
    template <typename TAdd> void Queue(TAdd&& add) {
        bool request = false;
        bool drainNow = false;
        {
            std::lock_guard guard(Lock);
            add();
            if (Options.DrainOnWindowThread && Call->OnWindowThread()) {
                drainNow = true;
            } else if (!Requested) {
                Requested = true;
                request = true;
            }
        }
        if (request) {
            Call->Request();
        } else if (drainNow) {
            Drain();
        }
    }

    // Makes the keys queued so far count as not queued. Emptying the map would cost its
    // whole bucket array each time (it keeps its largest size), and an Append may follow
    // every Post; a new generation costs nothing, the map is emptied once per batch.
    void ForgetQueuedKeys() { ++Generation; }

    void QueuedDrain() { Hand(true); }

    void Hand(bool requestedCall) {
        std::vector<Value> batch;
        {
            std::lock_guard guard(Lock);
            batch.swap(Pending);
            QueuedAt.clear();
            if (requestedCall) {
                Requested = false;
            }
        }
        if (!batch.empty()) {
            OnDrain(batch);
        }
    }

    const TBatchedHandoverOptions Options;
    const TDrain OnDrain;
    std::mutex Lock; // Pending, QueuedAt, Requested
    std::vector<Value> Pending;
    struct TQueued {
        size_t At;           // position in Pending
        uint64_t Generation; // queued in this generation, or no longer merged into
    };
    std::unordered_map<Key, TQueued, Hash> QueuedAt;
    uint64_t Generation = 0;
    bool Requested = false; // a queued call is on its way
    // Declared last: destroyed first, so that no queued call reaches the members above.
    std::unique_ptr<TWindowThreadCall> Call;
};
