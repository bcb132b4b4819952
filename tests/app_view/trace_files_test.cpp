// The window's trace files: saving the trace (read back with our reader and python-can),
// opening a file as a capture of its own on the Trace and Table pages and going back to
// live, recording a flood from the simulated adapter, the question before an opening clears
// unsaved frames, the trace limit from the INI file, and playing a file to the adapter.
#include "receive/view/table_page.h"
#include "receive/view/trace_page.h"
#include "window_fixture.h"

#include "app/channel_frame.h"
#include "app/record_options_dialog.h"
#include "app/trace_files_panel.h"
#include "child_process.h"
#include "logfiles/byte_stream.h"
#include "logfiles/log_formats.h"
#include "platform/tick.h"
#include "receive/view/frame_table_model.h"
#include "receive/view/frame_table_view.h"
#include "receive/view/trace_view.h"
#include "ui/file_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

using test_process::RunShell;

// Answers every file dialog with the next name queued, and records the captions.
class TQueuedDialogs : public TFileDialogs {
public:
    QString SaveFileName(QWidget*, const QString& caption, const QString& filter) override {
        Filters << filter;
        return Next(caption);
    }
    QString OpenFileName(QWidget*, const QString& caption, const QString& filter) override {
        Filters << filter;
        return Next(caption);
    }
    QString Next(const QString& caption) {
        Captions << caption;
        if (Names.empty())
            return {};
        QString name = QString::fromStdString(Names.front());
        Names.pop_front();
        return name;
    }
    std::deque<std::string> Names;
    QStringList Captions;
    QStringList Filters;
};

std::vector<TLogRecord> ReadAll(const std::string& path, uint64_t* badLines = nullptr) {
    int error = 0;
    auto reader = MakeLogReader(LogFormatFromPath(path), OpenFileSource(path, error));
    std::vector<TLogRecord> records;
    if (!reader) {
        ADD_FAILURE() << path << ": " << error;
        return records;
    }
    TLogRecord record;
    for (TReadStatus s; (s = reader->Next(record)) != TReadStatus::End;) {
        if (s == TReadStatus::Error)
            break;
        if (s == TReadStatus::Frame)
            records.push_back(record);
    }
    if (badLines)
        *badLines = reader->Counts().BadLines;
    return records;
}

int64_t WallUs(const TLogRecord& r) {
    return r.Seconds * 1000000 + r.Microseconds;
}

// The frames known to the tests: standard and extended, data and remote, both directions.
struct TKnownFrame {
    TCanFrame Frame;
    uint8_t Direction;
};
std::vector<TKnownFrame> KnownFrames() {
    return {
        {MakeFrame(0x123, true, false, {0x01, 0xAB}, 1000), 0},
        {MakeFrame(0x18FF50E5, false, false, {1, 2, 3, 4, 5, 6, 7, 8}, 1010), 0},
        {MakeFrame(0x7DF, true, true, {}, 1025), 1},
        {MakeFrame(0x000, true, false, {}, 1500), 0},
        {MakeFrame(0x1FFFFFFF, false, true, {}, 2000), 0},
    };
}

} // namespace

class TraceFilesTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        PreviousDialogs = TFileDialogs::Install(&Dialogs);
    }
    void TearDown() override {
        WindowTest::TearDown();
        TFileDialogs::Install(PreviousDialogs);
    }

    TTraceFilesPanel& Panel() const { return *Window->TraceFiles(); }
    TTraceView& Trace() const { return *Find<TTraceView>("mTrace"); }
    TQueuedDialogs Dialogs;
    TFileDialogs* PreviousDialogs = nullptr;
};

// A trace of known frames saved in each format holds every frame, identifier, format,
// length, data, direction (where the format has one) and the spacing of the entries' ticks.
TEST_F(TraceFilesTest, SavedTraceReadsBackInEveryFormat) {
    MakeWindow(std::vector<TAdapterKind>{TTwoChannelAdapter::Kind()});
    TPelmoraTraceList& list = TTwoChannelAdapter::Last->At(0).TraceList;
    const std::vector<TKnownFrame> known = KnownFrames();
    for (const TKnownFrame& k : known)
        list.Add(k.Frame, k.Direction);

    for (const char* name : {"saved.log", "saved.asc", "saved.csv"}) {
        SCOPED_TRACE(name);
        Dialogs.Names.push_back(Dir + name);
        QTest::mouseClick(Panel().btSaveTrace, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Panel().IsSaving(); }, 5000));
        ASSERT_TRUE(Panel().LastSave());
        EXPECT_EQ(Panel().LastSave()->Error, 0);
        EXPECT_EQ(Panel().LastSave()->Written, known.size());
        EXPECT_TRUE(Panel().lbTraceJob->text().contains("Saved 5 frames"));

        const std::vector<TLogRecord> back = ReadAll(Dir + name);
        ASSERT_EQ(back.size(), known.size());
        const bool hasDirection = LogFormatFromPath(name) != TLogFormat::Candump;
        for (std::size_t n = 0; n < known.size(); ++n) {
            const TCanFrame& f = known[n].Frame;
            EXPECT_EQ(back[n].Frame.Id, f.Id) << n;
            EXPECT_EQ(back[n].Frame.IsStandard, f.IsStandard) << n;
            EXPECT_EQ(back[n].Frame.IsRequest, f.IsRequest) << n;
            EXPECT_EQ(back[n].Frame.Dlc, f.Dlc) << n;
            if (!f.IsRequest) {
                EXPECT_EQ(back[n].Frame.Data, f.Data) << n;
            }
            if (hasDirection) {
                EXPECT_EQ(back[n].Direction == TDirection::Tx, known[n].Direction == 1) << n;
            }
            // The ticks' spacing, in milliseconds, is the files' spacing.
            EXPECT_EQ(WallUs(back[n]) - WallUs(back[0]),
                      int64_t(f.TimeStamp - known[0].Frame.TimeStamp) * 1000)
                << n;
        }
    }
    EXPECT_EQ(Dialogs.Captions.count("Save trace"), 3);
    EXPECT_EQ(list.GetCount(), 5); // saving takes nothing from the trace
}

