// The status bar against known traffic from the simulated adapter, and the Trace page's
// filter kept in the INI file.
#include "receive/view/trace_page.h"
#include "window_fixture.h"

#include "adapters/adapter_serial.h"
#include "app/channel_frame.h"
#include "app/channel_status_bar.h"
#include "engine/pelmora_manager.h"
#include "receive/view/trace_tools.h"
#include "receive/view/trace_view.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <chrono>

class TraceStatusTest : public WindowTest {
protected:
    void Open(TAdapterSimOptions options = {}) {
        Simulator = &StartSimulator(options);
        MakeWindow();
        SetPortText(Simulator->GetPortName());
        QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
        ASSERT_TRUE(Window->Adapter()->IsChannelOpen(0)) << Boxes.Errors.join("|").toStdString();
        Status = Window->GetStatusBar();
    }
    QString Text(QLabel* label) {
        Window->UpdateStatusBar();
        return label->text();
    }

    TAdapterSimulator* Simulator = nullptr;
    TChannelStatusBar* Status = nullptr;
};

TEST_F(TraceStatusTest, CountsRatesLoadAndLinkOfKnownTraffic) {
    Open();
    EXPECT_TRUE(Window->StatusTimer()->isActive());
    EXPECT_EQ(Text(Status->State()), QStringLiteral("Open"));
    EXPECT_EQ(Text(Status->Totals()), QStringLiteral("Frames in 0, out 0"));
    EXPECT_TRUE(Status->Load()->toolTip().contains(QStringLiteral("estimate")));
    // One interval holds all the traffic: the simulated adapter paces frames at the line's
    // rate, so they take longer than MinIntervalMs to arrive, and an update meanwhile would
    // start a new interval.
    Window->StatusTimer()->stop();
    Status->Restart();
    Window->UpdateStatusBar(); // the rates' starting point
    const auto started = std::chrono::steady_clock::now();

    // 200 standard frames of 8 bytes in, one frame out.
    TCanFrame frame = MakeFrame(0x123, true, false, {1, 2, 3, 4, 5, 6, 7, 8});
    for (int n = 0; n < 200; ++n) {
        Simulator->InjectFrame(frame, false);
    }
    TPelmoraManager& engine = static_cast<CAdapterPelmora*>(Window->Adapter())->Manager();
    TCanFrame out = MakeFrame(0x456, true, false, {9});
    engine.SendFrame(out);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const TChannelStatsSnapshot stats = engine.StatsSnapshot();
            return stats.FramesIn == 200 && stats.FramesOut == 1;
        },
        5000));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    if (elapsed < std::chrono::milliseconds(TChannelStatusBar::MinIntervalMs)) {
        QTest::qWait(static_cast<int>(
            TChannelStatusBar::MinIntervalMs -
            std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
    }
    Window->UpdateStatusBar();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(Status->Totals()->text(), QStringLiteral("Frames in 200, out 1"));

    // In frames per second: 200 over the time since the starting point (at most).
    const QStringList rates = Status->Rates()->text().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    ASSERT_EQ(rates.size(), 4) << Status->Rates()->text().toStdString();
    const int in = rates[1].chopped(2).toInt();
    EXPECT_GE(in, static_cast<int>(200 / seconds) - 1);
    EXPECT_LE(in, 200 * 1000 / TChannelStatusBar::MinIntervalMs);
    // Load: 200 x 135 bits + 1 x 71 bits over that time, of 250000 bit/s.
    const double load = Status->Load()->text().section(QLatin1Char(' '), 1, 1).toDouble();
    const double expected = 100.0 * (200 * 135 + 71) / 250000;
    EXPECT_GE(load, expected / seconds - 0.5) << Status->Load()->text().toStdString();
    EXPECT_LE(load, expected / (TChannelStatusBar::MinIntervalMs / 1000.0));

    // The link parsed the two service replies and the 200 frames, without errors.
    EXPECT_EQ(Text(Status->Link()),
              QStringLiteral("Link: 202 packets, 0 checksum errors, 0 resyncs"));
    EXPECT_FALSE(Status->Problems()->isVisible());

    // Filtering the Trace page changes nothing that is counted.
    Window->GetTracePage()->Tools()->SetFilterText(QStringLiteral("~123"));
    EXPECT_EQ(Text(Status->Totals()), QStringLiteral("Frames in 200, out 1"));

    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    EXPECT_EQ(Text(Status->State()), QStringLiteral("Closed"));
    EXPECT_EQ(Status->Rates()->text(), QStringLiteral("In 0/s  Out 0/s"));
}

TEST_F(TraceStatusTest, MissingBitRateReplyIsShown) {
    TAdapterSimOptions options;
    options.NoRateReply = true;
    Open(options);
    EXPECT_EQ(Text(Status->Problems()), QStringLiteral("No bit-rate reply"));
    EXPECT_TRUE(Status->Problems()->isVisible());
}

TEST_F(TraceStatusTest, FilterIsKeptInTheIniFile) {
    MakeWindow();
    Window->GetTracePage()->Tools()->SetFilterText(QStringLiteral("100:700, ~123"));
    Window.reset();
    EXPECT_NE(ReadFile("PelmoraCanMonitor.ini").find("Filter=100:700, ~123"), std::string::npos)
        << ReadFile("PelmoraCanMonitor.ini");
    MakeWindow();
    EXPECT_EQ(Window->GetTracePage()->Tools()->FilterEdit()->text(),
              QStringLiteral("100:700, ~123"));
    EXPECT_TRUE(Find<TTraceView>("mTrace")->TraceModel().IsFiltered());
}

TEST(StatusBarTextTest, GroupsThousandsWithCommas) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {12345, "12,345"},
        {999999, "999,999"},
        {12345678, "12,345,678"},
        {18446744073709551615ull, "18,446,744,073,709,551,615"}};
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(GroupedThousands(value).toStdString(), text) << value;
    }
}

