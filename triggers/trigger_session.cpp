/*
 * Turns an ordered stream of log records into saved events. TTriggerSession::Write evaluates the
 * start and stop conditions on a record, drives a state machine with the result, and either holds
 * the record in the pre-trigger ring or passes it to the event output. Within an event the output
 * sees BeginEvent, the ring's frames, the marker, the trigger frame and later frames, then
 * EndEvent. TEventFiles is the output that writes trace files, either one for the whole recording
 * or one per event. Both classes keep the first error they meet and return it from later calls,
 * and counts go through TTriggerProgress so another thread can read them.
 */
#include "triggers/trigger_session.h"

#include "logfiles/log_formats.h"

#include <cerrno>
#include <cmath>
#include <cstdio>

namespace {

int64_t MicrosecondsOf(const TLogRecord& record) {
    return record.Seconds * 1000000 + record.Microseconds;
}

// Rounds to the nearest microsecond instead of truncating, so a product that lands just below a
// whole number is not one short: 0.0015 s gives 1500.
int64_t ToMicroseconds(double seconds) {
    return static_cast<int64_t>(std::llround(seconds * 1e6));
}

void AddCounts(TWriterCounts& total, const TWriterCounts& more) {
    total.FramesWritten += more.FramesWritten;
    total.FramesSkipped += more.FramesSkipped;
    total.TimesClamped += more.TimesClamped;
}

} // namespace

// ---- TEventFiles

TEventFiles::TEventFiles(std::string path, TLogFormat format, EMode mode)
    : Path(std::move(path)), Format(format), Mode(mode) {}

// Format and Mode keep their defaults, Unknown and Appended, so BeginEvent and EndEvent leave the
// given writer in place for the whole recording.
TEventFiles::TEventFiles(std::unique_ptr<TLogWriter> writer) : Writer(std::move(writer)) {}

std::unique_ptr<TEventFiles> TEventFiles::Open(const std::string& path, TLogFormat format,
                                               EMode mode, int& error) {
    error = 0;
    if (format == TLogFormat::Unknown)
        format = LogFormatFromPath(path);
    if (format == TLogFormat::Unknown) {
        error = EINVAL;
        return nullptr;
    }
    std::unique_ptr<TEventFiles> files(new TEventFiles(path, format, mode));
    // Numbered opens nothing here, so a path that cannot be created is first reported by
    // BeginEvent.
    if (mode == EMode::Appended) {
        files->Writer = CreateLogWriter(format, path, true, error);
        if (!files->Writer)
            return nullptr;
    }
    return files;
}

std::string TEventFiles::NumberedPath(const std::string& path, int number) {
    const std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    // The number goes before the extension only if the dot belongs to the file name and does not
    // begin it. "a.b/capture" becomes "a.b/capture-002", and "a/.asc" becomes "a/.asc-002". Three
    // digits are a minimum: event 1000 gives "-1000".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1))
        dot = path.size();
    char digits[16];
    std::snprintf(digits, sizeof digits, "-%03d", number);
    return path.substr(0, dot) + digits + path.substr(dot);
}

int TEventFiles::BeginEvent(int number) {
    if (Error != 0 || Mode == EMode::Appended)
        return Error;
    Writer = CreateLogWriter(Format, NumberedPath(Path, number), true, Error);
    return Error;
}

int TEventFiles::Write(const TLogRecord& record) {
    if (Error != 0)
        return Error;
    // In Numbered mode there is no writer between events; a record arriving then is dropped
    // without an error.
    if (!Writer)
        return 0;
    Error = Writer->Write(record);
    return Error;
}

int TEventFiles::Mark(const TLogRecord& at, const std::string& text) {
    if (Error != 0 || !Writer)
        return Error;
    Error = Writer->Note(at, text);
    return Error;
}

int TEventFiles::EndEvent(int) {
    if (Error != 0 || Mode == EMode::Appended || !Writer)
        return Error;
    Error = Writer->Close();
    // The counts live in the writer, so they are added to Closed before it is released. Doing both
    // together keeps Counts() from counting a file twice.
    AddCounts(Closed, Writer->Counts());
    Writer.reset();
    return Error;
}

int TEventFiles::Flush() {
    if (Error == 0 && Writer)
        Error = Writer->Flush();
    return Error;
}

