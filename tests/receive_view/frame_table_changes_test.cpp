// What the Table page shows of time and change: changed bytes highlighted and fading, bit
// mode, rows dimmed when silent, the time since a row's last frame, the period in whole
// milliseconds, and the repaints that time alone causes (only for rows on the page).
#include "can_frames.h"
#include "paint_recorder.h"
#include "receive/pelmora_table.h"
#include "receive/view/frame_table_delegate.h"
#include "receive/view/frame_table_view.h"

#include <QAction>
#include <QHeaderView>
#include <QPaintEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

namespace {

constexpr int DataColumn = TFrameTableModel::DataColumn;

// A view over a table, the clock in the test's hand, shown at a fixed size.
struct TPage {
    explicit TPage(QSize size = QSize(700, 300)) {
        view.Rows().SetClock([this] { return Now; });
        view.resize(size);
        view.setColumnWidth(DataColumn, 240);
        view.setFocusPolicy(Qt::NoFocus); // no focus frame among the pixels looked at
        view.SetTable(&table);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    void Add(uint32_t id, std::initializer_list<uint8_t> data, uint32_t tick) {
        table.AddFrame(MakeFrame(id, true, false, data, tick));
        Now = tick;
    }
    QRect Cell(int row, int column) const {
        return view.visualRect(view.model()->index(row, column));
    }
    QImage Picture() { return view.viewport()->grab().toImage(); }

    uint32_t Now = 0;
    TPelmoraTable table;
    TListViewFrameTable view;
};

// Pixels of the highlight's hue (its red well above its blue; the page's greys have
// neither) inside `box`.
int TintedPixels(const QImage& image, const QRect& box) {
    int tinted = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            tinted += c.red() - c.blue() > 8 ? 1 : 0;
        }
    }
    return tinted;
}

// The box of characters [from, from + length) of a cell's text, as the painter lays it out.
QRect TextBox(const TPage& page, int row, int column, int from, int length) {
    const QRect cell = page.Cell(row, column);
    const QString text = page.view.model()->index(row, column).data().toString();
    const std::string latin = text.toStdString();
    TPlainTextPainter painter;
    const QFont font = page.view.font();
    const int left =
        painter.Width(font, std::string_view(latin).substr(0, static_cast<size_t>(from)));
    const int width =
        painter.Width(font, std::string_view(latin).substr(static_cast<size_t>(from),
                                                           static_cast<size_t>(length)));
    return QRect(cell.left() + TPlainTextDelegate::Margin + left, cell.top() + 1, width,
                 cell.height() - 2);
}

// The darkest grey in a box: the ink of its text.
int DarkestInk(const QImage& image, const QRect& box) {
    int darkest = 255;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
        }
    }
    return darkest;
}

// The view's own delegate, noting each row it paints or measures.
class TRecordingDelegate : public TFrameTableDelegate {
public:
    using TFrameTableDelegate::TFrameTableDelegate;
    mutable std::set<int> Rows;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        Rows.insert(index.row());
        TFrameTableDelegate::paint(painter, option, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        Rows.insert(index.row());
        return TFrameTableDelegate::sizeHint(option, index);
    }
};

} // namespace

// A changed byte is highlighted at once, fades over two seconds and is gone after them; the
// bytes that did not change never are.
TEST(FrameTableChanges, AChangedByteIsHighlightedAndFades) {
    TPage page;
    page.Add(0x100, {0x01, 0x02, 0x03}, 1000);
    QImage picture = page.Picture();
    for (int byte = 0; byte < 3; ++byte) {
        EXPECT_EQ(TintedPixels(picture, TextBox(page, 0, DataColumn, 3 * byte, 2)), 0)
            << "a new row has no changes";
    }

    page.Add(0x100, {0x01, 0x99, 0x03}, 1010);
    struct Step {
        uint32_t Now;
        double Fade;
    } steps[] = {{1010, 1.0}, {2010, 0.5}, {2810, 0.1}, {3010, 0.0}, {9000, 0.0}};
    int brightest = -1;
    for (const Step& step : steps) {
        page.Now = step.Now;
        const TFrameTableRow& row = *page.view.Rows().RowDataAt(0);
        EXPECT_NEAR(TFrameTableModel::ByteFade(row, 1, step.Now), step.Fade, 1e-9) << step.Now;
        EXPECT_EQ(TFrameTableModel::ByteFade(row, 0, step.Now), 0);
        EXPECT_EQ(TFrameTableModel::ByteFade(row, 2, step.Now), 0);
        picture = page.Picture();
        const QRect changed = TextBox(page, 0, DataColumn, 3, 2);
        const int tinted = TintedPixels(picture, changed);
        if (step.Fade > 0) {
            EXPECT_GT(tinted, changed.width() * changed.height() / 2) << step.Now;
        } else {
            EXPECT_EQ(tinted, 0) << step.Now;
        }
        EXPECT_EQ(TintedPixels(picture, TextBox(page, 0, DataColumn, 0, 2)), 0) << step.Now;
        EXPECT_EQ(TintedPixels(picture, TextBox(page, 0, DataColumn, 6, 2)), 0) << step.Now;
        // The colour fades: the highlight over white grows paler with age.
        const QColor middle = picture.pixelColor(changed.topLeft()); // above the digits
        if (step.Fade > 0) {
            if (brightest >= 0) {
                EXPECT_GT(middle.blue(), brightest) << step.Now;
            }
            brightest = middle.blue();
        }
    }
}

