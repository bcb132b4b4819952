// The slcan command parser and the lines of received frames.
#include "link/slcan_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using TSlcanKind = slcan::TCommand::TKind;

// Each call makes a fresh reader, so nothing carries over between calls. Text after the last line
// ending yields no command, so inputs here must end their last line; a test of split reads needs a
// reader of its own.
std::vector<slcan::TCommand> Commands(const std::string& bytes) {
    slcan::TCommandReader reader;
    std::vector<slcan::TCommand> out;
    reader.Push(bytes, out);
    return out;
}

// The line starts from an empty string, so the result holds exactly what one call appends, its
// closing CR included. With `stamps` left false, `ms` has no effect on the expected lines.
std::string Line(const TCanFrame& frame, bool stamps = false, uint32_t ms = 0) {
    std::string out;
    slcan::AppendFrameLine(frame, stamps, ms, out);
    return out;
}

// Data bytes not given are zero, and `dlc` is stored unchecked, so a test can build a frame with a
// length code above 8, or a remote frame that still has data bytes set.
TCanFrame Frame(uint32_t id, bool standard, bool remote, int32_t dlc,
                std::array<uint8_t, 8> data = {}) {
    TCanFrame f;
    f.Id = id;
    f.IsStandard = standard;
    f.IsRequest = remote;
    f.Dlc = dlc;
    f.Data = data;
    return f;
}

} // namespace

