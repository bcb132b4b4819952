// The window with DBC files: "Load DBC..." with its error box and the files remembered in the
// INI file; the Signals page's rows, values, minimum and maximum after frames from the
// simulated adapter; the plot's points, zoom and pan; the transmit dialog's bytes filled from
// signal values.
#include "app/dbc_signals.h"
#include "receive/view/table_page.h"
#include "receive/view/trace_page.h"
#include "window_fixture.h"

#include "app/channel_frame.h"
#include "app/dbc_loader.h"
#include "app/trace_files_panel.h"
#include "receive/view/frame_table_view.h"
#include "signals/signal_monitor.h"
#include "signals/view/signal_plot.h"
#include "signals/view/signal_values_dialog.h"
#include "signals/view/signals_model.h"
#include "signals/view/signals_page.h"
#include "transmit/view/send_frame_dialog.h"
#include "ui/file_dialogs.h"

#include <QAction>
#include <QChart>
#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QProgressDialog>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace {

const std::string DataDir = PELMORA_SIGNALS_DATA_DIR;

// Boxes whose modal dialogs the test answers.
class TDialogBoxes : public TRecordingBoxes {
public:
    int ExecDialog(QDialog& dialog) override { return OnDialog ? OnDialog(dialog) : 0; }
    std::function<int(QDialog&)> OnDialog;
};

QString Cell(const TSignalsModel& model, int row, int column) {
    return model.data(model.index(row, column)).toString();
}

} // namespace

class SignalsWindowTest : public WindowTest {
protected:
    void LoadThroughMenu(std::vector<std::string> names) {
        for (std::string& name : names)
            name = DataDir + "/" + name;
        Window->Signals()->ChooseFiles = [names] { return names; };
        Find<QAction>("LoadDbc1")->trigger();
        WaitForDbcLoad();
    }
    // The files are read off the window's thread; the window goes on meanwhile.
    void WaitForDbcLoad() {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !Window->Signals()->Loading(); }, 20000));
    }
    // Opens the channel against a simulator that sends only what the test injects.
    TAdapterSimulator& OpenChannel() {
        TAdapterSimulator& simulator = StartSimulator();
        SetPortText(simulator.GetPortName());
        QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
        EXPECT_TRUE(Window->Adapter()->IsChannelOpen(0)) << Boxes.Errors.join("|").toStdString();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !Window->GetTablePage()->ShownTable()->IsClearPending(); }, 3000));
        return simulator;
    }
    TSignalsPage& ShowSignalsPage() {
        auto* pages = Find<QTabWidget>("pcData");
        TSignalsPage* page = Window->GetSignalsPage();
        pages->setCurrentWidget(page);
        EXPECT_TRUE(page->RefreshTimer()->isActive());
        return *page;
    }
    int RowOf(const TSignalsModel& model, const char* signal) const {
        for (int row = 0; row < model.rowCount(); ++row) {
            if (Cell(model, row, TSignalsModel::Signal) == QLatin1String(signal))
                return row;
        }
        return -1;
    }
};

