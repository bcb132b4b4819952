#pragma once

#include "core/can_frame.h"
#include "dbc/dbc_database.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Turns a frame's data bytes into signal values and back. Decoding works from the bit layout
// the reader worked out, writes into a buffer the caller gives and never allocates.
namespace dbc {

enum class ESignalState : uint8_t {
    NotSelected, // a multiplexed signal its multiplexer does not select in this frame
    Present,
    Missing, // the frame is shorter than the signal needs (or carries no data: a remote frame)
};

struct TDecodedSignal {
    // The raw value: for an integer signal the number (signed ones sign-extended, a 64-bit
    // unsigned one as its two's complement), for a float signal its bit pattern.
    int64_t Raw = 0;
    double Physical = 0;                    // Raw * Factor + Offset (the float's value for floats)
    const std::string* ValueText = nullptr; // from VAL_, nullptr when the file gives none
    ESignalState State = ESignalState::NotSelected;
};

// Decodes `frame` by `message`'s signals: out[i] is message.Signals[i]. Returns the number
// of signals present, or -1 (nothing written) when `out` holds fewer entries than the
// message has signals.
int DecodeFrame(const TMessage& message, const TCanFrame& frame, std::span<TDecodedSignal> out);

// One signal's raw value from a physical one: (physical - Offset) / Factor rounded to the
// nearest integer and held to what the signal's bits can carry; NaN gives 0. For a float
// signal, the bit pattern of (physical - Offset) / Factor.
uint64_t PhysicalToRaw(const TSignal& signal, double physical);

// True for an integer signal with factor 1 and offset 0, whose physical value is its raw
// value. A double holds only 53 bits, so such a signal's value is shown, written and read
// from the raw value (exact also for 64 bits: 18446744073709551615, not ...616).
bool RawIsPhysical(const TSignal& signal);

// The raw value of an integer signal as decimal text: signed or unsigned as the signal is
// (a 64-bit unsigned one from its two's complement). At most 20 characters, not ended.
//   WriteRawValue(out, unsigned64, -1) -> "18446744073709551615"
char* WriteRawValue(char* out, const TSignal& signal, int64_t raw);

// The raw value for a physical one written as a decimal integer ("-5", "18446744073709551615")
// of a signal where RawIsPhysical holds, exactly, held to what the signal's bits can carry;
// false (raw untouched) when the text is no integer in the range of 64 bits.
bool IntegerTextToRaw(const TSignal& signal, std::string_view text, uint64_t& raw);

// Writes one signal's raw value into the eight data bytes, leaving the other bits alone.
void PutRaw(const TSignal& signal, uint64_t raw, std::array<uint8_t, 8>& data);

// Builds a frame of `message` from physical values, physical[i] for message.Signals[i]:
// identifier, extended flag and length (the message's, at most 8) from the message, the data
// from the signals the multiplexers' values select; other bits stay 0. A `physical` shorter
// than the signals leaves the rest at 0 raw.
void EncodeFrame(const TMessage& message, std::span<const double> physical, TCanFrame& frame);
// The same from raw values (as PhysicalToRaw gives them), raw[i] for message.Signals[i].
void EncodeRawFrame(const TMessage& message, std::span<const uint64_t> raw, TCanFrame& frame);

// Decodes frames by a whole database, holding a buffer for the largest message, for callers
// that handle one frame at a time (tool output, a view's update):
//   TFrameDecoder decoder(db);
//   if (const TMessage* m = decoder.Decode(frame))
//       for (std::size_t i = 0; i < m->Signals.size(); ++i)
//           if (decoder.Results()[i].State == ESignalState::Present) ...
class TFrameDecoder {
public:
    explicit TFrameDecoder(const TDatabase& database);

    // The frame's message (nullptr when the database has none for its identifier), with the
    // results of its signals in Results(); nothing allocated.
    const TMessage* Decode(const TCanFrame& frame);
    // The results of the last frame decoded, one per signal of its message.
    std::span<const TDecodedSignal> Results() const { return {Buffer.data(), Count}; }

private:
    const TDatabase& Database;
    std::vector<TDecodedSignal> Buffer;
    std::size_t Count = 0;
};

} // namespace dbc
