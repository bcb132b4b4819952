// Signals as a CSV table: the rows and cells of each mode, and pelmora-convert's tables read
// by Python's csv module against python3-canmatrix's decoding of the same frames.

#include "signals/signal_table.h"

#include "can_frames.h"
#include "temp_program_dir.h"
#include "triggers_dbc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The same interpreter probes for the modules and runs the check, so a successful probe speaks for
// the run that follows.
const std::string Python = "/usr/bin/python3";

// Splits a count of microseconds into whole seconds and the rest: t0 + 35000 becomes 1700000000 s
// and 35000 us. The count must not be negative, since the remainder would then be negative too.
TLogRecord At(int64_t microseconds, TCanFrame frame) {
    TLogRecord record;
    record.Frame = frame;
    record.Seconds = microseconds / 1000000;
    record.Microseconds = static_cast<int32_t>(microseconds % 1000000);
    return record;
}

// Engine: EngineSpeed = raw / 4 in the first two bytes, Counter the third. Gearbox: Gear in
// the low four bits, Brake bit 4, Counter the second byte, Temperature the third.
TCanFrame EngineRaw(uint16_t raw, uint8_t counter = 0) {
    // The low byte goes first: 4001 is 0x0FA1, sent as A1 0F, and a quarter of it is the 1000.25
    // the tables expect.
    return MakeFrame(
        0x100, true, false,
        {static_cast<uint8_t>(raw), static_cast<uint8_t>(raw >> 8), counter, 0, 0, 0, 0, 0});
}
TCanFrame GearboxInGear(uint8_t gear) {
    // The third byte is fixed at raw 20, which the tables below expect to be shown as 0 degC, so a
    // Temperature cell tells a decoded zero from an empty cell.
    return MakeFrame(0x200, true, false, {gear, 0, 0x14, 0, 0, 0, 0, 0});
}

// Runs one table from names to text: the names are resolved against the test DBC, each record is
// written in turn, and the text is returned once the writer is closed. The checks here do not stop
// the test, so a failure also shows up in the caller's comparison.
std::string Table(const std::string& names, TSignalTableOptions options,
                  const std::vector<TLogRecord>& records) {
    const auto databases = LoadTriggersDbc();
    std::vector<TSignalColumn> columns;
    std::string problem;
    EXPECT_TRUE(FindSignals(*databases, names, columns, problem)) << problem;
    std::string text;
    // The sink fills `text` by reference, so `text` is declared before the writer and outlives it.
    TSignalTableWriter writer(databases, columns, options, std::make_unique<TStringSink>(text));
    for (const TLogRecord& record : records)
        EXPECT_EQ(writer.Write(record), 0);
    // Closing comes before the text is used: with steps, the last row belongs to a step that no
    // later frame ends, such as the row at .040 for the frame at 35 ms.
    EXPECT_EQ(writer.Close(), 0);
    return text;
}

} // namespace