TEST_F(SignalsWindowTest, LoadDbcReportsErrorsAndIsRememberedAtTheNextStart) {
    MakeWindow();
    LoadThroughMenu({"monitor.dbc", "broken.dbc"});
    ASSERT_EQ(Boxes.Errors.size(), 1);
    const QString error = Boxes.Errors[0];
    EXPECT_TRUE(error.contains("broken.dbc: 2 messages, 1 signal; 1 error, 1 statement skipped"))
        << error.toStdString();
    EXPECT_TRUE(error.contains("broken.dbc:7:27: expected \")\" after the offset"))
        << error.toStdString();
    EXPECT_EQ(Window->Signals()->Monitor()->Databases()->Count(), 2u);
    const std::string ini = ReadFile("PelmoraCanMonitor.ini");
    EXPECT_NE(ini.find("[Dbc]"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Count=2"), std::string::npos) << ini;
    EXPECT_NE(ini.find("File1=" + DataDir + "/monitor.dbc"), std::string::npos) << ini;
    EXPECT_NE(ini.find("File2=" + DataDir + "/broken.dbc"), std::string::npos) << ini;

    // Loading one of them again adds nothing twice.
    LoadThroughMenu({"monitor.dbc"});
    EXPECT_EQ(Window->Signals()->Monitor()->Databases()->Count(), 2u);

    Window.reset();
    Boxes.Errors.clear();
    MakeWindow();
    WaitForDbcLoad();
    ASSERT_NE(Window->Signals()->Monitor()->Databases(), nullptr);
    EXPECT_EQ(Window->Signals()->Monitor()->Databases()->Files().size(), 2u);
    // The file with an error is told once the window is shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Boxes.Errors.isEmpty(); }, 2000));
    EXPECT_TRUE(Boxes.Errors[0].contains("broken.dbc:7:27")) << Boxes.Errors[0].toStdString();

    Find<QAction>("UnloadDbc1")->trigger();
    EXPECT_EQ(Window->Signals()->Monitor()->Databases(), nullptr);
    EXPECT_NE(ReadFile("PelmoraCanMonitor.ini").find("Count=0"), std::string::npos);
}

// A DBC file of `messages` messages of ten signals each (about 800 bytes each).
void WriteLargeDbc(const std::string& path, int messages) {
    std::ofstream out(path, std::ios::binary);
    out << "VERSION \"\"\n\nBU_: Dash\n\n";
    for (int i = 0; i < messages; ++i) {
        out << "BO_ " << (0x80000000u + static_cast<uint32_t>(i)) << " Message" << i
            << ": 8 Dash\n";
        for (int s = 0; s < 10; ++s)
            out << " SG_ Signal" << s << " : " << 6 * s
                << "|6@1+ (0.5,-3) [0|28.5] \"unit\" Dash\n";
        out << "\n";
    }
}

TEST_F(SignalsWindowTest, LargeDbcLoadsBesideTheWindowWithProgressAndStopKeepsTheSetBefore) {
    MakeWindow();
    LoadThroughMenu({"monitor.dbc"});
    auto* label = Window->GetSignalsPage()->findChild<QLabel*>("lbDbcFiles");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "DBC: monitor.dbc");
    const std::string large = Dir + "large.dbc";
    WriteLargeDbc(large, 100000);

    Window->Signals()->ChooseFiles = [large] { return std::vector<std::string>{large}; };
    Find<QAction>("LoadDbc1")->trigger();
    // The menu's action returned while the file is read; the window's events go on.
    ASSERT_TRUE(Window->Signals()->Loading());
    QProgressDialog* progress = Window->Signals()->Loader()->Progress();
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return progress->isVisible() && progress->value() > 0; }, 15000))
        << "loading ended before the progress showed: " << !Window->Signals()->Loading();
    EXPECT_TRUE(progress->labelText().startsWith("Loading DBC files: "))
        << progress->labelText().toStdString();
    EXPECT_LT(progress->value(), progress->maximum());
    auto* stop = progress->findChild<QPushButton*>();
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->text(), "Stop");
    QTest::mouseClick(stop, Qt::LeftButton);
    WaitForDbcLoad();

    // The set before stays, on the page and in the INI file; nothing to tell.
    EXPECT_TRUE(Boxes.Errors.isEmpty()) << Boxes.Errors.join("|").toStdString();
    ASSERT_NE(Window->Signals()->Monitor()->Databases(), nullptr);
    EXPECT_EQ(Window->Signals()->Monitor()->Databases()->Files(),
              std::vector<std::string>{DataDir + "/monitor.dbc"});
    EXPECT_EQ(label->text(), "DBC: monitor.dbc");
    const std::string ini = ReadFile("PelmoraCanMonitor.ini");
    EXPECT_NE(ini.find("Count=1"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("large.dbc"), std::string::npos) << ini;
    EXPECT_EQ(Window->Signals()->Loader()->Progress(), nullptr);
}

TEST_F(SignalsWindowTest, RememberedDbcThatIsNoFileDoesNotKeepTheWindowFromStarting) {
    // /dev/zero never ends and a pipe without a writer never answers.
    const std::string fifo = Dir + "pipe.dbc";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    TTempProgramDir::Write(Dir + "PelmoraCanMonitor.ini",
                           "[Dbc]\nCount=3\nFile1=/dev/zero\nFile2=" + fifo + "\nFile3=" + DataDir +
                               "/monitor.dbc\n");
    MakeWindow();
    WaitForDbcLoad();
    ASSERT_NE(Window->Signals()->Monitor()->Databases(), nullptr);
    EXPECT_EQ(Window->Signals()->Monitor()->Databases()->Files(),
              std::vector<std::string>{DataDir + "/monitor.dbc"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Boxes.Errors.isEmpty(); }, 2000));
    const QString error = Boxes.Errors[0];
    EXPECT_TRUE(error.startsWith("Some DBC files could not be read completely:\n"))
        << error.toStdString();
    for (const std::string& file : {std::string("/dev/zero"), fifo})
        EXPECT_TRUE(error.contains(QString::fromStdString(
            file + ": not read: not a regular file (a device, a pipe or a folder)")))
            << error.toStdString();
}

TEST_F(SignalsWindowTest, DbcWithoutMessagesIsToldAndListed) {
    MakeWindow();
    LoadThroughMenu({"empty.dbc"});
    ASSERT_EQ(Boxes.Errors.size(), 1);
    EXPECT_EQ(Boxes.Errors[0].toStdString(), "Some DBC files hold no messages:\n" + DataDir +
                                                 "/empty.dbc: 0 messages, 0 signals; it holds "
                                                 "no messages");
    EXPECT_EQ(Window->GetSignalsPage()->findChild<QLabel*>("lbDbcFiles")->text(), "DBC: empty.dbc");
    EXPECT_NE(ReadFile("PelmoraCanMonitor.ini").find("File1=" + DataDir + "/empty.dbc"),
              std::string::npos);
}

