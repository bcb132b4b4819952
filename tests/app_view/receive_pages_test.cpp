// The Table, Trace and Log pages while a channel is open against the simulated adapter.
#include "receive/view/log_page.h"
#include "receive/view/table_page.h"
#include "receive/view/trace_page.h"
#include "window_fixture.h"

#include "app/channel_frame.h"
#include "receive/view/find_bar.h"
#include "receive/view/frame_table_view.h"
#include "receive/view/messages_page.h"
#include "receive/view/table_tools.h"
#include "receive/view/trace_tools.h"
#include "receive/view/trace_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>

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

// The darkest grey in a box: the ink of its text (dimmed text is a light grey).
int DarkestInk(const QImage& image, const QRect& box) {
    int darkest = 255;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
        }
    }
    return darkest;
}

} // namespace

class ReceivePagesTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        Simulator = &StartSimulator();
        MakeWindow();
        SetPortText(Simulator->GetPortName());
        QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
        ASSERT_TRUE(Window->Adapter()->IsChannelOpen(0)) << Boxes.Errors.join("|").toStdString();
        Table = Window->GetTablePage()->View();
        Trace = Find<TTraceView>("mTrace");
        Pages = Find<QTabWidget>("pcData");
    }

    bool WaitForRows(int rows) {
        const bool ok = QTest::qWaitFor([&] { return Table->RowCount() == rows; }, 3000);
        if (!ok) {
            ADD_FAILURE() << "rows " << Table->RowCount() << ", table "
                          << Window->GetTablePage()->ShownTable()->GetCount() << ", traced "
                          << Window->GetTracePage()->TraceList()->GetCount() << ", sent "
                          << Simulator->GetFramesSent() << ", listening "
                          << Simulator->IsListening();
        }
        return ok;
    }

    TAdapterSimulator* Simulator = nullptr;
    TListViewFrameTable* Table = nullptr;
    TTraceView* Trace = nullptr;
    QTabWidget* Pages = nullptr;
};

TEST_F(ReceivePagesTest, TableRowsAndTraceBatch) {
    EXPECT_EQ(Pages->currentIndex(), 0);
    for (int n = 0; n < 3; ++n) {
        Simulator->InjectFrame(MakeFrame(0x123, true, false, {0x01, 0xAB}), false);
    }
    TCanFrame request = MakeFrame(0x18FF50E5, false, true);
    request.Dlc = 8;
    Simulator->InjectFrame(request, true);
    Simulator->InjectFrame(MakeFrame(0x005, true, false, {}), false);

    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Table->RowCount() == 3 && Table->RowText(1, 3) == "3"; }, 3000));
    EXPECT_EQ(RowTexts(*Table, 0), (QStringList{"005", "0", "", "1", "0"}));
    EXPECT_EQ(RowTexts(*Table, 1).mid(0, 4), (QStringList{"123", "2", "01 AB", "3"}));
    EXPECT_EQ(RowTexts(*Table, 2), (QStringList{"18FF50E5", "8", "Request", "1", "0"}));

    // With the Table page shown the trace list grows, the Trace page does not.
    TPelmoraTraceList& list = *Window->GetTracePage()->TraceList();
    EXPECT_EQ(list.GetCount(), 5);
    QSignalSpy ticks(Window->UpdateTimer(), &QTimer::timeout);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.count() >= 2; }, 3000));
    EXPECT_EQ(Trace->TraceModel().ShownCount(), 0);

    // Selected while open: the timer shows every new line in one batch.
    QSignalSpy inserted(&Trace->TraceModel(), &QAbstractItemModel::rowsInserted);
    Pages->setCurrentIndex(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Trace->TraceModel().ShownCount() == 5; }, 3000));
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(Trace->TraceModel().LineAt(4).toStdString(), list.GetItem(4)->FormatLine());
    EXPECT_EQ(Trace->FirstVisibleRow() + Trace->VisibleRowCount() >= 5, true);
}

