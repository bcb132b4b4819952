// What pelmora-dump and pelmora-play share: the channel's trace entries written out as they
// come, as the monitor's trace lines or in a trace file format, from a printer thread.
#pragma once

#include "logfiles/byte_stream.h"
#include "logfiles/log_writer.h"
#include "logfiles/trace_recorder.h"
#include "protocols/protocol_json.h"
#include "receive/trace_list.h"
#include "session/channel_session.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The monitor's own trace lines, one of the trace file formats, or the messages the
// protocol decoders put together (JSON lines).
struct TOutputFormat {
    bool TraceLines = true;
    TLogFormat File = TLogFormat::Unknown;
    bool Messages = false;
    protocols::TDecoderSettings Decoding; // of the messages
};

// Writes trace entries to the output: the trace lines as they are, the file formats through
// the trace file writer, with the wall-clock time of each entry. A table (signals as CSV)
// takes the place of the file writer; a trigger stage, when set, decides which entries reach
// the output at all.
class TTraceOutput {
public:
    // `signals` fills the JSON lines' "name" and "signals" fields; other formats ignore it.
    TTraceOutput(TOutputFormat format, std::unique_ptr<TByteSink> sink, std::string interfaceName,
                 std::shared_ptr<TJsonSignalHook> signals = nullptr)
        : Format(format), Sink(std::move(sink)) {
        if (Format.Messages)
            MessageWriter =
                std::make_unique<protocols::TMessageJsonWriter>(std::move(Sink), Format.Decoding);
        else if (!Format.TraceLines)
            Writer = MakeLogWriter(Format.File, std::move(Sink), std::move(signals));
        Start(std::move(interfaceName));
    }
    // Writes through `writer` (a format written by file name, SQLite).
    TTraceOutput(std::unique_ptr<TLogWriter> writer, std::string interfaceName)
        : Format{false, TLogFormat::Unknown, false, {}}, Writer(std::move(writer)) {
        Start(std::move(interfaceName));
    }
    // Entries written by `table` (which holds the sink), one record each.
    TTraceOutput(std::unique_ptr<TRecordStage> table, std::string interfaceName)
        : Format{false, TLogFormat::Unknown, false, {}}, Table(std::move(table)) {
        Start(std::move(interfaceName));
    }

    // Entries go to `stage` (a trigger), which writes what it keeps with WriteRecord and
    // Note; null: every entry is written. Set before the first entry.
    void SetStage(TRecordStage* stage) { Stage = stage; }

    // `nowMonoMs`: the monotonic clock in full milliseconds at the time of writing, so a
    // tick that wrapped is placed correctly. Returns 0 or the errno value of a failed write.
    int Write(const TPelmoraTraceItem& item, int64_t nowMonoMs) {
        int64_t wallUs = item.WallUs;
        if (wallUs == 0) { // an entry without its own wall clock: from its tick
            uint32_t age = static_cast<uint32_t>(nowMonoMs) - item.TimeStamp;
            if (age > 0x7FFFFFFFu)
                age = 0;
            wallUs = WallMinusMonoUs + (nowMonoMs - static_cast<int64_t>(age)) * 1000 + item.TickUs;
        }
        Record.Seconds = wallUs / 1000000;
        Record.Microseconds = static_cast<int32_t>(wallUs % 1000000);
        Record.Frame = item.ToFrame();
        Record.Direction = item.Direction != 0 ? TDirection::Tx : TDirection::Rx;
        return Stage ? Stage->Write(Record) : WriteRecord(Record);
    }

    // One record into the output as it is.
    int WriteRecord(const TLogRecord& record) {
        if (Table)
            return Table->Write(record);
        if (MessageWriter)
            return MessageWriter->Write(record);
        if (Writer)
            return Writer->Write(record);
        const TCanFrame& frame = record.Frame;
        const TPelmoraTraceItem item =
            TPelmoraTraceItem::Of(frame, uint8_t(record.Direction == TDirection::Tx));
        Lines += item.FormatLine();
        Lines += '\n';
        return Lines.size() >= 64 * 1024 ? Flush() : Error;
    }

    // A marker: a line "MARK <text>" among the trace lines, the format's note in a file
    // format that has one, nothing in a table.
    int Note(const TLogRecord& at, const std::string& text) {
        if (Table || MessageWriter)
            return 0;
        if (Writer)
            return Writer->Note(at, text);
        Lines += "MARK " + text + "\n";
        return Error;
    }

