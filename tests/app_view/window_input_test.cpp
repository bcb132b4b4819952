// What the user types and scrolls reaches the window unchanged: the port name as typed, the
// port kept by the refresh button, no mode change under a passing wheel, and no frame that
// cannot exist sent in Standard mode.
#include "receive/view/log_page.h"
#include "transmit/view/send_grid_panel.h"
#include "window_fixture.h"

#include "adapters/adapter_serial.h"
#include "app/channel_frame.h"
#include "platform/file_io.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

namespace {

// Sends one wheel notch (down) to `widget` as the mouse over its middle would.
void WheelNotch(QWidget& widget) {
    const QPointF middle(widget.width() / 2.0, widget.height() / 2.0);
    QWheelEvent wheel(middle, widget.mapToGlobal(middle), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &wheel);
}

int CountOf(const QString& text, const QString& part) {
    return static_cast<int>(text.count(part));
}

} // namespace

// Typed key by key into the focused box, as a user types: neither case nor a longer listed
// name replaces what was typed.
TEST_F(WindowTest, TypedPortNameIsUsedAsTyped) {
    TAdapterSimOptions first;
    first.PortName = "COM1";
    TAdapterSimOptions second;
    second.PortName = "COM161";
    StartSimulator(first);
    TAdapterSimulator& listed = StartSimulator(second);
    TfmMain& window = MakeWindow();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_GE(PortCombo().findText("COM161"), 0);
    ASSERT_GE(PortCombo().findText("COM1"), 0);
    auto* serial = dynamic_cast<CAdapterSerial*>(window.Adapter());
    ASSERT_NE(serial, nullptr);
    const int items = PortCombo().count();

    struct Case {
        const char* typed;
        bool enter; // the Return key after the name
        QString error;
        const char* portName; // PortName afterwards; nullptr: not reached
    };
    const Case cases[] = {
        {"com161", false, "Incorrect name of COM port", nullptr},
        {"com161", true, "Incorrect name of COM port", nullptr},
        // No such port: the adapter fails to open exactly the name typed.
        {"COM16", false,
         "Opening port is failed!\nPort: COM16, ErrorCode: 2\nNo such file or directory: no device "
         "has this name",
         "COM16"},
        {"COM", false,
         "Opening port is failed!\nPort: COM, ErrorCode: 2\nNo such file or directory: no device "
         "has this name",
         "COM"},
        {"COM", true,
         "Opening port is failed!\nPort: COM, ErrorCode: 2\nNo such file or directory: no device "
         "has this name",
         "COM"},
        {" COM161 ", true, "", "COM161"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + (c.enter ? " + Return" : ""));
        Boxes.Errors.clear();
        serial->PortName.clear();
        PortCombo().lineEdit()->clear();
        PortCombo().setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return PortCombo().hasFocus(); }, 2000));
        QTest::keyClicks(PortCombo().lineEdit(), QString::fromLatin1(c.typed));
        if (c.enter)
            QTest::keyClick(PortCombo().lineEdit(), Qt::Key_Return);
        EXPECT_EQ(PortCombo().currentText(), QString::fromLatin1(c.typed));
        EXPECT_EQ(PortCombo().count(), items); // nothing added to the list
        QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);

        EXPECT_EQ(serial->PortName, c.portName ? c.portName : "");
        if (c.error.isEmpty()) {
            EXPECT_TRUE(Boxes.Errors.isEmpty()) << Boxes.Errors.join("|").toStdString();
            EXPECT_TRUE(window.Adapter()->IsChannelOpen(0));
            EXPECT_TRUE(listed.WaitForListening(true, 3000));
        } else {
            EXPECT_EQ(Boxes.Errors, QStringList{c.error});
            EXPECT_FALSE(window.Adapter()->IsChannelOpen(0));
        }
    }
    EXPECT_FALSE(Simulators[0]->IsListening()); // COM1 was never opened
}

