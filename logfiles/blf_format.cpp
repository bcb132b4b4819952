/*
 * Writes classic CAN frames to a BLF file and reads them back. The writer turns each record into a
 * 48-byte message object in Objects; a full buffer, Flush or Close packs it into one container,
 * and Close finally rewrites the file header with the totals. The reader goes the other way:
 * ReadObject appends the contents of containers, or bare objects, to Data, and ParseObject takes
 * objects from Data at Pos until it needs more. The first write error sticks in LastError and
 * stops later writes. Damage on the reading side is reported as a bad entry, and the next call
 * carries on after it.
 */
#include "logfiles/blf_format.h"

#include "core/can_frame.h"
#include "core/frame_text.h"
#include "logfiles/text_fields.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <libdeflate.h>
#include <string_view>
#include <sys/time.h>
#include <zlib.h>

using namespace binary_fields;

namespace {

constexpr uint32_t FileHeaderBytes = 144;
constexpr uint32_t FileHeaderFieldBytes = 72; // the fields; zeros up to FileHeaderBytes
constexpr uint32_t BaseHeaderBytes = 16;
constexpr uint32_t ContainerHeaderBytes = 32; // base header and the container's fields
constexpr uint32_t MessageBytes = 48;         // base header, version 1 header, message

constexpr uint32_t CanMessage = 1;
constexpr uint32_t CanError = 2;
constexpr uint32_t LogContainer = 10;
constexpr uint32_t CanErrorExt = 73;
constexpr uint32_t CanMessage2 = 86;
constexpr uint32_t CanFdMessage = 100;
constexpr uint32_t CanFdMessage64 = 101;
constexpr uint32_t CanFdError64 = 104;

constexpr uint16_t Stored = 0;
constexpr uint16_t ZlibDeflate = 2;
constexpr uint32_t TimeTenMicroseconds = 1;
constexpr uint32_t TimeOneNanosecond = 2; // any other value reads as nanoseconds too
// Set in the identifier field itself: extended identifier 123 (hex) is stored as 80000123.
constexpr uint32_t BlfExtendedFlag = 0x80000000u;
constexpr uint8_t BlfTxFlag = 0x01;
constexpr uint8_t BlfRemoteFlag = 0x80;

// SYSTEMTIME of a wall-clock millisecond in local time: year, month, day of the week (0 is
// Sunday), day, hour, minute, second, millisecond. All zero for no time.
char* PutSystemTime(char* out, int64_t ms) {
    // SystemTimeMs reads these zeros back as 0, since year 0 fails its range check.
    if (ms <= 0)
        return PutZeros(out, 16);
    const auto t = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&t, &local);
    const int fields[] = {
        local.tm_year + 1900, local.tm_mon + 1, local.tm_wday, local.tm_mday,
        local.tm_hour,        local.tm_min,     local.tm_sec,  static_cast<int>(ms % 1000)};
    for (int field : fields)
        out = PutLe16(out, static_cast<uint16_t>(field));
    return out;
}

// The wall-clock millisecond of a SYSTEMTIME in local time; 0 for none or a damaged one.
int64_t SystemTimeMs(const uint8_t* p) {
    const int year = GetLe16(p);
    const int month = GetLe16(p + 2);
    const int day = GetLe16(p + 6);
    const int hour = GetLe16(p + 8);
    const int minute = GetLe16(p + 10);
    const int second = GetLe16(p + 12);
    const int ms = GetLe16(p + 14);
    // Second 60 is let through for leap seconds; mktime carries it into the next minute.
    if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
        minute > 59 || second > 60 || ms > 999)
        return 0;
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // Lets mktime work out whether daylight saving time was in force on that date.
    local.tm_isdst = -1;
    const std::time_t t = std::mktime(&local);
    if (t < 0)
        return 0;
    return static_cast<int64_t>(t) * 1000 + ms;
}

// Writes the 16 bytes that begin every object: signature, header size, header version 1, object
// size and type. objectBytes counts these 16 bytes too, but not the padding after the object.
char* PutBaseHeader(char* out, uint16_t headerBytes, uint32_t objectBytes, uint32_t type) {
    out = PutBytes(out, "LOBJ", 4);
    out = PutLe16(out, headerBytes);
    out = PutLe16(out, 1);
    out = PutLe32(out, objectBytes);
    return PutLe32(out, type);
}

} // namespace

