// The DBC reader: every construct of a fixture file read into the model, a table of broken
// lines with the message each gives, files in cp1252, and damaged files that must load what
// they can.
#include "dbc/dbc_reader.h"
#include "dbc/text_encoding.h"

#include "dbc_data_dir.h"
#include "sanitized_build.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace dbc;

namespace {

// Loads the fixture file once for the whole suite. The tests share the result and only read it, so
// their order does not matter; the suite owns it through a raw pointer and frees it at the end.
class ConstructsFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Result = new TLoadResult(ReadDbcFile(DataDir + "/constructs.dbc"));
    }
    static void TearDownTestSuite() {
        delete Result;
        Result = nullptr;
    }
    static const TDatabase& Db() { return *Result->Database; }
    // Takes the identifier as the BO_ line writes it, with bit 31 included for 29-bit messages,
    // whereas Find takes the bare identifier and a flag.
    static const TSignal& Signal(uint32_t fileId, const char* name) {
        const TMessage* m = Db().FindByFileId(fileId);
        EXPECT_NE(m, nullptr) << fileId;
        int i = m->FindSignal(name);
        EXPECT_GE(i, 0) << name;
        return m->Signals[i];
    }
    static TLoadResult* Result;
};
TLoadResult* ConstructsFile::Result = nullptr;

TEST_F(ConstructsFile, LoadsWithoutErrors) {
    for (const TDiagnostic& d : Result->Errors)
        ADD_FAILURE() << d.Text();
    EXPECT_TRUE(Result->Ok());
    EXPECT_EQ(Result->SkippedStatements, 0);
    EXPECT_EQ(Db().Version, "1.2.3");
    // The placeholder message looked up in the next test is one of the four, so it counts in the
    // summary too.
    EXPECT_EQ(Db().Messages.size(), 4u);
    EXPECT_EQ(Result->Summary(), DataDir + "/constructs.dbc: 4 messages, 13 signals");
}

TEST_F(ConstructsFile, MessagesWithTheirIdentifiersLengthsAndTransmitters) {
    const TMessage* engine = Db().Find(100, false);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->Name, "EngineData");
    EXPECT_FALSE(engine->IsExtended);
    EXPECT_EQ(engine->Dlc, 8);
    EXPECT_EQ(engine->Transmitter, "Engine");
    EXPECT_EQ(Db().Find(100, true), nullptr) << "a 29-bit frame 100 is another message";

    // 2566844926 = 0x98FEF1FE: bit 31 marks the 29-bit identifier 0x18FEF1FE.
    const TMessage* ext = Db().Find(0x18FEF1FE, true);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->Name, "Extended29");
    EXPECT_TRUE(ext->IsExtended);
    EXPECT_EQ(ext->FileId, 2566844926u);
    EXPECT_EQ(ext->Dlc, 6);
    EXPECT_EQ(Db().Find(0x18FEF1FE, false), nullptr);
    EXPECT_EQ(Db().FindByName("Muxed"), Db().Find(200, false));

    // The placeholder message for signals without a frame never matches a frame.
    const TMessage* orphan = Db().FindByName("VECTOR__INDEPENDENT_SIG_MSG");
    ASSERT_NE(orphan, nullptr);
    EXPECT_EQ(orphan->Transmitter, "");
    EXPECT_EQ(Db().Find(0, true), nullptr);
}

TEST_F(ConstructsFile, SignalFields) {
    const TSignal& speed = Signal(100, "EngineSpeed");
    EXPECT_EQ(speed.StartBit, 0);
    EXPECT_EQ(speed.Length, 16);
    EXPECT_EQ(speed.ByteOrder, EByteOrder::Intel);
    EXPECT_FALSE(speed.IsSigned);
    EXPECT_DOUBLE_EQ(speed.Factor, 0.25);
    // The largest raw value of 16 bits times the factor: 65535 * 0.25 = 16383.75.
    EXPECT_DOUBLE_EQ(speed.Maximum, 16383.75);
    EXPECT_EQ(speed.Unit, "rpm");
    EXPECT_EQ(speed.Receivers, (std::vector<std::string>{"Gateway", "Dash"}));

    const TSignal& temp = Signal(100, "CoolantTemp");
    EXPECT_TRUE(temp.IsSigned);
    EXPECT_DOUBLE_EQ(temp.Offset, -40);
    EXPECT_DOUBLE_EQ(temp.Minimum, -40);
    EXPECT_DOUBLE_EQ(temp.Maximum, 215);

    const TSignal& gear = Signal(100, "Gear");
    EXPECT_EQ(gear.ByteOrder, EByteOrder::Motorola);
    // 31 is 3 * 8 + 7, the top bit of byte 3. For Motorola signals the start bit is the most
    // significant one, and the model keeps the number as the file gives it.
    EXPECT_EQ(gear.StartBit, 31);
    EXPECT_EQ(gear.Receivers, (std::vector<std::string>{"Dash", "Gateway"}));
    EXPECT_TRUE(Signal(100, "Torque").Receivers.empty()) << "Vector__XXX is no node";

    EXPECT_DOUBLE_EQ(Signal(2566844926u, "Ratio").Factor, 0.001);
    EXPECT_EQ(Signal(2566844926u, "Level").ValueType, EValueType::Float32);
    EXPECT_EQ(Signal(2566844926u, "Ratio").ValueType, EValueType::Integer);
}

