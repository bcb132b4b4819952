/*
 * Writes chosen signals of a log as a CSV table, one column per signal, and reads the texts that
 * choose signals and time step. FindSignals turns names into columns for a TSignalTableWriter,
 * whose Write decodes each record into the columns and puts rows into a buffer that is passed to
 * the sink. Without a time step a row follows each frame that changes a value; with one, rows fall
 * on step boundaries. The first error stays in LastError and ends the writing. Close, also called
 * by the destructor, adds the pending row and empties the buffer.
 */
#include "signals/signal_table.h"

#include "core/frame_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

constexpr std::size_t BufferBytes = 64 * 1024;
constexpr std::size_t MaxCsvNumberChars = 32; // shortest round-trip double, with sign and exponent
constexpr std::size_t MaxTimeChars = 24;   // "-999999999999.999999"

// Quotes only where a comma, quote or line break requires it, and doubles inner quotes: a"b
// becomes "a""b".
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// The sign is written apart, since half a second before zero has whole seconds of 0 and would lose
// it.
char* WriteTime(char* out, int64_t microseconds) {
    if (microseconds < 0) {
        *out++ = '-';
        microseconds = -microseconds;
    }
    out = frame_text::WriteDecimal(out, static_cast<uint64_t>(microseconds / 1000000));
    *out++ = '.';
    int64_t fraction = microseconds % 1000000;
    // Digit by digit, so leading zeros stay: 2050 microseconds become 0.002050.
    for (int64_t unit = 100000; unit > 0; unit /= 10) {
        *out++ = static_cast<char>('0' + fraction / unit);
        fraction %= unit;
    }
    return out;
}

int64_t MicrosecondsOf(const TLogRecord& record) {
    return record.Seconds * 1000000 + record.Microseconds;
}

} // namespace

std::optional<int64_t> ReadTimeStep(std::string_view text) {
    struct TUnit {
        std::string_view Suffix;
        double Microseconds;
    };
    // The bare "s" must come last: tried first, it would match "10ms" and leave "10m", which is no
    // number. As it stands "10ms" gives 10 * 1000 = 10000.
    static constexpr TUnit Units[] = {{"us", 1}, {"ms", 1e3}, {"s", 1e6}};
    for (const TUnit& unit : Units) {
        if (text.size() <= unit.Suffix.size() ||
            text.substr(text.size() - unit.Suffix.size()) != unit.Suffix)
            continue;
        const std::string_view number = text.substr(0, text.size() - unit.Suffix.size());
        double value = 0;
        const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
        // The whole text before the unit must be a number; the negated comparison turns away NaN
        // along with zero and negatives.
        if (ec != std::errc() || ptr != number.data() + number.size() || !(value > 0))
            return std::nullopt;
        const double microseconds = std::round(value * unit.Microseconds);
        // Checked after rounding, so "0.4us" becomes 0 and is refused; the upper limit is one day.
        if (microseconds < 1 || microseconds > 86400e6)
            return std::nullopt;
        return static_cast<int64_t>(microseconds);
    }
    return std::nullopt;
}

bool FindSignalByName(const TSignalDatabases& databases, std::string_view name,
                      TSignalColumn& found, std::string& problem) {
    // Split at the first dot. A name without one is looked for in every message and must then be
    // unique.
    const std::size_t dot = name.find('.');
    const std::string_view messageName = dot == std::string_view::npos ? "" : name.substr(0, dot);
    const std::string_view signalName = dot == std::string_view::npos ? name : name.substr(dot + 1);
    std::vector<TSignalColumn> matches;
    for (const dbc::TMessage* message : databases.Messages()) {
        if (!messageName.empty() && message->Name != messageName)
            continue;
        const int index = message->FindSignal(signalName);
        if (index >= 0)
            matches.push_back({message, index});
    }
    if (matches.empty()) {
        problem = "no signal called " + std::string(name) + " in the DBC files";
        return false;
    }
    if (matches.size() > 1) {
        std::string names;
        for (const TSignalColumn& match : matches)
            names += (names.empty() ? "" : ", ") + match.Message->Name;
        problem =
            std::string(name) + " is in several messages (" + names + "): write Message.Signal";
        return false;
    }
    found = matches.front();
    return true;
}

