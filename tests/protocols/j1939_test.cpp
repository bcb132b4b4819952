// J1939: identifier fields, address claims and the transport protocol's reassembly.
#include "protocols/j1939.h"
#include "protocols/j1939_claims.h"

#include "can_frames.h"

#include <gtest/gtest.h>

#include <vector>

using namespace protocols;
using namespace protocols::j1939;

namespace {

// The first false marks a 29-bit identifier, the only kind J1939 uses.
TCanFrame Ext(uint32_t id, std::initializer_list<uint8_t> data, uint32_t tick) {
    return MakeFrame(id, false, false, data, tick);
}

// Builds a connection management frame. Its first data byte is the control code and its last three
// name the PGN being carried, low byte first: EB FE 00 is 0xFEEB = 65259.
TCanFrame Cm(uint8_t source, uint8_t destination, std::initializer_list<uint8_t> data,
             uint32_t tick) {
    return Ext(MakeId(7, PgnTransportControl, source, destination), data, tick);
}

// The payload is fill + 1 to fill + 7, so with a different fill for each packet a byte in the
// result tells which packet and which place it came from.
TCanFrame Dt(uint8_t source, uint8_t destination, uint8_t sequence, uint8_t fill, uint32_t tick) {
    TCanFrame f = Ext(MakeId(7, PgnTransportData, source, destination), {}, tick);
    f.Dlc = 8;
    f.Data[0] = sequence;
    for (int i = 1; i < 8; ++i)
        f.Data[i] = static_cast<uint8_t>(fill + i);
    return f;
}

} // namespace

// Below 240 the second byte of the identifier makes it PDU1: the third byte is then the
// destination and is zero in the PGN. So 0x18EA00F9 is PGN 0xEA00 to address 0. From 240 on, the
// third byte belongs to the PGN, as in 0x18FEF100 with 0xFEF1, and the destination is reported as
// 0xFF. The two data page bits lie above, which makes 0x03FEDCBA PGN 0x3FEDC.
TEST(J1939Id, FieldsOfPdu1AndPdu2Identifiers) {
    struct TCase {
        uint32_t Id;
        uint8_t Priority;
        uint32_t Pgn;
        uint8_t Source;
        uint8_t Destination;
        bool Pdu1;
    };
    const TCase cases[] = {
        {0x0CF00400, 3, 61444, 0x00, 0xFF, false},  // EEC1 from the engine
        {0x18FEF100, 6, 65265, 0x00, 0xFF, false},  // CCVS
        {0x18EA00F9, 6, 59904, 0xF9, 0x00, true},   // request to address 0
        {0x18EF1234, 6, 61184, 0x34, 0x12, true},   // proprietary A
        {0x1CECFF00, 7, 60416, 0x00, 0xFF, true},   // TP.CM to all
        {0x1DEF0102, 7, 126720, 0x02, 0x01, true},  // data page 1
        {0x03FEDCBA, 0, 261852, 0xBA, 0xFF, false}, // extended data page and data page
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Id);
        const TId id = DecodeId(c.Id);
        EXPECT_EQ(id.Priority, c.Priority);
        EXPECT_EQ(id.Pgn, c.Pgn);
        EXPECT_EQ(id.Source, c.Source);
        EXPECT_EQ(id.Destination, c.Destination);
        EXPECT_EQ(id.IsPdu1, c.Pdu1);
        // Building the identifier from its fields must give back the same number. For PDU2 the
        // destination 0xFF has to be left out, since its place is taken by the low byte of the
        // PGN.
        EXPECT_EQ(MakeId(c.Priority, c.Pgn, c.Source, c.Destination), c.Id);
    }
    EXPECT_STREQ(PgnName(61444), "EEC1");
    EXPECT_STREQ(PgnName(60928), "Address Claimed");
    // An unnamed PGN gives null, so callers must test before printing.
    EXPECT_EQ(PgnName(61184), nullptr);
}

