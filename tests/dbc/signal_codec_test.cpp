// Decoding frames into signal values and encoding them back: hand-worked frames for Intel and
// Motorola, signed and float signals, multiplexing, short and remote frames; random values
// that must come back within one step of resolution.
#include "dbc/dbc_reader.h"
#include "dbc/signal_codec.h"

#include "dbc_data_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace dbc;

namespace {

// Dlc is taken from the length of the list, so a list of three bytes makes a short frame. Data
// holds eight bytes, so the list must not be longer.
TCanFrame Frame(uint32_t id, bool extended, std::initializer_list<uint8_t> bytes) {
    TCanFrame f;
    f.Id = id;
    f.IsStandard = !extended;
    f.Dlc = static_cast<int32_t>(bytes.size());
    int i = 0;
    for (uint8_t b : bytes)
        f.Data[i++] = b;
    return f;
}

class Codec : public ::testing::Test {
protected:
    // The database is loaded anew for each test. A failed assertion here keeps the test body from
    // running, so the tests can use Result.Database without checking it again.
    void SetUp() override {
        Result = ReadDbcFile(DataDir + "/constructs.dbc");
        ASSERT_TRUE(Result.Ok());
    }
    // The format is part of the key: standard 100 and extended 100 are different messages. The
    // reference points into Result.Database, so Result must not be reloaded while it is in use.
    const TMessage& Message(uint32_t id, bool extended = false) {
        const TMessage* m = Result.Database->Find(id, extended);
        EXPECT_NE(m, nullptr);
        return *m;
    }
    // Decodes and returns the result of the signal `name`.
    TDecodedSignal Get(const TMessage& m, const TCanFrame& f, const char* name) {
        // DecodeFrame needs room for each signal of the message, even when only one is wanted.
        std::vector<TDecodedSignal> out(m.Signals.size());
        DecodeFrame(m, f, out);
        // Results stand in the order of m.Signals, so the signal's index there picks its result. A
        // negative index would turn into a huge one in the cast and make at() throw.
        return out.at(static_cast<std::size_t>(m.FindSignal(name)));
    }
    TLoadResult Result;
};

TEST_F(Codec, IntelAndMotorolaSignedAndScaled) {
    const TMessage& m = Message(100);
    // EngineSpeed 0x2710 (Intel), CoolantTemp 0x50, Gear the high nibble of byte 3
    // (Motorola), Torque byte 4 and the high nibble of byte 5 (Motorola, signed) = 0xFFE = -2.
    const TCanFrame f = Frame(100, false, {0x10, 0x27, 0x50, 0x30, 0xFF, 0xE0, 0, 0});
    std::vector<TDecodedSignal> out(m.Signals.size());
    // The return value is the number of signals present, here all four.
    EXPECT_EQ(DecodeFrame(m, f, out), 4);
    // Bytes 10 27, low byte first, are 0x2710 = 10000, and 10000 * 0.25 = 2500.
    EXPECT_EQ(out[0].Raw, 10000);
    EXPECT_DOUBLE_EQ(out[0].Physical, 2500.0);
    EXPECT_EQ(out[0].ValueText, nullptr);
    EXPECT_EQ(out[1].Raw, 80);
    EXPECT_DOUBLE_EQ(out[1].Physical, 40.0);
    EXPECT_EQ(out[2].Raw, 3);
    ASSERT_NE(out[2].ValueText, nullptr);
    EXPECT_EQ(*out[2].ValueText, "Drive");
    // Twelve bits of 0xFFE are 4094 unsigned; the sign bit is set, so the value is 4094 - 4096 =
    // -2.
    EXPECT_EQ(out[3].Raw, -2);
    EXPECT_DOUBLE_EQ(out[3].Physical, -1.0);
    for (const TDecodedSignal& r : out)
        EXPECT_EQ(r.State, ESignalState::Present);

    // 0xFF in a signed 8-bit signal is -1, and the offset of -40 makes it -41. A value with a text
    // still gets its physical value.
    const TDecodedSignal fault =
        Get(m, Frame(100, false, {0, 0, 0xFF, 0, 0, 0, 0, 0}), "CoolantTemp");
    EXPECT_EQ(fault.Raw, -1);
    EXPECT_DOUBLE_EQ(fault.Physical, -41.0);
    ASSERT_NE(fault.ValueText, nullptr);
    EXPECT_EQ(*fault.ValueText, "Sensor fault");
}

TEST_F(Codec, FloatSignal) {
    const TMessage& m = Message(0x18FEF1FE, true);
    // Bytes 00 00 80 BF, low byte first, are 0xBF800000, the single-precision pattern of -1.0. For
    // a float signal Raw keeps that bit pattern, not sign-extended, and only Physical holds the
    // number.
    const TDecodedSignal level =
        Get(m, Frame(0x18FEF1FE, true, {0x00, 0x00, 0x80, 0xBF, 0xE8, 0x03}), "Level");
    EXPECT_DOUBLE_EQ(level.Physical, -1.0);
    EXPECT_EQ(level.Raw, 0xBF800000);
    const TDecodedSignal ratio = Get(m, Frame(0x18FEF1FE, true, {0, 0, 0, 0, 0xE8, 0x03}), "Ratio");
    EXPECT_DOUBLE_EQ(ratio.Physical, 1.0);
}

TEST_F(Codec, ShortFrameDecodesWhatFitsAndRemoteFrameNothing) {
    const TMessage& m = Message(100);
    std::vector<TDecodedSignal> out(m.Signals.size());
    // Three bytes cover EngineSpeed (bytes 0 and 1) and CoolantTemp (byte 2). Torque, in bytes 4
    // and 5, is missing like Gear.
    TCanFrame f = Frame(100, false, {0x10, 0x27, 0x50});
    EXPECT_EQ(DecodeFrame(m, f, out), 2);
    EXPECT_EQ(out[0].State, ESignalState::Present);
    EXPECT_EQ(out[1].State, ESignalState::Present);
    EXPECT_EQ(out[2].State, ESignalState::Missing) << "Gear needs byte 3";
    EXPECT_EQ(out[3].State, ESignalState::Missing);

    f.Dlc = 200; // as a damaged frame may arrive: read as eight bytes
    EXPECT_EQ(DecodeFrame(m, f, out), 4);

    // A valid length again, so that the remote flag alone decides the outcome. The same results
    // vector is reused, which shows that states left as Present by the call before are reset to
    // Missing.
    f.Dlc = 8;
    f.IsRequest = true;
    EXPECT_EQ(DecodeFrame(m, f, out), 0);
    EXPECT_EQ(out[0].State, ESignalState::Missing);

    // One entry too few gives -1 rather than a partial decode. The frame is still a remote one, so
    // the size check wins over the 0 a remote frame returns.
    std::vector<TDecodedSignal> tooSmall(m.Signals.size() - 1);
    EXPECT_EQ(DecodeFrame(m, f, tooSmall), -1);
}

TEST_F(Codec, MultiplexerSelectsItsSignalsIncludingNested) {
    const TMessage& m = Message(200);
    // Lists the names of the signals present, in the order of m.Signals and separated by spaces,
    // so one string comparison checks both what was selected and what was not.
    auto states = [&](std::initializer_list<uint8_t> bytes) {
        std::vector<TDecodedSignal> out(m.Signals.size());
        DecodeFrame(m, Frame(200, false, bytes), out);
        std::string s;
        for (std::size_t i = 0; i < out.size(); ++i)
            if (out[i].State == ESignalState::Present)
                s += (s.empty() ? "" : " ") + m.Signals[i].Name;
        return s;
    };
    // Byte 0 is Page and selects what bytes 2 and 3 mean: Voltage on page 0, Current on page 1,
    // Sub and Deep on page 2. Counter has no selector and is present on every page tried here.
    EXPECT_EQ(states({0, 1, 0x10, 0x27, 0, 0, 0, 0}), "Page Counter Voltage");
    EXPECT_EQ(states({1, 1, 0x10, 0x27, 0, 0, 0, 0}), "Page Counter Current");
    // Deep hangs on Sub, which itself hangs on Page. Sub values 3 and 11 both select it and 4 does
    // not, so a selector may have more than one matching value.
    EXPECT_EQ(states({2, 1, 3, 9, 0, 0, 0, 0}), "Page Counter Sub Deep");
    EXPECT_EQ(states({2, 1, 11, 9, 0, 0, 0, 0}), "Page Counter Sub Deep");
    EXPECT_EQ(states({2, 1, 4, 9, 0, 0, 0, 0}), "Page Counter Sub");
    EXPECT_EQ(states({3, 1, 3, 9, 0, 0, 0, 0}), "Page Counter") << "Deep follows Sub, not Page";
    EXPECT_EQ(states({2, 1}), "Page Counter") << "Sub missing: Deep is not selected either";

    EXPECT_EQ(*Get(m, Frame(200, false, {1, 0, 0, 0, 0, 0, 0, 0}), "Page").ValueText, "Current");
    // Bytes F6 FF, low byte first, are 0xFFF6, which is -10 as a signed 16-bit value and reads as
    // -1.0.
    EXPECT_DOUBLE_EQ(Get(m, Frame(200, false, {1, 0, 0xF6, 0xFF, 0, 0, 0, 0}), "Current").Physical,
                     -1.0);
}

TEST_F(Codec, FrameDecoderLooksUpTheMessage) {
    TFrameDecoder decoder(*Result.Database);
    // The database has a standard message 100 but the frame is extended, so nothing matches: the
    // decoder returns null and leaves no results.
    EXPECT_EQ(decoder.Decode(Frame(100, true, {1, 2, 3, 4, 5, 6, 7, 8})), nullptr);
    EXPECT_TRUE(decoder.Results().empty());
    const TMessage* m = decoder.Decode(Frame(200, false, {0, 1, 0x10, 0x27, 0, 0, 0, 0}));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Name, "Muxed");
    // Results run parallel to the signals of the returned message. The size must hold before
    // FindSignal's index is used on them below.
    ASSERT_EQ(decoder.Results().size(), m->Signals.size());
    EXPECT_DOUBLE_EQ(decoder.Results()[m->FindSignal("Voltage")].Physical, 100.0);
}