TEST_F(SignalsWindowTest, SignalsPageListsTheSignalsOfMessagesSeen) {
    MakeWindow();
    LoadThroughMenu({"monitor.dbc"});
    TAdapterSimulator& simulator = OpenChannel();
    TSignalsPage& page = ShowSignalsPage();
    TSignalsModel& model = page.Model();
    EXPECT_EQ(model.rowCount(), 0);

    // EngineSpeed 2308 then 1024 rpm, Gear Drive then Neutral; Muxed on page 0.
    simulator.InjectFrame(MakeFrame(0x200, true, false, {0, 0x10, 0x27, 0, 0, 0, 0, 0}), false);
    simulator.InjectFrame(MakeFrame(0x123, true, false, {0x10, 0x24, 3, 0xEC, 0, 0, 0, 0}), false);
    simulator.InjectFrame(MakeFrame(0x123, true, false, {0x00, 0x10, 2, 0x14, 0, 0, 0, 0}), false);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const int row = RowOf(model, "EngineSpeed");
            return model.rowCount() == 7 && row >= 0 &&
                   Cell(model, row, TSignalsModel::Value) == "1024 rpm";
        },
        3000))
        << model.rowCount();
    // Engine (123) before Muxed (200), the signals in file order.
    EXPECT_EQ(Cell(model, 0, TSignalsModel::Message), "Engine");
    EXPECT_EQ(Cell(model, 0, TSignalsModel::Signal), "EngineSpeed");
    EXPECT_EQ(Cell(model, 4, TSignalsModel::Message), "Muxed");
    const int speed = RowOf(model, "EngineSpeed");
    EXPECT_EQ(Cell(model, speed, TSignalsModel::Minimum), "1024 rpm");
    EXPECT_EQ(Cell(model, speed, TSignalsModel::Maximum), "2308 rpm");
    const int gear = RowOf(model, "Gear");
    EXPECT_EQ(Cell(model, gear, TSignalsModel::Value), "2");
    EXPECT_EQ(Cell(model, gear, TSignalsModel::Text), "Neutral");
    const int temperature = RowOf(model, "Temperature");
    EXPECT_EQ(Cell(model, temperature, TSignalsModel::Minimum), "-20 degC");
    EXPECT_EQ(Cell(model, temperature, TSignalsModel::Maximum), "0 degC");
    EXPECT_EQ(Cell(model, RowOf(model, "Voltage"), TSignalsModel::Value), "100 V");
    EXPECT_EQ(Cell(model, RowOf(model, "Current"), TSignalsModel::Value), ""); // not selected
    EXPECT_EQ(RowOf(model, "DoorOpen"), -1);                                   // Body never came

    // The page hidden, frames still reach the monitor but the model waits.
    Find<QTabWidget>("pcData")->setCurrentIndex(0);
    EXPECT_FALSE(page.RefreshTimer()->isActive());
    const uint64_t before = Window->Signals()->Monitor()->Changes();
    simulator.InjectFrame(MakeFrame(0x123, true, false, {0x00, 0x20, 2, 0x14, 0, 0, 0, 0}), false);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Window->Signals()->Monitor()->Changes() > before; }, 3000));
    EXPECT_EQ(Cell(model, speed, TSignalsModel::Value), "1024 rpm");
    ShowSignalsPage();
    EXPECT_EQ(Cell(model, speed, TSignalsModel::Value), "2048 rpm");

    page.findChild<QPushButton*>("btClearSignals")->click();
    EXPECT_EQ(model.rowCount(), 0);
}