TEST_F(ConstructsFile, ValueDescriptionsAndTables) {
    const TSignal& gear = Signal(100, "Gear");
    ASSERT_NE(gear.FindValueText(3), nullptr);
    EXPECT_EQ(*gear.FindValueText(3), "Drive");
    EXPECT_EQ(gear.FindValueText(4), nullptr);
    const TSignal& temp = Signal(100, "CoolantTemp");
    // Value texts are keyed by the raw value, before factor and offset, so a signed signal can
    // have one for -1.
    ASSERT_NE(temp.FindValueText(-1), nullptr);
    EXPECT_EQ(*temp.FindValueText(-1), "Sensor fault");
    EXPECT_EQ(*temp.FindValueText(127), "Not available");

    ASSERT_EQ(Db().ValueTables.size(), 1u);
    EXPECT_EQ(Db().ValueTables[0].Name, "GearTable");
    ASSERT_EQ(Db().ValueTables[0].Values.size(), 4u);
    EXPECT_EQ(Db().ValueTables[0].Values[1].Text, "Reverse");
}

TEST_F(ConstructsFile, CommentsNodesAndAttributes) {
    EXPECT_EQ(Db().Comment, "The database's own comment");
    ASSERT_EQ(Db().Nodes.size(), 3u);
    EXPECT_EQ(Db().Nodes[0].Name, "Engine");
    EXPECT_EQ(Db().Nodes[0].Comment, "Engine control unit");
    EXPECT_EQ(Db().Nodes[2].Name, "Dash");
    EXPECT_EQ(Db().Find(100, false)->Comment, "Engine data, sent every 10 ms");
    EXPECT_EQ(Signal(100, "EngineSpeed").Comment,
              "Crankshaft speed\nover two lines with a \"quote\"");
    EXPECT_EQ(Signal(2566844926u, "Level").Comment, "Level; with a semicolon");

    const TMessage* engine = Db().Find(100, false);
    EXPECT_EQ(engine->CycleTimeMs, 10);
    EXPECT_EQ(engine->SendType, "Cyclic");
    const TMessage* ext = Db().Find(0x18FEF1FE, true);
    EXPECT_EQ(ext->CycleTimeMs, 100);
    EXPECT_EQ(ext->SendType, "OnChange");
    const TMessage* muxed = Db().Find(200, false);
    EXPECT_EQ(muxed->CycleTimeMs, 0) << "the default";
    EXPECT_EQ(muxed->SendType, "NotUsed") << "the default";

    // Attributes the viewer does not use are kept as text.
    bool startValue = false;
    for (const TAttributeValue& a : Db().AttributeValues)
        if (a.Name == "GenSigStartValue") {
            startValue = true;
            EXPECT_EQ(a.ObjectType, "SG_");
            // The object is kept as one string, the message identifier and the signal name with a
            // space between, and the number 40 stays text.
            EXPECT_EQ(a.Object, "100 CoolantTemp");
            EXPECT_EQ(a.Value, "40");
        }
    EXPECT_TRUE(startValue);
    EXPECT_EQ(Db().AttributeDefinitions.size(), 6u);
}

