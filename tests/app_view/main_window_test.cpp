// Start-up, exit and the COM port group of the main window.
#include "window_fixture.h"

#include "adapters/adapter_serial.h"
#include "adapters/com_port_list.h"
#include "app/channel_frame.h"
#include "platform/file_io.h"

#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

TEST_F(WindowTest, FirstStartWithoutIniFile) {
    const std::string ini = Dir + "PelmoraCanMonitor.ini";
    // Without this check a leftover file would let the later existence check pass without the
    // window having written anything.
    ASSERT_FALSE(platform::FileExists(ini));
    TfmMain& window = MakeWindow();

    // Checked while the window is still alive, so start-up itself must create the file and not the
    // save at destruction. ProgramTest's WaitForIni depends on the same behaviour.
    EXPECT_TRUE(platform::FileExists(ini));
    EXPECT_EQ(window.windowTitle(), "PelmoraCanMonitor");
    auto* adapters = Find<QComboBox>("cbSelectAdapter");
    EXPECT_EQ(adapters->currentText(), "Pelmora");
    ASSERT_EQ(adapters->count(), 2);
    EXPECT_EQ(adapters->itemText(1), "slcan");
    EXPECT_TRUE(adapters->isEnabled());

    EXPECT_EQ(Frame(0).cbCanRate->currentText(), "250 Kbit/sec");
    EXPECT_EQ(Frame(0).cbCanRate->count(), 15);
    EXPECT_EQ(Frame(0).cbCanMode->currentText(), "Standard");
    EXPECT_EQ(Frame(0).btPort->text(), "OPEN");
    EXPECT_TRUE(Frame(0).gbMain->title().isEmpty());
    EXPECT_TRUE(Frame(0).isVisible());
    // The frames of all channels exist from the start, so Frame(i) can be asked for each index;
    // with nothing opened, just index 0 is shown.
    for (int i = 1; i < TfmMain::MaxChannels; ++i) {
        EXPECT_FALSE(Frame(i).isVisible()) << i;
    }
    EXPECT_EQ(Find<QTabBar>("tbChannels")->count(), 0);
    EXPECT_TRUE(Find<QGroupBox>("gbComport")->isVisible());
    EXPECT_EQ(Find<QGroupBox>("gbComport")->title(), "COM Port");
    EXPECT_FALSE(window.UpdateTimer()->isActive());
    // The window opens on the Table page; the Log page's tab is hidden.
    auto* pages = Find<QTabWidget>("pcData");
    EXPECT_EQ(pages->currentIndex(), 0);
    EXPECT_FALSE(pages->isTabVisible(2));
    EXPECT_TRUE(Boxes.Errors.isEmpty());
}

TEST_F(WindowTest, ExitClosesTheOpenChannelAndSavesTheSettings) {
    TAdapterSimulator& simulator = StartSimulator();
    TfmMain& window = MakeWindow();
    // The rate and mode chosen by the user, the port used for opening.
    Frame(0).cbCanRate->setCurrentIndex(11);
    // Qt emits activated for a choice made by the user, not for setCurrentIndex, so the test emits
    // it by hand after setting the index.
    emit Frame(0).cbCanRate->activated(11);
    Frame(0).cbCanMode->setCurrentIndex(1);
    emit Frame(0).cbCanMode->activated(1);
    SetPortText(simulator.GetPortName());
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    ASSERT_TRUE(window.Adapter()->IsChannelOpen(0)) << Boxes.Errors.join("|").toStdString();
    // Index 11 of the rate list stands for 500000, and that value, not the index, must reach the
    // adapter and later the INI file.
    EXPECT_EQ(simulator.GetRate(), 500000);

    // No: the window and the channel stay.
    Boxes.Answer = false;
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.Adapter()->IsChannelOpen(0));
    EXPECT_EQ(Boxes.Questions, QStringList{"Are you sure you want to exit the application?"});

    // Yes: the channel is closed quietly, and the settings are saved at destruction.
    Boxes.Answer = true;
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.Adapter()->IsChannelOpen(0));
    // One question for each close() call: closing the open channel adds none of its own.
    EXPECT_EQ(Boxes.Questions.size(), 2);
    // The reference `window` dangles from here on, so the rest looks at the file and the simulator
    // alone.
    Window.reset();

    platform::IniFile ini(Dir + "PelmoraCanMonitor.ini");
    EXPECT_EQ(ini.ReadInteger("Pelmora", "CanRate", 0), 500000);
    // The fallback is -1 because 0 is a valid mode; a missing key therefore cannot pass for a
    // stored one.
    EXPECT_EQ(ini.ReadInteger("Pelmora", "CanMode", -1), 1);
    EXPECT_EQ(ini.ReadString("Pelmora", "Port", ""), simulator.GetPortName());
}

