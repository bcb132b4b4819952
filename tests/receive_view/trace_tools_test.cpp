// The Trace page's tools over a trace view: the filter, find, the time forms, OUT lines'
// colour and zoom.
#include "receive/trace_list.h"
#include "receive/view/trace_tools.h"
#include "receive/view/trace_view.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

TCanFrame Frame(uint32_t id, uint32_t tick, bool standard = true) {
    TCanFrame frame;
    frame.Id = id;
    frame.IsStandard = standard;
    frame.Dlc = 2;
    frame.Data[0] = static_cast<uint8_t>(id);
    frame.Data[1] = 0xAB;
    frame.TimeStamp = tick;
    return frame;
}

class TraceToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // 0: 100, 1: 200, 2: 123, 3: 100, ... ticks 10 ms apart, every third one sent.
        const uint32_t ids[] = {0x100, 0x200, 0x123};
        for (uint32_t n = 0; n < 30; ++n) {
            list.Add(Frame(ids[n % 3], 1000 + 10 * n), n % 5 == 4 ? 1 : 0);
        }
        auto* layout = new QVBoxLayout(&page);
        view = new TTraceView(&page);
        tools = new TTracePageTools(*view, &page);
        layout->addWidget(tools);
        layout->addWidget(view);
        view->TraceModel().SetTraceList(&list);
        view->TraceModel().ShowUpTo(list.GetCount());
        page.resize(700, 400);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    }

    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (int row = 0; row < view->TraceModel().ShownCount(); ++row) {
            lines.push_back(view->TraceModel().LineAt(row).toStdString());
        }
        return lines;
    }

    bool Find(const char* text, int kind, bool forward) {
        tools->FindEdit()->setText(QString::fromLatin1(text));
        tools->FindKindCombo()->setCurrentIndex(kind);
        QSignalSpy finished(tools, &TTracePageTools::SearchFinished);
        forward ? tools->FindNext() : tools->FindPrevious();
        EXPECT_TRUE(finished.count() == 1 || finished.wait(3000));
        return finished.count() == 1 && finished.at(0).at(0).toBool();
    }
    int64_t CurrentEntry() const {
        return view->TraceModel().EntryOfRow(view->currentIndex().row());
    }

    QWidget page;
    TPelmoraTraceList list;
    TTraceView* view = nullptr;
    TTracePageTools* tools = nullptr;
};

} // namespace

