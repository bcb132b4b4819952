/*
 * Checks an IniFile against real files: what it reads, what each write leaves on disk, and what
 * stays untouched. A test prepares the file or starts without one, builds an IniFile on the
 * fixture's Path, then compares the values it returns or the whole text read back. Path is shared
 * by WriteFile, FileText and the IniFile objects, so a test that moves it has to do so before
 * using them. Where a value has to come from the disk and not from an object's memory, a second
 * IniFile is built on the same path.
 */
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "temp_program_dir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using platform::IniFile;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    // ASSERT_EQ leaves only this helper: after a failed write the calling test still goes on.
    void WriteFile(const std::string& text) {
        ASSERT_EQ(platform::WriteFileAtomically(Path, text), 0);
    }
    // The check is EXPECT_EQ because ASSERT_EQ compiles only in functions that return void.
    std::string FileText() {
        std::string text;
        EXPECT_EQ(platform::ReadWholeFile(Path, text), 0);
        return text;
    }

    // Members are built in the order they are declared. Temp makes the folder that Dir and Path
    // are taken from, so it stays first.
    TTempProgramDir Temp{"ini_file_test"};
    fs::path Dir{Temp.Dir()};
    std::string Path = Temp.File("test.ini");
};

TEST_F(IniFileTest, IntegersParseStrictlyElseTheDefault) {
    // Value counts only where IsInteger is true. The limits are tried from both sides: 2147483647
    // is read, 2147483648 gives the default and does not wrap to a negative number.
    struct Case {
        const char* Text;
        bool IsInteger;
        int Value;
    } cases[] = {
        {"0", true, 0},
        {"250000", true, 250000},
        {"-17", true, -17},
        {"+42", true, 42},
        {"  7  ", true, 7},
        {"\t12", true, 12},
        {"2147483647", true, INT_MAX},
        {"-2147483648", true, INT_MIN},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"+ 5", false, 0},
        {"12abc", false, 0},
        {"0x10", false, 0},
        {"1.5", false, 0},
        {"1 2", false, 0},
        {"abc", false, 0},
    };
    std::string text = "[S]\n";
    // The row's index makes the key, so each text stands alone on its line: row 4 becomes "k4=  7
    // " and has to read as 7.
    for (size_t i = 0; i < std::size(cases); ++i)
        text += "k" + std::to_string(i) + "=" + cases[i].Text + "\n";
    WriteFile(text);

    IniFile ini(Path);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(std::string("value \"") + cases[i].Text + "\"");
        // No row holds -999, so getting it back can only mean that the text was refused.
        int expected = cases[i].IsInteger ? cases[i].Value : -999;
        EXPECT_EQ(ini.ReadInteger("S", "k" + std::to_string(i), -999), expected);
    }
    EXPECT_EQ(ini.ReadInteger("S", "missing", 5), 5);
    // k1 exists in [S] with 250000; the default 6 shows that a key is looked up in its own section
    // only.
    EXPECT_EQ(ini.ReadInteger("Other", "k1", 6), 6);
}

TEST_F(IniFileTest, NamesCompareWithoutRegardToCase) {
    WriteFile("[Pelmora]\nCanRate=500000\nPort=COM3\n");
    IniFile ini(Path);
    EXPECT_EQ(ini.ReadInteger("PELMORA", "canrate", 0), 500000);
    EXPECT_EQ(ini.ReadString("pelmora", "PORT", ""), "COM3");

    // A write in other letter case replaces the key; it does not add a second one.
    ASSERT_EQ(ini.WriteInteger("pelMORA", "CANRATE", 125000), 0);
    // The names keep the spelling of the file, not that of the call.
    EXPECT_EQ(FileText(), "[Pelmora]\nCanRate=125000\nPort=COM3\n");
}

