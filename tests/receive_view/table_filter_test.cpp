// The Table page's filter and message names: which rows the list shows, that the receive
// table keeps counting the hidden ones, the filter line with its errors, "Hide this
// identifier" from a row's menu, and names looked up only for the rows painted.
#include "can_frames.h"
#include "paint_recorder.h"
#include "receive/pelmora_table.h"
#include "receive/view/frame_table_view.h"
#include "receive/view/table_tools.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPaintEvent>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace {

// Identifier, length, data, count and period of every row the view shows.
QStringList ShownRows(const TListViewFrameTable& view) {
    QStringList rows;
    for (int index = 0; index < view.RowCount(); ++index) {
        QStringList cells;
        for (int column = 0; column < 5; ++column) {
            cells << view.RowText(index, column);
        }
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// The same for the table's rows that pass `filter`, in the table's order.
QStringList TableRows(const TPelmoraTable& table, const TFrameFilter& filter) {
    QStringList rows;
    for (int index = 0; index < table.GetCount(); ++index) {
        const TPelmoraTableItem& item = *table.GetItem(index);
        if (!filter.Matches(item.Id, item.IsStandard)) {
            continue;
        }
        QStringList cells{TListViewFrameTable::IdText(item)};
        for (int column = 0; column < 4; ++column) {
            cells << TListViewFrameTable::CellText(column, item);
        }
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

void ExpectShowsTheTableFiltered(const TListViewFrameTable& view, const TPelmoraTable& table) {
    EXPECT_EQ(view.Rows().AllRowCount(), table.GetCount());
    EXPECT_EQ(ShownRows(view), TableRows(table, view.Rows().Filter()));
}

QStringList ShownIds(const TListViewFrameTable& view) {
    QStringList ids;
    for (int index = 0; index < view.RowCount(); ++index) {
        ids << view.RowText(index, 0);
    }
    return ids;
}

// A Table page: the filter line above the list.
struct TTablePage {
    TTablePage() {
        auto* rows = new QVBoxLayout(&Page);
        View = new TListViewFrameTable(&Page);
        Tools = new TTablePageTools(*View, &Page);
        rows->addWidget(Tools);
        rows->addWidget(View);
        View->SetTable(&Table);
    }
    ~TTablePage() { View->SetTable(nullptr); }

    TPelmoraTable Table;
    QWidget Page;
    TListViewFrameTable* View = nullptr;
    TTablePageTools* Tools = nullptr;
};

void AddMixedFrames(TPelmoraTable& table) {
    table.AddFrame(MakeFrame(0x100, true, false, {1}, 10));
    table.AddFrame(MakeFrame(0x123, true, false, {2, 3}, 10));
    table.AddFrame(MakeFrame(0x123, true, true, {}, 10)); // a remote row of the same identifier
    table.AddFrame(MakeFrame(0x1F0, true, false, {4}, 10));
    table.AddFrame(MakeFrame(0x200, true, false, {5}, 10));
    table.AddFrame(MakeFrame(0x123, false, false, {6}, 10)); // 29-bit 00000123
    table.AddFrame(MakeFrame(0x18FF50E5, false, false, {7}, 10));
}

} // namespace

TEST(TableFilter, ShowsTheRowsThatPass) {
    struct Case {
        const char* Filter;
        QStringList Ids;
    };
    const Case cases[] = {
        {"", {"100", "123", "123", "00000123", "1F0", "200", "18FF50E5"}},
        {"123", {"123", "123"}}, // the data and the remote row; not the 29-bit one
        {"00000123", {"00000123"}},
        {"100:700", {"100", "123", "123", "1F0"}},
        {"~100:700", {"00000123", "200", "18FF50E5"}},
        {"100:700, ~123", {"100", "1F0"}},
        {"18FF50E5, 200", {"200", "18FF50E5"}},
        {"7FF", {}},
    };
    TTablePage page;
    AddMixedFrames(page.Table);
    for (const Case& c : cases) {
        page.Tools->SetFilterText(QString::fromLatin1(c.Filter));
        EXPECT_EQ(page.Tools->FilterError(), QString()) << c.Filter;
        EXPECT_EQ(ShownIds(*page.View), c.Ids) << c.Filter;
        ExpectShowsTheTableFiltered(*page.View, page.Table);
    }
}

// The hidden rows go on counting; new rows, hidden or shown, land at their places; the
// rows come back with what the table has.
TEST(TableFilter, HiddenRowsAreStillCounted) {
    TTablePage page;
    AddMixedFrames(page.Table);
    page.Tools->SetFilterText(QStringLiteral("~200, ~18FF50E5"));
    ASSERT_EQ(ShownIds(*page.View), (QStringList{"100", "123", "123", "00000123", "1F0"}));
    for (uint32_t n = 1; n <= 5; ++n) {
        page.Table.AddFrame(MakeFrame(0x200, true, false, {9, 9}, 10 + 20 * n));
        page.Table.AddFrame(MakeFrame(0x1F0, true, false, {uint8_t(n)}, 10 + 20 * n));
    }
    page.Table.AddFrame(MakeFrame(0x150, true, false, {1}, 200));       // shown, among the shown
    page.Table.AddFrame(MakeFrame(0x201, true, false, {1}, 200));       // shown, after a hidden row
    page.Table.AddFrame(MakeFrame(0x18FF50E5, false, false, {8}, 200)); // hidden, counted
    ExpectShowsTheTableFiltered(*page.View, page.Table);
    EXPECT_EQ(ShownIds(*page.View),
              (QStringList{"100", "123", "123", "00000123", "150", "1F0", "201"}));
    EXPECT_EQ(page.View->RowText(5, 3), QStringLiteral("6")); // 1F0's count
    EXPECT_EQ(page.Table.GetCount(), 9);

    page.Tools->SetFilterText(QString());
    ExpectShowsTheTableFiltered(*page.View, page.Table);
    const int row200 = static_cast<int>(ShownIds(*page.View).indexOf(QStringLiteral("200")));
    ASSERT_GE(row200, 0);
    EXPECT_EQ(page.View->RowText(row200, 1), QStringLiteral("2"));
    EXPECT_EQ(page.View->RowText(row200, 2), QStringLiteral("09 09"));
    EXPECT_EQ(page.View->RowText(row200, 3), QStringLiteral("6"));
    EXPECT_EQ(page.View->RowText(row200, 4), QStringLiteral("20"));
    const int rowExt = static_cast<int>(ShownIds(*page.View).indexOf(QStringLiteral("18FF50E5")));
    EXPECT_EQ(page.View->RowText(rowExt, 3), QStringLiteral("2"));
}

// The reader thread changes the table while the window thread changes the filter: the view
// ends up showing exactly the table's rows that pass.
TEST(TableFilter, ChangesFromAnotherThreadUnderAChangingFilter) {
    TTablePage page;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        for (uint32_t n = 0; n < 6000; ++n) {
            page.Table.AddFrame(MakeFrame(n % 40 == 0 ? 0x700 - n / 40 : 0x100 + n % 13, n % 3 != 0,
                                          n % 17 == 0, {static_cast<uint8_t>(n), 0x55}, n * 3));
            if (n == 4000) {
                page.Table.Clear();
            }
        }
        done = true;
    });
    const char* const filters[] = {"~100:7F8", "600:700, 105", "", "~0:1, ~00000000:1", "100:780"};
    for (int round = 0; !done; ++round) {
        page.Tools->SetFilterText(QString::fromLatin1(filters[round % 5]));
        for (int turn = 0; turn < 20; ++turn) {
            QCoreApplication::processEvents();
        }
    }
    reader.join();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QCoreApplication::processEvents();
            return page.View->Rows().AllRowCount() == page.Table.GetCount();
        },
        5000));
    QCoreApplication::processEvents();
    ExpectShowsTheTableFiltered(*page.View, page.Table); // the filter the changes came under
    for (const char* filter : filters) {
        page.Tools->SetFilterText(QString::fromLatin1(filter));
        ExpectShowsTheTableFiltered(*page.View, page.Table);
    }
    EXPECT_LT(page.View->RowCount(), page.View->Rows().AllRowCount()); // 100:780 hides some
}