TEST_F(Codec, EncodeRoundsAndClamps) {
    const TMessage& m = Message(100);
    const TSignal& speed = m.Signals[0]; // 16 bits unsigned, factor 0.25
    const TSignal& temp = m.Signals[1];  // 8 bits signed, offset -40
    // 0.3 / 0.25 = 1.2 rounds down to 1, and 0.4 / 0.25 = 1.6 rounds up to 2.
    EXPECT_EQ(PhysicalToRaw(speed, 0.3), 1u);
    EXPECT_EQ(PhysicalToRaw(speed, 0.4), 2u);
    EXPECT_EQ(PhysicalToRaw(speed, -5), 0u);
    // Converting a double that is NaN or beyond the integer's range is undefined in C++, so such
    // values have to be settled before the conversion: too large gives the maximum, NaN gives 0.
    EXPECT_EQ(PhysicalToRaw(speed, 1e30), 0xFFFFu);
    EXPECT_EQ(PhysicalToRaw(speed, NAN), 0u);
    EXPECT_EQ(PhysicalToRaw(temp, -41), 0xFFu) << "raw -1 as 8 bits";
    // -1000 + 40 = -960 is held to -128, which is 0x80 in 8 bits; 1000 + 40 = 1040 is held to 127,
    // which is 0x7F.
    EXPECT_EQ(PhysicalToRaw(temp, -1000), 0x80u);
    EXPECT_EQ(PhysicalToRaw(temp, 1000), 0x7Fu);

    TCanFrame f;
    // Values are given in the order of m.Signals; identifier, format and length come from the
    // message. The bytes are those decoded in the first test, so both directions are held to the
    // same frame.
    EncodeFrame(m, std::vector<double>{2500, 40, 3, -1}, f);
    EXPECT_EQ(f.Id, 100u);
    EXPECT_TRUE(f.IsStandard);
    EXPECT_EQ(f.Dlc, 8);
    EXPECT_EQ(f.Data, (std::array<uint8_t, 8>{0x10, 0x27, 0x50, 0x30, 0xFF, 0xE0, 0, 0}));
}

