#pragma once

#include "dbc/dbc_database.h"
#include "dbc/dbc_reader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The DBC files the user loaded, in the order loaded. A frame belongs to the message of the
// first file that has one for its identifier and format, so a later file never takes over a
// message an earlier one describes. Nothing changes after the set is built, so any thread may
// read it; a new set of files is a new object.
class TSignalDatabases {
public:
    // Adds a database read from `path` (its messages count after those already added).
    void Add(std::unique_ptr<dbc::TDatabase> database, std::string path);

    std::size_t Count() const { return Databases.size(); }
    bool Empty() const { return Databases.empty(); }
    const std::vector<std::string>& Files() const { return Paths; }
    const dbc::TDatabase& At(std::size_t index) const { return *Databases[index]; }

    // The message a frame with this identifier belongs to, or nullptr.
    const dbc::TMessage* Find(uint32_t id, bool isExtended) const;
    // Every message a frame can belong to, in file order; a message hidden by an earlier
    // file's message of the same identifier is left out.
    std::vector<const dbc::TMessage*> Messages() const;
    // The most signals any message has.
    std::size_t MaxSignals() const;

private:
    std::vector<std::unique_ptr<dbc::TDatabase>> Databases;
    std::vector<std::string> Paths;
};

// The name of the message with this identifier and format, or "" when no loaded file has
// one. For a view that shows names beside identifiers:
//   MessageNameOf(databases, 0x100, false) -> "EngineData"
std::string_view MessageNameOf(const TSignalDatabases& databases, uint32_t id, bool isExtended);

// What loading a list of files gave: the set (with every database that could be read, also
// partly) and one result per file, in order.
struct TDbcFileReport {
    std::string File;
    std::string Summary;                  // dbc::TLoadResult::Summary
    std::vector<dbc::TDiagnostic> Errors; // the first ones kept
    int ErrorCount = 0;
    bool NoMessages = false; // read without an error but holding no message
};

struct TDbcLoad {
    std::shared_ptr<TSignalDatabases> Databases;
    std::vector<TDbcFileReport> Results;

    bool Stopped = false; // the control's Stop ended the loading; Databases holds nothing

    bool Ok() const;        // every file read without an error, each with messages
    bool HasErrors() const; // a file could not be read, or not completely
    // One line per file: its summary ("motor.dbc: 12 messages, 80 signals; 3 errors, 2
    // statements skipped", "empty.dbc: 0 messages, 0 signals; it holds no messages"), and
    // after each file with errors its first `errorsShown` diagnostics ("motor.dbc:12:20:
    // expected ..."), indented, and "..." when there were more.
    std::string Report(int errorsShown = 5) const;
};

// Reads the files in order. A file that cannot be opened is reported and adds nothing; one
// that holds no messages is added and reported. With a control, its Done counts the bytes of all
// files read so far and its Stop ends the loading (the result is then Stopped and empty).
TDbcLoad LoadDbcFiles(const std::vector<std::string>& paths, dbc::TLoadControl* control = nullptr);
