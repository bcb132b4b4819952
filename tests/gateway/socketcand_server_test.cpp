// The socketcand server in-process: scripted clients on the loopback address, the server,
// the channel session and the simulated adapter on its pseudo-terminal.
#include "can_frames.h"
#include "gateway/socketcand_server.h"
#include "session/channel_session.h"
#include "socketcand_client.h"
#include "temp_program_dir.h"
#include "tools/adapter_sim.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

namespace {

using TClient = TSocketcandTestClient;

// Each test runs the whole path in one process: a client's text crosses a loopback connection to
// the server, goes through the channel session and ends at the simulated adapter, while injected
// frames travel the other way. Start builds the simulator, session and server and joins them by
// callbacks; TearDown closes the session before it frees them. Connect takes a client through
// greeting, open and mode. Many tests send an echo last: its answer shows that the commands before
// it were handled and what they did or did not answer.
class SocketcandServer : public ::testing::Test {
protected:
    // One test calls this itself to start a second server, and the framework calls it again at the
    // end, so it must cope with pointers that are already empty.
    void TearDown() override {
        // The channel's threads call the server until it is closed.
        if (Session)
            Session->Close();
        // The server holds on to the session it was given, so it goes first; the simulator
        // provides the session's port and goes last.
        Server.reset();
        Session.reset();
        Sim.reset();
    }

    // The order matters: the port's name is known once the simulator runs, and the session must
    // have its port and rate before it opens. It returns void because the ASSERT macros need that.
    void Start(TSocketcandOptions options = {}, TAdapterSimOptions simOptions = NoAnswers()) {
        Sim = std::make_unique<TAdapterSimulator>(simOptions);
        std::string error;
        ASSERT_TRUE(Sim->Start(&error)) << error;
        Session = std::make_unique<TChannelSession>(std::make_unique<TPelmoraManager>(false));
        Session->PortName = Sim->GetPortName();
        Session->Settings().Rate = 500000;
        // Replaces whatever address the caller set. Port 0 lets the system pick a free one, so
        // runs do not collide; clients ask Server->Port() for it.
        options.Listen = {0x7F000001, 0};
        Server =
            std::make_unique<TSocketcandServer>(*Session, options, [this](const std::string& l) {
                // The callback may run while the test thread is searching the lines in WaitForLog.
                std::lock_guard guard(LogLock);
                LogLines.push_back(l);
            });
        // Both callbacks use Server without a check, so they are added after it is made and before
        // Open can bring the first frame.
        Session->AddOnReceived([this](const TCanFrame& f) { Server->OnReceived(f); });
        Session->AddOnSent([this](const TCanFrame& f) { Server->OnSent(f); });
        ASSERT_TRUE(Session->Open()) << Session->LastError();
        ASSERT_TRUE(Server->Start(error)) << error;
        // Waiting before clearing keeps a late packet of the opening out of the counts that the
        // tests start from zero.
        ASSERT_TRUE(Sim->WaitForReceived(2, 2000)); // the opening's packets
        Sim->ClearReceived();
    }

    // Static, because Start uses it as a default argument, where a non-static member cannot be
    // called.
    static TAdapterSimOptions NoAnswers() {
        TAdapterSimOptions options;
        options.AnswerRemote = false; // the adapter's answer would join the frames under test
        return options;
    }

    // A client that has opened the bus and switched to `mode`.
    std::unique_ptr<TClient> Connect(const std::string& mode = "rawmode") {
        auto client = std::make_unique<TClient>(Server->Port());
        // EXPECT rather than ASSERT, since a function that returns a value cannot use the fatal
        // macros.
        EXPECT_TRUE(client->IsOpen());
        // An empty text sends no command and just waits for the greeting.
        EXPECT_EQ(client->Exchange("", 1), std::vector<std::string>{"< hi >"});
        EXPECT_EQ(client->Exchange("< open can0 >", 1), std::vector<std::string>{"< ok >"});
        // An empty mode leaves the client right after the open.
        if (!mode.empty()) {
            EXPECT_EQ(client->Exchange("< " + mode + " >", 1), std::vector<std::string>{"< ok >"});
        }
        return client;
    }