// ParseCommand takes one line without its terminator. A data frame must have exactly two hex
// digits per byte of its length code: t1232112 reads as identifier 123, length 2, then three
// digits where four are needed, while t1230AA has two where none may follow.
TEST(SlcanParser, MalformedLinesAreInvalid) {
    const struct {
        const char* Line;
        const char* Why;
    } cases[] = {
        {"t12", "identifier cut short"},
        {"t123", "no length code"},
        {"t1231", "data byte missing"},
        {"t12311", "half a data byte"},
        {"t1232112", "length code 2 with a byte and a half"},
        {"t1230AA", "data beyond the length code"},
        {"t12G0", "bad hex in the identifier"},
        {"t1231G0", "bad hex in the data"},
        {"t800", "11-bit identifier above 7FF"},
        {"t1239001122334455667788", "length code 9"},
        {"t123A", "length code A"},
        {"t123F", "length code F"},
        {"T1234567", "29-bit identifier cut short"},
        {"T12345678", "29-bit frame without length code"},
        {"T1234567892", "29-bit data missing"},
        {"r1239", "remote length code 9"},
        {"r12320", "remote frame with data"},
        {"R12345678", "29-bit remote without length code"},
        {"R12345678F", "29-bit remote length code F"},
        {"S9", "no rate 9"},
        {"S", "rate missing"},
        {"S55", "rate too long"},
        {"s031", "BTR cut short"},
        {"s03XC", "BTR bad hex"},
        {"Z2", "time stamps neither on nor off"},
        {"Z", "time stamps missing"},
        {"OO", "open with trailing text"},
        {"C1", "close with trailing text"},
        {"X", "unknown command"},
        {"M00000000", "acceptance code not supported"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(slcan::ParseCommand(c.Line).Kind, TSlcanKind::Invalid) << c.Line << ": " << c.Why;
}

// Each refused line here is otherwise complete, length code and data included, so only the
// identifier's range can make it invalid. Masking would instead put a different frame on the bus:
// 40000123 cut to 29 bits is 00000123, and FFF cut to 11 bits is 7FF.
TEST(SlcanParser, IdentifiersBeyondTheirFormatAreRefusedNotMasked) {
    const struct {
        const char* Line;
        bool Valid;
        uint32_t Id;
    } cases[] = {
        {"T1FFFFFFF0", true, 0x1FFFFFFF}, // the highest 29-bit identifier
        {"T000000000", true, 0},
        {"R1FFFFFFF0", true, 0x1FFFFFFF},
        {"T200000001AA", false, 0}, // would be 00000000, the highest priority
        {"T400001231AA", false, 0},
        {"TFFFFFFFF0", false, 0},
        {"T800000011FE", false, 0}, // bit 31 set
        {"R200000000", false, 0},
        {"RFFFFFFFF0", false, 0},
        {"t7FF0", true, 0x7FF},
        {"t8000", false, 0},
        {"tFFF0", false, 0},
        {"r8000", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        auto command = slcan::ParseCommand(c.Line);
        EXPECT_EQ(command.Kind, c.Valid ? TSlcanKind::SendFrame : TSlcanKind::Invalid);
        // The Id column counts only for valid lines; the zeros beside the refused ones are fillers
        // and are not compared.
        if (c.Valid) {
            EXPECT_EQ(command.Frame.Id, c.Id);
        }
    }
}

// CR and LF each end a line, and an empty line gives no command. That is why CR LF and LF CR need
// no special case: in t1231BB, CR, LF the CR completes the frame and the LF ends an empty line
// that is dropped.
TEST(SlcanReader, EveryLineEndingEndsACommand) {
    const struct {
        const char* Bytes;
        std::vector<TSlcanKind> Kinds;
    } cases[] = {
        {"t1231BB\nt1232CCDD\n", {TSlcanKind::SendFrame, TSlcanKind::SendFrame}},
        {"t1231BB\rt1232CCDD\r", {TSlcanKind::SendFrame, TSlcanKind::SendFrame}},
        {"t1231BB\r\nO\r\n", {TSlcanKind::SendFrame, TSlcanKind::Open}},
        {"t1231BB\n\rO\n\r", {TSlcanKind::SendFrame, TSlcanKind::Open}},
        {"\n\n\r\nV\n", {TSlcanKind::Version}},
        {"X\nO\n", {TSlcanKind::Invalid, TSlcanKind::Open}},
        // Half a byte: only its line is lost.
        {"t1231B\nO\n", {TSlcanKind::Invalid, TSlcanKind::Open}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.Bytes)));
        std::vector<TSlcanKind> kinds;
        for (const auto& command : Commands(c.Bytes))
            kinds.push_back(command.Kind);
        // Comparing the whole vector also checks the count, so an extra command made from an empty
        // line would fail here.
        EXPECT_EQ(kinds, c.Kinds);
    }
    // A frame ended by LF alone is the frame, not a part of the next line.
    auto commands = Commands("t1231BB\nt4562CCDD\n");
    // An ASSERT, since the lines below index into the vector and must not run when a command is
    // missing.
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].Frame.Id, 0x123u);
    EXPECT_EQ(commands[0].Frame.Data[0], 0xBB);
    EXPECT_EQ(commands[1].Frame.Id, 0x456u);
    EXPECT_EQ(commands[1].Frame.Dlc, 2);
}

TEST(SlcanParser, TooLongLineIsOneInvalidCommandAndTheNextLineParses) {
    // The longest command is 26 characters: a 29-bit frame with eight data bytes.
    auto longest = Commands("T1234567881122334455667788\r");
    ASSERT_EQ(longest.size(), 1u);
    EXPECT_EQ(longest[0].Kind, TSlcanKind::SendFrame);

    // The first line has 27 characters, one past the longest command, and the second has 5000.
    // Each must give a single Invalid when its CR comes, not one per overflowing piece, and the
    // reader must start afresh afterwards so that O is recognised.
    auto commands = Commands("T12345678811223344556677889\r" + std::string(5000, 'A') + "\rO\r");
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0].Kind, TSlcanKind::Invalid);
    EXPECT_EQ(commands[1].Kind, TSlcanKind::Invalid);
    EXPECT_EQ(commands[2].Kind, TSlcanKind::Open);
}