// A new hidden row moves no row shown: a shown row changed in the same batch is repainted.
TEST(TableFilter, AHiddenNewRowLeavesTheShownRowsRepainted) {
    TTablePage page;
    page.Page.resize(400, 300);
    for (uint32_t id = 0x100; id < 0x108; ++id) {
        page.Table.AddFrame(MakeFrame(id, true, false, {1}, 1000));
    }
    page.Tools->SetFilterText(QStringLiteral("~0:1")); // the odd identifiers only
    page.Page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page.Page));
    QCoreApplication::processEvents();
    ASSERT_EQ(ShownIds(*page.View), (QStringList{"101", "103", "105", "107"}));

    TPaintRecorder recorder(page.View->viewport());
    std::thread reader([&] {
        page.Table.AddFrame(MakeFrame(0x102 + 0x10, true, false, {1}, 1100)); // even: hidden
        page.Table.AddFrame(MakeFrame(0x103, true, false, {7, 7}, 1100));
    });
    reader.join();
    const QRect row = page.View->visualRect(page.View->model()->index(1, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.Painted.contains(row.center()); }, 2000));
    EXPECT_EQ(page.View->RowText(1, 2), QStringLiteral("07 07"));
    EXPECT_EQ(page.View->Rows().AllRowCount(), 9);
}