    // Lines are not removed, so one logged before the call counts too. The lock is held for one
    // look at a time, which lets the server log between two looks.
    bool WaitForLog(const std::string& part) {
        return WaitUntil([&] {
            std::lock_guard guard(LogLock);
            for (const auto& line : LogLines)
                if (line.find(part) != std::string::npos)
                    return true;
            return false;
        });
    }

    // A frame message without its time: "frame 123 1122" or "rtr 123 4".
    static std::string Untimed(const std::string& message) {
        // Built once, as the flood test matches 3 * 40000 messages. The time must have exactly six
        // decimals. The data may be empty, which leaves two blanks before the > and a blank at the
        // end of the result, as in "frame 000 ".
        static const std::regex form(R"(< (frame|rtr) ([0-9A-F]+) (\d+)\.(\d{6}) ([0-9A-F]*) >)");
        std::smatch m;
        // Returned as text, so that the caller's comparison fails and shows the whole message.
        if (!std::regex_match(message, m, form))
            return "malformed: " + message;
        return m[1].str() + " " + m[2].str() + " " + m[5].str();
    }

    TTempProgramDir Dir{"pelmora-socketcand"};
    std::unique_ptr<TAdapterSimulator> Sim;
    std::unique_ptr<TChannelSession> Session;
    std::unique_ptr<TSocketcandServer> Server;
    // Guards LogLines, which the server's log callback fills and WaitForLog reads.
    std::mutex LogLock;
    std::vector<std::string> LogLines;
};

} // namespace

TEST_F(SocketcandServer, GreetsOpensTheBusAndAnswersAsSocketcandDoes) {
    Start();
    EXPECT_TRUE(Session->FramesPassedOn()); // the reader holds no frame up for the clients
    TClient client(Server->Port());
    // The greeting and the answers of the handshake come alone and bare: clients compare
    // them whole.
    ASSERT_TRUE(client.ReadUntil([](const std::string& r) { return r.size() >= 6; }));
    // Compares the raw text, not the split messages: "< hi >" has six characters, so the wait ends
    // with its last one and a line end arriving with it would show here.
    EXPECT_EQ(client.Received, "< hi >");
    client.TakeMessages();
    // A refused command leaves the connection usable: the mode asked for too early and the wrong
    // bus name both come before the open that succeeds.
    EXPECT_EQ(client.Exchange("< rawmode >", 1),
              std::vector<std::string>{"< error open the bus first >"});
    EXPECT_EQ(client.Exchange("< open vcan0 >", 1),
              std::vector<std::string>{"< error no bus vcan0 here; this server has can0 >"});
    client.Write("< open can0 >");
    ASSERT_TRUE(client.ReadUntil([](const std::string& r) { return r.size() >= 6; }));
    EXPECT_EQ(client.Received, "< ok >");
    client.TakeMessages();
    EXPECT_EQ(client.Exchange("< open can0 >", 1),
              std::vector<std::string>{"< error the bus is open already >"});
    EXPECT_EQ(client.Exchange("< echo >", 1), std::vector<std::string>{"< echo >"});
    // The mode can be changed again and again on one connection, and commands sent together are
    // answered in their order.
    EXPECT_EQ(client.Exchange("< rawmode >< echo >< bcmmode >< controlmode >", 4),
              (std::vector<std::string>{"< ok >", "< echo >", "< ok >", "< ok >"}));
    EXPECT_TRUE(WaitForLog("socketcand: 127.0.0.1:"));
    EXPECT_EQ(Server->ClientCount(), 1u);
    client.Close();
    EXPECT_TRUE(WaitForLog("disconnected: it closed the connection"));
    // The server notices the closed connection in its own time, so the count is polled.
    EXPECT_TRUE(WaitUntil([&] { return Server->ClientCount() == 0; }));
    Server->Stop();
    EXPECT_FALSE(Session->FramesPassedOn()); // the window's own capture gathers as before
}