TEST(SlcanParser, FramesOfEveryKind) {
    // Read as t, identifier 7FF, length 8, then eight pairs of digits from DE to 33.
    auto t = slcan::ParseCommand("t7FF8DEADBEEF00112233");
    ASSERT_EQ(t.Kind, TSlcanKind::SendFrame);
    EXPECT_EQ(t.Frame.Id, 0x7FFu);
    EXPECT_TRUE(t.Frame.IsStandard);
    EXPECT_FALSE(t.Frame.IsRequest);
    EXPECT_EQ(t.Frame.Dlc, 8);
    EXPECT_EQ(t.Frame.Data, (std::array<uint8_t, 8>{0xDE, 0xAD, 0xBE, 0xEF, 0, 0x11, 0x22, 0x33}));

    auto t0 = slcan::ParseCommand("t0000");
    ASSERT_EQ(t0.Kind, TSlcanKind::SendFrame);
    EXPECT_EQ(t0.Frame.Dlc, 0);

    // Lower-case hex is taken.
    auto ext = slcan::ParseCommand("T1fffffff2a0b1c");
    // Length 2 needs four digits, and a0b1c has five. The line below drops to a0b0 and is
    // accepted.
    ASSERT_EQ(ext.Kind, TSlcanKind::Invalid) << "one digit too many";
    ext = slcan::ParseCommand("T1fffffff2a0b0");
    ASSERT_EQ(ext.Kind, TSlcanKind::SendFrame);
    EXPECT_EQ(ext.Frame.Id, 0x1FFFFFFFu);
    EXPECT_FALSE(ext.Frame.IsStandard);
    EXPECT_EQ(ext.Frame.Data[0], 0xA0);
    EXPECT_EQ(ext.Frame.Data[1], 0xB0);

    auto r = slcan::ParseCommand("r1238");
    ASSERT_EQ(r.Kind, TSlcanKind::SendFrame);
    EXPECT_TRUE(r.Frame.IsRequest);
    EXPECT_TRUE(r.Frame.IsStandard);
    EXPECT_EQ(r.Frame.Dlc, 8);

    // The eight digits after R are the identifier 18DAF110 and the last 0 is the length code.
    auto rx = slcan::ParseCommand("R18DAF1100");
    ASSERT_EQ(rx.Kind, TSlcanKind::SendFrame);
    EXPECT_TRUE(rx.Frame.IsRequest);
    EXPECT_FALSE(rx.Frame.IsStandard);
    EXPECT_EQ(rx.Frame.Id, 0x18DAF110u);
    EXPECT_EQ(rx.Frame.Dlc, 0);
}

TEST(SlcanParser, ControlCommands) {
    // The digit after S is the index into slcan::Rates. The loop alone would still pass if the
    // table itself changed, so the two checks after it pin S6 and S7 to literal rates.
    for (int i = 0; i <= 8; ++i) {
        auto s = slcan::ParseCommand("S" + std::to_string(i));
        ASSERT_EQ(s.Kind, TSlcanKind::SetRate);
        EXPECT_EQ(s.Rate, slcan::Rates[i]);
    }
    EXPECT_EQ(slcan::ParseCommand("S6").Rate, 500000);
    EXPECT_EQ(slcan::ParseCommand("S7").Rate, 800000);
    auto btr = slcan::ParseCommand("s031C");
    ASSERT_EQ(btr.Kind, TSlcanKind::SetBtr);
    EXPECT_EQ(btr.Btr0, 0x03);
    EXPECT_EQ(btr.Btr1, 0x1C);
    EXPECT_TRUE(slcan::ParseCommand("Z1").TimeStampsOn);
    EXPECT_FALSE(slcan::ParseCommand("Z0").TimeStampsOn);
    EXPECT_EQ(slcan::ParseCommand("O").Kind, TSlcanKind::Open);
    EXPECT_EQ(slcan::ParseCommand("L").Kind, TSlcanKind::ListenOnly);
    EXPECT_EQ(slcan::ParseCommand("C").Kind, TSlcanKind::Close);
    EXPECT_EQ(slcan::ParseCommand("V").Kind, TSlcanKind::Version);
    // Command letters are case-sensitive, unlike hex digits: V and v are different commands.
    EXPECT_EQ(slcan::ParseCommand("v").Kind, TSlcanKind::SoftVersion);
    EXPECT_EQ(slcan::ParseCommand("N").Kind, TSlcanKind::SerialNumber);
    EXPECT_EQ(slcan::ParseCommand("F").Kind, TSlcanKind::Status);
}

