#include "receive/trace_list.h"
#include "receive/view/trace_view.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TCanFrame OneByteFrame(uint32_t id, uint32_t tick) {
    TCanFrame frame;
    frame.Id = id;
    frame.IsStandard = true;
    frame.Dlc = 1;
    frame.Data[0] = static_cast<uint8_t>(id);
    frame.TimeStamp = tick;
    return frame;
}

std::string Line(const TPelmoraTraceList& list, int64_t index) {
    return list.GetItem(index)->FormatLine();
}

class TraceViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (uint32_t n = 0; n < 100; ++n) {
            list.Add(OneByteFrame(n, 1000 + n), n % 2);
        }
        view.TraceModel().SetTraceList(&list);
        view.resize(500, 200);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    TPelmoraTraceList list;
    TTraceView view;
};

} // namespace

TEST_F(TraceViewTest, ShowsNewEntriesInOneInsertionAndFormatsRowsFromTheList) {
    TTraceModel& model = view.TraceModel();
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.ShowUpTo(list.GetCount()), 100);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(model.rowCount(), 100);
    EXPECT_EQ(model.ShowUpTo(100), 0);
    EXPECT_EQ(model.ShowUpTo(50), 0);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(model.data(model.index(7), Qt::DisplayRole).toString().toStdString(), Line(list, 7));
    EXPECT_TRUE(model.LineAt(100).isEmpty());

    model.Clear();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.ShowUpTo(3), 3);
    EXPECT_EQ(model.LineAt(0).toStdString(), Line(list, 0));
}

TEST_F(TraceViewTest, ScrollsToTheLastRowAndClicksSelectTheRowUnderThePointer) {
    view.TraceModel().ShowUpTo(list.GetCount());
    view.scrollToBottom();
    const int first = view.FirstVisibleRow();
    EXPECT_GT(first, 0);
    EXPECT_EQ(first + view.VisibleRowCount(), 100); // the last row is the last one shown

    // A click on the third visible row, then a shift-click two rows further down.
    const int height = view.RowHeight();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(20, 2 * height + height / 2));
    EXPECT_EQ(view.currentIndex().row(), first + 2);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      QPoint(20, 4 * height + height / 2));
    EXPECT_EQ(view.selectionModel()->selectedRows().size(), 3);

    // Ctrl+C puts those lines on the clipboard, one per line.
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    const std::string expected =
        Line(list, first + 2) + "\n" + Line(list, first + 3) + "\n" + Line(list, first + 4) + "\n";
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), expected);
}

TEST_F(TraceViewTest, CopyingSeveralRangesKeepsRowOrder) {
    view.TraceModel().ShowUpTo(list.GetCount());
    QItemSelection selection;
    selection.select(view.model()->index(90, 0), view.model()->index(91, 0));
    selection.select(view.model()->index(5, 0), view.model()->index(5, 0));
    view.selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(view.SelectedText().toStdString(),
              Line(list, 5) + "\n" + Line(list, 90) + "\n" + Line(list, 91) + "\n");

    // Select all of a large page: one range, copied in batches.
    for (uint32_t n = 0; n < 10000; ++n) {
        list.Add(OneByteFrame(n, n), 0);
    }
    view.TraceModel().ShowUpTo(list.GetCount());
    view.selectAll();
    EXPECT_EQ(view.SelectedText().count(QLatin1Char('\n')), list.GetCount());
}

// A list at its limit drops its oldest entries: their rows leave the top in one removal, the
// rows below keep their lines, their selection and their place on the page.
TEST_F(TraceViewTest, RowsOfDroppedEntriesLeaveTheTopAndTheOthersStayInPlace) {
    TTraceModel& model = view.TraceModel();
    ASSERT_EQ(model.ShowUpTo(list.Span().End()), 100);
    view.verticalScrollBar()->setValue(40);
    ASSERT_EQ(view.FirstVisibleRow(), 40);
    view.selectionModel()->select(QItemSelection(model.index(50), model.index(52)),
                                  QItemSelectionModel::Select);

    list.SetLimit(100);
    for (uint32_t n = 100; n < 130; ++n) {
        list.Add(OneByteFrame(n, 1000 + n), 0);
    }
    ASSERT_EQ(list.DroppedCount(), 30);
    // Before the page learns of it, rows of dropped entries show nothing and the others
    // still their own entry, also when painted.
    EXPECT_TRUE(model.LineAt(0).isEmpty());
    EXPECT_EQ(model.LineAt(30).toStdString(), Line(list, 30));
    view.grab();

    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    EXPECT_EQ(model.DropFront(list.DroppedCount()), 30);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(1).toInt(), 0);
    EXPECT_EQ(removed.at(0).at(2).toInt(), 29);
    EXPECT_EQ(model.FirstNumber(), 30);
    EXPECT_EQ(model.rowCount(), 70);
    EXPECT_EQ(model.LineAt(0).toStdString(), Line(list, 30));
    EXPECT_EQ(view.FirstVisibleRow(), 10); // entry 40 still at the top of the page
    EXPECT_EQ(view.SelectedText().toStdString(),
              Line(list, 50) + "\n" + Line(list, 51) + "\n" + Line(list, 52) + "\n");
    EXPECT_EQ(model.DropFront(list.DroppedCount()), 0);

    EXPECT_EQ(model.ShowUpTo(list.Span().End()), 30);
    EXPECT_EQ(model.rowCount(), 100);
    EXPECT_EQ(model.LineAt(99).toStdString(), Line(list, 129));

    // More dropped than the page shows: every row goes, the new ones begin at the oldest
    // entry kept.
    for (uint32_t n = 130; n < 380; ++n) {
        list.Add(OneByteFrame(n, 1000 + n), 1);
    }
    EXPECT_EQ(model.DropFront(list.DroppedCount()), 100);
    EXPECT_EQ(model.FirstNumber(), 280);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(view.FirstVisibleRow(), 0);
    EXPECT_EQ(model.ShowUpTo(list.Span().End()), 100);
    EXPECT_EQ(model.LineAt(0).toStdString(), Line(list, 280));

    list.Clear();
    model.Clear();
    EXPECT_EQ(model.FirstNumber(), 0);
    list.Add(OneByteFrame(7, 1), 0);
    EXPECT_EQ(model.ShowUpTo(list.Span().End()), 1);
    EXPECT_EQ(model.LineAt(0).toStdString(), Line(list, 0));
}