TEST_F(SocketcandServer, EveryFrameKindReachesTheClientExactly) {
    Start();
    auto client = Connect();
    // Both ends of the two identifier ranges, and a 29-bit identifier small enough for 11 bits,
    // which must still arrive with 8 digits.
    const std::vector<TCanFrame> frames = {
        MakeFrame(0x000, true, false),
        MakeFrame(0x7FF, true, false, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}),
        MakeFrame(0x05A, true, false, {0x00, 0xFF}),
        MakeFrame(0x1FFFFFFF, false, false, {0xAB}),
        MakeFrame(0x0000007F, false, false),
        MakeFrame(0x123, true, true),
        MakeFrame(0x18FEF100, false, true),
    };
    std::vector<std::string> expected = {"frame 000 ",      "frame 7FF 1122334455667788",
                                         "frame 05A 00FF",  "frame 1FFFFFFF AB",
                                         "frame 0000007F ", "rtr 123 4",
                                         "rtr 18FEF100 8"};
    // Works on a copy to give the remote frames their lengths, 4 and 8, which the expected texts
    // end with.
    for (TCanFrame frame : frames) {
        if (frame.IsRequest)
            frame.Dlc = frame.IsStandard ? 4 : 8;
        Sim->InjectFrame(frame, !frame.IsStandard);
    }
    // Taken after the injection, so a frame may have been received slightly earlier than this; the
    // difference below is therefore compared without its sign.
    const socketcand::TWallTime before = socketcand::WallTimeNow();
    ASSERT_TRUE(client->ReadMessages(frames.size())) << client->Received;
    const std::vector<std::string> messages = client->TakeMessages();
    ASSERT_EQ(messages.size(), frames.size());
    for (size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(Untimed(messages[i]), expected[i]);
        // The host's wall-clock time of receipt.
        const long long seconds = std::stoll(messages[i].substr(messages[i].find(' ', 8)));
        // The search for a blank from position 8 starts past the one after frame or rtr, so it
        // finds the one before the time, and stoll stops at the decimal point. Five seconds leave
        // room for a slow machine.
        EXPECT_LE(std::llabs(seconds - before.Seconds), 5) << messages[i];
    }
}

TEST_F(SocketcandServer, EveryFrameKindFromTheClientReachesTheAdapterExactly) {
    Start();
    // Raw and bcm mode must treat a plain send alike.
    for (const std::string mode : {"rawmode", "bcmmode"}) {
        SCOPED_TRACE(mode);
        auto client = Connect(mode);
        // The second round must not find the seven frames of the first.
        Sim->ClearReceived();
        client->Write("< send 000 0 >< send 7FF 8 11 22 33 44 55 66 77 88 >"
                      "< send 1FFFFFFF 3 aa bb cc >< send 00000001 1 fe >"
                      "< send 123 8 R >< send 0000ABCD 0 R >< send 5 2 1 2 >");
        // Waits for seven frames, and the exact count below then catches one too many.
        ASSERT_TRUE(Sim->WaitForReceived(7, 3000));
        const auto frames = Sim->GetReceivedFrames();
        ASSERT_EQ(frames.size(), 7u);
        const std::vector<TCanFrame> expected = {
            MakeFrame(0x000, true, false),
            MakeFrame(0x7FF, true, false, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}),
            MakeFrame(0x1FFFFFFF, false, false, {0xAA, 0xBB, 0xCC}),
            MakeFrame(0x00000001, false, false, {0xFE}),
            MakeFrame(0x123, true, true),
            MakeFrame(0x0000ABCD, false, true),
            MakeFrame(0x005, true, false, {0x01, 0x02}),
        };
        // Kept apart from the expected frames because a remote frame's length comes from its
        // command: "123 8 R" has 8 and no data.
        const int dlcs[] = {0, 8, 3, 1, 8, 0, 2};
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(frames[i].Id, expected[i].Id);
            EXPECT_EQ(frames[i].IsStandard, expected[i].IsStandard);
            EXPECT_EQ(frames[i].IsRequest, expected[i].IsRequest);
            EXPECT_EQ(frames[i].Dlc, dlcs[i]);
            // A remote frame carries no data, so its bytes are not compared.
            if (!frames[i].IsRequest) {
                for (int b = 0; b < dlcs[i]; ++b)
                    EXPECT_EQ(frames[i].Data[b], expected[i].Data[b]);
            }
        }
        // Nothing was answered: socketcand acknowledges no send.
        EXPECT_EQ(client->Exchange("< echo >", 1), std::vector<std::string>{"< echo >"});
    }
    // 7 frames in each of 2 modes. The count belongs to the server and outlives the first client's
    // connection.
    EXPECT_EQ(Server->FramesFromClients(), 14u);
}