TEST_F(ConstructsFile, Multiplexing) {
    const TMessage* m = Db().Find(200, false);
    ASSERT_NE(m, nullptr);
    // Multiplexer holds the index of the controlling signal within the same message, or -1 for a
    // signal that is always present, so it is compared with positions and not names.
    const int page = m->FindSignal("Page");
    const int sub = m->FindSignal("Sub");
    EXPECT_TRUE(m->Signals[page].IsMultiplexer);
    EXPECT_EQ(m->Signals[page].Multiplexer, -1);
    EXPECT_EQ(Signal(200, "Counter").Multiplexer, -1);
    EXPECT_EQ(Signal(200, "Voltage").Multiplexer, page);
    // A plain m<n> indicator is stored as a range too, so single values and the ranges of
    // SG_MUL_VAL_ have one form.
    ASSERT_EQ(Signal(200, "Current").MuxRanges.size(), 1u);
    EXPECT_EQ(Signal(200, "Current").MuxRanges[0].First, 1);
    // Sub plays both parts: Page decides whether it is present, and its own value selects further
    // signals.
    EXPECT_TRUE(m->Signals[sub].IsMultiplexer);
    EXPECT_EQ(m->Signals[sub].Multiplexer, page);
    // SG_MUL_VAL_ gives Deep to Sub with two ranges, over its own "m3".
    const TSignal& deep = Signal(200, "Deep");
    EXPECT_EQ(deep.Multiplexer, sub);
    ASSERT_EQ(deep.MuxRanges.size(), 2u);
    EXPECT_EQ(deep.MuxRanges[1].First, 10);
    EXPECT_EQ(deep.MuxRanges[1].Last, 12);
}

// One broken statement in an otherwise sound file: the message it gives, and that the
// statements around it still load.
struct TBrokenCase {
    const char* Line;
    const char* Message; // "line:column: text", the file name before it left out
    // How many statements are given up. It is 0 where the reader reports the problem but still
    // uses the statement, as for identifier 4096, which it reads as a 29-bit one.
    int Skipped;
};

