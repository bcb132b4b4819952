#pragma once

#include "logfiles/log_writer.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What the recorder's writer thread hands the frames to instead of one trace file: a trigger
// that keeps them in a ring and writes only the events it sees, each in a file of its own.
class TRecordStage {
public:
    virtual ~TRecordStage() = default;
    // Returns 0 or the errno value of a failed write; after one the recording ends.
    virtual int Write(const TLogRecord& record) = 0;
    virtual int Flush() = 0;
    virtual int Close() = 0;
    virtual TWriterCounts Counts() const = 0;
};

// `writer` as a stage: every record written.
std::unique_ptr<TRecordStage> MakeWriterStage(std::unique_ptr<TLogWriter> writer);

struct TRecorderCounts {
    uint64_t Queued = 0;  // frames taken by Add while recording
    uint64_t Written = 0; // frames in the file (or handed to the writer's buffer)
    // With a stage (a trigger), Queued - Written - Skipped - Lost frames were let go by it.
    // Frames the writer refused as not classic CAN (TWriterCounts::FramesSkipped).
    uint64_t Skipped = 0;
    // Frames that never reached the file: the queue was full (the disk did not keep up) or
    // the file had failed (Error()).
    uint64_t Lost = 0;
    uint64_t LostQueueFull = 0; // of Lost, those the full queue did not take
};

// Records the frames of a channel to a trace file as they come: Add stamps each frame with
// the wall clock and queues it, a writer thread of the recorder's own formats the queued
// frames, writes them and flushes the file after every pass, at least every FlushIntervalMs.
// Add takes one short lock and never waits for the disk; when the queue holds
// MaxQueuedFrames the frame is not queued and counted as lost, never dropped unseen.
//
// A write that fails (the disk full, an I/O error) ends the recording at once: no frame is
// queued from then on, IsRecording() turns false while the file stays open until Close, and
// the file ends on the last whole line written.
//
// One recorder can live as long as the channel, with Add called for every frame; frames
// added while no file is open are ignored, so a file can be opened and closed at any time
// while frames arrive. The owner closes it on its close and on a termination signal; the
// destructor closes it too.
//
//   TTraceRecorder recorder;
//   manager.SetOnReceived([&](const TCanFrame& f) { recorder.Add(f, TDirection::Rx); });
//   manager.SetOnSent([&](const TCanFrame& f) { recorder.Add(f, TDirection::Tx); });
//   recorder.Open("capture.asc", TLogFormat::Asc, "COM3");
//   ...
//   recorder.Close();
class TTraceRecorder {
public:
    struct TOptions {
        // About 48 MB at most: a minute of a saturated 1 Mbit/s bus.
        std::size_t MaxQueuedFrames = 1'000'000;
        uint32_t FlushIntervalMs = 200;
    };

    TTraceRecorder();
    explicit TTraceRecorder(TOptions options);
    ~TTraceRecorder();
    TTraceRecorder(const TTraceRecorder&) = delete;
    TTraceRecorder& operator=(const TTraceRecorder&) = delete;

    // Starts recording into a new (or truncated) file `path` in `format` (Unknown: from the
    // extension). `interfaceName`: the port name in the lines that carry one. Returns 0 or
    // an errno value: EINVAL for a format that cannot be told, EBUSY while a file is open.
    int Open(const std::string& path, TLogFormat format, const std::string& interfaceName);
    // Starts recording into `writer` (standard output, a test's sink).
    int Open(std::unique_ptr<TLogWriter> writer, const std::string& interfaceName);
    // Starts recording through `stage`, which decides what reaches its files.
    int Open(std::unique_ptr<TRecordStage> stage, const std::string& interfaceName);
    // Writes what is queued and the closing lines, closes the file and ends the writer
    // thread. Returns 0 or the first errno value of the file. Nothing happens when no file
    // is open.
    int Close();
    // Frames are being written: a file is open and no write of it failed.
    bool IsRecording() const;
    // A file is open (until Close), also once a failed write ended the recording.
    bool HasFile() const;

    // The port name of the lines written from now on (frames queued and not yet written
    // included): for a recording that goes on while its channel is opened on another port.
    void SetInterface(const std::string& interfaceName);

    // Queues `frame` with its wall clock (WallUs), or the wall clock of now for a frame
    // without one; any thread. Ignored while no file is open.
    void Add(const TCanFrame& frame, TDirection direction);

    // The counts of the file open, or of the last one after Close.
    TRecorderCounts Counts() const;
    // 0 or the errno value of the first failed write of the file.
    int Error() const { return FileError.load(); }

private:
    struct TQueued {
        TCanFrame Frame;
        int64_t WallMicroseconds;
        TDirection Direction;
    };

    void WriteLoop();

    const TOptions Options;

    mutable std::mutex Lock; // the queue and the state below
    std::condition_variable Wake;
    std::vector<TQueued> Queue;
    bool Recording = false;
    bool FileOpen = false;
    bool Stopping = false;
    uint64_t QueuedTotal = 0;
    uint64_t LostToFullQueue = 0;

    std::mutex OpenLock; // Open and Close, one at a time
    std::unique_ptr<TRecordStage> Writer;
    std::string Interface; // under Lock
    std::thread Thread;

    std::atomic<uint64_t> WrittenTotal{0};
    std::atomic<uint64_t> SkippedTotal{0};
    std::atomic<uint64_t> LostToError{0};
    std::atomic<int> FileError{0};
};
