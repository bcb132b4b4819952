// The window on a 1600 x 1000 screen at a scale factor of 1.5 (1067 x 667 in the window's
// units): it opens within the screen, and at that size and at 1000 x 700 every control on
// every page is whole, the status bar's parts included.
#include "window_fixture.h"

#include "app/channel_status_bar.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>

#include <cmath>

namespace {

QRect InWindow(const QWidget& window, const QWidget& widget) {
    return QRect(widget.mapTo(&window, QPoint(0, 0)), widget.size());
}

// The visible controls that are cut: outside the window or their parent, or smaller than
// they need to be (a button squeezed below the height of its text).
QStringList CutControls(const QWidget& window) {
    QStringList cut;
    for (const QWidget* control : window.findChildren<QWidget*>()) {
        const bool isControl = qobject_cast<const QAbstractButton*>(control) ||
                               qobject_cast<const QComboBox*>(control) ||
                               qobject_cast<const QLineEdit*>(control);
        // btTest lies under the channel frames by design, out of the user's reach.
        if (!isControl || !control->isVisible() || control->objectName() == "btTest" ||
            qobject_cast<const QComboBox*>(control->parentWidget()))
            continue;
        const QRect at = InWindow(window, *control);
        const QWidget* parent = control->parentWidget();
        const QSize needed = control->minimumSizeHint();
        if (!window.rect().contains(at) || !InWindow(window, *parent).contains(at) ||
            control->height() < needed.height() || control->width() < needed.width())
            cut << QStringLiteral("%1 \"%2\" %3x%4 of %5x%6")
                       .arg(control->objectName(), control->property("text").toString())
                       .arg(control->width())
                       .arg(control->height())
                       .arg(needed.width())
                       .arg(needed.height());
    }
    return cut;
}

// Every page the user can choose, in turn.
void ExpectEveryPageWhole(TfmMain& window, const char* what) {
    auto* pages = window.findChild<QTabWidget*>(QStringLiteral("pcData"));
    for (int page = 0; page < pages->count(); ++page) {
        if (!pages->isTabVisible(page))
            continue;
        pages->setCurrentIndex(page);
        QTest::qWait(0);
        EXPECT_EQ(CutControls(window), QStringList()) << what << ", page " << page;
    }
    pages->setCurrentIndex(0);
}

} // namespace

class WindowFitTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        const QScreen* screen = QGuiApplication::primaryScreen();
        ASSERT_DOUBLE_EQ(screen->devicePixelRatio(), 1.5); // the test's screen is in force
        ASSERT_EQ(screen->availableGeometry().size(), QSize(1067, 667));
    }
};

TEST_F(WindowFitTest, OpensWithinTheScreen) {
    const char* const inis[] = {
        "",                                    // the designed size: 1100 x 760
        "[Window]\nWidth=1600\nHeight=1000\n", // saved on a larger screen
        "[Window]\nWidth=900\nHeight=600\n",   // fits: kept
    };
    for (const char* ini : inis) {
        SCOPED_TRACE(ini);
        TTempProgramDir::Write(Dir + "PelmoraCanMonitor.ini", ini);
        TfmMain& window = MakeWindow();
        const QRect screen = window.screen()->availableGeometry();
        EXPECT_TRUE(screen.contains(window.frameGeometry()))
            << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
            << window.frameGeometry().width() << "x" << window.frameGeometry().height();
        if (std::string(ini).find("900") != std::string::npos) {
            EXPECT_EQ(window.size(), QSize(900, 600));
        }
        ExpectEveryPageWhole(window, "as opened");
        Window.reset();
    }
}

TEST_F(WindowFitTest, EveryControlIsWholeAt1000x700) {
    for (const bool twoChannels : {false, true}) {
        SCOPED_TRACE(twoChannels ? "two channels" : "one channel");
        TfmMain& window = twoChannels
                              ? MakeWindow(std::vector<TAdapterKind>{TTwoChannelAdapter::Kind()})
                              : MakeWindow();
        window.resize(1000, 700);
        QTest::qWait(0);
        ExpectEveryPageWhole(window, "1000 x 700");
        // The transmit buttons, one by one, at the height their caption needs.
        for (const char* name : {"btAdd", "btEdit", "btDelete", "btCopy", "btUp", "Button2"}) {
            const auto* button = Find<QAbstractButton>(name);
            ASSERT_NE(button, nullptr) << name;
            EXPECT_GE(button->height(), button->sizeHint().height()) << name;
        }
        Window.reset();
    }
}

// Long texts in the status bar: a part that does not fit shows its text cut short and the
// whole of it in its tooltip; no part runs past the window's edge.
TEST_F(WindowFitTest, StatusBarPartsFitOrShowThemselvesWholeInTheirTooltips) {
    TfmMain& window = MakeWindow();
    window.resize(1000, 700);
    TChannelStatusInput input;
    input.Open = true;
    input.BitRate = 500000;
    input.Stats = TChannelStatsSnapshot{};
    input.Stats->FramesIn = 123456789;
    input.Stats->FramesOut = 1234567;
    input.Stats->WriteFailures = 3;
    input.Stats->RateReplyMissing = true;
    input.AdapterLost = true;
    input.Link = TPelmoraLinkCounters{};
    input.Link->Packets = 123456791;
    input.TraceDropped = 12345678;
    TChannelStatusBar& status = *window.GetStatusBar();
    status.Update(input);
    QTest::qWait(0);
    int cut = 0;
    for (const QLabel* part : {status.State(), status.Rates(), status.Load(), status.Totals(),
                               status.Link(), status.Dropped(), status.Problems()}) {
        SCOPED_TRACE(part->objectName().toStdString());
        ASSERT_TRUE(part->isVisible());
        EXPECT_TRUE(window.rect().contains(InWindow(window, *part)));
        const bool fits =
            part->fontMetrics().horizontalAdvance(part->text()) <= part->contentsRect().width();
        if (!fits) {
            ++cut;
            EXPECT_TRUE(part->toolTip().startsWith(part->text())) << part->toolTip().toStdString();
        } else {
            EXPECT_FALSE(part->toolTip().contains(part->text()));
        }
    }
    EXPECT_GT(cut, 0); // the texts are too long for 1000 pixels: some part gave way
    // The trace-limit note keeps saying what it is about below its text.
    EXPECT_TRUE(status.Dropped()->toolTip().contains("size limit"));
    // Room enough: nothing is cut, the tooltips are the parts' own.
    window.resize(window.screen()->availableGeometry().width(), 700);
    input.Stats->FramesIn = 12;
    input.Link->Packets = 14;
    input.TraceDropped = 1;
    input.AdapterLost = false;
    input.Stats->WriteFailures = 0;
    input.Stats->RateReplyMissing = false;
    status.Update(input);
    QTest::qWait(0);
    EXPECT_EQ(status.Dropped()->text(),
              "1 older frame not kept; record to a file to keep everything");
    EXPECT_FALSE(status.Dropped()->toolTip().startsWith(status.Dropped()->text()));
}
