// ISO-TP: the frame kinds, the identifiers that carry it, and reassembly with its failures.
#include "protocols/isotp.h"

#include "can_frames.h"

#include <gtest/gtest.h>

#include <vector>

using namespace protocols;
using namespace protocols::isotp;

// The high half of the first byte after the offset gives the kind. A malformed frame decodes to
// None, so callers need only test the kind before using the rest.
TEST(IsoTpFrame, KindsLengthsAndFlowControlFields) {
    struct TCase {
        std::vector<uint8_t> Data;
        int Offset;
        EFrameKind Kind;
        uint32_t Length;
        int PayloadOffset;
        int PayloadLength;
    };
    // For 0x10 0x14 the length is the low 12 bits, 0x014 = 20, and six payload bytes follow. When
    // those 12 bits are zero, the next four bytes hold the length: 00 00 10 00 is 4096, which
    // leaves room for two payload bytes from offset 6. Consecutive frames carry no length of their
    // own and report 0.
    const TCase cases[] = {
        {{0x02, 0x10, 0x03}, 0, EFrameKind::Single, 2, 1, 2},
        {{0x07, 1, 2, 3, 4, 5, 6, 7}, 0, EFrameKind::Single, 7, 1, 7},
        {{0x05, 1, 2, 3}, 0, EFrameKind::None, 0, 0, 0}, // longer than its frame
        {{0x00, 1, 2}, 0, EFrameKind::None, 0, 0, 0},    // zero length
        {{0x10, 0x14, 0x62, 0xF1, 0x90, 'W', 'D', 'B'}, 0, EFrameKind::First, 20, 2, 6},
        {{0x10, 0x07, 1, 2, 3, 4, 5, 6}, 0, EFrameKind::None, 0, 0, 0}, // fits a single frame
        {{0x10, 0x00, 0x00, 0x00, 0x10, 0x00, 1, 2}, 0, EFrameKind::First, 4096, 6, 2},
        {{0x21, 1, 2, 3, 4, 5, 6, 7}, 0, EFrameKind::Consecutive, 0, 1, 7},
        {{0x30, 0x08, 0x14}, 0, EFrameKind::FlowControl, 0, 0, 0},
        {{0x33, 0, 0}, 0, EFrameKind::None, 0, 0, 0},                     // reserved flow status
        {{0xF1, 0x03, 0x22, 0xF1, 0x90}, 1, EFrameKind::Single, 3, 2, 3}, // extended addressing
        {{0x40, 1, 2}, 0, EFrameKind::None, 0, 0, 0},
        {{}, 0, EFrameKind::None, 0, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Data));
        const TFrame f = DecodeFrame(c.Data.data(), static_cast<int>(c.Data.size()), c.Offset);
        EXPECT_EQ(f.Kind, c.Kind);
        // The remaining fields have no meaning for a frame that was not recognised.
        if (f.Kind == EFrameKind::None)
            continue;
        EXPECT_EQ(f.Length, c.Length);
        EXPECT_EQ(f.PayloadOffset, c.PayloadOffset);
        EXPECT_EQ(f.PayloadLength, c.PayloadLength);
    }
    // The temporary vector lives until the end of this statement, so its pointer is valid
    // throughout the call.
    const TFrame fc = DecodeFrame(std::vector<uint8_t>{0x31, 0x04, 0xF3}.data(), 3, 0);
    EXPECT_EQ(fc.FlowStatus, 1);
    EXPECT_EQ(fc.BlockSize, 4);
    EXPECT_EQ(fc.SeparationTime, 0xF3);
    // 0xF1 to 0xF9 count in steps of 100 microseconds and values up to 0x7F in milliseconds. A
    // reserved value such as 0x90 is taken as the longest time, 127 ms.
    EXPECT_EQ(SeparationTimeMicros(0xF3), 300u);
    EXPECT_EQ(SeparationTimeMicros(20), 20000u);
    EXPECT_EQ(SeparationTimeMicros(0x90), 127000u);
}

// The last argument tells 11-bit identifiers from 29-bit ones, and the same number in the other
// width has no role. 0x7E0 to 0x7E7 ask and 0x7E8 to 0x7EF answer, so 0x7F0 lies just outside.
TEST(IsoTpSettings, TheDefaultIdentifiers) {
    const TSettings s = TSettings::Defaults();
    EXPECT_EQ(RoleOf(s, 0x7DF, true), ERole::Functional);
    EXPECT_EQ(RoleOf(s, 0x7E0, true), ERole::Request);
    EXPECT_EQ(RoleOf(s, 0x7E7, true), ERole::Request);
    EXPECT_EQ(RoleOf(s, 0x7E8, true), ERole::Response);
    EXPECT_EQ(RoleOf(s, 0x7EF, true), ERole::Response);
    EXPECT_EQ(RoleOf(s, 0x7F0, true), ERole::None);
    EXPECT_EQ(RoleOf(s, 0x7E0, false), ERole::None);
    EXPECT_EQ(RoleOf(s, 0x18DA10F1, false), ERole::Request);
    EXPECT_EQ(RoleOf(s, 0x18DB33F1, false), ERole::Functional);
    EXPECT_EQ(RoleOf(s, 0x18DA10F1, true), ERole::None);
    EXPECT_EQ(RoleOf(s, 0x0CF00400, false), ERole::None);
}