// ---- writing -----------------------------------------------------------------------------

void TBlfWriter::TCompressorDeleter::operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
}

// Objects has room for one message beyond ContainerBytes, because Write closes the container only
// after adding the message that reaches the limit. Level 0 stores containers uncompressed. A
// compressor that can't be made sets LastError here, and Write then returns it without writing
// anything.
TBlfWriter::TBlfWriter(std::unique_ptr<TByteSink> sink, int compressionLevel)
    : Sink(std::move(sink)), Objects(ContainerBytes + MessageBytes) {
    std::size_t bound = Objects.size();
    if (compressionLevel > 0) {
        Compressor.reset(libdeflate_alloc_compressor(compressionLevel));
        if (Compressor)
            bound = libdeflate_zlib_compress_bound(Compressor.get(), Objects.size());
        else
            LastError = compressionLevel > 12 ? EINVAL : ENOMEM;
    }
    // The 4 extra bytes hold the padding after a container, which is at most 3 bytes.
    Compressed.resize(ContainerHeaderBytes + bound + 4);
}

// An error from this Close is lost; a caller that needs the result has to call Close itself first.
TBlfWriter::~TBlfWriter() {
    Close();
}

// Lays out the fields in 4 + 4 + 8 + 8 + 8 + 4 + 4 + 16 + 16 = 72 bytes and fills up to 144 with
// zeros. The start time falls at byte 40, where ReadHeader looks for it. The figures are those of
// the moment, so the header written first lacks the totals.
void TBlfWriter::PutFileHeader(char* out) const {
    char* begin = out;
    out = PutBytes(out, "LOGG", 4);
    out = PutLe32(out, FileHeaderBytes);
    const uint8_t versions[8] = {0, 0, 0, 0, 2, 6, 8, 1}; // application; format 2.6.8.1
    out = PutBytes(out, versions, 8);
    out = PutLe64(out, FileBytes);
    out = PutLe64(out, UncompressedBytes);
    out = PutLe32(out, static_cast<uint32_t>(ObjectCount));
    out = PutLe32(out, 0); // objects read
    out = PutSystemTime(out, StartMs);
    out = PutSystemTime(out, LastMs);
    PutZeros(out, FileHeaderBytes - static_cast<std::size_t>(out - begin));
}

int TBlfWriter::WriteHeader() {
    Begun = true;
    // Both totals count the file header itself, so they start at 144 rather than 0.
    FileBytes = FileHeaderBytes;
    UncompressedBytes = FileHeaderBytes;
    char header[FileHeaderBytes];
    PutFileHeader(header);
    LastError = Sink->Write(header, sizeof header);
    return LastError;
}

