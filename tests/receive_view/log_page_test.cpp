// The Log page's bound and collapsing, on a real QPlainTextEdit: what the user reads.
#include "core/logger.h"
#include "receive/view/bounded_log.h"

#include <QPlainTextEdit>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Splitting keeps empty parts, so an emptied edit yields one empty string rather than no lines,
// and the size matches the document's block count.
std::vector<std::string> PageLines(const QPlainTextEdit& edit) {
    std::vector<std::string> lines;
    for (const QString& line : edit.toPlainText().split(QChar('\n')))
        lines.push_back(line.toStdString());
    return lines;
}

} // namespace

TEST(LogPage, RepeatedLinesCollapseAlsoAcrossDrainsOfTheQueue) {
    QPlainTextEdit edit;
    TBoundedLog page(edit);
    TLogger log;
    // The window drains the engine's queue every 100 ms; a fault repeated through several
    // drains still ends as one line with the sum of the counts.
    log.Add("** Start");
    // The drains add 1000, 1001 and 1002 copies, which makes the 3,003 expected below. The uneven
    // sizes show that counts are summed, not multiplied or taken from the last drain.
    for (int drain = 0; drain < 3; ++drain) {
        for (int i = 0; i < 1000 + drain; ++i)
            log.Add("WriteFile is failed. Error = 5");
        TLogLines::TLine line;
        // Popping until the queue is empty ends one drain. Repeats has to be passed on, since a
        // popped line can stand for many Add calls.
        while (log.PopFirst(line))
            page.Add(line.Text, line.Repeats);
    }
    // This goes straight to the page, past the logger, so it lands last only because the loop
    // above has emptied the queue.
    page.Add("** Stop");
    EXPECT_EQ(PageLines(edit),
              (std::vector<std::string>{"** Start", "WriteFile is failed. Error = 5 (3,003 times)",
                                        "** Stop"}));
    EXPECT_FALSE(edit.document()->isUndoAvailable());
}

TEST(LogPage, KeepsTheNewestLinesUnderANoteOfTheDroppedOnes) {
    struct TCase {
        int Added;
        std::string First;
    };
    // With a bound of 100, 101 lines drop one (singular "line") and 350 drop 250; exactly 100 drop
    // none and show no note.
    const TCase cases[] = {
        {100, "line 0"}, {101, "... 1 older line not kept"}, {350, "... 250 older lines not kept"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Added);
        QPlainTextEdit edit;
        TBoundedLog page(edit, 100);
        for (int i = 0; i < c.Added; ++i)
            page.Add("line " + std::to_string(i));
        std::vector<std::string> lines = PageLines(edit);
        const bool dropped = c.Added > 100;
        ASSERT_EQ(lines.size(), 100u + (dropped ? 1 : 0));
        EXPECT_EQ(lines.front(), c.First);
        EXPECT_EQ(lines[dropped ? 1 : 0], "line " + std::to_string(c.Added - 100));
        EXPECT_EQ(lines.back(), "line " + std::to_string(c.Added - 1));
        EXPECT_EQ(edit.document()->blockCount(), static_cast<int>(lines.size()));
    }
}

TEST(LogPage, TheDefaultBoundIsTenThousandLines) {
    QPlainTextEdit edit;
    TBoundedLog page(edit);
    for (int i = 0; i < 22345; ++i)
        page.Add(std::to_string(i));
    std::vector<std::string> lines = PageLines(edit);
    ASSERT_EQ(lines.size(), 10001u);
    // 22345 - 10000 = 12345 lines are dropped; numbering starts at 0, so the first one kept is
    // also "12345".
    EXPECT_EQ(lines.front(), "... 12,345 older lines not kept");
    EXPECT_EQ(lines[1], "12345");
    EXPECT_EQ(lines.back(), "22344");
}

TEST(LogPage, ClearedPageStartsAfresh) {
    QPlainTextEdit edit;
    TBoundedLog page(edit, 2);
    // The two "c" share one line, so only "a" exceeds the bound of 2.
    for (const char* line : {"a", "b", "c", "c"})
        page.Add(line);
    EXPECT_EQ(PageLines(edit),
              (std::vector<std::string>{"... 1 older line not kept", "b", "c (2 times)"}));
    page.Clear();
    // The same text as the last line before Clear must neither continue its count nor bring back
    // the note.
    page.Add("c");
    EXPECT_EQ(PageLines(edit), std::vector<std::string>{"c"});
    // Emptied through the edit itself (select all, delete): the page follows.
    edit.clear();
    // Again equal to the last line added, so a remembered count would show here as "c (2 times)".
    page.Add("c");
    page.Add("d");
    EXPECT_EQ(PageLines(edit), (std::vector<std::string>{"c", "d"}));
}