const TBrokenCase BrokenCases[] = {
    {"BO_ x Broken: 8 Engine",
     "3:5: expected the message identifier (a decimal number), found \"x\"", 1},
    {"BO_ 300 Broken 8 Engine", "3:16: expected \":\" after the message name, found \"8\"", 1},
    {"BO_ 300 Broken: 99 Engine",
     "3:17: expected the message length in bytes (0 to 64), found \"99\"", 1},
    {"BO_ 300 Broken:", "4:1: expected the message length in bytes (0 to 64), found end of line",
     1},
    {"BO_ 300 Broken: 8 Engine extra",
     "3:26: expected end of line after the transmitter, found \"extra\"", 0},
    {"BO_ 4096 Broken: 8 Engine",
     "3:5: expected an 11-bit identifier (up to 2047) or bit 31 set for a 29-bit one, found "
     "\"4096\"; read as a 29-bit identifier",
     0},
    {"BO_ 100 Again: 8 Engine",
     "3:5: expected a new message identifier, found \"100\" already used by First", 1},
    {" SG_ B : 8|8@2+ (1,0) [0|255] \"\" Dash",
     "3:14: expected the byte order, 1 (Intel) or 0 (Motorola), found \"2\"", 1},
    {" SG_ B : 8|8@1* (1,0) [0|255] \"\" Dash",
     "3:15: expected \"+\" (unsigned) or \"-\" (signed) after the byte order, found \"*\"", 1},
    {" SG_ B : 8@8@1+ (1,0) [0|255] \"\" Dash",
     "3:11: expected \"|\" after the start bit, found \"@\"", 1},
    {" SG_ B : 8|8@1+ (1;0) [0|255] \"\" Dash",
     "3:19: expected \",\" after the factor, found \";\"", 1},
    {" SG_ B : 8|8@1+ (1,0) [0 255] \"\" Dash",
     "3:26: expected \"|\" after the minimum, found \"255\"", 1},
    {" SG_ B : 8|8@1+ (1,0) [0|255] Dash", "3:31: expected the unit as a string, found \"Dash\"",
     1},
    {" SG_ B : 8|8@1+ (1,0) [0|255]", "4:1: expected the unit as a string, found end of line", 1},
    {" SG_ B x1 : 8|8@1+ (1,0) [0|255] \"\" Dash",
     "3:8: expected a multiplexer indicator (M, m<n> or m<n>M) or \":\", found \"x1\"", 1},
    {" SG_ B : 60|8@1+ (1,0) [0|255] \"\" Dash",
     "3:10: expected a signal of 1 to 64 bits within the first 8 data bytes, found start bit 60 "
     "and length 8 (Intel)",
     1},
    {" SG_ B : 59|8@0+ (1,0) [0|255] \"\" Dash",
     "3:10: expected a signal of 1 to 64 bits within the first 8 data bytes, found start bit 59 "
     "and length 8 (Motorola)",
     1},
    {" SG_ B : 8|0@1+ (1,0) [0|255] \"\" Dash",
     "3:10: expected a signal of 1 to 64 bits within the first 8 data bytes, found start bit 8 "
     "and length 0 (Intel)",
     1},
    {" SG_ B : 8|8@1+ (0,0) [0|255] \"\" Dash", "3:10: expected a factor other than 0", 1},
    {" SG_ A : 8|8@1+ (1,0) [0|255] \"\" Dash",
     "3:2: expected a new signal name, found \"A\" already in First", 1},
    {" SG_ B : 8|8@1+ (1,0) [0|255] \"unit Dash",
     "3:31: expected a closing quote for the string \"unit Dash\" on its line", 1},
    {" SG_ B m1 : 8|8@1+ (1,0) [0|255] \"\" Dash",
     "3:2: expected a multiplexer signal (M) in First for B; read as always present", 0},
    {"CM_ BO_ 999 \"no such message\";",
     "3:9: expected the identifier of a message defined by BO_, found \"999\"", 1},
    {"CM_ SG_ 100 Nobody \"no such signal\";", "3:13: expected a signal of First, found \"Nobody\"",
     1},
    {"CM_ XY_ 100 \"what\";",
     "3:5: expected BU_, BO_, SG_, EV_ or the comment as a string, found \"XY_\"", 1},
    {"CM_ BO_ 100 \"no semicolon\"", "4:1: expected \";\" at the end of CM_, found \"BO_\"", 0},
    {"VAL_ 100 A 0 \"Off\" 1 On ;", "3:22: expected the value's text as a string, found \"On\"", 1},
    {"VAL_ 100 A 0 \"Off\" x ;", "3:20: expected a raw value (an integer) or \";\", found \"x\"",
     1},
    {"VAL_ 100 A 0.5 \"Half\" ;", "3:12: expected a raw value (an integer), found \"0.5\"", 1},
    {"SIG_VALTYPE_ 100 A : 3;",
     "3:22: expected the value type: 0 (integer), 1 (32-bit float) or 2 (64-bit double), found "
     "\"3\"",
     1},
    {"SIG_VALTYPE_ 100 A : 1;",
     "3:22: expected a signal of 32 bits for this value type, found 8 bits; read as an integer", 0},
    {"BO_ 300 Bit: 1 Engine\n SG_ F : 0|1@1+ (1,0) [0|1] \"\" Dash\nSIG_VALTYPE_ 300 F : 1;",
     "5:22: expected a signal of 32 bits for this value type, found 1 bit; read as an integer", 0},
    {"SG_MUL_VAL_ 100 A A 1-x;",
     "3:23: expected the last multiplexer value of a range, found \"x\"", 1},
    {"SG_MUL_VAL_ 100 A A 5-2;", "3:23: expected a last value not below the first, found \"2\"", 1},
    {"SG_MUL_VAL_ 100 A A 1-1;", "3:1: expected a multiplexer (M or m<n>M) of First, found \"A\"",
     0},
    {"BA_DEF_ BO_ \"X\" NUMBER 0 1;",
     "3:17: expected the value type INT, HEX, FLOAT, STRING or ENUM, found \"NUMBER\"", 1},
    {"BA_DEF_ BO_ \"X\" ENUM \"a\",;",
     "3:26: expected an enumeration value as a string, found \";\"", 1},
    {"BA_ \"GenMsgCycleTime\" BO_ 100 ;",
     "3:31: expected the attribute's value: a number or a string, found \";\"", 1},
    {"BU_ Engine Dash", "3:5: expected \":\" after BU_, found \"Engine\"", 1},
    {"12 34",
     "3:1: expected a keyword such as BO_, SG_ or CM_ at the start of a statement, found \"12\"",
     1},
    {"VERSION 12", "3:9: expected the version as a string, found \"12\"", 1},
};

// Runs the test below once per row of BrokenCases, so each broken line passes or fails by itself.
class BrokenLine : public ::testing::TestWithParam<TBrokenCase> {};

