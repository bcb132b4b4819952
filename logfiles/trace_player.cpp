/*
 * Replays a trace file by reading one record at a time, waiting until it is due and handing its
 * frame to the send function. Play runs the whole loop on the caller's thread and opens the file
 * anew for each round. Other threads reach it only through the stop flag, which also ends its
 * waits, and through atomic counters for the progress.
 */
#include "logfiles/trace_player.h"

#include "logfiles/byte_stream.h"
#include "logfiles/log_formats.h"
#include "logfiles/log_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// The steady clock is used because a correction of the wall clock must not stretch or skip a gap.
// WaitUntil builds its deadline from the same clock.
int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

TTracePlayer::TTracePlayer(TPlayOptions options, SendFunction send, BacklogFunction backlog)
    : Options(options), Send(std::move(send)), Backlog(std::move(backlog)) {
    // Zero loops become one, and a negative speed becomes 0, which means no waiting.
    Options.Loops = std::max<uint32_t>(1, Options.Loops);
    Options.Speed = std::max(0.0, Options.Speed);
}

void TTracePlayer::Stop() {
    {
        // The flag changes under the lock so that WaitUntil cannot test it, miss the notification
        // and then sleep through a long gap.
        std::lock_guard guard(Lock);
        StopRequested = true;
    }
    Stopped.notify_all();
}

// The counters are loaded one by one, so they may belong to slightly different moments.
TPlayProgress TTracePlayer::Progress() const {
    TPlayProgress progress;
    progress.FramesSent = FramesSent.load();
    progress.Loop = LoopRunning.load();
    progress.BytesRead = BytesRead.load();
    progress.FileBytes = FileBytes.load();
    return progress;
}

bool TTracePlayer::WaitUntil(int64_t dueUs) {
    std::unique_lock guard(Lock);
    const auto due = std::chrono::steady_clock::time_point(std::chrono::microseconds(dueUs));
    // The predicate covers spurious wakeups and a stop set before the wait began; a deadline
    // already past returns at once.
    Stopped.wait_until(guard, due, [this] { return StopRequested.load(); });
    return !StopRequested.load();
}

bool TTracePlayer::WaitForBacklog() {
    if (!Backlog)
        return !Stopping();
    // The line takes a frame in well under a millisecond at most rates; a short poll keeps
    // the queue fed without a hook into the send thread.
    while (Backlog() >= Options.MaxBacklog) {
        if (Stopping())
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return !Stopping();
}

TPlayResult TTracePlayer::Play(const std::string& path, TLogFormat format) {
    TPlayResult result;
    // Cleared here so that the same player can play again after a stop.
    StopRequested = false;
    FramesSent = 0;
    if (format == TLogFormat::Unknown)
        format = LogFormatFromPath(path);
    if (!IsReadableLogFormat(format)) {
        result.Error = EINVAL;
        return result;
    }
    struct stat info {};
    // A failed stat only leaves the size at 0; the open below reports the error itself.
    FileBytes = ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;

    // The schedule carries on over all loops. Each loop's first frame has a gap of 0, so the next
    // round follows the last frame directly.
    int64_t dueUs = NowUs();
    for (uint32_t loop = 1; loop <= Options.Loops && !Stopping(); ++loop) {
        LoopRunning = loop;
        BytesRead = 0;
        int error = 0;
        auto reader = OpenLogReader(format, path, Options.RegularFileOnly, error,
                                    [this](std::unique_ptr<TByteSource> file) {
                                        // The source shares BytesRead and the stop flag with the
                                        // player, which is how progress is seen and a read can be
                                        // ended.
                                        return std::make_unique<TCountingSource>(
                                            std::move(file), BytesRead, &StopRequested);
                                    });
        if (!reader) {
            result.Error = error;
            break;
        }
        TLogRecord record;
        bool first = true;
        int64_t previousUs = 0;
        for (bool reading = true; reading && !Stopping();) {
            switch (reader->Next(record)) {
            case TReadStatus::Frame: {
                // A frame left out does not touch previousUs, so the next gap runs from the last
                // frame played and the total time stays right.
                if (record.Direction == TDirection::Tx && !Options.IncludeSent)
                    break;
                const int64_t timeUs = record.Seconds * 1000000 + record.Microseconds;
                // Times going backwards (a file joined from two) play without a gap.
                const int64_t gapUs = first ? 0 : std::max<int64_t>(0, timeUs - previousUs);
                first = false;
                previousUs = timeUs;
                if (Options.Speed > 0) {
                    // The file's gap is divided by the speed: 10000 microseconds at speed 2 move
                    // the due time by 5000.
                    dueUs += static_cast<int64_t>(static_cast<double>(gapUs) / Options.Speed);
                    // This break leaves only the switch; the loop then ends because its condition
                    // sees the stop.
                    if (!WaitUntil(dueUs))
                        break;
                }
                if (!WaitForBacklog())
                    break;
                // A backlog that held the frame back moves the schedule with it, so the frames
                // after it keep their spacing instead of bunching up.
                dueUs = std::max(dueUs, NowUs());
                Send(record.Frame);
                FramesSent.fetch_add(1);
                break;
            }
            case TReadStatus::BadLine:
                // Later loops meet the same bad lines again, so only the first counts and reports
                // them.
                if (loop == 1) {
                    ++result.BadLines;
                    if (OnProblem)
                        OnProblem(reader->ProblemLine(), reader->ProblemReason());
                }
                break;
            case TReadStatus::Error:
                if (!Stopping()) // a stop ends the read with ECANCELED
                    result.Error = reader->Error();
                reading = false;
                break;
            case TReadStatus::End:
                reading = false;
                break;
            }
        }
        // A file that failed once is not tried again in the remaining loops.
        if (result.Error != 0)
            break;
    }
    result.Stopped = Stopping();
    result.FramesSent = FramesSent.load();
    return result;
}
