// The window with the slcan adapter kind, chosen in the "Adapter" box, against the slcan
// device stand-in: its bit rates, its opening, its traffic on the Trace, Table, Log and
// Signals pages and from the transmit grid, its status flags in the status bar, and the kind
// and its keys remembered in the INI file.
#include "app/dbc_signals.h"
#include "receive/view/log_page.h"
#include "receive/view/table_page.h"
#include "window_fixture.h"

#include "adapters/adapter_serial.h"
#include "app/channel_frame.h"
#include "app/channel_status_bar.h"
#include "receive/view/frame_table_view.h"
#include "receive/view/trace_view.h"
#include "signals/view/signals_model.h"
#include "signals/view/signals_page.h"
#include "slcan_device.h"
#include "transmit/can_send_item.h"
#include "transmit/view/send_grid_panel.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <algorithm>

namespace {

const std::string DataDir = PELMORA_SIGNALS_DATA_DIR;

} // namespace

class SlcanWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        std::string error;
        ASSERT_TRUE(Device.Start("COM44", &error)) << error;
    }
    void TearDown() override {
        WindowTest::TearDown();
        Device.Stop();
    }
    // Chooses slcan in the "Adapter" box as the user does, with the keyboard.
    void ChooseSlcan() {
        auto* adapters = Find<QComboBox>("cbSelectAdapter");
        ASSERT_TRUE(adapters->isEnabled());
        adapters->setFocus();
        QTest::keyClick(adapters, Qt::Key_Down);
        ASSERT_EQ(adapters->currentText(), "slcan");
        ASSERT_EQ(Window->Adapter()->GetKindName(), "slcan");
    }
    void OpenChannel() {
        SetPortText("COM44");
        QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
        ASSERT_TRUE(Window->Adapter()->IsChannelOpen(0)) << Boxes.Errors.join("|").toStdString();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !Window->GetTablePage()->ShownTable()->IsClearPending(); }, 3000));
    }

    TSlcanDeviceStandIn Device;
};

TEST_F(SlcanWindowTest, TheSlcanKindShowsItsTrafficOnEveryPage) {
    MakeWindow();
    EXPECT_EQ(Frame(0).cbCanRate->count(), 15);
    ChooseSlcan();
    // The rates S0..S8; 250 Kbit/sec, the default, is S5.
    EXPECT_EQ(Frame(0).cbCanRate->count(), 9);
    EXPECT_EQ(Frame(0).cbCanRate->itemText(0), "10 Kbit/sec");
    EXPECT_EQ(Frame(0).cbCanRate->currentText(), "250 Kbit/sec");
    EXPECT_TRUE(Find<QGroupBox>("gbComport")->isVisible());

    Window->Signals()->ChooseFiles = [] {
        return std::vector<std::string>{DataDir + "/monitor.dbc"};
    };
    Find<QAction>("LoadDbc1")->trigger();
    // The files are read off the window's thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Window->Signals()->Loading(); }, 20000));
    OpenChannel();
    EXPECT_EQ(Device.Commands(), (std::vector<std::string>{"C", "V", "S5", "Z1", "O"}));
    EXPECT_FALSE(Find<QComboBox>("cbSelectAdapter")->isEnabled());

    // Engine (123) of the DBC file, and an extended remote frame.
    Device.Receive(MakeFrame(0x123, true, false, {0x10, 0x24, 3, 0xEC, 0, 0, 0, 0}), 100);
    TCanFrame request = MakeFrame(0x18FF50E5, false, true);
    request.Dlc = 8;
    Device.Receive(request, 110);

    auto* pages = Find<QTabWidget>("pcData");
    TListViewFrameTable* table = Window->GetTablePage()->View();
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->RowCount() == 2; }, 3000));
    EXPECT_EQ(table->RowText(0, 0), "123");
    EXPECT_EQ(table->RowText(0, 2), "10 24 03 EC 00 00 00 00");
    EXPECT_EQ(table->RowText(1, 0), "18FF50E5");
    EXPECT_EQ(table->RowText(1, 2), "Request");

    auto* trace = Find<TTraceView>("mTrace");
    pages->setCurrentIndex(1); // the Trace page
    ASSERT_TRUE(QTest::qWaitFor([&] { return trace->TraceModel().ShownCount() == 2; }, 3000));
    EXPECT_TRUE(trace->TraceModel().LineAt(0).contains("id: 123"))
        << trace->TraceModel().LineAt(0).toStdString();

    TSignalsPage* signalsPage = Window->GetSignalsPage();
    pages->setCurrentWidget(signalsPage);
    ASSERT_TRUE(QTest::qWaitFor([&] { return signalsPage->Model().rowCount() > 0; }, 3000));
    EXPECT_EQ(
        signalsPage->Model().data(signalsPage->Model().index(0, TSignalsModel::Message)).toString(),
        "Engine");

    Window->GetLogPage()->Flush();
    EXPECT_TRUE(LogText().contains("** slcan adapter version V1013")) << LogText().toStdString();

    // A frame of the transmit list from the grid's Send button, in the channel's format.
    auto entry = std::make_unique<TCanSendItem>();
    entry->Caption = "to slcan";
    entry->Frame = MakeFrame(0x321, true, false, {0xAB, 0xCD});
    Window->TransmitGrid()->SendList()->Add(std::move(entry));
    auto* grid = Find<QTableWidget>("sgSend");
    Window->findChild<TSendGridPanel*>()->UpdateSendGrid();
    const QRect cell = grid->visualRect(grid->model()->index(0, 1));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Device.SentFrames().empty(); }, 3000));
    EXPECT_EQ(Device.SentFrames()[0].Id, 0x321u);
    EXPECT_TRUE(Device.SentFrames()[0].IsStandard);

    // A bus error the adapter reports in its status flags reaches the status bar.
    Device.SetStatusFlags(0x80);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            Window->UpdateStatusBar();
            return Window->GetStatusBar()->Problems()->text().contains("Bus errors: 1");
        },
        3000))
        << Window->GetStatusBar()->Problems()->text().toStdString();

    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    EXPECT_FALSE(Window->Adapter()->IsChannelOpen(0));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Device.IsOpen(); }, 3000));
    EXPECT_EQ(Device.Commands().back(), "C");
    EXPECT_TRUE(Find<QComboBox>("cbSelectAdapter")->isEnabled());
}