// Adds one frame to the open container. The first frame accepted fixes StartMs and causes the file
// header to be written. Frames that don't fit the format are counted as skipped and still return
// 0, while an error from the sink may concern frames taken by earlier calls.
int TBlfWriter::Write(const TLogRecord& record) {
    if (LastError != 0)
        return LastError;
    if (Closed)
        return EBADF;
    if (!FitsClassicCan(record)) {
        ++Totals.FramesSkipped;
        return 0;
    }
    const int64_t ms = record.Seconds * 1000 + record.Microseconds / 1000;
    // The object's time counts nanoseconds from the start in 64 bits: some 584 years.
    constexpr int64_t MaxOffsetUs = static_cast<int64_t>(UINT64_MAX / 1000);
    // The seconds are checked first so that the multiplication after || is not reached with a
    // value above LastSeconds.
    if (record.Seconds > TBlfWriter::LastSeconds ||
        (Begun && record.Seconds * 1000000 + record.Microseconds - StartMs * 1000 > MaxOffsetUs)) {
        ++Totals.FramesSkipped;
        return 0;
    }
    if (!Begun) {
        StartMs = ms;
        if (WriteHeader() != 0)
            return LastError;
    }
    // StartMs is cut to whole milliseconds, so the first frame keeps its remainder here. A first
    // frame at 10 s and 2500 us gives StartMs 10002 and us 10002500 - 10002000 = 500, stored as
    // 500000 ns.
    int64_t us = record.Seconds * 1000000 + record.Microseconds - StartMs * 1000;
    // A frame older than the first one can't be expressed, as the offset is unsigned; it is kept
    // with offset 0 and counted.
    if (us < 0) {
        us = 0;
        ++Totals.TimesClamped;
    }
    const uint64_t ns = static_cast<uint64_t>(us) * 1000;
    LastMs = std::max(LastMs, ms);
    const TCanFrame& frame = record.Frame;
    char* out = Objects.data() + Used;
    out = PutBaseHeader(out, 32, MessageBytes, CanMessage);
    out = PutLe32(out, TimeOneNanosecond);
    out = PutLe16(out, 0); // client index
    out = PutLe16(out, 0); // object version
    out = PutLe64(out, ns);
    out = PutLe16(out, 1); // channel
    uint8_t flags = record.Direction == TDirection::Tx ? BlfTxFlag : 0;
    if (frame.IsRequest)
        flags |= BlfRemoteFlag;
    *out++ = static_cast<char>(flags);
    *out++ = static_cast<char>(frame.Dlc);
    out = PutLe32(out, frame.Id | (frame.IsStandard ? 0 : BlfExtendedFlag));
    // A remote frame keeps its Dlc but has no data. The data field is 8 bytes in either case, so
    // the object stays at 48; the subtraction below needs a Dlc of at most 8.
    const std::size_t bytes = frame.IsRequest ? 0 : static_cast<std::size_t>(frame.Dlc);
    out = PutBytes(out, frame.Data.data(), bytes);
    PutZeros(out, 8 - bytes);
    Used += MessageBytes;
    ++FramesInContainer;
    ++ObjectCount;
    if (Used >= ContainerBytes)
        return EndContainer();
    return 0;
}

// Packs the waiting messages into one container object and hands it to the sink in a single write.
// With no messages waiting it does nothing, so no empty containers arise from repeated Flush
// calls.
int TBlfWriter::EndContainer() {
    if (LastError != 0 || Used == 0)
        return LastError;
    char* data = Compressed.data() + ContainerHeaderBytes;
    std::size_t dataBytes = Used;
    uint16_t method = Stored;
    if (Compressor) {
        // One zlib stream (header, deflate, Adler-32) per container, as the readers take it.
        dataBytes = libdeflate_zlib_compress(Compressor.get(), Objects.data(), Used, data,
                                             Compressed.size() - ContainerHeaderBytes - 4);
        if (dataBytes == 0) {
            LastError = EIO;
            return LastError;
        }
        method = ZlibDeflate;
    } else {
        std::memcpy(data, Objects.data(), Used);
    }
    // Fixed before padding is added, since the size field must not include it.
    const auto objectBytes = static_cast<uint32_t>(ContainerHeaderBytes + dataBytes);
    char* out = PutBaseHeader(Compressed.data(), BaseHeaderBytes, objectBytes, LogContainer);
    out = PutLe16(out, method);
    out = PutZeros(out, 6);
    out = PutLe32(out, static_cast<uint32_t>(Used));
    PutZeros(out, 4);
    // The padding is the remainder itself, not the distance to a multiple of 4: an object of 101
    // bytes gets 1 byte, one of 103 gets 3. ReadObject skips by the same rule, so the two must
    // change together.
    const std::size_t padding = objectBytes % 4;
    PutZeros(data + dataBytes, padding);
    const std::size_t total = objectBytes + padding;
    LastError = Sink->Write(Compressed.data(), total);
    // Frames count as written once the sink has accepted their container; until then they are only
    // in ObjectCount.
    if (LastError == 0) {
        Totals.FramesWritten += FramesInContainer;
        FileBytes += total;
        UncompressedBytes += ContainerHeaderBytes + Used;
    }
    // The buffer is emptied after a failed write too; LastError keeps those frames from being
    // tried again.
    Used = 0;
    FramesInContainer = 0;
    return LastError;
}