std::vector<TSignalColumn> AllSignals(const TSignalDatabases& databases) {
    std::vector<TSignalColumn> all;
    for (const dbc::TMessage* message : databases.Messages()) {
        for (std::size_t i = 0; i < message->Signals.size(); ++i)
            all.push_back({message, static_cast<int>(i)});
    }
    return all;
}

// On failure problem holds the reason, and found may still hold the names resolved before the bad
// one.
bool FindSignals(const TSignalDatabases& databases, std::string_view names,
                 std::vector<TSignalColumn>& found, std::string& problem) {
    found.clear();
    if (names.empty()) {
        found = AllSignals(databases);
        if (found.empty()) {
            problem = "the DBC files hold no signals";
            return false;
        }
        return true;
    }
    while (true) {
        const std::size_t comma = names.find(',');
        const std::string_view name = names.substr(0, comma);
        TSignalColumn ref;
        if (name.empty()) {
            problem = "an empty name in the list of signals";
            return false;
        }
        if (!FindSignalByName(databases, name, ref, problem))
            return false;
        // A signal named twice keeps its first place and gets one column.
        if (std::find(found.begin(), found.end(), ref) == found.end())
            found.push_back(ref);
        if (comma == std::string_view::npos)
            return true;
        // A list ending in a comma leaves an empty rest here, which the next pass reports as an
        // empty name.
        names.remove_prefix(comma + 1);
    }
}

TSignalTableWriter::TSignalTableWriter(std::shared_ptr<const TSignalDatabases> databases,
                                       std::vector<TSignalColumn> columns,
                                       TSignalTableOptions options, std::unique_ptr<TByteSink> sink)
    : Databases(std::move(databases)), Options(options), Sink(std::move(sink)),
      Buffer(BufferBytes) {
    for (const TSignalColumn& ref : columns) {
        Columns.push_back({ref});
        // Keyed by the message's address, so the columns must come from the same set of databases
        // that Find searches. A message can have several columns.
        ByMessage[ref.Message].push_back(Columns.size() - 1);
    }
    Decoded.resize(Databases ? Databases->MaxSignals() : 0);
}

TSignalTableWriter::~TSignalTableWriter() {
    Close();
}

std::string TSignalTableWriter::Header() const {
    std::unordered_map<std::string, int> nameCount;
    for (const TColumn& column : Columns)
        ++nameCount[column.Ref.Get().Name];
    std::string header = "time";
    for (const TColumn& column : Columns) {
        const dbc::TSignal& signal = column.Ref.Get();
        // A signal name used by several columns gets its message's name in front, as in
        // EngineData.Speed [rpm]; a unique one stays short.
        std::string name =
            nameCount[signal.Name] > 1 ? column.Ref.Message->Name + "." + signal.Name : signal.Name;
        if (!signal.Unit.empty())
            name += " [" + signal.Unit + "]";
        header += ',' + CsvField(name);
    }
    return header;
}

// The returned place is good until the next call of Reserve or WriteBuffer. The caller writes at
// most chars characters and then adds what it wrote to Used.
char* TSignalTableWriter::Reserve(std::size_t chars) {
    if (Used + chars > Buffer.size()) {
        WriteBuffer();
        // The buffer was just emptied, so enlarging it has no pending text to preserve.
        if (chars > Buffer.size())
            Buffer.resize(chars);
    }
    return Buffer.data() + Used;
}

int TSignalTableWriter::WriteBuffer() {
    // After an error the sink gets no more data; the buffered text is dropped and the first error
    // is returned again.
    if (Used > 0 && LastError == 0)
        LastError = Sink->Write(Buffer.data(), Used);
    Used = 0;
    return LastError;
}

void TSignalTableWriter::WriteHeaderOnce() {
    if (HeaderWritten)
        return;
    HeaderWritten = true;
    const std::string header = Header() + "\n";
    char* out = Reserve(header.size());
    std::memcpy(out, header.data(), header.size());
    Used += header.size();
}