int TEventFiles::Close() {
    if (Writer) {
        // The writer is closed even after an earlier failure, but that earlier error is the one
        // kept. A second call finds no writer and returns the same result.
        const int closed = Writer->Close();
        if (Error == 0)
            Error = closed;
        AddCounts(Closed, Writer->Counts());
        Writer.reset();
    }
    return Error;
}

TWriterCounts TEventFiles::Counts() const {
    TWriterCounts counts = Closed;
    if (Writer)
        AddCounts(counts, Writer->Counts());
    return counts;
}

// ---- TTriggerSession

const char* TriggerStateName(ETriggerState state) {
    switch (state) {
    case ETriggerState::Armed:
        return "armed";
    case ETriggerState::Triggered:
        return "triggered";
    case ETriggerState::Saving:
        return "saving";
    case ETriggerState::Done:
        return "done";
    case ETriggerState::Marking:
        return "marking";
    }
    return "";
}

// The ring gets no frames when marking or when Start is empty, because neither case ever waits in
// Armed with a frame to hold back.
TTriggerSession::TTriggerSession(const TTriggerOptions& options,
                                 std::unique_ptr<TEventOutput> output)
    : Options(options), Output(std::move(output)),
      Ring(options.MarkOnly || options.Start.empty()
               ? 0
               : TPreTriggerRing::FramesFor(options.PreSeconds, options.RingFramesPerSecond),
           ToMicroseconds(options.PreSeconds)) {}

std::unique_ptr<TTriggerSession>
TTriggerSession::Make(const TTriggerOptions& options,
                      std::shared_ptr<const TSignalDatabases> databases,
                      std::unique_ptr<TEventOutput> output, std::string& problem) {
    std::unique_ptr<TTriggerSession> session(new TTriggerSession(options, std::move(output)));
    if (!options.Start.empty() && !session->StartCondition.Parse(options.Start, databases)) {
        problem = "start condition: " + session->StartCondition.Error();
        return nullptr;
    }
    if (!options.Stop.empty() && !session->StopCondition.Parse(options.Stop, databases)) {
        problem = "stop condition: " + session->StopCondition.Error();
        return nullptr;
    }
    if (options.MarkOnly && options.Start.empty()) {
        problem = "marking needs a condition";
        return nullptr;
    }
    const bool stopRule =
        !options.Stop.empty() || options.StopAfterSeconds > 0 || options.StopAfterFrames > 0;
    // Without this, a re-arming trigger with no stop rule would stay in its first event. Start
    // must be given, since otherwise an empty Start with Rearm would make each frame its own
    // event.
    session->StopsAtStart =
        !stopRule && !options.Start.empty() && (options.PostSeconds > 0 || options.Rearm);
    session->State = options.MarkOnly ? ETriggerState::Marking : ETriggerState::Armed;
    session->Shared->State = session->State;
    return session;
}

int TTriggerSession::Save(const TLogRecord& record) {
    if (Error == 0)
        Error = Output->Write(record);
    TTriggerProgress::Add(Shared->Saved);
    return Error;
}

int TTriggerSession::Begin(const TLogRecord& record) {
    TTriggerProgress::Add(Shared->Events);
    // Only the session changes this counter, so the value read back is the one just added; event
    // numbers start at 1.
    const uint64_t number = Shared->Events.load(std::memory_order_relaxed);
    EventStart = MicrosecondsOf(record);
    EventFrames = 0;
    if (Error == 0)
        Error = Output->BeginEvent(static_cast<int>(number));
    // The trigger frame is not in the ring; Write saves it after this method returns. The marker
    // below therefore falls between the pre-trigger frames and the trigger frame.
    const bool whole = Ring.Drain(EventStart - ToMicroseconds(Options.PreSeconds), record.Interface,
                                  [this](const TLogRecord& held) { Save(held); });
    if (!whole)
        TTriggerProgress::Add(Shared->Cut);
    if (!Options.Start.empty() && Error == 0)
        Error = Output->Mark(record, "trigger " + std::to_string(number) + ": " + Options.Start);
    State = ETriggerState::Triggered;
    return Error;
}