// Ends the container early so that its frames reach the sink before the sync. Frequent calls make
// many small containers, which compress less well.
int TBlfWriter::Flush() {
    if (EndContainer() != 0)
        return LastError;
    LastError = Sink->Sync();
    return LastError;
}

int TBlfWriter::Close() {
    if (Closed)
        return LastError;
    // Set before any work, so a second call, such as the destructor's, returns the stored result
    // without touching the sink.
    Closed = true;
    if (LastError == 0) {
        // A log without frames still gets a file header and so reads as an empty BLF file.
        if (!Begun)
            WriteHeader();
        EndContainer();
    }
    if (LastError == 0) {
        LastError = Sink->Sync();
        // The header again with the figures of the whole file; a pipe keeps the first one.
        char header[FileHeaderBytes];
        PutFileHeader(header);
        // ESPIPE means the sink can't seek; the file then stays readable, because the reader takes
        // no totals from the header.
        const int rewritten = Sink->WriteAt(0, header, sizeof header);
        if (LastError == 0 && rewritten != 0 && rewritten != ESPIPE)
            LastError = rewritten;
    }
    // The sink is closed after an error as well, but the earlier error is the one returned.
    const int closed = Sink->Close();
    if (LastError == 0)
        LastError = closed;
    return LastError;
}

// ---- reading -----------------------------------------------------------------------------

TBlfReader::TBlfReader(std::unique_ptr<TByteSource> source)
    : Input(std::move(source)), Zlib(std::make_unique<z_stream_s>()) {
    *Zlib = z_stream_s{};
    // One inflate state serves the whole file; ReadObject resets it for each container instead of
    // allocating a new one.
    inflateInit(Zlib.get());
    Data.reserve(2 * TBlfWriter::ContainerBytes);
}

TBlfReader::~TBlfReader() {
    inflateEnd(Zlib.get());
}

// Reads the 72 bytes of fields and passes over the rest of the header. Frame as the result means
// that reading can go on, not that a frame was found. An empty source is a plain End, not a bad
// file.
TReadStatus TBlfReader::ReadHeader() {
    Started = true;
    uint8_t header[FileHeaderFieldBytes];
    const auto got = Input.Read(header, sizeof header);
    if (got == TBinaryInput::TResult::Error)
        return TReadStatus::Error;
    if (got == TBinaryInput::TResult::End) {
        Ended = true;
        return TReadStatus::End;
    }
    // After a bad header the next call to Next then finds no data and returns End.
    Ended = true; // unless the header reads
    if (got == TBinaryInput::TResult::Short || std::memcmp(header, "LOGG", 4) != 0)
        return Bad(0, "not a BLF file (no \"LOGG\" file header)");
    const uint32_t headerBytes = GetLe32(header + 4);
    // The lower limit also keeps the subtraction in the Skip below from wrapping around.
    if (headerBytes < FileHeaderFieldBytes || headerBytes > 65536)
        return Bad(4, "the BLF file header's size is out of range");
    // 0 if the header holds no usable time; object times then count from 1970.
    StartMs = SystemTimeMs(header + 40);
    const auto skipped = Input.Skip(headerBytes - FileHeaderFieldBytes);
    if (skipped == TBinaryInput::TResult::Error)
        return TReadStatus::Error;
    if (skipped != TBinaryInput::TResult::Ok)
        return Bad(FileHeaderFieldBytes, "the BLF file header is cut short at the end of the file");
    Ended = false;
    return TReadStatus::Frame;
}

TReadStatus TBlfReader::FindObject() {
    // Bytes after a damaged object header: passed over up to the next "LOBJ", which
    // ReadObject takes as the next object's start.
    uint8_t window[4] = {0, 0, 0, 0};
    // The window moves on one byte at a time, so a signature is found at any alignment. Its 4
    // bytes are consumed by then, which SignatureRead tells ReadObject. If none turns up, Ended is
    // set, and the callers still report the damage first.
    while (std::memcmp(window, "LOBJ", 4) != 0) {
        std::memmove(window, window + 1, 3);
        const auto got = Input.Read(window + 3, 1);
        if (got == TBinaryInput::TResult::Error)
            return TReadStatus::Error;
        if (got != TBinaryInput::TResult::Ok) {
            Ended = true;
            return TReadStatus::End;
        }
    }
    SignatureRead = true;
    return TReadStatus::Frame;
}

