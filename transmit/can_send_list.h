#pragma once

#include "transmit/can_send_item.h"

#include <condition_variable>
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
//
// Every change that may make a periodic entry due earlier (Add, Delete, MoveUp, MoveDown,
// SetOnSend, Change) counts as a change: the periodic send thread sleeps until the next
// entry is due or the list changes (GetChangeCount, WaitForChange). Whoever edits an entry
// without Change calls NotifyChange afterwards.
class TCanSendList {
public:
    using SendHandler = TSendHandler;
    using LogHandler = std::function<void(const std::string& line)>;

    // SendDue's answer when no active periodic entry will ever be due.
    static constexpr uint32_t NoneDue = 0xFFFFFFFFu;

    // persistent: Load() here and Save() at destruction; false: never touches a file by
    // itself.
    explicit TCanSendList(bool persistent = true);
    ~TCanSendList();
    TCanSendList(const TCanSendList&) = delete;
    TCanSendList& operator=(const TCanSendList&) = delete;

    std::string Name;
    std::string GetFileName() const; // <program dir>trans_list_<Name>.dat

    // Appends the entries of the file; a missing file gives 0 and no change. Lines end with
    // CR LF, LF or CR; a UTF-8 byte-order mark at the start is skipped. A line that is no
    // entry (an empty one too) is kept as it is, line end included, and written back at its
    // place among the entries by Save; GetLoadNotes says which lines were not read or were
    // changed. 0 or the errno value.
    int Load();
    int LoadFrom(const std::string& path);
    // What the last Load gave: 0 or the errno value (platform::NotRegularFile for a name
    // that is no regular file).
    int GetLoadError() const { return LoadError; }

    // A line of the last file loaded that was not read, or read with a change.
    struct TLineNote {
        int Line = 0; // 1 for the first line
        bool Read = false;
        std::string Reason; // TCanSendItem::FromText's note
    };
    const std::vector<TLineNote>& GetLoadNotes() const { return LoadNotes; }
    // The notes as one text for the user, empty when there are none; at most `shown` lines
    // are named, and how many more there are:
    //     The transmit list file /opt/pelmora/trans_list_pelmora.dat has lines that were
    //     not read or were changed:
    //     line 2: not read, kept in the file as it is: the type "x" is not 0, 1 or 2
    //     line 5: changed: data byte 2 "0G" is not hexadecimal: read as 00
    std::string LoadNotesText(std::size_t shown = 20) const;
    // Whether the destruction saves the file; off for a list whose file must be left alone.
    void SetPersistent(bool persistent) { Persistent = persistent; }
    bool IsPersistent() const { return Persistent; }
    // Writes every entry's text form with CR LF, and the lines Load kept where they were.
    // Atomic: on failure the old file stays whole
    // and the errno value is returned.
    int Save();

    void Add(std::unique_ptr<TCanSendItem> item); // takes the list's OnSend
    void Delete(int index);                       // out of range: nothing happens
    int GetCount() const;
    TCanSendItem* GetItem(int index) const; // nullptr when out of range
    bool MoveUp(int index);
    bool MoveDown(int index);

    // Sends every active on-request entry whose frame has identifier `id` in the format of
    // the remote frame (`isStandard`: 11-bit; else 29-bit): an extended remote frame 7DF
    // does not answer for the standard entry 7DF.
    void SendOnRequest(uint32_t id, bool isStandard);
    // An active on-request entry is in the list: a remote frame received may need an answer.
    bool AnswersRemoteFrames();
    // Sends every active periodic entry whose period has elapsed at tick `now`. Returns the
    // milliseconds from `now` until the next active periodic entry is due (0 when one is due
    // already), or NoneDue when there is none.
    //
    // Both passes skip an entry that is not sendable in the channel's mode
    // (TCanSendItem::IsSendable) and say so through the log handler once per entry, until
    // the next SetStandard.
    uint32_t SendDue(uint32_t now);
    void ResetCounters();
    void SetStandard(bool flag);
    void SetOnSend(SendHandler handler);
    // Receives the lines of the sending passes; it runs under Lock, on the sending thread.
    void SetOnLog(LogHandler handler);
    // Runs `change` under Lock: for edits of entries while other threads may send them.
    void Change(const std::function<void()>& change);
    std::mutex& GetLock() { return Lock; }

    // Changes counted since construction.
    uint64_t GetChangeCount() const;
    // Counts a change and wakes every WaitForChange. Never takes Lock, so it may be called
    // with or without it.
    void NotifyChange();
    // Returns once the change count differs from `seen`, or after `timeoutMs`.
    void WaitForChange(uint64_t seen, uint32_t timeoutMs);

private:
    // True when `item` is skipped: not sendable in this mode. Called under Lock.
    bool SkipUnsendable(TCanSendItem& item);

    // A line of the file that is no entry: it goes back before the entry at Before (after
    // the last one when Before is the count), with its own line end.
    struct TKeptLine {
        std::size_t Before = 0;
        std::string Text;
    };

    std::vector<std::unique_ptr<TCanSendItem>> Items;
    std::vector<TKeptLine> KeptLines; // in file order
    std::string LoadedFile;
    std::vector<TLineNote> LoadNotes;
    SendHandler OnSend;
    LogHandler OnLog;
    std::mutex Lock;
    bool Persistent;
    int LoadError = 0;

    mutable std::mutex ChangeLock; // ChangeCount only; never held while taking Lock
    std::condition_variable Changed;
    uint64_t ChangeCount = 0;
};
