// The signal monitor (states, minimum and maximum, last change, multiplexing, messages seen,
// a frame source on another thread), the bounded plot histories and their decimation, the
// set of several DBC files, and pelmora-convert's JSON lines with --dbc read back by
// Python's json module and compared with the decoder.
#include "can_frames.h"
#include "child_process.h"
#include "dbc/signal_codec.h"
#include "signals/dbc_load_job.h"
#include "signals/signal_databases.h"
#include "signals/signal_history.h"
#include "signals/signal_monitor.h"
#include "temp_program_dir.h"
#include "tools/adapter_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace {

const std::string DataDir = PELMORA_SIGNALS_DATA_DIR;

// Takes the names by value so that it can turn them into full paths in place. The load's report is
// dropped here; a file that cannot be read just leaves the set one database smaller, so tests that
// care about errors call LoadDbcFiles themselves.
std::shared_ptr<TSignalDatabases> Load(std::vector<std::string> names) {
    for (std::string& name : names)
        name = DataDir + "/" + name;
    TDbcLoad load = LoadDbcFiles(names);
    return load.Databases;
}

// MakeFrame asks whether the identifier is standard, hence the negation; the false after it makes
// a data frame, not a remote one. Ticks count milliseconds: 1000 and 1500 lie 0.5 s apart for the
// monitor.
TCanFrame Frame(uint32_t id, bool extended, std::initializer_list<uint8_t> data,
                uint32_t tick = 0) {
    return MakeFrame(id, !extended, false, data, tick);
}

class SignalMonitorTest : public ::testing::Test {
protected:
    void SetUp() override { Monitor.SetDatabases(Load({"monitor.dbc"})); }
    // FindState gives -1 for a signal it does not find, so the check has to come before the cast
    // to unsigned. The helper returns a value and so cannot use ASSERT_GE, which returns without
    // one: a failed lookup is recorded and the test runs on.
    uint32_t State(uint32_t id, bool extended, const char* name) const {
        const int64_t state = Monitor.FindState(id, extended, name);
        EXPECT_GE(state, 0) << name;
        return static_cast<uint32_t>(state);
    }
    // The bound on the samples kept for a plotted signal. The history test below counts on exactly
    // this number.
    TSignalMonitor Monitor{1000};
};

} // namespace

// Three frames of one message, at 0, 0.5 and 1.25 s after the first. Each signal changes at other
// moments, so a last change taken from the newest frame instead of the newest different value
// would show.
TEST_F(SignalMonitorTest, ValueMinimumMaximumTextAndLastChange) {
    const uint32_t speed = State(0x123, false, "EngineSpeed");
    const uint32_t gear = State(0x123, false, "Gear");
    const uint32_t temperature = State(0x123, false, "Temperature");
    // EngineSpeed raw 0x2410 = 9232 -> 2308 rpm; Gear 3 "Drive"; Temperature (Motorola,
    // signed, byte 3) 0xEC = -20 -> -20 degC.
    Monitor.AddFrame(Frame(0x123, false, {0x10, 0x24, 3, 0xEC, 0, 0, 0, 0}, 1000));
    // EngineSpeed raw 0x1000 = 4096 gives 4096 * 0.25 = 1024 rpm. Temperature raw 0x14 = 20 gives
    // 0 degC; with raw -20 giving -20 degC, that is a factor of 0.5 and an offset of -10.
    Monitor.AddFrame(Frame(0x123, false, {0x00, 0x10, 1, 0x14, 0, 0, 0, 0}, 1500));
    Monitor.AddFrame(Frame(0x123, false, {0x00, 0x10, 2, 0x14, 0, 0, 0, 0}, 2250));

    const TSignalState s = Monitor.State(speed);
    EXPECT_EQ(s.Count, 3u);
    EXPECT_DOUBLE_EQ(s.Value, 1024);
    EXPECT_DOUBLE_EQ(s.Minimum, 1024);
    EXPECT_DOUBLE_EQ(s.Maximum, 2308);
    EXPECT_DOUBLE_EQ(s.LastChange, 0.5); // unchanged in the third frame
    const TSignalState g = Monitor.State(gear);
    // Has to be an ASSERT: the next line dereferences the pointer, which is null when the value
    // has no text.
    ASSERT_NE(g.Text, nullptr);
    EXPECT_EQ(*g.Text, "Neutral");
    // Gear goes 3, 1, 2, so its last change is the third frame: (2250 - 1000) ms = 1.25 s.
    EXPECT_DOUBLE_EQ(g.LastChange, 1.25);
    const TSignalState t = Monitor.State(temperature);
    EXPECT_DOUBLE_EQ(t.Minimum, -20);
    EXPECT_DOUBLE_EQ(t.Maximum, 0);
    EXPECT_DOUBLE_EQ(Monitor.LatestSeconds(), 1.25);
}

