// pelmora-convert as a process: conversions by extension, skipped lines reported with their
// numbers, the totals, and the exit codes.
#include "child_process.h"
#include "log_test_util.h"
#include "logfiles/log_formats.h"
#include "temp_program_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the converter through the shell and judges it by its exit status, by the text it prints and
// by the files it leaves behind. Each test writes its input into a temporary folder, calls
// Convert, or ConvertApart when it matters which stream a message went to, and then often reads
// the output back through our own readers. The statuses expected throughout are 0 for a complete
// conversion, 1 when input was skipped or altered or a file failed, and 2 for a wrong command
// line. A table of command lines at the end covers the usage errors with one parameterized test.
struct TRun {
    // Starts at a value no test expects, so a run that sets no status cannot pass for a success.
    int Status = -1;
    std::string Out; // stdout and stderr
};

// `errors`: where stderr goes, the shell's redirection ("2>&1": with stdout).
TRun Convert(const std::string& arguments, const std::string& errors = "2>&1") {
    TRun run;
    // The arguments go to the shell unquoted, which splits them at spaces; the redirection comes
    // last and applies to the converter.
    run.Out = test_process::RunShell(
        std::string(PELMORA_CONVERT_PATH) + " " + arguments + " " + errors, run.Status);
    return run;
}

// Standard output and standard error apart.
struct TRunApart {
    int Status = -1;
    std::string Out;
    std::string Err;
};

// The shell creates `errFile` and it is read after the run has ended. It must be a different file
// from the input and the output of the conversion.
TRunApart ConvertApart(const std::string& arguments, const std::string& errFile) {
    const TRun run = Convert(arguments, "2>" + errFile);
    return {run.Status, run.Out, TTempProgramDir::Read(errFile)};
}

class PelmoraConvert : public ::testing::Test {
protected:
    // Made anew for each test, so file names such as in.log can be reused between tests.
    TTempProgramDir Dir{"pelmora-convert"};
};

TEST_F(PelmoraConvert, ConvertsThroughEveryFormatAndBack) {
    const auto records = MakeRecords(1000, 4);
    TTempProgramDir::Write(Dir.File("in.csv"), WriteAll(TLogFormat::Csv, records));
    const char* chain[] = {"in.csv", "a.asc", "b.csv", "c.log", "d.jsonl"};
    // Five names give four conversions, each reading what the one before wrote: CSV to ASC, ASC to
    // CSV, CSV to candump, candump to JSON lines.
    for (int i = 0; i + 1 < 5; ++i) {
        const TRun run = Convert(Dir.File(chain[i]) + " " + Dir.File(chain[i + 1]));
        EXPECT_EQ(run.Status, 0) << run.Out;
        EXPECT_NE(run.Out.find("1000 frames written"), std::string::npos) << run.Out;
        EXPECT_NE(run.Out.find("0 lines skipped"), std::string::npos) << run.Out;
    }
    // Byte for byte equality after the detour through ASC shows that nothing the CSV holds was
    // lost or rounded on the way.
    EXPECT_EQ(TTempProgramDir::Read(Dir.File("b.csv")), TTempProgramDir::Read(Dir.File("in.csv")));
    const std::string json = TTempProgramDir::Read(Dir.File("d.jsonl"));
    // JSON lines cannot be an input of the converter, so the last file is checked by its count:
    // one line per frame and no header.
    EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 1000);
}

// Every frame of a file, read through the format table.
TReadBack ReadByName(TLogFormat format, const std::string& path) {
    int error = 0;
    auto reader = OpenLogReader(format, path, false, error);
    // A file that cannot be opened comes back as an empty result, so the callers' checks on the
    // number of records fail instead of a null reader being used.
    return reader ? ReadBackAll(*reader) : TReadBack{};
}

