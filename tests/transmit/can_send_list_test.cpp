#include "platform/file_io.h"
#include "platform/tick.h"
#include "temp_program_dir.h"
#include "transmit/can_send_list.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Each test gets its own program directory.
class SendListFile : public ::testing::Test {
protected:
    std::string PathOf(const std::string& name) const {
        return Temp.File("trans_list_" + name + ".dat");
    }
    void WriteFile(const std::string& name, const std::string& content) const {
        ASSERT_EQ(platform::WriteFileAtomically(PathOf(name), content), 0);
    }
    std::string ReadFile(const std::string& name) const {
        std::string content;
        EXPECT_EQ(platform::ReadWholeFile(PathOf(name), content), 0);
        return content;
    }
    static std::vector<std::string> Lines(const TCanSendList& list) {
        std::vector<std::string> lines;
        for (int i = 0; i < list.GetCount(); ++i)
            lines.push_back(list.GetItem(i)->ToText());
        return lines;
    }

    TTempProgramDir Temp{"pelmora_send_list"};
    const std::string& Dir = Temp.Dir(); // ends with "/"
};

std::unique_ptr<TCanSendItem> Entry(int32_t type, bool active, uint32_t id, int32_t period = 0,
                                    const std::string& caption = "") {
    auto item = std::make_unique<TCanSendItem>();
    item->SendType = type;
    item->Active = active;
    item->Frame.Id = id;
    item->Period = period;
    item->Caption = caption;
    return item;
}

TEST_F(SendListFile, FileNameIsBesideTheProgram) {
    TCanSendList list(false);
    EXPECT_EQ(list.GetFileName(), Dir + "trans_list_.dat");
    list.Name = "pelmora";
    EXPECT_EQ(list.GetFileName(), PathOf("pelmora"));
}