// The first byte of 0x200 selects which of the other signals a frame carries. Voltage is raw
// 0x2710 = 10000 at 0.01 V, Current is raw 0xFF9C = -100 at 0.1 A. Three states of a signal are
// told apart: decoded, selected but cut off by a short frame, and not selected.
TEST_F(SignalMonitorTest, MultiplexedShortAndUnknownFrames) {
    const uint32_t voltage = State(0x200, false, "Voltage");
    const uint32_t current = State(0x200, false, "Current");
    Monitor.AddFrame(Frame(0x200, false, {0, 0x10, 0x27}));   // page 0: 100.00 V
    Monitor.AddFrame(Frame(0x200, false, {1, 0x9C, 0xFF}));   // page 1: -10.0 A
    Monitor.AddFrame(Frame(0x200, false, {0, 0x20}));         // page 0, too short: missing
    Monitor.AddFrame(Frame(0x7FF, false, {1, 2, 3}));         // no message
    Monitor.AddFrame(Frame(0x123, true, {1, 2, 3, 4, 5, 6})); // 29-bit 123: no message
    const TSignalState v = Monitor.State(voltage);
    // The short frame selects Voltage but does not count as a value: count and value stay those of
    // the first frame, and just the Missing mark tells of it.
    EXPECT_EQ(v.Count, 1u);
    EXPECT_DOUBLE_EQ(v.Value, 100);
    EXPECT_TRUE(v.Missing);
    const TSignalState c = Monitor.State(current);
    EXPECT_EQ(c.Count, 1u);
    EXPECT_DOUBLE_EQ(c.Value, -10);
    EXPECT_FALSE(c.Missing); // not selected by the last frame: still its last value
    std::vector<uint32_t> seen;
    Monitor.SeenMessages(0, seen);
    // Three frames of 0x200 make one entry, and the two frames without a message make none.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(Monitor.FirstState(seen[0]), State(0x200, false, "Page"));
}

// Messages are listed in the order in which their first frame came, not in file order; the third
// frame repeats Body and adds no entry.
TEST_F(SignalMonitorTest, MessagesSeenInOrderAndClearStartsOver) {
    Monitor.AddFrame(Frame(0x1CFF50E5, true, {1, 0, 0, 0}));
    Monitor.AddFrame(Frame(0x123, false, {0, 0, 0, 0, 0, 0, 0, 0}));
    Monitor.AddFrame(Frame(0x1CFF50E5, true, {0, 0, 0, 0}));
    std::vector<uint32_t> seen;
    Monitor.SeenMessages(0, seen);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(Monitor.Ref(Monitor.FirstState(seen[0])).Message->Name, "Body");
    EXPECT_EQ(Monitor.Ref(Monitor.FirstState(seen[1])).Message->Name, "Engine");
    seen.clear();
    // The first argument is the position in the list to start from: with two messages seen,
    // starting at 1 gives just the second. A caller can thus fetch what is new since its last
    // call.
    Monitor.SeenMessages(1, seen);
    EXPECT_EQ(seen.size(), 1u);

    // The reset count goes up by one with Clear. A caller that remembers its position in the list
    // of seen messages can tell from it that the list has begun anew.
    const uint64_t resets = Monitor.Resets();
    Monitor.Clear();
    EXPECT_EQ(Monitor.Resets(), resets + 1);
    seen.clear();
    Monitor.SeenMessages(0, seen);
    EXPECT_TRUE(seen.empty());
    // Clear empties the states but keeps the databases: the signal is still found, with a count of
    // 0.
    EXPECT_EQ(Monitor.State(State(0x123, false, "EngineSpeed")).Count, 0u);
}

// The tick is 32 bits wide and wraps. Subtracted as unsigned numbers, 0x00000100 - 0xFFFFFF00 =
// 0x200 = 512 ms, so the second point lies after the first rather than some 49 days before it.
TEST_F(SignalMonitorTest, TickWrapKeepsTheTimeAxisGoing) {
    const uint32_t speed = State(0x123, false, "EngineSpeed");
    // Has to come before the frames: a signal that is not plotted keeps no history, and the points
    // would be missing.
    Monitor.SetPlotted(speed, true);
    Monitor.AddFrame(Frame(0x123, false, {1, 0, 0, 0, 0, 0, 0, 0}, 0xFFFFFF00u));
    Monitor.AddFrame(Frame(0x123, false, {2, 0, 0, 0, 0, 0, 0, 0}, 0x00000100u)); // 512 ms on
    std::vector<TPlotPoint> points;
    // Asks for the points between 0 and 10 s, thinned for a plot 100 columns wide. Two samples are
    // far below that, so both come back as they are.
    Monitor.PlotPoints(speed, 0, 10, 100, points);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_DOUBLE_EQ(points[1].T, 0.512);
}

TEST_F(SignalMonitorTest, HistoryIsKeptOnlyForPlottedSignalsAndBounded) {
    // Frame n carries raw value n in its first two bytes, low byte first, at tick n: the sample is
    // n * 0.25 at n / 1000 s. Of the 2500 samples the last 1000 stay, frames 1500 to 2499.
    const uint32_t speed = State(0x123, false, "EngineSpeed");
    const uint32_t gear = State(0x123, false, "Gear");
    Monitor.SetPlotted(speed, true);
    for (uint32_t n = 0; n < 2500; ++n)
        Monitor.AddFrame(Frame(0x123, false, {uint8_t(n), uint8_t(n >> 8), 0, 0, 0, 0, 0, 0}, n));
    EXPECT_EQ(Monitor.HistorySize(speed), 1000u); // the monitor's bound
    EXPECT_EQ(Monitor.HistorySize(gear), 0u);
    std::vector<TPlotPoint> points;
    // With 4000 columns for 1000 samples nothing is thinned out, so the size and both ends show
    // exactly what the history holds.
    Monitor.PlotPoints(speed, 0, 100, 4000, points);
    ASSERT_EQ(points.size(), 1000u);
    EXPECT_DOUBLE_EQ(points.front().T, 1.5); // the oldest kept is frame 1500
    EXPECT_DOUBLE_EQ(points.back().V, 2499 * 0.25);
    EXPECT_EQ(Monitor.Plotted(), std::vector<uint32_t>{speed});
    // Taking a signal off the plot also frees its samples; plotting it again would begin with an
    // empty history.
    Monitor.SetPlotted(speed, false);
    EXPECT_EQ(Monitor.HistorySize(speed), 0u);
}

