#pragma once

#include "platform/tick.h"

#include <cstddef>
#include <cstdint>

// The host's time at which each packet of a read came off a serial line.
//
// One read may return several packets, held in the port's buffer while the reader let them
// gather. A serial line carries its bytes at a known rate (10 bits a byte: start, 8 data,
// stop), so the packets of one read are stamped back from the read's end by the bytes after
// them: a packet with k bytes after it ended k byte times before the read's last byte.
//
// The read's last byte came at the read's time when the read took bytes that had just
// come. After a wait in which bytes gathered, the line may have been quiet for part of it:
// while the line has been busy without a pause (BusyUs), the bytes are taken as following
// the last packet without a pause, but never as ending before they could have come after
// the read before (a stream that stops within the wait is stamped exactly, and a line that
// has short pauses is off by at most the pauses within one wait); otherwise the read's end
// is put half-way between the earliest moment its bytes could have ended and the read's
// time. A stamp is never later than its read, nor earlier than the stamp before plus the
// line time of the bytes between the two, so the packets of a busy line keep their spacing
// whatever the phase of the reads against them.
//
// A line that delivers more bytes than its rate allows (a USB adapter far faster than its
// nominal baud, a pseudo-terminal without pacing) is not paced: from then on, until Reset,
// every packet of a read carries the read's time, as does every packet of a clock that
// knows no line (SetLine with 0).
//
// Reader thread only.
class TLineClock {
public:
    // A read whose bytes took more than this much longer on the line than the time since the
    // read before, beyond the slack, shows a line that is not paced (a burst of the
    // simulator or the kernel's buffering of a real line stays within it).
    static constexpr std::size_t UnpacedSlackBytes = 64;
    // A busy line is one that was quiet for at most this long in all since it became busy:
    // about one packet's time at 115200 baud, as a line that hands over whole packets is
    // quiet for up to one packet before every read.
    static constexpr int64_t BusySlackUs = 2000;
    // The same for a line whose bytes come as they leave it (a read may end within a
    // packet): a few bytes' time.
    static constexpr int64_t ByteSlackUs = 500;
    // The line counts as busy for the stamps once it has been so for this long.
    static constexpr int64_t MinBusyUs = 4000;

    // `baudRate` of the line (0: no paced line); `chunk`: the reader's buffer size (a read
    // that fills it may have left bytes behind, that came before it). Forgets the history.
    void SetLine(uint32_t baudRate, std::size_t chunk);
    // Forgets the reads and stamps before (a new session), and that the line was not paced.
    void Reset();

    // A read of `bytes` bytes returned at `time`; `gathered`: it followed a wait in which
    // bytes were let gather (rather than taking bytes that had just come).
    void BeginRead(const platform::TArrivalTime& time, std::size_t bytes, bool gathered);
    // The time of the packet that ended with the read's `fed`th byte (counted from 1); the
    // packets of a read are asked for in order.
    platform::TArrivalTime PacketEnd(std::size_t fed);

    // The line carries its bytes at its rate, as far as the reads have shown.
    bool IsPaced() const { return ByteNs > 0 && Paced; }
    // How long, up to the last read, the line has been busy without a pause (quiet for at
    // most BusySlackUs in all); 0 when it is not. Its packets may gather for about half
    // this long and still be stamped within about a millisecond, pauses included.
    int64_t BusyUs() const;

private:
    int64_t LineUs(uint64_t bytes) const { return static_cast<int64_t>(bytes) * ByteNs / 1000; }

    int64_t ByteNs = 0;    // a byte's time on the line; 0: no paced line
    std::size_t Chunk = 0; // the reader's buffer size
    bool Paced = true;     // no read has shown more bytes than the line carries
    bool HavePrevious = false;
    bool PreviousFull = false;       // the read before filled the buffer
    platform::TArrivalTime Previous; // when the read before returned
    // Bytes read since the last read that did not fill the buffer, and that read's time:
    // what the line must have carried since.
    uint64_t SinceDrained = 0;
    platform::TArrivalTime DrainedAt;
    // The busy run: since when the line has been busy, and the bytes it carried since.
    bool InRun = false;
    platform::TArrivalTime RunFrom;
    uint64_t RunBytes = 0;

    platform::TArrivalTime Read; // the current read
    std::size_t ReadBytes = 0;
    int64_t EndBeforeUs = 0; // how long before the read its last byte came
    uint64_t ReadStart = 0;  // bytes read before the current read, since Reset
    bool HaveStamp = false;
    platform::TArrivalTime LastStamp;
    uint64_t LastEnd = 0;     // the byte (counted since Reset) that ended the last packet
    uint64_t LastBytes = 0;   // the last packet's bytes, with any before it since the one before
    bool WholePackets = true; // every read so far ended with a packet's last byte
};
