#include "can_frames.h"
#include "paint_recorder.h"
#include "receive/pelmora_table.h"
#include "receive/view/frame_table_view.h"

#include <QDeadlineTimer>
#include <QPaintEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

QStringList RowTexts(const TListViewFrameTable& view, int index) {
    QStringList texts;
    if (index >= 0 && index < view.RowCount()) {
        for (int column = 0; column < 5; ++column) {
            texts << view.RowText(index, column);
        }
    }
    return texts;
}

// The view must show exactly the table's rows, with their keys.
void ExpectViewMatches(const TListViewFrameTable& view, const TPelmoraTable& table) {
    ASSERT_EQ(view.RowCount(), table.GetCount());
    for (int index = 0; index < table.GetCount(); ++index) {
        const TPelmoraTableItem& item = *table.GetItem(index);
        QStringList expected{TListViewFrameTable::IdText(item)};
        for (int column = 0; column < 4; ++column) {
            expected << TListViewFrameTable::CellText(column, item);
        }
        EXPECT_EQ(RowTexts(view, index), expected) << "row " << index;
        const TPelmoraTableItem* shown = view.Rows().RowAt(index);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(MakeRowKey(shown->Id, shown->IsStandard, shown->IsRequest),
                  MakeRowKey(item.Id, item.IsStandard, item.IsRequest));
    }
}

} // namespace

TEST(FrameTableViewTexts, IdentifierAndCells) {
    struct Case {
        TCanFrame frame;
        QStringList texts; // caption, length, data, count, period
    };
    const Case cases[] = {
        {MakeFrame(0x5, true, false, {}), {"005", "0", "", "1", "0"}},
        {MakeFrame(0x7FF, true, false, {0x0A, 0x00, 0xFF}), {"7FF", "3", "0A 00 FF", "1", "0"}},
        {MakeFrame(0x100, false, false, {0x01}), {"00000100", "1", "01", "1", "0"}},
        {MakeFrame(0x18FF50E5, false, true, {0, 0, 0, 0, 0, 0, 0, 0}),
         {"18FF50E5", "8", "Request", "1", "0"}},
    };
    for (const Case& c : cases) {
        TPelmoraTable table;
        table.AddFrame(c.frame);
        const TPelmoraTableItem& item = *table.GetItem(0);
        QStringList texts{TListViewFrameTable::IdText(item)};
        for (int column = 0; column < 4; ++column) {
            texts << TListViewFrameTable::CellText(column, item);
        }
        EXPECT_EQ(texts, c.texts);
    }
}

TEST(FrameTableViewTexts, RowKeyLayout) {
    EXPECT_EQ(MakeRowKey(0x123, true, false), 0x123u);
    EXPECT_EQ(MakeRowKey(0x123, false, false), 0x80000123u);
    EXPECT_EQ(MakeRowKey(0x123, true, true), 0x40000123u);
    EXPECT_EQ(MakeRowKey(0x1FFFFFFF, false, true), 0xDFFFFFFFu);
}

// On the window thread (a closed channel) every change shows at once.
TEST(FrameTableView, FollowsTheTableOnTheWindowThread) {
    TPelmoraTable table;
    TListViewFrameTable view;
    view.SetTable(&table);

    table.AddFrame(MakeFrame(0x200, true, false, {1, 2}, 1000));
    table.AddFrame(MakeFrame(0x300, true, false, {3}, 1000));
    table.AddFrame(MakeFrame(0x200, true, false, {9, 8}, 1100));
    ExpectViewMatches(view, table);
    EXPECT_EQ(RowTexts(view, 0), (QStringList{"200", "2", "09 08", "2", "100"}));

    // A new first row moves the others down with their cells.
    table.AddFrame(MakeFrame(0x100, true, false, {}, 1200));
    ExpectViewMatches(view, table);
    EXPECT_EQ(RowTexts(view, 1), (QStringList{"200", "2", "09 08", "2", "100"}));

    // Cleared, then rows come back one by one.
    table.Clear();
    EXPECT_EQ(view.RowCount(), 0);
    table.AddFrame(MakeFrame(0x300, true, false, {4}, 1300));
    ExpectViewMatches(view, table);
}