// Save trace writes the binary formats and the database too (the format from the name the
// dialog gives, the dialog's filter listing them), and Open trace reads them back onto the
// Trace page with every frame.
TEST_F(TraceFilesTest, SaveAndOpenTraceInBlfPcapTrcAndSqlite) {
    MakeWindow(std::vector<TAdapterKind>{TTwoChannelAdapter::Kind()});
    TPelmoraTraceList& list = TTwoChannelAdapter::Last->At(0).TraceList;
    const std::vector<TKnownFrame> known = KnownFrames();
    for (const TKnownFrame& k : known)
        list.Add(k.Frame, k.Direction);

    for (const char* name : {"saved.blf", "saved.pcap", "saved.pcapng", "saved.trc", "saved.db"}) {
        SCOPED_TRACE(name);
        const TLogFormatInfo& info = *FindLogFormat(LogFormatFromPath(name));
        Dialogs.Names.push_back(Dir + name);
        QTest::mouseClick(Panel().btSaveTrace, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Panel().IsSaving(); }, 5000));
        ASSERT_TRUE(Panel().LastSave());
        EXPECT_EQ(Panel().LastSave()->Error, 0);
        EXPECT_EQ(Panel().LastSave()->Written, known.size());
        EXPECT_TRUE(Dialogs.Filters.last().contains(
            QStringLiteral("%1 (*%2").arg(QString::fromLatin1(info.Name),
                                          QString::fromStdString(std::string(info.Extensions[0])))))
            << Dialogs.Filters.last().toStdString();

        Dialogs.Names.push_back(Dir + name);
        QTest::mouseClick(Panel().btOpenTrace, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Panel().Capture() != nullptr; }, 5000))
            << Boxes.Errors.join("|").toStdString();
        EXPECT_TRUE(Window->windowTitle().contains(QString::fromLatin1(name)));
        ASSERT_EQ(Trace().TraceModel().ShownCount(), static_cast<int>(known.size()));
        EXPECT_EQ(Trace().TraceModel().LineAt(0).toStdString(),
                  "IN  ts: 0  id: 123  l: 2  data: 01 AB ");
        EXPECT_TRUE(Trace().TraceModel().LineAt(1).contains("id: 18FF50E5"));
        // The remote frame sent: OUT where the format keeps the direction.
        EXPECT_EQ(Trace().TraceModel().LineAt(2).startsWith("OUT"), info.CarriesDirection)
            << Trace().TraceModel().LineAt(2).toStdString();
        EXPECT_TRUE(Trace().TraceModel().LineAt(4).contains("ts: 1000"))
            << Trace().TraceModel().LineAt(4).toStdString();
        QTest::mouseClick(Panel().btBackToLive, Qt::LeftButton);
        ASSERT_EQ(Panel().Capture(), nullptr);
    }
    EXPECT_EQ(list.GetCount(), 5);
}

// The candump log the window saves, read by python-can's CanutilsLogReader.
TEST_F(TraceFilesTest, SavedCandumpLogReadsInPythonCan) {
    int status = 0;
    RunShell("/usr/bin/python3 -c 'import can' 2>/dev/null", status);
    if (status != 0)
        GTEST_SKIP() << "python3-can is not installed for /usr/bin/python3";
    MakeWindow(std::vector<TAdapterKind>{TTwoChannelAdapter::Kind()});
    TPelmoraTraceList& list = TTwoChannelAdapter::Last->At(0).TraceList;
    for (const TKnownFrame& k : KnownFrames())
        list.Add(k.Frame, k.Direction);
    Dialogs.Names.push_back(Dir + "python.log");
    QTest::mouseClick(Panel().btSaveTrace, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Panel().IsSaving(); }, 5000));

    const std::string script =
        "import can,sys\n"
        "for m in can.CanutilsLogReader(sys.argv[1]):\n"
        "    print('%X %d %d %d %s' % (m.arbitration_id, m.is_extended_id, m.is_remote_frame,"
        " m.dlc, m.data.hex().upper() or '-'))\n";
    std::ofstream(Dir + "read.py") << script;
    const std::string out =
        RunShell("/usr/bin/python3 " + Dir + "read.py " + Dir + "python.log 2>&1", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "123 0 0 2 01AB\n"
                   "18FF50E5 1 0 8 0102030405060708\n"
                   "7DF 0 1 0 -\n"
                   "0 0 0 0 -\n"
                   "1FFFFFFF 1 1 0 -\n");
}

