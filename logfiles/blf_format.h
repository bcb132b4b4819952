#pragma once

#include "logfiles/binary_fields.h"
#include "logfiles/log_reader.h"
#include "logfiles/log_writer.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

struct libdeflate_compressor;
struct z_stream_s;

// Vector's binary logging format (BLF), as CANoe, CANalyzer, python-can and Wireshark read it:
//   file header  "LOGG", its size (144), application and format versions, the file size, the
//                size of all objects uncompressed, the count of objects, the start and stop
//                times (SYSTEMTIME, local time, to the millisecond)
//   containers   objects "LOBJ" of type LOG_CONTAINER (10), each holding up to 128 KiB of
//                further objects, zlib-compressed (method 2) or stored (method 0); an object
//                may go on in the next container
//   frames       CAN_MESSAGE (1) and CAN_MESSAGE2 (86): an object header (version 1 or 2) with
//                the time since the file's start in 10 us or 1 ns steps, then the channel
//                (from 1), flags (bit 0 Tx, bit 7 remote), the length, the identifier (bit 31
//                extended) and eight data bytes
// Objects are followed by (size % 4) bytes of padding, as the readers above expect.

// Writes CAN_MESSAGE objects with times in nanoseconds since the first frame's time cut to
// the millisecond, channel 1, into containers compressed as zlib streams (by libdeflate, which
// takes about half the time zlib's own deflate takes at its fastest); the header's figures are
// written again at Close where the sink can go back to the start (a file; not a pipe). A
// frame earlier than the start (the wall clock set back) is written at the start and counted
// (TimesClamped). Flush ends the container being filled, so a recording's file holds every
// frame flushed; writing a frame allocates nothing.
class TBlfWriter : public TLogWriter {
public:
    static constexpr std::size_t ContainerBytes = 128 * 1024;
    // The header's SYSTEMTIME holds years up to 9999 (as python-can reads it): a frame after
    // 9999-12-30 UTC (a day kept for the time zones) is counted as not fitting.
    static constexpr int64_t LastSeconds = 253402214399;

    // compressionLevel: 1 (fastest) to 12 (smallest), 0 to store the containers.
    explicit TBlfWriter(std::unique_ptr<TByteSink> sink, int compressionLevel = 1);
    ~TBlfWriter() override;
    TBlfWriter(const TBlfWriter&) = delete;
    TBlfWriter& operator=(const TBlfWriter&) = delete;

    int Write(const TLogRecord& record) override;
    int Flush() override;
    int Close() override;

private:
    int WriteHeader();
    int EndContainer();
    void PutFileHeader(char* out) const;

    struct TCompressorDeleter {
        void operator()(libdeflate_compressor* compressor) const;
    };

    std::unique_ptr<TByteSink> Sink;
    std::unique_ptr<libdeflate_compressor, TCompressorDeleter> Compressor; // none when storing
    std::vector<char> Objects;    // the container being filled, uncompressed
    std::vector<char> Compressed; // its compressed bytes with the container's header
    std::size_t Used = 0;
    uint64_t FramesInContainer = 0;
    bool Begun = false;
    bool Closed = false;
    int64_t StartMs = 0; // wall clock, milliseconds since 1970, of the header's start time
    int64_t LastMs = 0;
    uint64_t FileBytes = 0;
    uint64_t UncompressedBytes = 0;
    uint64_t ObjectCount = 0;
};

// Reads the frames of a BLF file: containers stored or zlib-compressed (also objects outside
// any container), objects going on across containers, object headers of version 1 and 2.
// CAN FD objects are counted as CAN FD frames skipped, error frame objects as error frames,
// other objects as ignored. A damaged object is reported with its byte offset in the file
// (of its container, for an object inside one); the read goes on at the next object found.
class TBlfReader : public TLogReader {
public:
    static constexpr uint32_t MaxObjectBytes = 16 * 1024 * 1024; // a container, at most

    explicit TBlfReader(std::unique_ptr<TByteSource> source);
    ~TBlfReader() override;

    TReadStatus Next(TLogRecord& record) override;
    int Error() const override { return Input.Error(); }
    bool Empty() const override { return Input.BytesRead() == 0; }
    uint64_t LinesRead() const override { return Input.Offset(); }
    const char* PositionUnit() const override { return "byte"; }

private:
    enum class TParse { Frame, Skipped, NeedMore, Bad };

    TReadStatus ReadHeader();
    // Reads the next top-level object; its contents are appended to Data.
    TReadStatus ReadObject();
    TReadStatus FindObject(); // after a damaged header: on to the next "LOBJ"
    TParse ParseObject(TLogRecord& record, const char*& reason);

    TBinaryInput Input;
    std::unique_ptr<z_stream_s> Zlib;
    bool Started = false;
    bool Ended = false;
    bool SignatureRead = false; // FindObject took the next object's "LOBJ"
    int64_t StartMs = 0;
    std::vector<uint8_t> Packed; // a container's bytes as stored
    std::vector<uint8_t> Data;   // objects to parse: [Pos, Data.size())
    std::size_t Pos = 0;
    uint64_t DataOffset = 0; // where the container of the objects in Data begins
};
