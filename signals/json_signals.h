#pragma once

#include "dbc/signal_codec.h"
#include "logfiles/json_lines_format.h"
#include "signals/signal_databases.h"

#include <memory>
#include <vector>

// Fills a JSON line's "name", "signals" and "signals_text" from a set of DBC files:
//   "name": "EngineData", "signals": {"EngineSpeed": 2312.5, "Gear": 3},
//   "signals_text": {"Gear": "Drive"}
// "signals" holds every signal the frame carries, by its physical value (null for a value
// JSON cannot hold: NaN or infinite; an integer signal of factor 1 and offset 0 by its exact
// raw value, also of 64 bits), and null for a signal the frame is too short for;
// signals a multiplexer does not select are left out. "signals_text" holds the value texts
// of the signals that have one. A frame of no message gets "name": null, "signals": {},
// "signals_text": {}.
class TDbcJsonSignalHook : public TJsonSignalHook {
public:
    explicit TDbcJsonSignalHook(std::shared_ptr<const TSignalDatabases> databases);

    std::size_t MaxChars() const override { return MostChars; }
    char* WriteFields(char* out, const TLogRecord& record) override;

private:
    std::shared_ptr<const TSignalDatabases> Databases;
    std::vector<dbc::TDecodedSignal> Decoded;
    std::size_t MostChars = 0;
};

// A double as the shortest JSON number that reads back as the same value; "null" for NaN and
// the infinities. At most 24 characters.
char* WriteJsonNumber(char* out, double value);