// One thread adds frames while this one reads states, points and seen messages from the same
// monitor. The checks inside the loop hold at any moment, whichever frame the reader has reached;
// the exact values are compared after the join.
TEST_F(SignalMonitorTest, ReaderThreadAndWindowThreadAtOnce) {
    const uint32_t speed = State(0x123, false, "EngineSpeed");
    Monitor.SetPlotted(speed, true);
    // The raw value runs up to 20000, which fits the two bytes it is sent in. Past 65535 it would
    // start over and spoil the maximum expected at the end.
    constexpr uint32_t Frames = 20000;
    // Counting starts at 1, so the smallest value is 1 * 0.25 and a minimum left at an initial 0
    // would be noticed.
    std::thread reader([&] {
        for (uint32_t n = 1; n <= Frames; ++n)
            Monitor.AddFrame(
                Frame(0x123, false, {uint8_t(n), uint8_t(n >> 8), 0, 0, 0, 0, 0, 0}, n));
    });
    std::vector<TPlotPoint> points;
    std::vector<uint32_t> seen;
    TSignalState state;
    // The count reaching the number of frames ends the loop. The checks inside are EXPECTs on
    // purpose: an ASSERT would return with the thread still joinable, and destroying such a
    // std::thread ends the whole program.
    while (Monitor.State(speed).Count < Frames) {
        // Minimum and maximum are taken in a single copy, so they must belong to the same moment.
        // Before the first frame the pair has to be in order as well.
        Monitor.CopyStatesOf(&speed, 1, &state);
        EXPECT_LE(state.Minimum, state.Maximum);
        Monitor.PlotPoints(speed, 0, 100, 200, points);
        // Up to four points stand for one column, and two columns' worth is allowed on top of the
        // 200 asked for.
        EXPECT_LE(points.size(), 4u * 202u);
        seen.clear();
        Monitor.SeenMessages(0, seen);
    }
    // The last count can be seen before the thread's function has returned, so the join is still
    // needed here.
    reader.join();
    const TSignalState last = Monitor.State(speed);
    EXPECT_DOUBLE_EQ(last.Minimum, 0.25);
    EXPECT_DOUBLE_EQ(last.Maximum, Frames * 0.25);
}

// Messages without signals (a BO_ with no SG_) before, between and after messages with
// signals, in one file and across files: a frame of such a message decodes nothing, and every
// other frame only its own message's signals.
TEST(SignalMonitorLayoutTest, MessagesWithoutSignalsTakeNoOtherMessagesSignals) {
    // The second layout opens with a file whose name promises no signals at all, so that the first
    // messages own no states, and then puts the file of the first layout between two others.
    const std::vector<std::vector<std::string>> layouts = {
        {"nosignals.dbc"},
        {"nosignals_only.dbc", "nosignals.dbc", "nosignals_more.dbc"},
    };
    for (const auto& files : layouts) {
        // Names the layout in a failure message by its number of files, 1 or 3.
        SCOPED_TRACE(files.size());
        TSignalMonitor monitor(100);
        monitor.SetDatabases(Load(files));
        // Every signal's state points back to its own message.
        for (uint32_t m = 0; m < monitor.MessageCount(); ++m) {
            const dbc::TMessage& message = monitor.MessageAt(m);
            for (std::size_t s = 0; s < message.Signals.size(); ++s) {
                // The states of one message lie side by side in the order of its signals, so
                // FirstState plus the signal's position finds each of them.
                const TSignalRef& ref = monitor.Ref(monitor.FirstState(m) + uint32_t(s));
                // Compares addresses, not names: the state must point to this very message, even
                // if another file has one with the same name.
                EXPECT_EQ(ref.Message, &message) << message.Name;
                EXPECT_EQ(ref.MessageIndex, m);
            }
        }
        // Frames of the messages without signals: nothing is decoded, nothing is seen.
        const uint64_t changes = monitor.Changes();
        // The same list serves both layouts: an identifier that a layout did not define would
        // decode to nothing too.
        for (const uint32_t id : {0x230u, 0x100u, 0x140u, 0x1F0u, 0x210u, 0x250u})
            monitor.AddFrame(Frame(id, false, {0xF6, 0x2A, 3, 4, 5, 6, 7, 8}));
        EXPECT_EQ(monitor.Changes(), changes);
        std::vector<uint32_t> seen;
        monitor.SeenMessages(0, seen);
        EXPECT_TRUE(seen.empty());
        for (uint32_t state = 0; state < monitor.StateCount(); ++state)
            EXPECT_EQ(monitor.State(state).Count, 0u) << state;

        // Frames of the messages with signals: each its own.
        monitor.AddFrame(Frame(0x112, false, {0x10, 0x27}));       // Pressure 1000 bar
        monitor.AddFrame(Frame(0x070, false, {30, 5}));            // WheelSpeed 30, WheelSlip 5
        monitor.AddFrame(Frame(0x140, false, {0x55, 0x55, 0x55})); // between them: nothing
        // Looks a signal up by name. If it is missing, an empty state is returned after the
        // failure is recorded, since -1 cast to unsigned would be used as an index.
        const auto value = [&](uint32_t id, const char* signal) {
            const int64_t state = monitor.FindState(id, false, signal);
            EXPECT_GE(state, 0) << signal;
            return state < 0 ? TSignalState{} : monitor.State(uint32_t(state));
        };
        EXPECT_DOUBLE_EQ(value(0x112, "Pressure").Value, 1000);
        EXPECT_EQ(value(0x112, "Pressure").Count, 1u);
        EXPECT_DOUBLE_EQ(value(0x070, "WheelSpeed").Value, 30);
        EXPECT_DOUBLE_EQ(value(0x070, "WheelSlip").Value, 5);
        EXPECT_EQ(value(0x070, "WheelSlip").Count, 1u);
        // A message without signals finds none of the next message's signals.
        EXPECT_EQ(monitor.FindState(0x140, false, "WheelSpeed"), -1);
        EXPECT_EQ(monitor.FindState(0x100, false, "Pressure"), -1);
        EXPECT_EQ(monitor.FindState(0x1F0, false, "CabinTemp"), -1);
        seen.clear();
        monitor.SeenMessages(0, seen);
        // Brake and Wheel stand in the order of their frames above; the frame of 0x140 added
        // nothing to the list.
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(monitor.MessageAt(seen[0]).Name, "Brake");
        EXPECT_EQ(monitor.MessageAt(seen[1]).Name, "Wheel");
        if (files.size() > 1) {
            // 29-bit: ExtQuiet (no signals) between Lamp and Climate, ExtBody with one.
            monitor.AddFrame(Frame(0x1000000, true, {0xF6, 0x2A}));
            monitor.AddFrame(Frame(0x220, false, {0xF6})); // CabinTemp -10 degC
            monitor.AddFrame(Frame(0x1000001, true, {0x34, 0x12}));
            EXPECT_DOUBLE_EQ(value(0x220, "CabinTemp").Value, -10);
            EXPECT_EQ(value(0x220, "CabinTemp").Count, 1u);
            const int64_t ext = monitor.FindState(0x1000001, true, "ExtValue");
            ASSERT_GE(ext, 0);
            // The bytes 0x34, 0x12 come low byte first and unscaled: 0x1234.
            EXPECT_DOUBLE_EQ(monitor.State(uint32_t(ext)).Value, 0x1234);
            EXPECT_EQ(monitor.FindState(0x210, false, "CabinTemp"), -1);
            EXPECT_EQ(monitor.FindState(0x1000000, true, "CabinTemp"), -1);
            seen.clear();
            monitor.SeenMessages(0, seen);
            // The two from before plus the messages of 0x220 and 0x1000001. The monitor was not
            // cleared in between, just the vector.
            EXPECT_EQ(seen.size(), 4u);
        }
    }
}