TEST_F(SendListFile, MissingFileIsNoFailure) {
    TCanSendList list;
    list.Name = "pelmora";
    EXPECT_EQ(list.Load(), 0);
    EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(SendListFile, LoadSkipsEmptyLinesDropsInvalidOnesAndAppends) {
    WriteFile("pelmora", "1;3E8;1;18FF50E5;0;3;A1B2C3;Heartbeat;\r\n"
                         "\r\n"
                         "\n"
                         "   \r\n"                  // blanks only: invalid
                         "9;0;0;1;0;0;;bad type;\n" // invalid
                         "0;0;0;123;0;2;1122;Manual test;\n"
                         "2;0;1;100;0;2;AB"); // last line without line end
    TCanSendList list(false);
    list.Name = "pelmora";
    ASSERT_EQ(list.Load(), 0);
    const std::vector<std::string> once{"1;3E8;1;18FF50E5;0;3;A1B2C3;Heartbeat;",
                                        "0;0;0;123;0;2;1122;Manual test;", "2;0;1;100;0;2;AB00;;"};
    EXPECT_EQ(Lines(list), once);
    EXPECT_FALSE(list.GetItem(0)->Frame.IsStandard);

    ASSERT_EQ(list.Load(), 0); // appends a second time
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(Lines(list), twice);
}

// Lines that are no entry stay in the file as they were, at their place among the entries,
// through deletes, moves and adds; each is named with its number and reason, as is every
// line read with a change.
TEST_F(SendListFile, LinesNotReadAreKeptAtTheirPlaceAndNamed) {
    const std::string file = "# my notes\n"                            // 1: not read
                             "1;3E8;1;100;0;2;1122;first;\r\n"         // 2
                             "\r\n"                                    // 3: empty, kept
                             "7;0;0;1;0;0;;type 7;\r"                  // 4: not read
                             "0;0;0;200;0;2;0G22;data 0G;\r\n"         // 5: changed
                             "0;0;2;300;x;3;AABB;flags and short;\r\n" // 6: changed
                             "0;0;0;80000000;0;0;;too big;\r\n"        // 7: not read
                             "0;0;0;400;0;1;11;last;\r\n"              // 8
                             "\x01\x02 binary tail";                   // 9: not read, no end
    WriteFile("pelmora", file);
    TCanSendList list(false);
    list.Name = "pelmora";
    ASSERT_EQ(list.Load(), 0);
    ASSERT_EQ(list.GetCount(), 4);
    EXPECT_EQ(Lines(list)[1], "0;0;0;200;0;2;0022;data 0G;"); // the Parts' rule: 0G is 00
    EXPECT_EQ(Lines(list)[2], "0;0;0;300;0;3;AABB00;flags and short;");

    struct TNote {
        int Line;
        bool Read;
        const char* Reason;
    };
    const TNote notes[] = {
        {1, false, "the type \"# my notes\" is not 0, 1 or 2"},
        {4, false, "the type \"7\" is not 0, 1 or 2"},
        {5, true, "data byte 1 \"0G\" is not hexadecimal: read as 00"},
        {6, true,
         "the active flag \"2\" is read as 0; the request flag \"x\" is read as 0; the data "
         "hold 2 of the 3 bytes of the DLC: the missing ones are read as 00"},
        {7, false, "the identifier \"80000000\" is not a hexadecimal number below 80000000"},
        {9, false, "the type \"?? binary tail\" is not 0, 1 or 2"},
    };
    ASSERT_EQ(list.GetLoadNotes().size(), std::size(notes));
    for (std::size_t i = 0; i < std::size(notes); ++i) {
        const TCanSendList::TLineNote& note = list.GetLoadNotes()[i];
        EXPECT_EQ(note.Line, notes[i].Line) << i;
        EXPECT_EQ(note.Read, notes[i].Read) << i;
        EXPECT_EQ(note.Reason, notes[i].Reason) << i;
    }
    const std::string text = list.LoadNotesText(2);
    EXPECT_EQ(text, "The transmit list file " + PathOf("pelmora") +
                        " has lines that were not read or were changed:\n"
                        "line 1: not read, kept in the file as it is: the type \"# my notes\" "
                        "is not 0, 1 or 2\n"
                        "line 4: not read, kept in the file as it is: the type \"7\" is not 0, "
                        "1 or 2\n"
                        "... and 4 more lines");

    // Saved at once: the entries in their own form, the rest byte for byte.
    ASSERT_EQ(list.Save(), 0);
    EXPECT_EQ(ReadFile("pelmora"), "# my notes\n"
                                   "1;3E8;1;100;0;2;1122;first;\r\n"
                                   "\r\n"
                                   "7;0;0;1;0;0;;type 7;\r"
                                   "0;0;0;200;0;2;0022;data 0G;\r\n"
                                   "0;0;0;300;0;3;AABB00;flags and short;\r\n"
                                   "0;0;0;80000000;0;0;;too big;\r\n"
                                   "0;0;0;400;0;1;11;last;\r\n"
                                   "\x01\x02 binary tail");

    // The user deletes "first", moves "last" up and adds an entry: the kept lines stay
    // between the entries that were around them, the last one gets a line end.
    list.Delete(0);
    ASSERT_TRUE(list.MoveUp(2));
    list.Add(Entry(0, false, 0x500, 0, "new"));
    ASSERT_EQ(list.Save(), 0);
    EXPECT_EQ(ReadFile("pelmora"), "# my notes\n"
                                   "\r\n"
                                   "7;0;0;1;0;0;;type 7;\r"
                                   "0;0;0;200;0;2;0022;data 0G;\r\n"
                                   "0;0;0;400;0;1;11;last;\r\n"
                                   "0;0;0;80000000;0;0;;too big;\r\n"
                                   "0;0;0;300;0;3;AABB00;flags and short;\r\n"
                                   "\x01\x02 binary tail\r\n"
                                   "0;0;0;500;0;0;;new;\r\n");

    // A file with no entry at all (50 kB of anything) is written back as it was.
    std::string noise;
    for (int i = 0; noise.size() < 50 * 1024; ++i)
        noise += static_cast<char>((i * 131 + 7) % 256);
    WriteFile("noise", noise);
    TCanSendList other(false);
    other.Name = "noise";
    ASSERT_EQ(other.Load(), 0);
    EXPECT_EQ(other.GetCount(), 0);
    EXPECT_FALSE(other.GetLoadNotes().empty());
    ASSERT_EQ(other.Save(), 0);
    EXPECT_TRUE(ReadFile("noise") == noise);
}

TEST_F(SendListFile, SaveWritesCrLfLinesAndRoundTrips) {
    {
        TCanSendList list(false);
        list.Name = "pelmora";
        list.Add(Entry(1, true, 0x18FF50E5, 1000, "Heartbeat"));
        list.Add(Entry(0, false, 0x123, 0, "a;b"));
        list.GetItem(0)->Count = 4;
        list.GetItem(0)->Frame.IsStandard = true;
        ASSERT_EQ(list.Save(), 0);
    }
    EXPECT_EQ(ReadFile("pelmora"), "1;3E8;1;18FF50E5;0;0;;Heartbeat;\r\n0;0;0;123;0;0;;a;b;\r\n");
    TCanSendList back(false);
    back.Name = "pelmora";
    ASSERT_EQ(back.Load(), 0);
    ASSERT_EQ(back.GetCount(), 2);
    EXPECT_EQ(back.GetItem(0)->Count, 0);
    EXPECT_FALSE(back.GetItem(0)->Frame.IsStandard);
    EXPECT_EQ(back.GetItem(1)->Caption, "a;b");

    TCanSendList empty(false);
    empty.Name = "empty";
    ASSERT_EQ(empty.Save(), 0);
    EXPECT_EQ(ReadFile("empty"), "");
    EXPECT_EQ(empty.Load(), 0);
    EXPECT_EQ(empty.GetCount(), 0);
}

// A caption that came with a line break (pasted, or set by code) is written on its own
// line: what follows the break never loads as an entry of its own.
TEST_F(SendListFile, CaptionWithLineBreaksStaysOnItsLine) {
    {
        TCanSendList list(false);
        list.Name = "pelmora";
        list.Add(Entry(1, true, 0x123, 100, "first\r\n2;0;1;7DF;0;0;;;\rsecond\nthird\x01\t!"));
        ASSERT_EQ(list.Save(), 0);
    }
    EXPECT_EQ(ReadFile("pelmora"), "1;64;1;123;0;0;;first 2;0;1;7DF;0;0;;; second third !;\r\n");
    TCanSendList back(false);
    back.Name = "pelmora";
    ASSERT_EQ(back.Load(), 0);
    ASSERT_EQ(back.GetCount(), 1);
    EXPECT_EQ(back.GetItem(0)->Caption, "first 2;0;1;7DF;0;0;;; second third !");
}

// Files from editors: a UTF-8 byte-order mark before the first entry, CR alone, LF alone
// and CR LF as line ends, mixed.
TEST_F(SendListFile, ByteOrderMarkIsSkippedAndCrAloneEndsALine) {
    WriteFile("pelmora", "\xEF\xBB\xBF"
                         "0;0;0;1;0;0;;one;\r"
                         "0;0;0;2;0;0;;two;\r\r"
                         "0;0;0;3;0;0;;three;\n"
                         "0;0;0;4;0;0;;four;\r\n"
                         "0;0;0;5;0;0;;five;\r");
    TCanSendList list(false);
    list.Name = "pelmora";
    ASSERT_EQ(list.Load(), 0);
    const std::vector<std::string> lines{"0;0;0;1;0;0;;one;", "0;0;0;2;0;0;;two;",
                                         "0;0;0;3;0;0;;three;", "0;0;0;4;0;0;;four;",
                                         "0;0;0;5;0;0;;five;"};
    EXPECT_EQ(Lines(list), lines);
    // The save keeps the first entry and writes CR LF; the empty line after "two" stays.
    ASSERT_EQ(list.Save(), 0);
    std::string expected;
    for (const auto& line : lines)
        expected += line + (line == lines[1] ? "\r\n\r" : "\r\n");
    EXPECT_EQ(ReadFile("pelmora"), expected);
}

TEST_F(SendListFile, PersistentListLoadsUnnamedFileAndSavesAtDestruction) {
    WriteFile("", "0;0;0;5;0;0;;unnamed;\r\n");
    {
        TCanSendList list; // persistent
        EXPECT_EQ(Lines(list), std::vector<std::string>{"0;0;0;5;0;0;;unnamed;"});
        list.Name = "pelmora";
    }
    EXPECT_EQ(ReadFile("pelmora"), "0;0;0;5;0;0;;unnamed;\r\n");

    {
        TCanSendList headless(false); // never touches a file by itself
        EXPECT_EQ(headless.GetCount(), 0);
        headless.Name = "headless";
        headless.Add(Entry(0, false, 1));
    }
    EXPECT_FALSE(platform::FileExists(PathOf("headless")));
}

// A save that cannot be completed reports an error and leaves the previous file whole.
TEST_F(SendListFile, FailedSaveKeepsTheOldFile) {
    const std::string old = "0;0;0;1;0;0;;keep me;\r\n";
    TCanSendList list(false);
    list.Name = "pelmora";
    for (int i = 0; i < 20; ++i)
        list.Add(Entry(1, true, static_cast<uint32_t>(i), 10, "a caption long enough to matter"));

    // A file size limit makes the write fail part way, whoever runs the test.
    WriteFile("pelmora", old);
    signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int error = list.Save();
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(ReadFile("pelmora"), old);

    // A read-only folder (root writes there all the same).
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(Dir.c_str(), 0555), 0);
        EXPECT_NE(list.Save(), 0);
        chmod(Dir.c_str(), 0755);
        EXPECT_EQ(ReadFile("pelmora"), old);
    }
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(Dir))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"trans_list_pelmora.dat"}); // no temp file left
}

