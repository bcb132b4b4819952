/*
 * Follows one send through the whole chain: a mouse click on the grid's Send cell, the panel, the
 * engine's send list and the simulated adapter. The click comes first with the engine started,
 * where one packet must arrive with the entry's identifier, length and data and the Count cell
 * must follow, then again after Stop and ClosePort, where only a message may appear. OpenQuery
 * ties the panel's view of the channel to the manager, so the same button takes both paths.
 */
#include "temp_program_dir.h"
#include "test_support.h"

#include "engine/pelmora_manager.h"
#include "tools/adapter_sim.h"
#include "transmit/view/send_grid_panel.h"

#include <QTableWidget>
#include <QTest>

#include <memory>

// The grid's Send button against the simulated adapter, through the real engine.
class TSendGridSimTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { DropOffscreenSizeHintWarnings(); }

    void sendButtonReachesTheAdapterOnlyWhileOpen() {
        TTempProgramDir dir{"pelmora-send-grid"};
        TAdapterSimulator simulator;
        std::string error;
        QVERIFY2(simulator.Start(&error), error.c_str());
        TPelmoraManager manager(false);
        QVERIFY2(manager.OpenPort(simulator.GetPortName()),
                 std::to_string(manager.LastError().Code).c_str());
        QVERIFY(manager.Start());

        auto item = std::make_unique<TCanSendItem>();
        item->Caption = "Manual";
        item->Frame.Id = 0x321;
        item->Frame.Dlc = 2;
        item->Frame.Data = {0xAB, 0xCD};
        manager.SendList().Add(std::move(item));

        // Locals are destroyed in reverse order, so the panel goes before the host and the manager
        // whose list it uses.
        TTestBoxes boxes;
        TTestChannel host;
        host.List = &manager.SendList();
        host.OpenQuery = [&manager] { return manager.IsStarted(); };
        TSendGridPanel panel(nullptr, &host);
        panel.resize(700, 200);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        panel.UpdateSendGrid();

        QTableWidget& grid = *panel.sgSend;
        const QRect cell = grid.visualRect(grid.model()->index(0, 1));
        const QPoint button = grid.viewport()->mapTo(&panel, cell.center());
        auto count = [&grid] { return grid.item(0, 7)->text(); };

        // Emptied first, so that the count of exactly one packet covers this click alone.
        simulator.ClearReceived();
        QTest::mouseClick(panel.windowHandle(), Qt::LeftButton, {}, button);
        QVERIFY(simulator.WaitForReceived(1, 3000));
        const std::vector<TSimPacket> packets = simulator.GetReceivedPackets();
        QCOMPARE(packets.size(), size_t(1));
        QVERIFY(!packets[0].IsService);
        QCOMPARE(packets[0].Frame.Id, 0x321u);
        QCOMPARE(packets[0].Frame.Dlc, 2);
        QCOMPARE(packets[0].Frame.Data[0], uint8_t(0xAB));
        QCOMPARE(packets[0].Frame.Data[1], uint8_t(0xCD));
        QTRY_COMPARE(count(), QStringLiteral("1"));
        QTRY_COMPARE(panel.PressedSendRow(), 0);
        QVERIFY(boxes.Infos.isEmpty());

        manager.Stop();
        manager.ClosePort();
        simulator.ClearReceived();
        QTest::mouseClick(panel.windowHandle(), Qt::LeftButton, {}, button);
        // Read before the timer ends the press; rows count from 1 here and 0 means none.
        QCOMPARE(panel.PressedSendRow(), 1);
        QTRY_COMPARE(boxes.Infos, QStringList{QStringLiteral("No connection with CanBus adapter")});
        QCOMPARE(simulator.GetReceivedCount(), size_t(0));
        QCOMPARE(count(), QStringLiteral("1"));
    }
};

QTEST_MAIN(TSendGridSimTest)
#include "send_grid_sim_test.moc"