TEST(TableFilter, AnUnreadableTextIsToldAndTheRowsStay) {
    TTablePage page;
    AddMixedFrames(page.Table);
    page.Tools->SetFilterText(QStringLiteral("123"));
    page.Tools->FilterEdit()->setText(QStringLiteral("123, xyz"));
    EXPECT_NE(page.Tools->FilterError(), QString());
    EXPECT_EQ(page.Tools->FilterText(), QStringLiteral("123"));
    EXPECT_EQ(ShownIds(*page.View), (QStringList{"123", "123"}));
    page.Tools->FilterEdit()->setText(QStringLiteral("123, 200"));
    EXPECT_EQ(page.Tools->FilterError(), QString());
    EXPECT_EQ(ShownIds(*page.View), (QStringList{"123", "123", "200"}));
}

// The row's menu, as a right click opens it: the identifier is added to the filter line as
// a hiding term, and its rows go from the list, not from the table.
TEST(TableFilter, HideThisIdentifierFromTheRowsMenu) {
    TTablePage page;
    page.Page.resize(500, 300);
    AddMixedFrames(page.Table);
    page.Tools->SetFilterText(QStringLiteral("100:700, 18FF50E5"));
    page.Page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page.Page));
    ASSERT_EQ(ShownIds(*page.View), (QStringList{"100", "123", "123", "1F0", "18FF50E5"}));

    const auto chooseInRow = [&](int row, const QString& choice) {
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
        const QPoint at = page.View->visualRect(page.View->model()->index(row, 1)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at,
                                page.View->viewport()->mapToGlobal(at));
        QApplication::sendEvent(page.View->viewport(), &event);
        return offered;
    };
    const auto hideRow = [&](int row) {
        return chooseInRow(row, QStringLiteral("Hide this identifier"));
    };
    EXPECT_EQ(hideRow(1), QStringLiteral("Hide this identifier;Changed bits;Show only this "
                                         "identifier;;Add to transmit list;Copy as candump "
                                         "line;"));
    EXPECT_EQ(page.Tools->FilterEdit()->text(), QStringLiteral("100:700, 18FF50E5, ~123"));
    EXPECT_EQ(ShownIds(*page.View), (QStringList{"100", "1F0", "18FF50E5"}));
    hideRow(2);
    EXPECT_EQ(page.Tools->FilterText(), QStringLiteral("100:700, 18FF50E5, ~123, ~18FF50E5"));
    EXPECT_EQ(ShownIds(*page.View), (QStringList{"100", "1F0"}));
    EXPECT_EQ(page.Table.GetCount(), 7);
    ExpectShowsTheTableFiltered(*page.View, page.Table);

    // The row's last frame as a candump line, and the filter that shows only its identifier.
    chooseInRow(1, QStringLiteral("Copy as candump line"));
    EXPECT_TRUE(QApplication::clipboard()->text().contains(QStringLiteral(" can0 1F0#")))
        << QApplication::clipboard()->text().toStdString();
    chooseInRow(1, QStringLiteral("Show only this identifier"));
    EXPECT_EQ(page.Tools->FilterText(), QStringLiteral("1F0"));
    EXPECT_EQ(ShownIds(*page.View), (QStringList{"1F0"}));
}

