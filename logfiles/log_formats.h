#pragma once

#include "logfiles/byte_stream.h"
#include "logfiles/log_reader.h"
#include "logfiles/log_writer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// The one table of trace file formats: what each is called, the extensions that choose it,
// how it is read and written and what it holds. The tools' --format values, the extension
// rules, the window's file dialog filters and the usage texts all come from it, so a new
// format is its reader and writer files plus one row.

enum class TLogContent {
    Text,     // lines; read and written as a stream of bytes
    Binary,   // records; read and written as a stream of bytes
    Database, // a file opened by name (SQLite); no stream, no pipe
};

struct TLogFormatInfo {
    TLogFormat Format;
    const char* Option; // the word of --format: "candump", "asc", "blf", ...
    const char* Name;   // for messages and the file dialogs: "Vector BLF"
    // The extensions that choose it, with their dot, any letter case; the first is the one a
    // file of this format is given. A format without any is chosen only by its --format word
    // (TRC 1.1 shares .trc with TRC 2.1, which .trc writes).
    std::span<const std::string_view> Extensions;
    TLogContent Content;
    uint32_t TimeResolutionNs; // the finest time step the file holds
    bool CarriesDirection;     // a frame's direction (received, sent) is kept
    bool CarriesRemote;        // remote frames written as such
    bool CarriesInterface;     // the port name kept
    bool CarriesSignals;       // DBC message names and signal values can be written with it
    // The writer hands its records to the sink as they come (standard output, a pipe); BLF
    // does but writes its header's figures only where the file can be gone back to.
    bool Streams;
    // Null where the format is not read (JSON lines) or not read from a byte stream.
    std::unique_ptr<TLogReader> (*MakeReader)(std::unique_ptr<TByteSource> source);
    // Null where the format is not written to a byte stream; `signalHook` only for a format
    // that carries signals.
    std::unique_ptr<TLogWriter> (*MakeWriter)(std::unique_ptr<TByteSink> sink,
                                              std::shared_ptr<TJsonSignalHook> signalHook);
    // For a database format: its reader and writer of a file by name. `regularOnly` as
    // OpenRegularFileSource. Null with `error` set on a failure.
    std::unique_ptr<TLogReader> (*OpenReader)(const std::string& path, bool regularOnly,
                                              int& error);
    std::unique_ptr<TLogWriter> (*CreateWriter)(const std::string& path, bool regularOnly,
                                                int& error);

    bool Readable() const { return MakeReader != nullptr || OpenReader != nullptr; }
    bool Writable() const { return MakeWriter != nullptr || CreateWriter != nullptr; }
};

// Every format, in the order the usage texts and file dialogs list them.
std::span<const TLogFormatInfo> LogFormats();

// The row of a format; null for Unknown.
const TLogFormatInfo* FindLogFormat(TLogFormat format);
// The format whose --format word is `option` (any letter case); Unknown for none.
TLogFormat LogFormatFromOption(std::string_view option);
// The --format words, for a refusal: "candump, asc, csv, json, ... pcapng or sqlite".
std::string LogFormatOptions();
// Whether the format has a reader (can be opened, converted from or played).
bool IsReadableLogFormat(TLogFormat format);

// The extensions of the readable (or writable) formats for messages: ".log, .asc, .csv,
// .blf, .trc, .pcap, .pcapng or .db" (the last joined by `lastJoin`).
std::string LogExtensionsText(bool writable, const char* lastJoin = " or ");
// The file dialog filter of the formats that can be read and have an extension:
//   "Trace files (*.log *.asc ...);;candump log (*.log);;Vector ASC (*.asc);;..."
std::string ReadableLogFormatFilter();

// A reader of the file `path` in `format`: a byte stream for the stream formats (passed
// through `wrap` when given, for the progress and the stop of a long read), or the
// database opened by name. Null with `error` set: EINVAL for a format that is not read.
std::unique_ptr<TLogReader> OpenLogReader(
    TLogFormat format, const std::string& path, bool regularOnly, int& error,
    const std::function<std::unique_ptr<TByteSource>(std::unique_ptr<TByteSource>)>& wrap =
        nullptr);

// A writer of a new (or truncated) file `path` in `format`. Null with `error` set: EINVAL
// for a format that is not written.
std::unique_ptr<TLogWriter> CreateLogWriter(TLogFormat format, const std::string& path,
                                            bool regularOnly, int& error,
                                            std::shared_ptr<TJsonSignalHook> signalHook = nullptr);
