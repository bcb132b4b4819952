#pragma once

#include "core/can_frame.h"
#include "dbc/signal_codec.h"
#include "protocols/isotp.h"
#include "protocols/protocol_message.h"
#include "receive/frame_filter.h"
#include "signals/signal_databases.h"
#include "signals/signal_table.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A condition on frames, written as one line of text:
//
//   id 123:7F0               the identifier, in the filter grammar of the Trace page
//                            (123, 123:7F0, ~100:700, 18FF50E5, several terms with commas)
//   data xx 3F xx            data bytes: two hexadecimal digits each, x for any digit
//   EngineSpeed > 4000       a DBC signal's physical value against a number: == != < <= > >=
//   Gear == "Park"           ... or against one of the signal's value texts
//   rising(Gear == 5)        the comparison turns true in a frame of the signal's message
//   falling(Brake)           a bare signal means "signal != 0"
//   uds-negative             a UDS negative answer (7F) completes in this frame: ISO-TP
//   uds-negative 31          messages on the default identifiers; optionally its code
//   id 123 and data xx 3F or (Gear == 5)   and binds before or; parentheses group
//
// Keywords (id, data, uds-negative, and, or, rising, falling) take any letter case; a signal is
// named as "Signal" or "Message.Signal". A frame matches an id or data condition by itself; a
// signal comparison keeps the result of the last frame that carried the signal (false until one
// came), so conditions on signals of different messages combine; an edge holds only in the
// frame that made it. A text that cannot be read is refused with the column (from 1) where
// the fault is: "column 13: expected a number or a value text after \">\"".
class TTriggerExpression {
public:
    TTriggerExpression();
    ~TTriggerExpression();
    TTriggerExpression(TTriggerExpression&&) noexcept;
    TTriggerExpression& operator=(TTriggerExpression&&) noexcept;

    // Reads `text`; signal names are looked up in `databases` (may be null: no signals).
    // false: Error() and ErrorColumn() say what is wrong, and the expression is left empty.
    bool Parse(std::string_view text, std::shared_ptr<const TSignalDatabases> databases);
    const std::string& Error() const { return ParseError; }
    int ErrorColumn() const { return ParseErrorColumn; }
    const std::string& Text() const { return ExpressionText; }
    bool IsEmpty() const { return Nodes.empty(); }
    std::size_t ConditionCount() const { return Conditions.size(); }

    // Whether the expression holds with this frame (the frames before it set the signals'
    // levels). Call it for every frame in order; nothing is allocated but the bytes of
    // a message a uds-negative condition reassembles.
    bool Evaluate(const TCanFrame& frame);
    // Forgets the signals' levels, as before the first frame.
    void Reset();

private:
    enum class ECompare : uint8_t { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual };
    enum class EKind : uint8_t { Id, Data, Level, Rising, Falling, UdsNegative };

    struct TCondition {
        EKind Kind = EKind::Id;
        TFrameFilter Ids;
        std::array<uint8_t, 8> Value{};
        std::array<uint8_t, 8> Mask{};
        int BytesNeeded = 0; // the frame must carry bytes up to the last one not all x
        TSignalColumn Signal;
        ECompare Compare = ECompare::NotEqual;
        double Operand = 0;
        bool Level = false;    // the comparison's result in the last frame with the signal
        bool Known = false;    // such a frame came
        bool Now = false;      // the condition's value for the current frame
        int NegativeCode = -1; // uds-negative: the code it asks for, -1 for any
    };
    struct TNode {
        enum class EOp : uint8_t { Condition, And, Or } Op = EOp::Condition;
        int Left = -1;  // node index, or the condition index for Condition
        int Right = -1; // node index
    };
    class TParser;

    static bool Holds(ECompare compare, double value, double operand);
    void EvaluateProtocols(const TCanFrame& frame);
    bool Value(int node) const;

    std::shared_ptr<const TSignalDatabases> Databases;
    std::vector<TCondition> Conditions;
    std::vector<TNode> Nodes; // the root is the last one
    // The signal conditions of each message, so a frame decodes its message once.
    std::vector<std::pair<const dbc::TMessage*, std::vector<int>>> SignalMessages;
    std::vector<dbc::TDecodedSignal> Decoded;
    // Put together only when a condition names a protocol event.
    std::unique_ptr<protocols::isotp::TReassembler> IsoTp;
    std::vector<protocols::TProtocolMessage> Messages;
    std::string ExpressionText;
    std::string ParseError;
    int ParseErrorColumn = 0;
};
