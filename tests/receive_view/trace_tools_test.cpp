// The Trace page's tools over a trace view: the filter, find, the time forms, OUT lines'
// colour and zoom.
#include "receive/trace_list.h"
#include "receive/view/frame_details_pane.h"
#include "receive/view/trace_tools.h"
#include "receive/view/trace_view.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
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
    // Opens the row menu of `row` as the right button does and chooses `choice`; gives the
    // menu's items, separated by ";".
    QString ChooseFromRowMenu(int row, const QString& choice) {
        QString offered;
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) {
                return;
            }
            for (QAction* action : menu->actions()) {
                offered += action->text() + QLatin1Char(';');
                if (action->text() == choice) {
                    menu->setActiveAction(action);
                }
            }
            QTest::keyClick(menu, Qt::Key_Return);
        });
        const QPoint at = view->visualRect(view->TraceModel().index(row)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &event);
        return offered;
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
        {1, "IN  t: 0.130000  id: 100  l: 2  data: 00 AB "},
        {4, "IN  d: 0.010000  id: 100  l: 2  data: 00 AB "},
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

// "Set time zero here" in a row's menu shows every line's time relative to that row, to the
// microsecond, and the delta to the line above follows the lines shown under a filter.
TEST_F(TraceToolsTest, TimeZeroFromTheRowMenuAndTheDeltaToTheLineAbove) {
    TTraceModel& model = view->TraceModel();
    TCanFrame fine = Frame(0x100, 1300);
    fine.TickUs = 7;
    list.Add(fine, 0);
    model.ShowUpTo(list.GetCount());
    EXPECT_EQ(ChooseFromRowMenu(3, QStringLiteral("Set time zero here")),
              QStringLiteral("Hide this identifier;Show only this identifier;Copy;Set time zero "
                             "here;;Add to transmit list;Copy as candump line;"));
    EXPECT_EQ(tools->TimeCombo()->currentText(), QStringLiteral("Since marked line"));
    EXPECT_EQ(model.LineAt(3).toStdString(), "IN  rt: 0.000000  id: 100  l: 2  data: 00 AB ");
    EXPECT_EQ(model.LineAt(0).toStdString(), "IN  rt: -0.030000  id: 100  l: 2  data: 00 AB ");
    EXPECT_EQ(model.LineAt(30).toStdString(), "IN  rt: 0.270007  id: 100  l: 2  data: 00 AB ");

    tools->TimeCombo()->setCurrentIndex(4);
    EXPECT_EQ(model.LineAt(0).toStdString(), "IN  d: -  id: 100  l: 2  data: 00 AB ");
    EXPECT_EQ(model.LineAt(30).toStdString(), "IN  d: 0.010007  id: 100  l: 2  data: 00 AB ");
    tools->SetFilterText(QStringLiteral("100"));
    EXPECT_EQ(model.LineAt(1).toStdString(), "IN  d: 0.030000  id: 100  l: 2  data: 00 AB ");

    // A cleared page has no mark.
    tools->TimeCombo()->setCurrentIndex(TTracePageTools::SinceMarkIndex);
    model.Clear();
    EXPECT_FALSE(model.HasTimeMark());
}