TEST_F(ReceivePagesTest, ClearButtonsWhileOpen) {
    Simulator->InjectFrame(MakeFrame(0x100, true, false, {1}), false);
    Simulator->InjectFrame(MakeFrame(0x200, true, false, {2}), false);
    ASSERT_TRUE(WaitForRows(2));

    // Clear table: the reader thread empties table and view; new frames bring rows back.
    QTest::mouseClick(Find<QPushButton>("btClearTable"), Qt::LeftButton);
    ASSERT_TRUE(WaitForRows(0));
    EXPECT_EQ(Window->GetTablePage()->ShownTable()->GetCount(), 0);
    Simulator->InjectFrame(MakeFrame(0x200, true, false, {3}), false);
    ASSERT_TRUE(WaitForRows(1));
    EXPECT_EQ(RowTexts(*Table, 0), (QStringList{"200", "1", "03", "1", "0"}));

    // Clear trace empties list and page; the next update starts from the first entry.
    Pages->setCurrentIndex(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Trace->TraceModel().ShownCount() == 3; }, 3000));
    QTest::mouseClick(Find<QPushButton>("btClearTrace"), Qt::LeftButton);
    EXPECT_EQ(Window->GetTracePage()->TraceList()->GetCount(), 0);
    EXPECT_EQ(Trace->TraceModel().ShownCount(), 0);
    Simulator->InjectFrame(MakeFrame(0x300, true, false, {4}), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Trace->TraceModel().ShownCount() == 1; }, 3000));
    EXPECT_TRUE(Trace->TraceModel().LineAt(0).contains("id: 300"));
}

// After closing, entries traced after the last tick appear when the Trace page is selected;
// Clear log leaves the queued lines for the next flush.
TEST_F(ReceivePagesTest, AfterClosing) {
    Simulator->InjectFrame(MakeFrame(0x100, true, false, {1}), false);
    ASSERT_TRUE(WaitForRows(1));
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    ASSERT_FALSE(Window->Adapter()->IsChannelOpen(0));
    EXPECT_FALSE(Window->UpdateTimer()->isActive());
    EXPECT_EQ(Trace->TraceModel().ShownCount(), 0);
    Pages->setCurrentIndex(1); // closed: at once
    EXPECT_EQ(Trace->TraceModel().ShownCount(), 1);

    QTest::mouseClick(Find<QPushButton>("btClearLog"), Qt::LeftButton);
    EXPECT_TRUE(LogText().isEmpty());
    Window->Adapter()->GetLogger(0)->Add("queued line");
    Window->GetLogPage()->Flush();
    EXPECT_EQ(LogText(), "queued line");

    // Closed: Clear table empties table and view at once.
    QTest::mouseClick(Find<QPushButton>("btClearTable"), Qt::LeftButton);
    EXPECT_EQ(Table->RowCount(), 0);
}

// The Table page's filter hides rows from the list only: the table, the Trace page and the
// status bar go on with every frame; the filter comes back at the next start.
TEST_F(ReceivePagesTest, TableFilterHidesRowsOnlyAndIsKeptInTheIniFile) {
    TTablePageTools* tools = Window->GetTablePage()->Tools();
    ASSERT_NE(tools, nullptr);
    tools->FilterEdit()->setText(QStringLiteral("~123"));
    for (int n = 0; n < 3; ++n) {
        Simulator->InjectFrame(MakeFrame(0x123, true, false, {0x01, uint8_t(n)}), false);
    }
    Simulator->InjectFrame(MakeFrame(0x200, true, false, {2}), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Table->Rows().AllRowCount() == 2; }, 3000));
    QTest::qWait(TListViewFrameTable::ApplyIntervalMs * 2); // any late change is in
    EXPECT_EQ(Table->RowCount(), 1);
    EXPECT_EQ(RowTexts(*Table, 0), (QStringList{"200", "1", "02", "1", "0"}));
    EXPECT_EQ(Window->GetTracePage()->TraceList()->GetCount(), 4);

    tools->FilterEdit()->clear();
    ASSERT_EQ(Table->RowCount(), 2);
    EXPECT_EQ(RowTexts(*Table, 0).mid(0, 4), (QStringList{"123", "2", "01 02", "3"}));

    tools->FilterEdit()->setText(QStringLiteral("100:700,  ~123")); // blanks are kept as typed
    Window.reset();
    {
        const platform::IniFile ini(Dir + "PelmoraCanMonitor.ini");
        EXPECT_EQ(ini.ReadString("TablePage", "Filter", ""), "100:700,  ~123");
        EXPECT_EQ(ini.ReadString("TracePage", "Filter", "x"), ""); // the other page's own
    }
    MakeWindow();
    EXPECT_EQ(Window->GetTablePage()->Tools()->FilterEdit()->text(),
              QStringLiteral("100:700,  ~123"));
    EXPECT_EQ(Window->GetTablePage()->Tools()->FilterText(), QStringLiteral("100:700,  ~123"));
    EXPECT_FALSE(Window->GetTablePage()->View()->Rows().Filter().IsEmpty());
}