TEST(IsoTpReassembler, AMessageOverSeveralFramesAndASingleFrame) {
    TReassembler r;
    std::vector<TProtocolMessage> out;
    TFrame f;
    // The result says whether the identifier carries ISO-TP at all; a finished message is told
    // only through out.
    EXPECT_TRUE(r.Feed(MakeFrame(0x7E0, true, false, {0x03, 0x22, 0xF1, 0x90}, 0), f, out));
    EXPECT_EQ(f.Kind, EFrameKind::Single);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Data, (std::vector<uint8_t>{0x22, 0xF1, 0x90}));
    EXPECT_EQ(out[0].Id, 0x7E0u);

    // Feed appends to out and does not empty it, so the caller clears it between messages.
    out.clear();
    // Announces 20 bytes and brings 6; the two consecutive frames bring 7 each, which makes
    // exactly 20.
    r.Feed(MakeFrame(0x7E8, true, false, {0x10, 0x14, 0x62, 0xF1, 0x90, 'W', 'D', 'B'}, 10), f,
           out);
    EXPECT_EQ(f.Kind, EFrameKind::First);
    // The flow control comes from the other side on its own identifier and must not disturb the
    // message being received on 0x7E8.
    r.Feed(MakeFrame(0x7E0, true, false, {0x30, 0, 0}, 11), f, out);
    EXPECT_EQ(f.Kind, EFrameKind::FlowControl);
    r.Feed(MakeFrame(0x7E8, true, false, {0x21, '1', '2', '3', '4', '5', '6', '7'}, 12), f, out);
    EXPECT_TRUE(out.empty());
    r.Feed(MakeFrame(0x7E8, true, false, {0x22, '8', '9', '0', '1', '2', '3', '4'}, 13), f, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Status, EMessageStatus::Complete);
    EXPECT_EQ(out[0].ExpectedLength, 20u);
    // The times are the ticks of the first and the last frame of the message, not of the flow
    // control between them.
    EXPECT_EQ(out[0].StartTime, 10u);
    EXPECT_EQ(out[0].EndTime, 13u);
    // Skips the three bytes 62 F1 90 in front of the text.
    const std::string text(out[0].Data.begin() + 3, out[0].Data.end());
    EXPECT_EQ(text, "WDB12345678901234");
}

TEST(IsoTpReassembler, SequenceWrapsAfterFifteen) {
    TReassembler r;
    std::vector<TProtocolMessage> out;
    TFrame f;
    // 6 + 16 * 7 = 118 bytes: sequence numbers 1..15, then 0.
    r.Feed(MakeFrame(0x7E8, true, false, {0x10, 118, 0, 1, 2, 3, 4, 5}, 0), f, out);
    for (int i = 1; i <= 16; ++i) {
        TCanFrame c = MakeFrame(0x7E8, true, false, {}, static_cast<uint32_t>(i));
        c.Dlc = 8;
        // The sequence number has four bits, so frame 16 is sent as 0x20 again.
        c.Data[0] = static_cast<uint8_t>(0x20 | (i & 0x0F));
        // Each byte holds its own position in the message: frame 1 starts at 6 and frame 16 ends
        // at 6 + 15 * 7 + 6 = 117. A lost or swapped frame would show in the comparison below.
        for (int b = 1; b < 8; ++b)
            c.Data[b] = static_cast<uint8_t>(6 + (i - 1) * 7 + b - 1);
        r.Feed(c, f, out);
    }
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].Data.size(), 118u);
    for (std::size_t i = 0; i < 118; ++i)
        EXPECT_EQ(out[0].Data[i], i);
}