TEST(SlcanReader, SeveralCommandsPerReadStrayCrLfAndSplitReads) {
    // One reader serves all three pushes, because the unfinished line is kept in the reader
    // between them.
    slcan::TCommandReader reader;
    std::vector<slcan::TCommand> out;
    // CR LF endings, empty lines, a command twice, one split across three reads.
    reader.Push("\r\nC\r\n\rS5\rO\rO\r\nt12", out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].Kind, TSlcanKind::Close);
    EXPECT_EQ(out[1].Kind, TSlcanKind::SetRate);
    EXPECT_EQ(out[2].Kind, TSlcanKind::Open);
    EXPECT_EQ(out[3].Kind, TSlcanKind::Open);
    // Clearing the output does not lose the pending t12, which has not become a command yet. With
    // the next two pushes it grows to t1232AB and then t1232ABCD: identifier 123, length 2, data
    // AB CD.
    out.clear();
    reader.Push("32A", out);
    EXPECT_TRUE(out.empty());
    reader.Push("BCD\n\r\r", out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Kind, TSlcanKind::SendFrame);
    EXPECT_EQ(out[0].Frame.Id, 0x123u);
    EXPECT_EQ(out[0].Frame.Data[0], 0xAB);
    EXPECT_EQ(out[0].Frame.Data[1], 0xCD);
}

// Identifiers are padded with zeros to three or eight digits, so 7 becomes 007. A remote frame's
// line carries its length code but no data, even when the frame's data bytes are set, as in r7DF8.
TEST(SlcanLines, ReceivedFramesAsHostsParseThem) {
    EXPECT_EQ(Line(Frame(0x123, true, false, 2, {0xAB, 0x01})), "t1232AB01\r");
    EXPECT_EQ(Line(Frame(0x7, true, false, 0)), "t0070\r");
    EXPECT_EQ(Line(Frame(0x18FEF100, false, false, 8, {1, 2, 3, 4, 5, 6, 7, 0xFF})),
              "T18FEF100801020304050607FF\r");
    EXPECT_EQ(Line(Frame(0x7DF, true, true, 8, {9, 9})), "r7DF8\r");
    EXPECT_EQ(Line(Frame(0x1FFFFFFF, false, true, 0)), "R1FFFFFFF0\r");
    // A length code above 8 from the adapter goes out as 8 with the eight bytes.
    EXPECT_EQ(Line(Frame(0x1, true, false, 12, {1, 2, 3, 4, 5, 6, 7, 8})),
              "t00180102030405060708\r");
}

// The stamp follows the data directly, with no separator. The highest value is 59999 = EA5F, and
// 60000 starts again at 0000.
TEST(SlcanLines, TimeStampIsMillisecondsModulo60000InFourHexDigits) {
    const TCanFrame f = Frame(0x100, true, false, 1, {0x42});
    EXPECT_EQ(Line(f, true, 0), "t100142"
                                "0000\r");
    EXPECT_EQ(Line(f, true, 59999), "t100142"
                                    "EA5F\r");
    EXPECT_EQ(Line(f, true, 60000), "t100142"
                                    "0000\r");
    // The tick wraps at 2^32 ms: 4294967295 % 60000 = 47295 = B8BF.
    EXPECT_EQ(Line(f, true, 4294967295u), "t100142"
                                          "B8BF\r");
    // A remote frame has no data, so the stamp comes right after the length code: 3, then 1000 =
    // 03E8.
    EXPECT_EQ(Line(Frame(0x2, false, true, 3), true, 1000), "R000000023"
                                                            "03E8\r");
}

namespace {

// Bytes are fed one at a time, as Push returns true only on the byte that completes an answer. The
// answer is copied out at once because the same object is used for the next one.
std::vector<slcan::TAnswer> Answers(const std::string& bytes) {
    slcan::TAnswerReader reader;
    std::vector<slcan::TAnswer> out;
    slcan::TAnswer answer;
    for (char c : bytes)
        if (reader.Push(static_cast<uint8_t>(c), answer))
            out.push_back(answer);
    return out;
}

} // namespace