// The frames the trace let go at its limit, from the window's trace list, against traffic
// from the simulated adapter; hidden while none went.
TEST_F(TraceStatusTest, OlderFramesNotKeptAreShown) {
    Open();
    EXPECT_FALSE(Status->Dropped()->isVisibleTo(Window.get()));
    TPelmoraTraceList& list = *Window->Adapter()->GetTraceList(0);
    list.SetLimit(100);
    const TCanFrame frame = MakeFrame(0x123, true, false, {1});
    for (int n = 0; n < 250; ++n) {
        Simulator->InjectFrame(frame, false);
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Text(Status->Dropped()) ==
                   QStringLiteral("150 older frames not kept; record to a file to keep everything");
        },
        5000))
        << Status->Dropped()->text().toStdString();
    EXPECT_TRUE(Status->Dropped()->isVisibleTo(Window.get()));

    TChannelStatusInput input;
    input.TraceDropped = 12345678;
    Status->Update(input);
    EXPECT_EQ(
        Status->Dropped()->text(),
        QStringLiteral("12,345,678 older frames not kept; record to a file to keep everything"));
    input.TraceDropped = 0;
    Status->Update(input);
    EXPECT_FALSE(Status->Dropped()->isVisibleTo(Window.get()));
}

// A count of one takes its noun in the singular, every other count the plural.
TEST_F(TraceStatusTest, OneOfAKindIsCountedInTheSingular) {
    MakeWindow();
    TChannelStatusBar& status = *Window->GetStatusBar();
    const struct {
        uint64_t Count;
        const char* Link;
        const char* Dropped;
    } cases[] = {
        {1, "Link: 1 packet, 1 checksum error, 1 resync",
         "1 older frame not kept; record to a file to keep everything"},
        {2, "Link: 2 packets, 2 checksum errors, 2 resyncs",
         "2 older frames not kept; record to a file to keep everything"},
        {1001, "Link: 1001 packets, 1001 checksum errors, 1001 resyncs",
         "1,001 older frames not kept; record to a file to keep everything"},
    };
    for (const auto& c : cases) {
        TChannelStatusInput input;
        input.Link = TLinkCounters{};
        input.Link->Packets = c.Count;
        input.Link->ChecksumErrors = c.Count;
        input.Link->Resyncs = c.Count;
        input.TraceDropped = c.Count;
        status.Update(input);
        EXPECT_EQ(status.Link()->text().toStdString(), c.Link);
        EXPECT_EQ(status.Dropped()->text().toStdString(), c.Dropped);
    }
}
