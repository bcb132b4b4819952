/*
 * Stores CAN frames as rows of an SQLite table and reads them back. Creating a writer empties the
 * file, makes the table and prepares the insert; the writer then binds one record to each row
 * inside a long transaction and counts rows as written only once their commit succeeds. Its first
 * database error is kept and returned by every later call. Opening a reader checks the file and
 * prepares the select; the reader then steps through the rows and checks each against the limits
 * of classic CAN. Writer and reader own their database handles and release them.
 */
#include "logfiles/sqlite_format.h"

#include "core/can_frame.h"
#include "logfiles/byte_stream.h"
#include "logfiles/text_fields.h"
#include "platform/file_io.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The column order is a contract: the insert names no columns, so parameters 1 to 7 in Write
// follow this order exactly.
const char* const CreateTable = "CREATE TABLE IF NOT EXISTS messages (ts REAL, arbitration_id "
                                "INTEGER, extended INTEGER, remote INTEGER, error INTEGER, dlc "
                                "INTEGER, data BLOB)";
const char* const InsertRow = "INSERT INTO messages VALUES (?, ?, ?, ?, ?, ?, ?)";
// The columns are named, so a table that holds them in another order or has more of them still
// reads; the reader's column numbers 0 to 5 and 6 follow this list.
const char* const SelectRows =
    "SELECT ts, arbitration_id, extended, remote, error, dlc, data FROM messages";

// The errno value closest to an SQLite result code.
int ErrnoOf(int code) {
    // Extended result codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, or
    // 0x205, and gives 5, SQLITE_BUSY.
    switch (code & 0xFF) {
    case SQLITE_FULL:
        return ENOSPC;
    case SQLITE_NOMEM:
        return ENOMEM;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return EACCES;
    case SQLITE_CANTOPEN:
        return ENOENT;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return EBUSY;
    default:
        return EIO;
    }
}

} // namespace

// ---- writing -----------------------------------------------------------------------------

TSqliteWriter::~TSqliteWriter() {
    Close();
}

// SQLite remembers only the latest call's error, so this must run before another call on the
// connection replaces it. An error already kept is not overwritten.
int TSqliteWriter::Fail() {
    if (LastError == 0)
        LastError = ErrnoOf(sqlite3_extended_errcode(Database));
    return LastError;
}

