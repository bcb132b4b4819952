#pragma once

#include <cstdint>

// What a link's decoder has counted, as of one moment.
struct TLinkCounters {
    uint64_t Packets = 0; // packets (Pelmora) or lines (slcan) recognised
    // Pelmora: windows that had header and trailer in place but a checksum that did not
    // match. slcan: lines from the adapter that were none of its answers.
    uint64_t ChecksumErrors = 0;
    // Times the stream was found again: a packet recognised after bytes that belonged to
    // no packet (line noise, a cut packet, a checksum error).
    uint64_t Resyncs = 0;
    // Status answers (slcan F) that reported a controller error: error warning, error
    // passive, arbitration lost or a bus error.
    uint64_t AdapterErrors = 0;
    // Status answers that reported frames lost in the adapter (a full buffer, an overrun).
    uint64_t AdapterOverruns = 0;
};

// The Pelmora parser's name for them.
using TPelmoraLinkCounters = TLinkCounters;