// Find on a running trace with Autoscroll on (Ctrl+F, an identifier, F3): the row found is
// selected and stays on the page while frames go on arriving, for Autoscroll stops, and
// the find bar says so.
TEST_F(WindowTest, FindStopsTheAutoscrollAndShowsTheRowFound) {
    TAdapterSimOptions options;
    options.Traffic = TAdapterSimOptions::TTraffic::Scenario;
    TAdapterSimulator& simulator = StartSimulator(options);
    TfmMain& window = MakeWindow();
    window.resize(1100, 700);
    SetPortText(simulator.GetPortName());
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    ASSERT_TRUE(window.IsCurrentChannelOpen()) << Boxes.Errors.join("|").toStdString();
    Find<QTabWidget>("pcData")->setCurrentIndex(1);
    auto* trace = Find<TTraceView>("mTrace");
    auto* autoscroll = Find<QCheckBox>("cbTraceAutoscroll");
    ASSERT_TRUE(autoscroll->isChecked());
    // Far more rows than fit on the page.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return trace->TraceModel().ShownCount() > 4 * trace->VisibleRowCount(); }, 5000));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    trace->setFocus();
    QTest::keyClick(trace, Qt::Key_F, Qt::ControlModifier);
    TTracePageTools& tools = *window.GetTracePage()->Tools();
    ASSERT_TRUE(tools.FindEdit()->hasFocus());
    QTest::keyClicks(tools.FindEdit(), "3E8"); // every 100 ms: the first is near the top
    QTest::keyClick(tools.FindEdit(), Qt::Key_F3);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !tools.IsSearching(); }, 3000));
    const int row = trace->currentIndex().row();
    ASSERT_GE(row, 0);
    EXPECT_TRUE(trace->TraceModel().LineAt(row).contains("id: 3E8"))
        << trace->TraceModel().LineAt(row).toStdString();
    EXPECT_FALSE(autoscroll->isChecked());
    EXPECT_FALSE(window.GetTracePage()->Autoscroll());
    EXPECT_EQ(tools.FindState(), QStringLiteral("Row %1, Autoscroll off").arg(row + 1));
    // The trace goes on; the row found stays selected and in view.
    const int shown = trace->TraceModel().ShownCount();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return trace->TraceModel().ShownCount() > shown + 50; }, 5000));
    EXPECT_EQ(trace->currentIndex().row(), row);
    EXPECT_TRUE(trace->selectionModel()->isRowSelected(row));
    EXPECT_GE(row, trace->FirstVisibleRow());
    EXPECT_LT(row, trace->FirstVisibleRow() + trace->VisibleRowCount());
    // The painted page marks it: the highlight's colour in the middle of its line.
    const QImage page = trace->viewport()->grab().toImage();
    const QRect rect = trace->visualRect(trace->currentIndex());
    const QColor highlight = trace->palette().color(QPalette::Active, QPalette::Highlight);
    int marked = 0;
    for (int x = 2; x < std::min(page.width(), 400); ++x) {
        marked += page.pixelColor(x, rect.center().y()) == highlight ? 1 : 0;
    }
    EXPECT_GT(marked, 50);

    // Autoscroll on again: the page follows the trace once more.
    autoscroll->setChecked(true);
    const int more = trace->TraceModel().ShownCount();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return trace->TraceModel().ShownCount() > more + 30; }, 5000));
    QTest::qWait(150);
    EXPECT_GE(trace->FirstVisibleRow() + trace->VisibleRowCount(),
              trace->TraceModel().ShownCount() - 30);
}

