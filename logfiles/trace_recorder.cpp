/*
 * Records frames to a trace file through a bounded queue and a writer thread, so the threads that
 * add frames do not wait for the disk. Add stamps and queues a frame; the thread swaps the whole
 * queue out under Lock and writes it with the lock released. OpenLock keeps opening and closing
 * apart, while Lock guards the queue and the state flags. Close stops new frames first, lets the
 * thread write the rest, and only then closes the writer.
 */
#include "logfiles/trace_recorder.h"

#include "logfiles/log_formats.h"

#include "logfiles/byte_stream.h"

#include <cerrno>
#include <chrono>
#include <ctime>

namespace {

// The writer thread is woken early once this many frames wait, so that a flood is written
// in blocks of a useful size and the queue never grows much beyond it in a normal run.
constexpr std::size_t WakeBatch = 4096;

int64_t WallMicrosecondsNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// One trace file as the stage: every frame written.
class TWriterStage : public TRecordStage {
public:
    explicit TWriterStage(std::unique_ptr<TLogWriter> writer) : Writer(std::move(writer)) {}
    int Write(const TLogRecord& record) override { return Writer->Write(record); }
    int Flush() override { return Writer->Flush(); }
    int Close() override { return Writer->Close(); }
    TWriterCounts Counts() const override { return Writer->Counts(); }

private:
    std::unique_ptr<TLogWriter> Writer;
};

} // namespace

std::unique_ptr<TRecordStage> MakeWriterStage(std::unique_ptr<TLogWriter> writer) {
    return std::make_unique<TWriterStage>(std::move(writer));
}

TTraceRecorder::TTraceRecorder() : TTraceRecorder(TOptions{}) {}

TTraceRecorder::TTraceRecorder(TOptions options) : Options(options) {}

TTraceRecorder::~TTraceRecorder() {
    Close();
}

int TTraceRecorder::Open(const std::string& path, TLogFormat format,
                         const std::string& interfaceName) {
    if (format == TLogFormat::Unknown)
        format = LogFormatFromPath(path);
    if (format == TLogFormat::Unknown)
        return EINVAL;
    // Tested before the writer is created, because creating one may already empty the file at that
    // path. The last overload tests again under OpenLock, where two callers cannot both pass.
    if (HasFile())
        return EBUSY;
    int error = 0;
    std::unique_ptr<TLogWriter> writer = CreateLogWriter(format, path, false, error);
    if (!writer)
        return error;
    return Open(std::move(writer), interfaceName);
}

int TTraceRecorder::Open(std::unique_ptr<TLogWriter> writer, const std::string& interfaceName) {
    return Open(MakeWriterStage(std::move(writer)), interfaceName);
}

int TTraceRecorder::Open(std::unique_ptr<TRecordStage> writer, const std::string& interfaceName) {
    std::lock_guard openGuard(OpenLock);
    if (Writer)
        return EBUSY;
    // Everything the thread uses is set before it starts: the writer, the counters and, under
    // Lock, the queue and flags. Totals from an earlier file are cleared here rather than in
    // Close, so they can still be read after closing.
    Writer = std::move(writer);
    WrittenTotal = 0;
    SkippedTotal = 0;
    LostToError = 0;
    FileError = 0;
    {
        std::lock_guard guard(Lock);
        Interface = interfaceName;
        Queue.clear();
        QueuedTotal = 0;
        LostToFullQueue = 0;
        Stopping = false;
        Recording = true;
        FileOpen = true;
    }
    Thread = std::thread([this] { WriteLoop(); });
    return 0;
}

int TTraceRecorder::Close() {
    std::lock_guard openGuard(OpenLock);
    // With nothing open, the result of the last file is returned again, so the destructor may
    // follow an explicit Close.
    if (!Writer)
        return FileError.load();
    {
        // Both flags change in one locked step: after it Add takes nothing more, so the thread's
        // last swap holds every frame still waiting.
        std::lock_guard guard(Lock);
        Recording = false; // frames from now on are not this file's
        Stopping = true;
    }
    Wake.notify_one();
    Thread.join();
    // The writer is touched here only after the join, as until then it belongs to the thread.
    const int error = Writer->Close();
    // An earlier write error is the cause worth reporting, so a close error counts only when there
    // was none.
    if (FileError.load() == 0)
        FileError = error;
    Writer.reset();
    {
        std::lock_guard guard(Lock);
        // Cleared last, so HasFile stays true until the file is really closed.
        FileOpen = false;
    }
    return FileError.load();
}

