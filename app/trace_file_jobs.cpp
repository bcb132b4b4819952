#include "app/trace_file_jobs.h"

#include "logfiles/log_formats.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <vector>

// ---- TTraceClock -----------------------------------------------------------------------

// ---- TTraceSaveJob -----------------------------------------------------------------------

TTraceSaveJob::TTraceSaveJob(const TPelmoraTraceList& list, int64_t first, int64_t end,
                             TTraceClock clock, std::string path, TLogFormat format,
                             std::string interfaceName)
    : List(list), Clock(clock), FilePath(std::move(path)), Format(format),
      Interface(std::move(interfaceName)) {
    Outcome.First = first;
    Outcome.End = end > first ? end : first;
    TotalUnits = static_cast<uint64_t>(Outcome.End - Outcome.First);
}

TTraceSaveJob::~TTraceSaveJob() {
    Stop();
    Join();
}

void TTraceSaveJob::Start() {
    Thread = std::thread([this] { Run(); });
}

void TTraceSaveJob::Stop() {
    StopRequested = true;
}

void TTraceSaveJob::Join() {
    if (Thread.joinable())
        Thread.join();
}

void TTraceSaveJob::Run() {
    int error = 0;
    std::unique_ptr<TRecordStage> writer;
    if (MakeOutput) { // an output of its own (the signals as a table)
        if (std::unique_ptr<TByteSink> sink = CreateRegularFileSink(FilePath, error))
            writer = MakeOutput(std::move(sink));
    } else if (!IsReadableLogFormat(Format)) { // the window writes what it can open again
        error = EINVAL;
    } else if (std::unique_ptr<TLogWriter> file = CreateLogWriter(Format, FilePath, true, error)) {
        writer = MakeWriterStage(std::move(file));
    }
    if (!writer) {
        Outcome.Error = error != 0 ? error : EIO;
        FinishedFlag = true;
        return;
    }
    TLogRecord record;
    record.Interface = Interface;
    std::vector<TPelmoraTraceItem> chunk;
    chunk.reserve(ChunkEntries);
    int64_t next = Outcome.First;
    while (next < Outcome.End && Outcome.Error == 0) {
        if (StopRequested.load()) {
            Outcome.Stopped = true;
            break;
        }
        const int64_t want = std::min<int64_t>(ChunkEntries, Outcome.End - next);
        int64_t from = next;
        const int copied = List.CopyItems(next, static_cast<int>(want), chunk, &from);
        if (copied <= 0) {
            // Nothing of the range is kept any more (dropped, or the list was cleared).
            Outcome.Missed += Outcome.End - next;
            break;
        }
        Outcome.Missed += from - next;
        for (const TPelmoraTraceItem& item : chunk) {
            const int64_t wallUs = Clock.WallOfItem(item);
            record.Seconds = wallUs / 1000000;
            record.Microseconds = static_cast<int32_t>(wallUs % 1000000);
            record.Frame = item.ToFrame();
            record.Direction = item.Direction != 0 ? TDirection::Tx : TDirection::Rx;
            if (const int failed = writer->Write(record); failed != 0) {
                Outcome.Error = failed;
                break;
            }
        }
        next = from + copied;
        DoneUnits = static_cast<uint64_t>(next - Outcome.First);
    }
    const int closed = writer->Close();
    if (Outcome.Error == 0)
        Outcome.Error = closed;
    Outcome.Written = writer->Counts().FramesWritten;
    Outcome.Skipped = writer->Counts().FramesSkipped;
    FinishedFlag = true;
}

// ---- TTraceOpenJob -----------------------------------------------------------------------

TTraceOpenJob::TTraceOpenJob(std::string path, int limit)
    : FilePath(std::move(path)), Limit(limit > 0 ? limit : TPelmoraTraceList::DefaultLimit) {}

TTraceOpenJob::~TTraceOpenJob() {
    Stop();
    Join();
}

void TTraceOpenJob::Start() {
    Thread = std::thread([this] { Run(); });
}

void TTraceOpenJob::Stop() {
    StopRequested = true;
}