// Reads one object from the file and adds its contents to Data: the unpacked bytes of a container,
// or any other object whole. Frame means that Data may have grown and parsing can be tried again.
// After damage it has already moved on to where the next object can be read.
TReadStatus TBlfReader::ReadObject() {
    uint8_t base[BaseHeaderBytes];
    const bool found = SignatureRead;
    SignatureRead = false;
    if (found)
        std::memcpy(base, "LOBJ", 4);
    // FindObject has already taken the signature, so the object began 4 bytes earlier.
    const uint64_t offset = Input.Offset() - (found ? 4 : 0);
    const auto got = found ? Input.Read(base + 4, sizeof base - 4) : Input.Read(base, sizeof base);
    if (got == TBinaryInput::TResult::Error)
        return TReadStatus::Error;
    // An end right after a signature found by FindObject is a cut object, not a clean end.
    if (got == TBinaryInput::TResult::End && !found) {
        Ended = true;
        return TReadStatus::End;
    }
    if (got != TBinaryInput::TResult::Ok) {
        Ended = true;
        return Bad(offset, "object header cut short at the end of the file");
    }
    if (std::memcmp(base, "LOBJ", 4) != 0) {
        // The next object may begin among the bytes read.
        Input.Unread(base + 1, sizeof base - 1);
        if (FindObject() == TReadStatus::Error)
            return TReadStatus::Error;
        return Bad(offset, "no BLF object here; skipped to the next one");
    }
    const uint32_t objectBytes = GetLe32(base + 8);
    const uint32_t type = GetLe32(base + 12);
    // Checked before Packed is sized, so a damaged size can't ask for a huge buffer.
    if (objectBytes < BaseHeaderBytes || objectBytes > MaxObjectBytes) {
        if (FindObject() == TReadStatus::Error)
            return TReadStatus::Error;
        return Bad(offset, "object size out of range; skipped to the next object");
    }
    const uint32_t rest = objectBytes - BaseHeaderBytes;
    // Packed only grows, so `rest`, not Packed.size(), tells how much of it belongs to this
    // object.
    if (Packed.size() < rest)
        Packed.resize(rest);
    const auto body = Input.Read(Packed.data(), rest);
    if (body == TBinaryInput::TResult::Error)
        return TReadStatus::Error;
    if (body != TBinaryInput::TResult::Ok) {
        Ended = true;
        return Bad(offset, "object cut short at the end of the file");
    }
    // Padding missing after the last object is no error; the next read then meets the end of the
    // file.
    if (Input.Skip(objectBytes % 4) == TBinaryInput::TResult::Error)
        return TReadStatus::Error;
    // Objects found in Data are reported at this offset, that of the object in the file that was
    // read last, not at a place inside the container.
    DataOffset = offset;
    if (type != LogContainer) {
        // The base header goes in as well, so ParseObject sees the same layout as inside a
        // container.
        Data.insert(Data.end(), base, base + sizeof base);
        Data.insert(Data.end(), Packed.begin(), Packed.begin() + rest);
        return TReadStatus::Frame;
    }
    if (rest < 16)
        return Bad(offset, "container too short");
    const uint16_t method = GetLe16(Packed.data());
    const uint32_t unpacked = GetLe32(Packed.data() + 8);
    const uint8_t* packed = Packed.data() + 16;
    const uint32_t packedBytes = rest - 16;
    if (unpacked > MaxObjectBytes)
        return Bad(offset, "container size out of range; container skipped");
    if (method == Stored) {
        // The smaller size wins, so neither the bytes read nor the declared size is exceeded.
        Data.insert(Data.end(), packed, packed + std::min(packedBytes, unpacked));
        return TReadStatus::Frame;
    }
    if (method != ZlibDeflate)
        return Bad(offset, "container compressed in an unknown way; container skipped");
    // Unpacks behind what Data still holds, because an object may begin in one container and end
    // in the next.
    const std::size_t at = Data.size();
    Data.resize(at + unpacked);
    inflateReset(Zlib.get());
    Zlib->next_in = const_cast<Bytef*>(packed);
    Zlib->avail_in = packedBytes;
    Zlib->next_out = Data.data() + at;
    Zlib->avail_out = unpacked;
    const int inflated = inflate(Zlib.get(), Z_FINISH);
    // The stream must end and fill the declared size exactly; otherwise the partial output is
    // removed and the earlier bytes stay.
    if (inflated != Z_STREAM_END || Zlib->total_out != unpacked) {
        Data.resize(at);
        return Bad(offset, "container's compressed data is damaged; container skipped");
    }
    return TReadStatus::Frame;
}

