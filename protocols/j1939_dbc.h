#pragma once

#include "dbc/dbc_database.h"

#include <cstdint>
#include <unordered_map>

// Finds the DBC message of a frame the J1939 way: a message the file marks as a J1939
// parameter group (VFrameFormat J1939PG, or any 29-bit message of a file whose ProtocolType
// is J1939) matches every frame of its PGN, whatever the frame's priority and source address
// (and destination, for PDU1). An exact identifier match comes first.
namespace protocols::j1939 {

class TDbcIndex {
public:
    explicit TDbcIndex(const dbc::TDatabase& database);

    const dbc::TMessage* Find(uint32_t id, bool isExtended) const;
    // The J1939 message of the 29-bit identifier's PGN alone, or nullptr.
    const dbc::TMessage* FindByPgn(uint32_t id) const;
    // Whether the message counts as a J1939 parameter group.
    bool IsJ1939(const dbc::TMessage& message) const;
    std::size_t J1939Messages() const { return ByPgn.size(); }

private:
    const dbc::TDatabase& Database;
    std::unordered_map<uint32_t, const dbc::TMessage*> ByPgn;
};

} // namespace protocols::j1939