int TTriggerSession::End() {
    if (Error == 0)
        Error = Output->EndEvent(static_cast<int>(Shared->Events.load(std::memory_order_relaxed)));
    State = Options.Rearm ? ETriggerState::Armed : ETriggerState::Done;
    return Error;
}

bool TTriggerSession::StopReached(const TLogRecord& record, bool stopFired) const {
    if (StopsAtStart || stopFired)
        return true;
    if (Options.StopAfterFrames > 0 && EventFrames >= Options.StopAfterFrames)
        return true;
    // Time is checked only when a frame arrives, so a silent bus leaves the event open. With a
    // start at 10 s and a limit of 2 s, a frame at exactly 12 s stops the event and is still
    // saved.
    return Options.StopAfterSeconds > 0 &&
           MicrosecondsOf(record) - EventStart >= ToMicroseconds(Options.StopAfterSeconds);
}

int TTriggerSession::Write(const TLogRecord& record) {
    if (Error != 0)
        return Error;
    // Both conditions see every frame, so their levels and edges follow the whole bus.
    const bool startNow = !StartCondition.IsEmpty() && StartCondition.Evaluate(record.Frame);
    const bool startFired = startNow && !StartWas;
    StartWas = startNow;
    const bool stopNow = !StopCondition.IsEmpty() && StopCondition.Evaluate(record.Frame);
    const bool stopFired = stopNow && !StopWas;
    StopWas = stopNow;

    const int64_t time = MicrosecondsOf(record);
    // Done before the switch so that the first frame past the post-time is handled in the new
    // state: when re-armed, it can start the next event or enter the ring. With 0.5 s after a stop
    // at 10 s, a frame at 10.5 s is still saved.
    if (State == ETriggerState::Saving && time - StopTime > ToMicroseconds(Options.PostSeconds))
        End();
    switch (State) {
    case ETriggerState::Marking:
        if (startFired) {
            TTriggerProgress::Add(Shared->Marks);
            if (Error == 0)
                Error = Output->Mark(record, "trigger " + std::to_string(Shared->Marks.load()) +
                                                 ": " + Options.Start);
        }
        Save(record);
        break;
    case ETriggerState::Armed:
        if (Options.Start.empty() || startFired) {
            Begin(record);
            Save(record);
            ++EventFrames;
            // The start frame counts towards StopAfterFrames, so a limit of 1 ends the event here.
            // A Stop condition firing on this same frame is ignored, and must turn false and true
            // again to end the event.
            if (StopReached(record, false)) {
                StopTime = time;
                State = ETriggerState::Saving;
                if (Options.PostSeconds <= 0)
                    End();
            }
        } else {
            Ring.Push(record);
        }
        break;
    case ETriggerState::Triggered:
        Save(record);
        ++EventFrames;
        if (StopReached(record, stopFired)) {
            StopTime = time;
            State = ETriggerState::Saving;
            // Ending at once keeps out later frames with the same timestamp, which the post-time
            // test above would let through.
            if (Options.PostSeconds <= 0)
                End();
        }
        break;
    case ETriggerState::Saving:
        Save(record);
        break;
    case ETriggerState::Done:
        break;
    }
    Shared->State.store(State, std::memory_order_relaxed);
    return Error;
}

int TTriggerSession::Flush() {
    if (Error == 0)
        Error = Output->Flush();
    return Error;
}

int TTriggerSession::Close() {
    // A recording can end in the middle of an event, so EndEvent is still sent before the output
    // is closed.
    if (State == ETriggerState::Triggered || State == ETriggerState::Saving)
        End();
    const int closed = Output->Close();
    if (Error == 0)
        Error = closed;
    return Error;
}

TWriterCounts TTriggerSession::Counts() const {
    return Output->Counts();
}

// Each value is loaded on its own, so while the session is writing, the fields may come from
// different frames.
TTriggerStatus TTriggerProgress::Status() const {
    TTriggerStatus status;
    status.State = State.load(std::memory_order_relaxed);
    status.Events = Events.load(std::memory_order_relaxed);
    status.Marks = Marks.load(std::memory_order_relaxed);
    status.FramesSaved = Saved.load(std::memory_order_relaxed);
    status.PreTimeCut = Cut.load(std::memory_order_relaxed);
    return status;
}