    int Flush() {
        if (Stage)
            Stage->Flush();
        if (Table)
            return Table->Flush();
        if (MessageWriter)
            return MessageWriter->Flush();
        if (Writer)
            return Writer->Flush();
        if (Error == 0 && !Lines.empty())
            Error = Sink->Write(Lines.data(), Lines.size());
        Lines.clear();
        return Error;
    }

    // The closing lines of the format; the file is closed. A stage ends its event first.
    int Close() {
        const int staged = Stage ? Stage->Close() : 0;
        Stage = nullptr;
        int closed = 0;
        if (Table) {
            closed = Table->Close();
        } else if (MessageWriter) {
            closed = MessageWriter->Close();
        } else if (Writer) {
            closed = Writer->Close();
        } else {
            Flush();
            closed = Sink->Close();
            if (Error != 0)
                closed = Error;
        }
        return staged != 0 ? staged : closed;
    }

    uint64_t FramesSkipped() const { return Writer ? Writer->Counts().FramesSkipped : 0; }

private:
    void Start(std::string interfaceName) {
        Record.Interface = std::move(interfaceName);
        using namespace std::chrono;
        // The entries carry the monotonic millisecond tick; the wall clock is that plus the
        // offset between the two clocks.
        auto wall = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
        auto mono = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
        WallMinusMonoUs = wall - mono;
    }

    TOutputFormat Format;
    std::unique_ptr<TByteSink> Sink;
    std::unique_ptr<TLogWriter> Writer;
    std::unique_ptr<protocols::TMessageJsonWriter> MessageWriter;
    std::unique_ptr<TRecordStage> Table;
    TRecordStage* Stage = nullptr;
    TLogRecord Record;
    std::string Lines;
    int Error = 0;
    int64_t WallMinusMonoUs = 0;
};

// Moves the channel's trace entries to the output and, with --log, its log lines to stderr,
// on its own thread every OutputPeriodMs, so output flows also while the main thread
// waits for the handshake. The trace is bounded: entries printed stay in it only until the
// limit pushes them out, so a capture of any length runs in bounded memory.
class TDumpPrinter {
public:
    // The trace keeps this many entries for the printer to catch up with (28 MB); a printer
    // further behind (an output that does not keep up) counts what it missed.
    static constexpr int TraceLimit = 1'000'000;
    static constexpr int OutputPeriodMs = 100; // output is flushed at least this often
    static constexpr int TraceBatch = 4096;

    TDumpPrinter(TChannelSession& manager, TTraceOutput& output, bool log)
        : Manager(manager), Output(output), Log(log) {}
    ~TDumpPrinter() { Finish(); }

    void Begin() {
        Worker = std::thread([this] {
            while (!Ending.load()) {
                Pass();
                std::this_thread::sleep_for(std::chrono::milliseconds(OutputPeriodMs));
            }
        });
    }

    // Stops the thread and prints what is left.
    void Finish() {
        Ending = true;
        if (Worker.joinable())
            Worker.join();
        Pass();
    }

    // Entries pushed out of the trace before they were written.
    int64_t Missed() const { return MissedCount; }
    // 0 or the errno value of the first failed write of the output.
    int Error() const { return WriteError; }

private:
    void Pass() {
        TLogger& logger = Manager.Logger();
        while (Log && !logger.IsEmpty()) {
            std::string line = logger.PopFirst();
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        if (!Log) {
            while (!logger.IsEmpty())
                logger.PopFirst();
        }
        TPelmoraTraceList& trace = Manager.TraceList();
        for (;;) {
            int64_t from = Next;
            int copied = trace.CopyItems(Next, TraceBatch, Batch, &from);
            MissedCount += from - Next;
            Next = from;
            if (copied <= 0)
                break;
            auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
            for (const auto& item : Batch) {
                const int error = Output.Write(item, now);
                if (error != 0 && WriteError == 0)
                    WriteError = error;
            }
            Next += copied;
            // A long backlog still reaches the reader batch by batch.
            const int error = Output.Flush();
            if (error != 0 && WriteError == 0)
                WriteError = error;
        }
        const int error = Output.Flush();
        if (error != 0 && WriteError == 0)
            WriteError = error;
        std::fflush(stderr);
    }

    TChannelSession& Manager;
    TTraceOutput& Output;
    bool Log;
    std::thread Worker;
    std::atomic<bool> Ending{false};
    int64_t Next = 0; // the number of the next trace entry to write
    int64_t MissedCount = 0;
    int WriteError = 0;
    std::vector<TPelmoraTraceItem> Batch;
};