int TSqliteWriter::Write(const TLogRecord& record) {
    if (LastError != 0)
        return LastError;
    if (Closed)
        return EBADF;
    // A frame the table cannot hold is no failure: it is counted and 0 is returned, so the
    // recording goes on. The test comes before BEGIN so that such a frame opens no transaction.
    if (!FitsClassicCan(record)) {
        ++Totals.FramesSkipped;
        return 0;
    }
    // Without an explicit transaction SQLite would commit each insert by itself, which is far too
    // slow for a busy bus.
    if (!InTransaction) {
        if (sqlite3_exec(Database, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
            return Fail();
        InTransaction = true;
    }
    const TCanFrame& frame = record.Frame;
    // Near 1700000000 neighbouring doubles lie about 0.24 microseconds apart, so the microsecond
    // survives once the reader rounds.
    const double ts = static_cast<double>(record.Seconds) + record.Microseconds / 1e6;
    sqlite3_bind_double(Insert, 1, ts);
    sqlite3_bind_int64(Insert, 2, frame.Id);
    sqlite3_bind_int(Insert, 3, frame.IsStandard ? 0 : 1);
    sqlite3_bind_int(Insert, 4, frame.IsRequest ? 1 : 0);
    sqlite3_bind_int(Insert, 5, 0);
    sqlite3_bind_int(Insert, 6, frame.Dlc);
    // A remote frame keeps its length in the dlc column but stores no bytes. SQLITE_STATIC makes
    // SQLite use the frame's own memory, which is valid because the step below runs before the
    // record can change.
    sqlite3_bind_blob(Insert, 7, frame.Data.data(), frame.IsRequest ? 0 : frame.Dlc, SQLITE_STATIC);
    const int stepped = sqlite3_step(Insert);
    // The reset comes before the result is judged, so the statement is ready for new bindings on
    // either path. After a failed step it reports the same error again, which Fail can then read.
    sqlite3_reset(Insert);
    if (stepped != SQLITE_DONE)
        return Fail();
    ++RowsInTransaction;
    if (RowsInTransaction >= BatchRows)
        return Commit();
    return 0;
}

// With no transaction open this does nothing, so a flush of an idle recording costs nothing. Rows
// enter FramesWritten only after COMMIT, so those of a failed commit are never counted as written.
int TSqliteWriter::Commit() {
    if (LastError != 0 || !InTransaction)
        return LastError;
    if (sqlite3_exec(Database, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        return Fail();
    InTransaction = false;
    Totals.FramesWritten += RowsInTransaction;
    RowsInTransaction = 0;
    return 0;
}

int TSqliteWriter::Flush() {
    return Commit();
}

int TSqliteWriter::Close() {
    if (Closed)
        return LastError;
    // Set first, so a second Close, such as the destructor's, only returns the kept result.
    // Commit's return value can be ignored because a failure stays in LastError.
    Closed = true;
    Commit();
    // The statement must go before the database: sqlite3_close refuses with SQLITE_BUSY while a
    // prepared statement is left.
    sqlite3_finalize(Insert);
    Insert = nullptr;
    if (sqlite3_close(Database) != SQLITE_OK && LastError == 0)
        LastError = EIO;
    Database = nullptr;
    return LastError;
}

std::unique_ptr<TLogWriter> CreateSqliteWriter(const std::string& path, bool regularOnly,
                                               int& error) {
    // A new database, or an old file emptied: as every other format, the file is made anew.
    std::unique_ptr<TByteSink> emptied =
        regularOnly ? CreateRegularFileSink(path, error) : CreateFileSink(path, error);
    if (!emptied)
        return nullptr;
    // SQLite opens the path by itself and takes a file of zero bytes as a new database.
    emptied->Close();
    sqlite3* database = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &database,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_stmt* insert = nullptr;
    int code = opened;
    if (code == SQLITE_OK)
        code = sqlite3_exec(database, CreateTable, nullptr, nullptr, nullptr);
    if (code == SQLITE_OK)
        code = sqlite3_prepare_v2(database, InsertRow, -1, &insert, nullptr);
    if (code != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the detailed error and has to
        // be closed. The code is read before the cleanup can replace it.
        error = ErrnoOf(database != nullptr ? sqlite3_extended_errcode(database) : code);
        sqlite3_finalize(insert);
        sqlite3_close(database);
        return nullptr;
    }
    error = 0;
    return std::make_unique<TSqliteWriter>(database, insert);
}

// ---- reading -----------------------------------------------------------------------------

TSqliteReader::~TSqliteReader() {
    sqlite3_finalize(Select);
    sqlite3_close(Database);
}

TReadStatus TSqliteReader::Next(TLogRecord& record) {
    // A problem of the whole file carries position 0, as no row is at fault. Clearing it and
    // setting Ended makes the next call return End.
    if (Problem != nullptr) {
        const char* problem = Problem;
        Problem = nullptr;
        Ended = true;
        return Bad(0, problem);
    }
    while (!Ended && Select != nullptr) {
        const int stepped = sqlite3_step(Select);
        if (stepped == SQLITE_DONE) {
            Ended = true;
            break;
        }
        if (stepped != SQLITE_ROW) {
            Ended = true;
            // Damage is reported as a problem of the row that could not be fetched, hence Rows +
            // 1; other failures become a read error. Both set Ended, so no later call steps again.
            if ((stepped & 0xFF) == SQLITE_CORRUPT || (stepped & 0xFF) == SQLITE_NOTADB)
                return Bad(Rows + 1,
                           "the database is damaged here; the rows after it are not read");
            ReadError = ErrnoOf(stepped);
            return TReadStatus::Error;
        }
        ++Rows;
        // The stored type is asked first because SQLite converts silently: the text "abc" or a
        // NULL would read as the number 0.
        const auto isNumber = [this](int column) {
            const int type = sqlite3_column_type(Select, column);
            return type == SQLITE_INTEGER || type == SQLITE_FLOAT;
        };
        for (int column = 0; column < 6; ++column) {
            if (!isNumber(column))
                return Bad(Rows, "a field is not a number");
        }
        if (sqlite3_column_int64(Select, 4) != 0) {
            ++Totals.ErrorFrames;
            continue;
        }
        const double ts = sqlite3_column_double(Select, 0);
        // The negated comparison also rejects a NaN. The upper bound is tested before the
        // multiplication, so a huge value never reaches llround.
        if (!(ts >= 0) || ts >= static_cast<double>(MaxLogSeconds) + 1)
            return Bad(Rows, "time out of range");
        const auto micros = static_cast<int64_t>(std::llround(ts * 1e6));
        // Rounding can carry into the next second: a fraction of .9999997 becomes 1000000
        // microseconds. The limit is therefore tested again on the rounded value.
        if (micros / 1000000 > MaxLogSeconds)
            return Bad(Rows, "time out of range");
        const int64_t id = sqlite3_column_int64(Select, 1);
        const bool extended = sqlite3_column_int64(Select, 2) != 0;
        const bool remote = sqlite3_column_int64(Select, 3) != 0;
        const int64_t dlc = sqlite3_column_int64(Select, 5);
        if (id < 0 || id > (extended ? MaxExtendedId : MaxStandardId))
            return Bad(Rows,
                       extended ? "identifier above 1FFFFFFF" : "11-bit identifier above 7FF");
        if (dlc < 0 || dlc > 8)
            return Bad(Rows, "length is not 0..8");
        const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(Select, 6));
        const int bytes = sqlite3_column_bytes(Select, 6);
        // Bytes beyond the length are ignored, and a NULL blob counts as 0 bytes, which is enough
        // for length 0. A remote frame's blob is not looked at.
        if (!remote && bytes < dlc)
            return Bad(Rows, "fewer data bytes than the length");
        text_fields::StartRecord(record, micros / 1000000, static_cast<int32_t>(micros % 1000000));
        TCanFrame& frame = record.Frame;
        frame.Id = static_cast<uint32_t>(id);
        frame.IsStandard = !extended;
        frame.IsRequest = remote;
        frame.Dlc = static_cast<int32_t>(dlc);
        for (int i = 0; !remote && i < dlc; ++i)
            frame.Data[static_cast<std::size_t>(i)] = data[i];
        record.Interface.clear();
        ++Totals.Frames;
        return TReadStatus::Frame;
    }
    return TReadStatus::End;
}

std::unique_ptr<TLogReader> OpenSqliteReader(const std::string& path, bool regularOnly,
                                             int& error) {
    // The checks of a file opened by descriptor: it is there, readable and (for the window)
    // a regular file; SQLite itself would make a missing one.
    const int fd = regularOnly ? platform::OpenRegularFile(path, O_RDONLY, error)
                               : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (!regularOnly)
            error = errno;
        return nullptr;
    }
    struct stat st {};
    // Noted here because a file of zero bytes is a valid database without tables; the failed
    // prepare below must be told apart from a wrong layout.
    const bool empty = ::fstat(fd, &st) == 0 && st.st_size == 0;
    ::close(fd);
    error = 0;
    sqlite3* database = nullptr;
    if (sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        error = ErrnoOf(database != nullptr ? sqlite3_extended_errcode(database) : SQLITE_CANTOPEN);
        sqlite3_close(database);
        return nullptr;
    }
    sqlite3_stmt* select = nullptr;
    // SQLite reads the file's header and schema only when a statement needs them, so a file of
    // another kind passes the open and fails here.
    if (sqlite3_prepare_v2(database, SelectRows, -1, &select, nullptr) != SQLITE_OK) {
        const int code = sqlite3_extended_errcode(database) & 0xFF;
        sqlite3_finalize(select);
        const char* problem = code == SQLITE_NOTADB || code == SQLITE_CORRUPT
                                  ? "not an SQLite database"
                                  : "no table \"messages\" with the columns ts, arbitration_id, "
                                    "extended, remote, error, dlc and data";
        // An empty file gets no problem text and no statement, so the first Next returns End.
        return std::make_unique<TSqliteReader>(database, empty ? nullptr : problem, empty);
    }
    return std::make_unique<TSqliteReader>(database, select);
}