TEST(J1939AddressClaim, NameFieldsAndTheBookOfClaims) {
    // Identity 0x12345, manufacturer 0x123, ECU 2, function instance 3, function 0 (Engine),
    // vehicle system 5, instance 1, industry group 1, arbitrary address capable.
    const uint64_t raw = 0x12345ull | (0x123ull << 21) | (2ull << 32) | (3ull << 35) |
                         (0ull << 40) | (5ull << 49) | (1ull << 56) | (1ull << 60) | (1ull << 63);
    TCanFrame claim = Ext(MakeId(6, PgnAddressClaimed, 0x00, GlobalAddress), {}, 0);
    claim.Dlc = 8;
    // The NAME travels with its lowest byte first, so byte 0 holds bits 0 to 7.
    for (int i = 0; i < 8; ++i)
        claim.Data[i] = static_cast<uint8_t>(raw >> (8 * i));

    // The fields do not follow byte borders: the identity takes 21 bits and the manufacturer code
    // the 11 above it. Bit 48 is reserved, which is why the vehicle system starts at 49 and not
    // directly after the function.
    const TName name = DecodeName(claim.Data.data());
    EXPECT_EQ(name.Raw, raw);
    EXPECT_EQ(name.IdentityNumber, 0x12345u);
    EXPECT_EQ(name.ManufacturerCode, 0x123);
    EXPECT_EQ(name.EcuInstance, 2);
    EXPECT_EQ(name.FunctionInstance, 3);
    EXPECT_EQ(name.Function, 0);
    EXPECT_EQ(name.VehicleSystem, 5);
    EXPECT_EQ(name.VehicleSystemInstance, 1);
    EXPECT_EQ(name.IndustryGroup, 1);
    EXPECT_TRUE(name.ArbitraryAddressCapable);
    EXPECT_NE(NameText(name).find("function 0 (Engine)"), std::string::npos);

    TAddressBook book;
    // The address comes from the source field of the identifier, not from the data, so the same
    // frame can be sent again below from other addresses.
    ASSERT_TRUE(NoteAddressClaim(claim, book));
    ASSERT_NE(book.Find(0x00), nullptr);
    EXPECT_EQ(book.Find(0x00)->Raw, raw);
    // The same NAME moving to another address leaves the old one free.
    claim.Id = MakeId(6, PgnAddressClaimed, 0x80, GlobalAddress);
    ASSERT_TRUE(NoteAddressClaim(claim, book));
    // One NAME holds one address at a time. Without removing the old entry, frames from 0x00 would
    // still be credited to a unit that has moved away.
    EXPECT_EQ(book.Find(0x00), nullptr);
    EXPECT_NE(book.Find(0x80), nullptr);
    // "Cannot claim" (254) and frames of other PGNs change nothing.
    claim.Id = MakeId(6, PgnAddressClaimed, NullAddress, GlobalAddress);
    NoteAddressClaim(claim, book);
    // 254 is the shared address of units that have none, so no single NAME may be entered for it.
    EXPECT_EQ(book.Find(NullAddress), nullptr);
    EXPECT_FALSE(NoteAddressClaim(Ext(0x0CF00400, {1, 2, 3, 4, 5, 6, 7, 8}, 0), book));
}

TEST(J1939Transport, BroadcastAndConnectionMessagesComeOutWhole) {
    TTransport transport;
    std::vector<TProtocolMessage> out;
    // BAM of 20 bytes (3 packets) of PGN 65259 from address 0x31.
    EXPECT_TRUE(
        transport.Feed(Cm(0x31, GlobalAddress, {32, 20, 0, 3, 0xFF, 0xEB, 0xFE, 0x00}, 0), out));
    // Three packets carry 21 bytes, but 20 were announced, so the last byte of packet 3 is padding
    // and is cut off.
    transport.Feed(Dt(0x31, GlobalAddress, 1, 0x10, 50), out);
    transport.Feed(Dt(0x31, GlobalAddress, 2, 0x20, 100), out);
    EXPECT_TRUE(out.empty());
    transport.Feed(Dt(0x31, GlobalAddress, 3, 0x30, 150), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Status, EMessageStatus::Complete);
    EXPECT_EQ(out[0].Pgn, 65259u);
    EXPECT_EQ(out[0].Source, 0x31);
    EXPECT_EQ(out[0].Destination, GlobalAddress);
    EXPECT_EQ(out[0].StartTime, 0u);
    EXPECT_EQ(out[0].EndTime, 150u);
    ASSERT_EQ(out[0].Data.size(), 20u);
    // Position 0 is the first byte of packet 1, 7 the first of packet 2, and 19 the sixth of
    // packet 3 (0x30 + 6).
    EXPECT_EQ(out[0].Data[0], 0x11);
    EXPECT_EQ(out[0].Data[7], 0x21);
    EXPECT_EQ(out[0].Data[19], 0x36);

    // RTS/CTS from 0x00 to 0xF9 of 10 bytes (2 packets), PGN 65226 (DM1).
    out.clear();
    transport.Feed(Cm(0x00, 0xF9, {16, 10, 0, 2, 2, 0xCA, 0xFE, 0x00}, 1000), out);
    // The receiver's clearance runs from 0xF9 to 0x00, against the direction of the data, and must
    // neither open a session of its own nor end the running one.
    transport.Feed(Cm(0xF9, 0x00, {17, 2, 1, 0xFF, 0xFF, 0xCA, 0xFE, 0x00}, 1010), out);
    transport.Feed(Dt(0x00, 0xF9, 1, 0x40, 1020), out);
    transport.Feed(Dt(0x00, 0xF9, 2, 0x50, 1030), out);
    // The acknowledgement follows the last data packet. Together they may yield only one message
    // and must leave no session open.
    transport.Feed(Cm(0xF9, 0x00, {19, 10, 0, 2, 0xFF, 0xCA, 0xFE, 0x00}, 1040), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Status, EMessageStatus::Complete);
    EXPECT_EQ(out[0].Pgn, 65226u);
    EXPECT_EQ(out[0].Destination, 0xF9);
    EXPECT_EQ(out[0].Data.size(), 10u);
    EXPECT_EQ(transport.OpenSessions(), 0u);
}