// While the channel is open several frames of a row reach the window as one change; a byte
// that changed and changed back in between is still highlighted.
TEST(FrameTableChanges, AChangeUndoneWithinOneBatchIsStillShown) {
    TPage page;
    page.Add(0x100, {0x01, 0x02}, 1000);
    std::thread reader([&] {
        page.table.AddFrame(MakeFrame(0x100, true, false, {0x01, 0x0F}, 1010));
        page.table.AddFrame(MakeFrame(0x100, true, false, {0x01, 0x02}, 1020));
    });
    reader.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.view.Rows().RowAt(0)->Count == 3; }, 2000));
    page.Now = 1020;
    const TFrameTableRow& row = *page.view.Rows().RowDataAt(0);
    EXPECT_EQ(row.Item.Data[1], 0x02);
    EXPECT_GT(TFrameTableModel::ByteFade(row, 1, page.Now), 0.9);
    EXPECT_EQ(TFrameTableModel::ByteFade(row, 0, page.Now), 0);
    EXPECT_EQ((row.Changes.Bits >> 8) & 0xFF, 0x0Du); // 02 -> 0F -> 02: bits 0, 2, 3
}

// Bit mode shows the data in binary with exactly the changed bits lit; it widens the data
// column while on and gives the width back when off.
TEST(FrameTableChanges, BitModeLightsTheChangedBits) {
    TPage page;
    page.Add(0x100, {0xA0, 0x02}, 1000);
    page.Add(0x100, {0xA0, 0x09}, 1010); // 0000 0010 -> 0000 1001: bits 3, 1 and 0
    const int bytesWidth = page.view.columnWidth(DataColumn);
    page.view.ChangedBitsAction()->trigger();
    ASSERT_TRUE(page.view.ShowsChangedBits());
    EXPECT_GT(page.view.columnWidth(DataColumn), bytesWidth);
    EXPECT_EQ(page.view.model()->index(0, DataColumn).data().toString(),
              QStringLiteral("10100000 00001001"));
    EXPECT_EQ(page.view.RowText(0, DataColumn), QStringLiteral("A0 09")); // the cell's text

    const QImage picture = page.Picture();
    for (int bit = 7; bit >= 0; --bit) {
        const bool changed = bit == 3 || bit == 1 || bit == 0;
        // Inside the character's box: a neighbour's box may reach one pixel into it, as the
        // widths are rounded up.
        const QRect box = TextBox(page, 0, DataColumn, 9 + 7 - bit, 1).adjusted(1, 0, -1, 0);
        EXPECT_EQ(TintedPixels(picture, box) > 0, changed) << "bit " << bit;
        EXPECT_EQ(TintedPixels(picture, TextBox(page, 0, DataColumn, 7 - bit, 1)), 0);
    }

    // A second change of the byte while it fades keeps the first one's bits lit.
    page.Add(0x100, {0xA0, 0x49}, 1500); // bit 6
    EXPECT_EQ((page.view.Rows().RowDataAt(0)->Changes.Bits >> 8) & 0xFF, 0x4Bu);
    page.Add(0x100, {0xA0, 0x48}, 5000); // after the fade: bit 0 alone
    EXPECT_EQ((page.view.Rows().RowDataAt(0)->Changes.Bits >> 8) & 0xFF, 0x01u);

    page.view.ChangedBitsAction()->trigger();
    EXPECT_FALSE(page.view.ShowsChangedBits());
    EXPECT_EQ(page.view.columnWidth(DataColumn), bytesWidth);
    EXPECT_EQ(page.view.model()->index(0, DataColumn).data().toString(), QStringLiteral("A0 48"));
}