// Files python-can's BLFWriter, TRCWriter and SqliteWriter made, converted into every format
// we write: not a frame lost, and the frames as python-can wrote them.
TEST_F(PelmoraConvert, PythonCanFilesConvertIntoEveryFormat) {
    if (std::system("/usr/bin/python3 -c 'import can' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-can is not installed";
    constexpr int Count = 700;
    for (const char* input : {"python.blf", "python.trc", "python.db"}) {
        SCOPED_TRACE(input);
        const std::string in = Dir.File(input);
        ASSERT_EQ(std::system((std::string("/usr/bin/python3 ") + PYTHON_CAN_WRITER + " " + in +
                               " " + std::to_string(Count))
                                  .c_str()),
                  0);
        // What our reader makes of the python-can file is the reference for all the conversions
        // below, so its count and its lack of problems are checked first.
        const TReadBack original = ReadByName(LogFormatFromPath(in), in);
        ASSERT_EQ(original.Records.size(), static_cast<std::size_t>(Count));
        EXPECT_TRUE(original.Problems.empty()) << original.Problems[0].second;
        // Goes through the format table itself, so a format added there is tested without a change
        // here.
        for (const TLogFormatInfo& out : LogFormats()) {
            SCOPED_TRACE(out.Option);
            // The option's name is put after "out_" and is not a file extension, which is why the
            // command below states the output format with --format.
            const std::string path = Dir.File(std::string("out_") + out.Option);
            const TRun run = Convert("--format " + std::string(out.Option) + " " + in + " " + path);
            EXPECT_EQ(run.Status, 0) << run.Out;
            EXPECT_NE(run.Out.find(std::to_string(Count) + " frames written"), std::string::npos)
                << run.Out;
            // Formats we can write but not read are checked by exit status and frame count alone.
            if (!out.Readable())
                continue;
            const TReadBack back = ReadByName(out.Format, path);
            ASSERT_EQ(back.Records.size(), original.Records.size());
            for (std::size_t i = 0; i < back.Records.size(); ++i) {
                const TCanFrame& a = original.Records[i].Frame;
                const TCanFrame& b = back.Records[i].Frame;
                EXPECT_EQ(b.Id, a.Id) << i;
                EXPECT_EQ(b.IsStandard, a.IsStandard) << i;
                EXPECT_EQ(b.IsRequest, a.IsRequest) << i;
                EXPECT_EQ(b.Dlc, a.Dlc) << i;
                // Compares the whole field, including the bytes beyond Dlc, so these must come
                // back the same as well.
                EXPECT_EQ(b.Data, a.Data) << i;
                // The direction survives only if both the input and the output format hold it;
                // with either one lacking it there is nothing to compare.
                if (out.CarriesDirection &&
                    FindLogFormat(LogFormatFromPath(in))->CarriesDirection) {
                    EXPECT_EQ(back.Records[i].Direction, original.Records[i].Direction) << i;
                }
            }
        }
    }
}

TEST_F(PelmoraConvert, ReportsSkippedLinesWithNumbersAndExitsOne) {
    TTempProgramDir::Write(Dir.File("in.log"), "(1.000001) can0 123#11\n"
                                               "(1.000002) can0 123#1G\n"
                                               "(1.000003) can0 123#22\n"
                                               "garbage\n");
    const TRun run = Convert(Dir.File("in.log") + " " + Dir.File("out.csv"));
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Out.find("in.log line 2: data: not a hex digit; line skipped"), std::string::npos)
        << run.Out;
    EXPECT_NE(run.Out.find("in.log line 4: "), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("2 frames written"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("2 lines skipped"), std::string::npos) << run.Out;
    // Reads the output as well, so the printed total is checked against what is really in the
    // file.
    const auto back = ReadAll(TLogFormat::Csv, TTempProgramDir::Read(Dir.File("out.csv")));
    EXPECT_EQ(back.Records.size(), 2u);
}

// The totals name a binary file's bad entries as its messages do: records of BLF, rows of
// an SQLite file (they said "lines" of files that have none).
TEST_F(PelmoraConvert, TotalsNameTheInputsOwnUnit) {
    // Both contents are too broken to yield a frame and count as one bad entry, so the expected
    // unit is in the singular.
    struct TCase {
        const char* File;
        const char* Content;
        const char* Total;
    };
    const TCase cases[] = {
        {"in.blf", "LOGG", "0 frames written to $OUT, 1 record skipped\n"},
        {"in.db", "this is no database, only text", "0 frames written to $OUT, 1 row skipped\n"},
    };
    const std::string out = Dir.File("out.csv");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        TTempProgramDir::Write(Dir.File(c.File), c.Content);
        const TRun run = Convert(Dir.File(c.File) + " " + out);
        std::string total = c.Total;
        // The output path is known only at run time, so the four characters of $OUT are replaced
        // here before the search.
        total.replace(total.find("$OUT"), 4, out);
        EXPECT_EQ(run.Status, 1) << run.Out;
        EXPECT_NE(run.Out.find(total), std::string::npos) << run.Out;
    }
}

TEST_F(PelmoraConvert, CanFdFramesAreCountedAndFailTheRun) {
    // In a candump log a double # marks a CAN FD frame: the digit after it holds the flags and the
    // data follows, here flags 0 and bytes 11 22.
    TTempProgramDir::Write(Dir.File("in.log"), "(1.000001) can0 123#11\n"
                                               "(1.000002) can0 123##01122\n");
    const TRun run = Convert(Dir.File("in.log") + " " + Dir.File("out.asc"));
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Out.find("1 CAN FD frame skipped"), std::string::npos) << run.Out;
}