// An opened file is a capture of its own on both pages, marked with its name; the live
// channel's trace is untouched and comes back with "Back to live".
TEST_F(TraceFilesTest, OpenedFileIsShownUntilBackToLive) {
    MakeWindow(std::vector<TAdapterKind>{TTwoChannelAdapter::Kind()});
    TPelmoraTraceList& live = TTwoChannelAdapter::Last->At(0).TraceList;
    live.Add(MakeFrame(0x555, true, false, {5}, 10), 0);
    auto* pages = Find<QTabWidget>("pcData");
    pages->setCurrentIndex(1);

    TTempProgramDir::Write(Dir + "capture.asc",
                           "date Wed Dec 30 07:00:00.000 am 2026\n"
                           "base hex  timestamps absolute\n"
                           "internal events logged\n"
                           "Begin Triggerblock Wed Dec 30 07:00:00.000 am 2026\n"
                           "   0.000000 1  123 Rx d 2 01 02\n"
                           "   0.100000 1  123 Rx d 2 01 03\n"
                           "   0.150000 1  7DF Tx d 1 02\n"
                           "   0.200000 1  123 Rx d 2 01 04\n"
                           "   0.300000 1  1ABCDEF0x Rx r 8\n"
                           "   not a frame line\n"
                           "End TriggerBlock\n");
    Dialogs.Names.push_back(Dir + "capture.asc");
    QTest::mouseClick(Panel().btOpenTrace, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Panel().Capture() != nullptr; }, 5000))
        << Boxes.Errors.join("|").toStdString();

    // The Trace page: the file's frames in order, with their times from the first frame.
    EXPECT_EQ(Window->GetTracePage()->TraceList(), Panel().Capture()->List.get());
    ASSERT_EQ(Trace().TraceModel().ShownCount(), 5);
    EXPECT_EQ(Trace().TraceModel().LineAt(0).toStdString(),
              "IN  ts: 0  id: 123  l: 2  data: 01 02 ");
    EXPECT_TRUE(Trace().TraceModel().LineAt(2).startsWith("OUT"))
        << Trace().TraceModel().LineAt(2).toStdString();
    EXPECT_TRUE(Trace().TraceModel().LineAt(4).contains("ts: 300"));
    // The Table page: the received frames counted, the period from the frames' times
    // (100 ms, then 100 ms).
    TListViewFrameTable& table = *Window->GetTablePage()->View();
    ASSERT_TRUE(QTest::qWaitFor([&] { return table.RowCount() == 2; }, 3000));
    EXPECT_EQ(table.RowText(0, 0), "123");
    EXPECT_EQ(table.RowText(0, 3), "3");
    EXPECT_EQ(table.RowText(0, 4), "100");
    EXPECT_EQ(table.RowText(1, 0), "1ABCDEF0");
    // Marked with the file's name; the line that is not a frame is told.
    EXPECT_TRUE(Window->windowTitle().contains("capture.asc"));
    EXPECT_TRUE(pages->tabText(1).contains("capture.asc"));
    EXPECT_TRUE(pages->tabText(0).contains("capture.asc"));
    EXPECT_TRUE(Panel().btBackToLive->isVisible());
    EXPECT_TRUE(Panel().lbTraceJob->text().contains("1 line not readable"))
        << Panel().lbTraceJob->text().toStdString();
    EXPECT_EQ(live.GetCount(), 1);

    QTest::mouseClick(Panel().btBackToLive, Qt::LeftButton);
    EXPECT_EQ(Panel().Capture(), nullptr);
    EXPECT_EQ(Window->GetTracePage()->TraceList(), &live);
    EXPECT_EQ(Window->windowTitle(), "PelmoraCanMonitor");
    EXPECT_EQ(pages->tabText(1), "Trace");
    EXPECT_FALSE(Panel().btBackToLive->isVisible());
    EXPECT_EQ(Panel().lbTraceJob->text(), ""); // no word of the file left
    ASSERT_EQ(Trace().TraceModel().ShownCount(), 1);
    EXPECT_TRUE(Trace().TraceModel().LineAt(0).contains("id: 555"));
    EXPECT_EQ(table.RowCount(), 0);
}

// "Clear table" on a file's capture clears the capture's table at once, also while the
// channel is open (it asked the channel's reader thread, which never serves the capture's
// table, so the rows stayed); the live table is left alone.
TEST_F(TraceFilesTest, ClearTableEmptiesTheCapturesTableWhileTheChannelIsOpen) {
    MakeWindow(std::vector<TAdapterKind>{TTwoChannelAdapter::Kind()});
    TTwoChannelAdapter& adapter = *TTwoChannelAdapter::Last;
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    ASSERT_TRUE(adapter.IsChannelOpen(0)) << Boxes.Errors.join("|").toStdString();
    TPelmoraTable& liveTable = adapter.At(0).Table;
    liveTable.AddFrame(MakeFrame(0x555, true, false, {5}, 10));
    Find<QTabWidget>("pcData")->setCurrentIndex(0);

    TTempProgramDir::Write(Dir + "capture.log", "(1.000000) can0 123#01\n"
                                                "(1.100000) can0 456#02\n");
    Dialogs.Names.push_back(Dir + "capture.log");
    QTest::mouseClick(Panel().btOpenTrace, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Panel().Capture() != nullptr; }, 5000))
        << Boxes.Errors.join("|").toStdString();
    TListViewFrameTable& table = *Window->GetTablePage()->View();
    ASSERT_TRUE(QTest::qWaitFor([&] { return table.RowCount() == 2; }, 3000));

    QTest::mouseClick(Find<QPushButton>("btClearTable"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return table.RowCount() == 0; }, 1000));
    EXPECT_EQ(Panel().Capture()->Table->GetCount(), 0);
    EXPECT_EQ(liveTable.GetCount(), 1);
}

