// The simulator's J1939 traffic read by the project's decoders: the address claims name the
// nodes, the BAM carries the vehicle identification whole, the parameter groups come at
// their periods.
#include "protocols/frame_decoder.h"
#include "tools/sim_protocols.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace protocols;

TEST(SimJ1939Traffic, ClaimsTransportAndPeriodicGroupsDecode) {
    TSimJ1939Traffic traffic;
    TFrameDecoder decoder;
    std::vector<TProtocolMessage> messages;
    std::map<uint32_t, int> perPgn;
    uint64_t now = 0;
    while (now <= 5000) {
        TCanFrame frame;
        uint64_t wake = 0;
        if (!traffic.Next(now, frame, wake)) {
            ASSERT_GT(wake, now);
            now = wake;
            continue;
        }
        frame.TimeStamp = static_cast<uint32_t>(now);
        const TFrameDecode d = decoder.Feed(frame, messages);
        ASSERT_TRUE(d.HasJ1939);
        ++perPgn[d.J1939.Pgn];
    }
    const j1939::TAddressBook& book = decoder.Addresses();
    ASSERT_NE(book.Find(0x00), nullptr);
    EXPECT_EQ(book.Find(0x00)->Function, 0); // engine
    ASSERT_NE(book.Find(0x03), nullptr);
    EXPECT_EQ(book.Find(0x03)->Function, 3); // transmission
    ASSERT_NE(book.Find(0x17), nullptr);
    EXPECT_EQ(book.Find(0x17)->Function, 19); // instrument cluster
    EXPECT_EQ(AddressText(0x03, &book), "03 (Transmission)");

    ASSERT_EQ(messages.size(), 3u); // BAMs at 40 ms, 2.2 s and 4.3 s
    for (const TProtocolMessage& m : messages) {
        EXPECT_EQ(m.Status, EMessageStatus::Complete) << m.Problem;
        EXPECT_EQ(m.Pgn, 65260u);
        EXPECT_EQ(m.Source, 0x00);
        EXPECT_EQ(std::string(m.Data.begin(), m.Data.end()), "PELMORA0SIM000001*");
    }
    EXPECT_NEAR(perPgn[61444], 250, 2); // EEC1 every 20 ms
    EXPECT_NEAR(perPgn[61442], 100, 2); // ETC1 every 50 ms
    EXPECT_NEAR(perPgn[65265], 50, 2);  // CCVS every 100 ms
    EXPECT_NEAR(perPgn[65262], 5, 1);   // ET1 every second
    EXPECT_EQ(perPgn[60928], 3);
}

// The protocol flood: every frame is one the decoders name, the VIN reads and engine speed
// answers come out whole, and the J1939 transport among them too.
TEST(SimProtocolFlood, EveryFrameDecodesAndTheMessagesComeWhole) {
    TSimProtocolFlood flood;
    TFrameDecoder decoder;
    std::vector<TProtocolMessage> messages;
    int isoTp = 0;
    int j1939 = 0;
    constexpr int Frames = 20000;
    for (int n = 0; n < Frames; ++n) {
        TCanFrame frame = flood.Next();
        frame.TimeStamp = static_cast<uint32_t>(n / 10); // 10,000 frames per second
        const TFrameDecode d = decoder.Feed(frame, messages);
        ASSERT_FALSE(DescribeFrame(d, &decoder.Addresses()).empty()) << n;
        isoTp += d.HasIsoTp;
        j1939 += d.HasJ1939 && !d.HasIsoTp;
    }
    EXPECT_GT(isoTp, Frames / 3);
    EXPECT_GT(j1939, Frames / 3);
    std::map<std::string, int> texts;
    int bams = 0;
    for (const TProtocolMessage& m : messages) {
        ASSERT_EQ(m.Status, EMessageStatus::Complete) << m.Problem;
        if (m.Protocol == EMessageProtocol::J1939) {
            EXPECT_EQ(std::string(m.Data.begin(), m.Data.end()), "PELMORA0SIM000001*");
            ++bams;
        } else if (m.Data.size() > 7) {
            ++texts[std::string(m.Data.begin() + 3, m.Data.end())]; // 62 F1 90 VIN
        }
    }
    EXPECT_GT(bams, 0);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts.begin()->first, "PELMORA0SIM000001");
    EXPECT_GT(texts.begin()->second, Frames / 20);
}