TEST_F(WindowTest, RefreshKeepsThePortOfAnOpenChannel) {
    TAdapterSimulator& simulator = StartSimulator();
    const QString port = QString::fromStdString(simulator.GetPortName());
    TfmMain& window = MakeWindow();
    SetPortText(port.toStdString());
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    ASSERT_TRUE(window.Adapter()->IsChannelOpen(0)) << Boxes.Errors.join("|").toStdString();

    QTest::mouseClick(Find<QToolButton>("btUpdatePortList"), Qt::LeftButton);
    EXPECT_EQ(PortCombo().currentText(), port);
    EXPECT_GE(PortCombo().findText(port), 0);
    EXPECT_FALSE(PortCombo().isEnabled());

    // Closed and opened again from the button, with the port still there.
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    ASSERT_FALSE(window.Adapter()->IsChannelOpen(0));
    ASSERT_TRUE(simulator.WaitForListening(false, 3000));
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    EXPECT_TRUE(window.Adapter()->IsChannelOpen(0));
    EXPECT_TRUE(Boxes.Errors.isEmpty()) << Boxes.Errors.join("|").toStdString();
}

TEST_F(WindowTest, WheelChangesOnlyAFocusedComboBox) {
    TAdapterSimulator& simulator = StartSimulator();
    TfmMain& window = MakeWindow();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    SetPortText(simulator.GetPortName());
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    ASSERT_TRUE(window.Adapter()->IsChannelOpen(0)) << Boxes.Errors.join("|").toStdString();
    QComboBox& mode = *Frame(0).cbCanMode;
    ASSERT_TRUE(mode.isEnabled());
    ASSERT_EQ(mode.currentIndex(), 0);
    Frame(0).btPort->setFocus();
    ASSERT_FALSE(mode.hasFocus());

    WheelNotch(mode);
    EXPECT_EQ(mode.currentIndex(), 0);
    EXPECT_EQ(window.CurrentSettings()->Mode, 0);

    // A wheel never gives the focus either: every box of the window takes it by click or Tab.
    for (QComboBox* combo : window.findChildren<QComboBox*>()) {
        EXPECT_EQ(combo->focusPolicy(), Qt::StrongFocus) << combo->objectName().toStdString();
    }

    // Focused, the box takes the wheel as ever (the same event, so the check above holds).
    mode.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return mode.hasFocus(); }, 2000));
    WheelNotch(mode);
    EXPECT_EQ(mode.currentIndex(), 1);
    EXPECT_EQ(window.CurrentSettings()->Mode, 1);
}

