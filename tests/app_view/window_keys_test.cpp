// The window worked from the keyboard and the menus: every menu item shows its key, the
// keys switch pages, open and close the channel, clear, find and send, and the Trace page's
// row menu puts a frame seen on the bus into the transmit list.
#include "app/dbc_signals.h"
#include "receive/view/table_page.h"
#include "receive/view/trace_page.h"
#include "window_fixture.h"

#include "app/channel_frame.h"
#include "receive/view/frame_details_pane.h"
#include "receive/view/frame_table_view.h"
#include "receive/view/row_actions.h"
#include "receive/view/trace_tools.h"
#include "receive/view/trace_view.h"
#include "transmit/view/send_frame_dialog.h"
#include "transmit/view/send_grid_panel.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

namespace {

TCanFrame BusFrame(uint32_t id, uint8_t first) {
    TCanFrame frame;
    frame.Id = id;
    frame.IsStandard = true;
    frame.Dlc = 3;
    frame.Data = {first, 0x22, 0x33};
    return frame;
}

} // namespace

TEST_F(WindowTest, EveryMenuItemShowsItsKeyAndTheKeysWork) {
    TfmMain& window = MakeWindow(std::vector<TAdapterKind>{TTwoChannelAdapter::Kind()});
    TTwoChannelAdapter& adapter = *TTwoChannelAdapter::Last;
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    QStringList titles;
    for (QAction* item : window.menuBar()->actions()) {
        titles << item->text();
        if (!item->menu())
            continue;
        for (QAction* action : item->menu()->actions()) {
            if (action->isSeparator() || action->menu())
                continue;
            EXPECT_FALSE(action->shortcut().isEmpty()) << action->text().toStdString();
        }
    }
    EXPECT_EQ(titles.join(QLatin1Char(',')),
              QStringLiteral("&File,&Channel,&View,DBC,Network,&Help"));

    auto* pages = Find<QTabWidget>("pcData");
    QTest::keyClick(&window, Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("TabSheet2"));
    QTest::keyClick(&window, Qt::Key_4, Qt::ControlModifier); // the Log page, hidden so far
    EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("tsLog"));
    EXPECT_TRUE(pages->isTabVisible(pages->currentIndex()));
    QTest::keyClick(&window, Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("TabSheet1"));

    // F5 opens and closes the channel shown.
    QTest::keyClick(&window, Qt::Key_F5);
    ASSERT_TRUE(adapter.At(0).Open);
    adapter.At(0).TraceList.Add(BusFrame(0x123, 1), 0);
    Find<TTraceView>("mTrace")->TraceModel().ShowUpTo(adapter.At(0).TraceList.Span().End());

    // Ctrl+F shows the Trace page with its find bar; Ctrl+L clears the trace.
    QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("TabSheet2"));
    EXPECT_TRUE(window.GetTracePage()->Tools()->FindEdit()->hasFocus());
    QTest::keyClick(&window, Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(adapter.At(0).TraceList.GetCount(), 0);

    // Ctrl+Return sends the selected entry.
    TCanSendList& list = adapter.At(0).SendList;
    std::vector<TCanFrame> sent;
    list.SetOnSend([&](TCanFrame& frame, const TSendRequest&) {
        sent.push_back(frame);
        return true;
    });
    auto entry = std::make_unique<TCanSendItem>();
    entry->Frame = BusFrame(0x321, 9);
    list.Add(std::move(entry));
    window.TransmitGrid()->UpdateSendGrid();
    Find<QTableWidget>("sgSend")->setCurrentCell(0, 0);
    QTest::keyClick(&window, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Id, 0x321u);

    QTest::keyClick(&window, Qt::Key_F5);
    EXPECT_FALSE(adapter.At(0).Open);
    QTest::keyClick(&window, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(Boxes.Infos.last(), QStringLiteral("The channel #1 is not opened"));
}

// "Add to transmit list" in a trace row's menu: a Single entry of that frame, shown in the
// entry dialog; a cancelled dialog leaves the list as it was.
TEST_F(WindowTest, TraceRowGoesToTheTransmitListThroughTheEntryDialog) {
    TfmMain& window = MakeWindow(std::vector<TAdapterKind>{TTwoChannelAdapter::Kind()});
    TTwoChannelAdapter& adapter = *TTwoChannelAdapter::Last;
    adapter.At(0).TraceList.Add(BusFrame(0x1A5, 0x11), 0);
    auto* trace = Find<TTraceView>("mTrace");
    trace->TraceModel().ShowUpTo(adapter.At(0).TraceList.Span().End());
    Find<QTabWidget>("pcData")->setCurrentWidget(Find<QWidget>("TabSheet2"));

    const auto choose = [&](const QString& choice) {
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            for (QAction* action : menu->actions()) {
                if (action->text() == choice)
                    menu->setActiveAction(action);
            }
            QTest::keyClick(menu, Qt::Key_Return);
        });
        const QPoint at = trace->visualRect(trace->TraceModel().index(0)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, trace->viewport()->mapToGlobal(at));
        QApplication::sendEvent(trace->viewport(), &event);
    };
    QString shownId;
    Boxes.OnDialog = [&](QDialog& dialog) {
        dialog.show();
        shownId = static_cast<TfmSendFrame&>(dialog).edId->text();
        dialog.hide();
        return 0; // Cancel
    };
    choose(QStringLiteral("Add to transmit list"));
    EXPECT_EQ(shownId, QStringLiteral("1A5"));
    EXPECT_EQ(adapter.At(0).SendList.GetCount(), 0);

    Boxes.OnDialog = [&](QDialog& dialog) {
        auto& entry = static_cast<TfmSendFrame&>(dialog);
        dialog.setResult(QDialog::Rejected);
        dialog.show();
        entry.edCaption->setText(QStringLiteral("from the bus"));
        QTest::mouseClick(entry.btSave, Qt::LeftButton);
        dialog.hide();
        return dialog.result();
    };
    choose(QStringLiteral("Add to transmit list"));
    ASSERT_EQ(adapter.At(0).SendList.GetCount(), 1);
    const TCanSendItem& added = *adapter.At(0).SendList.GetItem(0);
    EXPECT_EQ(added.SendType, TCanSendItem::TypeSingle);
    EXPECT_EQ(added.Caption, "from the bus");
    EXPECT_EQ(added.Frame.Id, 0x1A5u);
    EXPECT_EQ(added.Frame.Dlc, 3);
    EXPECT_EQ(added.Frame.Data[0], 0x11);
    EXPECT_EQ(window.TransmitGrid()->SendList(), &adapter.At(0).SendList);
}