TEST_F(SocketcandServer, BadCommandsAreAnsweredWithAnErrorAndTheSessionGoesOn) {
    Start();
    struct Case {
        std::string Mode; // "" for before the bus is open
        std::string Command;
        std::string Error;
    };
    // 300 digits put the command past the limit of 256 characters by themselves.
    const std::string overlong = "< send 123 8 " + std::string(300, 'A') + " >";
    // The mode decides which commands are served, so a well-formed add or statistics fails in raw
    // mode. "add 0 100" asks for 100 us, below the 1 ms limit. Delete and update need a periodic
    // send that this client has added, and a new client has none.
    const std::vector<Case> cases = {
        {"", "< send 123 0 >", "< error send works in raw and bcm mode >"},
        {"", "< bogus >", "< error unknown command bogus >"},
        {"rawmode", "< add 1 0 123 0 >", "< error add works in bcm mode >"},
        {"rawmode", "< statistics 100 >", "< error statistics works in control mode >"},
        {"rawmode", "< send 800 0 >",
         "< error identifier 800 does not fit 11 bits (a 29-bit identifier has 8 digits) >"},
        {"rawmode", "< send 123 2 11 >", "< error the length code 2 needs 2 data bytes, 1 given >"},
        {"rawmode", "< send 123 9 >",
         "< error the length code must be a decimal number from 0 to 8 >"},
        {"rawmode", overlong, "< error command longer than 256 characters >"},
        {"rawmode", "< send 12<echo >", "< error command not ended >"},
        {"rawmode", "hello", "< error text outside a command >"},
        {"bcmmode", "< subscribe 0 0 123 >", "< error subscribe is not served here >"},
        {"bcmmode", "< delete 321 >", "< error no periodic send of this identifier >"},
        {"bcmmode", "< update 321 0 >", "< error no periodic send of this identifier >"},
        {"bcmmode", "< add 0 100 321 0 >", "< error the interval must be 1 ms or more >"},
        {"controlmode", "< send 123 0 >", "< error send works in raw and bcm mode >"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Command);
        // A new connection for each case, so that no mode or half-read command carries over.
        auto client = c.Mode.empty() ? std::make_unique<TClient>(Server->Port()) : Connect(c.Mode);
        if (c.Mode.empty()) {
            // Takes the greeting off first, or it would stand in front of the error.
            client->Exchange("", 1);
        }
        std::vector<std::string> answers = client->Exchange(c.Command + "< echo >", 2);
        // At least two, not exactly two: in "< send 12<echo >" the second < starts an echo of its
        // own, so two echoes follow the error. The first and last answers are the same either way.
        ASSERT_GE(answers.size(), 2u) << client->Received;
        EXPECT_EQ(answers.front(), c.Error);
        EXPECT_EQ(answers.back(), "< echo >");
    }
    // None of the refused sends may have got through to the adapter.
    EXPECT_TRUE(Sim->GetReceivedFrames().empty());
}

