#pragma once

#include "dbc/dbc_reader.h"
#include "signals/signal_databases.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// Loads a list of DBC files on a thread of its own, so a large file never holds the thread
// that asks for it: progress in bytes of all the files, and Stop ends the loading within a
// few thousand lines of a file.
//   TDbcLoadJob job(paths);
//   job.Start();
//   ... job.Done() of job.Total() bytes ...
//   if (job.Finished()) { TDbcLoad load = job.TakeResult(); ... }
class TDbcLoadJob {
public:
    explicit TDbcLoadJob(std::vector<std::string> paths);
    ~TDbcLoadJob(); // stops the loading and waits for the thread
    TDbcLoadJob(const TDbcLoadJob&) = delete;
    TDbcLoadJob& operator=(const TDbcLoadJob&) = delete;

    void Start();
    void Stop();
    bool Finished() const { return FinishedFlag.load(); }
    uint64_t Done() const { return Control.Done.load(); }
    uint64_t Total() const { return TotalBytes; } // the regular files' sizes when made
    const std::vector<std::string>& Paths() const { return Files; }
    // What the loading gave, once Finished() (Stopped when Stop came first).
    TDbcLoad TakeResult();

private:
    void Run();

    std::vector<std::string> Files;
    uint64_t TotalBytes = 0;
    dbc::TLoadControl Control;
    std::atomic<bool> FinishedFlag{false};
    TDbcLoad Result;
    std::thread Thread;
};
