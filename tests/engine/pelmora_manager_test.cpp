// The engine on its own, without a port: what it does before a channel is opened.
#include "engine/pelmora_manager.h"

#include "log_lines.h"
#include "platform/tick.h"
#include "temp_program_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class PelmoraManagerTest : public ::testing::Test {
protected:
    TTempProgramDir Dir{"pelmora-manager"};
};

} // namespace

TEST_F(PelmoraManagerTest, NothingOpenNothingStarted) {
    TPelmoraManager manager(false);
    EXPECT_FALSE(manager.IsPortOpen());
    EXPECT_FALSE(manager.IsStarted());
    manager.ClosePort(); // without an open port: nothing happens
    EXPECT_FALSE(manager.IsPortOpen());
    EXPECT_EQ(manager.LastError(), TPortError{});
    EXPECT_EQ(manager.Settings().Rate, 0);
    EXPECT_EQ(manager.Settings().Mode, 0);

    // Start needs an open port: it fails at once instead of waiting for a handshake.
    auto t0 = platform::GetTickCount();
    EXPECT_FALSE(manager.Start());
    EXPECT_LT(platform::GetTickCount() - t0, 1000u);
    EXPECT_FALSE(manager.IsStarted());
    manager.Stop();
    EXPECT_EQ(DrainLog(manager.Logger()), (std::vector<std::string>{"** Start", "** Stop"}));
}

TEST_F(PelmoraManagerTest, PortsThatCannotBeOpened) {
    TPelmoraManager manager(false);
    // Names that lead nowhere, also out of the ports/ folder, are not found.
    for (const char* name : {"COM77", "../COM1", ".."}) {
        EXPECT_FALSE(manager.OpenPort(name));
        EXPECT_EQ(manager.LastError(), (TPortError{TPortError::Open, ENOENT})) << name;
        EXPECT_FALSE(manager.IsPortOpen());
    }
}

TEST_F(PelmoraManagerTest, SendFrameQueuesStampsAndTraces) {
    TPelmoraManager manager(false);
    TCanFrame frame;
    frame.Id = 0x321;
    frame.Dlc = 3;
    frame.IsStandard = true;
    frame.TimeStamp = 5;
    // The sent-frame hook sees the frame as traced, once it is in the trace.
    std::vector<TCanFrame> hooked;
    int tracedAtHook = -1;
    manager.SetOnSent([&](const TCanFrame& sent) {
        hooked.push_back(sent);
        tracedAtHook = manager.TraceList().GetCount();
    });
    uint32_t before = platform::GetTickCount();
    manager.SendFrame(frame);
    uint32_t after = platform::GetTickCount();
    ASSERT_EQ(hooked.size(), 1u);
    EXPECT_EQ(tracedAtHook, 1);
    EXPECT_EQ(hooked[0].Id, 0x321u);
    EXPECT_EQ(hooked[0].TimeStamp, frame.TimeStamp);
    EXPECT_LE(frame.TimeStamp - before, after - before);
    ASSERT_EQ(manager.TraceList().GetCount(), 1);
    auto item = manager.TraceList().GetItem(0);
    EXPECT_EQ(item->Direction, 1);
    EXPECT_EQ(item->Id, 0x321u);
    EXPECT_EQ(item->TimeStamp, frame.TimeStamp);
}

TEST_F(PelmoraManagerTest, FrameReceivedWhileNotStartedIsOnlyTraced) {
    TPelmoraManager manager(false);
    auto item = std::make_unique<TCanSendItem>();
    item->Frame.Id = 0x10;
    item->SendType = 2; // on request
    item->Active = true;
    TCanSendItem* entry = item.get();
    manager.SendList().Add(std::move(item));

    TCanFrame remote;
    remote.Id = 0x10;
    remote.IsRequest = true;
    remote.IsStandard = true;
    manager.ReceiveFrame(remote);
    EXPECT_EQ(manager.TraceList().GetCount(), 1);
    EXPECT_EQ(manager.TraceList().GetItem(0)->Direction, 0);
    EXPECT_EQ(manager.Table().GetCount(), 0);
    EXPECT_EQ(entry->Count.load(), 0);
}

TEST_F(PelmoraManagerTest, SendListIsPelmoraAndPersistsOnlyWhenAsked) {
    const std::string file = Dir.File("trans_list_pelmora.dat");
    {
        TPelmoraManager manager(false);
        EXPECT_EQ(manager.SendList().Name, "pelmora");
        EXPECT_EQ(manager.SendList().GetFileName(), file);
    }
    EXPECT_FALSE(std::filesystem::exists(file));

    std::string line;
    {
        TPelmoraManager manager; // loads (nothing there yet) and saves at the end
        auto item = std::make_unique<TCanSendItem>();
        item->Caption = "probe";
        item->Frame.Id = 0x7E0;
        item->Frame.Dlc = 1;
        line = item->ToText();
        manager.SendList().Add(std::move(item));
    }
    ASSERT_TRUE(std::filesystem::exists(file));
    TPelmoraManager again;
    ASSERT_EQ(again.SendList().GetCount(), 1);
    EXPECT_EQ(again.SendList().GetItem(0)->ToText(), line);
}

TEST_F(PelmoraManagerTest, PersistentListReadsTheUnnamedFileFirstAndNeverWritesIt) {
    const std::string unnamed = Dir.File("trans_list_.dat");
    TTempProgramDir::Write(unnamed, "0;0;0;111;0;0;;placed by hand;\r\n");
    TTempProgramDir::Write(Dir.File("trans_list_pelmora.dat"), "0;0;0;222;0;0;;own;\r\n");
    {
        TPelmoraManager quiet(false); // the headless tool reads neither file
        EXPECT_EQ(quiet.SendList().GetCount(), 0);
    }
    {
        TPelmoraManager manager;
        ASSERT_EQ(manager.SendList().GetCount(), 2);
        EXPECT_EQ(manager.SendList().GetItem(0)->Frame.Id, 0x111u);
        EXPECT_EQ(manager.SendList().GetItem(1)->Frame.Id, 0x222u);
    }
    EXPECT_EQ(TTempProgramDir::Read(unnamed), "0;0;0;111;0;0;;placed by hand;\r\n");
    EXPECT_EQ(TTempProgramDir::Read(Dir.File("trans_list_pelmora.dat")),
              "0;0;0;111;0;0;;placed by hand;\r\n0;0;0;222;0;0;;own;\r\n");
}