// A row silent for longer than three of its periods is drawn dimmed; a frame wakes it; a
// row without a period (one frame) never dims.
TEST(FrameTableChanges, ASilentRowIsDimmed) {
    TPage page;
    for (uint32_t n = 0; n <= 20; ++n) {
        page.Add(0x100, {1}, 1000 + 10 * n); // period 10, last frame at 1200
    }
    page.Add(0x200, {2}, 1200);
    ASSERT_EQ(page.view.RowText(0, 4), QStringLiteral("10"));
    const struct {
        uint32_t Now;
        bool Dimmed;
    } cases[] = {{1200, false}, {1230, false}, {1231, true}, {60000, true}};
    for (const auto& c : cases) {
        page.Now = c.Now;
        EXPECT_EQ(TFrameTableModel::IsDimmed(*page.view.Rows().RowAt(0), c.Now), c.Dimmed) << c.Now;
        EXPECT_FALSE(TFrameTableModel::IsDimmed(*page.view.Rows().RowAt(1), c.Now));
        const QImage picture = page.Picture();
        const int ink = DarkestInk(picture, page.Cell(0, 0));
        EXPECT_EQ(ink > 100, c.Dimmed) << c.Now << ": ink " << ink;
        EXPECT_LT(DarkestInk(picture, page.Cell(1, 0)), 100) << c.Now;
    }
    page.Add(0x100, {1}, 60010);
    EXPECT_LT(DarkestInk(page.Picture(), page.Cell(0, 0)), 100);
}

// The reader's changes come in batches: a row's copy on the page may be older than its
// last frame. Silence is measured up to the latest frame handed over, and up to now once
// nothing waits (up to the reader's last read while it lets packets gather in the port), so
// a steady row is never dimmed for a frame still on its way.
TEST(FrameTableChanges, SilenceCountsOnlyWhatWasHandedOver) {
    TPage page;
    for (uint32_t n = 0; n <= 20; ++n) {
        page.Add(0x100, {1}, 1000 + 10 * n); // period 10, shown at once up to 1200
    }
    EXPECT_EQ(page.view.KnownNow(), 1200u);
    // A frame at 1290 counted by another thread waits for its hand-over: at 1300 the copy
    // shown is 100 ms old, and the row still not silent.
    std::thread reader([&] { page.table.AddFrame(MakeFrame(0x100, true, false, {1}, 1290)); });
    reader.join();
    page.Now = 1300;
    EXPECT_EQ(page.view.RowText(0, 3), QStringLiteral("21"));
    EXPECT_EQ(page.view.KnownNow(), 1200u);
    EXPECT_LT(DarkestInk(page.Picture(), page.Cell(0, 0)), 100);
    // Handed over, nothing waiting: measured up to now.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.view.RowText(0, 3) == "22"; }, 3000));
    EXPECT_EQ(page.view.KnownNow(), 1300u);
    EXPECT_LT(DarkestInk(page.Picture(), page.Cell(0, 0)), 100);
    // The reader read at 1295 and lets the packets after it gather: at 1400 the row is
    // counted up to 1295 only, not silent; once it watches the line again, silent.
    page.table.SetWaitingSince(1295);
    page.Now = 1400;
    EXPECT_EQ(page.view.KnownNow(), 1295u);
    EXPECT_LT(DarkestInk(page.Picture(), page.Cell(0, 0)), 100);
    page.table.SetNoneWaiting();
    EXPECT_EQ(page.view.KnownNow(), 1400u);
    EXPECT_GT(DarkestInk(page.Picture(), page.Cell(0, 0)), 100);
}

// The time since the last frame, in the column after the page's first five, from the clock.
TEST(FrameTableChanges, TimeSinceTheLastFrame) {
    const struct {
        uint32_t Stamp, Now;
        const char* Text;
    } cases[] = {
        {1000, 1000, "0.0 s"},    {1000, 1450, "0.4 s"},         {1000, 13000, "12.0 s"},
        {1000, 100999, "99.9 s"}, {1000, 101000, "100 s"},       {1000, 136400, "135 s"},
        {2000, 1000, "0.0 s"},    {0xFFFFFF00u, 0x100, "0.5 s"}, // across the wrap
    };
    for (const auto& c : cases) {
        TPelmoraTableItem item(1, false, true);
        item.LastTimeStamp = c.Stamp;
        EXPECT_EQ(FrameTableSinceText(item, c.Now), QLatin1String(c.Text))
            << c.Stamp << " " << c.Now;
    }

    TPage page;
    page.view.setHeaderLabels({"ID", "DLC", "Data", "Count", "Period"});
    EXPECT_EQ(page.view.model()->headerData(TFrameTableModel::SinceColumn, Qt::Horizontal),
              QStringLiteral("Since"));
    EXPECT_EQ(page.view.model()->headerData(4, Qt::Horizontal), QStringLiteral("Period"));
    page.Add(0x100, {1}, 5000);
    page.Now = 7300;
    EXPECT_EQ(page.view.RowText(0, TFrameTableModel::SinceColumn), QStringLiteral("2.3 s"));
}