TEST_F(TraceToolsTest, FilterShowsASubsetAndNewEntriesFollowIt) {
    TTraceModel& model = view->TraceModel();
    QSignalSpy applied(tools, &TTracePageTools::FilterApplied);
    tools->SetFilterText(QStringLiteral("~200"));
    EXPECT_EQ(applied.count(), 1);
    EXPECT_EQ(model.ShownCount(), 20);
    EXPECT_EQ(model.ScannedEnd(), 30);
    EXPECT_EQ(model.EntryOfRow(1), 2);
    EXPECT_EQ(model.RowOfEntry(1), -1);
    EXPECT_EQ(model.RowOfEntry(3), 2);
    for (const std::string& line : Lines()) {
        EXPECT_EQ(line.find("id: 200"), std::string::npos) << line;
    }
    EXPECT_EQ(Lines()[1], list.GetItem(2)->FormatLine());

    // What arrives next is filtered as it is shown; the list keeps every entry.
    list.Add(Frame(0x200, 5000), 0);
    list.Add(Frame(0x100, 5010), 0);
    EXPECT_EQ(model.ShowUpTo(list.GetCount()), 1);
    EXPECT_EQ(list.GetCount(), 32);
    EXPECT_EQ(model.EntryOfRow(model.ShownCount() - 1), 31);

    // A text that does not parse keeps the rows and says why.
    tools->FilterEdit()->setText(QStringLiteral("~20G"));
    EXPECT_FALSE(tools->FilterError().isEmpty());
    EXPECT_EQ(model.ShownCount(), 21);
    EXPECT_EQ(tools->FilterText(), QStringLiteral("~200"));

    // Hide this identifier adds to the filter; an empty filter shows every entry again.
    tools->SetFilterText(QStringLiteral("100, 123"));
    EXPECT_EQ(model.ShownCount(), 21);
    tools->HideIdentifier(0x123, true);
    EXPECT_EQ(tools->FilterEdit()->text(), QStringLiteral("100, 123, ~123"));
    EXPECT_EQ(model.ShownCount(), 11);
    tools->SetFilterText(QString());
    EXPECT_EQ(model.ShownCount(), 32);
    EXPECT_FALSE(model.IsFiltered());

    // Copying filtered rows copies the lines shown.
    tools->SetFilterText(QStringLiteral("123"));
    view->selectionModel()->select(QItemSelection(model.index(0), model.index(1)),
                                   QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(view->SelectedText().toStdString(),
              list.GetItem(2)->FormatLine() + "\n" + list.GetItem(5)->FormatLine() + "\n");
}

TEST_F(TraceToolsTest, FindNextPreviousByIdentifierAndDataAmongTheRowsShown) {
    tools->ShowFind();
    EXPECT_TRUE(tools->FindBar()->isVisible());
    ASSERT_TRUE(Find("123", 0, true));
    EXPECT_EQ(CurrentEntry(), 2);
    ASSERT_TRUE(Find("123", 0, true));
    EXPECT_EQ(CurrentEntry(), 5);
    ASSERT_TRUE(Find("123", 0, false));
    EXPECT_EQ(CurrentEntry(), 2);
    ASSERT_TRUE(Find("123", 0, false)); // wraps round to the last one
    EXPECT_EQ(CurrentEntry(), 29);
    EXPECT_TRUE(view->selectionModel()->isSelected(view->currentIndex()));

    ASSERT_TRUE(Find("00 ab", 1, true)); // data 00 AB: identifier 100 or 200
    EXPECT_EQ(CurrentEntry(), 0);
    tools->SetFilterText(QStringLiteral("~100"));
    ASSERT_TRUE(Find("00 AB", 1, true)); // hidden entries are not found
    EXPECT_EQ(CurrentEntry(), 1);

    EXPECT_FALSE(Find("7FF", 0, true));
    EXPECT_EQ(tools->FindState(), QStringLiteral("Not found"));
    tools->FindEdit()->setText(QStringLiteral("0x12"));
    tools->FindNext();
    EXPECT_EQ(tools->FindState().toStdString(),
              "\"0x12\": the identifier must be 1 to 8 hexadecimal digits");
}

TEST_F(TraceToolsTest, FindInStepsShowsProgressOverManyEntries) {
    TCanFrame frame = Frame(0x100, 0);
    for (int n = 0; n < 3 * TTracePageTools::SearchBudget; ++n) {
        list.Add(frame, 0);
    }
    list.Add(Frame(0x7FF, 1), 0);
    view->TraceModel().ShowUpTo(list.GetCount());
    tools->FindEdit()->setText(QStringLiteral("7FF"));
    QSignalSpy finished(tools, &TTracePageTools::SearchFinished);
    tools->FindNext();
    EXPECT_TRUE(tools->IsSearching());
    EXPECT_TRUE(tools->FindState().startsWith(QStringLiteral("Searching... ")));
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_EQ(CurrentEntry(), list.GetCount() - 1);
}

TEST_F(TraceToolsTest, TimeFormsChangeTheShownAndCopiedLine) {
    TTraceModel& model = view->TraceModel();
    model.SetClock({900, 0});
    const std::string tick = list.GetItem(3)->FormatLine(); // 100 at tick 1030
    EXPECT_EQ(model.LineAt(3).toStdString(), tick);
    struct {
        int Index;
        std::string Line;
    } forms[] = {
        {1, "IN  t: 0.130  id: 100  l: 2  data: 00 AB "},
        {3, "IN  dt: 0.030  id: 100  l: 2  data: 00 AB "},
    };
    for (const auto& form : forms) {
        tools->TimeCombo()->setCurrentIndex(form.Index);
        EXPECT_EQ(model.LineAt(3).toStdString(), form.Line);
        view->selectionModel()->select(model.index(3), QItemSelectionModel::ClearAndSelect);
        EXPECT_EQ(view->SelectedText().toStdString(), form.Line + "\n");
    }
    EXPECT_EQ(model.LineAt(0).toStdString(), "IN  dt: -  id: 100  l: 2  data: 00 AB ");
    tools->TimeCombo()->setCurrentIndex(2);
    EXPECT_NE(model.LineAt(3).indexOf(QStringLiteral("time: ")), -1);
    tools->TimeCombo()->setCurrentIndex(0);
    EXPECT_EQ(model.LineAt(3).toStdString(), tick);
}

TEST_F(TraceToolsTest, OutLinesAreBlueAndCtrlPlusMinusZoom) {
    // Row 4 is sent, row 3 received: only row 4 has the OUT colour.
    const QImage image = view->viewport()->grab().toImage();
    const int height = view->RowHeight();
    auto hasColour = [&](int row, const QColor& colour) {
        for (int y = row * height; y < (row + 1) * height; ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelColor(x, y) == colour) {
                    return true;
                }
            }
        }
        return false;
    };
    EXPECT_TRUE(hasColour(4, view->OutColor()));
    EXPECT_FALSE(hasColour(3, view->OutColor()));

    const int size = view->font().pointSize();
    ASSERT_GT(size, 0);
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Plus, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(view->font().pointSize(), size + 2);
    QTest::keyClick(view, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(view->font().pointSize(), size + 1);
    QTest::keyClick(view, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(view->font().pointSize(), size);
    for (int n = 0; n < 100; ++n) {
        view->Zoom(-1);
    }
    EXPECT_EQ(view->font().pointSize(), 6);
}
