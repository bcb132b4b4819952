// Opening and closing channels: the port-name checks, failures, and the multi-channel paths.
#include "receive/view/log_page.h"
#include "receive/view/table_page.h"
#include "receive/view/trace_page.h"
#include "window_fixture.h"

#include "adapters/adapter_serial.h"
#include "app/channel_frame.h"
#include "app/channel_status_bar.h"
#include "receive/view/frame_table_view.h"
#include "transmit/can_send_item.h"
#include "transmit/periodic_send_thread.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>

TEST_F(WindowTest, PortNameChecks) {
    TAdapterSimulator& simulator = StartSimulator();
    const std::string port = simulator.GetPortName();
    struct Case {
        std::string text;
        bool opens;
        QString error;        // the box's text, or its beginning for the adapter's failure
        std::string portName; // PortName afterwards
        bool logFlushed;      // the adapter was reached: the log is flushed
    };
    const Case cases[] = {
        {"com3", false, "Incorrect name of COM port", "", false},
        {" \t ", false, "Communication port is not selected", "", false},
        {"", false, "Communication port is not selected", "", false},
        // "COM" alone passes the check and reaches the adapter, which cannot open it.
        {"COM", false, "Opening port is failed!\nPort: COM, ErrorCode: ", "COM", true},
        {"  " + port + " \t", true, "", port, true},
    };
    TfmMain& window = MakeWindow();
    auto* serial = dynamic_cast<CAdapterSerial*>(window.Adapter());
    ASSERT_NE(serial, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        window.GetLogPage()->Flush();
        Boxes.Errors.clear();
        serial->PortName.clear();
        Find<QPlainTextEdit>("mLog")->clear();
        window.Adapter()->GetLogger(0)->Add("queued before");
        SetPortText(c.text);
        QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);

        EXPECT_EQ(window.Adapter()->IsChannelOpen(0), c.opens);
        EXPECT_EQ(serial->PortName, c.portName);
        EXPECT_EQ(LogText().contains("queued before"), c.logFlushed);
        if (c.opens) {
            EXPECT_TRUE(Boxes.Errors.isEmpty()) << Boxes.Errors.join("|").toStdString();
            EXPECT_EQ(Frame(0).btPort->text(), "CLOSE");
        } else {
            ASSERT_EQ(Boxes.Errors.size(), 1);
            EXPECT_TRUE(Boxes.Errors[0].startsWith(c.error)) << Boxes.Errors[0].toStdString();
            EXPECT_EQ(Frame(0).btPort->text(), "OPEN");
            EXPECT_FALSE(window.UpdateTimer()->isActive());
        }
    }
}

TEST_F(WindowTest, OpenAndCloseFromTheButton) {
    TAdapterSimulator& simulator = StartSimulator();
    TfmMain& window = MakeWindow();
    SetPortText(simulator.GetPortName());
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    ASSERT_TRUE(window.Adapter()->IsChannelOpen(0)) << Boxes.Errors.join("|").toStdString();
    EXPECT_EQ(Frame(0).btPort->text(), "CLOSE");
    EXPECT_FALSE(Frame(0).cbCanRate->isEnabled());
    EXPECT_TRUE(Frame(0).cbCanMode->isEnabled());
    EXPECT_FALSE(PortCombo().isEnabled());
    EXPECT_TRUE(window.UpdateTimer()->isActive());
    EXPECT_FALSE(window.PeriodicThread(0)->IsPaused());

    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    EXPECT_FALSE(window.Adapter()->IsChannelOpen(0));
    EXPECT_EQ(Frame(0).btPort->text(), "OPEN");
    EXPECT_TRUE(Frame(0).cbCanRate->isEnabled());
    EXPECT_TRUE(PortCombo().isEnabled());
    EXPECT_FALSE(window.UpdateTimer()->isActive());
    EXPECT_TRUE(window.PeriodicThread(0)->IsPaused());
    // The lines logged while closing are on the page at once.
    EXPECT_TRUE(LogText().contains("** Stop")) << LogText().toStdString();
    EXPECT_TRUE(Boxes.Errors.isEmpty());
}