// A candump log whose times go backwards (10 s, 5 s, 11 s): in ASC the second frame cannot
// be earlier than the file's start, so it is written at that time, in its place, and said on
// stderr with a failing status; candump and CSV keep the times as they are.
TEST_F(PelmoraConvert, TimesGoingBackwardsAreToldOnStderr) {
    TTempProgramDir::Write(Dir.File("in.log"), "(10.000000) can0 101#01\n"
                                               "(5.000000) can0 102#02\n"
                                               "(11.000000) can0 103#03\n");
    const TRunApart asc =
        ConvertApart(Dir.File("in.log") + " " + Dir.File("out.asc"), Dir.File("asc.err"));
    EXPECT_EQ(asc.Status, 1);
    EXPECT_NE(asc.Err.find("1 frame earlier than the first frame (the times go backwards"),
              std::string::npos)
        << asc.Err;
    // The warning must stay out of standard output, which is why this test keeps the two streams
    // apart.
    EXPECT_EQ(asc.Out.find("earlier"), std::string::npos) << asc.Out;
    const auto back = ReadAll(TLogFormat::Asc, TTempProgramDir::Read(Dir.File("out.asc")));
    ASSERT_EQ(back.Records.size(), 3u);
    EXPECT_EQ(back.Records[0].Frame.Id, 0x101u);
    EXPECT_EQ(back.Records[1].Frame.Id, 0x102u);
    EXPECT_EQ(back.Records[2].Frame.Id, 0x103u);
    // The times are compared with the first frame and not with fixed seconds. The second frame, 5
    // s too early, is raised to the first one's time, and the third keeps its distance of 11 - 10
    // = 1 s.
    EXPECT_EQ(back.Records[1].Seconds, back.Records[0].Seconds);
    EXPECT_EQ(back.Records[2].Seconds, back.Records[0].Seconds + 1);

    const TRunApart csv =
        ConvertApart(Dir.File("in.log") + " " + Dir.File("out.csv"), Dir.File("csv.err"));
    // Times that go backwards are no error in themselves: where the format can hold them, the run
    // succeeds and says nothing on stderr.
    EXPECT_EQ(csv.Status, 0) << csv.Err;
    EXPECT_EQ(csv.Err, "");
    const auto kept = ReadAll(TLogFormat::Csv, TTempProgramDir::Read(Dir.File("out.csv")));
    ASSERT_EQ(kept.Records.size(), 3u);
    EXPECT_EQ(kept.Records[1].Seconds, 5);
}

// A disk that takes nothing (/dev/full): the failure is said and no frame counted as written.
TEST_F(PelmoraConvert, FullDiskCountsOnlyWhatWasWritten) {
    TTempProgramDir::Write(Dir.File("in.log"), "(1.000001) can0 123#11\n"
                                               "(1.000002) can0 123#22\n"
                                               "(1.000003) can0 123#33\n"
                                               "(1.000004) can0 123#44\n");
    // The output format follows from the extension, so the device needs a name ending in .asc.
    // Without the link the converter would create an ordinary file and the write would succeed,
    // hence the ASSERT.
    ASSERT_EQ(::symlink("/dev/full", Dir.File("full.asc").c_str()), 0);
    const TRun run = Convert(Dir.File("in.log") + " " + Dir.File("full.asc"));
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Out.find("No space left on device"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("0 frames written"), std::string::npos) << run.Out;
}

TEST_F(PelmoraConvert, InterfaceNameForFramesWithoutOne) {
    // This CSV has no interface column, so the name in the candump line can only come from
    // --interface.
    TTempProgramDir::Write(Dir.File("in.csv"), "time,direction,id,extended,remote,dlc,data\n"
                                               "1.000001,tx,123,0,0,1,AB\n");
    const TRun run = Convert("--interface COM7 " + Dir.File("in.csv") + " " + Dir.File("out.log"));
    EXPECT_EQ(run.Status, 0) << run.Out;
    // The exact comparison also shows that the tx of the input leaves no mark in the candump line.
    EXPECT_EQ(TTempProgramDir::Read(Dir.File("out.log")), "(1.000001) COM7 123#AB\n");
}