// Files whose messages without signals sit before, between and after messages with signals:
// the page shows for every frame only the rows of its own message, and a frame of a message
// without signals shows none (it used to show the next message's signals decoded from its
// bytes, or read past the last state).
TEST_F(SignalsWindowTest, MessagesWithoutSignalsShowNoRows) {
    MakeWindow();
    LoadThroughMenu({"nosignals_only.dbc", "nosignals.dbc", "nosignals_more.dbc"});
    EXPECT_TRUE(Boxes.Errors.isEmpty()) << Boxes.Errors.join("|").toStdString();
    TAdapterSimulator& simulator = OpenChannel();
    TSignalsPage& page = ShowSignalsPage();
    TSignalsModel& model = page.Model();
    const auto rows = [&] {
        QStringList shown;
        for (int row = 0; row < model.rowCount(); ++row)
            shown << Cell(model, row, TSignalsModel::Message) + "." +
                         Cell(model, row, TSignalsModel::Signal) + "=" +
                         Cell(model, row, TSignalsModel::Value);
        return shown.join(" | ").toStdString();
    };
    // Only messages without signals on the bus: 230 (a file of its own), 100 (first of its
    // file), 140 (between), 1F0 (last of its file), 210 (first of the next), 250 (last of all).
    for (const uint32_t id : {0x230u, 0x100u, 0x140u, 0x1F0u, 0x210u, 0x250u})
        simulator.InjectFrame(MakeFrame(id, true, false, {0xF6, 0x2A, 3, 4, 5, 6, 7, 8}), false);
    // A 29-bit one (between Lamp and Climate) and a remote frame of one.
    simulator.InjectFrame(MakeFrame(0x1000000, false, false, {0xF6, 0x2A}), true);
    simulator.InjectFrame(MakeFrame(0x140, true, true, {}), false);
    // A frame of a message with signals comes last, so the ones before have been taken.
    simulator.InjectFrame(MakeFrame(0x220, true, false, {0xF6}), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rowCount() > 0; }, 3000));
    EXPECT_EQ(rows(), "Climate.CabinTemp=-10 degC");

    simulator.InjectFrame(MakeFrame(0x070, true, false, {30, 5}), false);
    simulator.InjectFrame(MakeFrame(0x140, true, false, {0x55, 0x55}), false);
    simulator.InjectFrame(MakeFrame(0x112, true, false, {0x10, 0x27}), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rowCount() == 4; }, 3000)) << model.rowCount();
    EXPECT_EQ(rows(), "Wheel.WheelSpeed=30 km/h | Wheel.WheelSlip=5 % | Brake.Pressure=1000 bar | "
                      "Climate.CabinTemp=-10 degC");
    const int speed = RowOf(model, "WheelSpeed");
    EXPECT_EQ(Cell(model, speed, TSignalsModel::Minimum), "30 km/h");
    EXPECT_EQ(Cell(model, speed, TSignalsModel::Maximum), "30 km/h");
}

TEST_F(SignalsWindowTest, TickedSignalsArePlottedLive) {
    MakeWindow();
    LoadThroughMenu({"monitor.dbc"});
    TAdapterSimulator& simulator = OpenChannel();
    TSignalsPage& page = ShowSignalsPage();
    TSignalsModel& model = page.Model();
    simulator.InjectFrame(MakeFrame(0x123, true, false, {0, 0, 0, 0, 0, 0, 0, 0}), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rowCount() == 4; }, 3000));
    const int speed = RowOf(model, "EngineSpeed");
    const int gear = RowOf(model, "Gear");
    ASSERT_TRUE(
        model.setData(model.index(speed, TSignalsModel::Message), Qt::Checked, Qt::CheckStateRole));
    ASSERT_TRUE(
        model.setData(model.index(gear, TSignalsModel::Message), Qt::Checked, Qt::CheckStateRole));
    TSignalPlot& plot = *page.Plot();
    ASSERT_EQ(plot.SeriesCount(), 2);
    EXPECT_TRUE(plot.SeriesAt(0)->name().startsWith("Engine.EngineSpeed [rpm]"));

    for (int n = 1; n <= 20; ++n)
        simulator.InjectFrame(
            MakeFrame(0x123, true, false, {uint8_t(n), 0, uint8_t(n % 4), 0, 0, 0, 0, 0}), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return plot.SeriesAt(0)->count() >= 20; }, 3000))
        << plot.SeriesAt(0)->count();
    EXPECT_DOUBLE_EQ(plot.SeriesAt(0)->points().last().y(), 20 * 0.25);
    EXPECT_GE(plot.SeriesAt(1)->count(), 20);

    // Zoom and pan stop the following; a double click follows again.
    EXPECT_TRUE(plot.IsFollowing());
    const double width = plot.RangeEnd() - plot.RangeStart();
    plot.ZoomBy(0.5, plot.RangeEnd());
    EXPECT_FALSE(plot.IsFollowing());
    EXPECT_FALSE(page.findChild<QCheckBox*>("cbFollow")->isChecked());
    EXPECT_DOUBLE_EQ(plot.RangeEnd() - plot.RangeStart(), width / 2);
    const double start = plot.RangeStart();
    QTest::keyClick(&plot, Qt::Key_Left);
    EXPECT_LT(plot.RangeStart(), start);
    QTest::mouseDClick(plot.viewport(), Qt::LeftButton);
    EXPECT_TRUE(plot.IsFollowing());

    model.setData(model.index(gear, TSignalsModel::Message), Qt::Unchecked, Qt::CheckStateRole);
    EXPECT_EQ(plot.SeriesCount(), 1);
}

namespace {

// The texts the chart draws (axis labels, titles, legend) that it had to cut short.
QStringList CutTexts(TSignalPlot& plot) {
    QStringList cut;
    for (const QGraphicsItem* item : plot.scene()->items()) {
        QString text;
        if (const auto* rich = dynamic_cast<const QGraphicsTextItem*>(item))
            text = rich->toPlainText();
        else if (const auto* simple = dynamic_cast<const QGraphicsSimpleTextItem*>(item))
            text = simple->text();
        if (item->isVisible() &&
            (text.contains(QLatin1String("...")) || text.contains(QChar(0x2026))))
            cut << text;
    }
    return cut;
}

} // namespace

