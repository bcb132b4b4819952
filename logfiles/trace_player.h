#pragma once

#include "logfiles/log_record.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

struct TPlayOptions {
    // 1: the file's own spacing; 2: twice as fast; 0: no waiting, as fast as the send path
    // takes the frames.
    double Speed = 1;
    uint32_t Loops = 1;       // times through the file, at least 1
    bool IncludeSent = false; // also the frames the file holds as sent (Tx), not only received
    // The player waits while the send path holds this many frames not yet on the wire, so
    // that a file faster than the line never piles up in memory.
    std::size_t MaxBacklog = 16;
    // Only a regular file is played: a FIFO, a device or a folder is refused
    // (platform::NotRegularFile) instead of waited for or read without end.
    bool RegularFileOnly = false;
};

struct TPlayProgress {
    uint64_t FramesSent = 0; // over all loops
    uint32_t Loop = 0;       // the loop running, from 1
    uint64_t BytesRead = 0;  // of the file, in this loop
    uint64_t FileBytes = 0;  // its size when it was opened
};

struct TPlayResult {
    int Error = 0;        // errno value: the file could not be opened or read
    bool Stopped = false; // Stop ended the playback
    uint64_t FramesSent = 0;
    uint64_t BadLines = 0; // lines that could not be read (counted in the first loop)
};

// Plays a trace file back: hands its frames to a send function with their original spacing
// (scaled by the speed), reading the file as it goes, so a file of any size plays in bounded
// memory. Qt-free; Play blocks its caller (a thread of the window's, or a tool's main), Stop
// and Progress may be called from any thread.
//
//   TTracePlayer player(options, [&](const TCanFrame& f) {
//       manager.SendFrame(copy, TFrameFormat::FromFrame); },
//       [&] { return manager.GetSendQueueCount(); });
//   TPlayResult result = player.Play("capture.asc");
class TTracePlayer {
public:
    using SendFunction = std::function<void(const TCanFrame&)>; // IsStandard: the frame's format
    using BacklogFunction = std::function<std::size_t()>;       // frames not yet on the wire
    // A line that cannot be read, with its number and the reason, as the reader reports it.
    using ProblemFunction = std::function<void(uint64_t line, const char* reason)>;

    TTracePlayer(TPlayOptions options, SendFunction send, BacklogFunction backlog = nullptr);

    void SetOnProblem(ProblemFunction problem) { OnProblem = std::move(problem); }

    // Plays `path` in `format` (Unknown: from the extension; EINVAL when it cannot be told).
    TPlayResult Play(const std::string& path, TLogFormat format = TLogFormat::Unknown);
    // Ends a playback running now, at once, also in the middle of a long gap.
    void Stop();

    TPlayProgress Progress() const;

private:
    // Waits until `due` (steady clock, microseconds) or Stop; false when stopped.
    bool WaitUntil(int64_t dueUs);
    bool WaitForBacklog();
    bool Stopping() const { return StopRequested.load(); }

    TPlayOptions Options;
    SendFunction Send;
    BacklogFunction Backlog;
    ProblemFunction OnProblem;

    std::atomic<bool> StopRequested{false};
    mutable std::mutex Lock; // for the wait on Stop
    std::condition_variable Stopped;

    std::atomic<uint64_t> FramesSent{0};
    std::atomic<uint32_t> LoopRunning{0};
    std::atomic<uint64_t> BytesRead{0};
    std::atomic<uint64_t> FileBytes{0};
};