// The details pane under the Trace page names the DBC message of the selected line with
// every signal's value and unit; the Table page's pane shows its row's last frame.
TEST_F(WindowTest, DetailsPanesDecodeTheSelectedLineByTheDbc) {
    TfmMain& window = MakeWindow(std::vector<TAdapterKind>{TTwoChannelAdapter::Kind()});
    TTwoChannelAdapter& adapter = *TTwoChannelAdapter::Last;
    window.Signals()->ChooseFiles = [] {
        return std::vector<std::string>{std::string(PELMORA_SIGNALS_DATA_DIR) + "/monitor.dbc"};
    };
    Find<QAction>("LoadDbc1")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Signals()->Loading(); }, 20000));
    TCanFrame engine = BusFrame(0x123, 0x88);
    engine.Dlc = 8;
    engine.Data = {0x88, 0x13, 0x02, 0x00, 0, 0, 0, 0}; // EngineSpeed 5000 * 0.25 rpm, Gear 2
    adapter.At(0).TraceList.Add(engine, 0);
    auto* trace = Find<TTraceView>("mTrace");
    trace->TraceModel().ShowUpTo(adapter.At(0).TraceList.Span().End());
    trace->setCurrentIndex(trace->TraceModel().index(0));
    const QString details = window.GetTracePage()->Details()->toPlainText();
    EXPECT_TRUE(
        details.contains(QStringLiteral("DBC:   Engine\n  EngineSpeed = 1250 rpm\n  Gear = 2")))
        << details.toStdString();
    EXPECT_TRUE(details.contains(QStringLiteral("hex:   88 13 02 00 00 00 00 00")));

    QTest::keyClick(&window, Qt::Key_F5); // the table shows its rows while the channel is open
    adapter.At(0).Table.AddFrame(engine); // the opening started it empty
    auto* table = window.GetTablePage()->View();
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->model()->rowCount() == 1; }, 3000));
    table->setCurrentIndex(table->model()->index(0, 0));
    EXPECT_TRUE(window.GetTablePage()->Details()->toPlainText().contains(
        QStringLiteral("ID:    123 hex = 291 dec, 11-bit; length 8")))
        << window.GetTablePage()->Details()->toPlainText().toStdString();
    EXPECT_TRUE(window.GetTablePage()->Details()->toPlainText().contains(
        QStringLiteral("EngineSpeed = 1250 rpm")));
}

// "Send now" in a row's menu, offered only while the channel is open, sends the frame to
// the adapter in its own identifier format.
TEST_F(WindowTest, SendNowFromTheRowMenuReachesTheAdapter) {
    TAdapterSimulator& simulator = StartSimulator();
    TfmMain& window = MakeWindow();
    TRowActions& actions = window.GetTracePage()->Tools()->RowActions();
    EXPECT_FALSE(actions.CanSendNow());
    SetPortText(simulator.GetPortName());
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    ASSERT_TRUE(window.IsCurrentChannelOpen()) << Boxes.Errors.join("|").toStdString();
    ASSERT_TRUE(actions.CanSendNow());
    const size_t before = simulator.GetReceivedCount();
    TCanFrame frame = BusFrame(0x18FF50E5, 0x5A);
    frame.IsStandard = false;
    emit actions.SendNow(frame);
    ASSERT_TRUE(simulator.WaitForReceived(before + 1, 3000));
    const TSimPacket sent = simulator.GetReceivedPackets().back();
    EXPECT_EQ(sent.Frame.Id, 0x18FF50E5u);
    EXPECT_FALSE(sent.Frame.IsStandard);
    EXPECT_EQ(sent.Frame.Data[0], 0x5A);
    EXPECT_TRUE(Boxes.Errors.isEmpty());
}
