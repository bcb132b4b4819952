/*
 * Writes the decoded signals of logged frames as JSON fields. The constructor works out an upper
 * bound on the text and sizes the decoding buffer. WriteFields writes through a bare pointer and
 * relies on that bound, so a change to the text it writes must be matched in MaxMessageChars.
 */
#include "signals/json_signals.h"

#include "dbc/signal_codec.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

constexpr std::size_t MaxJsonNumberChars = 24;

char* WriteText(char* out, const char* text) {
    const std::size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return out + n;
}

std::size_t MaxStringChars(const std::string& text) {
    return 2 + 6 * text.size();
}

// The longest fields one message's frames can give.
std::size_t MaxMessageChars(const dbc::TMessage& message) {
    // 64 covers the 43 characters of keys, commas and braces around the name and the signals.
    std::size_t chars = 64 + MaxStringChars(message.Name);
    for (const dbc::TSignal& signal : message.Signals) {
        // The name can appear in both objects, each time with a colon, a comma and two spaces,
        // hence 2 times 4.
        chars += 2 * MaxStringChars(signal.Name) + 8 + MaxJsonNumberChars;
        std::size_t longestText = 0;
        for (const dbc::TValueText& text : signal.ValueTexts)
            longestText = std::max(longestText, MaxStringChars(text.Text));
        chars += longestText;
    }
    return chars;
}

} // namespace

char* WriteJsonNumber(char* out, double value) {
    // JSON has no notation for infinity or NaN.
    if (!std::isfinite(value))
        return WriteText(out, "null");
    // The shortest form that reads back exactly needs at most 24 characters, as
    // -2.2250738585072014e-308 does.
    const auto result = std::to_chars(out, out + MaxJsonNumberChars, value);
    return result.ptr;
}

TDbcJsonSignalHook::TDbcJsonSignalHook(std::shared_ptr<const TSignalDatabases> databases)
    : Databases(std::move(databases)) {
    // Enough for the 47 characters written when no message is found.
    MostChars = 64;
    if (!Databases)
        return;
    // One buffer serves all calls, so two threads must not write through the same hook at once.
    Decoded.resize(Databases->MaxSignals());
    for (const dbc::TMessage* message : Databases->Messages())
        MostChars = std::max(MostChars, MaxMessageChars(*message));
}

char* TDbcJsonSignalHook::WriteFields(char* out, const TLogRecord& record) {
    const TCanFrame& frame = record.Frame;
    const dbc::TMessage* message =
        Databases ? Databases->Find(frame.Id, !frame.IsStandard) : nullptr;
    if (!message || dbc::DecodeFrame(*message, frame, Decoded) < 0)
        return WriteText(out, "\"name\": null, \"signals\": {}, \"signals_text\": {}");
    out = WriteText(out, "\"name\": ");
    out = WriteJsonString(out, message->Name);
    out = WriteText(out, ", \"signals\": {");
    bool first = true;
    for (std::size_t s = 0; s < message->Signals.size(); ++s) {
        const dbc::TDecodedSignal& decoded = Decoded[s];
        // A signal in this state is left out, whereas the other states that are not Present give
        // null.
        if (decoded.State == dbc::ESignalState::NotSelected)
            continue;
        if (!first)
            out = WriteText(out, ", ");
        first = false;
        out = WriteJsonString(out, message->Signals[s].Name);
        out = WriteText(out, ": ");
        const dbc::TSignal& signal = message->Signals[s];
        if (decoded.State != dbc::ESignalState::Present)
            out = WriteText(out, "null");
        else if (dbc::RawIsPhysical(signal))
            out = dbc::WriteRawValue(out, signal, decoded.Raw); // exact, also for 64 bits
        else
            out = WriteJsonNumber(out, decoded.Physical);
    }
    out = WriteText(out, "}, \"signals_text\": {");
    first = true;
    for (std::size_t s = 0; s < message->Signals.size(); ++s) {
        const dbc::TDecodedSignal& decoded = Decoded[s];
        // Signals without a value text are skipped, so this object needs its own count of commas
        // through first.
        if (decoded.State != dbc::ESignalState::Present || !decoded.ValueText)
            continue;
        if (!first)
            out = WriteText(out, ", ");
        first = false;
        out = WriteJsonString(out, message->Signals[s].Name);
        out = WriteText(out, ": ");
        out = WriteJsonString(out, *decoded.ValueText);
    }
    *out++ = '}';
    return out;
}