// Takes one object from Data at Pos. NeedMore leaves Pos where it is, so the same object is tried
// again once ReadObject has added bytes. With the other results Pos has moved forward, so the loop
// in Next can't stall.
TBlfReader::TParse TBlfReader::ParseObject(TLogRecord& record, const char*& reason) {
    const std::size_t avail = Data.size() - Pos;
    if (avail < BaseHeaderBytes)
        return TParse::NeedMore;
    // An object begins within the next bytes (up to 4 of padding before it).
    const uint8_t* p = Data.data() + Pos;
    std::size_t skip = 0;
    // Accepts 0 to 3 bytes before the signature; the 16 bytes checked above keep these comparisons
    // within Data. A 50-byte object, for instance, is followed by 2 padding bytes, giving skip 2.
    while (skip < 4 && std::memcmp(p + skip, "LOBJ", 4) != 0)
        ++skip;
    if (skip == 4) {
        const uint8_t* end = Data.data() + Data.size();
        constexpr std::string_view Signature = "LOBJ";
        // With no signature ahead, `found` is the end and all the bytes held are dropped.
        const uint8_t* found = std::search(p + 1, end, Signature.begin(), Signature.end());
        Pos = static_cast<std::size_t>(found - Data.data());
        reason = "no BLF object here; skipped to the next one";
        return TParse::Bad;
    }
    if (avail - skip < BaseHeaderBytes)
        return TParse::NeedMore;
    p += skip;
    const uint16_t version = GetLe16(p + 6);
    const uint32_t objectBytes = GetLe32(p + 8);
    const uint32_t type = GetLe32(p + 12);
    // 32 bytes in version 1, 40 in version 2. Other versions get 32 here but are ignored below
    // before it is used.
    const uint32_t headerBytes = BaseHeaderBytes + (version == 2 ? 24 : 16);
    if (objectBytes < BaseHeaderBytes || objectBytes > MaxObjectBytes) {
        // Steps past this signature, so the next call can't match it again.
        Pos += skip + 4;
        reason = "object size out of range; skipped to the next object";
        return TParse::Bad;
    }
    if (avail - skip < objectBytes)
        return TParse::NeedMore;
    // Moved before the contents are checked: whatever is wrong with them, the next call starts at
    // the following object.
    Pos += skip + objectBytes;
    if (type == CanFdMessage || type == CanFdMessage64) {
        ++Totals.CanFdSkipped;
        return TParse::Skipped;
    }
    if (type == CanError || type == CanErrorExt || type == CanFdError64) {
        ++Totals.ErrorFrames;
        return TParse::Skipped;
    }
    if ((type != CanMessage && type != CanMessage2) || (version != 1 && version != 2)) {
        ++Totals.Ignored;
        return TParse::Skipped;
    }
    // The message takes 16 bytes: channel 2, flags 1, length 1, identifier 4 and data 8. With a
    // version 1 header that makes at least 48.
    if (objectBytes < headerBytes + 16) {
        reason = "CAN message object too short";
        return TParse::Bad;
    }
    const uint32_t timeFlags = GetLe32(p + 16);
    const uint64_t stamp = GetLe64(p + 24);
    const uint8_t* m = p + headerBytes;
    const uint16_t channel = GetLe16(m);
    const uint8_t flags = m[2];
    const uint8_t dlc = m[3];
    const uint32_t id = GetLe32(m + 4);
    if (dlc > 8) {
        reason = "length above 8";
        return TParse::Bad;
    }
    // Microseconds since the start, then since 1970; any stamp beyond the latest time the
    // program holds is bad (and no sum below can overflow).
    constexpr uint64_t MaxUs = static_cast<uint64_t>(MaxLogSeconds) * 1000000u;
    const bool tens = timeFlags == TimeTenMicroseconds;
    // Compared before scaling, since stamp * 10 could overflow for a damaged stamp.
    if (tens ? stamp > MaxUs / 10 : stamp / 1000 > MaxUs) {
        reason = "time out of range";
        return TParse::Bad;
    }
    // With StartMs 1000, a stamp of 2500000 ns or of 250 tens of microseconds gives 1000000 + 2500
    // = 1002500 us, that is 1 s and 2500 us. Nanoseconds below a whole microsecond are dropped.
    const uint64_t us = static_cast<uint64_t>(StartMs) * 1000u + (tens ? stamp * 10 : stamp / 1000);
    if (us / 1000000u > static_cast<uint64_t>(MaxLogSeconds)) {
        reason = "time out of range";
        return TParse::Bad;
    }
    const bool extended = (id & BlfExtendedFlag) != 0;
    const uint32_t value = id & MaxExtendedId;
    if (!extended && value > MaxStandardId) {
        reason = "11-bit identifier above 7FF";
        return TParse::Bad;
    }
    text_fields::StartRecord(record, static_cast<int64_t>(us / 1000000u),
                             static_cast<int32_t>(us % 1000000u));
    TCanFrame& frame = record.Frame;
    frame.Id = value;
    frame.IsStandard = !extended;
    frame.IsRequest = (flags & BlfRemoteFlag) != 0;
    frame.Dlc = dlc;
    // A remote frame keeps its length, but the data bytes in the object are not taken over.
    if (!frame.IsRequest)
        std::copy(m + 8, m + 8 + dlc, frame.Data.begin());
    record.Direction = (flags & BlfTxFlag) != 0 ? TDirection::Tx : TDirection::Rx;
    char name[16] = "can";
    // Channels count from 1, so channel 1 becomes can0; channel 0 also becomes can0 instead of
    // wrapping around. The largest name, can65534, fits in the 16 bytes.
    char* end = frame_text::WriteDecimal(name + 3, channel > 0 ? channel - 1u : 0u);
    record.Interface.assign(name, end);
    return TParse::Frame;
}