TEST_F(SocketcandServer, SeveralClientsEachGetEveryFrameAndASlowOneLosesOnlyItsOwn) {
    TSocketcandOptions options;
    options.RawModeHoldMs = 0;
    TAdapterSimOptions simOptions = NoAnswers();
    simOptions.Paced = false;
    // More than the slow client's share of the kernel's buffers and its queue hold.
    constexpr int Count = 40000;
    // Ends the flood at a known number, so the readers can wait for exactly that many.
    simOptions.MaxFrames = Count;
    Start(options, simOptions);
    std::vector<std::unique_ptr<TClient>> readers;
    for (int i = 0; i < 3; ++i)
        readers.push_back(Connect());
    // A client that opens raw mode and then never reads, with a small receive buffer.
    auto slow = std::make_unique<TClient>(Server->Port(), 4096);
    // Takes the greeting and both answers, then stays silent, so from here on its frames pile up.
    ASSERT_EQ(slow->Exchange("< open can0 >< rawmode >", 3),
              (std::vector<std::string>{"< hi >", "< ok >", "< ok >"}));

    // The simulator's flood: 8-byte frames of identifiers 100..107 in turn, the frame's
    // number in the first bytes. The readers are read in turn, each as it has data.
    Sim->SetTraffic(TAdapterSimOptions::TTraffic::Flood);
    // Each reader is read before its result is joined to the others. With the operands swapped,
    // the && would skip the remaining readers after the first unfinished one, and they would fall
    // behind.
    auto allRead = [&] {
        bool all = true;
        for (auto& reader : readers)
            all = reader->ReadMessages(Count, 5) && all;
        return all;
    };
    ASSERT_TRUE(WaitUntil(allRead, 30000))
        << readers[0]->Ends << " frames; dropped " << Server->DroppedFrames() << "; channel in "
        << Session->StatsSnapshot().FramesIn;
    for (size_t r = 0; r < readers.size(); ++r) {
        SCOPED_TRACE(r);
        const auto messages = readers[r]->TakeMessages();
        ASSERT_EQ(messages.size(), static_cast<size_t>(Count));
        for (int n = 0; n < Count; ++n) {
            char expected[48];
            // The number's low byte comes first: frame 300 has identifier 100 + 300 % 8 = 104 and,
            // as 300 is 0x012C, the data 2C01 and six zero bytes.
            std::snprintf(expected, sizeof expected, "frame %d %02X%02X000000000000", 100 + n % 8,
                          n & 0xFF, n >> 8);
            ASSERT_EQ(Untimed(messages[static_cast<size_t>(n)]), expected) << n;
        }
    }
    // The three readers have just been shown to miss nothing, so these drops are the slow
    // client's.
    EXPECT_GT(Server->DroppedFrames(), 0u);
    EXPECT_LT(Server->DroppedFrames(), static_cast<uint64_t>(Count));
    // What the slow client got is whole frames, the first ones in order.
    slow->ReadUntil([](const std::string&) { return false; }, 200);
    const auto got = slow->TakeMessages();
    // Stops the test before the first two messages are indexed.
    ASSERT_GT(got.size(), 10u);
    EXPECT_EQ(Untimed(got[0]), "frame 100 0000000000000000");
    EXPECT_EQ(Untimed(got[1]), "frame 101 0100000000000000");
    slow->Close();
    // The number of dropped frames is part of the disconnect line, hence the close before this
    // wait.
    EXPECT_TRUE(WaitForLog("dropped: it did not read"));
}

TEST_F(SocketcandServer, ReadOnlyRefusesEverySendAndStillServesFrames) {
    TSocketcandOptions options;
    options.ReadOnly = true;
    Start(options);
    auto raw = Connect();
    auto bcm = Connect("bcmmode");
    const std::string refusal = "< error this server is read-only: nothing goes to the bus >";
    EXPECT_EQ(raw->Exchange("< send 123 1 11 >< send 12345678 0 >< send 123 0 R >", 3),
              (std::vector<std::string>(3, refusal)));
    // There is no periodic send to update, yet the answer is the refusal: read-only is decided
    // before the identifier is looked up.
    EXPECT_EQ(bcm->Exchange("< send 123 0 >< add 0 10000 123 0 >< update 123 0 >", 3),
              (std::vector<std::string>(3, refusal)));
    // Reading goes on as usual: a frame from the bus still reaches the raw client.
    Sim->InjectFrame(MakeFrame(0x321, true, false, {1}), false);
    ASSERT_TRUE(raw->ReadMessages(1));
    EXPECT_EQ(Untimed(raw->TakeMessages().front()), "frame 321 01");
    // The refusals were answered after the server decided: nothing was queued.
    EXPECT_EQ(Server->FramesFromClients(), 0u);
    EXPECT_EQ(Session->StatsSnapshot().FramesOut, 0u);
}

