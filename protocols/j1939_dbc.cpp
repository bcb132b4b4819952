/*
 * Indexes the J1939 messages of a DBC database by PGN, so that frames differing in priority or
 * source address find the same message. The constructor decides once which messages count as
 * J1939, from their own attribute, the attribute's default or the protocol of the whole file.
 * Lookups then try the exact identifier before the PGN. The index holds pointers into the
 * database, which must outlive it and keep its messages in place.
 */
#include "protocols/j1939_dbc.h"

#include "protocols/j1939.h"

#include <charconv>
#include <string>

namespace protocols::j1939 {

namespace {

const dbc::TAttributeDefinition* Definition(const dbc::TDatabase& db, std::string_view name) {
    for (const dbc::TAttributeDefinition& d : db.AttributeDefinitions)
        if (d.Name == name)
            return &d;
    return nullptr;
}

// An enumeration attribute's value as text: files write the index, some the text.
std::string EnumValue(const dbc::TAttributeDefinition* d, const std::string& value) {
    if (d == nullptr || d->ValueType != "ENUM")
        return value;
    std::size_t index = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return value;
        index = index * 10 + static_cast<std::size_t>(c - '0');
        // Stops long digit strings before the index can overflow. An index equal to the size
        // passes here and is refused at the return below.
        if (index > d->EnumValues.size())
            return value;
    }
    return !value.empty() && index < d->EnumValues.size() ? d->EnumValues[index] : value;
}

bool DatabaseIsJ1939(const dbc::TDatabase& db) {
    const dbc::TAttributeDefinition* protocol = Definition(db, "ProtocolType");
    std::string value = protocol != nullptr ? protocol->Default : std::string();
    // A value set for the database itself, with no object type, overrides the definition's
    // default.
    for (const dbc::TAttributeValue& a : db.AttributeValues)
        if (a.Name == "ProtocolType" && a.ObjectType.empty())
            value = a.Value;
    return EnumValue(protocol, value) == "J1939";
}

} // namespace

TDbcIndex::TDbcIndex(const dbc::TDatabase& database) : Database(database) {
    const dbc::TAttributeDefinition* format = Definition(database, "VFrameFormat");
    const bool j1939File = DatabaseIsJ1939(database);
    // Keyed by the identifier as the file writes it, which is what the attribute's object names;
    // hence FileId, not Id, in the lookup below.
    std::unordered_map<uint32_t, bool> marked; // file identifier -> J1939PG
    for (const dbc::TAttributeValue& a : database.AttributeValues) {
        if (a.Name != "VFrameFormat" || a.ObjectType != "BO_")
            continue;
        uint32_t fileId = 0;
        const char* end = a.Object.data() + a.Object.size();
        auto [stop, error] = std::from_chars(a.Object.data(), end, fileId);
        // The whole text must be a number; otherwise the entry is skipped.
        if (error == std::errc() && stop == end)
            marked[fileId] = EnumValue(format, a.Value) == "J1939PG";
    }
    const bool defaultMarked = format != nullptr && EnumValue(format, format->Default) == "J1939PG";
    for (const dbc::TMessage& m : database.Messages) {
        if (!m.IsExtended)
            continue;
        auto found = marked.find(m.FileId);
        // A message's own mark wins both ways: another VFrameFormat value keeps it out even in a
        // J1939 file.
        const bool isJ1939 = found != marked.end() ? found->second : (defaultMarked || j1939File);
        if (isJ1939)
            ByPgn.emplace(PgnOf(m.Id), &m); // the first message of a PGN wins
    }
}

bool TDbcIndex::IsJ1939(const dbc::TMessage& message) const {
    if (!message.IsExtended)
        return false;
    auto found = ByPgn.find(PgnOf(message.Id));
    // Compares addresses, so the message must be the database's own object; a copy gives false.
    return found != ByPgn.end() && found->second == &message;
}

const dbc::TMessage* TDbcIndex::Find(uint32_t id, bool isExtended) const {
    if (const dbc::TMessage* exact = Database.Find(id, isExtended))
        return exact;
    return isExtended ? FindByPgn(id) : nullptr;
}

const dbc::TMessage* TDbcIndex::FindByPgn(uint32_t id) const {
    if (ByPgn.empty())
        return nullptr;
    // 0x0CF00400 and 0x18F00427 differ in priority and source, but both give PGN 61444 and so the
    // same message.
    auto found = ByPgn.find(PgnOf(id));
    return found != ByPgn.end() ? found->second : nullptr;
}

} // namespace protocols::j1939