TEST_F(IniFileTest, EachWriteIsOnDiskAtOnce) {
    IniFile ini(Path); // no file yet
    // Building an IniFile on a missing file creates nothing; the first write does.
    EXPECT_FALSE(platform::FileExists(Path));
    ASSERT_EQ(ini.WriteInteger("Pelmora", "CanRate", 250000), 0);
    EXPECT_EQ(IniFile(Path).ReadInteger("Pelmora", "CanRate", 0), 250000);
    // Port is written twice on purpose: the second write has to fill the line of the first, so the
    // file ends up with one Port line, ahead of CanMode.
    ASSERT_EQ(ini.WriteString("Pelmora", "Port", ""), 0);
    ASSERT_EQ(ini.WriteString("Pelmora", "Port", "COM3"), 0);
    ASSERT_EQ(ini.WriteInteger("Pelmora", "CanMode", 1), 0);
    EXPECT_EQ(FileText(), "[Pelmora]\nCanRate=250000\nPort=COM3\nCanMode=1\n");

    IniFile again(Path);
    EXPECT_EQ(again.ReadString("Pelmora", "Port", "x"), "COM3");
    EXPECT_EQ(again.ReadInteger("Pelmora", "CanMode", 0), 1);
}

TEST_F(IniFileTest, WhatTheProgramDoesNotKnowStays) {
    const std::string original = "; written by hand\n"
                                 "[Other]\n"
                                 "Colour=blue\n"
                                 "Colour=red\n"
                                 "\n"
                                 "[Pelmora]\n"
                                 "; the rate in bit/s\n"
                                 "CanRate=250000\n"
                                 "Extra=1\n";
    WriteFile(original);
    IniFile ini(Path);
    ASSERT_EQ(ini.WriteInteger("Pelmora", "CanRate", 1000000), 0);
    ASSERT_EQ(ini.WriteString("New", "Key", "v"), 0);

    std::string text = FileText();
    EXPECT_EQ(ini.ReadString("Other", "Colour", ""), "blue"); // the first of repeated keys
    // The pieces of two lines also check that the lines are still neighbours, such as a comment
    // directly above its key.
    for (const char* line :
         {"; written by hand\n", "[Other]\n", "Colour=blue\nColour=red\n",
          "; the rate in bit/s\nCanRate=1000000\n", "Extra=1\n", "[New]\nKey=v\n"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(text.find(line), std::string::npos) << text;
    }
    EXPECT_EQ(text.find("250000"), std::string::npos);
    // Sections keep their order, the new one comes last.
    EXPECT_LT(text.find("[Other]"), text.find("[Pelmora]"));
    EXPECT_LT(text.find("[Pelmora]"), text.find("[New]"));

    // The layout settles: saving what was saved changes nothing.
    IniFile reread(Path);
    // A new object parses the file as saved, so a layout that grew with every save, by a blank
    // line for example, would show here.
    ASSERT_EQ(reread.WriteInteger("Pelmora", "CanRate", 1000000), 0);
    EXPECT_EQ(FileText(), text);
}

// What a user wrote by hand stays byte for byte; only the lines of the keys written change.
TEST_F(IniFileTest, EveryLineThatIsNotWrittenStaysAsItIs) {
    // The lines end in \r\n except the last, which has no line end at all. Both matter for the
    // lines added below.
    const std::string original = "; settings of the monitor\r\n"
                                 "this line has no equals sign\r\n"
                                 "[Pelmora] ; the adapter\r\n"
                                 "; the rate in bit/s\r\n"
                                 "CanRate = 250000\r\n"
                                 "CanRate=125000\r\n"
                                 "Port=\"COM3\"\r\n"
                                 "Note='a b'\r\n"
                                 "just words\r\n"
                                 "; after the last key\r\n"
                                 "\r\n"
                                 "[Other]\r\n"
                                 "Colour=blue\r\n"
                                 "; the end";
    WriteFile(original);
    IniFile ini(Path);
    EXPECT_EQ(ini.ReadString("Pelmora", "Port", ""), "COM3"); // one pair of quotes off
    EXPECT_EQ(ini.ReadString("Pelmora", "Note", ""), "a b");
    EXPECT_EQ(ini.ReadInteger("Pelmora", "CanRate", 0), 250000); // the first counts

    // Of the two CanRate lines only the first changes, the one that reading uses, and the blanks
    // around its equals sign stay.
    ASSERT_EQ(ini.WriteInteger("Pelmora", "CanRate", 500000), 0);
    // The old quotes go with the old value: COM4 reads back the same without them.
    ASSERT_EQ(ini.WriteString("Pelmora", "Port", "COM4"), 0);
    // A new key goes below the last key line of its section, here Note, and not to the section's
    // end: "just words" and the comment stay beneath it.
    ASSERT_EQ(ini.WriteInteger("Pelmora", "CanMode", 1), 0);
    ASSERT_EQ(ini.WriteString("Other", "Colour", "blue"), 0); // the same value: no change
    // "; the end" has to get a line end first, or [New] would be joined to the comment. The added
    // lines take the file's \r\n.
    ASSERT_EQ(ini.WriteString("New", "Key", "v"), 0);
    EXPECT_EQ(FileText(), "; settings of the monitor\r\n"
                          "this line has no equals sign\r\n"
                          "[Pelmora] ; the adapter\r\n"
                          "; the rate in bit/s\r\n"
                          "CanRate = 500000\r\n"
                          "CanRate=125000\r\n"
                          "Port=COM4\r\n"
                          "Note='a b'\r\n"
                          "CanMode=1\r\n"
                          "just words\r\n"
                          "; after the last key\r\n"
                          "\r\n"
                          "[Other]\r\n"
                          "Colour=blue\r\n"
                          "; the end\r\n"
                          "[New]\r\n"
                          "Key=v\r\n");
}

// Values that would read differently as written get quotes: each reads back as it was given.
TEST_F(IniFileTest, WrittenValuesReadBackAsTheyWere) {
    // Reading takes off outer blanks and one pair of quotes, so "COM3" in quotes or " lead"
    // written bare would come back changed. The last value has an equals sign of its own, which
    // must not be taken for the one after the key.
    const std::string values[] = {"COM3", "\"COM3\"", "'x'", " lead", "trail ", "", "\"", "a=b;c"};
    IniFile ini(Path);
    for (std::size_t i = 0; i < std::size(values); ++i)
        ASSERT_EQ(ini.WriteString("S", "k" + std::to_string(i), values[i]), 0);
    IniFile back(Path);
    // The default "missing" tells a stored empty value from a key that is not there.
    for (std::size_t i = 0; i < std::size(values); ++i)
        EXPECT_EQ(back.ReadString("S", "k" + std::to_string(i), "missing"), values[i]) << i;
}

TEST_F(IniFileTest, FailedSaveLeavesFileAndValuesAsTheyWere) {
    // The file gets a folder of its own, which can be moved away while Temp's folder stays.
    fs::create_directory(Dir / "sub");
    Path = (Dir / "sub" / "test.ini").string();
    WriteFile("[S]\nA=1\n");
    IniFile ini(Path);
    fs::rename(Dir / "sub", Dir / "away"); // the folder is gone: every save fails
    // The three writes fail in different places: a changed value, a new key and a new section.
    // Each has to be undone in memory.
    EXPECT_EQ(ini.WriteInteger("S", "A", 2), ENOENT);
    EXPECT_EQ(ini.WriteInteger("S", "B", 3), ENOENT);
    EXPECT_EQ(ini.WriteInteger("T", "C", 4), ENOENT);
    // The folder has to be back before FileText can read the file.
    fs::rename(Dir / "away", Dir / "sub");
    EXPECT_EQ(FileText(), "[S]\nA=1\n");
    // The same object is asked, not a new one: it must not keep the 2 that never reached the disk.
    EXPECT_EQ(ini.ReadInteger("S", "A", 0), 1);
    EXPECT_EQ(ini.ReadInteger("S", "B", 0), 0);
    // The next successful save carries no trace of the failed ones.
    ASSERT_EQ(ini.WriteInteger("S", "D", 5), 0);
    EXPECT_EQ(FileText(), "[S]\nA=1\nD=5\n");
}

} // namespace