// Recording from before the opening while the adapter floods: every frame the adapter sent
// is in the file, in order, and the file is closed with the channel.
TEST_F(TraceFilesTest, RecordingKeepsEveryFrameOfAFlood) {
    TAdapterSimOptions options;
    options.Traffic = TAdapterSimOptions::TTraffic::Flood;
    options.MaxFrames = 30000;
    options.Paced = false;
    TAdapterSimulator& simulator = StartSimulator(options);
    MakeWindow();
    SetPortText(simulator.GetPortName());
    Dialogs.Names.push_back(Dir + "flood.log");
    Panel().btRecordTrace->click();
    ASSERT_TRUE(Panel().IsRecording(0)) << Boxes.Errors.join("|").toStdString();
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    ASSERT_TRUE(Window->IsCurrentChannelOpen()) << Boxes.Errors.join("|").toStdString();
    ASSERT_TRUE(simulator.WaitForSent(options.MaxFrames, 20000));
    TPelmoraTraceList& trace = *Window->GetTracePage()->TraceList();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return trace.GetCount() >= static_cast<int>(options.MaxFrames); }, 20000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Panel().lbRecordState->text().contains("30,000 frames"); }, 3000))
        << Panel().lbRecordState->text().toStdString();
    EXPECT_EQ(Panel().UnsavedCount(0), 0);

    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton); // CLOSE ends the recording
    EXPECT_FALSE(Panel().IsRecording(0));
    EXPECT_FALSE(Panel().btRecordTrace->isChecked());
    EXPECT_TRUE(Panel().lbRecordState->text().startsWith("Recorded 30,000 frames"))
        << Panel().lbRecordState->text().toStdString();

    uint64_t bad = 0;
    const std::vector<TLogRecord> records = ReadAll(Dir + "flood.log", &bad);
    EXPECT_EQ(bad, 0u);
    const std::vector<TCanFrame> sent = simulator.GetSentFrames();
    ASSERT_EQ(records.size(), sent.size());
    for (std::size_t n = 0; n < sent.size(); n += 997) {
        EXPECT_EQ(records[n].Frame.Id, sent[n].Id) << n;
        EXPECT_EQ(records[n].Frame.Data, sent[n].Data) << n;
    }
    EXPECT_EQ(records.back().Frame.Id, sent.back().Id);
}

// Record options: a condition that cannot be read is refused in the dialog with its column;
// then the recording keeps 0.3 s before and 0.2 s after each trigger, re-armed, each event
// in its own numbered file, with the trigger's state and counts on the status bar.
TEST_F(TraceFilesTest, RecordOptionsRecordEachTriggeredEventInItsOwnFile) {
    TAdapterSimOptions options;
    options.Traffic = TAdapterSimOptions::TTraffic::Scenario;
    TAdapterSimulator& simulator = StartSimulator(options);
    MakeWindow();
    SetPortText(simulator.GetPortName());
    QStringList problems;
    std::vector<std::string> starts = {"id 3E8 and", "id 3E8 and (data x0 or data x8)"};
    Boxes.OnDialog = [&](QDialog& dialog) {
        auto* options = qobject_cast<TRecordOptionsDialog*>(&dialog);
        if (!options)
            return 0;
        options->cbMode->setCurrentIndex(1);
        EXPECT_TRUE(options->edStart->isEnabled());
        QTest::keyClicks(options->edStart, QString::fromStdString(starts.front()));
        starts.erase(starts.begin());
        options->sbPreSeconds->setValue(0.3);
        options->sbPostSeconds->setValue(0.2);
        options->cbRearm->setChecked(true);
        options->cbNumbered->setChecked(true);
        EXPECT_EQ(options->lbRing->text(), "Pre-trigger ring: 3000 frames, 0.1 MB in memory");
        options->accept();
        problems << options->lbProblem->text();
        return options->result();
    };
    Panel().btRecordOptions->click();
    ASSERT_EQ(problems.size(), 1);
    EXPECT_EQ(problems[0],
              "Trigger: column 11: expected a condition: id, data, uds-negative or a signal");
    EXPECT_EQ(Panel().RecordOptions().Mode, TRecordOptions::EMode::Everything);
    Panel().btRecordOptions->click();
    EXPECT_EQ(problems.size(), 2);
    EXPECT_EQ(Panel().RecordOptions().Mode, TRecordOptions::EMode::Triggered);
    EXPECT_EQ(Panel().lbRecordState->text(),
              "Trigger: id 3E8 and (data x0 or data x8), 0.3 s before, 0.2 s after, re-armed, "
              "numbered files");

    Dialogs.Names.push_back(Dir + "events.log");
    Panel().btRecordTrace->click();
    ASSERT_TRUE(Panel().IsRecording(0)) << Boxes.Errors.join("|").toStdString();
    auto* status = Window->statusBar()->findChild<QLabel*>("lbTriggerStatus");
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->isVisibleTo(Window.get()));
    EXPECT_EQ(status->text(), "Trigger armed: 0 events, 0 frames saved");
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    ASSERT_TRUE(Window->IsCurrentChannelOpen()) << Boxes.Errors.join("|").toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return status->text().startsWith("Trigger armed: 3 events, "); }, 15000))
        << status->text().toStdString();
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton); // CLOSE ends the recording
    EXPECT_FALSE(Panel().IsRecording(0));
    EXPECT_FALSE(status->isVisibleTo(Window.get()));
    EXPECT_TRUE(Panel().lbRecordState->text().contains(" frames in 3 events to events.log"))
        << Panel().lbRecordState->text().toStdString();
    for (int event = 1; event <= 3; ++event) {
        const std::vector<TLogRecord> records =
            ReadAll(Dir + "events-00" + std::to_string(event) + ".log");
        ASSERT_GT(records.size(), 10u) << event;
        EXPECT_LE(WallUs(records.back()) - WallUs(records.front()), 500000) << event;
        EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const TLogRecord& r) {
            return r.Frame.Id == 0x3E8 && r.Frame.Data[0] % 8 == 0;
        })) << event;
    }
    EXPECT_FALSE(std::filesystem::exists(Dir + "events.log"));
}