TEST(SlcanAnswers, EveryKindOfAnswerAnAdapterWrites) {
    using TAnswerKind = slcan::TAnswer::TKind;
    // BEL is a whole answer by itself, so the z after it starts a new one. The LF after R000000013
    // is skipped and the CR behind it ends that line; if LF ended it, the CR would count as one
    // more Ok and there would be 15 answers instead of 14.
    const auto answers =
        Answers("\r\az\rZ\rV1013\rNA123\rF88\rt12321122\rT1FFFFFFF0\rr7FF8EA60\rR000000013\n"
                "\rt123\rF1\rq\r");
    const std::vector<TAnswerKind> kinds = {
        TAnswerKind::Ok,      TAnswerKind::Error,        TAnswerKind::Sent,   TAnswerKind::Sent,
        TAnswerKind::Version, TAnswerKind::SerialNumber, TAnswerKind::Status, TAnswerKind::Frame,
        TAnswerKind::Frame,   TAnswerKind::Unknown,      TAnswerKind::Frame,  TAnswerKind::Unknown,
        TAnswerKind::Unknown, TAnswerKind::Unknown,
    };
    // The count must match first, since the loop and the checks below use fixed indexes.
    ASSERT_EQ(answers.size(), kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i)
        EXPECT_EQ(answers[i].Kind, kinds[i]) << i << " " << answers[i].Text;
    EXPECT_EQ(answers[4].Text, "V1013");
    EXPECT_EQ(answers[6].Flags, 0x88);
    // t 123, 2 bytes 11 22: no time stamp.
    EXPECT_EQ(answers[7].Frame.Id, 0x123u);
    EXPECT_TRUE(answers[7].Frame.IsStandard);
    EXPECT_EQ(answers[7].Frame.Dlc, 2);
    EXPECT_FALSE(answers[7].HasTimeStamp);
    // T 1FFFFFFF, no data, time stamp absent.
    EXPECT_EQ(answers[8].Frame.Id, 0x1FFFFFFFu);
    EXPECT_FALSE(answers[8].Frame.IsStandard);
    // r 7FF length 8 with time stamp EA60 = 60000: out of the period, so no frame.
    // R 00000001 length 3 with no stamp.
    EXPECT_TRUE(answers[10].Frame.IsRequest);
    EXPECT_EQ(answers[10].Frame.Dlc, 3);
}

// In t1232AABB1234 the length code 2 takes AABB as data, which leaves 1234 as the stamp. In
// r12380000 the 8 announces no data, so 0000 is the stamp; as zero is a valid stamp, HasTimeStamp
// is what tells it from none.
TEST(SlcanAnswers, TimeStampsAndSendCommands) {
    const auto answers = Answers("t1232AABB1234\rr12380000\r");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[0].HasTimeStamp);
    EXPECT_EQ(answers[0].TimeStamp, 0x1234);
    EXPECT_EQ(answers[0].Frame.Data[1], 0xBB);
    EXPECT_TRUE(answers[1].HasTimeStamp);
    EXPECT_EQ(answers[1].TimeStamp, 0);

    // IsStandard and IsRequest keep their defaults for the first command, and the expected T
    // depends on both being false.
    TCanFrame frame;
    frame.Id = 0x1ABCDE0;
    frame.Dlc = 2;
    frame.Data[0] = 0x01;
    frame.Data[1] = 0xA0;
    std::string out;
    slcan::AppendSendCommand(frame, out);
    frame.IsStandard = true;
    frame.Id = 0x7F;
    frame.IsRequest = true;
    // This appends to the same string, so the first command must stay intact. The frame still
    // holds 01 A0, but as a request it goes out as r, 07F and length 2 without data.
    slcan::AppendSendCommand(frame, out);
    EXPECT_EQ(out, "T01ABCDE0201A0\rr07F2\r");
}