// Other files: a plotted signal the new files have stays plotted wherever its state now is;
// one they do not have is dropped.
TEST_F(SignalMonitorTest, PlottedSignalsStayPlottedWhenTheFilesChange) {
    Monitor.SetPlotted(State(0x123, false, "Level"), true);
    Monitor.SetPlotted(State(0x1CFF50E5, true, "Speed"), true);
    // With another file in front, the indices taken before this call no longer name the same
    // signals. They have to be looked up again, as the next lines do.
    Monitor.SetDatabases(Load({"nosignals.dbc", "monitor.dbc"})); // every state moves on
    std::vector<uint32_t> expected = {State(0x123, false, "Level"),
                                      State(0x1CFF50E5, true, "Speed")};
    // Plotted gives the states in ascending order, so the expected ones are sorted as well instead
    // of relying on how the files lay them out.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Monitor.Plotted(), expected);
    // Shows that the history is attached to the state's new place and takes samples there, not
    // just that the signal is listed.
    Monitor.AddFrame(Frame(0x1CFF50E5, true, {0, 0, 0x10, 0}));
    EXPECT_EQ(Monitor.HistorySize(State(0x1CFF50E5, true, "Speed")), 1u);

    Monitor.SetDatabases(Load({"nosignals.dbc"}));
    EXPECT_TRUE(Monitor.Plotted().empty());
    // Once dropped, a signal does not come back by itself when a file that has it is loaded again.
    Monitor.SetDatabases(Load({"monitor.dbc"}));
    EXPECT_TRUE(Monitor.Plotted().empty());
}

TEST(SignalHistoryTest, DecimationKeepsPeaksAndBoundsThePoints) {
    // 100 s of a sine at 1000 samples a second, with one sample of 1000 and one of -1000 in it.
    // Thinned to 500 columns, each column stands for 200 samples, so picking every 200th or
    // averaging would lose the spikes.
    TSignalHistory history(100000);
    for (int n = 0; n < 100000; ++n)
        history.Add(n * 0.001, n == 54321 ? 1000.0 : n == 76543 ? -1000.0 : std::sin(n * 0.01));
    std::vector<TPlotPoint> points;
    history.Points(0, 100, 500, points);
    // At most four points for each column and one beyond each edge of the range: 2002 here, out of
    // 100000.
    EXPECT_LE(points.size(), 4u * 500u + 2u);
    EXPECT_GE(points.size(), 500u);
    double low = 0;
    double high = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        low = std::min(low, points[i].V);
        high = std::max(high, points[i].V);
        if (i > 0) {
            // Strictly rising times: no sample may appear twice, even where one sample is both the
            // lowest and the first of its column.
            EXPECT_LT(points[i - 1].T, points[i].T);
        }
    }
    EXPECT_EQ(high, 1000.0);
    EXPECT_EQ(low, -1000.0);

    // A range holding few points gives all of them and one beyond each edge.
    history.Points(10.0005, 10.0035, 500, points);
    // Samples lie 1 ms apart: 10.001, 10.002 and 10.003 are inside, 10.000 and 10.004 are the
    // neighbours. With the neighbours a plotted line reaches both edges instead of ending short of
    // them.
    ASSERT_EQ(points.size(), 5u);
    EXPECT_DOUBLE_EQ(points.front().T, 10.0);
    EXPECT_DOUBLE_EQ(points.back().T, 10.004);
}

