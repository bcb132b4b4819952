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

TEST_F(PelmoraManagerTest, SendingWithoutAStartedChannelIsRefusedNotTracedNotCounted) {
    TPelmoraManager manager(false);
    TCanFrame frame;
    frame.Id = 0x321;
    frame.Dlc = 3;
    frame.IsStandard = true;
    frame.TimeStamp = 5;
    EXPECT_FALSE(manager.SendFrame(frame));
    EXPECT_EQ(frame.TimeStamp, 5u);
    EXPECT_EQ(manager.TraceList().GetCount(), 0);
    EXPECT_EQ(manager.GetSendQueueCount(), 0u);

    // A transmit entry's send is refused the same way: not counted, and a periodic pass
    // counts it as skipped.
    auto item = std::make_unique<TCanSendItem>();
    item->Frame.Id = 0x10;
    item->SendType = 1;
    item->Period = 1;
    item->Active = true;
    TCanSendItem* entry = item.get();
    manager.SendList().Add(std::move(item));
    EXPECT_FALSE(entry->Send());
    manager.SendList().SendDue(platform::GetTickCount() + 10);
    EXPECT_EQ(entry->Count.load(), 0);
    EXPECT_EQ(entry->Skipped.load(), 1);
    EXPECT_FALSE(entry->Slot->IsWaiting());
    EXPECT_EQ(manager.LinkState().FramesRefused, 3u);
    EXPECT_EQ(manager.TraceList().GetCount(), 0);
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

// A clear of the table requested while the channel ran, that the reader had no turn for
// before it ended, is carried out as the channel stops: nothing is left pending to empty
// the table at a later opening that fails.
TEST_F(PelmoraManagerTest, StopCarriesOutAClearLeftPending) {
    TPelmoraManager manager(false);
    TCanFrame frame;
    frame.Id = 0x123;
    frame.IsStandard = true;
    manager.Table().AddFrame(frame);
    manager.Table().RequestClear();
    ASSERT_EQ(manager.Table().GetCount(), 1);
    manager.Stop();
    EXPECT_EQ(manager.Table().GetCount(), 0);
    EXPECT_FALSE(manager.Table().IsClearPending());
    manager.Table().AddFrame(frame);
    EXPECT_FALSE(manager.Start()); // no port: fails
    EXPECT_EQ(manager.Table().GetCount(), 1);
}