// The adapter does not answer: the opening fails after the handshake's time-out, the box
// shows the adapter's reason and the attempt's log lines are on the Log page.
TEST_F(WindowTest, FailedOpeningShowsTheReasonAndTheLog) {
    TAdapterSimOptions silent;
    silent.Silent = true;
    TAdapterSimulator& simulator = StartSimulator(silent);
    TfmMain& window = MakeWindow();
    window.GetTracePage()->TraceList()->Add(MakeFrame(0x10, true, false, {1}), 0);
    window.GetTablePage()->ShownTable()->AddFrame(MakeFrame(0x10, true, false, {1}));
    SetPortText(simulator.GetPortName());
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);

    EXPECT_FALSE(window.Adapter()->IsChannelOpen(0));
    EXPECT_EQ(window.GetTablePage()->View()->RowCount(), 1); // not cleared either
    EXPECT_EQ(Boxes.Errors, QStringList{"Adapter initialization failed"});
    EXPECT_EQ(QString::fromStdString(window.Adapter()->LastError), Boxes.Errors.value(0));
    EXPECT_FALSE(LogText().isEmpty());
    EXPECT_EQ(Frame(0).btPort->text(), "OPEN");
    EXPECT_TRUE(window.PeriodicThread(0)->IsPaused());
    EXPECT_EQ(window.GetTracePage()->TraceList()->GetCount(), 1); // not cleared
}

// A session's frames, then an opening of a port that does not exist: the box, and both
// pages as they were. The next opening that succeeds starts them afresh.
TEST_F(WindowTest, FailedOpeningKeepsTheTableAndTheTrace) {
    TAdapterSimulator& simulator = StartSimulator();
    TfmMain& window = MakeWindow();
    SetPortText(simulator.GetPortName());
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    ASSERT_TRUE(window.IsCurrentChannelOpen()) << Boxes.Errors.join("|").toStdString();
    simulator.InjectFrame(MakeFrame(0x123, true, false, {1}), false);
    simulator.InjectFrame(MakeFrame(0x456, true, false, {2}), false);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window.GetTablePage()->View()->RowCount() == 2; }, 3000));
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    ASSERT_FALSE(window.IsCurrentChannelOpen());
    const int traced = window.GetTracePage()->TraceList()->GetCount();
    ASSERT_GE(traced, 2);

    SetPortText("COM199");
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    ASSERT_EQ(Boxes.Errors.size(), 1);
    EXPECT_TRUE(Boxes.Errors[0].startsWith("Opening port is failed!"))
        << Boxes.Errors[0].toStdString();
    QTest::qWait(2 * TListViewFrameTable::ApplyIntervalMs);
    EXPECT_EQ(window.GetTablePage()->View()->RowCount(), 2);
    EXPECT_EQ(window.GetTablePage()->View()->RowText(0, 0), "123");
    EXPECT_EQ(window.GetTablePage()->ShownTable()->GetCount(), 2);
    EXPECT_EQ(window.GetTracePage()->TraceList()->GetCount(), traced);

    SetPortText(simulator.GetPortName());
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    ASSERT_TRUE(window.IsCurrentChannelOpen()) << Boxes.Errors.join("|").toStdString();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window.GetTablePage()->View()->RowCount() == 0; }, 3000));
    simulator.InjectFrame(MakeFrame(0x456, true, false, {3}), false);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window.GetTablePage()->View()->RowCount() == 1; }, 3000));
    EXPECT_EQ(window.GetTablePage()->View()->RowText(0, 0), "456");
}