TEST_P(BrokenLine, NamesWhereAndWhatWasExpected) {
    const TBrokenCase& c = GetParam();
    // A message before the line (its SG_ lines continue it) and one after it that must load.
    const std::string text = std::string("BO_ 100 First: 8 Engine\n"
                                         " SG_ A : 0|8@1+ (1,0) [0|255] \"\" Dash\n") +
                             c.Line +
                             "\nBO_ 101 After: 8 Engine\n"
                             " SG_ C : 0|8@1+ (1,0) [0|255] \"\" Dash\n"
                             "VAL_ 101 C 1 \"One\";\n";
    TLoadResult r = ReadDbcText(text, "bad.dbc");
    // Stops here if nothing was reported, because the next lines read Errors.back() and Errors[0].
    // Exactly one error is then required: a broken statement must not set off follow-up errors in
    // the sound ones.
    ASSERT_GE(r.ErrorCount, 1);
    EXPECT_EQ(r.ErrorCount, 1) << r.Errors.back().Text();
    EXPECT_EQ(r.Errors[0].Text(), std::string("bad.dbc:") + c.Message);
    EXPECT_EQ(r.SkippedStatements, c.Skipped);
    const TMessage* after = r.Database->Find(101, false);
    ASSERT_NE(after, nullptr) << "the statements after the broken one load";
    // The BO_, SG_ and VAL_ statements after the damage must all take effect, which shows that the
    // reader found its place again.
    ASSERT_EQ(after->Signals.size(), 1u);
    ASSERT_NE(after->Signals[0].FindValueText(1), nullptr);
    // First stays loaded even when the broken line is one of its own signals.
    EXPECT_NE(r.Database->Find(100, false), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, BrokenLine, ::testing::ValuesIn(BrokenCases));

TEST(DbcReader, BrokenMessageTakesItsSignalsAlongAndSaysHowMuchWasSkipped) {
    TLoadResult r = ReadDbcText("BO_ 300 Broken 8 Engine\n"
                                " SG_ A : 0|8@1+ (1,0) [0|255] \"\" Dash\n"
                                " SG_ B : 8|8@1+ (1,0) [0|255] \"\" Dash\n"
                                "BO_ 301 Good: 8 Engine\n"
                                " SG_ C : 0|8@1+ (1,0) [0|255] \"\" Dash\n",
                                "two.dbc");
    EXPECT_EQ(r.ErrorCount, 1);
    // The BO_ line and its two SG_ lines make three. The signals have no message to go to, so they
    // count as skipped but raise no errors of their own, and they must not be added to another
    // message.
    EXPECT_EQ(r.SkippedStatements, 3);
    EXPECT_EQ(r.Summary(), "two.dbc: 1 message, 1 signal; 1 error, 3 statements skipped");
    EXPECT_EQ(r.Database->Messages.size(), 1u);
}

TEST(DbcReader, SignalLineWithoutMessage) {
    TLoadResult r = ReadDbcText("BU_: A\n SG_ A : 0|8@1+ (1,0) [0|255] \"\" Dash\n", "x.dbc");
    ASSERT_EQ(r.ErrorCount, 1);
    // Column 2, because the blank that starts the line counts.
    EXPECT_EQ(r.Errors[0].Text(), "x.dbc:2:2: expected SG_ lines right after their BO_ line");
}

TEST(DbcReader, MultiplexerLoopIsCutAndReported) {
    // The two SG_MUL_VAL_ lines make Q the multiplexer of P and P that of Q, so neither could be
    // decided first. The reader has to drop at least one of the links and still give both signals
    // a place in DecodeOrder.
    TLoadResult r = ReadDbcText("BO_ 5 Loop: 8 E\n"
                                " SG_ P m1M : 0|4@1+ (1,0) [0|15] \"\" D\n"
                                " SG_ Q m1M : 4|4@1+ (1,0) [0|15] \"\" D\n"
                                "SG_MUL_VAL_ 5 P Q 1-1;\n"
                                "SG_MUL_VAL_ 5 Q P 1-1;\n",
                                "loop.dbc");
    ASSERT_EQ(r.ErrorCount, 1);
    // Only part of the message is compared, and the last check accepts either signal as the one
    // set free, so the test does not fix where the loop is cut.
    EXPECT_NE(r.Errors[0].Message.find("found a loop"), std::string::npos) << r.Errors[0].Text();
    const TMessage& m = r.Database->Messages.at(0);
    EXPECT_EQ(m.DecodeOrder.size(), 2u);
    EXPECT_TRUE(m.Signals[0].Multiplexer < 0 || m.Signals[1].Multiplexer < 0);
}

TEST(DbcReader, MissingFileIsOneErrorWithoutLine) {
    TLoadResult r = ReadDbcFile("/nonexistent/none.dbc");
    ASSERT_EQ(r.ErrorCount, 1);
    // An error about the file as a whole has no line or column in its text. The database exists
    // even then, so callers can read its empty message list without a check for null.
    EXPECT_EQ(r.Errors[0].Text(), "/nonexistent/none.dbc: cannot open: No such file or directory");
    EXPECT_TRUE(r.Database->Messages.empty());
}

// A folder of its own for files a test makes, removed with what it holds.
class TScratchDir {
public:
    TScratchDir() {
        // mkdtemp replaces the X characters in place, so the pattern is a local array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/pelmora-dbc-reader-XXXXXX";
        if (::mkdtemp(pattern) != nullptr)
            Path = pattern;
    }
    ~TScratchDir() {
        // With an error_code, remove_all reports a file system error through it instead of
        // throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
    std::string File(const std::string& name) const { return Path + "/" + name; }

private:
    std::string Path;
};

TEST(DbcReader, FilesThatAreNoRegularFilesAreRefusedWithoutWaiting) {
    TScratchDir dir;
    const std::string fifo = dir.File("pipe.dbc");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir.File("folder.dbc");
    std::filesystem::create_directory(folder);
    // /dev/zero never ends and a pipe without a writer never answers: both would hold the
    // reader for ever.
    for (const std::string& path : {std::string("/dev/zero"), fifo, folder}) {
        TLoadResult r = ReadDbcFile(path);
        ASSERT_EQ(r.ErrorCount, 1) << path;
        EXPECT_EQ(r.Errors[0].Text(),
                  path + ": not read: not a regular file (a device, a pipe or a folder)");
        EXPECT_TRUE(r.Database->Messages.empty());
    }
}

TEST(DbcReader, FileBeyondTheLimitIsRefusedUnread) {
    TScratchDir dir;
    const std::string path = dir.File("huge.dbc");
    // The temporary stream closes at the end of this statement, so the resize that follows works
    // on a finished file.
    std::ofstream(path) << "BO_ 100 M: 8 X\n";
    // Sparse: no disk is spent on it.
    std::filesystem::resize_file(path, MaxDbcFileBytes + 1);
    TLoadResult r = ReadDbcFile(path);
    ASSERT_EQ(r.ErrorCount, 1);
    // The file is one byte over 128 MB and the size is rounded up to 129; rounded down, the
    // message would call 128 MB larger than 128 MB.
    EXPECT_EQ(r.Errors[0].Text(),
              path + ": not read: 129 MB, larger than the 128 MB a DBC file may have");
    EXPECT_TRUE(r.Database->Messages.empty());
}

TEST(DbcReader, FileThatTakesMoreMemoryThanThereIsIsAnErrorOfTheFile) {
    if (SanitizedBuild)
        GTEST_SKIP() << "the sanitizers' allocator ends the program instead of failing";
    TScratchDir dir;
    const std::string path = dir.File("dense.dbc");
    {
        // The block closes the stream, so the file is complete on disk before the child process
        // reads it.
        std::ofstream out(path);
        for (int m = 0; m < 4000; ++m) {
            // Bit 31 makes these 29-bit identifiers, since 4000 messages would run past 2047, the
            // highest 11-bit one. With 64 one-bit signals each, the file defines 256,000 signals,
            // which is what makes it so much bigger in memory than on disk.
            out << "BO_ " << (0x80000000u + static_cast<uint32_t>(m)) << " M" << m << ": 8 X\n";
            for (int s = 0; s < 64; ++s)
                out << " SG_ S" << s << " : " << s << "|1@1+ (1,0) [0|1] \"\" X\n";
        }
    }
    // In a child whose address space is held to what it has now and 64 MB more: the file
    // of 9 MB needs about 100 MB loaded.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The limit is set in the child only, as it would otherwise hold for the rest of the test
    // program. An expectation that failed here would be lost to the parent, so the child answers
    // through its exit code.
    if (child == 0) {
        long pages = 0;
        // The first number in statm is the size of the address space in pages. Times the page size
        // it gives bytes, and 64 << 20 adds 67,108,864 to that.
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(f);
        }
        const rlim_t limit = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (64u << 20);
        const struct rlimit held = {limit, limit};
        ::setrlimit(RLIMIT_AS, &held);
        const TLoadResult r = ReadDbcFile(path);
        // The code is 0 only for the one expected error. The child leaves through _exit, which
        // skips exit handlers and does not flush the output buffers it inherited, so nothing of
        // the parent's is run or printed twice.
        const bool told = r.ErrorCount == 1 &&
                          r.Errors[0].Text() == path + ": not read: not enough memory to hold it";
        ::_exit(told ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that dies of a signal, for example by the abort after an uncaught bad_alloc, has no
    // exit code; WTERMSIG has a meaning only in that case.
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Numbers the messages from 0x80000000 upwards, so that they are 29-bit ones and count may go
// beyond 2048. Each has one signal and is followed by a blank line.
std::string ManyMessages(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "BO_ " + std::to_string(0x80000000u + i) + " M" + std::to_string(i) +
                ": 8 X\n SG_ S : 0|8@1+ (1,0) [0|255] \"\" X\n\n";
    return text;
}

TEST(DbcReader, ControlFollowsTheReadingAndEndsItOnStop) {
    const std::string text = ManyMessages(5000);
    TLoadControl control;
    control.Done = 1000; // what files read before gave
    TLoadResult whole = ReadDbcText(text, "many.dbc", &control);
    EXPECT_FALSE(whole.Stopped);
    EXPECT_EQ(whole.Database->Messages.size(), 5000u);
    // Done is added to and not set: it starts at 1000 and must end at 1000 plus the bytes of this
    // text, so that one control can show the progress over several files.
    EXPECT_EQ(control.Done.load(), 1000 + text.size());

    TLoadControl stop;
    // Stop is set before the reading starts. The checks below ask only for less than the whole,
    // both in messages and in bytes, which leaves open how often the reader looks at the flag.
    stop.Stop = true;
    TLoadResult stopped = ReadDbcText(text, "many.dbc", &stop);
    EXPECT_TRUE(stopped.Stopped);
    EXPECT_LT(stopped.Database->Messages.size(), 5000u);
    EXPECT_LT(stop.Done.load(), text.size());
}

TEST(DbcReader, ColumnsCountCharactersNotBytes) {
    TLoadResult r = ReadDbcText("CM_ \"\xC3\xA4\xC3\xB6\" x;\n", "u.dbc");
    ASSERT_EQ(r.ErrorCount, 1);
    // The two letters take two bytes each but one column each: the quote opens at 5, the letters
    // are 6 and 7, the closing quote 8, and x is 10. Counted in bytes it would be 12.
    EXPECT_EQ(r.Errors[0].Text(), "u.dbc:1:10: expected \";\" at the end of CM_, found \"x\"");
}

// Short decimals take a quicker way than longer ones or exponents: every form must give the
// double from_chars gives for the text, to the last bit.
TEST(DbcReader, NumbersReadToTheNearestDouble) {
    const char* const texts[] = {"0.1",
                                 "0.3",
                                 "-0.0",
                                 "+0.5",
                                 ".5",
                                 "-.25",
                                 "3.",
                                 "00.10",
                                 "16383.75",
                                 "-1024.125",
                                 "0.000001",
                                 "1e-05",
                                 "2.5E+3",
                                 "123456789012345",
                                 "1234567890123456",
                                 "12345678.9012345",
                                 "1234567.89012345678",
                                 "9007199254740993",
                                 "0.30000000000000004",
                                 "0.0000000000000000000001",
                                 "0.00000000000000000000001",
                                 "1.7976931348623157e308"};
    // Each text is read as the offset of a signal, so the number goes through the whole reader.
    // One of them, 9007199254740993, is 2^53 + 1, which no double can hold, so it has to round to
    // a neighbour just as from_chars does.
    for (const char* text : texts) {
        const std::string line =
            std::string("BO_ 1 M: 8 E\n SG_ S : 0|8@1+ (1,") + text + ") [0|1] \"\" D\n";
        TLoadResult r = ReadDbcText(line, "n.dbc");
        ASSERT_TRUE(r.Ok()) << text << ": " << r.Errors[0].Text();
        std::string_view digits = text;
        // from_chars accepts no leading plus sign, while the reader does, so the sign is removed
        // for the expected value only.
        if (digits[0] == '+')
            digits.remove_prefix(1);
        double expected = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), expected);
        const double offset = r.Database->Messages.at(0).Signals.at(0).Offset;
        // Compares the bytes because == would take -0.0 and 0.0 as equal, and the row "-0.0" must
        // keep its sign.
        EXPECT_EQ(std::memcmp(&offset, &expected, sizeof offset), 0)
            << text << " read as " << offset << ", not " << expected;
    }
}

TEST(DbcReader, PlacesAfterAStringOverSeveralLinesCountItsLines) {
    // The comment ends on line 2 (after two characters of two bytes each); the statement after
    // it is on line 3.
    TLoadResult r =
        ReadDbcText("CM_ \"first\nsecond \xC3\xA4\xC3\xB6\" x;\nVAL_ 1 A 0 \"Off\";\n", "m.dbc");
    ASSERT_EQ(r.ErrorCount, 2);
    EXPECT_EQ(r.Errors[0].Text(), "m.dbc:2:12: expected \";\" at the end of CM_, found \"x\"");
    EXPECT_EQ(r.Errors[1].Text(),
              "m.dbc:3:6: expected the identifier of a message defined by BO_, found \"1\"");
}

TEST(TextEncoding, Cp1252AndUtf8) {
    // The literals are split before "C" because a hex escape takes in every hex digit that
    // follows, so B0 and C would become one escape.
    EXPECT_TRUE(IsValidUtf8("plain \xC2\xB0"
                            "C \xE2\x82\xAC \xF0\x9F\x98\x80"));
    EXPECT_FALSE(IsValidUtf8("\xB0"
                             "C"));
    EXPECT_FALSE(IsValidUtf8("\xC0\x80")) << "overlong";
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80")) << "surrogate";
    EXPECT_FALSE(IsValidUtf8("\xE2\x82")) << "cut short";
    // In cp1252, 0x80 is the euro sign and 0x9F a capital Y with diaeresis. 0x81 has no character
    // there and becomes U+FFFD, so the result is valid UTF-8 for any input byte tried here.
    EXPECT_EQ(Cp1252ToUtf8("\xB0"
                           "C \x80 \x9F \x81"),
              "\xC2\xB0"
              "C \xE2\x82\xAC \xC5\xB8 \xEF\xBF\xBD");
    // The three bytes EF BB BF are the UTF-8 byte order mark. They must go, or they would stand
    // before the first keyword of a file.
    EXPECT_EQ(FileTextToUtf8("\xEF\xBB\xBFok \xC2\xB0"), "ok \xC2\xB0");
}

TEST(DbcReader, Cp1252FileReadsAsUtf8) {
    // "°C" and "Öl" written by a Windows tool in cp1252.
    TLoadResult r = ReadDbcText("BO_ 1 M: 8 E\n"
                                " SG_ T : 0|8@1+ (1,0) [0|255] \"\xB0"
                                "C\" D\n"
                                "CM_ SG_ 1 T \"\xD6l temperature\";\n",
                                "w.dbc");
    // The byte B0 followed by "C" is not valid UTF-8, which is how the text is known to be cp1252.
    ASSERT_TRUE(r.Ok()) << r.Errors[0].Text();
    const TSignal& t = r.Database->Messages.at(0).Signals.at(0);
    EXPECT_EQ(t.Unit, "\xC2\xB0"
                      "C");
    EXPECT_EQ(t.Comment, "\xC3\x96l temperature");

    // The same unit already in UTF-8 has to come through unchanged; converting it again would turn
    // its two bytes into two characters.
    TLoadResult u = ReadDbcText("BO_ 1 M: 8 E\n SG_ T : 0|8@1+ (1,0) [0|255] \"\xC2\xB0"
                                "C\" D\n",
                                "u.dbc");
    EXPECT_EQ(u.Database->Messages.at(0).Signals.at(0).Unit, "\xC2\xB0"
                                                             "C");
}

// Every cut of a sound file, and the file with bytes flipped, loads without a crash and keeps
// the messages before the damage.
TEST(DbcReader, EveryTruncationLoadsWhatItCan) {
    std::string text;
    {
        FILE* f = std::fopen((DataDir + "/constructs.dbc").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
    }
    // The start of the second message marks the point from which message 100 is complete; a cut
    // beyond it must still give that message.
    const std::size_t engineEnd = text.find("BO_ 2566844926");
    ASSERT_NE(engineEnd, std::string::npos);
    // Steps of 7 bytes make the cuts fall at varied places in the statements without loading the
    // file once for each byte.
    for (std::size_t cut = 0; cut <= text.size(); cut += 7) {
        TLoadResult r = ReadDbcText(std::string_view(text).substr(0, cut), "cut.dbc");
        if (cut > engineEnd) {
            ASSERT_NE(r.Database->Find(100, false), nullptr) << "cut at " << cut;
        }
    }
    std::string flipped = text;
    // Every thirteenth byte is changed, from the first one on: a "B", 0x42, becomes the control
    // character 0x18.
    for (std::size_t i = 0; i < flipped.size(); i += 13)
        flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
    TLoadResult r = ReadDbcText(flipped, "flipped.dbc");
    EXPECT_GT(r.ErrorCount, 0);
    // The list of kept errors has an upper bound, so a badly damaged file cannot fill the memory
    // with messages; the number found is kept apart in ErrorCount.
    EXPECT_LE(r.Errors.size(), static_cast<std::size_t>(TLoadResult::MaxKeptErrors));
}

} // namespace
