/*
 * Pins down the text forms of CAN frames: identifiers, data bytes and numbers, and the parsing of
 * typed hex back into bytes. The writers fill a caller's buffer and return the end of what they
 * wrote, so the tests build a string from the two pointers and rely on no terminator. The buffers
 * are sized by the module's own Max constants.
 */
#include "core/frame_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

struct IdCase {
    uint32_t Id;
    bool Standard;
    const char* Text;
};

// Padding is a minimum width, three digits for standard and eight for extended: 0xC0 gives "0C0",
// while 0x12345 marked standard keeps all five digits instead of being cut.
TEST(FrameText, IdDigitsFollowTheFormatAndKeepLargeValues) {
    const IdCase cases[] = {
        {0x0, true, "000"},
        {0x0C0, true, "0C0"},
        {0x7FF, true, "7FF"},
        {0x12345, true, "12345"},
        {0x7DF, false, "000007DF"},
        {0x1FFFFFFF, false, "1FFFFFFF"},
        {0xFFFFFFFF, true, "FFFFFFFF"},
        {0xFFFFFFFF, false, "FFFFFFFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frame_text::IdText(c.Id, c.Standard), c.Text) << c.Text;
        char buffer[frame_text::MaxIdChars];
        char* end = frame_text::WriteId(buffer, c.Id, c.Standard);
        EXPECT_EQ(std::string(buffer, end), c.Text);
    }
}

TEST(FrameText, PlainHexHasNoPadding) {
    char buffer[frame_text::MaxIdChars];
    auto text = [&](uint32_t value) {
        return std::string(buffer, frame_text::WriteHex(buffer, value));
    };
    EXPECT_EQ(text(0), "0");
    EXPECT_EQ(text(0x3E8), "3E8");
    EXPECT_EQ(text(0x10), "10");
    EXPECT_EQ(text(0xFFFFFFFF), "FFFFFFFF");
}

TEST(FrameText, DataAsGroupsPairsOrRequest) {
    TCanFrame f;
    f.Dlc = 2;
    f.Data = {0x11, 0x2A, 0xFF, 0, 0, 0, 0, 0};
    EXPECT_EQ(frame_text::DataText(f), "11 2A ");
    char packed[frame_text::MaxPackedDataChars];
    EXPECT_EQ(std::string(packed, frame_text::WritePackedData(packed, f.Data.data(), 3)), "112AFF");
    char joined[frame_text::MaxJoinedDataChars];
    EXPECT_EQ(std::string(joined, frame_text::WriteJoinedData(joined, f.Data.data(), 3)),
              "11 2A FF");
    EXPECT_EQ(std::string(joined, frame_text::WriteJoinedData(joined, f.Data.data(), 1)), "11");
    // Eight bytes take 16 digits and 7 separators, 23 characters, which must fill the buffer
    // exactly.
    EXPECT_EQ(frame_text::WriteJoinedData(joined, f.Data.data(), 8) - joined,
              static_cast<std::ptrdiff_t>(frame_text::MaxJoinedDataChars));
    f.Dlc = 12; // as received: more than eight shows eight
    EXPECT_EQ(frame_text::DataText(f), "11 2A FF 00 00 00 00 00 ");
    f.Dlc = -1;
    EXPECT_EQ(frame_text::DataText(f), "");
    // Dlc is still -1 here: a request shows its word whatever the length says.
    f.IsRequest = true;
    EXPECT_EQ(frame_text::DataText(f), "Request");
    // A length of 20 is held to eight bytes, as Data has no more to read.
    EXPECT_EQ(frame_text::SpacedDataText(f.Data.data(), 20).size(), frame_text::MaxSpacedDataChars);
}

TEST(FrameText, DecimalsAtTheirLimits) {
    char buffer[frame_text::MaxDecimalChars + 1];
    auto text = [&](char* end) { return std::string(buffer, end); };
    EXPECT_EQ(text(frame_text::WriteDecimal(buffer, 0)), "0");
    EXPECT_EQ(text(frame_text::WriteDecimal(buffer, UINT64_MAX)), "18446744073709551615");
    EXPECT_EQ(text(frame_text::WriteSignedDecimal(buffer, -3)), "-3");
    EXPECT_EQ(text(frame_text::WriteSignedDecimal(buffer, INT64_MIN)), "-9223372036854775808");
}

} // namespace

namespace {

TEST(FrameText, HexDigitValueOfEitherCaseAndNothingElse) {
    const std::string digits = "0123456789abcdefABCDEF";
    const int values[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                          11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (size_t i = 0; i < digits.size(); ++i)
        EXPECT_EQ(frame_text::HexDigitValue(digits[i]), values[i]) << digits[i];
    // The explicit length 9 keeps the final NUL in the string. The other characters include direct
    // neighbours of the valid ranges, such as "/" before "0" and ":" after "9".
    for (char c : std::string("gG/:@`x \0", 9))
        EXPECT_EQ(frame_text::HexDigitValue(c), -1) << static_cast<int>(c);
}

} // namespace

namespace {

TEST(FrameText, DataBytesAsTypedOrPasted) {
    struct TCase {
        const char* Text;
        bool Ok;
        std::vector<uint8_t> Bytes;
    };
    // Digits pair up from the left within a run and a separator ends the byte, so "123" gives 12
    // and 03 while "1 2 3" gives three bytes.
    const TCase cases[] = {
        {"11 22 33", true, {0x11, 0x22, 0x33}},
        {"112233", true, {0x11, 0x22, 0x33}},
        {" 0a\tFf,1\r\n", true, {0x0A, 0xFF, 0x01}},
        {"1 2 3", true, {0x01, 0x02, 0x03}},
        {"123", true, {0x12, 0x03}},
        {"", true, {}},
        {"0G", false, {}},
        {"11-22", false, {}},
        {"0x11", false, {}},
    };
    for (const TCase& c : cases) {
        // On failure the earlier content must stay and nothing may be added, not even the bytes
        // read before the bad character.
        std::vector<uint8_t> out = {0xEE}; // appended to
        EXPECT_EQ(frame_text::ReadDataBytes(c.Text, out), c.Ok) << c.Text;
        std::vector<uint8_t> expected = {0xEE};
        expected.insert(expected.end(), c.Bytes.begin(), c.Bytes.end());
        EXPECT_EQ(out, expected) << c.Text;
    }
}

} // namespace
