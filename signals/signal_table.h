#pragma once

#include "dbc/signal_codec.h"
#include "logfiles/byte_stream.h"
#include "logfiles/log_record.h"
#include "logfiles/trace_recorder.h"
#include "signals/signal_databases.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// One signal of the loaded DBC files as a table column or a condition names it: its message
// and its index in the message's signals.
struct TSignalColumn {
    const dbc::TMessage* Message = nullptr;
    int Signal = -1;

    const dbc::TSignal& Get() const { return Message->Signals[static_cast<std::size_t>(Signal)]; }
    bool operator==(const TSignalColumn&) const = default;
};

// Finds a signal by "Signal" or "Message.Signal" among the messages frames can belong to.
// false with `problem` set when no message has it, or when a bare name is in several
// messages:
//   "no signal called EngineSpeed in the DBC files"
//   "Counter is in several messages (Fast, Slow): write Message.Signal"
bool FindSignalByName(const TSignalDatabases& databases, std::string_view name,
                      TSignalColumn& found, std::string& problem);

// Every signal of every message frames can belong to, in file order.
std::vector<TSignalColumn> AllSignals(const TSignalDatabases& databases);

// The signals of a list of names separated by commas ("EngineSpeed,Gearbox.Gear"), in its
// order, or all of them for an empty list; false with the first name's problem otherwise.
bool FindSignals(const TSignalDatabases& databases, std::string_view names,
                 std::vector<TSignalColumn>& found, std::string& problem);

// A table's time step as the tools take it: a number and its unit, "10ms", "0.5s", "250us";
// nullopt for anything else or a step under 1 us or above a day.
//   ReadTimeStep("10ms") -> 10000;  ReadTimeStep("10") -> nullopt
std::optional<int64_t> ReadTimeStep(std::string_view text);

// How the table fills the cells of signals that did not come in the row's frame or step.
enum class TSignalTableFill { Last, Empty };

struct TSignalTableOptions {
    // 0: one row per frame that changes one of the signals (or carries one for the first
    // time); above 0: one row per step of this many microseconds.
    int64_t StepMicroseconds = 0;
    TSignalTableFill Fill = TSignalTableFill::Last;
};

// Writes decoded signals as a CSV table, one column per signal, streamed: frames go in one at
// a time and rows go out as soon as they are known, so memory stays flat whatever the length
// of the input.
//
//   time,EngineSpeed [rpm],Gear
//   1767096000.010000,812.5,3
//
// The first column is the wall-clock time in seconds since 1970 with microseconds. A column
// is headed by the signal's name (Message.Signal when two chosen signals share a name) and
// its unit in brackets when the DBC gives one. Cells hold physical values (raw * factor +
// offset, the float for float signals) in the shortest form that reads back exactly; an
// empty cell has no value. With steps, the row at time T holds the last value received at or
// before T (Fill::Last) or, with Fill::Empty, only values received within the step ending at
// T; the first row is the first step boundary at or after the first frame.
class TSignalTableWriter : public TRecordStage {
public:
    TSignalTableWriter(std::shared_ptr<const TSignalDatabases> databases,
                       std::vector<TSignalColumn> columns, TSignalTableOptions options,
                       std::unique_ptr<TByteSink> sink);
    ~TSignalTableWriter() override;
    TSignalTableWriter(const TSignalTableWriter&) = delete;
    TSignalTableWriter& operator=(const TSignalTableWriter&) = delete;

    // Takes one frame (frames of other messages are ignored). Returns 0 or an errno value
    // of the sink; errors are sticky.
    int Write(const TLogRecord& record) override;
    // Hands every row written so far to the sink.
    int Flush() override;
    // The last step's row (with steps), flushes and closes the sink.
    int Close() override;
    // FramesWritten: the rows written.
    TWriterCounts Counts() const override { return {RowCount, 0, 0}; }

    uint64_t Rows() const { return RowCount; }
    int Error() const { return LastError; }
    // The header line without its line break.
    std::string Header() const;

private:
    struct TColumn {
        TSignalColumn Ref;
        double Value = 0;
        bool Known = false;   // a value has been received
        bool Changed = false; // received since the last row
    };

    void WriteHeaderOnce();
    void WriteRow(int64_t microseconds);
    bool DecodeInto(const TLogRecord& record); // true when a chosen signal came
    char* Reserve(std::size_t chars);
    int WriteBuffer();

    std::shared_ptr<const TSignalDatabases> Databases;
    TSignalTableOptions Options;
    std::unique_ptr<TByteSink> Sink;
    std::vector<TColumn> Columns;
    // Columns of each message, by message, so a frame touches only its own columns.
    std::unordered_map<const dbc::TMessage*, std::vector<std::size_t>> ByMessage;
    std::vector<dbc::TDecodedSignal> Decoded;
    std::vector<char> Buffer;
    std::size_t Used = 0;
    bool HeaderWritten = false;
    bool Closed = false;
    bool HasNextStep = false;
    int64_t NextStep = 0; // microseconds of the next step's row
    uint64_t RowCount = 0;
    int LastError = 0;
};