TEST_F(WindowTest, StoredSettingsComeBackAndATypedPortIsNotSaved) {
    {
        // The inner block ends this object's life before the window reads the same file.
        platform::IniFile ini(Dir + "PelmoraCanMonitor.ini");
        ini.WriteInteger("Pelmora", "CanRate", 300000); // not in the list
        ini.WriteInteger("Pelmora", "CanMode", 1);
        ini.WriteString("Pelmora", "Port", "COM42");
    }
    TfmMain& window = MakeWindow();
    // A stored rate without a list entry leaves the combo with no selection, yet the value must
    // survive: 300000 is expected back in the file after the window has gone.
    EXPECT_EQ(Frame(0).cbCanRate->currentIndex(), -1);
    EXPECT_EQ(Frame(0).cbCanMode->currentText(), "Extended");
    EXPECT_EQ(PortCombo().currentText(), "COM42"); // shown although not present
    SetPortText("COM7");                           // typed, never used for opening
    window.close();
    Window.reset();

    platform::IniFile ini(Dir + "PelmoraCanMonitor.ini");
    EXPECT_EQ(ini.ReadInteger("Pelmora", "CanRate", 0), 300000);
    EXPECT_EQ(ini.ReadString("Pelmora", "Port", ""), "COM42");
}

TEST_F(WindowTest, TypingIntoTheRateAndModeCombosChangesNothing) {
    TfmMain& window = MakeWindow();
    // A QComboBox normally jumps to the entry that starts with the typed keys, so "E" would move
    // the mode from index 0 to "Extended" at index 1. Both combos must keep their defaults, index
    // 9 and index 0.
    QTest::keyClicks(Frame(0).cbCanRate, "15 E");
    QTest::keyClicks(Frame(0).cbCanMode, "E x");
    EXPECT_EQ(Frame(0).cbCanRate->currentIndex(), 9);
    EXPECT_EQ(Frame(0).cbCanMode->currentIndex(), 0);
    // The settings are checked besides the combos, since a key could change one without the other;
    // index 9 corresponds to 250000.
    EXPECT_EQ(window.CurrentSettings()->Rate, 250000);
    EXPECT_EQ(window.CurrentSettings()->Mode, 0);
}

TEST_F(WindowTest, TestButtonShowsTheKindsName) {
    MakeWindow();
    Find<QPushButton>("btTest")->click();
    EXPECT_EQ(Boxes.Infos, QStringList{"Pelmora"});
}

TEST_F(WindowTest, PortListFollowsArrivingPortsAndTheRefreshButton) {
    MakeWindow();
    // The machine may have ports of its own, so the test compares with this count instead of a
    // fixed number.
    const int before = PortCombo().count();
    SetPortText("COM55");

    // A port device arrives while a name is typed: the list refreshes, the text stays.
    TAdapterSimulator& simulator = StartSimulator();
    const QString name = QString::fromStdString(simulator.GetPortName());
    // The window notices the new port on its own, some time after it appears, so the test runs the
    // event loop until the name is listed, for at most 5 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return PortCombo().findText(name) >= 0; }, 5000));
    EXPECT_EQ(PortCombo().count(), before + 1);
    EXPECT_EQ(PortCombo().currentText(), "COM55");

    // Each item's tooltip describes its port.
    TComPortListManager ports;
    // A second, independent scan supplies the expected description.
    ports.UpdateList();
    const int item = PortCombo().findText(name);
    // Without this check two empty strings would compare equal below and hide a missing tooltip.
    EXPECT_FALSE(ports.DescriptionOf(name.toStdString()).empty());
    EXPECT_EQ(PortCombo().itemData(item, Qt::ToolTipRole).toString().toStdString(),
              ports.DescriptionOf(name.toStdString()));

    // The refresh button refreshes and empties the text.
    QTest::mouseClick(Find<QToolButton>("btUpdatePortList"), Qt::LeftButton);
    EXPECT_TRUE(PortCombo().currentText().isEmpty());
    // Just the typed text goes; the arrived port must still be in the refreshed list.
    EXPECT_GE(PortCombo().findText(name), 0);
    EXPECT_EQ(Find<QToolButton>("btUpdatePortList")->toolTip(), "Refresh available port list");
}
