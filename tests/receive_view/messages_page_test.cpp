// The Messages page: the messages put together from a trace list, shown as the page reads
// it, under the Trace page's filter.
#include "receive/view/find_bar.h"
#include "receive/view/messages_page.h"

#include "can_frames.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class MessagesPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A VIN read over ISO-TP, sent and answered, and a BAM of J1939 after an address
        // claim of the engine.
        list.Add(MakeFrame(0x7E0, true, false, {0x03, 0x22, 0xF1, 0x90}, 1000), 1);
        list.Add(MakeFrame(0x7E8, true, false, {0x10, 0x14, 0x62, 0xF1, 0x90, 'P', 'E', 'L'}, 1001),
                 0);
        list.Add(MakeFrame(0x7E0, true, false, {0x30, 0, 0}, 1002), 1);
        list.Add(MakeFrame(0x7E8, true, false, {0x21, 'M', 'O', 'R', 'A', '0', 'S', 'I'}, 1003), 0);
        list.Add(MakeFrame(0x7E8, true, false, {0x22, 'M', '0', '0', '0', '0', '0', '1'}, 1004), 0);
        list.Add(MakeFrame(0x18EEFF00, false, false, {1, 0, 0, 0, 0, 0, 0, 0x80}, 1500), 0);
        list.Add(MakeFrame(0x1CECFF00, false, false, {32, 9, 0, 2, 0xFF, 0xCA, 0xFE, 0}, 2000), 0);
        list.Add(MakeFrame(0x1CEBFF00, false, false, {1, 1, 2, 3, 4, 5, 6, 7}, 2050), 0);
        list.Add(MakeFrame(0x1CEBFF00, false, false, {2, 8, 9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 2100),
                 0);
        page = std::make_unique<TMessagesPage>(nullptr, nullptr, [this] { return filter; });
        page->ShowTrace(&list);
        page->resize(900, 300);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }

    QStringList Row(int row) {
        QStringList texts;
        for (int c = 0; c < TMessagesModel::ColumnCount; ++c)
            texts << page->Model().Text(row, c);
        return texts;
    }

    TPelmoraTraceList list;
    TFrameFilter filter;
    std::unique_ptr<TMessagesPage> page;
};

} // namespace

TEST_F(MessagesPageTest, ListsTheMessagesWithAddressesDecodeAndBytes) {
    TMessagesModel& model = page->Model();
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(Row(0), (QStringList{"1.000", "OUT", "ISO-TP", "7E0", "3",
                                   "ReadDataByIdentifier request F190 VIN", "22 F1 90"}));
    EXPECT_EQ(Row(1), (QStringList{"1.001", "IN", "ISO-TP", "7E8", "20",
                                   "ReadDataByIdentifier positive F190 VIN \"PELMORA0SIM000001\"",
                                   "62 F1 90 50 45 4C 4D 4F 52 41 30 53 49 4D 30 30 30 30 30 31"}));
    EXPECT_EQ(Row(2), (QStringList{"2.000", "IN", "J1939", "00 (Engine) -> FF (global)", "9",
                                   "PGN 65226 DM1", "01 02 03 04 05 06 07 08 09"}));
    // What the table shows is what the model says.
    auto* table = page->findChild<QTableView*>(QStringLiteral("mMessages"));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->model()->index(2, TMessagesModel::Protocol).data().toString(), "J1939");
    EXPECT_EQ(table->model()->headerData(TMessagesModel::Decode, Qt::Horizontal).toString(),
              "Decode");

    // New frames come in with the timer's reading.
    list.Add(MakeFrame(0x7E8, true, false, {0x03, 0x7F, 0x22, 0x31}, 3000), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rowCount() == 4; }, 3000));
    EXPECT_EQ(model.Text(3, TMessagesModel::Decode),
              "ReadDataByIdentifier negative: requestOutOfRange (31)");
}

TEST_F(MessagesPageTest, FollowsTheTraceFilterAndACleanedList) {
    TMessagesModel& model = page->Model();
    ASSERT_EQ(model.rowCount(), 3);
    // Only the ECU's answers: the request goes, and so does the J1939 transport.
    ASSERT_TRUE(filter.Parse("7E8"));
    page->Refresh();
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.Text(0, TMessagesModel::Addresses), "7E8");

    // A cleared list starts the page afresh.
    filter = TFrameFilter{};
    list.Clear();
    page->Refresh();
    EXPECT_EQ(model.rowCount(), 0);
    list.Add(MakeFrame(0x7E8, true, false, {0x02, 0x50, 0x03}, 10), 0);
    page->Refresh();
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.Text(0, TMessagesModel::Decode),
              "DiagnosticSessionControl positive extendedDiagnosticSession");
}

// A search over more rows than one step looks at goes on in steps, its progress shown, and
// rows leaving the top of a full page meanwhile do not shift the row it finds.
TEST_F(MessagesPageTest, FindRunsInStepsAndKeepsItsRowWhileTheOldestLeave) {
    page->Refresh();
    const int before = page->Model().rowCount();
    const int singles = TMessagesPage::SearchStep * 2 + 100;
    for (int n = 0; n < singles; ++n)
        list.Add(MakeFrame(0x7E8, true, false, {0x02, 0x7E, 0x00}, 3000), 0);
    // The one message of 7E9, last.
    list.Add(MakeFrame(0x7E9, true, false, {0x04, 0x41, 0x0D, 0x33, 0x00}, 3001), 0);
    page->Refresh();
    const int rows = page->Model().rowCount();
    ASSERT_EQ(rows, before + singles + 1);
    page->ShowFind();
    page->FindBar()->Edit()->setText(QStringLiteral("7E9"));
    page->FindNext();
    EXPECT_TRUE(page->IsSearching());
    EXPECT_TRUE(page->FindState().startsWith("Searching... ")) << page->FindState().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->IsSearching(); }, 5000));
    EXPECT_EQ(page->FindState(), QStringLiteral("Row %1").arg(rows));
    EXPECT_EQ(page->Table()->currentIndex().row(), rows - 1);

    // Searching back from it for 7E9 goes round to the row itself, looked at last, while
    // the first rows leave: the page's limit is reached by messages added before the second
    // step. The row found is the same message at its new place.
    page->FindPrevious();
    ASSERT_TRUE(page->IsSearching());
    const int more = TMessagesModel::MaxRows - rows + 10;
    for (int n = 0; n < more; ++n)
        list.Add(MakeFrame(0x7E8, true, false, {0x02, 0x7E, 0x00}, 4000), 0);
    page->Refresh();
    ASSERT_EQ(page->Model().FirstNumber(), 10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->IsSearching(); }, 10000));
    EXPECT_EQ(page->FindState(), QStringLiteral("Row %1").arg(rows - 10));
    EXPECT_EQ(page->Table()->currentIndex().row(), rows - 11);
    EXPECT_EQ(page->Model().Text(rows - 11, TMessagesModel::Addresses), "7E9");
}
