// The files beside the program as the window keeps them: what cannot be read is told at
// start and left alone, what cannot be saved is asked about before the window goes.
#include "transmit/view/send_grid_panel.h"
#include "window_fixture.h"

#include "platform/file_io.h"

#include <QTest>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Answers the exit question apart from the others.
class TExitBoxes : public TRecordingBoxes {
public:
    bool AskYesNo(QWidget* parent, const QString& text) override {
        return text.endsWith(QStringLiteral("Exit anyway?"))
                   ? (TRecordingBoxes::AskYesNo(parent, text), ExitAnswer)
                   : TRecordingBoxes::AskYesNo(parent, text);
    }
    bool ExitAnswer = false;
};

class ProgramFilesTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        Previous = TMessageBoxes::Install(&ExitBoxes);
    }
    void TearDown() override {
        WindowTest::TearDown();
        TMessageBoxes::Install(Previous);
    }
    std::string Ini() const { return Dir + "PelmoraCanMonitor.ini"; }
    std::string List() const { return Dir + "trans_list_pelmora.dat"; }

    TExitBoxes ExitBoxes;
    TMessageBoxes* Previous = nullptr;
};

} // namespace

TEST_F(ProgramFilesTest, FilesThatCannotBeReadAreToldAtStartAndLeftAlone) {
    ASSERT_EQ(::mkfifo(Ini().c_str(), 0644), 0);
    fs::create_directory(List());
    TfmMain& window = MakeWindow(); // returns: the FIFO is not waited on
    QTRY_COMPARE(ExitBoxes.Errors.size(), 2);
    EXPECT_EQ(ExitBoxes.Errors[0].toStdString(),
              "Cannot read the settings file " + Ini() +
                  ": not a regular file.\nThe settings start with their defaults, and the file "
                  "is left as it is.");
    EXPECT_EQ(ExitBoxes.Errors[1].toStdString(),
              "Cannot read the transmit list file " + List() +
                  ": not a regular file.\nThe transmit list starts empty, and the file is left "
                  "as it is.");

    // At exit: one question names both files. No keeps the window.
    ExitBoxes.Answer = true;
    ExitBoxes.ExitAnswer = false;
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    ASSERT_EQ(ExitBoxes.Questions.size(), 2);
    EXPECT_EQ(ExitBoxes.Questions[1].toStdString(),
              "Cannot save the settings to " + Ini() +
                  ": it could not be read at start (not a regular file).\n"
                  "Cannot save the transmit list to " +
                  List() + ": it could not be read at start (not a regular file).\nExit anyway?");
    ExitBoxes.ExitAnswer = true;
    EXPECT_TRUE(window.close());
    Window.reset();
    struct stat st {};
    EXPECT_TRUE(::lstat(Ini().c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    EXPECT_TRUE(fs::is_directory(List()) && fs::is_empty(List()));
}

// A transmit list its owner made read-only: the exit question names it and the reason; No
// keeps the window, so the user can make it writable and close again.
TEST_F(ProgramFilesTest, SaveThatFailsAtExitIsAskedAboutFirst) {
    TTempProgramDir::Write(List(), "0;0;0;1;0;0;;old;\r\n");
    ::chmod(List().c_str(), 0444);
    TfmMain& window = MakeWindow();
    ASSERT_EQ(window.TransmitGrid()->SendList()->GetCount(), 1);
    auto entry = std::make_unique<TCanSendItem>();
    entry->Frame.Id = 2;
    entry->Caption = "new";
    window.TransmitGrid()->SendList()->Add(std::move(entry));

    ExitBoxes.Answer = true;
    ExitBoxes.ExitAnswer = false;
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    ASSERT_EQ(ExitBoxes.Questions.size(), 2);
    EXPECT_EQ(ExitBoxes.Questions[1].toStdString(),
              "Cannot save the transmit list to " + List() + ": Permission denied.\nExit anyway?");
    EXPECT_EQ(ReadFile("trans_list_pelmora.dat"), "0;0;0;1;0;0;;old;\r\n");

    ::chmod(List().c_str(), 0644);
    EXPECT_TRUE(window.close());
    EXPECT_EQ(ExitBoxes.Questions.size(), 3); // only "Are you sure ...?" again
    Window.reset();
    EXPECT_EQ(ReadFile("trans_list_pelmora.dat"), "0;0;0;1;0;0;;old;\r\n0;0;0;2;0;0;;new;\r\n");
    EXPECT_TRUE(ExitBoxes.Errors.isEmpty());
}

// A transmit list with lines the program cannot read: one message at start names each such
// line and each line read with a change; the grid shows the entries; after the window has
// gone the lines not read are in the file as they were, at their places.
TEST_F(ProgramFilesTest, TransmitListLinesNotReadAreToldAtStartAndKept) {
    const std::string file = "garbage \x01\xFF line\n"
                             "0;0;0;123;0;2;0G22;bad byte;\r\n"
                             "\r\n"
                             "1;64;1;7DF;0;1;AA;periodic;\r\n"
                             "0;0;0;1;0;9;;dlc 9;\r";
    TTempProgramDir::Write(List(), file);
    TfmMain& window = MakeWindow();
    QTRY_COMPARE(ExitBoxes.Errors.size(), 1);
    EXPECT_EQ(ExitBoxes.Errors[0].toStdString(),
              "The transmit list file " + List() +
                  " has lines that were not read or were changed:\n"
                  "line 1: not read, kept in the file as it is: the type \"garbage ?? line\" is "
                  "not 0, 1 or 2\n"
                  "line 2: changed: data byte 1 \"0G\" is not hexadecimal: read as 00\n"
                  "line 5: not read, kept in the file as it is: the DLC \"9\" is not 0 to 8");
    ASSERT_EQ(window.TransmitGrid()->SendList()->GetCount(), 2);
    EXPECT_TRUE(window.close());
    Window.reset();
    EXPECT_EQ(ReadFile("trans_list_pelmora.dat"), "garbage \x01\xFF line\n"
                                                  "0;0;0;123;0;2;0022;bad byte;\r\n"
                                                  "\r\n"
                                                  "1;64;1;7DF;0;1;AA;periodic;\r\n"
                                                  "0;0;0;1;0;9;;dlc 9;\r");
}