TEST(SendList, AddDeleteGetAndMoves) {
    TCanSendList list(false);
    for (uint32_t id = 0; id < 3; ++id)
        list.Add(Entry(0, false, id));
    auto ids = [&] {
        std::vector<uint32_t> v;
        for (int i = 0; i < list.GetCount(); ++i)
            v.push_back(list.GetItem(i)->Frame.Id);
        return v;
    };
    EXPECT_EQ(list.GetItem(-1), nullptr);
    EXPECT_EQ(list.GetItem(3), nullptr);
    const struct {
        bool Up;
        int Index;
        bool Moved;
        std::vector<uint32_t> After;
    } moves[] = {
        {true, 0, false, {0, 1, 2}},   {false, 2, false, {0, 1, 2}}, {true, 3, false, {0, 1, 2}},
        {false, -1, false, {0, 1, 2}}, {true, 2, true, {0, 2, 1}},   {false, 0, true, {2, 0, 1}},
    };
    for (const auto& m : moves) {
        EXPECT_EQ(m.Up ? list.MoveUp(m.Index) : list.MoveDown(m.Index), m.Moved) << m.Index;
        EXPECT_EQ(ids(), m.After) << m.Index;
    }
    list.Delete(1);
    EXPECT_EQ(ids(), (std::vector<uint32_t>{2, 1}));
    list.Delete(5); // out of range: nothing
    EXPECT_EQ(list.GetCount(), 2);
}