// New lines and scrolling repaint only what changed: the page that results must look exactly
// as the same page painted whole.
TEST_F(TraceViewTest, PageAfterNewLinesAndScrollingIsTheWholePagePainted) {
    TTraceModel& model = view.TraceModel();
    model.ShowUpTo(30);
    view.scrollToBottom();
    QApplication::processEvents();
    for (uint32_t n = 100; n < 160; n += 7) {
        for (uint32_t k = 0; k < 7; ++k)
            list.Add(OneByteFrame(n + k, 2000 + n + k), k % 2);
        model.ShowUpTo(list.GetCount());
        view.scrollToBottom();
        QApplication::processEvents();
    }
    view.horizontalScrollBar()->setValue(13);
    QApplication::processEvents();
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() - 3);
    QApplication::processEvents();
    // What is on the screen (the window's backing store), not a fresh rendering.
    auto onScreen = [this] {
        const QRect area(view.viewport()->mapTo(&view, QPoint(0, 0)), view.viewport()->size());
        return QGuiApplication::primaryScreen()->grabWindow(view.winId()).toImage().copy(area);
    };
    const QImage stepwise = onScreen();
    view.viewport()->repaint();
    const QImage whole = onScreen();
    ASSERT_FALSE(whole.isNull());
    EXPECT_EQ(stepwise, whole);
}

TEST_F(TraceViewTest, TheDecodeColumnShowsItsTextAfterTheDataOfTheRowsThatHaveOne) {
    TTraceModel& model = view.TraceModel();
    model.ShowUpTo(list.GetCount());
    view.resize(1400, 200);
    view.scrollToTop();
    const QString copiedBefore = model.LineAt(0);
    // Whether a row has ink right of `from` (a viewport x).
    const int height = view.RowHeight();
    const QColor base = view.palette().color(QPalette::Base);
    auto inkedFrom = [&](int row, int from) {
        const QImage image = view.viewport()->grab().toImage();
        for (int y = row * height; y < (row + 1) * height; ++y)
            for (int x = from; x < image.width(); ++x)
                if (image.pixelColor(x, y) != base)
                    return true;
        return false;
    };
    // Where the painted lines of the first two rows end without a decode.
    int lineEnd = 0;
    const QImage plain = view.viewport()->grab().toImage();
    for (int y = 0; y < 2 * height; ++y)
        for (int x = 0; x < plain.width(); ++x)
            if (plain.pixelColor(x, y) != base)
                lineEnd = std::max(lineEnd, x + 1);
    ASSERT_GT(lineEnd, 0);
    ASSERT_LT(lineEnd, plain.width() / 2);
    auto inked = [&](int row) { return inkedFrom(row, lineEnd); };
    EXPECT_FALSE(view.HasDecode());
    EXPECT_FALSE(inked(0));

    // Even identifiers decode to a text, odd ones to none.
    view.SetDecode([](const TCanFrame& frame, const protocols::j1939::TAddressBook*) {
        return frame.Id % 2 == 0 ? "ISO-TP single " + std::to_string(frame.Id) + " bytes"
                                 : std::string();
    });
    EXPECT_TRUE(view.HasDecode());
    EXPECT_EQ(view.DecodeTextAt(0), "ISO-TP single 0 bytes");
    EXPECT_EQ(view.DecodeTextAt(1), "");
    EXPECT_EQ(view.DecodeTextAt(1000), "");
    EXPECT_TRUE(inked(0));
    EXPECT_FALSE(inked(1));
    // Copying keeps the line without the column.
    EXPECT_EQ(model.LineAt(0), copiedBefore);

    view.SetDecode({});
    EXPECT_FALSE(inked(0));
}
