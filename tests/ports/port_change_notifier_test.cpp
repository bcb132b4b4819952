/*
 * Checks that creating, renaming and removing an alias in the watched ports folder each lead to a
 * callback. The notifier calls from its own thread, so a counter guarded by a mutex passes the
 * news to the test thread, which waits for the count to rise.
 */
#include "adapters/port_change_notifier.h"

#include "pty.h"
#include "temp_program_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;

class TChangeCounter {
public:
    void Count() {
        {
            std::lock_guard guard(Lock);
            ++Changes;
            Thread = std::this_thread::get_id();
        }
        Changed.notify_all();
    }
    // Waits, bounded, until more than `seen` changes were told; returns the count.
    int WaitBeyond(int seen) {
        std::unique_lock guard(Lock);
        // The predicate is tested before sleeping, so a change counted before the wait began is
        // not missed, and a spurious wake-up does not end it.
        Changed.wait_for(guard, std::chrono::seconds(5), [&] { return Changes > seen; });
        return Changes;
    }
    std::thread::id CallingThread() {
        std::lock_guard guard(Lock);
        return Thread;
    }

private:
    std::mutex Lock;
    std::condition_variable Changed;
    int Changes = 0;
    std::thread::id Thread;
};

TEST(TPortChangeNotifier, TellsWhenAnAliasAppearsAndGoes) {
    TTempProgramDir temp;
    TPty pty;
    TChangeCounter counter;
    {
        // The callback refers to counter, so the notifier lives in an inner block and is gone
        // before counter is.
        TPortChangeNotifier notifier([&counter] { counter.Count(); });
        ASSERT_TRUE(fs::is_directory(temp.Ports())) << "the watched folder is made";

        fs::create_symlink(pty.SlavePath(), temp.Ports() + "COM5");
        int afterCreate = counter.WaitBeyond(0);
        ASSERT_GT(afterCreate, 0) << "no change told for the new alias";
        EXPECT_NE(counter.CallingThread(), std::this_thread::get_id());

        fs::rename(temp.Ports() + "COM5", temp.Ports() + "COM6");
        // Only a rise above the earlier count is asked for, since one rename may be told more than
        // once.
        int afterRename = counter.WaitBeyond(afterCreate);
        ASSERT_GT(afterRename, afterCreate) << "no change told for the renamed alias";

        fs::remove(temp.Ports() + "COM6");
        EXPECT_GT(counter.WaitBeyond(afterRename), afterRename)
            << "no change told for the removed alias";
    } // the destructor wakes the thread out of its wait and joins it
}

} // namespace
