// What the window keeps between runs (its size, the splitter, the page, the column widths),
// and the OPEN button while the adapter's handshake holds the window.
#include "receive/view/table_page.h"
#include "receive/view/trace_page.h"
#include "window_fixture.h"

#include "app/channel_frame.h"
#include "receive/view/frame_table_view.h"
#include "receive/view/trace_tools.h"
#include "receive/view/trace_view.h"

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <atomic>

namespace {

// What a window shows of its arrangement.
struct TArrangement {
    QSize Size;
    QList<int> Splitter;
    int Page = -1;
    int TableColumn = 0;
    int TransmitColumn = 0;
    int TraceTime = -1; // the Trace page's time form

    bool operator==(const TArrangement&) const = default;
};

} // namespace

class WindowStateTest : public WindowTest {
protected:
    TArrangement Arrangement() const {
        return {Window->size(),
                Find<QSplitter>("Splitter1")->sizes(),
                Find<QTabWidget>("pcData")->currentIndex(),
                Window->GetTablePage()->View()->columnWidth(2),
                Find<QTableWidget>("sgSend")->columnWidth(0),
                Window->GetTracePage()->Tools()->TimeCombo()->currentIndex()};
    }
};

TEST_F(WindowStateTest, ArrangementComesBackAndTheAdapterSettingsStay) {
    MakeWindow();
    const TArrangement first = Arrangement();
    Window->resize(first.Size - QSize(60, 40)); // the window opens as large as the screen lets it
    QTest::qWait(0);                            // the layout follows the new size
    auto* splitter = Find<QSplitter>("Splitter1");
    const QList<int> sizes = splitter->sizes();
    ASSERT_EQ(sizes.size(), 2);
    splitter->setSizes({sizes[0] - 40, sizes[1] + 40});
    Find<QTabWidget>("pcData")->setCurrentIndex(1);
    Window->GetTablePage()->View()->header()->resizeSection(2, 333);
    Find<QTableWidget>("sgSend")->horizontalHeader()->resizeSection(0, 171);
    Window->GetTracePage()->Tools()->TimeCombo()->setCurrentIndex(2); // "Wall clock"
    const TArrangement left = Arrangement();
    ASSERT_NE(left, first);
    Window.reset();

    platform::IniFile ini(Dir + "PelmoraCanMonitor.ini");
    EXPECT_EQ(ini.ReadInteger("Pelmora", "CanRate", 0), 250000);
    EXPECT_EQ(ini.ReadInteger("Window", "Page", -1), 1);
    EXPECT_EQ(ini.ReadInteger("Window", "Width", 0), left.Size.width());

    MakeWindow();
    EXPECT_EQ(Arrangement(), left);
    EXPECT_EQ(Window->GetTracePage()->Tools()->TimeCombo()->currentText(), "Wall clock");
    EXPECT_EQ(Find<TTraceView>("mTrace")->TraceModel().TimeMode(), TTraceTimeMode::WallClock);
}

TEST_F(WindowStateTest, ValuesThatDoNotFitAreLeftOut) {
    MakeWindow();
    const TArrangement laidOut = Arrangement();
    const int tableColumns = Window->GetTablePage()->View()->header()->count();
    Window.reset();
    const char* const tableColumnTexts[] = {
        "72,36,333,60,60,70",       // saved before the table had its name column
        "72,36,333,60,60,70,160,9", // one too many
    };
    for (const char* columns : tableColumnTexts) {
        {
            platform::IniFile ini(Dir + "PelmoraCanMonitor.ini");
            const std::pair<const char*, const char*> damaged[] = {
                {"Width", "abc"},          {"Height", "99999"},
                {"Splitter", "300"},       {"Page", "2"}, // the hidden Log page
                {"TableColumns", columns}, {"TransmitColumns", "171,64,60,44,64,30,132,x"},
                {"TraceTime", "6"}, // there are six forms, 0 to 5
            };
            for (const auto& [key, value] : damaged)
                ini.WriteString("Window", key, value);
        }
        MakeWindow();
        EXPECT_EQ(Window->GetTablePage()->View()->header()->count(), tableColumns);
        EXPECT_EQ(Arrangement(), laidOut) << columns;
        Window.reset();
    }
}

// A click on OPEN while the handshake holds the window thread is dropped: the channel
// opened stays open (no CLOSE from the second press), and the busy cursor shows meanwhile.
TEST_F(WindowStateTest, ClicksDuringTheOpeningAreDropped) {
    MakeWindow();
    QPushButton* button = Frame(0).btPort;
    TAdapterSimOptions slow;
    slow.NoRateReply = true; // the opening waits 1250 ms for the bit-rate reply
    TAdapterSimulator simulator(slow);
    std::atomic<int> cursor{-1};
    std::atomic<bool> enabled{true};
    std::atomic<int> inits{0};
    // The simulator's reader thread: the window thread is blocked in the opening now.
    simulator.SetOnReceived([&](const TSimPacket& packet) {
        if (!packet.IsService)
            return;
        if (packet.Frame.Id == 0x01FFFEFF)
            ++inits;
        if (packet.Frame.Id != 0x01FFFED0)
            return;
        const QCursor* shown = QGuiApplication::overrideCursor();
        cursor = shown ? shown->shape() : -1;
        enabled = button->isEnabled();
        const QPointF middle(button->width() / 2.0, button->height() / 2.0);
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
            QCoreApplication::postEvent(
                button,
                new QMouseEvent(type, middle, button->mapToGlobal(middle), Qt::LeftButton,
                                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                Qt::NoModifier));
    });
    std::string error;
    ASSERT_TRUE(simulator.Start(&error)) << error;
    SetPortText(simulator.GetPortName());
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(Window->Adapter()->IsChannelOpen(0)) << Boxes.Errors.join("|").toStdString();
    QCoreApplication::processEvents(); // anything still queued is handled now
    QCoreApplication::sendPostedEvents();

    EXPECT_EQ(cursor.load(), Qt::WaitCursor);
    EXPECT_FALSE(enabled.load());
    EXPECT_TRUE(Window->Adapter()->IsChannelOpen(0));
    EXPECT_EQ(button->text(), "CLOSE");
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(inits.load(), 1);
    EXPECT_TRUE(Boxes.Errors.isEmpty());
    Window.reset(); // before the simulator and what its handler uses
}