// OPEN over a trace holding frames neither saved nor recorded asks first; No keeps the
// channel closed and the trace as it was; frames saved are not asked about.
TEST_F(TraceFilesTest, OpeningAsksBeforeClearingUnsavedFrames) {
    MakeWindow(std::vector<TAdapterKind>{TTwoChannelAdapter::Kind()});
    TTwoChannelAdapter& adapter = *TTwoChannelAdapter::Last;
    TPelmoraTraceList& list = adapter.At(0).TraceList;
    auto add = [&](int count) {
        for (int n = 0; n < count; ++n)
            list.Add(MakeFrame(0x100 + n % 16, true, false, {1}, n), 0);
    };

    add(1234);
    Boxes.Answer = false;
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    ASSERT_EQ(Boxes.Questions.size(), 1);
    EXPECT_EQ(Boxes.Questions[0],
              "The trace holds 1,234 frames that are not saved. Clear it and open?");
    EXPECT_FALSE(adapter.IsChannelOpen(0));
    EXPECT_EQ(list.GetCount(), 1234);

    // Saved: no question. Five more frames after the save: asked about those five.
    Dialogs.Names.push_back(Dir + "kept.csv");
    QTest::mouseClick(Panel().btSaveTrace, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Panel().IsSaving(); }, 5000));
    EXPECT_EQ(Panel().UnsavedCount(0), 0);
    add(5);
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    ASSERT_EQ(Boxes.Questions.size(), 2);
    EXPECT_EQ(Boxes.Questions[1],
              "The trace holds 5 frames that are not saved. Clear it and open?");
    EXPECT_FALSE(adapter.IsChannelOpen(0));

    Boxes.Answer = true;
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    EXPECT_EQ(Boxes.Questions.size(), 3);
    EXPECT_TRUE(adapter.IsChannelOpen(0));
    EXPECT_EQ(list.GetCount(), 0);

    // An empty trace after a close: no question.
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    EXPECT_EQ(Boxes.Questions.size(), 3);
    EXPECT_TRUE(adapter.IsChannelOpen(0));
}

// One frame is one frame: in the question before an opening, the saved trace's line and
// the line of the file opened.
TEST_F(TraceFilesTest, OneFrameIsCountedInTheSingular) {
    MakeWindow(std::vector<TAdapterKind>{TTwoChannelAdapter::Kind()});
    TTwoChannelAdapter& adapter = *TTwoChannelAdapter::Last;
    adapter.At(0).TraceList.Add(MakeFrame(0x100, true, false, {1}, 5), 0);
    Boxes.Answer = false;
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    EXPECT_EQ(Boxes.Questions,
              QStringList{"The trace holds 1 frame that is not saved. Clear it and open?"});

    Dialogs.Names.push_back(Dir + "one.log");
    QTest::mouseClick(Panel().btSaveTrace, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Panel().IsSaving(); }, 5000));
    EXPECT_EQ(Panel().lbTraceJob->text(), "Saved 1 frame to one.log");

    Dialogs.Names.push_back(Dir + "one.log");
    QTest::mouseClick(Panel().btOpenTrace, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Panel().Capture() != nullptr; }, 5000))
        << Boxes.Errors.join("|").toStdString();
    EXPECT_EQ(Panel().lbTraceJob->text(), "one.log: 1 frame");
}

TEST_F(TraceFilesTest, TraceLimitComesFromTheIniFile) {
    struct TCase {
        const char* Ini;
        int Limit;
    };
    for (const TCase& c :
         {TCase{"", TPelmoraTraceList::DefaultLimit}, TCase{"[Window]\nTraceLimit=50\n", 50},
          TCase{"[Window]\nTraceLimit=0\n", TPelmoraTraceList::DefaultLimit},
          TCase{"[Window]\nTraceLimit=many\n", TPelmoraTraceList::DefaultLimit}}) {
        SCOPED_TRACE(c.Ini);
        Window.reset();
        TTempProgramDir::Write(Dir + "PelmoraCanMonitor.ini", c.Ini);
        MakeWindow(std::vector<TAdapterKind>{TTwoChannelAdapter::Kind()});
        EXPECT_EQ(Panel().TraceLimit(), c.Limit);
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_EQ(TTwoChannelAdapter::Last->At(channel).TraceList.Limit(), c.Limit);
    }
}

// "Play file..." sends the file's received frames to the adapter with their formats and
// data; each is traced as sent.
TEST_F(TraceFilesTest, PlayedFileReachesTheAdapter) {
    TAdapterSimulator& simulator = StartSimulator();
    MakeWindow();
    SetPortText(simulator.GetPortName());
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    ASSERT_TRUE(Window->IsCurrentChannelOpen()) << Boxes.Errors.join("|").toStdString();
    ASSERT_TRUE(Panel().btPlayFile->isEnabled());
    simulator.ClearReceived();
    TTempProgramDir::Write(Dir + "play.log", "(1767078000.000000) can0 123#0102\n"
                                             "(1767078000.010000) can0 18FF50E5#AABBCCDD\n"
                                             "(1767078000.020000) can0 7DF#R3\n");
    Dialogs.Names.push_back(Dir + "play.log");
    QTest::mouseClick(Panel().btPlayFile, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Panel().IsPlaying(); }, 5000));
    EXPECT_EQ(Panel().LastPlayedFrames(), 3u);
    EXPECT_TRUE(Panel().lbPlayFile->text().startsWith("Played 3 frames"));
    ASSERT_TRUE(simulator.WaitForReceived(3, 3000));
    std::vector<TCanFrame> frames;
    for (const TSimPacket& p : simulator.GetReceivedPackets())
        if (!p.IsService)
            frames.push_back(p.Frame);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].Id, 0x123u);
    EXPECT_TRUE(frames[0].IsStandard);
    EXPECT_EQ(frames[0].Dlc, 2);
    EXPECT_EQ(frames[0].Data[1], 0x02);
    EXPECT_EQ(frames[1].Id, 0x18FF50E5u);
    EXPECT_FALSE(frames[1].IsStandard);
    EXPECT_EQ(frames[1].Data[3], 0xDD);
    EXPECT_EQ(frames[2].Id, 0x7DFu);
    EXPECT_TRUE(frames[2].IsRequest);
    EXPECT_EQ(frames[2].Dlc, 3);
    int sentEntries = 0;
    TPelmoraTraceList& trace = *Window->GetTracePage()->TraceList();
    for (int64_t n = 0; n < trace.Span().End(); ++n)
        if (auto item = trace.GetItem(n); item && item->Direction == 1)
            ++sentEntries;
    EXPECT_EQ(sentEntries, 3);
}