TEST(J1939Transport, AbortsSequenceErrorsAndTimeOutsAreSaid) {
    struct TCase {
        const char* What;
        std::vector<TCanFrame> Frames;
        uint32_t ExpireAt;
        EMessageStatus Status;
        const char* Problem;
        std::size_t Bytes;
    };
    // Both announcements are made at tick 0: a broadcast of 20 bytes in 3 packets and a request to
    // send 10 bytes in 2 packets.
    const TCanFrame bam = Cm(0x31, GlobalAddress, {32, 20, 0, 3, 0xFF, 0xEB, 0xFE, 0x00}, 0);
    const TCanFrame rts = Cm(0x00, 0xF9, {16, 10, 0, 2, 2, 0xCA, 0xFE, 0x00}, 0);
    // Bytes is what had arrived before the end: 7 for one packet, 0 when the abort came before the
    // first. The abort is sent by the receiver, so its addresses are swapped against the session
    // it ends, and its second byte, 3, selects the reason in the text. In the last case the
    // repeated announcement opens a new session, which is not reported because it has not ended.
    const TCase cases[] = {
        {"abort by the receiver",
         {rts, Cm(0xF9, 0x00, {255, 3, 0xFF, 0xFF, 0xFF, 0xCA, 0xFE, 0x00}, 10)},
         0,
         EMessageStatus::Aborted,
         "connection abort: a timeout occurred",
         0},
        {"a packet left out",
         {bam, Dt(0x31, GlobalAddress, 1, 0, 10), Dt(0x31, GlobalAddress, 3, 0, 20)},
         0,
         EMessageStatus::SequenceError,
         "data packet 3 where 2 was due",
         7},
        {"the sender goes quiet",
         {bam, Dt(0x31, GlobalAddress, 1, 0, 10)},
         761,
         EMessageStatus::TimedOut,
         "no data packet 2 within 750 ms",
         7},
        {"a new announcement",
         {bam, Dt(0x31, GlobalAddress, 1, 0, 10), bam},
         0,
         EMessageStatus::Aborted,
         "a new announcement came before the end",
         7},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TTransport transport;
        std::vector<TProtocolMessage> out;
        for (const TCanFrame& f : c.Frames)
            transport.Feed(f, out);
        // The last packet came at tick 10, so the 750 ms run out at 760. The check at 759 must
        // find the session alive and the one at 761 must end it; the exact limit is left open.
        if (c.ExpireAt != 0) {
            transport.Expire(c.ExpireAt - 2, out);
            EXPECT_TRUE(out.empty()) << "ended before its time";
            transport.Expire(c.ExpireAt, out);
        }
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].Status, c.Status);
        EXPECT_EQ(out[0].Problem, c.Problem);
        // A message that failed still hands over the bytes received so far.
        EXPECT_EQ(out[0].Data.size(), c.Bytes);
    }
}

// The transport protocol carries 9 to 1785 bytes: up to 8 fit into a plain frame, and 255 packets
// of 7 make 1785. Anything outside is ignored without a message, since no session was opened that
// could fail.
TEST(J1939Transport, DamagedAnnouncementsOpenNothing) {
    TTransport transport;
    std::vector<TProtocolMessage> out;
    transport.Feed(Cm(0x31, GlobalAddress, {32, 8, 0, 2, 0xFF, 0xEB, 0xFE, 0}, 0), out); // 8 bytes
    transport.Feed(Cm(0x31, 0x01, {16, 0xFA, 0x06, 0xFF, 0xFF, 0xEB, 0xFE, 0}, 0), out); // 1786
    transport.Feed(Cm(0x31, 0x02, {16, 20, 0}, 0), out);   // too short a frame
    transport.Feed(Dt(0x40, GlobalAddress, 1, 0, 0), out); // data without an announcement
    EXPECT_EQ(transport.OpenSessions(), 0u);
    EXPECT_TRUE(out.empty());
}

