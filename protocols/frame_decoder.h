#pragma once

#include "protocols/isotp.h"
#include "protocols/j1939.h"
#include "protocols/j1939_dbc.h"
#include "protocols/protocol_message.h"

#include "core/can_frame.h"

#include <memory>
#include <string>
#include <vector>

// Every protocol decoder over one stream of frames: J1939 on 29-bit frames (identifier
// fields, address claims, transport), ISO-TP on the identifiers of its settings, and the
// J1939-aware DBC lookup. Frames must come in the order they were on the bus.
namespace protocols {

struct TDecoderSettings {
    bool J1939 = true;
    bool IsoTp = true;
    isotp::TSettings IsoTpSettings = isotp::TSettings::Defaults();
};

// What one frame says under the protocols.
struct TFrameDecode {
    bool HasJ1939 = false;
    j1939::TId J1939;
    bool HasIsoTp = false;
    isotp::TFrame IsoTp;
    const dbc::TMessage* Message = nullptr; // the DBC message, J1939 messages by PGN
};

class TFrameDecoder {
public:
    explicit TFrameDecoder(TDecoderSettings settings = {},
                           const dbc::TDatabase* database = nullptr);

    // Decodes the frame and appends the messages it completes or ends to `out`.
    TFrameDecode Feed(const TCanFrame& frame, std::vector<TProtocolMessage>& out);
    // Ends the transports whose time ran out by `now`.
    void Expire(uint32_t now, std::vector<TProtocolMessage>& out);
    void Clear();

    const j1939::TAddressBook& Addresses() const { return AddressBook; }
    const TDecoderSettings& Settings() const { return Config; }

private:
    TDecoderSettings Config;
    std::unique_ptr<j1939::TDbcIndex> Dbc;
    j1939::TAddressBook AddressBook;
    j1939::TTransport Transport;
    isotp::TReassembler IsoTp;
};

// What a frame says on its own, without the frames before it: the J1939 identifier's fields
// and the ISO-TP frame kind (no DBC message, no messages put together).
TFrameDecode DecodeAlone(const TCanFrame& frame, const TDecoderSettings& settings);

// The decode column's text for a frame: "PGN 61444 EEC1 SA 00 (Engine) DA FF",
// "ISO-TP first 20 bytes", the DBC message's name; "" when nothing applies.
std::string DescribeFrame(const TFrameDecode& decode, const j1939::TAddressBook* addresses);

// The name of an address: "00 (Engine)" from the claims, "FF (global)", or "00".
std::string AddressText(uint8_t address, const j1939::TAddressBook* addresses);

// A reassembled message in one line: the PGN and its name for J1939, the UDS or OBD-II
// decode for ISO-TP; with the status when it did not complete.
std::string DescribeMessage(const TProtocolMessage& message);

} // namespace protocols
