#pragma once

#include "logfiles/log_writer.h"
#include "logfiles/trace_recorder.h"
#include "signals/signal_databases.h"
#include "triggers/pre_trigger_ring.h"
#include "triggers/trigger_expression.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// Where a triggered recording goes: one file with a marker line before each event's trigger
// frame, or each event in its own numbered file.
class TEventOutput {
public:
    virtual ~TEventOutput() = default;
    // An event begins, before its frames (the pre-trigger ones first).
    virtual int BeginEvent(int number) = 0;
    virtual int Write(const TLogRecord& record) = 0;
    // A marker at the frame `at` that fired, written before it: "trigger 3: Gear == 5".
    virtual int Mark(const TLogRecord& at, const std::string& text) = 0;
    virtual int EndEvent(int number) = 0;
    virtual int Flush() = 0;
    virtual int Close() = 0;
    virtual TWriterCounts Counts() const = 0;
};

// A trace file (TLogWriter) as an event output. Appended: one file, every event in it, the
// marker written as the format's note (a comment line in ASC, an event object in JSON lines;
// candump logs and CSV carry none). Numbered: "capture.asc" gives capture-001.asc,
// capture-002.asc ..., one per event, each begun when its event begins.
class TEventFiles : public TEventOutput {
public:
    enum class EMode { Appended, Numbered };

    // The file of Appended is made at once; nullptr with `error` set when it cannot be.
    static std::unique_ptr<TEventFiles> Open(const std::string& path, TLogFormat format, EMode mode,
                                             int& error);
    // Appended into `writer` (a test's sink, standard output).
    explicit TEventFiles(std::unique_ptr<TLogWriter> writer);

    // The name of event `number`'s file: NumberedPath("a/capture.asc", 2) -> "a/capture-002.asc"
    static std::string NumberedPath(const std::string& path, int number);

    int BeginEvent(int number) override;
    int Write(const TLogRecord& record) override;
    int Mark(const TLogRecord& at, const std::string& text) override;
    int EndEvent(int number) override;
    int Flush() override;
    int Close() override;
    TWriterCounts Counts() const override;

private:
    TEventFiles(std::string path, TLogFormat format, EMode mode);

    std::string Path;
    TLogFormat Format = TLogFormat::Unknown;
    EMode Mode = EMode::Appended;
    std::unique_ptr<TLogWriter> Writer;
    TWriterCounts Closed; // of the numbered files already closed
    int Error = 0;
};

// How a trigger records.
struct TTriggerOptions {
    // The condition that starts a recording (or sets a mark); empty: the recording starts
    // with the first frame.
    std::string Start;
    // The condition that stops it; empty: none.
    std::string Stop;
    double StopAfterSeconds = 0;  // 0: no limit
    uint64_t StopAfterFrames = 0; // 0: no limit
    double PreSeconds = 0;        // kept before the start, from the pre-trigger ring
    double PostSeconds = 0;       // recorded after the stop
    bool Rearm = false;           // after an event, wait for the next one
    bool MarkOnly = false;        // record every frame and mark where Start fires
    // The ring holds PreSeconds at this rate: 10,000 frames/s is more than a 1 Mbit/s bus
    // carries (about 8,000 of the shortest frames).
    double RingFramesPerSecond = 10'000;
};

enum class ETriggerState : uint8_t {
    Armed,     // waiting for the start condition; frames go to the ring
    Triggered, // recording an event
    Saving,    // the stop came: recording the post-time
    Done,      // the event is recorded and no re-arming was asked for
    Marking,   // mark-only: every frame recorded
};

// "armed", "triggered", "saving", "done", "marking"
const char* TriggerStateName(ETriggerState state);

struct TTriggerStatus {
    ETriggerState State = ETriggerState::Armed;
    uint64_t Events = 0;      // events begun
    uint64_t Marks = 0;       // mark-only: times the start condition fired
    uint64_t FramesSaved = 0; // frames handed to the output
    uint64_t PreTimeCut = 0;  // events whose pre-time the ring could not hold whole
};

// A session's state and counts, shared with whoever shows them (the status bar), so they can
// still be read once the recorder has closed and destroyed the session. Any thread.
class TTriggerProgress {
public:
    TTriggerStatus Status() const;

private:
    friend class TTriggerSession;
    static void Add(std::atomic<uint64_t>& count) {
        count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    std::atomic<ETriggerState> State{ETriggerState::Armed};
    std::atomic<uint64_t> Events{0};
    std::atomic<uint64_t> Marks{0};
    std::atomic<uint64_t> Saved{0};
    std::atomic<uint64_t> Cut{0};
};

// Runs a trigger over frames in order and writes what is to be kept to an event output: the
// ring's frames from PreSeconds before the start, the frames of the event, and PostSeconds
// after the stop. A condition fires on a frame where it turns true (it was false, or not yet
// evaluated, on the frame before), so a level that stays true starts one event, and a
// re-armed trigger waits for it to turn false and true again. The stop is, in this order:
// the Stop condition firing, StopAfterFrames frames of the event, StopAfterSeconds since the
// start. With none of them, the event ends at its start frame when PostSeconds or Rearm is
// given (a snapshot around the trigger) and runs to the end of the recording otherwise.
//
// As the recorder's stage it runs on the recorder's writer thread; Status() and Progress()
// may be read by any thread.
class TTriggerSession : public TRecordStage {
public:
    // nullptr with `problem` set ("start condition: column 5: ...") when a condition cannot
    // be read.
    static std::unique_ptr<TTriggerSession> Make(const TTriggerOptions& options,
                                                 std::shared_ptr<const TSignalDatabases> databases,
                                                 std::unique_ptr<TEventOutput> output,
                                                 std::string& problem);

    int Write(const TLogRecord& record) override;
    int Flush() override;
    int Close() override;
    TWriterCounts Counts() const override;

    TTriggerStatus Status() const { return Shared->Status(); }
    std::shared_ptr<const TTriggerProgress> Progress() const { return Shared; }
    std::size_t RingFrames() const { return Ring.Capacity(); }
    std::size_t RingBytes() const { return Ring.Bytes(); }

private:
    TTriggerSession(const TTriggerOptions& options, std::unique_ptr<TEventOutput> output);

    int Begin(const TLogRecord& record);
    int End();
    int Save(const TLogRecord& record);
    bool StopReached(const TLogRecord& record, bool stopFired) const;

    TTriggerOptions Options;
    std::unique_ptr<TEventOutput> Output;
    TTriggerExpression StartCondition;
    TTriggerExpression StopCondition;
    TPreTriggerRing Ring;
    bool StartWas = false; // the start condition's value on the frame before
    bool StopWas = false;
    bool StopsAtStart = false; // none of the stop rules given, and a snapshot asked for
    ETriggerState State = ETriggerState::Armed;
    int64_t EventStart = 0; // wall microseconds of the start frame
    int64_t StopTime = 0;   // wall microseconds of the stop frame
    uint64_t EventFrames = 0;
    int Error = 0;

    std::shared_ptr<TTriggerProgress> Shared = std::make_shared<TTriggerProgress>();
};
