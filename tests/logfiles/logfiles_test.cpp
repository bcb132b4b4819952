// The trace file formats: the exact lines each writer makes, round trips between the
// formats, frames that do not fit, broken input, a failing sink, and the write path's
// allocations.
#include "log_test_util.h"

#include "logfiles/asc_parser.h"
#include "logfiles/candump_format.h"
#include "logfiles/csv_format.h"
#include "logfiles/json_lines_format.h"
#include "logfiles/log_formats.h"
#include "logfiles/log_reader.h"
#include "logfiles/log_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "alloc_counter.h"

namespace {

// Fixture that pins the process time zone to UTC for one test and puts the old state back
// afterwards. Dates in ASC text name no zone, so the same seconds would give other header text on
// a machine in another zone: 1700000000 is 22:13:20 on Nov 14 2023 only in UTC.
class TUtcTime : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // The value is copied before setenv runs, because the pointer from getenv may no longer be
        // valid once the environment changes.
        Saved = tz ? tz : "";
        // Keeps an unset TZ apart from one set to an empty string; both leave Saved empty, but
        // TearDown must unset the first and restore the second.
        HadTz = tz != nullptr;
        setenv("TZ", "UTC", 1);
        // The C library takes a changed TZ into use through tzset; localtime_r, for one, need not
        // look at the variable by itself.
        tzset();
    }
    void TearDown() override {
        if (HadTz)
            setenv("TZ", Saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::string Saved;
    bool HadTz = false;
};

TLogRecord Record(uint32_t id, bool standard, bool remote, std::initializer_list<uint8_t> data,
                  int64_t seconds = 1700000000, int32_t micros = 123456,
                  TDirection dir = TDirection::Rx, int dlc = -1) {
    TLogRecord r;
    r.Frame.Id = id;
    r.Frame.IsStandard = standard;
    r.Frame.IsRequest = remote;
    int n = 0;
    for (uint8_t b : data)
        r.Frame.Data[n++] = b;
    r.Frame.Dlc = dlc >= 0 ? dlc : n;
    r.Seconds = seconds;
    r.Microseconds = micros;
    r.Direction = dir;
    r.Interface = "COM3";
    return r;
}

// The kept fields of two records agree; the direction too when the format keeps it.
void ExpectSameFrame(const TLogRecord& want, const TLogRecord& got, bool direction, int index) {
    // Names the record in the failures below; without it, a mismatch among thousands of records
    // would not show which one differs.
    SCOPED_TRACE("record " + std::to_string(index));
    EXPECT_EQ(want.Frame.Id, got.Frame.Id);
    EXPECT_EQ(want.Frame.IsStandard, got.Frame.IsStandard);
    EXPECT_EQ(want.Frame.IsRequest, got.Frame.IsRequest);
    EXPECT_EQ(want.Frame.Dlc, got.Frame.Dlc);
    // A remote frame carries a length but no data, so there are no bytes to compare even when Dlc
    // is above 0.
    if (!want.Frame.IsRequest) {
        for (int b = 0; b < want.Frame.Dlc; ++b) {
            EXPECT_EQ(want.Frame.Data[b], got.Frame.Data[b]) << "byte " << b;
        }
    }
    EXPECT_EQ(want.Seconds, got.Seconds);
    EXPECT_EQ(want.Microseconds, got.Microseconds);
    // MakeRecords derives this stamp from the time in milliseconds, cut to 32 bits, so a reader
    // has to derive it the same way for the check to hold. Interface is not compared: ASC, for
    // example, writes a channel number in place of the port name.
    EXPECT_EQ(want.Frame.TimeStamp, got.Frame.TimeStamp);
    if (direction) {
        EXPECT_EQ(want.Direction, got.Direction);
    }
}

// The text after the header lines a format writes before its frames.
std::string FrameLines(TLogFormat format, const std::string& text) {
    // ASC has four header lines (date, base, events, trigger block), CSV has its column line, and
    // the other formats start with a frame. A change to a writer's header needs a change here.
    std::size_t skip = format == TLogFormat::Asc ? 4 : format == TLogFormat::Csv ? 1 : 0;
    std::size_t at = 0;
    // Each turn moves to the character after the next newline. The text must have at least this
    // many lines: a failed find gives npos, and adding 1 brings the position back to 0.
    for (; skip > 0; --skip)
        at = text.find('\n', at) + 1;
    std::string lines = text.substr(at);
    // ASC also ends with a trailer line, which is cut off so that only frames remain. If the
    // trailer is absent, rfind gives npos and the text stays whole.
    if (format == TLogFormat::Asc)
        lines = lines.substr(0, lines.rfind("End TriggerBlock\n"));
    return lines;
}

// One record and the line its format must make of it. Line has no newline; the test adds it.
struct TLineCase {
    TLogFormat Format;
    TLogRecord Rec;
    const char* Line;
};

// Parameterised by line case and run in UTC, since the ASC cases pass through a header date.
class WriterLines : public TUtcTime, public ::testing::WithParamInterface<TLineCase> {};

TEST_P(WriterLines, FrameLineIsExact) {
    const auto& c = GetParam();
    // A first frame at the same time puts the ASC start there: the date holds its
    // millisecond, the frame line the microseconds after it.
    TLogRecord first = Record(0x100, true, false, {}, c.Rec.Seconds, c.Rec.Microseconds);
    // Both records share one time, so for 123999 microseconds the ASC date ends in .123 and the
    // second line's offset is 0.000999.
    const std::string text = WriteAll(c.Format, {first, c.Rec});
    std::string lines = FrameLines(c.Format, text);
    // Drops the first record's line. The comparison then covers the whole remainder, so an extra
    // line or a missing newline after the tested frame fails too.
    lines = lines.substr(lines.find('\n') + 1);
    EXPECT_EQ(lines, std::string(c.Line) + "\n");
}

// Among the points fixed here: a 29-bit identifier gets eight digits in candump even when it is 1,
// and a trailing x in ASC; JSON gives identifiers in decimal, so 0x123 becomes 291. A remote frame
// of length 0 is a bare R in candump, and length 3 gives R3. CSV keeps the comma before an empty
// data field, so the field count stays at seven.
const TLineCase LineCases[] = {
    {TLogFormat::Candump,
     Record(0x123, true, false, {0x11, 0x22, 0xAB, 0xCD, 0x55, 0x66, 0x77, 0x88}),
     "(1700000000.123456) COM3 123#1122ABCD55667788"},
    {TLogFormat::Candump, Record(0x12345678, false, false, {}, 1700000000, 5),
     "(1700000000.000005) COM3 12345678#"},
    {TLogFormat::Candump, Record(0x7DF, true, true, {}, 1700000000, 123456, TDirection::Tx, 3),
     "(1700000000.123456) COM3 7DF#R3"},
    {TLogFormat::Candump, Record(0x00000001, false, true, {}),
     "(1700000000.123456) COM3 00000001#R"},
    {TLogFormat::Asc, Record(0x123, true, false, {0x01, 0xA2}, 1700000000, 123999),
     "   0.000999 1  123             Rx   d 2 01 A2"},
    {TLogFormat::Asc, Record(0x1ABCDEF0, false, false, {}, 1700000000, 123456, TDirection::Tx),
     "   0.000456 1  1ABCDEF0x       Tx   d 0"},
    {TLogFormat::Asc, Record(0x7DF, true, true, {}, 1700000000, 123456, TDirection::Rx, 3),
     "   0.000456 1  7DF             Rx   r 3"},
    {TLogFormat::Csv, Record(0x123, true, false, {0x11, 0x22, 0x33}),
     "1700000000.123456,rx,123,0,0,3,11 22 33"},
    {TLogFormat::Csv, Record(0x1ABCDEF0, false, true, {}, 1700000000, 7, TDirection::Tx, 8),
     "1700000000.000007,tx,1ABCDEF0,1,1,8,"},
    {TLogFormat::JsonLines, Record(0x123, true, false, {0x11, 0x22}),
     "{\"t\": 1700000000.123456, \"dir\": \"rx\", \"id\": 291, \"ext\": false, \"rtr\": false, "
     "\"dlc\": 2, \"data\": \"1122\", \"name\": null, \"signals\": {}}"},
    {TLogFormat::JsonLines, Record(0x1FFFFFFF, false, true, {}, 1700000000, 1, TDirection::Tx, 4),
     "{\"t\": 1700000000.000001, \"dir\": \"tx\", \"id\": 536870911, \"ext\": true, \"rtr\": true, "
     "\"dlc\": 4, \"data\": \"\", \"name\": null, \"signals\": {}}"},
};
INSTANTIATE_TEST_SUITE_P(Formats, WriterLines, ::testing::ValuesIn(LineCases));

// The start keeps only the milliseconds of the first frame, .123, and offsets are counted from
// there. The second frame is thus 3600.999999 - 0.123 = 3600.876999, and reading adds the two back
// to the exact microsecond.
TEST_F(TUtcTime, AscHeaderDateAndOffsetsKeepEveryMicrosecond) {
    const auto text = WriteAll(TLogFormat::Asc, {Record(0x1, true, false, {}, 1700000000, 123456),
                                                 Record(0x2, true, false, {}, 1700003600, 999999)});
    EXPECT_EQ(text, "date Tue Nov 14 10:13:20.123 pm 2023\n"
                    "base hex  timestamps absolute\n"
                    "internal events logged\n"
                    "Begin Triggerblock Tue Nov 14 10:13:20.123 pm 2023\n"
                    "   0.000456 1  001             Rx   d 0\n"
                    "3600.876999 1  002             Rx   d 0\n"
                    "End TriggerBlock\n");
    const auto back = ReadAll(TLogFormat::Asc, text);
    ASSERT_EQ(back.Records.size(), 2u);
    EXPECT_EQ(back.Records[1].Seconds, 1700003600);
    EXPECT_EQ(back.Records[1].Microseconds, 999999);
    EXPECT_TRUE(back.Problems.empty());
}

// On the 12-hour clock 12 am is hour 0 and 12 pm is hour 12. 1699920000 is midnight UTC of that
// day, so 12:30:00.250 pm lies 45000.25 seconds after it. A date without am or pm is read on the
// 24-hour clock, and its milliseconds may be absent. An unknown month, or hour 13 together with
// pm, is refused.
TEST_F(TUtcTime, AscDateAcrossNoonAndMidnight) {
    int64_t us = 0;
    ASSERT_TRUE(TAscParser::ParseDate("Tue Nov 14 12:00:00.000 am 2023", us));
    EXPECT_EQ(us, 1699920000LL * 1000000);
    ASSERT_TRUE(TAscParser::ParseDate("Tue Nov 14 12:30:00.250 pm 2023", us));
    EXPECT_EQ(us, (1699920000LL + 12 * 3600 + 1800) * 1000000 + 250000);
    ASSERT_TRUE(TAscParser::ParseDate("Tue Nov 14 22:13:20 2023", us)); // log2asc's form
    EXPECT_EQ(us, 1700000000LL * 1000000);
    EXPECT_FALSE(TAscParser::ParseDate("Tue Foo 14 22:13:20 2023", us));
    EXPECT_FALSE(TAscParser::ParseDate("Tue Nov 14 13:13:20 pm 2023", us));
}

// The parameter is a chain of formats, and each chain is a test of its own.
class RoundTrip : public TUtcTime, public ::testing::WithParamInterface<std::vector<TLogFormat>> {};

// Through every format of the chain in turn; the direction is kept unless the chain passes
// through a candump log, which has none.
TEST_P(RoundTrip, KeepsEveryFrame) {
    const auto records = MakeRecords(2000, 5);
    std::vector<TLogRecord> current = records;
    // Once cleared it stays cleared: a later format in the chain can only keep the direction it
    // was handed, not the one candump dropped.
    bool direction = true;
    for (TLogFormat format : GetParam()) {
        // The next format writes what this one read, so a loss at one step is carried to the final
        // comparison with the original records.
        const auto back = ReadAll(format, WriteAll(format, current));
        EXPECT_TRUE(back.Problems.empty()) << LogFormatName(format) << " line "
                                           << (back.Problems.empty() ? 0 : back.Problems[0].first);
        current = back.Records;
        if (format == TLogFormat::Candump) {
            direction = false;
            // With no direction in the log, the reader falls back to Rx, also for frames that were
            // Tx.
            for (const auto& r : current)
                EXPECT_EQ(r.Direction, TDirection::Rx);
        }
    }
    // This must stop the test on a mismatch, since the loop indexes current by the size of
    // records.
    ASSERT_EQ(current.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        ExpectSameFrame(records[i], current[i], direction, static_cast<int>(i));
}

// Each readable text format is tried alone, then in mixed chains. JSON lines is absent because it
// has a writer but no reader. The last chain puts candump in the middle to show that the remaining
// fields survive even though the direction does not.
INSTANTIATE_TEST_SUITE_P(
    Chains, RoundTrip,
    ::testing::Values(std::vector<TLogFormat>{TLogFormat::Candump},
                      std::vector<TLogFormat>{TLogFormat::Asc},
                      std::vector<TLogFormat>{TLogFormat::Csv},
                      std::vector<TLogFormat>{TLogFormat::Asc, TLogFormat::Csv, TLogFormat::Asc},
                      std::vector<TLogFormat>{TLogFormat::Csv, TLogFormat::Candump, TLogFormat::Asc,
                                              TLogFormat::Csv}));

// A frame the format cannot express is left out and counted, and writing goes on. The unfit
// records are an 11-bit identifier above 7FF, one just past the 29-bit limit 1FFFFFFF, lengths 9
// and -1, a time before 1970, and 1000000 microseconds, one past the highest valid value.
TEST(UnfitFrames, AreSkippedCountedAndTheOthersKept) {
    for (TLogFormat format :
         {TLogFormat::Candump, TLogFormat::Asc, TLogFormat::Csv, TLogFormat::JsonLines}) {
        SCOPED_TRACE(LogFormatName(format));
        // Declared before the writer, whose sink fills this string, so that it is destroyed after
        // the writer.
        std::string text;
        auto writer = MakeLogWriter(format, std::make_unique<TStringSink>(text));
        const TLogRecord good = Record(0x7FF, true, false, {1, 2});
        const TLogRecord unfit[] = {
            Record(0x12345, true, false, {1}),
            Record(0x20000000, false, false, {}),
            Record(0x123, true, false, {}, 1700000000, 0, TDirection::Rx, 9),
            [] {
                auto r = Record(0x123, true, true, {});
                // Set afterwards because Record would take a dlc of -1 as "use the number of
                // bytes" and give 0.
                r.Frame.Dlc = -1;
                return r;
            }(),
            Record(0x123, true, false, {}, -5, 0),
            Record(0x123, true, false, {}, 1700000000, 1000000)};
        EXPECT_EQ(writer->Write(good), 0);
        // A skipped frame returns 0 like a written one; a caller learns of it from FramesSkipped
        // alone. An error code here would make callers give up on a log that can still go on.
        for (const auto& r : unfit)
            EXPECT_EQ(writer->Write(r), 0);
        EXPECT_EQ(writer->Write(good), 0);
        EXPECT_EQ(writer->Close(), 0);
        // Read after Close, because frames count as written once the sink has taken them, and
        // until then they may sit in the buffer.
        EXPECT_EQ(writer->Counts().FramesWritten, 2u);
        EXPECT_EQ(writer->Counts().FramesSkipped, 6u);
        // No reader can be made for JSON lines, and ReadAll dereferences the one it gets.
        if (format != TLogFormat::JsonLines) {
            const auto back = ReadAll(format, text);
            EXPECT_EQ(back.Records.size(), 2u);
            EXPECT_TRUE(back.Problems.empty());
        }
    }
}

// One damaged or unusual text and what the reader must make of it. A case holds at most one
// problem line, and lines count from 1 with the header included. Text is a std::string so that it
// can hold zero bytes.
struct TBrokenCase {
    const char* Name;
    TLogFormat Format;
    std::string Text;
    std::size_t Frames;     // good frames read
    uint64_t ProblemLine;   // 0: no problem
    const char* ReasonPart; // in the reason of the problem
};

// Fixture for the table of cases. The plain tests of the same name further down do not use it; the
// prefix Cases/ keeps the two suites apart in the test names.
class BrokenInput : public ::testing::TestWithParam<TBrokenCase> {};

// Stands in a case's text for a line of ten megabytes; the test puts the line in when it runs,
// so that the program does not build the long texts at its start, for each of its tests.
const std::string Huge = "<ten megabytes of A>";

std::string WithHugeLines(std::string text) {
    const std::string line(10 * 1024 * 1024, 'A');
    // The search resumes behind the inserted line. Starting over from the front would scan the ten
    // megabytes again for each further placeholder.
    for (std::size_t at = text.find(Huge); at != std::string::npos;
         at = text.find(Huge, at + line.size()))
        text.replace(at, Huge.size(), line);
    return text;
}

TEST_P(BrokenInput, ReportsTheLineAndKeepsTheGoodOnes) {
    const auto& c = GetParam();
    const auto back = ReadAll(c.Format, WithHugeLines(c.Text));
    EXPECT_EQ(back.Records.size(), c.Frames);
    if (c.ProblemLine == 0) {
        // The message is evaluated only when the check fails, which means there is a first problem
        // to index; on success the empty list is not touched.
        EXPECT_TRUE(back.Problems.empty()) << back.Problems[0].second;
        return;
    }
    // Exactly one: a damaged line must be told once and must not spoil its neighbours. The test
    // stops here otherwise, as the next lines index the list.
    ASSERT_EQ(back.Problems.size(), 1u);
    EXPECT_EQ(back.Problems[0].first, c.ProblemLine);
    // Only a part of the reason is matched, so its wording may change around that part.
    EXPECT_NE(back.Problems[0].second.find(c.ReasonPart), std::string::npos)
        << back.Problems[0].second;
}

// Good lines and headers from which the cases are put together. They must stay above BrokenCases:
// strings at namespace scope are initialised in the order they are defined, and the table reads
// them while it is built.
const std::string G1 = "(1700000000.000001) can0 123#11\n";
const std::string G2 = "(1700000000.000002) can0 1ABCDEF0#R2\n";
const std::string AscHead = "date Tue Nov 14 22:13:20.000 2023\nbase hex  timestamps absolute\n"
                            "internal events logged\nBegin Triggerblock\n";
const std::string A1 = "   0.000001 1  123             Rx   d 1 11\n";
const std::string C1 = "1700000000.000001,rx,123,0,0,1,11\n";
const std::string CsvHead = "time,direction,id,extended,remote,dlc,data\n";

const TBrokenCase BrokenCases[] = {
    {"CandumpCutLine", TLogFormat::Candump, G1 + "(1700000000.00\n" + G2, 2, 2, "time"},
    {"CandumpCutData", TLogFormat::Candump, G1 + "(1700000000.000003) can0 123#112\n" + G2, 2, 2,
     "odd number"},
    {"CandumpBadHex", TLogFormat::Candump, G1 + "(1700000000.000003) can0 123#11G2\n" + G2, 2, 2,
     "hex digit"},
    {"CandumpIdDigits", TLogFormat::Candump, G1 + "(1700000000.000003) can0 12345#01\n" + G2, 2, 2,
     "3 (11-bit) or 8"},
    {"CandumpIdAbove7FF", TLogFormat::Candump, G1 + "(1700000000.000003) can0 800#01\n" + G2, 2, 2,
     "above 7FF"},
    {"CandumpNineBytes", TLogFormat::Candump,
     G1 + "(1700000000.000003) can0 123#112233445566778899\n" + G2, 2, 2, "more than 8"},
    {"CandumpNoHash", TLogFormat::Candump, G1 + "(1700000000.000003) can0 123\n" + G2, 2, 2, "#"},
    {"CandumpComment", TLogFormat::Candump, "# a comment\n" + G1, 1, 1, "starts with"},
    {"CandumpBinary", TLogFormat::Candump, G1 + std::string("\x01\x02\xFF\x00zz\n", 7) + G2, 2, 2,
     "binary"},
    {"CandumpTenMegabyteLine", TLogFormat::Candump, G1 + Huge + "\n" + G2, 2, 2, "too long"},
    {"CandumpTenMegabyteLastLine", TLogFormat::Candump, G1 + G2 + Huge, 2, 3, "too long"},
    {"CandumpLastLineWithoutNewline", TLogFormat::Candump, G1 + G2.substr(0, G2.size() - 1), 2, 0,
     ""},
    {"CandumpCrLf", TLogFormat::Candump, "(1.000001) can0 123#11\r\n(1.5) can0 123#R\r\n", 2, 0,
     ""},
    {"CandumpDirectionSuffixAndDots", TLogFormat::Candump,
     "(1.000001) can0 123#11.22 T\n(1.5) vcan0 123#R R\n", 2, 0, ""},
    {"CandumpBadSuffix", TLogFormat::Candump, G1 + "(1.5) can0 123#11 X\n", 1, 2, "R or T"},
    {"CandumpFdCounted", TLogFormat::Candump, G1 + "(1.5) can0 123##311223344\n" + G2, 2, 0, ""},
    {"AscCutLine", TLogFormat::Asc, AscHead + A1 + "   0.000002 1  123  Rx   d 8 11 22\n" + A1, 2,
     6, "fewer data bytes"},
    {"AscBadByte", TLogFormat::Asc, AscHead + A1 + "   0.000002 1  123  Rx   d 2 11 ZZ\n" + A1, 2,
     6, "data byte"},
    {"AscGarbage", TLogFormat::Asc, AscHead + "hello world\n" + A1, 1, 5, "not an ASC line"},
    {"AscBadDate", TLogFormat::Asc, "date Tue Foo 14\n" + A1, 1, 1, "date"},
    {"AscOtherToolsLines", TLogFormat::Asc,
     AscHead + "// version 13.0.0\n   0.000000 Start of measurement\n"
               "   0.000010 1  Statistic: D 0 R 0 XD 0 XR 0 E 0 O 0 B 0.00%\n"
               "   0.000020 1  ErrorFrame\n   0.000030 1  123  TxRq d 1 11\n"
               "   0.000040 2  123x            Tx   d 1 22  Length = 1 BitCount = 64 ID = 291x\n"
               "   0.000050 CANFD   1 Rx        123  1 0 8  8 11 22 33 44 55 66 77 88   0 0 1000"
               "  0 0 0 0 0\n"
               "End TriggerBlock\n",
     1, 0, ""},
    // A frame line with one damaged field is told, not taken for an event.
    {"AscIdBadHexDigit", TLogFormat::Asc, AscHead + A1 + "   0.000002 1  12G  Rx   d 1 11\n" + A1,
     2, 6, "identifier not readable"},
    {"AscIdNineDigits", TLogFormat::Asc,
     AscHead + A1 + "   0.000002 1  123456789x  Rx   d 1 11\n" + A1, 2, 6,
     "identifier not readable"},
    {"AscChannelNotNumber", TLogFormat::Asc,
     AscHead + A1 + "   0.000002 1x  123  Rx   d 1 11\n" + A1, 2, 6, "channel"},
    {"AscDirectionRz", TLogFormat::Asc, AscHead + A1 + "   0.000002 1  123  Rz   d 1 11\n" + A1, 2,
     6, "direction"},
    {"AscDirectionLowerCase", TLogFormat::Asc, AscHead + A1 + "   0.000002 1  123  rx   r\n" + A1,
     2, 6, "direction"},
    {"AscHexIdInDecFile", TLogFormat::Asc,
     "date Tue Nov 14 22:13:20.000 2023\nbase dec  timestamps absolute\n"
     "   0.000001 1  291  Rx   d 1 17\n   0.000002 1  12F  Rx   d 1 17\n",
     1, 4, "decimal digits expected (base dec)"},
    {"AscBadFrameType", TLogFormat::Asc, AscHead + A1 + "   0.000002 1  123  Rx   q 1 11\n" + A1, 2,
     6, "frame type"},
    {"AscTenMegabyteLine", TLogFormat::Asc, AscHead + A1 + Huge + "\n" + A1, 2, 6, "too long"},
    {"CsvCutLine", TLogFormat::Csv, CsvHead + C1 + "1700000000.000002,rx,123,0\n" + C1, 2, 3,
     "fewer than 7"},
    {"CsvBadHex", TLogFormat::Csv, CsvHead + C1 + "1700000000.000002,rx,12G,0,0,1,11\n" + C1, 2, 3,
     "identifier"},
    {"CsvLengthMismatch", TLogFormat::Csv,
     CsvHead + C1 + "1700000000.000002,rx,123,0,0,3,11\n" + C1, 2, 3, "differs from dlc"},
    {"CsvQuotedWithoutHeader", TLogFormat::Csv,
     "\"1700000000.000002\",\"TX\",\"1ABCDEF0\",\"1\",\"0\",\"2\",\"11  22\"\n" + C1, 2, 0, ""},
    {"CsvNotCsv", TLogFormat::Csv, "hello\n" + C1, 1, 1, "fewer than 7"},
    {"CsvBinary", TLogFormat::Csv, CsvHead + std::string("\x7F\x01,,,,,,\n") + C1, 1, 2, "binary"},
};
// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, BrokenInput, ::testing::ValuesIn(BrokenCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// CAN FD frames and lines that are no data or remote frame have counters of their own, so a user
// can be told what was left out of a well-formed log.
TEST(BrokenInput, CountsCanFdAndIgnoredLinesApart) {
    const auto candump = ReadAll(TLogFormat::Candump, G1 + "(1.5) can0 123##311223344\n" +
                                                          "(1.6) can0 20000080#0000000000000000\n");
    EXPECT_EQ(candump.Counts.CanFdSkipped, 1u);
    EXPECT_EQ(candump.Counts.Ignored, 1u); // the error frame
    const auto asc = ReadAll(TLogFormat::Asc, AscHead +
                                                  "   0.000050 CANFD   1 Rx  123  1 0 8  8 "
                                                  "11 22 33 44 55 66 77 88\n" +
                                                  A1);
    EXPECT_EQ(asc.Counts.CanFdSkipped, 1u);
    EXPECT_EQ(asc.Records.size(), 1u);
}

// Relative times add up: the second frame is at 0.5 + 0.25 = 0.75 s, whereas reading them as
// absolute would give a difference of -250000. Channels count from 1 in the file and from 0 in the
// interface name, so 3 becomes can2. UTC is not needed, as only the microseconds are compared.
TEST(BrokenInput, AscOtherChannelsAndRelativeTimes) {
    const auto back = ReadAll(TLogFormat::Asc,
                              "date Tue Nov 14 22:13:20.000 2023\nbase hex  timestamps relative\n"
                              "   0.500000 3  123             Rx   d 1 11\n"
                              "   0.250000 1  456             Tx   d 0\n");
    ASSERT_EQ(back.Records.size(), 2u);
    EXPECT_EQ(back.Records[0].Interface, "can2");
    EXPECT_EQ(back.Records[1].Interface, "can0");
    EXPECT_EQ(back.Records[1].Microseconds - back.Records[0].Microseconds, 250000);
    EXPECT_EQ(back.Records[1].Direction, TDirection::Tx);
}

// Empty means that there was no input at all: a file with a single newline has no frames either,
// but does not count as empty.
TEST(BrokenInput, EmptyFileHasNoFramesAndSaysSo) {
    for (TLogFormat format : {TLogFormat::Candump, TLogFormat::Asc, TLogFormat::Csv}) {
        const auto back = ReadAll(format, "");
        EXPECT_TRUE(back.Empty);
        EXPECT_TRUE(back.Records.empty());
        EXPECT_TRUE(back.Problems.empty());
    }
    EXPECT_FALSE(ReadAll(TLogFormat::Candump, "\n").Empty);
}

TEST(BrokenInput, EveryLineOfBinaryGarbageIsReportedNoneLost) {
    std::mt19937 rng(3);
    std::string text;
    std::size_t good = 0;
    for (int i = 0; i < 500; ++i) {
        if (i % 5 == 0) {
            text += G1;
            ++good;
            continue;
        }
        for (int n = 0; n < 40; ++n) {
            char c = static_cast<char>(rng());
            // A random newline would split the garbage and shift the count of lines, so a zero
            // byte takes its place.
            text += c == '\n' ? '\0' : c;
        }
        text += '\n';
    }
    const auto back = ReadAll(TLogFormat::Candump, text);
    EXPECT_EQ(back.Records.size(), good);
    EXPECT_EQ(back.Problems.size(), 500 - good);
    EXPECT_EQ(back.Problems.back().first, 500u);
}

// A sink that fails after `okWrites` writes.
class TFailingSink : public TByteSink {
public:
    explicit TFailingSink(int okWrites) : Left(okWrites) {}
    // The count goes on falling below zero, so calls after the first failure fail as well. Unlike
    // TFillingSink, it keeps nothing of what it is handed.
    int Write(const char*, std::size_t) override { return Left-- > 0 ? 0 : ENOSPC; }
    int Left;
};

// A failed sink leaves the writer in error for good: later calls, Close included, give the first
// error again instead of seeming to succeed.
TEST(Writer, SinkErrorIsReturnedAndSticks) {
    TLineLogWriter writer(std::make_unique<TCsvFormat>(), std::make_unique<TFailingSink>(0), 256);
    int first = 0;
    // Lines are buffered, so the failure shows at some later Write and not at a fixed one. A line
    // of this record has 40 characters; 100 of them are far above the 256 given to the writer, so
    // the sink is reached before the loop ends.
    for (int i = 0; i < 100 && first == 0; ++i)
        first = writer.Write(Record(0x123, true, false, {1, 2, 3}));
    EXPECT_EQ(first, ENOSPC);
    EXPECT_EQ(writer.Write(Record(0x123, true, false, {})), ENOSPC);
    EXPECT_EQ(writer.Flush(), ENOSPC);
    EXPECT_EQ(writer.Close(), ENOSPC);
    EXPECT_EQ(writer.Error(), ENOSPC);
}

// The count of frames written is the count the sink took: frames in the buffer when the
// sink fails are not counted.
TEST(Writer, CountsOnlyFramesTheSinkTook) {
    for (int okWrites : {0, 1, 3}) {
        SCOPED_TRACE(okWrites);
        auto owned = std::make_unique<TFillingSink>(okWrites);
        // Taken before ownership moves to the writer, so the test can look at the sink's text
        // afterwards; it is valid as long as the writer lives.
        TFillingSink& sink = *owned;
        TLineLogWriter writer(std::make_unique<TCandumpFormat>(), std::move(owned), 256);
        int error = 0;
        // A candump line here has 36 characters, so 100 frames make 3600, well above three writes
        // of 256: the sink fails even when it accepts three. The index as microseconds makes the
        // frames differ.
        for (int i = 0; i < 100 && error == 0; ++i)
            error = writer.Write(Record(0x123, true, false, {1, 2, 3}, 1700000000, i));
        EXPECT_EQ(writer.Close(), ENOSPC);
        const auto back = ReadAll(TLogFormat::Candump, sink.Text);
        // No problem on reading back shows that the sink is handed whole lines; a line split
        // across two writes would end as a cut one.
        EXPECT_TRUE(back.Problems.empty());
        EXPECT_EQ(writer.Counts().FramesWritten, back.Records.size());
        EXPECT_EQ(back.Records.empty(), okWrites == 0);
    }
}

// A written frame reaches the sink at Flush, not before, as long as the buffer has room. After
// Close a Write is refused with EBADF and not silently dropped.
TEST(Writer, FlushHandsOverEverythingWrittenAndCloseOnce) {
    std::string text;
    auto writer = MakeLogWriter(TLogFormat::Candump, std::make_unique<TStringSink>(text));
    writer->Write(Record(0x123, true, false, {1}));
    EXPECT_TRUE(text.empty()); // still in the buffer
    EXPECT_EQ(writer->Flush(), 0);
    EXPECT_EQ(text, "(1700000000.123456) COM3 123#01\n");
    EXPECT_EQ(writer->Close(), 0);
    EXPECT_EQ(writer->Write(Record(0x123, true, false, {1})), EBADF);
}

// Adds up sizes and stores no text, so the sink makes no allocations that would be counted against
// the writer; a growing string would.
class TCountingSink : public TByteSink {
public:
    int Write(const char*, std::size_t size) override {
        Bytes += size;
        return 0;
    }
    uint64_t Bytes = 0;
};

TEST(Writer, WritesFramesWithoutAllocating) {
    // Built ahead of the counted stretch, since filling the records allocates.
    const auto records = MakeRecords(20000, 9);
    for (TLogFormat format :
         {TLogFormat::Candump, TLogFormat::Asc, TLogFormat::Csv, TLogFormat::JsonLines}) {
        auto writer = MakeLogWriter(format, std::make_unique<TCountingSink>());
        writer->Write(records[0]); // the header
        // From here to Stop only the frame path runs. Flush is inside, so handing the buffer to
        // the sink must not allocate either.
        alloc_counter::Start();
        for (const auto& r : records)
            writer->Write(r);
        writer->Flush();
        EXPECT_EQ(alloc_counter::Stop(), 0u) << LogFormatName(format);
        EXPECT_EQ(writer->Close(), 0);
    }
}

// Supplies the name and signals fields of a JSON line in place of the writer's null and empty
// object.
class TNamingHook : public TJsonSignalHook {
public:
    // WriteFields gets no size for its buffer, so its output must stay within this figure. The
    // longest here is 8 + 13 + 28 = 49 characters: the key, the escaped name with its quotes, and
    // the signals. A longer text below needs a larger value.
    std::size_t MaxChars() const override { return 64; }
    // Writes from out onwards without a closing zero and returns the position after the last
    // character, where the writer goes on. The comma before the first field and the brace that
    // closes the line are left to the writer.
    char* WriteFields(char* out, const TLogRecord& record) override {
        const char* text = record.Frame.Id == 0x123 ? "\"name\": " : "\"name\": null";
        while (*text)
            *out++ = *text++;
        if (record.Frame.Id == 0x123)
            out = WriteJsonString(out, "Engine\"1\"");
        text = ", \"signals\": {\"Speed\": 12.5}";
        while (*text)
            *out++ = *text++;
        return out;
    }
};

TEST(JsonLines, SignalHookFillsNameAndSignals) {
    std::string text;
    auto writer = MakeLogWriter(TLogFormat::JsonLines, std::make_unique<TStringSink>(text),
                                std::make_shared<TNamingHook>());
    writer->Write(Record(0x123, true, false, {1}));
    writer->Close();
    // The match runs to the closing braces and the newline, so it also shows that the line
    // continues correctly around the hook's fields.
    EXPECT_NE(text.find(", \"name\": \"Engine\\\"1\\\"\", \"signals\": {\"Speed\": 12.5}}\n"),
              std::string::npos)
        << text;
}

// The case of the extension does not matter, and a name without a dot has none: "log" is unknown
// although "b.log" is a candump log.
TEST(LogFormat, FromExtension) {
    EXPECT_EQ(LogFormatFromPath("a/b.log"), TLogFormat::Candump);
    EXPECT_EQ(LogFormatFromPath("B.ASC"), TLogFormat::Asc);
    EXPECT_EQ(LogFormatFromPath("x.Csv"), TLogFormat::Csv);
    EXPECT_EQ(LogFormatFromPath("x.jsonl"), TLogFormat::JsonLines);
    EXPECT_EQ(LogFormatFromPath("x.json"), TLogFormat::JsonLines);
    EXPECT_EQ(LogFormatFromPath("x.txt"), TLogFormat::Unknown);
    EXPECT_EQ(LogFormatFromPath("log"), TLogFormat::Unknown);
}

// The one table of formats: each row's names and extensions lead back to it, its reader and
// writer are made from it, and the tools' words and the window's dialog filter follow it.
TEST(LogFormat, TheTableIsWhatEveryUserOfTheFormatsReads) {
    // A new format changes this count and, further down, the option list and, if it can be read,
    // the dialog filter.
    ASSERT_EQ(LogFormats().size(), 10u);
    for (const TLogFormatInfo& info : LogFormats()) {
        SCOPED_TRACE(info.Name);
        // Compares addresses: the lookup must return the row of the table itself, not a copy.
        EXPECT_EQ(FindLogFormat(info.Format), &info);
        EXPECT_EQ(LogFormatFromOption(info.Option), info.Format);
        EXPECT_STREQ(LogFormatName(info.Format), info.Name);
        // The extensions hold their own dot. As each must lead back to its own row, two rows
        // cannot list the same one.
        for (std::string_view extension : info.Extensions)
            EXPECT_EQ(LogFormatFromPath("trace" + std::string(extension)), info.Format);
        EXPECT_EQ(IsReadableLogFormat(info.Format), info.Readable());
        // A database is written and read by its file name, never through a byte stream.
        std::string written;
        EXPECT_EQ(MakeLogWriter(info.Format, std::make_unique<TStringSink>(written)) != nullptr,
                  info.Content != TLogContent::Database);
        EXPECT_EQ(MakeLogReader(info.Format, std::make_unique<TMemorySource>("")) != nullptr,
                  info.Readable() && info.Content != TLogContent::Database);
    }
    EXPECT_EQ(FindLogFormat(TLogFormat::Unknown), nullptr);
    EXPECT_EQ(LogFormatFromOption("trace"), TLogFormat::Unknown);
    EXPECT_EQ(LogFormatOptions(),
              "candump, asc, csv, json, blf, trc, trc11, pcap, pcapng or sqlite");
    // Only readable formats appear, so JSON lines is missing. The first entry joins their
    // extensions, and ";;" separates the entries, as Qt file dialogs expect.
    EXPECT_EQ(ReadableLogFormatFilter(),
              "Trace files (*.log *.asc *.csv *.blf *.trc *.pcap *.pcapng *.db *.sqlite *.sqlite3)"
              ";;candump log (*.log);;Vector ASC (*.asc);;CSV (*.csv);;Vector BLF (*.blf);;PEAK "
              "TRC (*.trc);;pcap (*.pcap);;pcapng (*.pcapng);;SQLite (*.db *.sqlite *.sqlite3)");
    EXPECT_FALSE(IsReadableLogFormat(TLogFormat::JsonLines));
    EXPECT_TRUE(FindLogFormat(TLogFormat::JsonLines)->CarriesSignals);
    EXPECT_FALSE(FindLogFormat(TLogFormat::Blf)->CarriesSignals);
    // This flag matches what the round trip shows: a pass through candump turns Tx into Rx.
    EXPECT_FALSE(FindLogFormat(TLogFormat::Candump)->CarriesDirection);
    EXPECT_FALSE(FindLogFormat(TLogFormat::Pcap)->CarriesDirection);
    EXPECT_TRUE(FindLogFormat(TLogFormat::Pcapng)->CarriesDirection);
}

} // namespace