TEST(SignalDatabasesTest, FirstFileWinsAndNamesAreLookedUp) {
    const auto databases = Load({"monitor.dbc", "broken.dbc", "missing.dbc"});
    ASSERT_EQ(databases->Count(), 2u); // the missing file adds nothing
    EXPECT_EQ(MessageNameOf(*databases, 0x123, false), "Engine");
    EXPECT_EQ(MessageNameOf(*databases, 0x1CFF50E5, true), "Body");
    // The identifier alone is not enough: the same number as an 11-bit identifier names no
    // message.
    EXPECT_EQ(MessageNameOf(*databases, 0x1CFF50E5, false), "");
    // This one comes from broken.dbc: the messages read from a file with an error in it are kept
    // and used.
    EXPECT_EQ(MessageNameOf(*databases, 0x300, false), "Good");
    EXPECT_EQ(MessageNameOf(*databases, 0x7FF, false), "");

    // Loaded again without the helper, because the helper throws away the report that is examined
    // here.
    TDbcLoad load = LoadDbcFiles({DataDir + "/monitor.dbc", DataDir + "/broken.dbc"});
    EXPECT_FALSE(load.Ok());
    const std::string report = load.Report();
    EXPECT_NE(report.find("monitor.dbc: 3 messages, 9 signals"), std::string::npos) << report;
    EXPECT_NE(report.find("broken.dbc: 2 messages, 1 signal; 1 error, 1 statement skipped"),
              std::string::npos)
        << report;
    // Errors are given as file, line and column, then what was expected there.
    EXPECT_NE(report.find("broken.dbc:7:27: expected \")\""), std::string::npos) << report;
}

TEST(AddRecordsTest, TraceFileTimesStartAtTheFirstRecord) {
    TSignalMonitor monitor;
    monitor.SetDatabases(Load({"monitor.dbc"}));
    const uint32_t speed = static_cast<uint32_t>(monitor.FindState(0x123, false, "EngineSpeed"));
    monitor.SetPlotted(speed, true);
    std::vector<TLogRecord> records(3);
    for (int i = 0; i < 3; ++i) {
        // Raw 4 * i at 0.25 makes the value equal to i, hence 2.0 for the last record.
        records[i].Frame = Frame(0x123, false, {uint8_t(4 * i), 0, 0, 0, 0, 0, 0, 0});
        records[i].Seconds = 1700000000 + i;
        records[i].Microseconds = 250000;
    }
    AddRecords(monitor, records);
    std::vector<TPlotPoint> points;
    monitor.PlotPoints(speed, 0, 10, 100, points);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_DOUBLE_EQ(points[2].T, 2.0);
    EXPECT_DOUBLE_EQ(points[2].V, 2.0);
}

// ---- pelmora-convert --dbc, read back with Python's json module

namespace {

// Every line parsed by json.loads; per line: id, ext, name (or -), the signals as
// name=repr(float) (or null) and the texts as name=text, tab-separated.
const char* const PythonReader =
    "import json, sys\n"
    "for line in open(sys.argv[1], encoding=\"utf-8\"):\n"
    "    o = json.loads(line)\n"
    "    s = \";\".join(k + \"=\" + (\"null\" if v is None else repr(float(v)))"
    " for k, v in o[\"signals\"].items())\n"
    "    t = \";\".join(k + \"=\" + v for k, v in o[\"signals_text\"].items())\n"
    "    print(o[\"id\"], int(o[\"ext\"]), o[\"name\"] or \"-\", s, t, sep=\"\\t\")\n";

} // namespace

