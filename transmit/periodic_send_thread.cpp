#include "transmit/periodic_send_thread.h"

#include "platform/tick.h"
#include "transmit/can_send_list.h"

#include <chrono>

TPeriodicSendThread::TPeriodicSendThread(TCanSendList* list, bool createSuspended) : List(list) {
    if (!createSuspended)
        Resume();
}

TPeriodicSendThread::~TPeriodicSendThread() {
    Terminate();
}

void TPeriodicSendThread::Resume() {
    {
        std::lock_guard guard(StateLock);
        if (Terminated)
            return;
        Paused = false;
    }
    StateChanged.notify_all();
    platform::Thread::Resume(); // starts the body the first time only
}

void TPeriodicSendThread::Pause() {
    std::unique_lock guard(StateLock);
    Paused = true;
    WaitNoPass(guard);
}

void TPeriodicSendThread::Terminate() {
    {
        std::lock_guard guard(StateLock);
        Terminated = true;
    }
    StateChanged.notify_all();
    Wait();
}

void TPeriodicSendThread::SetList(TCanSendList* list) {
    std::unique_lock guard(StateLock);
    List = list;
    WaitNoPass(guard);
}

TCanSendList* TPeriodicSendThread::GetList() const {
    std::lock_guard guard(StateLock);
    return List;
}

bool TPeriodicSendThread::IsPaused() const {
    std::lock_guard guard(StateLock);
    return Paused;
}

bool TPeriodicSendThread::OnOwnThread() const {
    return std::this_thread::get_id() == WorkerId;
}

void TPeriodicSendThread::WaitNoPass(std::unique_lock<std::mutex>& guard) {
    // Called from a send callback on this thread, the pass under way is the caller's own:
    // waiting for it would never end. It is the last pass all the same.
    if (OnOwnThread())
        return;
    StateChanged.wait(guard, [this] { return !InPass; });
}

void TPeriodicSendThread::Execute() {
    std::unique_lock guard(StateLock);
    WorkerId = std::this_thread::get_id();
    for (;;) {
        StateChanged.wait(guard, [this] { return !Paused || Terminated; });
        if (Terminated)
            break;
        TCanSendList* list = List;
        InPass = true;
        guard.unlock();
        if (list != nullptr)
            list->SendDue(platform::GetTickCount());
        guard.lock();
        InPass = false;
        StateChanged.notify_all();
        // The 1 ms rest between passes; a pause or the end cuts it short.
        StateChanged.wait_for(guard, std::chrono::milliseconds(1),
                              [this] { return Paused || Terminated; });
    }
}
