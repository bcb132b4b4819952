#pragma once

#include "transmit/can_send_item.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The transmit list of one channel: the entries it owns, the send callback they share, the
// lock that keeps sending passes apart from changes, and the file trans_list_<Name>.dat
// beside the program.
//
// Lock is held by SendDue, SendOnRequest and every change (Add, Delete, MoveUp, MoveDown,
// ResetCounters, SetStandard, SetOnSend, Change) and by Save. The entries' callbacks run
// under it, so they must not call any of these operations.
class TCanSendList {
public:
    using SendHandler = std::function<void(TCanFrame&)>;

    // persistent: Load() here and Save() at destruction; false: never touches a file by
    // itself.
    explicit TCanSendList(bool persistent = true);
    ~TCanSendList();
    TCanSendList(const TCanSendList&) = delete;
    TCanSendList& operator=(const TCanSendList&) = delete;

    std::string Name;
    std::string GetFileName() const; // <program dir>trans_list_<Name>.dat

    // Appends the entries of the file; a missing file gives 0 and no change. Lines end with
    // CR LF or LF; empty lines are skipped, invalid ones dropped. 0 or the errno value.
    int Load();
    int LoadFrom(const std::string& path);
    // Writes every entry's text form with CR LF. Atomic: on failure the old file stays whole
    // and the errno value is returned.
    int Save();

    void Add(std::unique_ptr<TCanSendItem> item); // takes the list's OnSend
    void Delete(int index);                       // out of range: nothing happens
    int GetCount() const;
    TCanSendItem* GetItem(int index) const; // nullptr when out of range
    bool MoveUp(int index);
    bool MoveDown(int index);

    // Sends every active on-request entry whose frame has identifier `id`.
    void SendOnRequest(uint32_t id);
    // Sends every active periodic entry whose period has elapsed at tick `now`.
    void SendDue(uint32_t now);
    void ResetCounters();
    void SetStandard(bool flag);
    void SetOnSend(SendHandler handler);
    // Runs `change` under Lock: for edits of entries while other threads may send them.
    void Change(const std::function<void()>& change);
    std::mutex& GetLock() { return Lock; }

private:
    std::vector<std::unique_ptr<TCanSendItem>> Items;
    SendHandler OnSend;
    std::mutex Lock;
    bool Persistent;
};