// The row menu's frame actions: several selected rows copy as candump lines, the row's
// frame goes to the transmit list or is sent (offered only while the channel is open), and
// "Show only this identifier" makes the filter that identifier.
TEST_F(TraceToolsTest, RowMenuCopiesAddsSendsAndFilters) {
    TTraceModel& model = view->TraceModel();
    TCanFrame stamped = Frame(0x18FF50E5, 1300, false);
    stamped.WallUs = 1709301807123457;
    list.Add(stamped, 0);
    model.ShowUpTo(list.GetCount());
    view->selectionModel()->select(model.index(30), QItemSelectionModel::ClearAndSelect);
    view->selectionModel()->select(model.index(2), QItemSelectionModel::Select);
    ChooseFromRowMenu(30, QStringLiteral("Copy as candump lines"));
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
              "(1709301807.123457) can0 18FF50E5#E5AB\n(0.000000) can0 123#23AB\n");

    QSignalSpy added(&tools->RowActions(), &TRowActions::AddToTransmitList);
    QSignalSpy sent(&tools->RowActions(), &TRowActions::SendNow);
    EXPECT_EQ(ChooseFromRowMenu(1, QStringLiteral("Add to transmit list")).count("Send now"), 0);
    ASSERT_EQ(added.count(), 1);
    const TCanFrame frame = added.at(0).at(0).value<TCanFrame>();
    EXPECT_EQ(frame.Id, 0x200u);
    EXPECT_EQ(frame.Dlc, 2);
    EXPECT_EQ(frame.Data[1], 0xAB);
    tools->RowActions().CanSendNow = [] { return true; };
    ChooseFromRowMenu(1, QStringLiteral("Send now"));
    ASSERT_EQ(sent.count(), 1);
    EXPECT_EQ(sent.at(0).at(0).value<TCanFrame>().Id, 0x200u);

    ChooseFromRowMenu(1, QStringLiteral("Show only this identifier"));
    EXPECT_EQ(tools->FilterText(), QStringLiteral("200"));
    EXPECT_EQ(model.ShownCount(), 10);
}

