#pragma once

#include "dbc/dbc_database.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Reads DBC files: the subset real files use (nodes, messages, signals with multiplexing and
// extended multiplexing, value descriptions and tables, comments, float signals, attributes).
// Statements it does not know are skipped. A broken statement is reported with its file, line
// and column and what was expected there, and left out; the rest of the file still loads.
namespace dbc {

struct TDiagnostic {
    std::string File;
    int Line = 0; // 0 when the message is about the whole file
    int Column = 0;
    std::string Message; // "expected \"|\" after the start bit, found \"@\""

    // "motor.dbc:12:20: expected ..." or "motor.dbc: cannot open ..." for Line 0.
    std::string Text() const;
};

struct TLoadResult {
    std::string File;
    std::unique_ptr<TDatabase> Database; // never null; empty when nothing could be read
    std::vector<TDiagnostic> Errors;     // the first MaxKeptErrors of ErrorCount
    int ErrorCount = 0;
    int SkippedStatements = 0; // statements left out because of an error in them
    bool Stopped = false;      // TLoadControl::Stop ended the reading; Database is partial

    static constexpr int MaxKeptErrors = 200;

    bool Ok() const { return ErrorCount == 0; }
    // "motor.dbc: 12 messages, 80 signals" and, after errors,
    // "; 3 errors, 2 statements skipped".
    std::string Summary() const;
};

// Lets another thread follow a reading and end it: Done counts the bytes read (added to what
// it held when the reading began, so one control can follow several files), Stop ends the
// reading within a few thousand lines.
struct TLoadControl {
    std::atomic<uint64_t> Done{0};
    std::atomic<bool> Stop{false};
};

// The largest DBC file read: a bigger one is refused before it is read, as it would cost
// gigabytes (the loaded database takes several times the file's size).
constexpr uint64_t MaxDbcFileBytes = uint64_t{128} << 20;

// Reads the file at `path`. The file is taken as UTF-8 when it is valid UTF-8, otherwise as
// cp1252. Diagnostics name the file by `path`. Only a regular file of at most
// MaxDbcFileBytes is read: a device (/dev/zero), a pipe or a folder is refused without
// waiting on it. Memory running out while reading is reported as an error of the file.
TLoadResult ReadDbcFile(const std::string& path, TLoadControl* control = nullptr);

// Reads DBC text already in memory (any bytes; encoded as ReadDbcFile takes them);
// diagnostics name it `fileName`.
TLoadResult ReadDbcText(std::string_view bytes, std::string_view fileName,
                        TLoadControl* control = nullptr);

} // namespace dbc