// A flooded bus: frames arrive from the moment the handshake ends, before the opening
// returns. The trace and the table lose what the previous session left, never a frame of
// this one: the trace holds the flood from its first frame (the data bytes count the frames
// from 0), in order.
TEST_F(WindowTest, OpeningUnderAFloodKeepsEveryFrameFromTheFirst) {
    constexpr int Frames = 20000;
    TAdapterSimOptions options;
    options.Paced = false;
    options.MaxFrames = Frames;
    options.KeepSentFrames = false;
    TAdapterSimulator& simulator = StartSimulator(options);
    TfmMain& window = MakeWindow();
    SetPortText(simulator.GetPortName());
    // A previous session leaves an entry and a row.
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    ASSERT_TRUE(window.IsCurrentChannelOpen()) << Boxes.Errors.join("|").toStdString();
    simulator.InjectFrame(MakeFrame(0x555, true, false, {0x55}), false);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window.GetTablePage()->View()->RowCount() == 1; }, 3000));
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    ASSERT_FALSE(window.IsCurrentChannelOpen());
    ASSERT_TRUE(simulator.WaitForListening(false, 3000));

    simulator.SetTraffic(TAdapterSimOptions::TTraffic::Flood); // from the next bit rate on
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    ASSERT_TRUE(window.IsCurrentChannelOpen()) << Boxes.Errors.join("|").toStdString();
    TPelmoraTraceList& trace = *window.GetTracePage()->TraceList();
    ASSERT_TRUE(QTest::qWaitFor([&] { return trace.GetCount() >= Frames; }, 10000))
        << trace.GetCount() << " traced of " << simulator.GetFramesSent() << " sent";
    std::vector<TPelmoraTraceItem> items;
    trace.CopyItems(0, trace.GetCount(), items);
    ASSERT_EQ(items.size(), static_cast<size_t>(Frames));
    for (uint64_t n = 0; n < items.size(); ++n) {
        uint64_t counter = 0;
        for (size_t b = 0; b < 8; ++b)
            counter |= static_cast<uint64_t>(items[n].Data[b]) << (8 * b);
        ASSERT_EQ(counter, n) << "entry " << n << ", id " << items[n].Id;
        ASSERT_EQ(items[n].Direction, 0);
    }
    // The table lost the previous session's row; it counts this session's frames only.
    window.CloseChannel(0, false);
    const TPelmoraTable& table = *window.GetTablePage()->ShownTable();
    int64_t counted = 0;
    for (int row = 0; row < table.GetCount(); ++row) {
        EXPECT_NE(table.GetItem(row)->Id, 0x555u);
        counted += table.GetItem(row)->Count;
    }
    EXPECT_GT(counted, 0);
    EXPECT_LE(counted, Frames);
}

TEST_F(WindowTest, TwoChannelAdapter) {
    TfmMain& window = MakeWindow(std::vector<TAdapterKind>{TTwoChannelAdapter::Kind()});
    TTwoChannelAdapter& adapter = *TTwoChannelAdapter::Last;
    auto* tabs = Find<QTabBar>("tbChannels");
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), "Channel #1");
    EXPECT_EQ(tabs->tabText(1), "Channel #2");
    EXPECT_FALSE(Find<QGroupBox>("gbComport")->isVisible());
    for (int i = 0; i < TfmMain::MaxChannels; ++i) {
        EXPECT_EQ(Frame(i).isVisible(), i < 2) << i;
    }
    EXPECT_EQ(Frame(0).gbMain->title(), "Channel #1");
    EXPECT_EQ(Frame(1).gbMain->title(), "Channel #2");
    EXPECT_EQ(Frame(1).btPort->text(), "Open channel");

    // Each channel's transmit list goes to its periodic thread.
    EXPECT_EQ(window.PeriodicThread(1)->GetList(), &adapter.At(1).SendList);
    EXPECT_EQ(window.PeriodicThread(2)->GetList(), nullptr);

    // Opening channel 2 changes only its own frame.
    QTest::mouseClick(Frame(1).btPort, Qt::LeftButton);
    EXPECT_TRUE(adapter.At(1).Open);
    EXPECT_EQ(Frame(1).btPort->text(), "Close channel");
    EXPECT_FALSE(Frame(1).cbCanRate->isEnabled());
    EXPECT_EQ(Frame(0).btPort->text(), "Open channel");
    EXPECT_TRUE(Frame(0).cbCanRate->isEnabled());
    EXPECT_TRUE(window.UpdateTimer()->isActive());
    EXPECT_FALSE(window.IsCurrentChannelOpen());
    EXPECT_FALSE(window.PeriodicThread(1)->IsPaused());
    EXPECT_TRUE(window.PeriodicThread(0)->IsPaused());

    // The pages follow the channel tab: the table view shows channel 2's table.
    adapter.At(1).Table.AddFrame(MakeFrame(0x321, true, false, {7}));
    adapter.At(1).Table.ProcessPending(); // as channel 2's reader would
    tabs->setCurrentIndex(1);
    EXPECT_EQ(window.GetChannelIndex(), 1);
    EXPECT_EQ(window.GetTablePage()->ShownTable(), &adapter.At(1).Table);
    EXPECT_EQ(window.GetTablePage()->View()->Table(), &adapter.At(1).Table);
    EXPECT_TRUE(window.IsCurrentChannelOpen());
    adapter.At(1).Table.ProcessPending(); // the requested refresh
    EXPECT_EQ(window.GetTablePage()->View()->RowCount(), 1);

    // A mode change marks every entry of that channel's list at once.
    auto entry = std::make_unique<TCanSendItem>();
    entry->Frame.IsStandard = true;
    adapter.At(1).SendList.Add(std::move(entry));
    Frame(1).cbCanMode->setCurrentIndex(1);
    emit Frame(1).cbCanMode->activated(1);
    EXPECT_EQ(adapter.At(1).Settings.Mode, 1);
    EXPECT_FALSE(adapter.At(1).SendList.GetItem(0)->Frame.IsStandard);
    EXPECT_EQ(adapter.At(0).Settings.Mode, 0);

    // Closing it from its button.
    QTest::mouseClick(Frame(1).btPort, Qt::LeftButton);
    EXPECT_FALSE(adapter.At(1).Open);
    EXPECT_FALSE(window.UpdateTimer()->isActive());
    EXPECT_TRUE(LogText().contains("close 1"));
    Window.reset();

    // Both channels' settings under their own keys.
    platform::IniFile ini(Dir + "PelmoraCanMonitor.ini");
    EXPECT_EQ(ini.ReadInteger("TwoChannel", "CanMode_channel1", -1), 1);
    EXPECT_EQ(ini.ReadInteger("TwoChannel", "CanRate_channel0", 0), 250000);
}