// Steady rows on the Table page, from the opening on, in screenshot after screenshot: never
// drawn dimmed as silent, whenever the page paints them between two hand-overs of the
// reader's changes; once the channel closes, they are.
class SteadyRowsTest : public WindowTest {
protected:
    void ExpectNeverDrawnSilent(const TAdapterSimOptions& options, const QStringList& steady) {
        TAdapterSimulator& simulator = StartSimulator(options);
        TfmMain& window = MakeWindow();
        window.resize(1100, 700);
        TListViewFrameTable& table = *window.GetTablePage()->View();
        table.setFocusPolicy(Qt::NoFocus); // no focus frame among the pixels looked at
        SetPortText(simulator.GetPortName());
        QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
        ASSERT_TRUE(window.IsCurrentChannelOpen()) << Boxes.Errors.join("|").toStdString();

        int looked = 0;
        for (int shot = 0; shot < 120; ++shot) {
            QTest::qWait(13 + shot % 11); // a spread of moments between two hand-overs
            const QImage picture = table.viewport()->grab().toImage();
            for (int row = 0; row < table.RowCount(); ++row) {
                if (!steady.contains(table.RowText(row, 0)) || table.RowText(row, 3).toInt() < 2) {
                    continue; // a period needs two frames
                }
                const int darkest =
                    DarkestInk(picture, table.visualRect(table.model()->index(row, 0)));
                ++looked;
                ASSERT_LT(darkest, 100)
                    << "shot " << shot << ": " << table.RowText(row, 0).toStdString() << " period "
                    << table.RowText(row, 4).toStdString() << ", since "
                    << table.RowText(row, 5).toStdString();
            }
        }
        EXPECT_GT(looked, 200);
        // Rows that fall silent are still dimmed: the bus stops with the channel.
        QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
        QTest::qWait(200);
        int dimmed = 0;
        const QImage picture = table.viewport()->grab().toImage();
        for (int row = 0; row < table.RowCount(); ++row) {
            if (steady.contains(table.RowText(row, 0))) {
                dimmed += DarkestInk(picture, table.visualRect(table.model()->index(row, 0))) > 100;
            }
        }
        EXPECT_EQ(dimmed, steady.size());
    }
};

// The simulator's rows of 10 ms and 20 ms.
TEST_F(SteadyRowsTest, SteadyFastRowsAreNeverDrawnSilent) {
    TAdapterSimOptions options;
    options.Traffic = TAdapterSimOptions::TTraffic::Scenario;
    ExpectNeverDrawnSilent(options, {"0C0", "1A0", "0CF00400"});
}

// The flood's eight rows of about 15 ms each on a line busy at its limit, whose packets the
// reader lets gather for tens of milliseconds: the frames still waiting in the port are no
// silence.
TEST_F(SteadyRowsTest, RowsOfALineBusyAtItsLimitAreNeverDrawnSilent) {
    TAdapterSimOptions options;
    options.Traffic = TAdapterSimOptions::TTraffic::Flood;
    ExpectNeverDrawnSilent(options, {"100", "101", "102", "103", "104", "105", "106", "107"});
}