TEST_F(SocketcandServer, AllowAndMaxClientsRefuseConnectionsWithTheReasonLogged) {
    TSocketcandOptions options;
    options.Allow = {*net::ParseNetwork("10.0.0.0/8"), *net::ParseNetwork("192.168.0.0/16")};
    Start(options);
    TClient refused(Server->Port());
    ASSERT_TRUE(refused.ReadToClose());
    // The error is the whole conversation: a refused client gets no greeting, and the connection
    // is then closed.
    EXPECT_EQ(TClient::Messages(refused.Received),
              std::vector<std::string>{"< error refused: its address is not allowed >"});
    EXPECT_TRUE(WaitForLog("socketcand: refused 127.0.0.1:"));
    EXPECT_TRUE(WaitForLog(": its address is not allowed"));
    EXPECT_EQ(Server->ClientCount(), 0u);
    // Takes the first server down so that Start can be called again with other options.
    TearDown();

    options.Allow = {*net::ParseNetwork("127.0.0.0/8")};
    options.MaxClients = 1;
    Start(options);
    auto first = Connect();
    TClient second(Server->Port());
    ASSERT_TRUE(second.ReadToClose());
    EXPECT_EQ(
        TClient::Messages(second.Received),
        std::vector<std::string>{"< error refused: 1 client is connected, the most allowed >"});
    // The refusal of the second client must not disturb the first.
    EXPECT_EQ(first->Exchange("< echo >", 1), std::vector<std::string>{"< echo >"});
    first->Close();
    // The place is free once the server has noticed the close; connecting earlier could be refused
    // as one too many.
    ASSERT_TRUE(WaitUntil([&] { return Server->ClientCount() == 0; }));
    auto third = Connect();
    EXPECT_EQ(Server->ClientCount(), 1u);
}

TEST_F(SocketcandServer, ALostAdapterIsToldToEveryClientAndTheServerGoesOn) {
    Start();
    auto raw = Connect();
    auto bcm = Connect("bcmmode");
    Sim->Disconnect();
    // Clients in either mode are told, and each exactly once.
    for (TClient* client : {raw.get(), bcm.get()}) {
        ASSERT_TRUE(client->ReadMessages(1));
        const auto messages = client->TakeMessages();
        ASSERT_EQ(messages.size(), 1u);
        // rfind from position 0 tests the beginning alone, as the message goes on after these
        // words.
        EXPECT_EQ(messages[0].rfind("< error The adapter on " + Sim->GetPortName() + " is gone", 0),
                  0u)
            << messages[0];
    }
    EXPECT_TRUE(Server->HasToldLoss());
    // The owner closes the lost channel (and so the port's lock file) once they are told.
    Session->Close();
    EXPECT_TRUE(WaitForLog("The clients stay connected; their sends are refused."));
    // The closed channel costs the client its send, not its connection: the echo behind it is
    // answered.
    EXPECT_EQ(raw->Exchange("< send 123 0 >< echo >", 2),
              (std::vector<std::string>{"< error the channel is closed >", "< echo >"}));
    // New clients still come in.
    auto late = Connect();
    // The two that stayed and the late one, which could open the bus while the channel was closed.
    EXPECT_EQ(Server->ClientCount(), 3u);
    // The owner opens the channel again once the adapter is back.
    std::string error;
    ASSERT_TRUE(Sim->Reconnect(&error)) << error;
    // The same session opens again, so its callbacks to the server still stand and the server
    // needs no restart.
    ASSERT_TRUE(Session->Open()) << Session->LastError();
    EXPECT_TRUE(WaitForLog("socketcand: the channel is open again"));
    Sim->InjectFrame(MakeFrame(0x42, true, false, {0x42}), false);
    // A client that joined during the loss gets frames without opening the bus again.
    ASSERT_TRUE(late->ReadMessages(1));
    EXPECT_EQ(Untimed(late->TakeMessages().front()), "frame 042 42");
}

