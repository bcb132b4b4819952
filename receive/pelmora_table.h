#pragma once

#include "core/can_frame.h"
#include "receive/position_tree.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

// Sort and lookup key of a receive-table row: the identifier shifted left by two, bit 0 set
// for a data frame, bit 1 set for an extended identifier. Keys of one identifier sort as
// standard remote, standard data, extended remote, extended data.
uint32_t MakeKey(uint32_t id, bool isRequest, bool isStandard);

// One row of the receive table: the frames of one identifier, identifier format and kind.
struct TPelmoraTableItem {
    uint32_t Key;
    uint32_t Id;
    bool IsRequest;
    int32_t Count = 0;
    int32_t Period = 0; // smoothed interval in ms, never negative
    int32_t Dlc = 0;    // at most 8
    std::array<uint8_t, 8> Data{};
    uint32_t LastTimeStamp = 0;
    bool IsStandard;
    int64_t LastWallUs = 0; // the wall clock of the last frame, microseconds
    // The smoothed interval behind Period, in 1/65536 ms. Averaging whole milliseconds
    // would lose the fraction at every step: the truncated eighth then holds the average
    // anywhere up to 7 ms above the true interval (a 10 ms frame read 8 to 15).
    uint64_t PeriodAverage = 0;

    static constexpr int PeriodFractionBits = 16;

    TPelmoraTableItem(uint32_t id, bool isRequest, bool isStandard);

    // Accounts one frame: count, data, and the period as a 1/8 exponential average, kept
    // with a fraction and shown in Period rounded to whole milliseconds.
    void Update(const TCanFrame& frame);
    // Data[pos] for pos 0..7, 0xFF for any other pos.
    uint8_t GetDataByte(int pos) const;
};

// Summary of the frames received on one channel, one row per key, rows in ascending key
// order. Changed by one thread at a time: the reader thread while the channel is open (the
// window hands clear and refresh over through the pending flags), the window otherwise.
// Rows stay at the same address until the next Clear. The rows are kept in a position tree,
// so that finding a key, inserting a new row at its place and reaching a row by its index
// each take O(log n), however many rows there are.
class TPelmoraTable {
public:
    using ItemUpdatedHandler =
        std::function<void(const TPelmoraTableItem& item, int index, bool isNew)>;
    using NotifyHandler = std::function<void()>;

    TPelmoraTable();
    ~TPelmoraTable();
    TPelmoraTable(const TPelmoraTable&) = delete;
    TPelmoraTable& operator=(const TPelmoraTable&) = delete;

    // Installs (or, with empty functions, resets) all three callbacks at once under the slot
    // lock; once it returns, the old callbacks are never called again. The callbacks run
    // under that lock, so a callback must not call SetCallbacks itself.
    void SetCallbacks(ItemUpdatedHandler onItemUpdated, NotifyHandler onClear,
                      NotifyHandler onRefresh);

    void AddFrame(const TCanFrame& frame);
    // The row with `key` and its index; or no row and the index where such a row belongs
    // (-1 when it belongs at the end).
    std::pair<TPelmoraTableItem*, int> Find(uint32_t key);

    int GetCount() const;
    const TPelmoraTableItem* GetItem(int index) const; // nullptr when out of range

    void Clear();
    void Refresh();
    // Set the pending flag, then call the request handler (on the caller's thread), so that
    // the reader thread, which may be asleep on an idle line, wakes and carries it out.
    void RequestClear();
    void RequestRefresh();
    // The handler RequestClear and RequestRefresh call; set once, before any other thread
    // uses the table. It must not block.
    void SetOnRequest(NotifyHandler onRequest);
    // Refresh when requested, then Clear when requested. Called by the reader thread.
    void ProcessPending();
    bool IsClearPending() const { return ClearPending.load(); }
    bool IsRefreshPending() const { return RefreshPending.load(); }

    // How far the reader has counted the line. While it lets packets gather, the frames
    // that came after its last read wait in the port, not yet counted here:
    // SetWaitingSince(that read's tick). SetNoneWaiting: it watches the line and counts each
    // frame as it comes (and when it stops). Any thread; the reader sets it after it has
    // counted the frames of its read.
    void SetWaitingSince(uint32_t tick) { Waiting.store(tick); }
    void SetNoneWaiting() { Waiting.store(NoneWaiting); }
    // The tick after which frames may wait uncounted; nothing while none waits.
    std::optional<uint32_t> WaitingSince() const {
        const uint64_t waiting = Waiting.load();
        return waiting == NoneWaiting ? std::nullopt
                                      : std::optional<uint32_t>(static_cast<uint32_t>(waiting));
    }

private:
    TPositionTree<TPelmoraTableItem> Items; // ascending Key
    std::mutex SlotLock;
    ItemUpdatedHandler OnItemUpdated;
    NotifyHandler OnClear;
    NotifyHandler OnRefresh;
    NotifyHandler OnRequest;
    std::atomic<bool> ClearPending{false};
    std::atomic<bool> RefreshPending{false};
    static constexpr uint64_t NoneWaiting = uint64_t{1} << 32; // no tick
    std::atomic<uint64_t> Waiting{NoneWaiting};
};
