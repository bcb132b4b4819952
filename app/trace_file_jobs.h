// The window's work on trace files that runs off the window thread: saving a channel's trace
// to a file, and reading a file into a capture of its own (a trace list and a receive table)
// for the Trace and Table pages. Qt-free; each job runs on a thread of its own, reports its
// progress through atomics and ends at once on Stop.
#pragma once

#include "logfiles/log_record.h"
#include "logfiles/trace_recorder.h"
#include "receive/pelmora_table.h"
#include "receive/trace_list.h"
#include "receive/trace_time.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// A trace file read for the pages: its frames in order, the receive table built from its
// received frames (counts and periods from the frames' own times), and the clock that
// turns the entries' ticks (milliseconds from the file's first frame) back to its times.
struct TTraceCapture {
    std::string Path;
    std::string Name; // the file's name without its folder, as the window shows it
    std::string Interface;
    TTraceClock Clock;
    uint32_t LastTick = 0;   // the entries' tick of the file's last frame
    uint16_t LastTickUs = 0; // and the microseconds past it
    std::unique_ptr<TPelmoraTraceList> List;
    std::unique_ptr<TPelmoraTable> Table;
};

// Progress of a job: Done of Total units (entries, bytes); Total 0 while not known.
class TJobProgress {
public:
    uint64_t Done() const { return DoneUnits.load(); }
    uint64_t Total() const { return TotalUnits.load(); }
    bool Finished() const { return FinishedFlag.load(); }

protected:
    std::atomic<uint64_t> DoneUnits{0};
    std::atomic<uint64_t> TotalUnits{0};
    std::atomic<bool> FinishedFlag{false};
    std::atomic<bool> StopRequested{false};
};

// Writes the entries numbered first .. end-1 of a trace list to a file in a trace format,
// copying them from the list in chunks (one short lock each), so the channel feeding the
// list never waits for the disk. Entries the list drops before the job reaches them (a
// list at its limit on a busy line) are counted as missed, never written out of order.
class TTraceSaveJob : public TJobProgress {
public:
    struct TResult {
        int Error = 0; // errno value: the file could not be made or written
        bool Stopped = false;
        uint64_t Written = 0;
        uint64_t Skipped = 0; // frames that do not fit classic CAN (see TWriterCounts)
        int64_t Missed = 0;   // entries dropped by the list before they were copied
        int64_t First = 0;    // the entries saved: First .. End-1, less Missed
        int64_t End = 0;
    };
    static constexpr int ChunkEntries = 16384;

    // `list` must outlive the job (the destructor ends it).
    TTraceSaveJob(const TPelmoraTraceList& list, int64_t first, int64_t end, TTraceClock clock,
                  std::string path, TLogFormat format, std::string interfaceName);
    ~TTraceSaveJob();
    TTraceSaveJob(const TTraceSaveJob&) = delete;
    TTraceSaveJob& operator=(const TTraceSaveJob&) = delete;

    // What the entries are written through instead of a trace file of `format` (a signal
    // table); set before Start. It gets the file's sink.
    using TMakeOutput = std::function<std::unique_ptr<TRecordStage>(std::unique_ptr<TByteSink>)>;
    void SetOutput(TMakeOutput make) { MakeOutput = std::move(make); }

    void Start();
    void Stop();                                      // the file is closed with what was written
    void Join();                                      // waits for the thread
    const TResult& Result() const { return Outcome; } // once Finished()
    const std::string& Path() const { return FilePath; }

private:
    void Run();

    const TPelmoraTraceList& List;
    TTraceClock Clock;
    std::string FilePath;
    TLogFormat Format;
    TMakeOutput MakeOutput;
    std::string Interface;
    TResult Outcome;
    std::thread Thread;
};

// Reads a trace file (candump log, Vector ASC, CSV) into a capture: a trace list that keeps
// the newest `limit` frames, as the live trace does, and a receive table of all of them.
// A line that cannot be read is counted and skipped.
class TTraceOpenJob : public TJobProgress {
public:
    struct TResult {
        int Error = 0; // errno value; EINVAL: not a format that can be read
        bool Stopped = false;
        uint64_t Frames = 0;
        uint64_t BadLines = 0;
        uint64_t CanFdSkipped = 0;
        // Frames stamped earlier than the frame before them (times going backwards): kept in
        // their place, at the time of the frame before them.
        uint64_t TimesBackwards = 0;
        uint64_t FirstBadLine = 0; // its number, 0 for none or a problem of the whole file
        std::string FirstBadReason;
        std::string PositionUnit = "line"; // of FirstBadLine: "line", "byte" (offset), "row"
        uint64_t ErrorFrames = 0;          // error frames the file holds, skipped
    };

    TTraceOpenJob(std::string path, int limit);
    ~TTraceOpenJob();
    TTraceOpenJob(const TTraceOpenJob&) = delete;
    TTraceOpenJob& operator=(const TTraceOpenJob&) = delete;

    void Start();
    void Stop();
    void Join();
    const TResult& Result() const { return Outcome; } // once Finished()
    // The capture read, once Finished() without an error or a stop; then null.
    std::unique_ptr<TTraceCapture> TakeCapture() { return std::move(Capture); }
    const std::string& Path() const { return FilePath; }

private:
    void Run();

    std::string FilePath;
    int Limit;
    TResult Outcome;
    std::unique_ptr<TTraceCapture> Capture;
    std::thread Thread;
};
