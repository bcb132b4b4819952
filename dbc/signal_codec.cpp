#include "dbc/signal_codec.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace dbc {

namespace {

uint64_t LoadLittle(const std::array<uint8_t, 8>& data) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | data[i];
    return v;
}

uint64_t LoadBig(const std::array<uint8_t, 8>& data) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | data[i];
    return v;
}

void StoreLittle(uint64_t v, std::array<uint8_t, 8>& data) {
    for (int i = 0; i < 8; ++i) {
        data[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

void StoreBig(uint64_t v, std::array<uint8_t, 8>& data) {
    for (int i = 7; i >= 0; --i) {
        data[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

// A signal's value from its raw bits (already masked to its length).
void Evaluate(const TSignal& s, uint64_t bits, TDecodedSignal& out) {
    switch (s.ValueType) {
    case EValueType::Float32: {
        const float f = std::bit_cast<float>(static_cast<uint32_t>(bits));
        out.Raw = static_cast<int64_t>(bits);
        out.Physical = static_cast<double>(f) * s.Factor + s.Offset;
        out.ValueText = nullptr;
        return;
    }
    case EValueType::Float64: {
        out.Raw = static_cast<int64_t>(bits);
        out.Physical = std::bit_cast<double>(bits) * s.Factor + s.Offset;
        out.ValueText = nullptr;
        return;
    }
    case EValueType::Integer:
        break;
    }
    double value;
    if (s.IsSigned) {
        if (s.Length < 64 && (bits >> (s.Length - 1)) != 0)
            bits |= ~s.Layout.Mask;
        out.Raw = static_cast<int64_t>(bits);
        value = static_cast<double>(out.Raw);
    } else {
        out.Raw = static_cast<int64_t>(bits);
        value = static_cast<double>(bits);
    }
    out.Physical = value * s.Factor + s.Offset;
    out.ValueText = s.ValueTexts.empty() ? nullptr : s.FindValueText(out.Raw);
}

bool Selected(const TSignal& s, const TDecodedSignal* results) {
    if (s.Multiplexer < 0)
        return true;
    const TDecodedSignal& parent = results[s.Multiplexer];
    if (parent.State != ESignalState::Present)
        return false;
    for (const TMuxRange& r : s.MuxRanges)
        if (parent.Raw >= r.First && parent.Raw <= r.Last)
            return true;
    return false;
}

} // namespace

int DecodeFrame(const TMessage& message, const TCanFrame& frame, std::span<TDecodedSignal> out) {
    const std::size_t n = message.Signals.size();
    if (out.size() < n)
        return -1;
    const int bytes = frame.IsRequest ? 0 : std::clamp(frame.Dlc, 0, 8);
    const uint64_t little = LoadLittle(frame.Data);
    const uint64_t big = LoadBig(frame.Data);
    const TSignal* signals = message.Signals.data();
    TDecodedSignal* results = out.data();
    int present = 0;
    for (uint16_t i : message.DecodeOrder) {
        const TSignal& s = signals[i];
        TDecodedSignal& r = results[i];
        if (!Selected(s, results)) {
            r = TDecodedSignal{};
            continue;
        }
        if (s.Layout.BytesNeeded > bytes) {
            r = TDecodedSignal{};
            r.State = ESignalState::Missing;
            continue;
        }
        const uint64_t word = s.Layout.BigEndian ? big : little;
        Evaluate(s, (word >> s.Layout.Shift) & s.Layout.Mask, r);
        r.State = ESignalState::Present;
        ++present;
    }
    return present;
}

uint64_t PhysicalToRaw(const TSignal& s, double physical) {
    const double scaled = (physical - s.Offset) / s.Factor;
    switch (s.ValueType) {
    case EValueType::Float32:
        return std::bit_cast<uint32_t>(static_cast<float>(scaled));
    case EValueType::Float64:
        return std::bit_cast<uint64_t>(scaled);
    case EValueType::Integer:
        break;
    }
    if (std::isnan(scaled))
        return 0;
    const double rounded = std::round(scaled);
    if (s.IsSigned) {
        const int64_t low = s.RawMinimum();
        const auto high = static_cast<int64_t>(s.RawMaximum());
        // Compared as doubles first: a double beyond int64's range must not be converted.
        int64_t v;
        if (rounded <= static_cast<double>(low))
            v = low;
        else if (rounded >= static_cast<double>(high))
            v = high;
        else
            v = static_cast<int64_t>(rounded);
        return static_cast<uint64_t>(v) & s.Layout.Mask;
    }
    const uint64_t high = s.RawMaximum();
    if (rounded <= 0)
        return 0;
    if (rounded >= static_cast<double>(high))
        return high;
    return static_cast<uint64_t>(rounded);
}

bool RawIsPhysical(const TSignal& s) {
    return s.ValueType == EValueType::Integer && s.Factor == 1 && s.Offset == 0;
}

char* WriteRawValue(char* out, const TSignal& s, int64_t raw) {
    constexpr int MostChars = 20;
    if (s.IsSigned)
        return std::to_chars(out, out + MostChars, raw).ptr;
    return std::to_chars(out, out + MostChars, static_cast<uint64_t>(raw)).ptr;
}

bool IntegerTextToRaw(const TSignal& s, std::string_view text, uint64_t& raw) {
    if (!text.empty() && text[0] == '+')
        text.remove_prefix(1);
    if (text.empty())
        return false;
    const char* end = text.data() + text.size();
    if (text[0] == '-') {
        int64_t value = 0;
        const auto result = std::from_chars(text.data(), end, value);
        if (result.ec != std::errc() || result.ptr != end)
            return false;
        if (!s.IsSigned)
            raw = 0;
        else
            raw = static_cast<uint64_t>(std::max(value, s.RawMinimum())) & s.Layout.Mask;
        return true;
    }
    uint64_t value = 0;
    const auto result = std::from_chars(text.data(), end, value);
    if (result.ec != std::errc() || result.ptr != end)
        return false;
    raw = std::min(value, s.RawMaximum());
    return true;
}

void PutRaw(const TSignal& s, uint64_t raw, std::array<uint8_t, 8>& data) {
    const TBitLayout& l = s.Layout;
    const uint64_t field = l.Mask << l.Shift;
    const uint64_t bits = (raw & l.Mask) << l.Shift;
    if (l.BigEndian)
        StoreBig((LoadBig(data) & ~field) | bits, data);
    else
        StoreLittle((LoadLittle(data) & ~field) | bits, data);
}

void EncodeFrame(const TMessage& message, std::span<const double> physical, TCanFrame& frame) {
    std::vector<uint64_t> raw(message.Signals.size(), 0);
    for (std::size_t i = 0; i < raw.size() && i < physical.size(); ++i)
        raw[i] = PhysicalToRaw(message.Signals[i], physical[i]);
    EncodeRawFrame(message, raw, frame);
}

void EncodeRawFrame(const TMessage& message, std::span<const uint64_t> raw, TCanFrame& frame) {
    frame.Id = message.Id;
    frame.IsStandard = !message.IsExtended;
    frame.IsRequest = false;
    frame.Dlc = std::min(message.Dlc, 8);
    frame.Data.fill(0);
    // The multiplexers' raw values decide which signals go in, as decoding reads them back.
    std::vector<TDecodedSignal> chosen(message.Signals.size());
    for (uint16_t i : message.DecodeOrder) {
        const TSignal& s = message.Signals[i];
        if (!Selected(s, chosen.data()))
            continue;
        const uint64_t value = i < raw.size() ? raw[i] : 0;
        PutRaw(s, value, frame.Data);
        TDecodedSignal& r = chosen[i];
        r.State = ESignalState::Present;
        Evaluate(s, value & s.Layout.Mask, r);
    }
}

TFrameDecoder::TFrameDecoder(const TDatabase& database)
    : Database(database), Buffer(database.MaxSignals()) {}

const TMessage* TFrameDecoder::Decode(const TCanFrame& frame) {
    Count = 0;
    const TMessage* m = Database.Find(frame.Id, !frame.IsStandard);
    if (m == nullptr)
        return nullptr;
    DecodeFrame(*m, frame, Buffer);
    Count = m->Signals.size();
    return m;
}

} // namespace dbc