// A frame changes one row: that row is repainted across the page, and nothing else.
TEST(FrameTableView, AChangedRowRepaintsOnlyThatRow) {
    TPelmoraTable table;
    TListViewFrameTable view;
    view.resize(400, 300);
    view.SetTable(&table);
    for (uint32_t id = 0x100; id < 0x108; ++id) {
        table.AddFrame(MakeFrame(id, true, false, {1}, 1000));
    }
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QCoreApplication::processEvents();

    TPaintRecorder recorder(view.viewport());
    table.AddFrame(MakeFrame(0x103, true, false, {2, 3}, 1100));
    const QRect row = view.visualRect(view.model()->index(3, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.Painted.isEmpty(); }, 2000));
    EXPECT_EQ(recorder.Painted.boundingRect(),
              QRect(0, row.top(), view.viewport()->width(), row.height()));
    EXPECT_EQ(RowTexts(view, 3), (QStringList{"103", "2", "02 03", "2", "100"}));
}

// The paint events of a widget whose region meets `rect`.
class TPaintCounter : public QObject {
public:
    TPaintCounter(QWidget* widget, const QRect& rect) : Rect(rect) {
        widget->installEventFilter(this);
    }
    int Count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint &&
            static_cast<QPaintEvent*>(event)->region().intersects(Rect)) {
            ++Count;
        }
        return false;
    }

private:
    QRect Rect;
};

// A row whose frames come far faster than the screen changes is repainted once per frame of
// the screen, however many frames it had in between: thousands of changes handed over from
// the reader thread in one frame paint the row once, and the time-driven repaint of its
// fading highlight adds no second paint while the row keeps changing.
TEST(FrameTableView, AFastRowIsRepaintedOncePerScreenFrame) {
    TPelmoraTable table;
    TListViewFrameTable view;
    uint32_t now = 1000;
    view.Rows().SetClock([&] { return now; });
    view.resize(400, 300);
    view.SetTable(&table);
    for (uint32_t id = 0x100; id < 0x108; ++id) {
        table.AddFrame(MakeFrame(id, true, false, {1}, 1000));
    }
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QCoreApplication::processEvents();
    const QRect row = view.visualRect(view.model()->index(3, 0));
    TPaintCounter paints(view.viewport(), row);

    constexpr int Frames = 5000;
    std::thread reader([&] {
        for (int n = 0; n < Frames; ++n) {
            table.AddFrame(MakeFrame(0x103, true, false,
                                     {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)},
                                     static_cast<uint32_t>(1000 + n / 10)));
        }
    });
    reader.join();
    // Until the last change is shown, then once more round the event loop.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view.RowText(3, 3) == QString::number(Frames + 1); }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(paints.Count, 1);

    // The time-driven repaint leaves a row that its batches repaint (it had frames since
    // the last such repaint); once the row is quiet, it paints the fading highlight, once
    // a frame.
    now = 1000 + Frames / 10 + 100;
    view.RepaintTimedRows();
    QCoreApplication::processEvents();
    EXPECT_EQ(paints.Count, 1);
    now += TListViewFrameTable::TimeRepaintMs;
    view.RepaintTimedRows();
    view.RepaintTimedRows();
    QCoreApplication::processEvents();
    EXPECT_EQ(paints.Count, 2);
}

