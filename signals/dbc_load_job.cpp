/*
 * Sums the file sizes, then loads the files on a worker thread that TakeResult or the destructor
 * joins.
 */
#include "signals/dbc_load_job.h"

#include <sys/stat.h>

TDbcLoadJob::TDbcLoadJob(std::vector<std::string> paths) : Files(std::move(paths)) {
    for (const std::string& path : Files) {
        struct stat info {};
        // A missing file or a directory adds nothing to the total.
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            TotalBytes += static_cast<uint64_t>(info.st_size);
    }
}

TDbcLoadJob::~TDbcLoadJob() {
    Stop();
    if (Thread.joinable())
        Thread.join();
}

void TDbcLoadJob::Start() {
    Thread = std::thread([this] { Run(); });
}

void TDbcLoadJob::Stop() {
    Control.Stop.store(true);
}

TDbcLoad TDbcLoadJob::TakeResult() {
    if (Thread.joinable())
        Thread.join();
    return std::move(Result);
}

void TDbcLoadJob::Run() {
    Result = LoadDbcFiles(Files, &Control);
    // Set after Result is complete, so a reader that sees it finds the whole result.
    FinishedFlag.store(true);
}