TEST_F(ReceivePagesTest, TheTracePageDecodesJ1939AndIsoTpFrames) {
    Simulator->InjectFrame(MakeFrame(0x0CF00400, false, false, {0xFF, 0xFF, 0xFF, 0x68, 0x13}),
                           true);
    Simulator->InjectFrame(MakeFrame(0x18EA00F9, false, false, {0xEE, 0xFE, 0x00}), true);
    Simulator->InjectFrame(MakeFrame(0x7E0, true, false, {0x03, 0x22, 0xF1, 0x90}), false);
    Simulator->InjectFrame(MakeFrame(0x7E8, true, false, {0x10, 0x14, 0x62, 0xF1, 0x90, 1, 2, 3}),
                           false);
    Simulator->InjectFrame(MakeFrame(0x123, true, false, {0x01}), false);
    Pages->setCurrentIndex(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Trace->TraceModel().ShownCount() == 5; }, 3000));
    ASSERT_TRUE(Trace->HasDecode());
    EXPECT_EQ(Trace->DecodeTextAt(0), "PGN 61444 EEC1 SA 00");
    EXPECT_EQ(Trace->DecodeTextAt(1), "PGN 59904 Request SA F9 DA 00");
    EXPECT_EQ(Trace->DecodeTextAt(2), "ISO-TP single 3 bytes");
    EXPECT_EQ(Trace->DecodeTextAt(3), "ISO-TP first 20 bytes");
    EXPECT_EQ(Trace->DecodeTextAt(4), "");
}

// A source or destination address is named by the claim made before the frame: none before
// the first claim, the engine after it, the transmission once that NAME took the address.
TEST_F(ReceivePagesTest, TheTraceDecodeNamesAddressesByTheirClaims) {
    const auto claim = [](uint8_t function, uint8_t identity) {
        return MakeFrame(0x18EEFF00, false, false,
                         {identity, 0x00, 0x20, 0x00, 0x00, function, 0x00, 0x80});
    };
    const TCanFrame eec1 =
        MakeFrame(0x0CF00400, false, false, {0xFF, 0xFF, 0xFF, 0x68, 0x13, 0xFF, 0xFF, 0xFF});
    Simulator->InjectFrame(eec1, true);
    Simulator->InjectFrame(claim(0, 1), true); // the engine claims 00
    Simulator->InjectFrame(eec1, true);
    Simulator->InjectFrame(MakeFrame(0x18EA00F9, false, false, {0xEE, 0xFE, 0x00}), true);
    Simulator->InjectFrame(claim(0, 1), true); // the same claim again changes nothing
    Simulator->InjectFrame(claim(3, 2), true); // the transmission takes 00
    Simulator->InjectFrame(eec1, true);
    Pages->setCurrentIndex(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Trace->TraceModel().ShownCount() == 7; }, 3000));
    // What the page paints is what DecodeTextAt gives.
    Trace->viewport()->repaint();
    EXPECT_EQ(Trace->DecodeTextAt(0), "PGN 61444 EEC1 SA 00");
    EXPECT_EQ(Trace->DecodeTextAt(1), "PGN 60928 Address Claimed SA 00 (Engine) DA FF (global)");
    EXPECT_EQ(Trace->DecodeTextAt(2), "PGN 61444 EEC1 SA 00 (Engine)");
    EXPECT_EQ(Trace->DecodeTextAt(3), "PGN 59904 Request SA F9 DA 00 (Engine)");
    EXPECT_EQ(Trace->DecodeTextAt(4), "PGN 60928 Address Claimed SA 00 (Engine) DA FF (global)");
    EXPECT_EQ(Trace->DecodeTextAt(6), "PGN 61444 EEC1 SA 00 (Transmission)");
    // Under a filter that hides the claims the names stay.
    auto* tools = Window->GetTracePage()->Tools();
    tools->SetFilterText(QStringLiteral("0CF00400"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Trace->TraceModel().ShownCount() == 3; }, 3000));
    EXPECT_EQ(Trace->DecodeTextAt(0), "PGN 61444 EEC1 SA 00");
    EXPECT_EQ(Trace->DecodeTextAt(1), "PGN 61444 EEC1 SA 00 (Engine)");
    EXPECT_EQ(Trace->DecodeTextAt(2), "PGN 61444 EEC1 SA 00 (Transmission)");
}

