#pragma once

#include "platform/thread.h"

#include <condition_variable>
#include <mutex>
#include <thread>

class TCanSendList;

// Sends the periodic entries of one transmit list: a pass of SendDue(tick) about every
// millisecond while running. A pause takes effect between passes, so the thread is never
// held while it holds the list's lock.
class TPeriodicSendThread : public platform::Thread {
public:
    TPeriodicSendThread(TCanSendList* list, bool createSuspended);
    ~TPeriodicSendThread() override; // ends and joins

    // Runs the passes (again); the first call starts the thread.
    void Resume();
    // Returns once no pass runs and none will until Resume. Must not be called while the
    // caller holds the list's lock.
    void Pause();
    // Ends the loop and joins the thread (program exit). Final.
    void Terminate();

    // Once it returns, no pass uses the old list any more.
    void SetList(TCanSendList* list);
    TCanSendList* GetList() const;
    bool IsPaused() const;

protected:
    void Execute() override;

private:
    bool OnOwnThread() const;
    void WaitNoPass(std::unique_lock<std::mutex>& guard);

    mutable std::mutex StateLock;
    std::condition_variable StateChanged;
    TCanSendList* List;
    bool Paused = true;
    bool Terminated = false;
    bool InPass = false;
    std::thread::id WorkerId;
};
