#pragma once

#include "platform/thread.h"

#include <condition_variable>
#include <mutex>
#include <thread>

class TCanSendList;

// Sends the periodic entries of one transmit list: a pass of SendDue(tick) whenever an entry
// is due, to the millisecond, and at once whenever the list changes (an entry switched on,
// added or edited). Between passes the thread sleeps on the list's change count, at most
// MaxRestMs, so an idle channel costs almost nothing. A pause takes effect between passes,
// so the thread is never held while it holds the list's lock.
class TPeriodicSendThread : public platform::Thread {
public:
    // The longest rest between two passes, also when no entry is due: an entry edited
    // without the list hearing of it still goes out within this.
    static constexpr uint32_t MaxRestMs = 250;

    TPeriodicSendThread(TCanSendList* list, bool createSuspended);
    ~TPeriodicSendThread() override; // ends and joins

    // Runs the passes (again); the first call starts the thread.
    void Resume();
    // Returns once no pass runs and none will until Resume, and the thread no longer waits
    // on the list: the list may be destroyed then. Must not be called while the caller holds
    // the list's lock.
    void Pause();
    // Ends the loop and joins the thread (program exit). Final.
    void Terminate();

    // Once it returns, neither a pass nor the rest uses the old list any more.
    void SetList(TCanSendList* list);
    TCanSendList* GetList() const;
    bool IsPaused() const;

protected:
    void Execute() override;

private:
    bool OnOwnThread() const;
    void WaitNoPass(std::unique_lock<std::mutex>& guard);
    // Wakes the thread from its rest on the list. Called under StateLock.
    void WakeFromRest();

    mutable std::mutex StateLock;
    std::condition_variable StateChanged;
    TCanSendList* List;
    bool Paused = true;
    bool Terminated = false;
    bool InPass = false; // a pass, or the rest on List's change count, is under way
    std::thread::id WorkerId;
};