// The window going without its close (as on SIGTERM, whose handler ends the event loop and
// so destroys the window) closes a recording cleanly: every frame and the closing line.
TEST_F(TraceFilesTest, RecordingIsClosedWhenTheWindowGoes) {
    TAdapterSimulator& simulator = StartSimulator();
    MakeWindow();
    SetPortText(simulator.GetPortName());
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    ASSERT_TRUE(Window->IsCurrentChannelOpen()) << Boxes.Errors.join("|").toStdString();
    Dialogs.Names.push_back(Dir + "going.asc");
    Panel().btRecordTrace->click();
    ASSERT_TRUE(Panel().IsRecording(0));
    for (uint8_t n = 0; n < 20; ++n)
        simulator.InjectFrame(MakeFrame(0x300 + n, true, false, {n}), false);
    TPelmoraTraceList& trace = *Window->GetTracePage()->TraceList();
    ASSERT_TRUE(QTest::qWaitFor([&] { return trace.GetCount() >= 20; }, 3000));

    Window.reset();
    const std::string text = ReadFile("going.asc");
    EXPECT_NE(text.find("End TriggerBlock"), std::string::npos);
    const std::vector<TLogRecord> records = ReadAll(Dir + "going.asc");
    ASSERT_EQ(records.size(), 20u);
    EXPECT_EQ(records[19].Frame.Id, 0x313u);
    EXPECT_TRUE(Boxes.Errors.isEmpty());
}

// A recording onto a disk that fills up (a 64 KiB tmpfs, mounted in a mount namespace of
// this test's window thread, which opens the file): the recording stops by itself, the
// window says why, and the file ends on a whole line holding the frames said.
TEST_F(TraceFilesTest, RecordingOntoAFullDiskStopsAndSaysWhy) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace: " << std::strerror(errno);
    const std::string disk = Dir + "disk";
    ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs mount: " << std::strerror(errno);
    struct TUnmount {
        std::string Path;
        ~TUnmount() { ::umount2(Path.c_str(), MNT_DETACH); }
    } unmount{disk};

    TAdapterSimOptions options;
    options.Traffic = TAdapterSimOptions::TTraffic::Flood;
    options.MaxFrames = 30000;
    options.Paced = false;
    TAdapterSimulator& simulator = StartSimulator(options);
    MakeWindow();
    SetPortText(simulator.GetPortName());
    Dialogs.Names.push_back(disk + "/full.log");
    Panel().btRecordTrace->click();
    ASSERT_TRUE(Panel().IsRecording(0)) << Boxes.Errors.join("|").toStdString();
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    ASSERT_TRUE(Window->IsCurrentChannelOpen()) << Boxes.Errors.join("|").toStdString();

    ASSERT_TRUE(QTest::qWaitFor([&] { return !Boxes.Errors.isEmpty(); }, 20000));
    EXPECT_EQ(Boxes.Errors.join("|").toStdString(),
              "The recording to " + disk +
                  "/full.log stopped: the disk is full. The file holds the frames written "
                  "before, ending on a whole line.");
    EXPECT_FALSE(Panel().IsRecording(0));
    EXPECT_FALSE(Panel().btRecordTrace->isChecked());
    const QString state = Panel().lbRecordState->text();
    EXPECT_TRUE(state.endsWith("; stopped: the disk is full")) << state.toStdString();
    EXPECT_FALSE(state.contains("did not keep up")) << state.toStdString();

    const std::string text = TTempProgramDir::Read(disk + "/full.log");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    uint64_t bad = 0;
    const std::vector<TLogRecord> records = ReadAll(disk + "/full.log", &bad);
    EXPECT_EQ(bad, 0u);
    EXPECT_TRUE(state.startsWith(
        QStringLiteral("Recorded %1 frames")
            .arg(TTraceFilesPanel::GroupedNumber(static_cast<int64_t>(records.size())))))
        << state.toStdString() << " / " << records.size();

    // Saving onto the full disk says the same cause; nothing is counted as saved.
    Dialogs.Names.push_back(disk + "/saved.csv");
    QTest::mouseClick(Panel().btSaveTrace, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Panel().IsSaving(); }, 10000));
    ASSERT_EQ(Boxes.Errors.size(), 2);
    EXPECT_EQ(Boxes.Errors[1].toStdString(),
              "The trace could not be saved to " + disk + "/saved.csv: the disk is full");
    ASSERT_TRUE(Panel().LastSave());
    EXPECT_EQ(Panel().LastSave()->Error, ENOSPC);
    EXPECT_EQ(Panel().LastSave()->Written, ReadAll(disk + "/saved.csv").size());
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
}

