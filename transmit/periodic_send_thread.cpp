#include "transmit/periodic_send_thread.h"

#include "platform/tick.h"
#include "transmit/can_send_list.h"

#include <algorithm>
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
    WakeFromRest();
    WaitNoPass(guard);
}

void TPeriodicSendThread::Terminate() {
    {
        std::lock_guard guard(StateLock);
        Terminated = true;
        WakeFromRest();
    }
    StateChanged.notify_all();
    Wait();
}

void TPeriodicSendThread::SetList(TCanSendList* list) {
    std::unique_lock guard(StateLock);
    WakeFromRest(); // it rests on the old list
    List = list;
    StateChanged.notify_all(); // a thread without a list rests on this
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

void TPeriodicSendThread::WakeFromRest() {
    // While InPass holds, the owner may not destroy List (it pauses first, and Pause waits
    // for InPass to end), so the list is alive here.
    if (InPass && List != nullptr)
        List->NotifyChange();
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
        if (list != nullptr) {
            // A change from here on, during the pass included, ends the rest at once.
            uint64_t seen = list->GetChangeCount();
            uint32_t now = platform::GetTickCount();
            uint32_t next = list->SendDue(now);
            // At least 1 ms between passes, as a pass every millisecond had it; the rest
            // is counted from the tick the pass began with.
            uint32_t rest = TPeriodicSendThread::MaxRestMs;
            if (next != TCanSendList::NoneDue) {
                uint32_t passed = platform::GetTickCount() - now;
                rest = next > passed ? next - passed : 0;
                rest = std::clamp<uint32_t>(rest, 1, MaxRestMs);
            }
            list->WaitForChange(seen, rest);
        }
        guard.lock();
        InPass = false;
        StateChanged.notify_all();
        if (list == nullptr) {
            // Nothing to send: rest until a pause, a new list or the end.
            StateChanged.wait_for(guard, std::chrono::milliseconds(MaxRestMs),
                                  [this, list] { return Paused || Terminated || List != list; });
        }
    }
}