// The details pane follows the current line as the arrow keys move it, with the time forms
// side by side and the message the window describes.
TEST_F(TraceToolsTest, DetailsPaneFollowsTheCurrentLineWithTheKeyboard) {
    TFrameDetailsPane pane(&page);
    pane.DescribeMessage = [](const TCanFrame& frame) {
        return frame.Id == 0x200 ? std::string("DBC:   Second") : std::string();
    };
    pane.Follow(*view);
    view->setFocus();
    view->setCurrentIndex(view->TraceModel().index(5));
    view->setCurrentIndex(view->TraceModel().index(0));
    EXPECT_TRUE(pane.toPlainText().startsWith(QStringLiteral("ID:    100 hex = 256 dec")))
        << pane.toPlainText().toStdString();
    QTest::keyClick(view, Qt::Key_Down);
    const QString second = pane.toPlainText();
    EXPECT_TRUE(second.startsWith(QStringLiteral("ID:    200 hex = 512 dec")))
        << second.toStdString();
    EXPECT_TRUE(second.contains(QStringLiteral("time:  ts: 1010   t: ")));
    EXPECT_TRUE(second.contains(QStringLiteral("d: 0.010000")));
    EXPECT_TRUE(second.endsWith(QStringLiteral("\nDBC:   Second")));
    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_TRUE(pane.toPlainText().startsWith(QStringLiteral("ID:    123 hex = 291 dec")));
    EXPECT_TRUE(pane.toPlainText().contains(QStringLiteral("bin:   00100011 10101011")));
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

namespace {

std::vector<int64_t> EntriesOfRows(const TTraceModel& model) {
    std::vector<int64_t> entries;
    for (int row = 0; row < model.ShownCount(); ++row) {
        entries.push_back(model.EntryOfRow(row));
    }
    return entries;
}

// Entry n has identifier 100 when n is even, 200 when odd.
void AddAlternating(TPelmoraTraceList& list, int count) {
    for (int k = 0; k < count; ++k) {
        const int64_t number = list.Span().End();
        list.Add(Frame(number % 2 == 0 ? 0x100 : 0x200, static_cast<uint32_t>(number)), 0);
    }
}

// What the window's update does.
void Update(TTraceModel& model, const TPelmoraTraceList& list) {
    const TPelmoraTraceList::TSpan span = list.Span();
    model.DropFront(span.Dropped);
    model.ShowUpTo(span.End());
}

} // namespace

// A filtered page over a list at its limit: the rows of dropped entries leave the top, the
// others keep their entries, and entries dropped before the page looked at them never
// become rows. A Clear numbers afresh and keeps the filter.
TEST(TraceModelDropsTest, FilteredRowsFollowTheFrontOfTheList) {
    TPelmoraTraceList list(10);
    TTraceModel model;
    model.SetTraceList(&list);
    TFrameFilter filter;
    ASSERT_TRUE(filter.Parse("100"));
    model.SetFilter(filter);
    AddAlternating(list, 10);
    Update(model, list);
    EXPECT_EQ(EntriesOfRows(model), (std::vector<int64_t>{0, 2, 4, 6, 8}));

    AddAlternating(list, 5); // 10 .. 14, entries 0 .. 4 dropped
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    EXPECT_EQ(model.DropFront(list.DroppedCount()), 3);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(1).toInt(), 0);
    EXPECT_EQ(removed.at(0).at(2).toInt(), 2);
    EXPECT_EQ(EntriesOfRows(model), (std::vector<int64_t>{6, 8}));
    EXPECT_EQ(model.RowOfEntry(4), -1);
    EXPECT_EQ(model.RowOfEntry(8), 1);
    EXPECT_EQ(model.ShowUpTo(list.Span().End()), 3);
    EXPECT_EQ(EntriesOfRows(model), (std::vector<int64_t>{6, 8, 10, 12, 14}));
    EXPECT_EQ(model.LineAt(0).toStdString(), list.GetItem(6)->FormatLine());

    // Twenty more before the page looks again: 15 .. 24 went unseen, and rows come only from
    // the entries kept, whichever of the two steps comes first.
    AddAlternating(list, 20);
    EXPECT_EQ(model.ShowUpTo(list.Span().End()), 5);
    EXPECT_EQ(model.DropFront(list.DroppedCount()), 5);
    EXPECT_EQ(EntriesOfRows(model), (std::vector<int64_t>{26, 28, 30, 32, 34}));
    EXPECT_EQ(model.FirstNumber(), 25);
    // The rows the model gives for painting are those whose entries the list still holds.
    AddAlternating(list, 4); // 35 .. 38: 25 .. 28 dropped, the page not updated
    std::vector<TTraceModel::TRowItem> items;
    model.ItemsOfRows(0, model.ShownCount(), items);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].Row, 2);
    EXPECT_EQ(items[0].Number, 30);
    EXPECT_EQ(items[0].Item.TimeStamp, 30u);
    EXPECT_TRUE(model.LineAt(0).isEmpty());

    // A new filter starts from the oldest entry kept.
    ASSERT_TRUE(filter.Parse("200"));
    model.SetFilter(filter);
    Update(model, list);
    EXPECT_EQ(EntriesOfRows(model), (std::vector<int64_t>{29, 31, 33, 35, 37}));

    list.Clear();
    model.Clear();
    EXPECT_EQ(model.FirstNumber(), 0);
    AddAlternating(list, 4);
    Update(model, list);
    EXPECT_TRUE(model.IsFiltered());
    EXPECT_EQ(EntriesOfRows(model), (std::vector<int64_t>{1, 3}));
}

// The delta form after drops and after a renumbering: deltas are of the entries under their
// numbers now, never of the entries that had those numbers before a Clear.
TEST(TraceModelDropsTest, DeltasAfterDropsAndRenumbering) {
    TPelmoraTraceList list(4);
    TTraceModel model;
    model.SetTraceList(&list);
    model.SetTimeMode(TTraceTimeMode::DeltaPerId);
    list.Add(Frame(0x100, 1000), 0); // 0
    list.Add(Frame(0x100, 1010), 0); // 1
    Update(model, list);
    EXPECT_NE(model.LineAt(1).indexOf(QStringLiteral("dt: 0.010")), -1)
        << model.LineAt(1).toStdString();

    list.Add(Frame(0x200, 1020), 0); // 2
    list.Add(Frame(0x300, 1030), 0); // 3
    list.Add(Frame(0x300, 1042), 0); // 4: entry 0 dropped
    list.Add(Frame(0x100, 1050), 0); // 5: entry 1 dropped, the 100 before it gone
    Update(model, list);
    ASSERT_EQ(model.FirstNumber(), 2);
    const std::vector<std::string> expected = {"dt: ?", "dt: ?", "dt: 0.012", "dt: ?"};
    ASSERT_EQ(model.ShownCount(), 4);
    for (int row = 0; row < 4; ++row) {
        EXPECT_NE(model.LineAt(row).indexOf(QString::fromStdString(expected[row])), -1)
            << row << ": " << model.LineAt(row).toStdString();
    }

    // Opening a channel numbers the entries kept afresh; the page is cleared with it.
    list.RemoveFirst(2); // entries 4, 5 are now 0, 1
    model.Clear();
    list.Add(Frame(0x300, 1100), 0); // 2
    Update(model, list);
    EXPECT_NE(model.LineAt(0).indexOf(QStringLiteral("dt: -")), -1)
        << model.LineAt(0).toStdString();
    EXPECT_NE(model.LineAt(2).indexOf(QStringLiteral("dt: 0.058")), -1)
        << model.LineAt(2).toStdString();
}

