#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// What a DBC file describes, as the reader leaves it: nodes, messages and their signals, with
// everything a decoder needs worked out at load time. Nothing here changes after loading, so
// any number of threads may read one database at once.
namespace dbc {

// A DBC file's message ids carry this bit for an extended (29-bit) id.
inline constexpr uint32_t ExtendedIdFlag = 0x80000000u;

enum class EByteOrder : uint8_t { Intel, Motorola };
enum class EValueType : uint8_t { Integer, Float32, Float64 };

// One value description: a raw value and its text, "VAL_ 100 Gear 0 \"Park\"".
struct TValueText {
    int64_t Raw = 0;
    std::string Text;
};

// A closed range of a multiplexer's raw values that selects a signal.
struct TMuxRange {
    int64_t First = 0;
    int64_t Last = 0;
};

// Where a signal's bits sit in the eight data bytes, ready for shifting. The data are read
// once as a little-endian and once as a big-endian 64-bit word; the signal is
// (word >> Shift) & Mask of the word its byte order names.
struct TBitLayout {
    uint64_t Mask = 0;
    uint8_t Shift = 0;
    uint8_t BytesNeeded = 0; // the frame must carry at least this many data bytes
    bool BigEndian = false;
};

struct TSignal {
    std::string Name;
    int StartBit = 0; // as the file gives it: the lowest bit for Intel, the highest for Motorola
    int Length = 0;
    EByteOrder ByteOrder = EByteOrder::Intel;
    bool IsSigned = false;
    EValueType ValueType = EValueType::Integer;
    double Factor = 1;
    double Offset = 0;
    double Minimum = 0;
    double Maximum = 0;
    std::string Unit;
    std::vector<std::string> Receivers;
    std::string Comment;
    std::vector<TValueText> ValueTexts; // sorted by Raw, no raw value twice

    // Multiplexing: IsMultiplexer for "M" and "m<n>M"; a signal with a Multiplexer index is
    // present only while that signal is present and its raw value lies in one of the ranges.
    bool IsMultiplexer = false;
    int Multiplexer = -1; // index in the message's signals, -1 when always present
    std::vector<TMuxRange> MuxRanges;

    TBitLayout Layout;

    // The text for a raw value, or nullptr when the file gives none.
    const std::string* FindValueText(int64_t raw) const;
    // The raw values the signal's bits can hold, as integers (for float signals the
    // range of the bit pattern).
    int64_t RawMinimum() const;
    uint64_t RawMaximum() const;
};

struct TMessage {
    std::string Name;
    uint32_t Id = 0;     // without the extended flag
    uint32_t FileId = 0; // as the file writes it, bit 31 marking a 29-bit identifier
    bool IsExtended = false;
    int Dlc = 0;
    std::string Transmitter;
    int CycleTimeMs = 0;  // GenMsgCycleTime; 0 when the file gives none
    std::string SendType; // GenMsgSendType as text ("Cyclic"), empty when none
    std::string Comment;
    std::vector<TSignal> Signals;
    // Signal indexes in an order where every multiplexer comes before the signals it selects.
    std::vector<uint16_t> DecodeOrder;

    // The index of the signal called `name`, or -1.
    int FindSignal(std::string_view name) const;
};

struct TNode {
    std::string Name;
    std::string Comment;
};

struct TValueTable {
    std::string Name;
    std::vector<TValueText> Values;
};

// An attribute definition (BA_DEF_) and the values files give (BA_), kept as text. The ones a
// viewer uses are also copied into the messages.
struct TAttributeDefinition {
    std::string ObjectType; // "", "BU_", "BO_", "SG_", "EV_"
    std::string Name;
    std::string ValueType; // "INT", "HEX", "FLOAT", "STRING", "ENUM"
    std::vector<std::string> EnumValues;
    std::string Default; // BA_DEF_DEF_, as text; empty when none
};

struct TAttributeValue {
    std::string Name;
    std::string ObjectType; // "", "BU_", "BO_", "SG_", "EV_"
    std::string Object;     // node or environment variable name, message identifier, or
                            // "identifier signal" for a signal
    std::string Value;      // a number as written, or a string's text
};

class TDatabase {
public:
    std::string Version;
    std::string Comment;
    std::vector<TNode> Nodes;
    std::vector<TMessage> Messages;
    std::vector<TValueTable> ValueTables;
    std::vector<TAttributeDefinition> AttributeDefinitions;
    std::vector<TAttributeValue> AttributeValues;

    // The message a frame with this identifier belongs to, or nullptr.
    const TMessage* Find(uint32_t id, bool isExtended) const;
    // The message with this identifier as the file writes it (bit 31 for 29 bits), or nullptr.
    const TMessage* FindByFileId(uint32_t fileId) const;
    const TMessage* FindByName(std::string_view name) const;
    // The most signals any message has: the size of a buffer that holds any decoded frame.
    std::size_t MaxSignals() const { return MostSignals; }
    std::size_t SignalCount() const;

    // Rebuilds the lookup after Messages changed; the reader calls it once at the end.
    void Index();

private:
    std::unordered_map<uint32_t, uint32_t> ByFileId; // frame key -> index in Messages
    std::size_t MostSignals = 0;
};

} // namespace dbc
