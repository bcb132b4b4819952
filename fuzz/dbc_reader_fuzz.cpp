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
    }
    return 0;
}