// Writes random frames as a log, converts them with the tool, has Python parse the result and
// compares each line with what the decoder gives for the same frame here. The seed is fixed, so
// every run tests the same frames.
TEST(PelmoraConvertDbcTest, EveryJsonLineParsesAndMatchesTheDecoder) {
    int status = 0;
    test_process::RunShell("/usr/bin/python3 -c 'import json' 2>/dev/null", status);
    if (status != 0)
        GTEST_SKIP() << "/usr/bin/python3 is not installed";
    TTempProgramDir dir("pelmora-json-signals");
    const auto databases = Load({"monitor.dbc"});
    // Random frames of the three messages, of every length, some remote, some unknown.
    std::mt19937 random(7);
    std::ostringstream log;
    std::vector<TCanFrame> frames;
    // The last identifier, 0x124, is in no message of the file and must come out without name or
    // signals.
    const std::pair<uint32_t, bool> ids[] = {
        {0x123, false}, {0x1CFF50E5, true}, {0x200, false}, {0x124, false}};
    for (int n = 0; n < 400; ++n) {
        const auto [id, extended] = ids[random() % 4];
        TCanFrame frame = MakeFrame(id, !extended, random() % 17 == 0);
        frame.Dlc = static_cast<int32_t>(random() % 9);
        for (auto& byte : frame.Data)
            byte = static_cast<uint8_t>(random());
        if (random() % 2 == 0 && id == 0x200)
            frame.Data[0] = static_cast<uint8_t>(random() % 2); // a page the file names
        char text[64];
        // The log tells 11-bit from 29-bit identifiers by their number of digits, so the zero
        // padding to 3 or 8 matters: 0x123 is written as 123.
        std::snprintf(text, sizeof text, "(1.%06d) can0 %0*X#", n, extended ? 8 : 3, id);
        log << text;
        // A remote frame is written as R with no length, so it is read back with length 0. The
        // frame kept for comparison must say the same, or the decoder would be asked about another
        // frame.
        if (frame.IsRequest) {
            log << 'R';
            frame.Dlc = 0;
        } else {
            for (int i = 0; i < frame.Dlc; ++i) {
                std::snprintf(text, sizeof text, "%02X", frame.Data[static_cast<size_t>(i)]);
                log << text;
            }
        }
        log << '\n';
        frames.push_back(frame);
    }
    TTempProgramDir::Write(dir.File("in.log"), log.str());
    const std::string out = test_process::RunShell(
        std::string(PELMORA_CONVERT_PATH) + " --dbc " + DataDir + "/monitor.dbc " +
            dir.File("in.log") + " " + dir.File("out.jsonl") + " 2>&1",
        status);
    ASSERT_EQ(status, 0) << out;
    // The script is handed to the shell in single quotes and must therefore contain none itself.
    const std::string parsed =
        test_process::RunShell("/usr/bin/python3 -c '" + std::string(PythonReader) + "' " +
                                   dir.File("out.jsonl") + " 2>&1",
                               status);
    ASSERT_EQ(status, 0) << parsed;

    std::istringstream lines(parsed);
    std::string line;
    std::size_t index = 0;
    dbc::TFrameDecoder decoder(databases->At(0));
    for (; std::getline(lines, line); ++index) {
        // Stops at the first line too many, before it would index past the frames.
        ASSERT_LT(index, frames.size());
        const TCanFrame& frame = frames[index];
        std::ostringstream expected;
        expected << frame.Id << '\t' << (frame.IsStandard ? 0 : 1) << '\t';
        std::string values;
        std::string texts;
        if (const dbc::TMessage* message = decoder.Decode(frame)) {
            expected << message->Name;
            for (std::size_t s = 0; s < message->Signals.size(); ++s) {
                // Results run parallel to the message's signals, one for each at the same
                // position.
                const dbc::TDecodedSignal& d = decoder.Results()[s];
                // A signal of another multiplexer page is left out of the line altogether, while
                // one that the frame is too short for stays in it as null.
                if (d.State == dbc::ESignalState::NotSelected)
                    continue;
                char number[40] = "null";
                if (d.State == dbc::ESignalState::Present)
                    std::snprintf(number, sizeof number, "%.17g", d.Physical);
                values += (values.empty() ? "" : ";") + message->Signals[s].Name + "=" + number;
                if (d.State == dbc::ESignalState::Present && d.ValueText)
                    texts +=
                        (texts.empty() ? "" : ";") + message->Signals[s].Name + "=" + *d.ValueText;
            }
        } else {
            expected << '-';
        }
        // Python printed each value by repr: read it back as a double and compare exactly.
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');)
            fields.push_back(field);
        // getline gives no field after a trailing tab, so a line without texts splits into four.
        // Filling up to five makes the missing one an empty string and keeps the indexing below
        // within bounds.
        fields.resize(5);
        EXPECT_EQ(fields[0] + "\t" + fields[1] + "\t" + fields[2], expected.str())
            << "line " << index + 1;
        std::string got;
        std::istringstream pairs(fields[3]);
        for (std::string pair; std::getline(pairs, pair, ';');) {
            const auto eq = pair.find('=');
            const std::string value = pair.substr(eq + 1);
            char number[40] = "null";
            // Seventeen significant digits tell any two doubles apart, so equal text here means
            // equal values, however short the form in which repr printed them.
            if (value != "null")
                std::snprintf(number, sizeof number, "%.17g", std::strtod(value.c_str(), nullptr));
            got += (got.empty() ? "" : ";") + pair.substr(0, eq) + "=" + number;
        }
        EXPECT_EQ(got, values) << "line " << index + 1;
        EXPECT_EQ(fields[4], texts) << "line " << index + 1;
    }
    // Catches lines missing at the end, which the loop alone would not notice.
    EXPECT_EQ(index, frames.size());
}

// 64-bit integer signals keep every digit in the JSON lines, as canmatrix decodes them:
// through a double, FFFFFFFFFFFFFFFF would read 18446744073709551616.
TEST(PelmoraConvertDbcTest, WideIntegerSignalsAreExactAsCanmatrixDecodesThem) {
    int status = 0;
    test_process::RunShell("/usr/bin/python3 -c 'import json, canmatrix.formats' >/dev/null 2>&1", status);
    if (status != 0)
        GTEST_SKIP() << "python3-canmatrix is not installed (/usr/bin/python3 cannot import it)";
    TTempProgramDir dir("pelmora-json-wide");
    // All ones is the largest unsigned value. 8000000000000001 is -9223372036854775807 as a signed
    // one: its lowest bit is lost in a double, which has 53 bits of precision for the 64 here.
    std::string log = "(1.000000) can0 203#FFFFFFFFFFFFFFFF\n"
                      "(1.000001) can0 204#8000000000000001\n"
                      "(1.000002) can0 203#0100000000000080\n"
                      "(1.000003) can0 205#FFFFFFFFFFFFFFFF\n";
    std::mt19937_64 random(64);
    for (int n = 0; n < 300; ++n) {
        char line[64];
        // The identifiers 203, 204 and 205 take turns, 100 lines each. Together with the four
        // lines above, that is 203 lines for the first two and 101 for the third, the two counts
        // expected at the end.
        std::snprintf(line, sizeof line, "(2.%06d) can0 %03X#%016llX\n", n, 0x203 + n % 3,
                      static_cast<unsigned long long>(random()));
        log += line;
    }
    TTempProgramDir::Write(dir.File("in.log"), log);
    const std::string out =
        test_process::RunShell(std::string(PELMORA_CONVERT_PATH) + " --dbc " + DataDir + "/wide.dbc " +
                       dir.File("in.log") + " " + dir.File("out.jsonl") + " 2>&1",
                   status);
    ASSERT_EQ(status, 0) << out;
    const std::string lines = TTempProgramDir::Read(dir.File("out.jsonl"));
    EXPECT_NE(lines.find("\"signals\": {\"U64\": 18446744073709551615}"), std::string::npos)
        << lines.substr(0, 400);
    EXPECT_NE(lines.find("\"signals\": {\"S64M\": -9223372036854775807}"), std::string::npos)
        << lines.substr(0, 400);
    const std::string counts =
        test_process::RunShell("/usr/bin/python3 " + std::string(PELMORA_CANMATRIX_CHECK) + " " + DataDir +
                       "/wide.dbc " + dir.File("out.jsonl") + " 2>&1",
                   status);
    ASSERT_EQ(status, 0) << counts;
    // The last line (canmatrix may say things of its own first): 3 + 200 exact values, 1 +
    // 100 scaled ones.
    const std::size_t last = counts.rfind('\n', counts.size() - 2);
    // The search starts before the final newline, so it finds the one that closes the line before.
    // If there is just one line nothing is found, and the whole output is taken.
    EXPECT_EQ(counts.substr(last == std::string::npos ? 0 : last + 1), "203 101\n") << counts;
}

