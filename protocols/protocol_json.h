#pragma once

#include "protocols/frame_decoder.h"

#include "logfiles/byte_stream.h"
#include "logfiles/json_lines_format.h"
#include "logfiles/log_record.h"

#include <memory>
#include <string>
#include <vector>

// The protocol decode in JSON lines: fields added to each frame's line, and the reassembled
// messages as lines of their own.
namespace protocols {

// Adds, after the fields of the signal hook it wraps (or "name": null, "signals": {} without
// one), what the protocols say of the frame:
//   "j1939": {"priority": 3, "pgn": 61444, "pgn_name": "EEC1", "sa": 0, "sa_name": "Engine",
//             "da": 255}
//   "isotp": {"kind": "first", "length": 20}
// and on the frame that completes or ends a message, the message's "length" and "status" in
// "isotp" (or "j1939" as "message": {...}), and for ISO-TP the diagnostic service:
//   "uds": {"sid": 34, "service": "ReadDataByIdentifier", "response": true,
//           "negative": false, "text": "ReadDataByIdentifier positive F190 VIN \"...\""}
// ("code" and "code_name" for a negative answer; "text" cut at MaxTextChars, the whole
// message being in the messages output). Frames must come in their order on the bus.
class TProtocolJsonHook : public TJsonSignalHook {
public:
    static constexpr std::size_t MaxTextChars = 200;

    explicit TProtocolJsonHook(TDecoderSettings settings = {},
                               std::shared_ptr<TJsonSignalHook> signals = nullptr);

    std::size_t MaxChars() const override;
    char* WriteFields(char* out, const TLogRecord& record) override;

private:
    std::shared_ptr<TJsonSignalHook> Signals;
    TFrameDecoder Decoder;
    std::vector<TProtocolMessage> Messages;
};

// The millisecond tick the decoders take for a record's wall-clock time.
uint32_t RecordTick(const TLogRecord& record);

// Writes the messages the decoders put together, one JSON object a line:
//   {"t": 1700000000.100000, "t_end": 1700000000.103000, "dir": "rx", "protocol": "isotp",
//    "id": 2024, "ext": false, "length": 20, "status": "complete", "data": "62F190...",
//    "uds": {...}, "text": "ReadDataByIdentifier positive F190 VIN \"...\""}
// J1939 messages carry "pgn", "pgn_name", "sa", "sa_name" and "da" instead of "uds"; a
// message that did not complete has its "problem" and the bytes that came.
class TMessageJsonWriter {
public:
    explicit TMessageJsonWriter(std::unique_ptr<TByteSink> sink, TDecoderSettings settings = {});

    // Feeds one frame; returns 0 or the errno value of a failed write.
    int Write(const TLogRecord& record);
    // Hands the lines written so far to the sink.
    int Flush();
    // Reports the transports still open as timed out at the last frame's time plus their
    // time-out, writes what is left and closes the sink.
    int Close();
    uint64_t MessagesWritten() const { return Written; }

private:
    int WriteMessages(const TLogRecord& record);

    std::unique_ptr<TByteSink> Sink;
    TFrameDecoder Decoder;
    std::vector<TProtocolMessage> Messages;
    std::string Line;
    TLogRecord Last;
    bool Any = false;
    uint64_t Written = 0;
    int Error = 0;
};

// One message as the JSON object above, without the line end. `endSeconds` and
// `endMicroseconds` are the wall-clock time of the message's last frame.
void AppendMessageJson(std::string& out, const TProtocolMessage& message, TDirection direction,
                       int64_t endSeconds, int32_t endMicroseconds,
                       const j1939::TAddressBook* addresses);

} // namespace protocols