// A list with one entry of every kind, recording which entries go out.
class SendListSending : public ::testing::Test {
protected:
    void SetUp() override {
        List.SetOnSend([this](TCanFrame& frame, const TSendRequest&) {
            Sent.push_back(frame.Id);
            return true;
        });
        // Id encodes the kind: 0x1n single, 0x2n periodic, 0x3n on request; n odd = active.
        for (int32_t type = 0; type < 3; ++type)
            for (bool active : {false, true})
                List.Add(
                    Entry(type, active, static_cast<uint32_t>(0x10 * (type + 1) + active), 10));
        List.Add(Entry(2, true, 0x100, 10)); // on request for another identifier
    }
    TCanSendList List{false};
    std::vector<uint32_t> Sent;
};

TEST_F(SendListSending, SendDueSendsActivePeriodicEntriesWhoseTimeHasCome) {
    for (int i = 0; i < List.GetCount(); ++i)
        List.GetItem(i)->LastSendTime = 0xFFFFFFFBu;
    const struct {
        int32_t Period;
        bool Sent;
    } cases[] = {{10, true}, {9, true}, {0, true}, {11, false}};
    for (const auto& c : cases) {
        Sent.clear();
        List.GetItem(3)->Period = c.Period;
        List.GetItem(3)->LastSendTime = 0xFFFFFFFBu;
        List.SendDue(5); // 10 ms after FFFFFFFB, across the wrap
        EXPECT_EQ(Sent, c.Sent ? std::vector<uint32_t>{0x21} : std::vector<uint32_t>{}) << c.Period;
    }
    EXPECT_EQ(List.GetItem(3)->Count, 3);
    EXPECT_EQ(List.GetItem(2)->Count, 0);
}

TEST_F(SendListSending, SendOnRequestSendsActiveOnRequestEntriesOfThatIdentifierAndFormat) {
    const std::pair<uint32_t, std::vector<uint32_t>> cases[] = {
        {0x31, {0x31}}, {0x100, {0x100}}, {0x30, {}}, {0x21, {}}, {0x11, {}}, {0x999, {}}};
    // The entries are extended first, then standard; a remote frame of the other format
    // answers for none of them.
    for (bool standard : {false, true}) {
        List.SetStandard(standard);
        for (const auto& [id, want] : cases) {
            Sent.clear();
            List.SendOnRequest(id, standard);
            EXPECT_EQ(Sent, want) << id << (standard ? " standard" : " extended");
            Sent.clear();
            List.SendOnRequest(id, !standard);
            EXPECT_EQ(Sent, std::vector<uint32_t>{}) << id << " in the other format";
        }
    }
}

