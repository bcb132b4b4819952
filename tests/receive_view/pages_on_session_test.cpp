// The pages stand on a channel session alone, with no window around them: each is built from
// its parent and the session, and shows what the simulated adapter sends on it; bound to no
// channel, it lets the session go.
#include "receive/pelmora_table.h"
#include "receive/trace_list.h"
#include "receive/view/frame_table_view.h"
#include "receive/view/log_page.h"
#include "receive/view/messages_page.h"
#include "receive/view/table_page.h"
#include "receive/view/trace_page.h"
#include "receive/view/trace_view.h"
#include "session/channel_session.h"
#include "temp_program_dir.h"
#include "tools/adapter_sim.h"
#include "transmit/view/send_grid_panel.h"
#include "ui/message_boxes.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

TCanFrame Frame(uint32_t id, bool standard, std::initializer_list<uint8_t> data) {
    TCanFrame frame{};
    frame.Id = id;
    frame.IsStandard = standard;
    frame.Dlc = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), frame.Data.begin());
    return frame;
}

// Every box said, none shown.
class TSilentBoxes : public TMessageBoxes {
public:
    void ShowError(QWidget*, const QString& text) override { Errors << text; }
    void ShowInfo(QWidget*, const QString&) override {}
    bool AskYesNo(QWidget*, const QString&) override { return false; }
    QStringList Errors;
};

} // namespace

class PagesOnASession : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(Simulator.Start(&error)) << error;
        Session = TChannelSession::Create("pelmora", "pages", false);
        ASSERT_NE(Session, nullptr);
        Session->PortName = Simulator.GetPortName();
        ASSERT_TRUE(Session->Open()) << Session->LastError();
        Previous = TMessageBoxes::Install(&Boxes);
    }
    void TearDown() override {
        TMessageBoxes::Install(Previous);
        Session.reset();
        Simulator.Stop();
    }

    TTempProgramDir Dir{"pelmora-pages"};
    TAdapterSimulator Simulator;
    std::unique_ptr<TChannelSession> Session;
    TSilentBoxes Boxes;
    TMessageBoxes* Previous = nullptr;
};

TEST_F(PagesOnASession, TraceTableLogAndMessagesShowTheAdaptersFrames) {
    QWidget parent;
    auto* trace = new TTracePage(&parent, Session.get());
    auto* table = new TTablePage(&parent, Session.get());
    auto* log = new TLogPage(&parent, Session.get());
    auto* messages = new TMessagesPage(&parent, Session.get(), {});
    parent.resize(900, 600);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));

    Simulator.InjectFrame(Frame(0x123, true, {0x11, 0x22}), false);
    Simulator.InjectFrame(Frame(0x18FF50E5, false, {1, 2, 3, 4, 5, 6, 7, 8}), true);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            trace->Update();
            return trace->View()->TraceModel().ShownCount() == 2 && table->View()->RowCount() == 2;
        },
        5000));
    EXPECT_TRUE(trace->View()->TraceModel().LineAt(0).contains(QStringLiteral("123")));
    EXPECT_TRUE(trace->View()->TraceModel().LineAt(1).contains(QStringLiteral("18FF50E5")));
    EXPECT_EQ(trace->TraceList(), &Session->TraceList());
    EXPECT_EQ(table->ShownTable(), &Session->Table());
    EXPECT_EQ(table->View()->RowText(0, 0), QStringLiteral("123"));
    EXPECT_EQ(table->View()->RowText(1, 0), QStringLiteral("18FF50E5"));
    // The session's log lines wait in its queue until the page takes them.
    Session->Logger().Add("a line of the session");
    EXPECT_FALSE(log->Edit()->toPlainText().contains(QStringLiteral("a line of the session")));
    log->Flush();
    EXPECT_TRUE(log->Edit()->toPlainText().contains(QStringLiteral("a line of the session")));
    // The Messages page reads the same list: a diagnostic answer becomes its row.
    messages->Refresh();
    EXPECT_EQ(messages->Model().rowCount(), 0);
    Simulator.InjectFrame(Frame(0x7E8, true, {0x03, 0x7F, 0x22, 0x31}), false);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            messages->Refresh();
            return messages->Model().rowCount() == 1;
        },
        5000));
    EXPECT_EQ(messages->Model().Text(0, TMessagesModel::Protocol), QStringLiteral("ISO-TP"));
    EXPECT_EQ(messages->Model().Text(0, TMessagesModel::Addresses), QStringLiteral("7E8"));

    // "Clear trace" and "Clear table" act on the session's own trace and table.
    trace->ClearButton()->click();
    EXPECT_EQ(Session->TraceList().GetCount(), 0);
    EXPECT_EQ(trace->View()->TraceModel().ShownCount(), 0);
    table->ClearButton()->click(); // open: the reader empties it before its next row
    Simulator.InjectFrame(Frame(0x456, true, {0x33}), false);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return table->View()->RowCount() == 1 && table->View()->RowText(0, 0) == "456"; },
        5000));

    // Bound to none, the pages let the session go: nothing more reaches them.
    trace->Bind(nullptr);
    table->Bind(nullptr);
    log->Bind(nullptr);
    EXPECT_EQ(trace->TraceList(), nullptr);
    EXPECT_EQ(table->ShownTable(), nullptr);
    Simulator.InjectFrame(Frame(0x789, true, {0x44}), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Session->Table().GetCount() == 2; }, 5000));
    QTest::qWait(2 * TListViewFrameTable::ApplyIntervalMs);
    trace->Update();
    EXPECT_EQ(trace->View()->TraceModel().ShownCount(), 0);
    EXPECT_EQ(table->View()->RowCount(), 1);
    Session->Close();
    log->Flush();
    EXPECT_FALSE(log->Edit()->toPlainText().contains(QStringLiteral("** Stop")));
}

TEST_F(PagesOnASession, TheTransmitGridSendsOnTheSession) {
    TSendGridPanel grid(nullptr, Session.get());
    grid.resize(700, 200);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    ASSERT_TRUE(grid.ChannelOpen());
    EXPECT_EQ(grid.SendList(), &Session->SendList());

    Simulator.ClearReceived();
    grid.SendFrameNow(Frame(0x1ABCDE, false, {0xAB, 0xCD}));
    ASSERT_TRUE(Simulator.WaitForReceived(1, 3000));
    const std::vector<TSimPacket> packets = Simulator.GetReceivedPackets();
    ASSERT_EQ(packets.size(), size_t(1));
    EXPECT_EQ(packets[0].Frame.Id, 0x1ABCDEu);
    EXPECT_FALSE(packets[0].Frame.IsStandard);
    EXPECT_TRUE(Boxes.Errors.isEmpty());

    // Closed, the session sends nothing and the grid says so.
    Session->Close();
    EXPECT_FALSE(grid.ChannelOpen());
    grid.SendFrameNow(Frame(0x100, true, {1}));
    EXPECT_EQ(Boxes.Errors,
              QStringList{QStringLiteral("The frame could not be sent: the channel is not open.")});
}