struct TUsageCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char* Name;
    std::string Arguments; // "$D/" stands for the test's folder
    int Status;
    // Searched for anywhere in the combined output; a message ending in a newline also fixes where
    // the line ends.
    const char* Message;
};

class PelmoraConvertUsage : public PelmoraConvert,
                            public ::testing::WithParamInterface<TUsageCase> {};

TEST_P(PelmoraConvertUsage, ExitCodeAndMessage) {
    // Both inputs are made for each case, whether its command line names them or not.
    TTempProgramDir::Write(Dir.File("in.log"), "(1.000001) can0 123#11\n");
    TTempProgramDir::Write(Dir.File("empty.log"), "");
    std::string arguments = GetParam().Arguments;
    // Replaces each "$D/" until none is left, before the shell could expand $D itself. The slash
    // is among the three characters removed, so the folder's name has to end with one: "$D/in.log"
    // becomes the folder followed by "in.log".
    for (std::size_t at; (at = arguments.find("$D/")) != std::string::npos;)
        arguments.replace(at, 3, Dir.Dir());
    const TRun run = Convert(arguments);
    EXPECT_EQ(run.Status, GetParam().Status) << run.Out;
    EXPECT_NE(run.Out.find(GetParam().Message), std::string::npos) << run.Out;
}

// SameFile spells one path in two ways, so comparing the strings would not be enough.
// SignalsNotCsv names a.dbc, which the test does not create, so its message must not depend on
// that file being there. StepWithoutUnit and BadFill give no --dbc either, yet expect the
// complaint about their own option, so changing the order of the checks in the converter can break
// these cases.
const TUsageCase UsageCases[] = {
    {"Help", "--help", 0, "Usage: pelmora-convert"},
    {"NoArguments", "", 2, "IN and OUT are required"},
    {"OneArgument", "$D/in.log", 2, "IN and OUT are required"},
    {"ThreeArguments", "$D/in.log $D/out.asc $D/out.csv", 2, "IN and OUT are required"},
    {"UnknownOption", "--bogus $D/in.log $D/out.asc", 2,
     "pelmora-convert: unknown option or missing value: --bogus\nUsage: pelmora-convert"},
    {"MissingValue", "$D/in.log $D/out.jsonl --dbc", 2,
     "pelmora-convert: unknown option or missing value: --dbc\n"},
    {"OptionsAfterTheFiles", "$D/in.log --quiet $D/out.asc -q", 0, "1 frame written"},
    {"FilesAfterDashes", "--quiet -- $D/in.log $D/out.asc", 0, "1 frame written"},
    {"UnknownInput", "$D/in.txt $D/out.asc", 2, "IN must end in .log, .asc, .csv, .blf, .trc"},
    {"JsonInput", "$D/in.jsonl $D/out.asc", 2, "IN must end in .log, .asc, .csv, .blf, .trc"},
    {"UnknownOutput", "$D/in.log $D/out.txt", 2, "OUT must end in"},
    {"SameFile", "$D/in.log $D/./in.log", 2, "same file"},
    {"MissingInput", "$D/none.log $D/out.asc", 1, "cannot open"},
    {"EmptyInput", "$D/empty.log $D/out.asc", 1, "is empty"},
    {"OutputNotWritable", "$D/in.log $D/no/such/folder/out.asc", 1, "cannot create"},
    {"Done", "$D/in.log $D/out.asc", 0, "1 frame written"},
    {"SignalsWithoutDbc", "--signals $D/in.log $D/out.csv", 2, "--signals needs --dbc\n"},
    {"SignalsNotCsv", "--dbc $D/a.dbc --signals $D/in.log $D/out.asc", 2,
     "--signals writes CSV: OUT must end in .csv\n"},
    {"StepWithoutSignals", "--step 10ms $D/in.log $D/out.csv", 2,
     "--step and --fill need --signals\n"},
    {"StepWithoutUnit", "--signals --step 10 $D/in.log $D/out.csv", 2,
     "--step needs a time with its unit, for example 10ms or 0.5s\n"},
    {"BadFill", "--signals --fill zero $D/in.log $D/out.csv", 2, "--fill takes last or empty\n"},
    {"SignalNamesWithoutDbc", "--signals A,B $D/in.log $D/out.csv", 2, "--signals needs --dbc\n"},
};
// Without the name function the cases would be numbered; with it a failure reads like
// Cases/PelmoraConvertUsage.ExitCodeAndMessage/SameFile.
INSTANTIATE_TEST_SUITE_P(Cases, PelmoraConvertUsage, ::testing::ValuesIn(UsageCases),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