// At the window's default size the plot takes a useful share of the page and draws its
// labels whole; its splitter is kept with the window's layout; loading another DBC file keeps
// the ticks of the signals that still exist.
TEST_F(SignalsWindowTest, PlotIsUsableAndKeepsItsTicksAcrossReloads) {
    MakeWindow();
    LoadThroughMenu({"monitor.dbc"});
    TAdapterSimulator& simulator = OpenChannel();
    TSignalsPage& page = ShowSignalsPage();
    TSignalsModel& model = page.Model();
    const auto inject = [&] {
        for (int n = 1; n <= 20; ++n)
            simulator.InjectFrame(MakeFrame(0x123, true, false,
                                            {uint8_t(n * 40), uint8_t(n), uint8_t(n % 4),
                                             uint8_t(n * 7), 0, 0, 0, 0}),
                                  false);
    };
    inject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rowCount() == 4; }, 3000));
    const auto tick = [&](const char* signal, bool on) {
        return model.setData(model.index(RowOf(model, signal), TSignalsModel::Message),
                             on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    };
    ASSERT_TRUE(tick("EngineSpeed", true));
    ASSERT_TRUE(tick("Temperature", true));
    TSignalPlot& plot = *page.Plot();
    inject();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return plot.SeriesCount() == 2 && plot.SeriesAt(0)->count() >= 20; }, 3000))
        << plot.SeriesCount() << " " << (plot.SeriesCount() ? plot.SeriesAt(0)->count() : -1);
    // At the default size and at 1000 x 700.
    const QSize defaultSize = Window->size();
    for (const QSize size : {defaultSize, QSize(1000, 700)}) {
        Window->resize(size);
        QApplication::processEvents();
        page.RefreshNow();
        QApplication::processEvents();
        SCOPED_TRACE(size.height());
        EXPECT_EQ(Window->size(), size);
        EXPECT_GE(plot.height(), page.height() / 2) << plot.height() << " of " << page.height();
        EXPECT_GE(plot.chart()->plotArea().height(), 100) << plot.chart()->plotArea().height();
        EXPECT_EQ(CutTexts(plot).join(" | ").toStdString(), "");
    }
    // Dragged down to its least height, the labels still fit.
    {
        QSplitter& splitter = *page.Splitter();
        const int total = splitter.sizes()[0] + splitter.sizes()[1];
        const int least = page.PlotMinimumHeight();
        splitter.setSizes({total - least, least});
        QApplication::processEvents();
        page.RefreshNow();
        QApplication::processEvents();
        EXPECT_EQ(plot.height(), least);
        EXPECT_EQ(CutTexts(plot).join(" | ").toStdString(), "");
    }

    // Another file loaded: the ticked signals stay ticked and plotted.
    const auto ticked = [&] {
        QStringList names;
        for (int row = 0; row < model.rowCount(); ++row) {
            if (model.data(model.index(row, TSignalsModel::Message), Qt::CheckStateRole) ==
                Qt::Checked)
                names << Cell(model, row, TSignalsModel::Signal);
        }
        return names.join(u',').toStdString();
    };
    const auto series = [&] {
        QStringList names;
        for (int i = 0; i < plot.SeriesCount(); ++i)
            names << plot.SeriesAt(i)->name();
        return names.join(u',').toStdString();
    };
    LoadThroughMenu({"nosignals.dbc"});
    EXPECT_EQ(series(), "Engine.EngineSpeed [rpm],Engine.Temperature [degC]");
    inject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rowCount() == 4; }, 3000));
    EXPECT_EQ(ticked(), "EngineSpeed,Temperature");
    ASSERT_TRUE(QTest::qWaitFor([&] { return plot.SeriesAt(0)->count() >= 20; }, 3000));

    // The signals gone, their ticks go; a file that has them again starts unticked.
    Find<QAction>("UnloadDbc1")->trigger();
    LoadThroughMenu({"nosignals.dbc"});
    EXPECT_EQ(plot.SeriesCount(), 0);
    LoadThroughMenu({"monitor.dbc"});
    EXPECT_EQ(plot.SeriesCount(), 0);
    EXPECT_TRUE(Window->Signals()->Monitor()->Plotted().empty());

    // The splitter between table and plot comes back at the next start.
    QSplitter& splitter = *page.Splitter();
    const int total = splitter.sizes()[0] + splitter.sizes()[1];
    splitter.setSizes({total - 250, 250});
    const QList<int> left = splitter.sizes();
    Window.reset();
    const std::string ini = ReadFile("PelmoraCanMonitor.ini");
    EXPECT_NE(
        ini.find("SignalsSplitter=" + std::to_string(left[0]) + "," + std::to_string(left[1])),
        std::string::npos)
        << ini;
    MakeWindow();
    TSignalsPage& again = ShowSignalsPage();
    QApplication::processEvents();
    EXPECT_EQ(again.Splitter()->sizes(), left);
}

