// The socketcand protocol's text: commands parsed, the reader's framing, frames written, and
// the addresses the server's options take.
#include "gateway/net_address.h"
#include "gateway/socketcand_protocol.h"
#include "gateway/socketcand_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using socketcand::TCommand;
using TKind = TCommand::TKind;

// Tables of input and expected result drive the command parser, the command reader, the message
// writers and the address parsers directly, with no socket or adapter behind them. A single
// command goes to ParseCommand without its angle brackets. A stream goes through a TCommandReader,
// which holds a half-received command between pushes; the helper here makes a fresh reader for
// each text, so one case leaves nothing behind for the next. The last two tests compare the log
// texts made from plain arguments and options.
std::vector<TCommand> Read(const std::string& text) {
    socketcand::TCommandReader reader;
    std::vector<TCommand> commands;
    reader.Push(text, commands);
    return commands;
}

} // namespace

// The number of digits, not the value, picks the format: 8 digits make a 29-bit identifier, fewer
// an 11-bit one. So 123 and 00000123 name different frames, and 1234567 is refused as too big for
// 11 bits.
TEST(SocketcandProtocol, FrameCommandsTakeTheFormatFromTheIdentifiersDigits) {
    struct Case {
        const char* Text;
        TKind Kind;
        uint32_t Id;
        bool Standard;
        bool Remote;
        int Dlc;
        std::vector<uint8_t> Data;
    };
    // The two numbers after add are seconds and microseconds. An R in place of the data makes a
    // remote frame, which keeps its length code but has no bytes. Data bytes may have one digit
    // and either case.
    const Case cases[] = {
        {" send 123 0 ", TKind::Send, 0x123, true, false, 0, {}},
        {"send 7FF 8 11 22 33 44 55 66 77 88",
         TKind::Send,
         0x7FF,
         true,
         false,
         8,
         {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
        {"send 0 1 f", TKind::Send, 0, true, false, 1, {0x0F}},
        {"send 1FFFFFFF 3 aa Bb c", TKind::Send, 0x1FFFFFFF, false, false, 3, {0xAA, 0xBB, 0x0C}},
        {"send 0000007F 0", TKind::Send, 0x7F, false, false, 0, {}},
        {"send 1234567 0", TKind::Invalid, 0, true, false, 0, {}}, // 7 digits: 11-bit, too big
        {"send 800 0", TKind::Invalid, 0, true, false, 0, {}},
        {"send 20000000 0", TKind::Invalid, 0, false, false, 0, {}},
        {"send 123 4 R", TKind::Send, 0x123, true, true, 4, {}},
        {"send 18FEF100 0 R", TKind::Send, 0x18FEF100, false, true, 0, {}},
        {"update 18FEF100 2 1 2", TKind::Update, 0x18FEF100, false, false, 2, {1, 2}},
        {"add 0 20000 123 2 11 22", TKind::Add, 0x123, true, false, 2, {0x11, 0x22}},
        {"delete 123", TKind::Delete, 0x123, true, false, 0, {}},
        {"delete 00000123", TKind::Delete, 0x123, false, false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        const TCommand command = socketcand::ParseCommand(c.Text);
        ASSERT_EQ(command.Kind, c.Kind) << command.Problem;
        // The frame of a refused command is not compared; the identifier and flags in those rows
        // are fillers.
        if (c.Kind == TKind::Invalid)
            continue;
        EXPECT_EQ(command.Frame.Id, c.Id);
        EXPECT_EQ(command.Frame.IsStandard, c.Standard);
        // A delete carries an identifier and its format, nothing more to compare.
        if (c.Kind == TKind::Delete)
            continue;
        EXPECT_EQ(command.Frame.IsRequest, c.Remote);
        EXPECT_EQ(command.Frame.Dlc, c.Dlc);
        // Runs over the listed bytes, not the length code: a remote frame with length 4 lists
        // none.
        for (size_t i = 0; i < c.Data.size(); ++i)
            EXPECT_EQ(command.Frame.Data[i], c.Data[i]);
    }
    // 1 s and 500000 us add up to 1 * 1000000 + 500000 = 1500000 us.
    EXPECT_EQ(socketcand::ParseCommand("add 1 500000 123 0").IntervalUs, 1500000u);
}

TEST(SocketcandProtocol, MalformedCommandsSayWhatIsWrong) {
    struct Case {
        const char* Text;
        const char* Problem; // a part of it
    };
    // Arguments are taken by position: in "add 1 123 0" the 1 and 123 are the interval and 0 the
    // identifier, so it is the length code that is missing. 999 us falls just short of 1 ms, and a
    // microseconds part of 1000000 is refused although it would make a whole second. In "send 123
    // 2 R R" two words follow the length 2, so the count fits and R fails as a data byte. The long
    // bus name has 17 characters.
    const Case cases[] = {
        {"", "empty command"},
        {"bogus 1 2", "unknown command bogus"},
        {"Send 123 0", "unknown command Send"},
        {"send", "send needs an identifier"},
        {"send 123", "length code"},
        {"send 123 9", "length code"},
        {"send 123 -1", "length code"},
        {"send 123 x", "length code"},
        {"send 123 2 11", "needs 2 data bytes, 1 given"},
        {"send 123 1 11 22", "needs 1 data bytes, 2 given"},
        {"send 123 1 123", "data byte 123 is no hex byte"},
        {"send 123 1 0x1", "data byte 0x1 is no hex byte"},
        {"send 123 1 zz", "no hex byte"},
        {"send 123 2 R R", "data byte R is no hex byte"},
        {"send 123456789 0", "is no hex number of 1 to 8 digits"},
        {"send -12 0", "is no hex number"},
        {"send 800 0", "does not fit 11 bits (a 29-bit identifier has 8 digits)"},
        {"send 2FFFFFFF 0", "does not fit 29 bits"},
        {"open", "open needs one bus name"},
        {"open can0 can1", "open needs one bus name"},
        {"open abcdefghijklmnopq", "at most 16 characters"},
        {"rawmode now", "rawmode takes no arguments"},
        {"echo 1", "echo takes no arguments"},
        {"add 0 999 123 0", "1 ms or more"},
        {"add 0 0 123 0", "1 ms or more"},
        {"add 0 1000000 123 0", "interval"},
        {"add 1 123 0", "length code"},
        {"add x 0 123 0", "interval"},
        {"delete", "delete needs one identifier"},
        {"delete 123 1", "delete needs one identifier"},
        {"statistics", "statistics needs an interval"},
        {"statistics -5", "statistics needs an interval"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        const TCommand command = socketcand::ParseCommand(c.Text);
        EXPECT_EQ(command.Kind, TKind::Invalid);
        // A part of the text is enough, so the rest of the wording may change without touching the
        // table.
        EXPECT_NE(command.Problem.find(c.Problem), std::string::npos) << command.Problem;
    }
    // Words the parser knows but does not serve get a kind of their own, so they can be answered
    // differently from an unknown command.
    for (const char* word : {"subscribe 0 0 123", "filter 0 0 123 0", "isotpmode", "fdsend 1 0 0"})
        EXPECT_EQ(socketcand::ParseCommand(word).Kind, TKind::Unsupported) << word;
}

TEST(SocketcandProtocol, TheReaderFindsCommandsBetweenAngleBrackets) {
    // Split anywhere, run together, blanks and line ends between them.
    socketcand::TCommandReader reader;
    // Push appends to this vector, so it gathers the commands of the whole run of calls.
    std::vector<TCommand> commands;
    const std::string text = "< open can0 >\r\n<rawmode>  < echo >\n<send 123 1 ff>";
    // One character per call is the finest split possible: a command survives only if the reader
    // keeps its state from one call to the next.
    for (char c : text)
        reader.Push(&c, 1, commands);
    // Exactly four: blanks and line ends between commands must not be reported as text outside a
    // command.
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[0].Kind, TKind::Open);
    EXPECT_EQ(commands[0].Bus, "can0");
    EXPECT_EQ(commands[1].Kind, TKind::RawMode);
    EXPECT_EQ(commands[2].Kind, TKind::Echo);
    EXPECT_EQ(commands[3].Kind, TKind::Send);

    struct Case {
        std::string Text;
        std::vector<TKind> Kinds;
        const char* Problem; // of the first, when it is Invalid
    };
    // The blanks and the word send come on top of the limit, so the text between the brackets
    // exceeds it by 7 characters.
    const std::string longCommand =
        "< send " + std::string(socketcand::MaxCommandLength, '1') + " >";
    // A run of stray text gives one error, however long. A second < ends the open command with an
    // error and starts a new one, so the echo behind it is still found. An overlong command is
    // likewise reported once. Unprintable bytes appear as question marks in the problem. A command
    // without its > gives nothing yet, as the rest may still come.
    const std::vector<Case> cases = {
        {"junk < echo >", {TKind::Invalid, TKind::Echo}, "text outside a command"},
        {"junk more junk< echo >x", {TKind::Invalid, TKind::Echo, TKind::Invalid}, "outside"},
        {"< echo < echo >", {TKind::Invalid, TKind::Echo}, "not ended"},
        {longCommand + "< echo >", {TKind::Invalid, TKind::Echo}, "longer than 256 characters"},
        {"< send 123 1 \x01\xff >", {TKind::Invalid}, "data byte ?? is no hex byte"},
        {"<>", {TKind::Invalid}, "empty command"},
        {"> < echo >", {TKind::Invalid, TKind::Echo}, "outside"},
        {"< echo", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        const std::vector<TCommand> got = Read(c.Text);
        // Must stop here on a mismatch, since the loop below indexes Kinds by the position in got.
        ASSERT_EQ(got.size(), c.Kinds.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i].Kind, c.Kinds[i]) << i;
        if (!got.empty() && got[0].Kind == TKind::Invalid) {
            EXPECT_NE(got[0].Problem.find(c.Problem), std::string::npos) << got[0].Problem;
        }
    }
}

TEST(SocketcandProtocol, FramesAreWrittenAsSocketcandWritesThem) {
    // The microseconds are padded to six digits: 4242 becomes .004242, where .4242 would mean
    // 424200 us.
    const socketcand::TWallTime time{1767000000, 4242};
    struct Case {
        TCanFrame Frame;
        const char* Text;
    };
    auto frame = [](uint32_t id, bool standard, bool remote, int dlc) {
        TCanFrame f;
        f.Id = id;
        f.IsStandard = standard;
        f.IsRequest = remote;
        f.Dlc = dlc;
        // Fills all 8 bytes, 0A to 11, whatever the length, so a writer that goes past the length
        // code shows up in the text.
        for (int i = 0; i < 8; ++i)
            f.Data[i] = static_cast<uint8_t>(0x0A + i);
        return f;
    };
    // The identifier is padded to 3 or 8 digits because its width tells the reader the format:
    // 29-bit 7F becomes 0000007F. A length code of 15 still writes 8 bytes. A remote frame has its
    // length where the data would be.
    const Case cases[] = {
        {frame(0x12, true, false, 0), "< frame 012 1767000000.004242  > \n"},
        {frame(0x7FF, true, false, 2), "< frame 7FF 1767000000.004242 0A0B > \n"},
        {frame(0x1FFFFFFF, false, false, 8),
         "< frame 1FFFFFFF 1767000000.004242 0A0B0C0D0E0F1011 > \n"},
        {frame(0x7F, false, false, 15), "< frame 0000007F 1767000000.004242 0A0B0C0D0E0F1011 > \n"},
        {frame(0x123, true, true, 4), "< rtr 123 1767000000.004242 4 > \n"},
        {frame(0x18FEF100, false, true, 0), "< rtr 18FEF100 1767000000.004242 0 > \n"},
    };
    for (const Case& c : cases) {
        std::string out;
        socketcand::AppendFrame(c.Frame, time, out);
        EXPECT_EQ(out, c.Text);
    }
    std::string out;
    // Angle brackets inside the text would break the framing for the client, so they become
    // parentheses.
    socketcand::AppendError("wh<a>t", out);
    socketcand::AppendStatistics(1, 2, 3, 4, out);
    EXPECT_EQ(out, "< error wh(a)t > \n< stat 1 2 3 4 > \n");
}

TEST(NetAddress, ListenAddressesAndNetworksAreReadStrictly) {
    auto endpoint = net::ParseEndpoint("127.0.0.1:29536");
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->Address, 0x7F000001u);
    EXPECT_EQ(endpoint->Port, 29536);
    ASSERT_TRUE(net::ParseEndpoint("0.0.0.0"));
    EXPECT_EQ(net::ParseEndpoint("10.1.2.3")->Port, net::DefaultSocketcandPort);
    // An explicit port 0 is kept and not replaced by the default, which stands in for a missing
    // port.
    EXPECT_EQ(net::ParseEndpoint("10.1.2.3:0")->Port, 0);
    for (const char* bad : {"localhost:1", "1.2.3.4:65536", "1.2.3:5", "1.2.3.4.5", "256.1.1.1",
                            "1.2.3.4:", ":29536", "", "1.2.3.4:-1", "01234.1.1.1", "1..2.3"})
        EXPECT_FALSE(net::ParseEndpoint(bad)) << bad;

    // With /24 the first three bytes must match: C0A801 does, C0A802 does not.
    auto network = net::ParseNetwork("192.168.1.0/24");
    ASSERT_TRUE(network);
    EXPECT_TRUE(network->Contains(0xC0A80101));
    EXPECT_TRUE(network->Contains(0xC0A801FF));
    EXPECT_FALSE(network->Contains(0xC0A80201));
    // An address without a prefix is a network of one.
    auto one = net::ParseNetwork("10.0.0.7");
    ASSERT_TRUE(one);
    EXPECT_TRUE(one->Contains(0x0A000007));
    EXPECT_FALSE(one->Contains(0x0A000008));
    // The edge case of the mask: no bit has to match, so the highest address is inside too.
    auto any = net::ParseNetwork("0.0.0.0/0");
    ASSERT_TRUE(any);
    EXPECT_TRUE(any->Contains(0xFFFFFFFF));
    for (const char* bad :
         {"10.1.2.3/8", "10.0.0.0/33", "10.0.0.0/", "1.2.3.4/0", "10.0.0/8", "/8", "10.0.0.0/-1"})
        EXPECT_FALSE(net::ParseNetwork(bad)) << bad;
    EXPECT_TRUE(net::IsLoopback(0x7F000001));
    EXPECT_TRUE(net::IsLoopback(0x7F123456));
    EXPECT_FALSE(net::IsLoopback(0x0A000001));
    EXPECT_EQ(net::EndpointText({0xC0A80001, 80}), "192.168.0.1:80");
}

TEST(SocketcandReach, TheDisconnectLineCountsTheFramesDroppedInTheSingularForOne) {
    const std::string start = "socketcand: 10.0.0.7:50412 disconnected: it closed the connection";
    EXPECT_EQ(SocketcandDisconnectText("10.0.0.7:50412", "it closed the connection", 0), start);
    // The pronoun changes with the count as well, and a count of 0 leaves the bracket out.
    EXPECT_EQ(SocketcandDisconnectText("10.0.0.7:50412", "it closed the connection", 1),
              start + " (1 frame dropped: it did not read it in time)");
    EXPECT_EQ(SocketcandDisconnectText("10.0.0.7:50412", "it closed the connection", 1234),
              start + " (1234 frames dropped: it did not read them in time)");
}

TEST(SocketcandReach, TheStartLineSaysWhoMayNowReachTheBus) {
    TSocketcandOptions options;
    EXPECT_EQ(SocketcandReachText(options, 29536),
              "listening on 127.0.0.1:29536: programs on this machine only");
    // The options ask for port 0 here, but the line shows the 4000 passed in: the port in use.
    options.Listen = *net::ParseEndpoint("0.0.0.0:0");
    EXPECT_EQ(SocketcandReachText(options, 4000),
              "listening on 0.0.0.0:4000: every machine that reaches this address may now read "
              "the bus and send on it; the connection is not encrypted");
    // A single address is printed with its prefix, /32.
    options.Allow = {*net::ParseNetwork("10.0.0.0/8"), *net::ParseNetwork("192.168.7.9")};
    options.ReadOnly = true;
    EXPECT_EQ(SocketcandReachText(options, 4000),
              "listening on 0.0.0.0:4000: every machine that reaches this address from "
              "10.0.0.0/8 192.168.7.9/32 may now read the bus (read-only); the connection is "
              "not encrypted");
}
