#pragma once

#include "logfiles/log_writer.h"

#include <memory>
#include <string_view>

// Fills the fields of a JSON line that need a signal database: the message's name and its
// decoded signals. A decoder implements it; without one the line holds
// "name": null, "signals": {}.
class TJsonSignalHook {
public:
    virtual ~TJsonSignalHook() = default;
    // The most characters WriteFields writes for any frame.
    virtual std::size_t MaxChars() const = 0;
    // Writes `"name": ..., "signals": {...}` (and any fields after them, such as
    // "signals_text") for the frame, without a leading or trailing separator.
    virtual char* WriteFields(char* out, const TLogRecord& record) = 0;
};

// One JSON object per line and frame:
//   {"t": 1700000000.123456, "dir": "rx", "id": 291, "ext": false, "rtr": false, "dlc": 8,
//    "data": "1122334455667788", "name": null, "signals": {}}
// (one line in the file). "id" is the identifier as a number, "data" the bytes as upper-case
// hex pairs ("" for a remote frame).
class TJsonLinesFormat : public TLineFormat {
public:
    explicit TJsonLinesFormat(std::shared_ptr<TJsonSignalHook> signals = nullptr)
        : Signals(std::move(signals)) {}
    std::size_t MaxFrameChars() const override;
    char* Frame(char* out, const TLogRecord& record) override;
    // {"t": 1700000000.123456, "event": "marker", "text": "trigger 1: Gear == 5"}
    std::size_t MaxNoteChars(std::size_t textChars) const override { return 64 + 6 * textChars; }
    char* Note(char* out, const TLogRecord& at, std::string_view text) override;

private:
    std::shared_ptr<TJsonSignalHook> Signals;
};

// A JSON string of `text` with its quotes; at most 2 + 6 * text.size() characters.
//   WriteJsonString(out, "a\"b") -> "\"a\\\"b\""
char* WriteJsonString(char* out, std::string_view text);