namespace {

// The identity is written to byte 0, where IdentityNumber reads it, and again to byte 5, the
// function. Two claims with different identities are thus different NAMEs. The 0x80 at the end
// sets the top bit, arbitrary address capable.
TCanFrame ClaimOf(uint8_t address, uint8_t identity) {
    return Ext(MakeId(6, PgnAddressClaimed, address, GlobalAddress),
               {identity, 0, 0, 0, 0, identity, 0, 0x80}, 0);
}

// The identity of the NAME holding `address` at frame `number`, 0 for none.
uint32_t HolderAt(TClaimHistory& history, int64_t number, uint8_t address) {
    // No book yet and no holder in the book both give 0, so the tests number their identities from
    // 1.
    const TAddressBook* book = history.BookAt(number);
    const TName* name = book ? book->Find(address) : nullptr;
    return name ? name->IdentityNumber : 0;
}

} // namespace

// The claims in effect at a frame are those of the frames up to it, asked for in any order.
TEST(J1939ClaimHistory, TheBookAtAFrameHoldsTheClaimsMadeUpToIt) {
    TClaimHistory history;
    // The result tells whether the frame was an address claim, not whether it changed anything:
    // the repeated claim at 20 also gives true.
    EXPECT_FALSE(history.Note(1, Ext(0x0CF00400, {1, 2, 3, 4, 5, 6, 7, 8}, 0)));
    EXPECT_TRUE(history.Note(10, ClaimOf(0x00, 1)));
    EXPECT_TRUE(history.Note(20, ClaimOf(0x00, 1))); // again: no change
    EXPECT_TRUE(history.Note(30, ClaimOf(0x03, 2)));
    EXPECT_TRUE(history.Note(40, ClaimOf(0x05, 1))); // NAME 1 moves from 00 to 05
    // Three claims changed the book, those at 10, 30 and 40; the repetition at 20 adds no
    // generation.
    EXPECT_EQ(history.Generations(), 3u);
    // Before the first claim there is no book at all, which differs from an empty one.
    EXPECT_EQ(history.BookAt(9), nullptr);
    const struct {
        int64_t Number;
        uint32_t At00, At03, At05;
    } cases[] = {{10, 1, 0, 0}, {35, 1, 2, 0}, {100, 0, 2, 1}, {29, 1, 0, 0},
                 {40, 0, 2, 1}, {30, 1, 2, 0}, {15, 1, 0, 0}};
    // The numbers jump back and forth on purpose, so an answer may not depend on the question
    // before it. 29 and 30 lie on either side of a claim and show that a claim already counts at
    // its own frame.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Number);
        EXPECT_EQ(HolderAt(history, c.Number, 0x00), c.At00);
        EXPECT_EQ(HolderAt(history, c.Number, 0x03), c.At03);
        EXPECT_EQ(HolderAt(history, c.Number, 0x05), c.At05);
    }
    history.Clear();
    EXPECT_EQ(history.BookAt(100), nullptr);
}

// A history at its bound folds its oldest changes into where it starts: the recent frames
// keep their claims exactly.
TEST(J1939ClaimHistory, ManyChangesAreFoldedKeepingTheRecentOnes) {
    // Frame n is claimed by identity 1 + n % 2, so even frames belong to 1 and odd ones to 2, and
    // the right holder can be computed for any frame. Going 100 changes beyond the bound forces
    // folding.
    TClaimHistory history;
    // Two NAMEs trading address 00 on every frame: each claim is a change.
    const int64_t total = static_cast<int64_t>(TClaimHistory::MaxChanges) + 100;
    for (int64_t n = 0; n < total; ++n)
        history.Note(n, ClaimOf(0x00, static_cast<uint8_t>(1 + n % 2)));
    // The bound is what keeps memory limited when two units fight over one address in a long
    // recording.
    EXPECT_LE(history.Generations(), TClaimHistory::MaxChanges);
    // Neighbouring frames have different holders, so a history that was off by a single frame
    // after folding would fail here.
    for (const int64_t n : {total - 1, total - 2, total - 50, total - 51})
        EXPECT_EQ(HolderAt(history, n, 0x00), static_cast<uint32_t>(1 + n % 2)) << n;
    // Frames before the changes kept show a book, never nothing.
    EXPECT_NE(history.BookAt(0), nullptr);
}