// A FIFO, or a .log that links to /dev/zero, is no trace file: opening, playing, saving and
// recording refuse it at once with a message, and the window goes on.
TEST_F(TraceFilesTest, NonRegularFilesAreRefusedWithAMessage) {
    const std::string fifo = Dir + "fifo.log";
    const std::string zero = Dir + "zero.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    MakeWindow(std::vector<TAdapterKind>{TTwoChannelAdapter::Kind()});
    TTwoChannelAdapter::Last->At(0).TraceList.Add(MakeFrame(0x123, true, false, {1}, 10), 0);
    for (const std::string& path : {fifo, zero}) {
        SCOPED_TRACE(path);
        Boxes.Errors.clear();
        Dialogs.Names.push_back(path);
        QTest::mouseClick(Panel().btOpenTrace, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Panel().IsOpening(); }, 3000));
        ASSERT_EQ(Boxes.Errors.size(), 1);
        EXPECT_EQ(Boxes.Errors[0].toStdString(),
                  path + " could not be read: not a regular file (a FIFO, a device or a "
                         "folder); only files are read and written");
        EXPECT_EQ(Panel().Capture(), nullptr);

        Dialogs.Names.push_back(path);
        QTest::mouseClick(Panel().btSaveTrace, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Panel().IsSaving(); }, 3000));
        ASSERT_EQ(Boxes.Errors.size(), 2);
        EXPECT_TRUE(Boxes.Errors[1].startsWith("The trace could not be saved to"));
        EXPECT_TRUE(Boxes.Errors[1].contains("not a regular file"));
    }
    EXPECT_EQ(TTwoChannelAdapter::Last->At(0).TraceList.GetCount(), 1);
}

// Recording into a FIFO and playing one on an open channel are refused the same way.
TEST_F(TraceFilesTest, RecordingAndPlayingAFifoAreRefused) {
    const std::string fifo = Dir + "play.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    TAdapterSimulator& simulator = StartSimulator();
    MakeWindow();
    SetPortText(simulator.GetPortName());
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    ASSERT_TRUE(Window->IsCurrentChannelOpen()) << Boxes.Errors.join("|").toStdString();
    Dialogs.Names.push_back(fifo);
    QTest::mouseClick(Panel().btPlayFile, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Panel().IsPlaying(); }, 3000));
    ASSERT_EQ(Boxes.Errors.size(), 1);
    EXPECT_TRUE(Boxes.Errors[0].contains("not a regular file")) << Boxes.Errors[0].toStdString();

    Dialogs.Names.push_back(fifo);
    Panel().btRecordTrace->click();
    EXPECT_FALSE(Panel().IsRecording(0));
    EXPECT_FALSE(Panel().btRecordTrace->isChecked());
    ASSERT_EQ(Boxes.Errors.size(), 2);
    EXPECT_EQ(Boxes.Errors[1].toStdString(),
              "The recording file " + fifo +
                  " could not be made: not a regular file (a FIFO, a device or a folder); only "
                  "files are read and written");
}

// A long read (a sparse file of 64 GiB of zero bytes, no line end anywhere) ends at once on
// Stop, and at once when the window goes (as on SIGTERM, whose handler ends the event loop
// and so destroys the window).
TEST_F(TraceFilesTest, LongReadsEndOnStopAndWhenTheWindowGoes) {
    const std::string path = Dir + "zeros.log";
    {
        std::ofstream(path).flush();
        ASSERT_EQ(::truncate(path.c_str(), int64_t(64) << 30), 0);
    }
    MakeWindow(std::vector<TAdapterKind>{TTwoChannelAdapter::Kind()});
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Dialogs.Names.push_back(path);
        QTest::mouseClick(Panel().btOpenTrace, Qt::LeftButton);
        ASSERT_TRUE(Panel().IsOpening());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return Panel().pbTraceJob->value() > 0 || !Panel().IsOpening(); }, 5000));
        ASSERT_TRUE(Panel().IsOpening());
        if (round == 0) {
            QTest::mouseClick(Panel().btStopTraceJob, Qt::LeftButton);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !Panel().IsOpening(); }, 2000));
            EXPECT_EQ(Panel().lbTraceJob->text(), "Opening stopped");
            EXPECT_EQ(Panel().Capture(), nullptr);
        } else {
            const auto before = std::chrono::steady_clock::now();
            Window.reset();
            EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
        }
    }
    EXPECT_TRUE(Boxes.Errors.isEmpty()) << Boxes.Errors.join("|").toStdString();
}

// The port named in the saved and recorded lines is the port the frames came through, not
// the one the port box shows: a capture from one adapter, saved after another port was typed
// and its opening declined; a recording started while closed, then opened on another port.
TEST_F(TraceFilesTest, SavedAndRecordedLinesNameThePortOfTheFrames) {
    TAdapterSimulator& first = StartSimulator();
    TAdapterSimulator& second = StartSimulator();
    MakeWindow();
    SetPortText(first.GetPortName());
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    ASSERT_TRUE(Window->IsCurrentChannelOpen()) << Boxes.Errors.join("|").toStdString();
    for (uint8_t n = 0; n < 5; ++n)
        first.InjectFrame(MakeFrame(0x100 + n, true, false, {n}), false);
    TPelmoraTraceList* trace = Window->GetTracePage()->TraceList();
    ASSERT_TRUE(QTest::qWaitFor([&] { return trace->GetCount() >= 5; }, 3000));
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton); // CLOSE

    SetPortText(second.GetPortName());
    Boxes.Answer = false; // keep the unsaved trace: the channel stays closed
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    ASSERT_EQ(Boxes.Questions.size(), 1);
    ASSERT_FALSE(Window->IsCurrentChannelOpen());
    Dialogs.Names.push_back(Dir + "first.log");
    QTest::mouseClick(Panel().btSaveTrace, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Panel().IsSaving(); }, 5000));
    std::vector<TLogRecord> records = ReadAll(Dir + "first.log");
    ASSERT_EQ(records.size(), 5u);
    for (const TLogRecord& r : records)
        EXPECT_EQ(r.Interface, first.GetPortName());

    // Recording while closed, then OPEN on the second port.
    Dialogs.Names.push_back(Dir + "second.log");
    Panel().btRecordTrace->click();
    ASSERT_TRUE(Panel().IsRecording(0));
    Boxes.Answer = true;
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    ASSERT_TRUE(Window->IsCurrentChannelOpen()) << Boxes.Errors.join("|").toStdString();
    for (uint8_t n = 0; n < 3; ++n)
        second.InjectFrame(MakeFrame(0x200 + n, true, false, {n}), false);
    trace = Window->GetTracePage()->TraceList();
    ASSERT_TRUE(QTest::qWaitFor([&] { return trace->GetCount() >= 3; }, 3000));
    SetPortText(first.GetPortName()); // what the box shows does not matter while open
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton); // CLOSE ends the recording
    records = ReadAll(Dir + "second.log");
    ASSERT_EQ(records.size(), 3u);
    for (const TLogRecord& r : records)
        EXPECT_EQ(r.Interface, second.GetPortName());
}

