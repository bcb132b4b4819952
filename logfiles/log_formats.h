#pragma once

#include "logfiles/byte_stream.h"
#include "logfiles/log_reader.h"
#include "logfiles/log_writer.h"

#include <array>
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
    const char* Key;  // the --format value: "candump", "asc", "blf", ...
    const char* Name; // for messages and the file dialogs: "Vector BLF"
    // Lower case with the dot; the first is the one a file name gets. A format without any
    // is chosen only by its key (TRC 1.1 shares .trc with TRC 2.1, which .trc writes).
    std::array<const char*, 3> Extensions;
    TLogContent Content;
    uint32_t TimeResolutionNs; // the finest time step the file holds
    bool KeepsDirection;       // Rx and Tx told apart
    bool KeepsRemote;          // remote frames written as such
    bool KeepsInterface;       // the port name kept
    // The writer hands its records to the sink as they come (standard output, a pipe); BLF
    // does but writes its header's figures only where the file can be gone back to.
    bool Streams;
    // Null where the format is not read (JSON lines) or not read from a byte stream.
    std::unique_ptr<TLogReader> (*MakeReader)(std::unique_ptr<TByteSource> source);
    // Null where the format is not written to a byte stream.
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
// The format of a --format value (any letter case); Unknown for none.
TLogFormat LogFormatFromKey(std::string_view key);

// The extensions of the readable (or writable) formats for messages: ".log, .asc, .csv,
// .blf, .trc, .pcap, .pcapng or .db" (the last joined by `lastJoin`).
std::string LogExtensionsText(bool writable, const char* lastJoin = " or ");
// The --format values of the writable formats: "candump, asc, csv, ...".
std::string LogFormatKeysText();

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