// Returns the next frame, passing silently over objects that are only counted. BadLine does not
// end the reading: the caller can call again and gets what follows the damage.
TReadStatus TBlfReader::Next(TLogRecord& record) {
    if (!Started) {
        const TReadStatus header = ReadHeader();
        if (header != TReadStatus::Frame)
            return header;
    }
    for (;;) {
        const char* reason = "not readable";
        switch (ParseObject(record, reason)) {
        case TParse::Frame:
            ++Totals.Frames;
            return TReadStatus::Frame;
        case TParse::Skipped:
            continue;
        case TParse::Bad:
            return Bad(DataOffset, reason);
        case TParse::NeedMore:
            break;
        }
        // Drops the parsed objects and keeps an unfinished one at the front, where ReadObject
        // appends the rest of it.
        Data.erase(Data.begin(), Data.begin() + static_cast<std::ptrdiff_t>(Pos));
        Pos = 0;
        if (Ended) {
            // Zeros left at the end pass as padding; anything else is a cut object. Data is
            // cleared first, so this is reported once and the next call returns End.
            const bool leftover =
                std::any_of(Data.begin(), Data.end(), [](uint8_t b) { return b != 0; });
            Data.clear();
            if (leftover)
                return Bad(DataOffset, "object cut short at the end of the file");
            return TReadStatus::End;
        }
        const TReadStatus read = ReadObject();
        // End is not returned here: ReadObject has set Ended, and the next round checks for
        // leftover bytes first.
        if (read == TReadStatus::Error || read == TReadStatus::BadLine)
            return read;
    }
}