bool TTraceRecorder::IsRecording() const {
    std::lock_guard guard(Lock);
    return Recording;
}

void TTraceRecorder::SetInterface(const std::string& interfaceName) {
    std::lock_guard guard(Lock);
    Interface = interfaceName;
}

bool TTraceRecorder::HasFile() const {
    std::lock_guard guard(Lock);
    return FileOpen;
}

void TTraceRecorder::Add(const TCanFrame& frame, TDirection direction) {
    // A frame stamped on arrival keeps that time; the queue's wait is no part of it.
    const int64_t now = frame.WallUs != 0 ? frame.WallUs : WallMicrosecondsNow();
    bool wake = false;
    {
        std::lock_guard guard(Lock);
        if (!Recording)
            return;
        // When the queue is full the new frame is dropped and counted; those already waiting keep
        // their place.
        if (Queue.size() >= Options.MaxQueuedFrames) {
            ++LostToFullQueue;
            return;
        }
        Queue.push_back({frame, now, direction});
        ++QueuedTotal;
        // Equality, not "at least", gives one notification as the queue reaches the mark instead
        // of one for each frame beyond it.
        wake = Queue.size() == WakeBatch;
    }
    if (wake)
        Wake.notify_one();
}

TRecorderCounts TTraceRecorder::Counts() const {
    TRecorderCounts counts;
    {
        std::lock_guard guard(Lock);
        counts.Queued = QueuedTotal;
        counts.Lost = LostToFullQueue;
    }
    // Lost first holds the frames refused by a full queue, is copied here, and then grows by those
    // lost to a write error.
    counts.LostQueueFull = counts.Lost;
    counts.Written = WrittenTotal.load();
    counts.Skipped = SkippedTotal.load();
    counts.Lost += LostToError.load();
    return counts;
}

void TTraceRecorder::WriteLoop() {
    std::vector<TQueued> batch;
    TLogRecord record;
    const auto interval = std::chrono::milliseconds(Options.FlushIntervalMs);
    uint64_t taken = 0; // frames taken from the queue
    int error = 0;      // sticky: the first failed write of the file
    for (bool last = false; !last;) {
        {
            std::unique_lock guard(Lock);
            // The wait also ends after the interval with few or no frames, so a quiet bus still
            // gets its frames flushed regularly.
            Wake.wait_for(guard, interval,
                          [this] { return Stopping || Queue.size() >= WakeBatch; });
            batch.swap(Queue); // both keep their capacity: no allocation once warmed up
            record.Interface = Interface;
            // Read under the same lock as the swap: once Stopping is seen, this batch is the final
            // one and the loop ends after writing it.
            last = Stopping;
        }
        taken += batch.size();
        for (const TQueued& item : batch) {
            record.Frame = item.Frame;
            record.Seconds = item.WallMicroseconds / 1000000;
            record.Microseconds = static_cast<int32_t>(item.WallMicroseconds % 1000000);
            record.Direction = item.Direction;
            if ((error = Writer->Write(record)) != 0)
                break;
        }
        // Emptied before the next swap, which would otherwise put these frames back into the
        // queue.
        batch.clear();
        // Flushed before the counts are read, since a writer may count frames only once they are
        // committed.
        if (error == 0)
            error = Writer->Flush();
        const TWriterCounts counts = Writer->Counts();
        WrittenTotal = counts.FramesWritten;
        SkippedTotal = counts.FramesSkipped;
        if (error != 0) {
            // Every frame taken and not in the file is lost; no more are taken.
            LostToError = taken - counts.FramesWritten - counts.FramesSkipped;
            // Done for the first error only. Recording turns false so that Add refuses further
            // frames, while the thread keeps running until Close joins it.
            if (FileError.load() == 0) {
                FileError = error;
                std::lock_guard guard(Lock);
                Recording = false;
            }
        }
    }
}