TEST(SignalTable, WritesTheRowsAndCellsEachModeAsks) {
    // A whole second, so the 10 ms steps end at round times. A row carries the end of its step:
    // the frames at 1, 4 and 9 ms share the row .010, those at 12 and 13 ms fall in .020, and the
    // one at 35 ms in .040. Step .030 gets a row although nothing came in it.
    const int64_t t0 = 1700000000LL * 1000000;
    const std::vector<TLogRecord> frames = {
        At(t0 + 1000, EngineRaw(4000)),     At(t0 + 4000, GearboxInGear(5)),
        At(t0 + 9000, EngineRaw(4000)), // changes nothing: no row without steps
        At(t0 + 12000, EngineRaw(4001, 7)), At(t0 + 13000, MakeFrame(0x300, true, false, {1})),
        At(t0 + 35000, GearboxInGear(4)),
    };
    struct Case {
        std::string Name;
        std::string Signals;
        // The first option is the step in microseconds, where 0 means a row per changing frame.
        // The empty braces of the first case must behave as step 0 with the last values repeated.
        TSignalTableOptions Options;
        std::string Expected;
    } cases[] = {
        {"per changing frame, last values",
         "EngineSpeed,Gear,Temperature",
         {},
         "time,EngineSpeed [rpm],Gear,Temperature [degC]\n"
         "1700000000.001000,1000,,\n"
         "1700000000.004000,1000,5,0\n"
         "1700000000.012000,1000.25,5,0\n"
         "1700000000.035000,1000.25,4,0\n"},
        {"per changing frame, only what changed",
         "Gear,EngineSpeed",
         {0, TSignalTableFill::Empty},
         "time,Gear,EngineSpeed [rpm]\n"
         "1700000000.001000,,1000\n"
         "1700000000.004000,5,\n"
         "1700000000.012000,,1000.25\n"
         "1700000000.035000,4,\n"},
        {"10 ms steps, last values",
         "EngineSpeed,Engine.Counter,Gear",
         {10000, TSignalTableFill::Last},
         "time,EngineSpeed [rpm],Counter,Gear\n"
         "1700000000.010000,1000,0,5\n"
         "1700000000.020000,1000.25,7,5\n"
         "1700000000.030000,1000.25,7,5\n"
         "1700000000.040000,1000.25,7,4\n"},
        {"10 ms steps, only what came in the step",
         "EngineSpeed,Gear",
         {10000, TSignalTableFill::Empty},
         "time,EngineSpeed [rpm],Gear\n"
         "1700000000.010000,1000,5\n"
         "1700000000.020000,1000.25,\n"
         "1700000000.030000,,\n"
         "1700000000.040000,,4\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Table(c.Signals, c.Options, frames), c.Expected);
    }
    // No frame of a chosen message: the header alone.
    EXPECT_EQ(Table("Gear", {10000, TSignalTableFill::Last}, {At(t0, EngineRaw(1))}),
              "time,Gear\n");
    // Times going backwards are taken at the step reached: no row goes back.
    EXPECT_EQ(Table("Gear", {10000, TSignalTableFill::Last},
                    {At(t0 + 25000, GearboxInGear(1)), At(t0 + 5000, GearboxInGear(2))}),
              "time,Gear\n1700000000.030000,2\n");
}

TEST(SignalTable, NamesSignalsAndTimeSteps) {
    const auto databases = LoadTriggersDbc();
    std::vector<TSignalColumn> found;
    std::string problem;
    EXPECT_TRUE(FindSignals(*databases, "", found, problem));
    // An empty list picks all signals of the DBC: two in Engine and four in Gearbox, with the two
    // Counters counted separately.
    EXPECT_EQ(found.size(), 6u);
    EXPECT_TRUE(FindSignals(*databases, "Gear,Engine.Counter,Gear", found, problem));
    // The repeated Gear is dropped and the order of first mention kept. The assertion stops the
    // test here because the next lines index the second column.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].Get().Name, "Counter");
    EXPECT_EQ(found[1].Message->Name, "Engine");
    struct Refused {
        std::string Names;
        std::string Problem;
    } refused[] = {
        {"Gear,,Brake", "an empty name in the list of signals"},
        {"Counter", "Counter is in several messages (Engine, Gearbox): write Message.Signal"},
        {"Engine.Gear", "no signal called Engine.Gear in the DBC files"},
    };
    for (const Refused& r : refused) {
        EXPECT_FALSE(FindSignals(*databases, r.Names, found, problem)) << r.Names;
        EXPECT_EQ(problem, r.Problem);
    }
    // Steps are read into microseconds, so 0.5s gives 500000.
    EXPECT_EQ(ReadTimeStep("10ms"), 10000);
    EXPECT_EQ(ReadTimeStep("0.5s"), 500000);
    EXPECT_EQ(ReadTimeStep("250us"), 250);
    // A step needs a unit directly after the number and must be positive; 0.1us is refused as
    // well, being less than one microsecond.
    for (const char* bad : {"10", "ms", "-1ms", "0s", "0.1us", "2e6s", "10 ms", "1x"})
        EXPECT_FALSE(ReadTimeStep(bad)) << bad;
}

TEST(SignalTable, PelmoraConvertsTablesAgreeWithCanmatrix) {
    // Any non-zero status skips the test, so a missing interpreter counts the same as a missing
    // module.
    if (std::system((Python + " -c 'import canmatrix, can' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "python3-canmatrix or python3-can is not installed";
    TTempProgramDir dir("signal-table");
    // The script gets the converter, the DBC file and a work directory, in that order. Both of its
    // output streams go to one file, so that a failure below can print what it said.
    const std::string command = Python + " " + PELMORA_SIGNAL_TABLE_CHECK + " " +
                                PELMORA_CONVERT_PATH + " " + PELMORA_TRIGGERS_DATA_DIR +
                                "/triggers.dbc " + dir.Dir() + " > " + dir.File("check.out") +
                                " 2>&1";
    const int status = std::system(command.c_str());
    const std::string output = TTempProgramDir::Read(dir.File("check.out"));
    EXPECT_EQ(status, 0) << output;
    // The exit status alone would not show that both kinds of table were compared, so the output
    // must name each of them.
    EXPECT_NE(output.find("changes: "), std::string::npos) << output;
    EXPECT_NE(output.find("steps: "), std::string::npos) << output;
}
