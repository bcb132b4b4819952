// Trigger conditions: what each kind of condition and their combinations match over a
// sequence of frames, and the refusals of texts that cannot be read, with their columns.

#include "triggers/trigger_expression.h"

#include "can_frames.h"
#include "triggers_dbc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds a data frame with an 11-bit identifier; the two flags passed on are "standard" and "not a
// remote request".
TCanFrame Std(uint32_t id, std::initializer_list<uint8_t> data = {}) {
    return MakeFrame(id, true, false, data);
}

// Engine (100): EngineSpeed in 0.25 rpm, Counter. Gearbox (200): Gear, Brake, Counter,
// Temperature.
TCanFrame Engine(double rpm, uint8_t counter = 0) {
    // The inverse of the signal's scale: 4001 rpm becomes 16004, or 0x3E84, sent as 84 3E. Only
    // quarters survive the cast, and the 16 bits end at 16383.75 rpm, so the cases keep to such
    // values.
    const auto raw = static_cast<uint16_t>(rpm * 4);
    return Std(0x100,
               {static_cast<uint8_t>(raw), static_cast<uint8_t>(raw >> 8), counter, 0, 0, 0, 0, 0});
}

TCanFrame Gearbox(uint8_t gear, bool brake = false, uint8_t counter = 0, int8_t temperature = 0) {
    // Brake is bit 4, just above the gear, so a gear over 15 would spill into it. A negative
    // temperature travels as two's complement: -20 is sent as 0xEC.
    return Std(0x200, {static_cast<uint8_t>(gear | (brake ? 0x10 : 0)), counter,
                       static_cast<uint8_t>(temperature), 0, 0, 0, 0, 0});
}

} // namespace

