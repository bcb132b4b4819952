#pragma once

#include "logfiles/log_reader.h"
#include "logfiles/log_writer.h"

#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

// The SQLite database python-can's SqliteWriter and SqliteReader use, one row per frame:
//   CREATE TABLE messages (ts REAL, arbitration_id INTEGER, extended INTEGER,
//                          remote INTEGER, error INTEGER, dlc INTEGER, data BLOB)
// ts is the wall clock in seconds since 1970 (a double: the microsecond is kept), data the
// frame's bytes (none for a remote frame). The direction and the interface are not kept.
// A real database: long recordings can be queried with SQL, for example
//   sqlite3 capture.db "SELECT printf('%X', arbitration_id), COUNT(*) FROM messages GROUP BY 1"

// Writes rows in transactions of a batch: one is begun by the first frame after a commit and
// committed by Flush (the recorder's and pelmora-dump's every pass), every BatchRows rows and
// at Close. The insert statement is prepared once; a frame allocates nothing.
class TSqliteWriter : public TLogWriter {
public:
    static constexpr uint64_t BatchRows = 100000;

    TSqliteWriter(sqlite3* database, sqlite3_stmt* insert) : Database(database), Insert(insert) {}
    ~TSqliteWriter() override;
    TSqliteWriter(const TSqliteWriter&) = delete;
    TSqliteWriter& operator=(const TSqliteWriter&) = delete;

    int Write(const TLogRecord& record) override;
    int Flush() override;
    int Close() override;

private:
    int Commit();
    int Fail(); // the errno value for the database's last error, kept

    sqlite3* Database;
    sqlite3_stmt* Insert;
    bool InTransaction = false;
    bool Closed = false;
    uint64_t RowsInTransaction = 0;
};

// Reads the table `messages` row by row in the order of the table. Error frames (error = 1)
// are skipped and counted; a row that is no classic CAN frame is reported with its number.
class TSqliteReader : public TLogReader {
public:
    TSqliteReader(sqlite3* database, sqlite3_stmt* select) : Database(database), Select(select) {}
    // A reader of a file that is no such database: Next reports `problem` once, then ends.
    TSqliteReader(sqlite3* database, const char* problem, bool empty)
        : Database(database), Select(nullptr), Problem(problem), EmptyFile(empty) {}
    ~TSqliteReader() override;
    TSqliteReader(const TSqliteReader&) = delete;
    TSqliteReader& operator=(const TSqliteReader&) = delete;

    TReadStatus Next(TLogRecord& record) override;
    int Error() const override { return ReadError; }
    bool Empty() const override { return EmptyFile; }
    uint64_t LinesRead() const override { return Rows; }
    const char* PositionUnit() const override { return "row"; }

private:
    sqlite3* Database;
    sqlite3_stmt* Select;
    const char* Problem = nullptr;
    bool EmptyFile = false;
    uint64_t Rows = 0;
    bool Ended = false;
    int ReadError = 0;
};

// The factories of the format table. A file that is no database of this layout gives a
// reader whose first Next reports it (as a problem of the whole file).
std::unique_ptr<TLogReader> OpenSqliteReader(const std::string& path, bool regularOnly, int& error);
std::unique_ptr<TLogWriter> CreateSqliteWriter(const std::string& path, bool regularOnly,
                                               int& error);