TEST_F(SocketcandServer, PeriodicSendsOfBcmModeGoThroughTheChannelsPeriodicLane) {
    Start();
    auto client = Connect("bcmmode");
    // Intervals of 20 ms and 50 ms, one identifier in each format.
    client->Write("< add 0 20000 123 2 11 22 >< add 0 50000 18FEF100 1 AA >");
    // Matching the first data byte as well tells the frames sent before an update from those after
    // it.
    auto countOf = [&](uint32_t id, uint8_t first) {
        int n = 0;
        for (const auto& f : Sim->GetReceivedFrames())
            n += f.Id == id && f.Data[0] == first ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(
        WaitUntil([&] { return countOf(0x123, 0x11) >= 5 && countOf(0x18FEF100, 0xAA) >= 2; }));
    // Just two identifiers are being sent, so the frame is 11-bit exactly when it is 123.
    for (const auto& f : Sim->GetReceivedFrames())
        EXPECT_EQ(f.IsStandard, f.Id == 0x123) << std::hex << f.Id;
    // An update gives no interval: the send goes on with the new data, here also shortened from 2
    // bytes to 1.
    client->Write("< update 123 1 33 >");
    ASSERT_TRUE(WaitUntil([&] { return countOf(0x123, 0x33) >= 2; }));
    client->Write("< delete 123 >< delete 18FEF100 >");
    // The echo is the first answer since the bus was opened for this client, so the adds, the
    // update and the deletes were accepted in silence, and the deletes have been handled.
    EXPECT_EQ(client->Exchange("< echo >", 1), std::vector<std::string>{"< echo >"});
    // A frame already queued may still go; none after it.
    const int after = countOf(0x123, 0x33) + 1;
    // The wait is meant to run out: 300 ms would hold about 15 sends of 20 ms, far more than the
    // one allowed.
    EXPECT_FALSE(WaitUntil([&] { return countOf(0x123, 0x33) > after; }, 300))
        << "a deleted send went on";
    // The sends belong to the client: they end with its connection.
    client->Write("< add 0 10000 321 0 >");
    // The frame has no data, and its first byte is matched as 0.
    ASSERT_TRUE(WaitUntil([&] { return countOf(0x321, 0) >= 2; }));
    client->Close();
    ASSERT_TRUE(WaitUntil([&] { return Server->ClientCount() == 0; }));
    // Again one frame may be under way; at 10 ms a send that outlived its client would soon pass
    // this.
    const int closed = countOf(0x321, 0) + 1;
    EXPECT_FALSE(WaitUntil([&] { return countOf(0x321, 0) > closed; }, 300));
}

TEST_F(SocketcandServer, ControlModeReportsStatistics) {
    Start();
    auto raw = Connect();
    auto control = Connect("controlmode");
    raw->Write("< send 123 2 1 2 >< send 12345678 8 1 2 3 4 5 6 7 8 >");
    // Both sends must have reached the adapter, and the injected frame the raw client, before the
    // reports start, or the first report could show smaller numbers.
    ASSERT_TRUE(Sim->WaitForReceived(2, 2000));
    Sim->InjectFrame(MakeFrame(0x7, true, false, {1, 2, 3}), false);
    ASSERT_TRUE(raw->ReadMessages(1));
    control->Write("< statistics 50 >");
    ASSERT_TRUE(control->ReadMessages(2));
    const auto messages = control->TakeMessages();
    // Bytes and frames received, then bytes and frames sent: 3 bytes in 1 frame, and 2 + 8 = 10
    // bytes in 2 frames.
    EXPECT_EQ(messages[0], "< stat 3 1 10 2 >");
    // The second report repeats the numbers because they are running totals, not the change since
    // the last report.
    EXPECT_EQ(messages[1], "< stat 3 1 10 2 >");
    control->Write("< statistics 0 >");
    // Compares the last answer, as a report sent before the interval became 0 may stand in front
    // of it.
    EXPECT_EQ(control->Exchange("< echo >", 1).back(), "< echo >");
    // 200 ms would hold four reports at the old interval, so silence shows that 0 ended them.
    EXPECT_FALSE(control->ReadMessages(1, 200)) << control->Received;
}