TEST_F(ReceivePagesTest, TheMessagesPageListsTheChannelsMessages) {
    auto* page = Find<TMessagesPage>("tsMessages");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Pages->tabText(Pages->indexOf(page)), "Messages");
    Simulator->InjectFrame(MakeFrame(0x7E8, true, false, {0x04, 0x41, 0x0C, 0x1A, 0xF8}), false);
    Pages->setCurrentWidget(page);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->Model().rowCount() == 1; }, 3000));
    EXPECT_EQ(page->Model().Text(0, TMessagesModel::Decode),
              "OBD mode 01 positive PID 0C engine speed 1726 rpm");
    EXPECT_EQ(page->Model().Text(0, TMessagesModel::Direction), "IN");
}

// The window's Find on the Messages page searches its rows, as the Trace page's find does
// its lines: an identifier, data bytes or a text, F3 and Shift+F3 going round, the row found
// selected and in view.
TEST_F(ReceivePagesTest, FindOnTheMessagesPageSelectsTheMessagesFound) {
    auto* page = Find<TMessagesPage>("tsMessages");
    ASSERT_NE(page, nullptr);
    Simulator->InjectFrame(MakeFrame(0x7E8, true, false, {0x04, 0x41, 0x0C, 0x1A, 0xF8}), false);
    // The engine claims 00, then sends 18 bytes to all as a BAM.
    Simulator->InjectFrame(
        MakeFrame(0x18EEFF00, false, false, {0x01, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x80}),
        true);
    Simulator->InjectFrame(
        MakeFrame(0x1CECFF00, false, false, {32, 18, 0, 3, 0xFF, 0xEC, 0xFE, 0x00}), true);
    for (uint8_t packet = 1; packet <= 3; ++packet)
        Simulator->InjectFrame(
            MakeFrame(0x1CEBFF00, false, false, {packet, 'P', 'E', 'L', 'M', 'O', 'R', 'A'}), true);
    Simulator->InjectFrame(MakeFrame(0x7E8, true, false, {0x03, 0x7F, 0x22, 0x31}), false);
    Simulator->InjectFrame(MakeFrame(0x7E8, true, false, {0x04, 0x41, 0x0C, 0x0F, 0xA0}), false);
    Pages->setCurrentWidget(page);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->Model().rowCount() == 4; }, 3000));

    Window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
    QTableView* table = page->Table();
    table->setFocus();
    QTest::keyClick(table, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(Pages->currentWidget(), page); // the window's Find stays on the page
    QLineEdit* edit = page->FindBar()->Edit();
    ASSERT_TRUE(edit->hasFocus());
    const auto selectedRow = [&] {
        const QModelIndex current = table->currentIndex();
        return current.isValid() && table->selectionModel()->isRowSelected(current.row(), {})
                   ? current.row()
                   : -1;
    };
    // Keys into the bar: Enter, then F3 and Shift+F3 anywhere on the page.
    const auto find = [&](int kind, const char* text, Qt::Key key,
                          Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        page->FindBar()->KindCombo()->setCurrentIndex(kind);
        if (edit->text() != QString::fromLatin1(text)) {
            edit->clear();
            QTest::keyClicks(edit, text);
        }
        QTest::keyClick(key == Qt::Key_Return ? static_cast<QWidget*>(edit) : table, key,
                        modifiers);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !page->IsSearching(); }, 3000));
        return selectedRow();
    };
    const struct {
        int Kind; // identifier, data bytes, text
        const char* Text;
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        int Row; // -1: the selection stays
        const char* State;
    } cases[] = {
        {0, "7E8", Qt::Key_Return, Qt::NoModifier, 0, "Row 1"},
        {0, "7E8", Qt::Key_F3, Qt::NoModifier, 2, "Row 3"},
        {0, "7E8", Qt::Key_F3, Qt::NoModifier, 3, "Row 4"},
        {0, "7E8", Qt::Key_F3, Qt::NoModifier, 0, "Row 1"}, // round to the first
        {0, "7E8", Qt::Key_F3, Qt::ShiftModifier, 3, "Row 4"},
        {0, "1CECFF00", Qt::Key_F3, Qt::NoModifier, 1, "Row 2"},
        {1, "50 45 4C", Qt::Key_F3, Qt::NoModifier, 1, "Row 2"}, // "PEL" in the BAM's bytes
        {1, "0FA0", Qt::Key_F3, Qt::NoModifier, 3, "Row 4"},
        {2, "engine", Qt::Key_F3, Qt::NoModifier, 0, "Row 1"}, // "engine speed"
        {2, "ENGINE", Qt::Key_F3, Qt::NoModifier, 1, "Row 2"}, // "00 (Engine) -> FF"
        {2, "j1939", Qt::Key_F3, Qt::NoModifier, 1, "Row 2"},
        {0, "7DF", Qt::Key_F3, Qt::NoModifier, -1, "Not found"},
        {1, "0G", Qt::Key_F3, Qt::NoModifier, -1, "Data bytes are hexadecimal pairs such as 01 AB"},
        {2, " ", Qt::Key_F3, Qt::NoModifier, -1, "Type a text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Text) + " kind " + std::to_string(c.Kind));
        const int before = selectedRow();
        const int row = find(c.Kind, c.Text, c.Key, c.Modifiers);
        EXPECT_EQ(row, c.Row < 0 ? before : c.Row);
        EXPECT_EQ(page->FindState().toStdString(), c.State);
    }
    // The negative answer is found by its decode, and shown while messages come.
    find(2, "negative", Qt::Key_F3);
    ASSERT_EQ(selectedRow(), 2);
    EXPECT_TRUE(page->Model().Text(2, TMessagesModel::Decode).contains("negative"));
    for (int n = 0; n < 200; ++n)
        Simulator->InjectFrame(MakeFrame(0x7E8, true, false, {0x02, 0x7E, 0x00}), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->Model().rowCount() == 204; }, 3000));
    EXPECT_EQ(selectedRow(), 2);
    const QRect shown = table->visualRect(table->currentIndex());
    EXPECT_TRUE(table->viewport()->rect().contains(shown.center()));
    // Esc closes the bar; the Trace page's find is the window's Find there.
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_FALSE(page->FindBar()->isVisible());
    Pages->setCurrentIndex(0);
    QTest::keyClick(Window.get(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(Pages->currentIndex(), 1);
    EXPECT_TRUE(Window->GetTracePage()->Tools()->FindEdit()->hasFocus());
}

TEST_F(ReceivePagesTest, TheTablePageNamesAJ1939RowsPgnAndSource) {
    Simulator->InjectFrame(MakeFrame(0x0CF00400, false, false, {0xFF, 0xFF, 0xFF, 0x68, 0x13}),
                           true);
    Simulator->InjectFrame(MakeFrame(0x18EA00F9, false, false, {0xEE, 0xFE, 0x00}), true);
    Simulator->InjectFrame(MakeFrame(0x7E0, true, false, {0x03, 0x22, 0xF1, 0x90}), false);
    ASSERT_TRUE(WaitForRows(3));
    const auto nameOf = [&](uint32_t id) {
        for (int i = 0; i < Table->Rows().RowCount(); ++i) {
            if (Table->Rows().RowAt(i)->Id == id)
                return Table->Rows().Text(i, TFrameTableModel::NameColumn).toStdString();
        }
        return std::string("no row");
    };
    EXPECT_EQ(nameOf(0x0CF00400), "PGN 61444 EEC1 SA 00");
    EXPECT_EQ(nameOf(0x18EA00F9), "PGN 59904 Request SA F9 DA 00");
    EXPECT_EQ(nameOf(0x7E0), ""); // an 11-bit row without a DBC message has no name
}