TEST(TriggerExpression, MatchesFramesAsEachConditionSays) {
    const auto databases = LoadTriggersDbc();
    // A remote request carries no data: it satisfies "id 123" but must fail every data pattern,
    // even one made of wildcards and one value.
    const TCanFrame remote = MakeFrame(0x123, true, true);
    // The low 11 bits of this identifier are 0x0E5. The case pairs it with the standard frame 0E5,
    // which must not match, so identifiers are not compared by their low bits alone.
    const TCanFrame extended = MakeFrame(0x18FF50E5, false, false, {1});
    struct Case {
        // In an identifier condition the part after the colon is a mask: 0x12F & 0x7F0 is 0x120
        // and matches 120:7F0, while 0x130 does not. A leading ~ turns the result round, so
        // ~100:700 refuses 123 and takes 223.
        std::string Text;
        // The order matters, since signal values carry over. With "Gear == 5 and EngineSpeed >
        // 4000", the first Gearbox frame gives 0 because no speed is known yet, Engine(4500) gives
        // 1, the unrelated 300 keeps it at 1, and Gearbox(4) ends it.
        std::vector<TCanFrame> Frames;
        // For the UDS cases, 03 7F 22 31 is a complete single frame, so it answers at once. 10 0A
        // announces ten bytes with six in the first frame; the other four arrive in the 21 frame,
        // so only the second digit is 1.
        std::string Expected; // one digit per frame
    } cases[] = {
        {"id 123", {Std(0x123), Std(0x124), MakeFrame(0x123, false, false), remote}, "1001"},
        {"id 120:7F0", {Std(0x123), Std(0x12F), Std(0x130)}, "110"},
        {"id ~100:700", {Std(0x123), Std(0x223)}, "01"},
        {"id 100,200", {Std(0x100), Std(0x200), Std(0x300)}, "110"},
        {"id 18FF50E5", {extended, Std(0x0E5)}, "10"},
        {"data xx 3F xx",
         {Std(1, {0, 0x3F, 0}), Std(1, {0, 0x3E}), Std(1, {0, 0x3F}), Std(1, {0}), remote},
         "10100"},
        {"data 3x", {Std(1, {0x35}), Std(1, {0x45})}, "10"},
        {"data xx3F", {Std(1, {9, 0x3F})}, "1"},
        {"id 123 and data 01", {Std(0x123, {1}), Std(0x123, {2}), Std(0x124, {1})}, "100"},
        // A signal's comparison holds from its message's frame until the next one.
        {"EngineSpeed > 4000", {Engine(4001), Gearbox(1), Engine(4000), Gearbox(1)}, "1100"},
        {"EngineSpeed >= 4000", {Engine(4000), Engine(3999.75)}, "10"},
        {"EngineSpeed != 0.25", {Engine(0.25), Engine(0.5)}, "01"},
        {"Gear == 5 and EngineSpeed > 4000",
         {Gearbox(5), Engine(4500), Std(0x300), Gearbox(4), Gearbox(5), Engine(100)},
         "011010"},
        {"Gear == \"Fifth\"", {Gearbox(5), Gearbox(0)}, "10"},
        {"Gear = 0", {Gearbox(0), Gearbox(1)}, "10"},
        {"Temperature < -15", {Gearbox(0, false, 0, -20), Gearbox(0, false, 0, -8)}, "10"},
        {"Engine.Counter == 3", {Engine(0, 3), Gearbox(0, false, 3), Engine(0, 4)}, "110"},
        {"Gearbox.Counter == 3", {Engine(0, 3), Gearbox(0, false, 3)}, "01"},
        // Edges hold only in the frame that makes them; the first value makes none.
        {"rising(Gear == 5)",
         {Gearbox(5), Gearbox(4), Gearbox(5), Std(0x300), Gearbox(5), Gearbox(4), Gearbox(5)},
         "0010001"},
        {"falling(Brake)", {Gearbox(0, true), Gearbox(0, false), Gearbox(0, false)}, "010"},
        {"RISING(Brake)", {Gearbox(0, false), Gearbox(0, true)}, "01"},
        // and binds before or; parentheses group.
        {"id 100 or id 200 and data xx 01",
         {Std(0x100, {0, 0}), Std(0x200, {0, 1}), Std(0x200, {0, 0})},
         "110"},
        {"(id 100 or id 200) and data xx 01",
         {Std(0x100, {0, 0}), Std(0x100, {0, 1}), Std(0x200, {0, 1})},
         "011"},
        {"ID 100 AND (data 00 Or data 01)", {Std(0x100, {1}), Std(0x100, {2})}, "10"},
        // A UDS negative answer holds in the frame that completes its ISO-TP message.
        {"uds-negative",
         {Std(0x7E8, {0x03, 0x7F, 0x22, 0x31}),
          Std(0x7E8, {0x06, 0x62, 0xF1, 0x90, 0x57, 0x30, 0x4C}),
          Std(0x123, {0x03, 0x7F, 0x22, 0x31})},
         "100"},
        {"UDS-Negative",
         {Std(0x7E8, {0x10, 0x0A, 0x7F, 0x22, 0x31, 0xAA, 0xAA, 0xAA}),
          Std(0x7E8, {0x21, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA})},
         "01"},
        {"uds-negative 31",
         {Std(0x7E8, {0x03, 0x7F, 0x22, 0x31}), Std(0x7E8, {0x03, 0x7F, 0x22, 0x78})},
         "10"},
        {"uds-negative and id 7E9 or id 100",
         {Std(0x7E8, {0x03, 0x7F, 0x22, 0x31}), Std(0x7E9, {0x03, 0x7F, 0x22, 0x31}), Std(0x100)},
         "011"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        // Each case gets its own expression, so no signal value or half-received message passes
        // from one case to the next.
        TTriggerExpression expression;
        ASSERT_TRUE(expression.Parse(c.Text, databases)) << expression.Error();
        std::string got;
        // Every frame is evaluated exactly once and in order, because evaluating also moves the
        // levels and edges on. A second call for the same frame could lose a rising edge.
        for (const TCanFrame& frame : c.Frames)
            got += expression.Evaluate(frame) ? '1' : '0';
        EXPECT_EQ(got, c.Expected);
        // Reset forgets the levels: the first frame gives the same again.
        expression.Reset();
        // "Gearbox.Counter == 3" needs the reset: it ends with the counter at 3, and the Engine
        // frame evaluated again would give 1 instead of the expected 0 if that value were
        // remembered.
        EXPECT_EQ(expression.Evaluate(c.Frames.front()), c.Expected.front() == '1');
    }
}

TEST(TriggerExpression, RefusesTextsItCannotReadWithTheColumn) {
    const auto databases = LoadTriggersDbc();
    struct Case {
        std::string Text;
        // Columns count from 1 and point at the start of the offending word. If something is
        // missing at the end, they point just past the text: "id 100 and" has ten characters and
        // gives 11. An unclosed parenthesis or quote is reported where it opens.
        int Column;
        // Kept without the "column N: " prefix, which the check below adds from Column, so the
        // number in the text and the one returned must agree.
        std::string Message;
    } cases[] = {
        {"", 1, "expected a condition: id, data, uds-negative or a signal"},
        {"   ", 4, "expected a condition: id, data, uds-negative or a signal"},
        {"id", 3, "expected an identifier after \"id\", for example 123 or 123:7F0"},
        {"id 12G", 4, "\"12G\": the identifier must be 1 to 8 hexadecimal digits"},
        {"id 800", 4, "\"800\": the identifier is above 7FF"},
        {"id 100 and", 11, "expected a condition: id, data, uds-negative or a signal"},
        {"id 100 data 01", 8, "expected \"and\", \"or\" or the end, found \"data\""},
        {"id 100 & id 200", 8, "expected \"and\", \"or\" or the end, found \"&\""},
        {"uds-negative 3", 14, "expected \"and\", \"or\" or the end, found \"3\""},
        {"data", 5, "expected data bytes after \"data\", for example xx 3F xx"},
        {"data 3", 6, "each data byte needs two digits (x for any digit)"},
        {"data 00 11 22 33 44 55 66 77 88", 30, "at most 8 data bytes"},
        {"EngineSpeed >", 14, "expected a number or a value text after \">\""},
        {"EngineSpeed > 4000x", 15, "expected a number or a value text after \">\""},
        {"EngineSpeed 4000", 13, "expected a comparison (== != < <= > >=) after \"EngineSpeed\""},
        {"id 100 or Speed > 1", 11, "no signal called Speed in the DBC files"},
        {"Counter == 1", 1,
         "Counter is in several messages (Engine, Gearbox): write Message.Signal"},
        {"Gear == \"Sixth\"", 9, "Gear has no value text \"Sixth\""},
        {"Gear == \"Fifth", 9, "this text is not closed with \""},
        {"(id 100", 1, "this \"(\" is not closed"},
        {"(id 100 id 200)", 9, "expected \")\", found \"id\""},
        {"rising Gear", 8, "expected \"(\" after \"rising\""},
        {"falling(5)", 9, "expected a signal name, found \"5\""},
        {"rising(Gear == 5", 17, "expected \")\", found \"\""},
        {"> 5", 1, "expected a condition: id, data, uds-negative or a signal, found \">\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        TTriggerExpression expression;
        EXPECT_FALSE(expression.Parse(c.Text, databases));
        EXPECT_EQ(expression.ErrorColumn(), c.Column);
        EXPECT_EQ(expression.Error(), "column " + std::to_string(c.Column) + ": " + c.Message);
        EXPECT_TRUE(expression.IsEmpty());
        // A refused text must leave nothing half-built behind. "id 100 and" starts with a
        // condition that frame 100 satisfies, yet the expression matches nothing.
        EXPECT_FALSE(expression.Evaluate(Std(0x100)));
    }
    // Without DBC files a signal name is refused, and the identifier conditions still work.
    TTriggerExpression expression;
    // The first condition is readable without a database, so the refusal comes at the signal name,
    // which starts in column 12 after the eleven characters "id 100 and ".
    EXPECT_FALSE(expression.Parse("id 100 and Gear == 5", nullptr));
    EXPECT_EQ(expression.Error(),
              "column 12: \"Gear\" is no keyword, and no DBC file is loaded to name signals");
    // The same object is used again on purpose: a failed Parse must not keep a later good text
    // from being read and matched.
    EXPECT_TRUE(expression.Parse("id 100", nullptr));
    EXPECT_TRUE(expression.Evaluate(Std(0x100)));
}