void TSignalTableWriter::WriteRow(int64_t microseconds) {
    // Reserves the longest possible row, so the loop needs no checks. 2000 columns take 26 + 2000
    // * 33 = 66026 characters, more than the initial 65536, and make the buffer grow.
    char* const start = Reserve(MaxTimeChars + 2 + Columns.size() * (MaxCsvNumberChars + 1));
    char* out = WriteTime(start, microseconds);
    for (TColumn& column : Columns) {
        *out++ = ',';
        const bool shown = Options.Fill == TSignalTableFill::Last ? column.Known : column.Changed;
        // NaN and the infinities leave an empty cell, like a signal not yet seen.
        if (shown && std::isfinite(column.Value))
            out = std::to_chars(out, out + MaxCsvNumberChars, column.Value).ptr;
        // Cleared after each row, so Changed covers just the time since the row before.
        column.Changed = false;
    }
    *out++ = '\n';
    Used += static_cast<std::size_t>(out - start);
    ++RowCount;
}

// Returns whether the frame matters to the table: with steps, that a chosen message was decoded;
// without, that a shown signal got a new value.
bool TSignalTableWriter::DecodeInto(const TLogRecord& record) {
    const TCanFrame& frame = record.Frame;
    const dbc::TMessage* message = Databases->Find(frame.Id, !frame.IsStandard);
    if (!message)
        return false;
    const auto group = ByMessage.find(message);
    if (group == ByMessage.end() || dbc::DecodeFrame(*message, frame, Decoded) < 0)
        return false;
    bool changed = false;
    for (const std::size_t index : group->second) {
        TColumn& column = Columns[index];
        const dbc::TDecodedSignal& decoded = Decoded[static_cast<std::size_t>(column.Ref.Signal)];
        // A signal missing or not selected in this frame keeps its earlier value in the column.
        if (decoded.State != dbc::ESignalState::Present)
            continue;
        const bool isNew = !column.Known || column.Value != decoded.Physical;
        column.Value = decoded.Physical;
        column.Known = true;
        // Without steps a row shows (with Fill::Empty) what changed; with steps, what came.
        if (Options.StepMicroseconds > 0 || isNew)
            column.Changed = true;
        changed = changed || isNew;
    }
    return Options.StepMicroseconds > 0 ? true : changed;
}

int TSignalTableWriter::Write(const TLogRecord& record) {
    if (Closed || LastError != 0 || !Databases)
        return LastError;
    WriteHeaderOnce();
    const int64_t time = MicrosecondsOf(record);
    if (Options.StepMicroseconds <= 0) {
        if (DecodeInto(record))
            WriteRow(time);
        return LastError;
    }
    // Rows of the steps that ended before this frame; a frame earlier than the last row
    // (times going backwards) counts as coming at that row's step.
    const int64_t step = Options.StepMicroseconds;
    // These rows come before the frame is decoded, so they show the values as they stood at their
    // step. A frame exactly on a boundary still counts in that boundary's row.
    if (HasNextStep) {
        while (NextStep < time) {
            WriteRow(NextStep);
            NextStep += step;
            if (LastError != 0)
                return LastError;
        }
    }
    // DecodeInto has to stand first: with the operands swapped, frames after the first would no
    // longer be decoded.
    if (DecodeInto(record) && !HasNextStep) {
        // The first step boundary at or after the first frame of a chosen message.
        int64_t first = time / step * step;
        // With a step of 100000 and a frame at 250000, the division gives 200000 and this makes it
        // 300000. For a negative time the division already rounds up towards zero.
        if (first < time)
            first += step;
        NextStep = first;
        HasNextStep = true;
    }
    return LastError;
}

// Leaves the pending step's row unwritten, as later frames may still change it.
int TSignalTableWriter::Flush() {
    if (Closed)
        return LastError;
    WriteHeaderOnce();
    return WriteBuffer();
}

int TSignalTableWriter::Close() {
    if (Closed)
        return LastError;
    WriteHeaderOnce();
    // The frames since the last boundary have no row yet; this one shows them at the boundary they
    // were heading for.
    if (HasNextStep && LastError == 0)
        WriteRow(NextStep);
    WriteBuffer();
    Closed = true;
    // The sink is closed even after an error, but its result counts only when nothing failed
    // earlier.
    const int closed = Sink->Close();
    if (LastError == 0)
        LastError = closed;
    return LastError;
}