// Each case ends exactly one message early. When a second first frame arrives, only the
// interrupted message is reported, as the new one is still open.
TEST(IsoTpReassembler, FailuresAreSaid) {
    struct TCase {
        const char* What;
        std::vector<TCanFrame> Frames;
        uint32_t ExpireAt;
        EMessageStatus Status;
        const char* Problem;
    };
    const TCanFrame first = MakeFrame(0x7E8, true, false, {0x10, 20, 1, 2, 3, 4, 5, 6}, 0);
    const TCase cases[] = {
        {"a consecutive frame left out",
         {first, MakeFrame(0x7E8, true, false, {0x22, 1, 2, 3, 4, 5, 6, 7}, 5)},
         0,
         EMessageStatus::SequenceError,
         "consecutive frame 2 where 1 was due"},
        {"no consecutive frame",
         {first},
         1001,
         EMessageStatus::TimedOut,
         "no consecutive frame within 1000 ms"},
        {"a new first frame",
         {first, first},
         0,
         EMessageStatus::Aborted,
         "a new message started before the end"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TReassembler r;
        std::vector<TProtocolMessage> out;
        TFrame f;
        for (const TCanFrame& frame : c.Frames)
            r.Feed(frame, f, out);
        // 0 means the case does not depend on time. Otherwise the session, last fed at tick 0,
        // must survive 1000 and end at 1001: the limit itself still counts as in time.
        if (c.ExpireAt != 0) {
            r.Expire(c.ExpireAt - 1, out);
            EXPECT_TRUE(out.empty());
            r.Expire(c.ExpireAt, out);
        }
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].Status, c.Status);
        EXPECT_EQ(out[0].Problem, c.Problem);
        EXPECT_EQ(out[0].ExpectedLength, 20u);
    }
}

// The first data byte is the target address and the frame kind follows it, so a first frame has
// room for only five payload bytes. Sessions must be kept by identifier and target together, or
// the second first frame would abort the message to 0x10.
TEST(IsoTpReassembler, ExtendedAddressingKeepsOneSessionPerTarget) {
    TSettings s = TSettings::Defaults();
    s.ExtendedAddressing = true;
    s.Pairs.push_back({0x6F1, 0x6F2, true});
    TReassembler r(s);
    std::vector<TProtocolMessage> out;
    TFrame f;
    // Two targets (0x10 and 0x20) interleave their messages on one identifier.
    r.Feed(MakeFrame(0x6F1, true, false, {0x10, 0x10, 9, 1, 2, 3, 4, 5}, 0), f, out);
    r.Feed(MakeFrame(0x6F1, true, false, {0x20, 0x10, 8, 9, 8, 7, 6, 5}, 1), f, out);
    // Four bytes are still due out of nine, so the two trailing zeros are padding and must not
    // reach the message.
    r.Feed(MakeFrame(0x6F1, true, false, {0x10, 0x21, 6, 7, 8, 9, 0, 0}, 2), f, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Destination, 0x10);
    EXPECT_EQ(out[0].Data, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    r.Feed(MakeFrame(0x6F1, true, false, {0x20, 0x21, 4, 3, 2}, 3), f, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].Destination, 0x20);
    EXPECT_EQ(out[1].Data, (std::vector<uint8_t>{9, 8, 7, 6, 5, 4, 3, 2}));
    // An identifier outside the settings carries no ISO-TP.
    EXPECT_FALSE(r.Feed(MakeFrame(0x123, true, false, {0x10, 0x02, 1}, 4), f, out));
}

// The lengths sit at the edges: 7 is the last single frame, 13 fills one consecutive frame and 14
// needs another. 111 = 6 + 15 * 7 uses sequence numbers up to 15, and 112 is the first to wrap to
// 0. 4095 is the most that 12 bits can announce.
TEST(IsoTpSegment, WhatTheReassemblerPutsBackTogether) {
    for (std::size_t length : {1u, 7u, 8u, 13u, 14u, 111u, 112u, 113u, 4095u}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> payload(length);
        for (std::size_t i = 0; i < length; ++i)
            payload[i] = static_cast<uint8_t>(i * 7 + 1);
        const std::vector<TCanFrame> frames = Segment(0x7E0, true, payload);
        // The first frame takes 6 bytes and the rest is divided by 7, rounded up; the + 6 does the
        // rounding. For 14 bytes this is 1 + 14 / 7 = 3 frames.
        ASSERT_EQ(frames.size(), length <= 7 ? 1u : 1 + (length - 6 + 6) / 7);
        TReassembler r;
        std::vector<TProtocolMessage> out;
        TFrame f;
        for (const TCanFrame& frame : frames) {
            // Short frames are padded to 8 bytes, so the reassembler must cut the message by its
            // announced length.
            EXPECT_EQ(frame.Dlc, 8);
            r.Feed(frame, f, out);
        }
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].Status, EMessageStatus::Complete);
        EXPECT_EQ(out[0].Data, payload);
    }
    EXPECT_TRUE(Segment(0x7E0, true, {}).empty());
    // Segment refuses a message beyond 4095 bytes, although DecodeFrame also reads the longer form
    // of the length.
    EXPECT_TRUE(Segment(0x7E0, true, std::vector<uint8_t>(4096)).empty());
    const TCanFrame fc = FlowControlFrame(0x7E0, true, 8, 20);
    EXPECT_EQ(DecodeFrame(fc.Data.data(), fc.Dlc, 0).Kind, EFrameKind::FlowControl);
}