TEST_F(SlcanWindowTest, TheKindChosenAndItsKeysComeBackAtTheNextStart) {
    MakeWindow();
    ChooseSlcan();
    OpenChannel(); // the port name is kept for the next start
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    Window->close();
    Window.reset();
    const std::string ini = ReadFile("PelmoraCanMonitor.ini");
    EXPECT_NE(ini.find("[Adapter]\nKind=slcan"), std::string::npos) << ini;
    EXPECT_NE(ini.find("[slcan]\nCanRate=250000\nCanMode=0\nPort=COM44\nSerialRate=115200"),
              std::string::npos)
        << ini;
    EXPECT_NE(ini.find("[Pelmora]"), std::string::npos) << ini;

    MakeWindow();
    EXPECT_EQ(Find<QComboBox>("cbSelectAdapter")->currentText(), "slcan");
    EXPECT_EQ(Window->Adapter()->GetKindName(), "slcan");
    EXPECT_EQ(Frame(0).cbCanRate->count(), 9);
    // Back to Pelmora: its own rate list again.
    auto* adapters = Find<QComboBox>("cbSelectAdapter");
    adapters->setFocus();
    QTest::keyClick(adapters, Qt::Key_Up);
    EXPECT_EQ(Window->Adapter()->GetKindName(), "Pelmora");
    EXPECT_EQ(Frame(0).cbCanRate->count(), 15);
}

TEST_F(SlcanWindowTest, AnAdapterThatRefusesTheRateSaysSoInTheErrorBox) {
    Device.Stop();
    TSlcanDeviceStandIn refusing(TSlcanDeviceStandIn::TBehaviour::RefuseRate);
    std::string error;
    ASSERT_TRUE(refusing.Start("COM45", &error)) << error;
    MakeWindow();
    ChooseSlcan();
    SetPortText("COM45");
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    EXPECT_FALSE(Window->Adapter()->IsChannelOpen(0));
    EXPECT_EQ(Boxes.Errors, QStringList{"Adapter initialization failed\nThe adapter refused the "
                                        "bit rate 250000 bit/s (\"S5\")."});
    EXPECT_EQ(Frame(0).btPort->text(), "OPEN");
}