// Whether a remote frame may need an answer: only an active on-request entry says so, and
// switching it off or removing it takes that back.
TEST_F(SendListSending, AnswersRemoteFramesWhileAnOnRequestEntryIsActive) {
    EXPECT_TRUE(List.AnswersRemoteFrames());
    List.GetItem(5)->Active = false;         // 0x31
    EXPECT_TRUE(List.AnswersRemoteFrames()); // 0x100 still answers
    List.Delete(6);
    EXPECT_FALSE(List.AnswersRemoteFrames()); // single and periodic entries never answer
    List.GetItem(4)->Active = true;           // 0x30
    EXPECT_TRUE(List.AnswersRemoteFrames());
    TCanSendList empty{false};
    EXPECT_FALSE(empty.AnswersRemoteFrames());
}

TEST_F(SendListSending, SendHandlerStandardFlagCountersAndChangeReachEveryEntry) {
    auto later = Entry(0, false, 0x11);
    later->Frame.IsStandard = true;
    List.Add(std::move(later)); // takes the list's OnSend, keeps its own flag
    EXPECT_TRUE(List.GetItem(List.GetCount() - 1)->Frame.IsStandard);
    List.GetItem(List.GetCount() - 1)->Send();
    EXPECT_EQ(Sent, std::vector<uint32_t>{0x11});

    List.SetStandard(true);
    for (int i = 0; i < List.GetCount(); ++i)
        EXPECT_TRUE(List.GetItem(i)->Frame.IsStandard) << i;

    std::vector<std::pair<int32_t, uint32_t>> notes;
    for (int i = 0; i < List.GetCount(); ++i) {
        List.GetItem(i)->Tag = static_cast<uint32_t>(i);
        List.GetItem(i)->OnCountChanged = [&](int32_t c, uint32_t t) { notes.emplace_back(c, t); };
    }
    List.ResetCounters();
    ASSERT_EQ(notes.size(), static_cast<size_t>(List.GetCount()));
    for (size_t i = 0; i < notes.size(); ++i)
        EXPECT_EQ(notes[i], (std::pair<int32_t, uint32_t>{0, static_cast<uint32_t>(i)}));

    List.SetOnSend({});
    List.GetItem(0)->Send();
    EXPECT_EQ(List.GetItem(0)->Count, 0); // no handler: the entry cannot send

    bool lockedInside = false;
    List.Change([&] { lockedInside = !List.GetLock().try_lock(); });
    EXPECT_TRUE(lockedInside);
    ASSERT_TRUE(List.GetLock().try_lock()); // and released afterwards
    List.GetLock().unlock();
}

// An identifier above 7FF fits no standard frame: in Standard mode no pass and no Single
// send hands such an entry on, and the passes say so once per entry until the mode changes.
TEST(SendListFormat, EntriesThatFitNoStandardFrameAreSkippedAndSaidOnce) {
    TCanSendList list(false);
    std::vector<uint32_t> sent;
    std::vector<std::string> lines;
    list.SetOnSend([&](TCanFrame& frame, const TSendRequest&) {
        sent.push_back(frame.Id);
        return true;
    });
    list.SetOnLog([&](const std::string& line) { lines.push_back(line); });
    const struct {
        int32_t Type;
        uint32_t Id;
        const char* Caption;
    } entries[] = {{1, 0x7FF, "edge"}, {1, 0x800, "wide"}, {2, 0x800, "answer"}, {0, 0x800, "one"}};
    for (const auto& e : entries) {
        auto item = std::make_unique<TCanSendItem>();
        item->SendType = e.Type;
        item->Active = true;
        item->Period = 0;
        item->Frame.Id = e.Id;
        item->Caption = e.Caption;
        list.Add(std::move(item));
    }
    list.SetStandard(true);
    for (int pass = 0; pass < 3; ++pass) {
        list.SendDue(100 + pass);
        list.SendOnRequest(0x800, true);
        list.GetItem(3)->Send();
    }
    EXPECT_EQ(sent, (std::vector<uint32_t>{0x7FF, 0x7FF, 0x7FF}));
    const std::vector<std::string> said = {
        "Entry \"wide\" is not sent: Identifier 800 needs 29 bits: not sendable in Standard mode",
        "Entry \"answer\" is not sent: Identifier 800 needs 29 bits: not sendable in Standard "
        "mode"};
    EXPECT_EQ(lines, said);
    EXPECT_EQ(list.GetItem(1)->Count, 0);
    EXPECT_EQ(list.GetItem(3)->Count, 0);
    EXPECT_TRUE(list.GetItem(0)->UnsendableReason().empty());

    // Extended: every entry goes out; back in Standard, the lines come once more.
    sent.clear();
    list.SetStandard(false);
    list.SendDue(200);
    list.SendOnRequest(0x800, false);
    list.GetItem(3)->Send();
    EXPECT_EQ(sent, (std::vector<uint32_t>{0x7FF, 0x800, 0x800, 0x800}));
    list.SetStandard(true);
    list.SendDue(300);
    list.SendOnRequest(0x800, true);
    EXPECT_EQ(lines.size(), 4u);
}