// Find on a page over a list at its limit: entries dropped are not found even while the page
// still shows their rows, a found entry is the row shown for it, and a Clear ends a search.
TEST(TraceModelDropsTest, FindAfterDrops) {
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* view = new TTraceView(&page);
    auto* tools = new TTracePageTools(*view, &page);
    layout->addWidget(tools);
    layout->addWidget(view);
    TPelmoraTraceList list(50);
    TTraceModel& model = view->TraceModel();
    model.SetTraceList(&list);
    auto add = [&list](int count, int64_t matchAt) {
        for (int k = 0; k < count; ++k) {
            const int64_t number = list.Span().End();
            list.Add(Frame(number == matchAt ? 0x7AB : 0x100, 0), 0);
        }
    };
    auto find = [&](bool forward) {
        QSignalSpy finished(tools, &TTracePageTools::SearchFinished);
        forward ? tools->FindNext() : tools->FindPrevious();
        EXPECT_TRUE(finished.count() == 1 || finished.wait(3000));
        return finished.count() == 1 && finished.at(0).at(0).toBool();
    };
    tools->FindEdit()->setText(QStringLiteral("7AB"));
    add(50, 10);
    Update(model, list);
    add(50, 80); // 0 .. 49 dropped; the page still shows their rows
    EXPECT_FALSE(find(true));
    EXPECT_EQ(tools->FindState(), QStringLiteral("Not found"));

    Update(model, list);
    ASSERT_TRUE(find(true));
    EXPECT_EQ(model.EntryOfRow(view->currentIndex().row()), 80);
    EXPECT_EQ(view->currentIndex().row(), 30);

    // Filtered, after more drops: the row of the found entry.
    tools->SetFilterText(QStringLiteral("~100"));
    add(20, 110); // 100 .. 119
    Update(model, list);
    ASSERT_EQ(EntriesOfRows(model), (std::vector<int64_t>{80, 110}));
    ASSERT_TRUE(find(true)); // no current row after the new filter: the first one
    EXPECT_EQ(view->currentIndex().row(), 0);
    ASSERT_TRUE(find(true));
    EXPECT_EQ(view->currentIndex().row(), 1);
    add(41, -1); // 120 .. 160: both dropped
    Update(model, list);
    EXPECT_EQ(model.ShownCount(), 0);
    EXPECT_FALSE(find(false));

    // A search under way when the page is cleared ends without a result.
    tools->SetFilterText(QString());
    list.SetLimit(TTracePageTools::SearchBudget * 2);
    add(TTracePageTools::SearchBudget + 10, -1);
    Update(model, list);
    tools->FindNext();
    ASSERT_TRUE(tools->IsSearching());
    QSignalSpy finished(tools, &TTracePageTools::SearchFinished);
    list.Clear();
    model.Clear();
    EXPECT_FALSE(tools->IsSearching());
    QTest::qWait(50);
    EXPECT_EQ(finished.count(), 0);
}