// Names come from the lookup only for the rows painted: none while frames arrive for a
// hidden page, a page's worth when it is shown; a new lookup repaints the column.
TEST(TableNames, LookedUpOnlyForTheRowsPainted) {
    TTablePage page;
    page.Page.resize(600, 300);
    TFrameTableModel& model = page.View->Rows();
    EXPECT_EQ(model.headerData(TFrameTableModel::SinceColumn, Qt::Horizontal, Qt::DisplayRole),
              QStringLiteral("Since"));
    EXPECT_EQ(model.headerData(TFrameTableModel::NameColumn, Qt::Horizontal, Qt::DisplayRole),
              QStringLiteral("Name"));
    const std::map<uint32_t, std::string> names{{0x123, "Engine"}, {0x1CFF50E5, "Body"}};
    int lookups = 0;
    model.SetNameLookup([&](uint32_t id, bool isStandard) -> std::string_view {
        ++lookups;
        const auto found = names.find(id);
        return found != names.end() && isStandard == (id <= 0x7FF) ? found->second
                                                                   : std::string_view();
    });
    for (uint32_t n = 0; n < 2000; ++n) {
        page.Table.AddFrame(MakeFrame(0x100 + n % 500, true, false, {uint8_t(n)}, n));
    }
    page.Table.AddFrame(MakeFrame(0x1CFF50E5, false, false, {1}, 3000));
    page.Table.AddFrame(MakeFrame(0x123, false, false, {1}, 3000)); // no 29-bit 123
    EXPECT_EQ(lookups, 0);

    page.Tools->SetFilterText(QStringLiteral("123, 1CFF50E5, 00000123"));
    ASSERT_EQ(ShownIds(*page.View), (QStringList{"123", "00000123", "1CFF50E5"}));
    EXPECT_EQ(page.View->RowText(0, TFrameTableModel::NameColumn), QStringLiteral("Engine"));
    EXPECT_EQ(page.View->RowText(1, TFrameTableModel::NameColumn), QString());
    EXPECT_EQ(page.View->RowText(2, TFrameTableModel::NameColumn), QStringLiteral("Body"));

    page.Tools->SetFilterText(QString());
    lookups = 0;
    page.Page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page.Page));
    page.Page.repaint();
    const int pageRows =
        page.View->viewport()->height() / page.View->visualRect(model.index(0, 0)).height() + 1;
    EXPECT_GT(lookups, 0);
    EXPECT_LE(lookups, 2 * pageRows) << "rows on the page " << pageRows;

    TPaintRecorder recorder(page.View->viewport());
    model.SetNameLookup({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.Painted.isEmpty(); }, 2000));
    EXPECT_EQ(page.View->RowText(0, TFrameTableModel::NameColumn), QString());
}