// SendDue tells the periodic thread how long it may rest: until the earliest active
// periodic entry is due.
TEST(SendListRest, SendDueAnswersTheTimeUntilTheNextEntryIsDue) {
    TCanSendList list(false);
    list.SetOnSend([](TCanFrame&, const TSendRequest&) { return true; });
    EXPECT_EQ(list.SendDue(0), TCanSendList::NoneDue); // empty
    list.Add(Entry(1, false, 0x1, 5));                 // periodic, switched off
    list.Add(Entry(0, true, 0x2, 5));                  // single
    list.Add(Entry(2, true, 0x3, 5));                  // on request
    EXPECT_EQ(list.SendDue(0), TCanSendList::NoneDue);

    list.Add(Entry(1, true, 0x4, 10));
    list.Add(Entry(1, true, 0x5, 20));
    list.GetItem(3)->LastSendTime = 0xFFFFFFFBu;
    list.GetItem(4)->LastSendTime = 0x00000001u;
    EXPECT_EQ(list.SendDue(2), 3u); // 7 of 10 ms passed, across the wrap; 1 of 20
    list.GetItem(3)->Active = false;
    EXPECT_EQ(list.SendDue(2), 19u);
    EXPECT_EQ(list.GetItem(4)->Count, 0);

    // An entry sent in the pass is due a whole period after its send.
    uint32_t now = platform::GetTickCount();
    list.GetItem(4)->LastSendTime = now - 20;
    uint32_t rest = list.SendDue(now);
    EXPECT_EQ(list.GetItem(4)->Count, 1);
    EXPECT_GE(rest, 20u);
    EXPECT_LT(rest, 20u + 1000u);
}

// The periodic thread rests on the change count: what may make an entry due earlier counts
// and wakes a waiter, sending and flag updates do not.
TEST(SendListRest, ChangesWakeTheWaiterAndSendingDoesNot) {
    TCanSendList list(false);
    list.Add(Entry(1, true, 0x1, 10));
    list.Add(Entry(1, true, 0x2, 10));
    const struct {
        const char* Name;
        std::function<void()> Do;
        bool Counts;
    } cases[] = {
        {"Add", [&] { list.Add(Entry(1, true, 0x3, 10)); }, true},
        {"MoveUp", [&] { list.MoveUp(1); }, true},
        {"MoveDown", [&] { list.MoveDown(0); }, true},
        {"Change", [&] { list.Change([&] { list.GetItem(0)->Active = false; }); }, true},
        {"SetOnSend", [&] { list.SetOnSend([](TCanFrame&, const TSendRequest&) { return true; }); },
         true},
        {"Delete", [&] { list.Delete(2); }, true},
        {"NotifyChange", [&] { list.NotifyChange(); }, true},
        {"SendDue", [&] { list.SendDue(platform::GetTickCount()); }, false},
        {"SendOnRequest", [&] { list.SendOnRequest(0x1, false); }, false},
        {"ResetCounters", [&] { list.ResetCounters(); }, false},
        {"SetStandard", [&] { list.SetStandard(true); }, false},
        {"failed MoveUp", [&] { list.MoveUp(0); }, false},
        {"Delete out of range", [&] { list.Delete(9); }, false},
    };
    for (const auto& c : cases) {
        uint64_t before = list.GetChangeCount();
        if (!c.Counts) {
            c.Do();
            EXPECT_EQ(list.GetChangeCount(), before) << c.Name;
            continue;
        }
        std::thread waiter([&] { list.WaitForChange(before, 60000); });
        c.Do();
        waiter.join(); // a lost wake-up would hold this for a minute
        EXPECT_GT(list.GetChangeCount(), before) << c.Name;
    }
}

} // namespace