// A run that never showed the Signals page leaves its splitter's key as it was.
TEST_F(SignalsWindowTest, SplitterOfAPageNeverShownKeepsItsKey) {
    MakeWindow();
    Window.reset();
    EXPECT_EQ(ReadFile("PelmoraCanMonitor.ini").find("SignalsSplitter"), std::string::npos);
    MakeWindow();
    TSignalsPage& page = ShowSignalsPage();
    QApplication::processEvents();
    EXPECT_GE(page.Plot()->height(), page.height() / 2) << page.Plot()->height();
    page.Splitter()->setSizes({300, 200});
    const QList<int> left = page.Splitter()->sizes();
    Window.reset();
    MakeWindow(); // the Signals page is not shown this time
    Window.reset();
    MakeWindow();
    EXPECT_EQ(ShowSignalsPage().Splitter()->sizes(), left);
}

TEST(SignalPlotTest, TraceFileFramesFillThePlot) {
    TSignalMonitor monitor;
    monitor.SetDatabases(LoadDbcFiles({DataDir + "/monitor.dbc"}).Databases);
    const auto speed = static_cast<uint32_t>(monitor.FindState(0x123, false, "EngineSpeed"));
    monitor.SetPlotted(speed, true);
    std::vector<TLogRecord> records(5000);
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].Frame = MakeFrame(0x123, true, false, {uint8_t(i), 0, 0, 0, 0, 0, 0, 0});
        records[i].Seconds = 1700000000 + static_cast<int64_t>(i / 100);
        records[i].Microseconds = static_cast<int32_t>(i % 100) * 10000;
    }
    AddRecords(monitor, records);
    TSignalPlot plot;
    plot.resize(400, 300);
    plot.SetMonitor(&monitor);
    plot.ShowAll();
    EXPECT_FALSE(plot.IsFollowing());
    EXPECT_DOUBLE_EQ(plot.RangeStart(), 0);
    EXPECT_NEAR(plot.RangeEnd(), 49.99, 1e-9);
    ASSERT_EQ(plot.SeriesCount(), 1);
    // 5,000 points drawn in a few hundred columns: decimated, peaks kept.
    const int drawn = plot.SeriesAt(0)->count();
    EXPECT_GT(drawn, 100);
    EXPECT_LT(drawn, 5000);
    double high = 0;
    for (const QPointF& p : plot.SeriesAt(0)->points())
        high = std::max(high, p.y());
    EXPECT_DOUBLE_EQ(high, 255 * 0.25);
}

TEST(SignalValuesDialogTest, TransmitDialogFillsItsBytesFromSignalValues) {
    TDialogBoxes boxes;
    TMessageBoxes* previous = TMessageBoxes::Install(&boxes);
    const auto databases = LoadDbcFiles({DataDir + "/monitor.dbc"}).Databases;

    TfmSendFrame dialog;
    dialog.IsStandardFrame = true;
    dialog.show();
    EXPECT_FALSE(dialog.btFromSignals->isVisible()); // no fill: no button
    dialog.hide();

    dialog.SignalFill = [databases](QWidget* parent, TCanFrame& frame) {
        return FillFrameFromSignals(parent, databases, frame.IsStandard, frame);
    };
    QStringList offered;
    boxes.OnDialog = [&](QDialog& shown) {
        auto& values = dynamic_cast<TfmSignalValues&>(shown);
        for (int i = 0; i < values.cbMessage->count(); ++i)
            offered << values.cbMessage->itemText(i);
        values.cbMessage->setCurrentIndex(values.cbMessage->findText("Engine (123)"));
        EXPECT_TRUE(values.SetValue("EngineSpeed", "2308"));
        EXPECT_TRUE(values.SetValue("Gear", "3"));
        EXPECT_TRUE(values.SetValue("Temperature", "-20"));
        EXPECT_TRUE(values.SetValue("Level", "1.5"));
        EXPECT_TRUE(values.SetValue("Bogus", "1") == false);
        values.btOk->click();
        return values.result();
    };
    dialog.show();
    ASSERT_TRUE(dialog.btFromSignals->isVisible());
    dialog.btFromSignals->click();
    // 29-bit Body is not offered to an 11-bit channel.
    EXPECT_EQ(offered, (QStringList{"Engine (123)", "Muxed (200)"}));
    EXPECT_EQ(dialog.edId->text(), "123");
    EXPECT_EQ(dialog.cbLength->currentIndex(), 8);
    // 2308 rpm = 0x2410, gear 3, -20 degC = 0xEC at byte 3, 1.5f = 0x3FC00000.
    const char* expected[] = {"10", "24", "03", "EC", "00", "00", "C0", "3F"};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(dialog.DataEdits[i]->text(), expected[i]) << i;

    // A value that is not a number keeps the signal dialog open and changes nothing.
    boxes.OnDialog = [&](QDialog& shown) {
        auto& values = dynamic_cast<TfmSignalValues&>(shown);
        // Starts from the bytes shown.
        EXPECT_EQ(values.sgSignals->item(0, 1)->text(), "2308");
        values.SetValue("Gear", "three");
        values.btOk->click();
        return values.result();
    };
    dialog.btFromSignals->click();
    EXPECT_EQ(boxes.Infos, QStringList{"Incorrect value of Gear"});
    EXPECT_EQ(dialog.DataEdits[2]->text(), "03");
    TMessageBoxes::Install(previous);
}