// A file recorded long ago shows its own times: the wall clock of its frames on the Trace
// page, and on the Table page the time from a row's last frame to the file's last frame;
// back to live, both pages measure with the live clock again.
TEST_F(TraceFilesTest, OpenedFileShowsItsOwnTimes) {
    MakeWindow(std::vector<TAdapterKind>{TTwoChannelAdapter::Kind()});
    TTwoChannelAdapter::Last->At(0).TraceList.Add(MakeFrame(0x555, true, false, {5}, 10), 0);
    const TTraceClock liveClock = Trace().TraceModel().Clock();
    auto* pages = Find<QTabWidget>("pcData");
    auto* timeForm = Find<QComboBox>("cbTraceTime");
    ASSERT_NE(timeForm, nullptr);
    TTempProgramDir::Write(Dir + "old.asc", "date Tue Nov 14 07:00:00.000 am 2023\n"
                                            "base hex  timestamps absolute\n"
                                            "   0.000000 1  123 Rx d 1 01\n"
                                            "   0.200000 1  123 Rx d 1 02\n"
                                            "   1.500000 1  456 Rx d 1 03\n"
                                            "  12.750000 1  456 Rx d 1 04\n");
    Dialogs.Names.push_back(Dir + "old.asc");
    QTest::mouseClick(Panel().btOpenTrace, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Panel().Capture() != nullptr; }, 5000));

    pages->setCurrentIndex(1);
    timeForm->setCurrentIndex(timeForm->findText("Wall clock"));
    ASSERT_EQ(Trace().TraceModel().ShownCount(), 4);
    EXPECT_TRUE(Trace().TraceModel().LineAt(0).contains("time: 07:00:00.000"))
        << Trace().TraceModel().LineAt(0).toStdString();
    EXPECT_TRUE(Trace().TraceModel().LineAt(3).contains("time: 07:00:12.750"))
        << Trace().TraceModel().LineAt(3).toStdString();
    timeForm->setCurrentIndex(timeForm->findText("Seconds since open"));
    EXPECT_TRUE(Trace().TraceModel().LineAt(2).contains("t: 1.500"))
        << Trace().TraceModel().LineAt(2).toStdString();

    pages->setCurrentIndex(0);
    TListViewFrameTable& table = *Window->GetTablePage()->View();
    ASSERT_TRUE(QTest::qWaitFor([&] { return table.RowCount() == 2; }, 3000));
    EXPECT_EQ(table.RowText(0, 0), "123");
    EXPECT_EQ(table.RowText(0, TFrameTableModel::SinceColumn), "12.5 s");
    EXPECT_EQ(table.RowText(1, 0), "456");
    EXPECT_EQ(table.RowText(1, TFrameTableModel::SinceColumn), "0.0 s");

    QTest::mouseClick(Panel().btBackToLive, Qt::LeftButton);
    EXPECT_EQ(Trace().TraceModel().Clock().WallUs, liveClock.WallUs);
    EXPECT_EQ(Trace().TraceModel().Clock().Tick, liveClock.Tick);
    const uint32_t now = platform::GetTickCount();
    EXPECT_LE(table.Rows().Now() - now, 1000u);
    timeForm->setCurrentIndex(timeForm->findText("Tick"));
}

// A file whose times go backwards (10 s, 5 s, 11 s) keeps its frames in their order, the
// one earlier than the frame before it at that frame's time, and says so once.
TEST_F(TraceFilesTest, OpenedFileWithTimesGoingBackwardsSaysSo) {
    MakeWindow(std::vector<TAdapterKind>{TTwoChannelAdapter::Kind()});
    TTempProgramDir::Write(Dir + "back.log", "(10.000000) can0 101#01\n"
                                             "(5.000000) can0 102#02\n"
                                             "(11.000000) can0 103#03\n");
    Dialogs.Names.push_back(Dir + "back.log");
    QTest::mouseClick(Panel().btOpenTrace, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Panel().Capture() != nullptr; }, 5000));
    ASSERT_EQ(Trace().TraceModel().ShownCount(), 3);
    EXPECT_EQ(Trace().TraceModel().LineAt(0).toStdString(), "IN  ts: 0  id: 101  l: 1  data: 01 ");
    EXPECT_EQ(Trace().TraceModel().LineAt(1).toStdString(), "IN  ts: 0  id: 102  l: 1  data: 02 ");
    EXPECT_EQ(Trace().TraceModel().LineAt(2).toStdString(),
              "IN  ts: 1000  id: 103  l: 1  data: 03 ");
    const QString text = Panel().lbTraceJob->text();
    EXPECT_EQ(text.count("earlier"), 1) << text.toStdString();
    EXPECT_TRUE(text.endsWith("; 1 frame earlier than the frame before it (the times go "
                              "backwards), shown at that frame's time"))
        << text.toStdString();
    EXPECT_TRUE(LogText().contains("1 frame earlier than the frame before it"));
}