// ---- pelmora-dump --format json --dbc against the simulated adapter's scenario

TEST(PelmoraDumpDbcTest, JsonLinesNameTheMessagesAndTheirSignals) {
    int status = 0;
    test_process::RunShell("/usr/bin/python3 -c 'import json' 2>/dev/null", status);
    if (status != 0)
        GTEST_SKIP() << "/usr/bin/python3 is not installed";
    TTempProgramDir dir("pelmora-dump-dbc");
    // The program runs from a copy in the folder, so that it resolves the simulator's port
    // through the folder's ports/.
    std::filesystem::copy_file(PELMORA_DUMP_PATH, dir.File("pelmora-dump"));
    TAdapterSimOptions options;
    options.Traffic = TAdapterSimOptions::TTraffic::Scenario;
    options.KeepSentFrames = false;
    TAdapterSimulator simulator(options);
    std::string error;
    ASSERT_TRUE(simulator.Start(&error)) << error;
    // Both output streams go into the file, so a message from the program would be a line that is
    // not JSON and fail the check. It also leaves the captured text empty, which is why a failure
    // prints the file.
    const std::string out =
        test_process::RunShell(dir.File("pelmora-dump") + " --port " + simulator.GetPortName() +
                                   " --format json --duration 1.5 --dbc " + DataDir +
                                   "/scenario.dbc > " + dir.File("out.jsonl") + " 2>&1",
                               status);
    ASSERT_EQ(status, 0) << out << TTempProgramDir::Read(dir.File("out.jsonl"));
    // Every line is JSON; the named messages carry their first byte as Counter.
    const char* const check =
        "import json, sys\n"
        "named = {}\n"
        "for line in open(sys.argv[1], encoding=\"utf-8\"):\n"
        "    o = json.loads(line)\n"
        "    counter = int(o[\"data\"][0:2], 16) if o[\"data\"] else None\n"
        "    if o[\"id\"] == 0xC0 and not o[\"ext\"]:\n"
        "        assert o[\"name\"] == \"Fast\", line\n"
        "        assert o[\"signals\"] == {\"Counter\": counter, \"Half\": counter / 2}, line\n"
        "        assert o[\"signals_text\"] == ({\"Counter\": \"Zero\"} if counter == 0 else {}), "
        "line\n"
        "    elif o[\"id\"] == 0x18FEF100 and o[\"ext\"]:\n"
        "        assert o[\"name\"] == \"Extended\" and o[\"signals\"] == {\"Counter29\": "
        "counter}, "
        "line\n"
        "    else:\n"
        "        assert o[\"name\"] is None and o[\"signals\"] == {}, line\n"
        "    named[o[\"name\"]] = named.get(o[\"name\"], 0) + 1\n"
        "print(named.get(\"Fast\", 0), named.get(\"Extended\", 0), named.get(None, 0))\n";
    // A failed assert in the script ends Python with a nonzero status, and its message names the
    // line that broke it.
    const std::string counts = test_process::RunShell("/usr/bin/python3 -c '" + std::string(check) +
                                                          "' " + dir.File("out.jsonl") + " 2>&1",
                                                      status);
    ASSERT_EQ(status, 0) << counts;
    int fast = 0;
    int extended = 0;
    int unnamed = 0;
    // All three numbers must be read: a format mismatch would otherwise leave zeros that look like
    // missing frames.
    ASSERT_EQ(std::sscanf(counts.c_str(), "%d %d %d", &fast, &extended, &unnamed), 3) << counts;
    // 0C0 every 10 ms, 18FEF100 every 100 ms, eight others, for about a second.
    EXPECT_GT(fast, 50);
    EXPECT_GT(extended, 5);
    EXPECT_GT(unnamed, 50);
}

// ---- DBC files that give nothing to decode, through both tools