// 64-bit integer signals of factor 1 and offset 0 keep every digit: a double would make
// FFFFFFFFFFFFFFFF 18446744073709551616 and Motorola 8000000000000001 end in ...808.
TEST_F(SignalsWindowTest, WideIntegerSignalsKeepTheirExactValueOnThePageAndInTheDialog) {
    MakeWindow();
    LoadThroughMenu({"wide.dbc"});
    TAdapterSimulator& simulator = OpenChannel();
    TSignalsPage& page = ShowSignalsPage();
    TSignalsModel& model = page.Model();
    simulator.InjectFrame(
        MakeFrame(0x203, true, false, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), false);
    simulator.InjectFrame(MakeFrame(0x204, true, false, {0x80, 0, 0, 0, 0, 0, 0, 0x01}), false);
    simulator.InjectFrame(MakeFrame(0x205, true, false, {0x03, 0, 0, 0, 0, 0, 0, 0}), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rowCount() == 3; }, 3000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !Cell(model, RowOf(model, "U64Scaled"), TSignalsModel::Value).isEmpty(); },
        3000));
    EXPECT_EQ(Cell(model, RowOf(model, "U64"), TSignalsModel::Value), "18446744073709551615");
    EXPECT_EQ(Cell(model, RowOf(model, "S64M"), TSignalsModel::Value), "-9223372036854775807");
    EXPECT_EQ(Cell(model, RowOf(model, "U64Scaled"), TSignalsModel::Value), "1.5"); // scaled

    // The transmit dialog's "From signals..." reads the bytes shown and writes the values
    // typed, both exactly.
    TDialogBoxes boxes;
    TMessageBoxes* previous = TMessageBoxes::Install(&boxes);
    TfmSendFrame dialog;
    dialog.IsStandardFrame = true;
    const auto databases = Window->Signals()->Monitor()->Databases();
    dialog.SignalFill = [databases](QWidget* parent, TCanFrame& frame) {
        return FillFrameFromSignals(parent, databases, frame.IsStandard, frame);
    };
    dialog.show();
    dialog.edId->setText("203");
    dialog.cbLength->setCurrentIndex(8);
    for (auto* edit : dialog.DataEdits)
        edit->setText("FF");
    struct TStep {
        const char* Message;
        const char* Signal;
        const char* Shown;
        const char* Typed;
        std::vector<const char*> Bytes;
    } steps[] = {
        {"Wide (203)",
         "U64",
         "18446744073709551615",
         "18446744073709551614",
         {"FE", "FF", "FF", "FF", "FF", "FF", "FF", "FF"}},
        {"WideSigned (204)",
         "S64M",
         "0",
         "-9223372036854775807",
         {"80", "00", "00", "00", "00", "00", "00", "01"}},
    };
    for (const TStep& step : steps) {
        QString shown;
        boxes.OnDialog = [&](QDialog& box) {
            auto& values = dynamic_cast<TfmSignalValues&>(box);
            values.cbMessage->setCurrentIndex(values.cbMessage->findText(step.Message));
            shown = values.sgSignals->item(0, 1)->text();
            EXPECT_TRUE(values.SetValue(step.Signal, step.Typed));
            values.btOk->click();
            return values.result();
        };
        dialog.btFromSignals->click();
        EXPECT_EQ(shown, step.Shown) << step.Signal;
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(dialog.DataEdits[i]->text(), step.Bytes[static_cast<std::size_t>(i)])
                << step.Signal << " byte " << i;
    }
    EXPECT_TRUE(boxes.Infos.isEmpty()) << boxes.Infos.join("|").toStdString();
    TMessageBoxes::Install(previous);
}