// The period reads the frames' interval in whole milliseconds, also with jitter.
TEST(FrameTableChanges, PeriodReadsTheInterval) {
    const struct {
        std::vector<uint32_t> Intervals; // repeated
        const char* Period;
    } cases[] = {{{10}, "10"}, {{9, 11}, "10"}, {{11, 9}, "10"}, {{15, 5}, "10"}, {{100}, "100"}};
    for (const auto& c : cases) {
        TPelmoraTable table;
        TListViewFrameTable view;
        view.SetTable(&table);
        uint32_t tick = 1000;
        table.AddFrame(MakeFrame(0x7DF, true, false, {1}, tick));
        tick += 20; // a first interval away from the true one
        for (size_t n = 0; n < 500; ++n) {
            table.AddFrame(MakeFrame(0x7DF, true, false, {1}, tick));
            tick += c.Intervals[n % c.Intervals.size()];
        }
        EXPECT_EQ(view.RowText(0, 4), QLatin1String(c.Period));
    }
}

// With no frames the passing of time repaints, on its timer, the time-since cells of the
// rows on the page and whole rows where a highlight fades or the dimming turns; it paints
// and formats nothing for the rows below the page.
TEST(FrameTableChanges, TimeRepaintsOnlyTheRowsOnThePage) {
    constexpr int Rows = 2000;
    TPage page(QSize(700, 300));
    auto* recording = new TRecordingDelegate(&page.view);
    page.view.setItemDelegate(recording);
    // Row 0: the same data at 1000 and 2000, period 1000, dim from 5001. The others: a
    // changed byte at 1010 (faded at 3010), period 10.
    page.Add(0x100, {1, 2}, 1000);
    page.Add(0x100, {1, 2}, 2000);
    for (uint32_t id = 1; id < Rows; ++id) {
        page.Add(0x100 + id, {1, 2}, 1000);
        page.Add(0x100 + id, {1, 3}, 1010);
    }
    QCoreApplication::processEvents();
    const int lastOnPage = page.view.indexAt(QPoint(0, page.view.viewport()->height() - 1)).row();
    ASSERT_GT(lastOnPage, 3);
    ASSERT_LT(lastOnPage, 100);

    const QRect since =
        page.Cell(0, TFrameTableModel::SinceColumn).intersected(page.view.viewport()->rect());
    const struct {
        uint32_t Now;
        bool WholeRows; // a highlight fading or gone out, a row turning dim
    } ticks[] = {{1500, true}, {3500, true}, {3600, false}, {5200, true}, {5300, false}};
    for (const auto& tick : ticks) {
        QCoreApplication::processEvents();
        recording->Rows.clear();
        TPaintRecorder recorder(page.view.viewport());
        page.Now = tick.Now;
        // The timer makes the repaint: wait for its paint.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.Painted.isEmpty(); },
                                    8 * TListViewFrameTable::TimeRepaintMs))
            << tick.Now;
        const QRect painted = recorder.Painted.boundingRect();
        EXPECT_LE(painted.left(), since.left()) << tick.Now;
        EXPECT_GE(painted.right(), since.right()) << tick.Now;
        EXPECT_EQ(painted.left() == 0, tick.WholeRows) << tick.Now;
        ASSERT_FALSE(recording->Rows.empty());
        EXPECT_LE(*recording->Rows.rbegin(), lastOnPage) << tick.Now;
    }
    EXPECT_TRUE(TFrameTableModel::IsDimmed(*page.view.Rows().RowAt(0), page.Now));

    // Scrolled to the middle: the rows painted are those around it.
    page.view.scrollTo(page.view.model()->index(Rows / 2, 0), QAbstractItemView::PositionAtTop);
    QCoreApplication::processEvents();
    recording->Rows.clear();
    page.Now = 5500;
    page.view.RepaintTimedRows();
    page.view.viewport()->repaint();
    ASSERT_FALSE(recording->Rows.empty());
    EXPECT_GE(*recording->Rows.begin(), Rows / 2 - 1);
    EXPECT_LE(*recording->Rows.rbegin(), Rows / 2 + lastOnPage + 1);
}