TEST(FrameTableView, BindingAnotherTableAndRebuilding) {
    TPelmoraTable first;
    TPelmoraTable second;
    first.AddFrame(MakeFrame(0x10, true, false, {1}));
    first.AddFrame(MakeFrame(0x20, true, false, {2}));
    second.AddFrame(MakeFrame(0x99, false, true, {}));

    TListViewFrameTable view;
    view.SetTable(&first);
    first.Refresh();
    ExpectViewMatches(view, first);

    view.SetTable(&second);
    EXPECT_EQ(view.Table(), &second);
    // The old table no longer reaches the view.
    first.AddFrame(MakeFrame(0x05, true, false, {7}));
    EXPECT_EQ(view.RowCount(), 2);
    // Before the rebuild: an update for a row that carries another key, or for a position
    // without a row, changes nothing.
    const QStringList before = RowTexts(view, 0);
    second.AddFrame(MakeFrame(0x99, false, true, {}));
    EXPECT_EQ(RowTexts(view, 0), before);
    EXPECT_EQ(view.RowCount(), 2);

    second.Refresh();
    ExpectViewMatches(view, second);

    // Detached, the rows stay until the next rebuild or clear.
    view.SetTable(nullptr);
    second.AddFrame(MakeFrame(0x01, true, false, {}));
    EXPECT_EQ(view.RowCount(), 1);
}

// While the channel is open the reader thread changes the table; the view gets every change
// on the window thread, in order, and ends up showing exactly the table.
TEST(FrameTableView, ChangesFromAnotherThreadArriveInOrder) {
    TPelmoraTable table;
    TListViewFrameTable view;
    view.SetTable(&table);

    std::atomic<bool> done{false};
    std::thread reader([&] {
        for (uint32_t n = 0; n < 4000; ++n) {
            // Descending new identifiers insert at the top; the rest update existing rows.
            table.AddFrame(MakeFrame(n % 50 == 0 ? 0x700 - n / 50 : 0x100 + n % 7, n % 3 != 0,
                                     n % 11 == 0, {static_cast<uint8_t>(n), 0x55}, n * 3));
            if (n == 2500) {
                table.Clear(); // as the reader does for a requested clear
            }
        }
        done = true;
    });
    while (!done) {
        QCoreApplication::processEvents();
    }
    reader.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.RowCount() == table.GetCount(); }, 5000));
    QCoreApplication::processEvents();
    ExpectViewMatches(view, table);
}

// SetTable on the window thread while the reader thread feeds the table being replaced.
TEST(FrameTableView, RebindingWhileAnotherThreadFeedsTheTable) {
    TPelmoraTable busy;
    TPelmoraTable quiet;
    quiet.AddFrame(MakeFrame(0x42, true, false, {4, 2}));
    TListViewFrameTable view;

    std::atomic<bool> stop{false};
    std::thread reader([&] {
        for (uint32_t n = 0; !stop; ++n) {
            busy.AddFrame(MakeFrame(n % 300, true, false, {static_cast<uint8_t>(n)}, n));
        }
    });
    for (int round = 0; round < 200; ++round) {
        view.SetTable(round % 2 == 0 ? &busy : &quiet);
        QCoreApplication::processEvents();
    }
    view.SetTable(&quiet);
    stop = true;
    reader.join();
    quiet.Refresh();
    QCoreApplication::processEvents();
    ExpectViewMatches(view, quiet);
}

// A flood of new rows from another thread is applied in slices: the window thread gets
// turns of its event loop before the last row is in, and the rows end up in the table's
// order at the table's positions.
TEST(FrameTableView, AFloodOfNewRowsIsAppliedInSlices) {
    constexpr int Rows = 50000;
    TPelmoraTable table;
    TListViewFrameTable view;
    view.SetTable(&table);
    std::thread reader([&] {
        for (uint32_t n = 0; n < Rows; ++n) {
            // Scattered identifiers: each new row lands somewhere in the middle.
            table.AddFrame(MakeFrame((n * 2654435761u) & 0x1FFFFFFFu, false, false,
                                     {static_cast<uint8_t>(n)}, n));
        }
    });
    reader.join();
    // One pass of the event loop at a time (qWaitFor would run it for longer).
    QDeadlineTimer deadline(5000);
    while (view.RowCount() == 0 && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
    }
    ASSERT_GT(view.RowCount(), 0);
    EXPECT_LT(view.RowCount(), Rows); // one slice cannot hold them all
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.RowCount() == Rows; }, 20000));
    ExpectViewMatches(view, table);
}