TEST(DbcToolsTest, FilesWithoutMessagesAreToldAndFilesThatCannotBeReadStopTheTool) {
    TTempProgramDir dir("pelmora-dbc-tools");
    TTempProgramDir::Write(dir.File("in.log"), "(1.000000) can0 123#11\n");
    TTempProgramDir::Write(dir.File("empty.dbc"), "VERSION \"\"\n\nNS_ :\n\nBS_:\n\nBU_:\n");
    // Nothing ever writes to this pipe. Opening it for reading would block until a writer came, so
    // a tool that did not look at the file type first would hang here.
    const std::string fifo = dir.File("pipe.dbc");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string refused = ": 0 messages, 0 signals; 1 error, 0 statements skipped\n  ";
    const std::string notRegular = ": not read: not a regular file (a device, a pipe or a folder)";
    struct TCase {
        std::string Dbc;
        int Status;
        std::string Message;
    } cases[] = {
        // Told on stderr; the frames are still written, without names.
        {dir.File("empty.dbc"), 0,
         dir.File("empty.dbc") + ": 0 messages, 0 signals; it holds no messages"},
        // Refused at once: the file would never end, or the pipe never answer.
        {"/dev/zero", 1, "/dev/zero" + refused + "/dev/zero" + notRegular},
        {fifo, 1, fifo + refused + fifo + notRegular},
    };
    for (const TCase& c : cases) {
        // Removed before each case, so that the output of the case before cannot be taken for this
        // one's.
        std::filesystem::remove(dir.File("out.jsonl"));
        int status = 0;
        // The order of the redirections matters: stderr first goes to the captured output, then
        // stdout alone is discarded. The other way round both would be lost.
        const std::string out =
            test_process::RunShell(std::string(PELMORA_CONVERT_PATH) + " --dbc " + c.Dbc + " " +
                           dir.File("in.log") + " " + dir.File("out.jsonl") + " 2>&1 >/dev/null",
                       status);
        EXPECT_EQ(status, c.Status) << c.Dbc << ": " << out;
        EXPECT_EQ(out, "pelmora-convert: " + c.Message + "\n") << c.Dbc;
        const std::string written = TTempProgramDir::Read(dir.File("out.jsonl"));
        // 0x123 = 291 in decimal: the frame is written although the file gave no name for it.
        if (c.Status == 0)
            EXPECT_NE(written.find("\"id\": 291, \"ext\": false"), std::string::npos) << written;
        else
            EXPECT_EQ(written, "") << c.Dbc;
    }

    // pelmora-dump goes on as well: it says so and writes the frames.
    std::filesystem::copy_file(PELMORA_DUMP_PATH, dir.File("pelmora-dump"));
    TAdapterSimOptions options;
    options.Traffic = TAdapterSimOptions::TTraffic::Scenario;
    options.KeepSentFrames = false;
    TAdapterSimulator simulator(options);
    std::string error;
    ASSERT_TRUE(simulator.Start(&error)) << error;
    int status = 0;
    // As above, stderr is captured and stdout goes to the file, so the message and the frames can
    // be checked apart.
    const std::string told =
        test_process::RunShell(dir.File("pelmora-dump") + " --port " + simulator.GetPortName() +
                       " --format json --duration 0.5 --dbc " + dir.File("empty.dbc") + " 2>&1 >" +
                       dir.File("dump.jsonl"),
                   status);
    EXPECT_EQ(status, 0) << told;
    EXPECT_EQ(told, "pelmora-dump: " + dir.File("empty.dbc") +
                        ": 0 messages, 0 signals; it holds no messages\n");
    EXPECT_NE(TTempProgramDir::Read(dir.File("dump.jsonl")).find("\"name\": null"),
              std::string::npos);
}

// ---- loading DBC files on a thread of their own

TEST(DbcLoadJobTest, LoadsOnItsThreadWithProgressAndStopsWhenAsked) {
    TTempProgramDir dir("pelmora-dbc-job");
    // A file big enough for the load to take a while: 20000 messages with one signal each. In a
    // DBC file bit 31 of the identifier marks a 29-bit one, hence the 0x80000000 added to each
    // number.
    std::string text = "BU_: X\n";
    for (int i = 0; i < 20000; ++i)
        text += "BO_ " + std::to_string(0x80000000u + static_cast<uint32_t>(i)) + " M" +
                std::to_string(i) + ": 8 X\n SG_ S : 0|8@1+ (1,0) [0|255] \"\" X\n";
    TTempProgramDir::Write(dir.File("many.dbc"), text);
    const std::vector<std::string> paths = {DataDir + "/monitor.dbc", dir.File("many.dbc")};

    TDbcLoadJob whole(paths);
    // The total is the size of all files in bytes and is known before the job starts, so progress
    // can be shown against it from the beginning.
    EXPECT_EQ(whole.Total(), std::filesystem::file_size(paths[0]) + text.size());
    whole.Start();
    // Waits at most 2000 * 5 ms = 10 s, so that a job that never finishes fails the test instead
    // of hanging it.
    for (int i = 0; i < 2000 && !whole.Finished(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(whole.Finished());
    EXPECT_EQ(whole.Done(), whole.Total());
    TDbcLoad load = whole.TakeResult();
    EXPECT_FALSE(load.Stopped);
    ASSERT_EQ(load.Databases->Count(), 2u);
    EXPECT_EQ(load.Databases->At(1).Messages.size(), 20000u);

    // Stopped before it could read much: nothing of it is kept.
    TDbcLoadJob stopped({dir.File("many.dbc")});
    // Stop comes before Start, which makes the outcome certain: the request must be remembered,
    // not cleared by starting. Stopping afterwards would race with the thread.
    stopped.Stop();
    stopped.Start();
    // Taken without asking Finished first, so TakeResult itself has to wait for the thread.
    TDbcLoad none = stopped.TakeResult();
    EXPECT_TRUE(none.Stopped);
    // A stopped load still hands over a set of databases, an empty one, so the pointer can be used
    // without a check for null.
    EXPECT_TRUE(none.Databases->Empty());
    EXPECT_TRUE(none.Results.empty());

    // A job ended by its owner going away stops and joins.
    auto going = std::make_unique<TDbcLoadJob>(std::vector<std::string>{dir.File("many.dbc")});
    going->Start();
    // Destroys the job while it may still be reading. There is nothing to compare: the test passes
    // if this returns and the program goes on.
    going.reset();
}