// An entry with a 29-bit identifier in a channel in Standard mode: never written, its
// controls do nothing, one log line per entry; in Extended mode it goes out again.
TEST_F(WindowTest, WideIdentifierIsNotSentInStandardMode) {
    ASSERT_EQ(platform::WriteFileAtomically(Dir + "trans_list_pelmora.dat",
                                            "0;0;0;1ABCDEF0;0;1;11;wide single;\r\n"
                                            "1;A;1;1ABCDEF0;0;1;22;wide periodic;\r\n"
                                            "2;0;1;1ABCDEF0;0;1;33;wide answer;\r\n"
                                            "1;A;1;100;0;1;44;narrow periodic;\r\n"
                                            "2;0;1;7DF;0;1;55;narrow answer;\r\n"),
              0);
    TAdapterSimulator& simulator = StartSimulator();
    TfmMain& window = MakeWindow();
    ASSERT_EQ(window.CurrentSettings()->Mode, 0);
    SetPortText(simulator.GetPortName());
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    ASSERT_TRUE(window.Adapter()->IsChannelOpen(0)) << Boxes.Errors.join("|").toStdString();

    QTableWidget& grid = *Find<QTableWidget>("sgSend");
    const QString reason = "Identifier 1ABCDEF0 needs 29 bits: not sendable in Standard mode";
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(grid.item(row, 1)->toolTip(), reason) << row;
        EXPECT_EQ(grid.item(row, 4)->toolTip(), reason) << row;
    }
    EXPECT_TRUE(grid.item(3, 4)->toolTip().isEmpty());

    // The Send button and the check box do nothing.
    auto click = [&grid](int row, int col) {
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {},
                          grid.visualRect(grid.model()->index(row, col)).center());
    };
    click(0, 1);
    click(1, 1);
    EXPECT_EQ(grid.item(1, 1)->text(), "1");
    EXPECT_TRUE(window.TransmitGrid()->SendList()->GetItem(1)->Active);

    // Two requests for the wide entry, then one for the narrow one: its answer tells that
    // the reader has passed both.
    TCanFrame request;
    request.IsRequest = true;
    request.Id = 0x1ABCDEF0;
    simulator.InjectFrame(request, true);
    simulator.InjectFrame(request, true);
    request.Id = 0x7DF;
    simulator.InjectFrame(request, false);
    auto received = [&simulator](uint32_t id) {
        int n = 0;
        for (const TSimPacket& packet : simulator.GetReceivedPackets())
            n += !packet.IsService && packet.Frame.Id == id;
        return n;
    };
    // Ten passes of the periodic thread at least.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return received(0x7DF) >= 1 && received(0x100) >= 10; }, 5000));
    EXPECT_EQ(received(0x1ABCDEF0), 0);
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(window.TransmitGrid()->SendList()->GetItem(row)->Count.load(), 0) << row;
    window.GetLogPage()->Flush();
    const QString log = LogText();
    EXPECT_EQ(CountOf(log, "Entry \"wide periodic\" is not sent: " + reason), 1)
        << log.toStdString();
    // On-request entries answer requests of their own format only: in Standard mode the
    // 29-bit request never reaches the wide entry, so it has nothing to refuse.
    EXPECT_EQ(CountOf(log, "Entry \"wide answer\""), 0) << log.toStdString();
    EXPECT_EQ(CountOf(log, "wide single"), 0);
    EXPECT_EQ(Boxes.Infos, QStringList{}); // no "No connection" for the refused button

    // In Extended mode the entry is a frame that can exist: it goes out.
    Frame(0).cbCanMode->setCurrentIndex(1);
    emit Frame(0).cbCanMode->activated(1);
    EXPECT_TRUE(grid.item(1, 1)->toolTip().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return received(0x1ABCDEF0) >= 1; }, 5000));
    for (const TSimPacket& packet : simulator.GetReceivedPackets()) {
        if (!packet.IsService && packet.Frame.Id == 0x1ABCDEF0) {
            EXPECT_FALSE(packet.Frame.IsStandard);
        }
    }
}

// The program's --port: the port shown at start in place of the saved one, opened by OPEN
// and saved as the port used.
TEST_F(WindowTest, PreselectedPortTakesThePlaceOfTheSavedOne) {
    {
        platform::IniFile ini(Dir + "PelmoraCanMonitor.ini");
        ini.WriteString("Pelmora", "Port", "COM42");
    }
    TAdapterSimulator& simulator = StartSimulator();
    const std::string port = simulator.GetPortName();
    {
        TfmMain& window = MakeWindow();
        window.PreselectPort(""); // no --port: start-up as ever
        EXPECT_EQ(PortCombo().currentText(), "COM42");
        Window.reset();
    }
    Window = std::make_unique<TfmMain>();
    Window->PreselectPort(port);
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
    EXPECT_EQ(PortCombo().currentText().toStdString(), port);
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    EXPECT_TRUE(Window->Adapter()->IsChannelOpen(0)) << Boxes.Errors.join("|").toStdString();
    Window.reset();
    platform::IniFile ini(Dir + "PelmoraCanMonitor.ini");
    EXPECT_EQ(ini.ReadString("Pelmora", "Port", ""), port);
}