// Integer text read exactly for signals whose raw value is the physical one, held to the
// signal's bits; written back the same way.
TEST(CodecExactIntegers, TextToRawAndBack) {
    // After the @, 1 is Intel and 0 is Motorola; + is unsigned and - signed. S64 starts at bit 7
    // because a Motorola start bit names the most significant bit, here the top of byte 0.
    TLoadResult r = ReadDbcText("BO_ 1 Wide: 8 X\n"
                                " SG_ U64 : 0|64@1+ (1,0) [0|0] \"\" X\n"
                                "BO_ 2 WideSigned: 8 X\n"
                                " SG_ S64 : 7|64@0- (1,0) [0|0] \"\" X\n"
                                "BO_ 3 Narrow: 8 X\n"
                                " SG_ S8 : 0|8@1- (1,0) [0|0] \"\" X\n"
                                " SG_ U8 : 8|8@1+ (1,0) [0|0] \"\" X\n"
                                " SG_ Scaled : 16|8@1+ (2,0) [0|0] \"\" X\n",
                                "exact.dbc");
    ASSERT_TRUE(r.Ok()) << r.Errors[0].Text();
    const TMessage& wide = r.Database->Messages[0];
    const TMessage& wideSigned = r.Database->Messages[1];
    const TMessage& narrow = r.Database->Messages[2];
    const TSignal &u64 = wide.Signals[0], &s64 = wideSigned.Signals[0], &s8 = narrow.Signals[0],
                  &u8 = narrow.Signals[1];
    // Raw and physical agree only with factor 1 and offset 0; Scaled has factor 2.
    EXPECT_TRUE(RawIsPhysical(u64));
    EXPECT_FALSE(RawIsPhysical(narrow.Signals[2]));
    // Read is the expected return value. An integer that fits 64 bits but not the signal is
    // accepted and clamped, so "-200" in S8 becomes -128, or 0x80. Fractions, empty text and
    // hexadecimal are refused.
    struct TCase {
        const TSignal* Signal;
        const char* Text;
        bool Read;
        uint64_t Raw;
    } cases[] = {
        {&u64, "18446744073709551615", true, UINT64_MAX},
        {&u64, "+18446744073709551614", true, UINT64_MAX - 1},
        {&u64, "18446744073709551616", false, 0}, // beyond 64 bits: read as a number instead
        {&u64, "-5", true, 0},
        {&s64, "-9223372036854775807", true, 0x8000000000000001u},
        {&s64, "9223372036854775807", true, 0x7FFFFFFFFFFFFFFFu},
        {&s8, "-200", true, 0x80},
        {&s8, "300", true, 0x7F},
        {&u8, "256", true, 0xFF},
        {&u8, "1.5", false, 0},
        {&u8, "", false, 0},
        {&u8, "0x10", false, 0},
    };
    for (const TCase& c : cases) {
        // Starts at 0, so the refused cases also check that no other value was left in it.
        uint64_t raw = 0;
        EXPECT_EQ(IntegerTextToRaw(*c.Signal, c.Text, raw), c.Read) << c.Text;
        EXPECT_EQ(raw, c.Raw) << c.Text;
    }

    TCanFrame f;
    // Three entries suit the narrow message, the one with most signals; a larger vector than
    // needed is accepted.
    std::vector<TDecodedSignal> out(3);
    // The longest 64-bit integer takes 20 characters with its sign. The strings below are bounded
    // by what WriteRawValue returns, not by a terminator.
    char text[24];
    // A double has 53 bits of precision and would round this value to 2^64, so the test fails if
    // the raw path goes through one.
    EncodeRawFrame(wide, std::vector<uint64_t>{UINT64_MAX - 1}, f);
    EXPECT_EQ(f.Data, (std::array<uint8_t, 8>{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    DecodeFrame(wide, f, out);
    EXPECT_EQ(std::string(text, WriteRawValue(text, u64, out[0].Raw)), "18446744073709551614");
    // Motorola order puts the highest byte first, so 0x80 lands in byte 0 and 0x01 in byte 7. As a
    // signed number this is -2^63 + 1.
    EncodeRawFrame(wideSigned, std::vector<uint64_t>{0x8000000000000001u}, f);
    EXPECT_EQ(f.Data, (std::array<uint8_t, 8>{0x80, 0, 0, 0, 0, 0, 0, 0x01}));
    DecodeFrame(wideSigned, f, out);
    EXPECT_EQ(std::string(text, WriteRawValue(text, s64, out[0].Raw)), "-9223372036854775807");
    EncodeRawFrame(narrow, std::vector<uint64_t>{0x80, 0xFF, 3}, f);
    DecodeFrame(narrow, f, out);
    EXPECT_EQ(std::string(text, WriteRawValue(text, s8, out[0].Raw)), "-128");
    EXPECT_EQ(std::string(text, WriteRawValue(text, u8, out[1].Raw)), "255");
}

TEST_F(Codec, EncodeMultiplexedWritesOnlyTheSelectedPage) {
    const TMessage& m = Message(200);
    // Signals not set below stay 0, which gives the 0 of Counter in byte 1.
    std::vector<double> values(m.Signals.size(), 0);
    values[m.FindSignal("Page")] = 2;
    // Voltage lies in bytes 2 and 3, as Sub and Deep do, so writing it as well would spoil their
    // 11 and 77.
    values[m.FindSignal("Voltage")] = 655; // not on page 2: left out
    values[m.FindSignal("Sub")] = 11;
    values[m.FindSignal("Deep")] = 77;
    TCanFrame f;
    EncodeFrame(m, values, f);
    EXPECT_EQ(f.Data, (std::array<uint8_t, 8>{2, 0, 11, 77, 0, 0, 0, 0}));
}

// Random physical values in each signal's range, encoded and decoded again, come back within
// one step of resolution (the factor), for every message of both fixtures that has no
// overlapping signals on one page.
TEST(CodecRoundTrip, RandomValuesComeBackWithinOneStep) {
    // The fixed seed makes a failure repeatable.
    std::mt19937_64 rng(7);
    for (const char* file : {"/compare.dbc", "/constructs.dbc"}) {
        TLoadResult r = ReadDbcFile(DataDir + file);
        ASSERT_TRUE(r.Ok()) << file;
        for (const TMessage& m : r.Database->Messages) {
            if (m.Dlc == 0)
                continue;
            std::vector<TDecodedSignal> out(m.Signals.size());
            for (int round = 0; round < 300; ++round) {
                std::vector<double> values(m.Signals.size());
                for (std::size_t i = 0; i < values.size(); ++i) {
                    const TSignal& s = m.Signals[i];
                    // The file's range, within what the signal's bits can carry.
                    const double a = static_cast<double>(s.RawMinimum()) * s.Factor + s.Offset;
                    const double b = static_cast<double>(s.RawMaximum()) * s.Factor + s.Offset;
                    // A negative factor swaps the ends, so the smaller and larger of a and b are
                    // sorted out first. The distribution needs lo <= hi.
                    double lo = std::max(s.Minimum, std::min(a, b));
                    double hi = std::min(s.Maximum, std::max(a, b));
                    if (s.IsMultiplexer)
                        hi = std::min(hi, lo + 15); // pages that exist more often
                    values[i] = std::uniform_real_distribution<double>(lo, hi)(rng);
                    if (s.ValueType == EValueType::Float32)
                        values[i] = std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
                    // Near the top of the unsigned 64-bit range neighbouring doubles are 2048
                    // apart, so full-range values could not come back within a step. These
                    // narrower ranges replace the value drawn above.
                    if (s.ValueType == EValueType::Float64 || (s.Length == 64 && s.IsSigned))
                        values[i] = std::uniform_real_distribution<double>(-1e12, 1e12)(rng);
                    else if (s.Length == 64)
                        values[i] = std::uniform_real_distribution<double>(0, 2e12)(rng);
                }
                TCanFrame f;
                EncodeFrame(m, values, f);
                DecodeFrame(m, f, out);
                for (std::size_t i = 0; i < values.size(); ++i) {
                    const TSignal& s = m.Signals[i];
                    // Signals on pages the random selector did not choose were never written, so
                    // there is nothing to compare.
                    if (out[i].State != ESignalState::Present)
                        continue;
                    // Rounding to the nearest raw value costs at most half a step; the whole step
                    // leaves room for floating-point error. Floats have no fixed step, so their
                    // tolerance grows with the value.
                    double step = std::fabs(s.Factor);
                    if (s.ValueType == EValueType::Float32)
                        step = std::fabs(values[i]) * 1e-6;
                    else if (s.ValueType == EValueType::Float64 || s.Length == 64)
                        step = std::fabs(values[i]) * 1e-12 + std::fabs(s.Factor);
                    EXPECT_NEAR(out[i].Physical, values[i], step)
                        << m.Name << "." << s.Name << " round " << round;
                }
            }
        }
    }
}

} // namespace
