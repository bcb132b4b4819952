#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace platform {

// Result codes of the timed waits, as the program's log lines print them.
enum WaitResult : uint32_t {
    WaitSignalled = 0,
    WaitTimeout = 258,
    WaitFailed = 0xFFFFFFFFu,
};

// A worker thread in the style the program's threads expect: created suspended, started
// with Resume, its body the virtual Execute. The object never frees itself.
//
// A derived class whose Execute touches its own members must call Wait() in its own
// destructor: by the time this base destructor runs, the derived part is already gone.
class Thread {
public:
    Thread() = default;
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the body the first time; later calls do nothing.
    void Resume();
    // Waits at most `ms` for the body to return: WaitSignalled when it has (or never
    // started), WaitTimeout otherwise.
    WaitResult WaitFor(uint32_t ms);
    // Waits without limit for the body to return.
    void Wait();
    bool IsFinished() const { return Finished.load(); }

protected:
    virtual void Execute() = 0;
    // Best effort "one step above normal": nice -1 for the calling thread, ignored when the
    // process lacks the right to it. Called from inside Execute.
    static void RaisePriority();

private:
    void Run();

    std::thread Handle;
    std::mutex Lock;
    std::condition_variable Done;
    std::atomic<bool> Started{false};
    std::atomic<bool> Finished{false};
};

} // namespace platform
