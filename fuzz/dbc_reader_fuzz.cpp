// The DBC reader fed any bytes. It must return, report every error with a place inside the
// text, and leave a database whose signals the decoder and encoder can use on any frame.
#include "dbc/dbc_reader.h"
#include "dbc/signal_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

void Check(bool ok, const char* what) {
    if (ok)
        return;
    std::fprintf(stderr, "dbc reader: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    dbc::TLoadResult r = dbc::ReadDbcText(text, "fuzz.dbc");
    Check(r.Database != nullptr, "no database");
    Check(r.ErrorCount >= static_cast<int>(r.Errors.size()), "more errors kept than counted");
    Check(r.Errors.size() <= static_cast<std::size_t>(dbc::TLoadResult::MaxKeptErrors),
          "too many errors kept");
    for (const dbc::TDiagnostic& d : r.Errors)
        Check(d.Line >= 1 && d.Column >= 1 && !d.Message.empty(), "error without a place");

    const dbc::TDatabase& db = *r.Database;
    std::vector<dbc::TDecodedSignal> out(db.MaxSignals());
    TCanFrame frame;
    frame.Dlc = 8;
    for (int i = 0; i < 8; ++i)
        frame.Data[i] = static_cast<uint8_t>(size > 0 ? data[(i * 7) % size] : i);
    for (const dbc::TMessage& m : db.Messages) {
        Check(m.DecodeOrder.size() == m.Signals.size(), "decode order lacks signals");
        Check(db.Find(m.Id, m.IsExtended) == &m, "message not found by its identifier");
        for (const dbc::TSignal& s : m.Signals) {
            Check(s.Length >= 1 && s.Length <= 64 && s.Layout.BytesNeeded <= 8, "bad layout");
            Check(s.Multiplexer < static_cast<int>(m.Signals.size()), "multiplexer out of range");
        }
        const int present = dbc::DecodeFrame(m, frame, out);
        Check(present >= 0 && present <= static_cast<int>(m.Signals.size()), "decode count");
        std::vector<double> values(m.Signals.size());
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = out[i].Physical;
        TCanFrame encoded;
        dbc::EncodeFrame(m, values, encoded);
        Check(encoded.Dlc >= 0 && encoded.Dlc <= 8, "encoded length");
        // A value shown exactly reads back as the same raw value.
        for (std::size_t i = 0; i < m.Signals.size(); ++i) {
            const dbc::TSignal& s = m.Signals[i];
            if (out[i].State != dbc::ESignalState::Present || !dbc::RawIsPhysical(s))
                continue;
            char digits[24];
            char* end = dbc::WriteRawValue(digits, s, out[i].Raw);
            uint64_t raw = 0;
            Check(dbc::IntegerTextToRaw(s, std::string_view(digits, end - digits), raw) &&
                      raw == (static_cast<uint64_t>(out[i].Raw) & s.Layout.Mask),
                  "exact value does not read back");
        }
    }

    // Stopped at once, the reading ends without touching what it did not read.
    dbc::TLoadControl stop;
    stop.Stop = true;
    const dbc::TLoadResult stopped = dbc::ReadDbcText(text, "fuzz.dbc", &stop);
    Check(stopped.Stopped && stopped.Database != nullptr, "stopped reading");
    return 0;
}