void TTraceOpenJob::Join() {
    if (Thread.joinable())
        Thread.join();
}

void TTraceOpenJob::Run() {
    const TLogFormat format = LogFormatFromPath(FilePath);
    int error = 0;
    std::unique_ptr<TLogReader> reader;
    if (!IsReadableLogFormat(format))
        error = EINVAL;
    else
        reader = OpenLogReader(format, FilePath, true, error,
                               [this](std::unique_ptr<TByteSource> source) {
                                   return std::make_unique<TCountingSource>(
                                       std::move(source), DoneUnits, &StopRequested);
                               });
    if (!reader) {
        Outcome.Error = error != 0 ? error : EIO;
        FinishedFlag = true;
        return;
    }
    std::error_code sizeError;
    const auto size = std::filesystem::file_size(FilePath, sizeError);
    TotalUnits = sizeError ? 0 : static_cast<uint64_t>(size);

    auto capture = std::make_unique<TTraceCapture>();
    capture->Path = FilePath;
    capture->Name = std::filesystem::path(FilePath).filename().string();
    capture->List = std::make_unique<TPelmoraTraceList>(Limit);
    capture->Table = std::make_unique<TPelmoraTable>();

    TLogRecord record;
    bool first = true;
    int64_t previousUs = 0; // the latest time of a frame so far
    for (;;) {
        if (StopRequested.load()) {
            Outcome.Stopped = true;
            break;
        }
        const TReadStatus status = reader->Next(record);
        if (status == TReadStatus::BadLine) {
            ++Outcome.BadLines;
            if (Outcome.FirstBadReason.empty()) {
                Outcome.FirstBadLine = reader->ProblemLine();
                Outcome.PositionUnit = reader->PositionUnit();
                Outcome.FirstBadReason = reader->ProblemReason();
            }
            continue;
        }
        if (status == TReadStatus::Error) {
            if (StopRequested.load()) // a stop ends the read with ECANCELED
                Outcome.Stopped = true;
            else
                Outcome.Error = reader->Error();
            break;
        }
        if (status == TReadStatus::End)
            break;
        const int64_t wallUs = record.Seconds * 1000000 + record.Microseconds;
        if (first) {
            first = false;
            capture->Clock.WallUs = wallUs;
            capture->Clock.Tick = 0;
            capture->Clock.EntriesAfter = true;
            capture->Interface = record.Interface;
        }
        // The entries' tick: milliseconds since the file's first frame. A frame stamped
        // earlier than the frame before it (the clock set back while recording) keeps its
        // place at that frame's time, so that ticks never run backwards (the Table page's
        // periods and the time since a frame are differences of ticks).
        const int64_t sinceFirstUs = wallUs - capture->Clock.WallUs;
        const uint64_t sinceFirst = sinceFirstUs > 0 ? static_cast<uint64_t>(sinceFirstUs) : 0;
        uint32_t tick = static_cast<uint32_t>(sinceFirst / 1000);
        uint16_t tickUs = static_cast<uint16_t>(sinceFirst % 1000);
        if (wallUs < previousUs) {
            ++Outcome.TimesBackwards;
            tick = capture->LastTick;
            tickUs = capture->LastTickUs;
        } else {
            previousUs = wallUs;
        }
        // The entry keeps the file's own time to the microsecond.
        record.Frame.SetTime(tick, tickUs, wallUs);
        capture->LastTick = tick;
        capture->LastTickUs = tickUs;
        const bool sent = record.Direction == TDirection::Tx;
        capture->List->Add(record.Frame, sent ? 1 : 0);
        if (!sent)
            capture->Table->AddFrame(record.Frame);
    }
    const TReaderCounts& counts = reader->Counts();
    Outcome.Frames = counts.Frames;
    Outcome.CanFdSkipped = counts.CanFdSkipped;
    Outcome.ErrorFrames = counts.ErrorFrames;
    if (Outcome.Error == 0 && !Outcome.Stopped)
        Capture = std::move(capture);
    FinishedFlag = true;
}