// The adapter going away while the channel is open and a periodic entry runs: the window
// closes the channel as CLOSE does and says why, and opens it again once the adapter is back.
TEST_F(WindowTest, LostAdapterClosesTheChannelAndSaysSo) {
    TAdapterSimulator& simulator = StartSimulator();
    TfmMain& window = MakeWindow();
    auto item = std::make_unique<TCanSendItem>();
    item->SendType = 1;
    item->Period = 1;
    item->Active = true;
    item->Frame.Id = 0x123;
    TCanSendItem* entry = item.get();
    window.Adapter()->GetSendList(0)->Add(std::move(item));
    SetPortText(simulator.GetPortName());
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    ASSERT_TRUE(window.Adapter()->IsChannelOpen(0)) << Boxes.Errors.join("|").toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return entry->Count.load() > 50; }, 5000));

    simulator.Disconnect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Boxes.Errors.isEmpty(); }, 5000));
    EXPECT_EQ(Boxes.Errors,
              QStringList{"The adapter on " + QString::fromStdString(simulator.GetPortName()) +
                          " is gone: Input/output error. The channel is closed."});
    EXPECT_FALSE(window.Adapter()->IsChannelOpen(0));
    EXPECT_EQ(Frame(0).btPort->text(), "OPEN");
    EXPECT_TRUE(window.PeriodicThread(0)->IsPaused());
    EXPECT_FALSE(window.UpdateTimer()->isActive());
    EXPECT_TRUE(LogText().contains("** The adapter is gone. Error = 5"));
    // The status bar keeps saying why the channel closed.
    window.UpdateStatusBar();
    EXPECT_TRUE(window.GetStatusBar()->Problems()->text().contains("Adapter lost"))
        << window.GetStatusBar()->Problems()->text().toStdString();
    const int32_t count = entry->Count.load();

    std::string error;
    ASSERT_TRUE(simulator.Reconnect(&error)) << error;
    ASSERT_TRUE(simulator.WaitForListening(false, 2000));
    Boxes.Errors.clear();
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    ASSERT_TRUE(window.Adapter()->IsChannelOpen(0)) << Boxes.Errors.join("|").toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return entry->Count.load() > count + 50; }, 5000));
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    EXPECT_TRUE(Boxes.Errors.isEmpty());
}