// The Table page names each row's message from the DBC files loaded; unloading them empties
// the column, loading them again fills it.
TEST_F(SignalsWindowTest, TablePageShowsTheMessageNames) {
    MakeWindow();
    TAdapterSimulator& simulator = OpenChannel();
    TListViewFrameTable& table = *Window->GetTablePage()->View();
    constexpr int Name = TFrameTableModel::NameColumn;
    EXPECT_EQ(table.model()->headerData(Name, Qt::Horizontal).toString(), "Name");
    simulator.InjectFrame(MakeFrame(0x123, true, false, {0, 0, 0, 0, 0, 0, 0, 0}), false);
    simulator.InjectFrame(MakeFrame(0x1CFF50E5, false, false, {1, 0, 0, 0}), true);
    simulator.InjectFrame(MakeFrame(0x123, false, false, {1}), true); // 29-bit: not Engine
    simulator.InjectFrame(MakeFrame(0x321, true, false, {1}), false); // in no file
    ASSERT_TRUE(QTest::qWaitFor([&] { return table.RowCount() == 4; }, 3000)) << table.RowCount();
    const auto names = [&] {
        QStringList shown;
        for (int row = 0; row < table.RowCount(); ++row)
            shown << table.RowText(row, 0) + "=" + table.RowText(row, Name);
        return shown;
    };
    // A 29-bit row is named by its J1939 fields also without a DBC file.
    const QStringList withoutFiles{"123=", "00000123=PGN 0 TSC1 SA 23 DA 01",
                                   "321=", "1CFF50E5=PGN 65360 SA E5"};
    EXPECT_EQ(names(), withoutFiles);

    LoadThroughMenu({"monitor.dbc"});
    EXPECT_EQ(names(), (QStringList{"123=Engine", "00000123=PGN 0 TSC1 SA 23 DA 01",
                                    "321=", "1CFF50E5=Body  PGN 65360 SA E5"}));
    // The name is what a painted cell shows.
    EXPECT_EQ(table.model()->index(0, Name).data().toString(), "Engine");

    Find<QAction>("UnloadDbc1")->trigger();
    EXPECT_EQ(names(), withoutFiles);
}

namespace {

// Answers the save dialog with one name and keeps its caption and filter.
class TExportDialogs : public TFileDialogs {
public:
    QString SaveFileName(QWidget*, const QString& caption, const QString& filter) override {
        Asked << caption + " | " + filter;
        return Name;
    }
    QString Name;
    QStringList Asked;
};

} // namespace

// "Export signals..." writes the ticked signals of the trace (all when none is ticked) as a
// CSV table, through a save job on the Trace page; the trace still counts as unsaved.
TEST_F(SignalsWindowTest, ExportSignalsWritesTheTickedSignalsOrAll) {
    TExportDialogs dialogs;
    TFileDialogs* previous = TFileDialogs::Install(&dialogs);
    MakeWindow();
    LoadThroughMenu({"monitor.dbc"});
    TAdapterSimulator& simulator = OpenChannel();
    TSignalsPage& page = ShowSignalsPage();
    TSignalsModel& model = page.Model();
    for (int n = 0; n < 10; ++n)
        simulator.InjectFrame(
            MakeFrame(0x123, true, false, {uint8_t(n), 0, uint8_t(n % 4), 0, 0, 0, 0, 0}), false);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Window->GetTracePage()->TraceList()->GetCount() == 10; }, 3000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rowCount() == 4; }, 3000));
    ASSERT_TRUE(model.setData(model.index(RowOf(model, "Gear"), TSignalsModel::Message),
                              Qt::Checked, Qt::CheckStateRole));
    TTraceFilesPanel& panel = *Window->TraceFiles();
    auto exportTo = [&](const std::string& name) {
        dialogs.Name = QString::fromStdString(Temp.File(name));
        page.ExportButton()->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !panel.IsSaving(); }, 5000));
        return TTempProgramDir::Read(Temp.File(name + (name.ends_with(".csv") ? "" : ".csv")));
    };
    // Gear takes 0, 1, 2, 3 in turn: every frame changes it.
    const std::string ticked = exportTo("gear");
    EXPECT_EQ(dialogs.Asked.value(0), "Export signals | CSV files (*.csv)");
    EXPECT_EQ(panel.lbTraceJob->text(), "Exported 10 rows of signals to gear.csv");
    ASSERT_EQ(std::count(ticked.begin(), ticked.end(), '\n'), 11) << ticked;
    EXPECT_EQ(ticked.substr(0, ticked.find('\n')), "time,Gear");
    EXPECT_NE(ticked.find(",3\n"), std::string::npos) << ticked;
    ASSERT_TRUE(model.setData(model.index(RowOf(model, "Gear"), TSignalsModel::Message),
                              Qt::Unchecked, Qt::CheckStateRole));
    const std::string all = exportTo("all.csv");
    const std::string header = all.substr(0, all.find('\n'));
    EXPECT_EQ(header.rfind("time,EngineSpeed [rpm],Gear,Temperature [degC],Level,DoorOpen,"
                           "Speed [km/h],",
                           0),
              0u)
        << header;
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 11) << all;
    // Temperature is the same in every frame: only the first frame gives a row.
    ASSERT_TRUE(model.setData(model.index(RowOf(model, "Temperature"), TSignalsModel::Message),
                              Qt::Checked, Qt::CheckStateRole));
    const std::string once = exportTo("temperature.csv");
    EXPECT_EQ(panel.lbTraceJob->text(), "Exported 1 row of signals to temperature.csv");
    EXPECT_EQ(std::count(once.begin(), once.end(), '\n'), 2) << once;
    EXPECT_GT(panel.UnsavedCount(0), 0);
    TFileDialogs::Install(previous);
}
