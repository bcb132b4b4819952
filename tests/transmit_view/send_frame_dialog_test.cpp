#include "test_support.h"

#include "transmit/can_send_list.h"
#include "transmit/view/send_frame_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <memory>

class TSendFrameDialogTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TTestBoxes> Boxes;
    std::unique_ptr<TfmSendFrame> Dialog;

    // A dialog as the grid makes it, shown.
    TfmSendFrame& Open(int mode, bool standard, TCanSendItem* item = nullptr) {
        Dialog = std::make_unique<TfmSendFrame>();
        Dialog->DialogMode = mode;
        Dialog->IsStandardFrame = standard;
        Dialog->Item = item;
        Dialog->show();
        return *Dialog;
    }

    static void Retype(QLineEdit* edit, const QString& text) {
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }

    void Save() { QTest::mouseClick(Dialog->btSave, Qt::LeftButton); }

    // The boxes' texts, "11 22 ..".
    static QString Bytes(const TfmSendFrame& dialog) {
        QStringList texts;
        for (const QLineEdit* edit : dialog.DataEdits)
            texts << edit->text();
        return texts.join(u' ');
    }
    // Keys as the user types them: each to the widget that has the focus.
    static void TypeKeys(const QString& keys) {
        for (const QChar c : keys)
            QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
    }
    static void TypeKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    }
    // Shown and active, so that the focus moves as it does on a desktop.
    TfmSendFrame& OpenActive(int dlc) {
        TfmSendFrame& dialog = Open(0, true);
        dialog.cbLength->setCurrentIndex(dlc);
        dialog.activateWindow();
        if (!QTest::qWaitForWindowActive(&dialog))
            qWarning("the dialog did not become active");
        return dialog;
    }
    static QWidget* BoxWithFocus(const TfmSendFrame& dialog) {
        for (int i = 0; i < 8; ++i)
            if (dialog.DataEdits[i]->hasFocus())
                return dialog.DataEdits[i];
        return nullptr;
    }

private slots:
    void initTestCase() {
        DropOffscreenSizeHintWarnings();
        // Before any Save of this run the first Add offers DLC 8.
        QCOMPARE(LastDlc, 8);
    }

    void init() { Boxes = std::make_unique<TTestBoxes>(); }
    void cleanup() {
        Dialog.reset();
        Boxes.reset();
    }

    void addModeFillsDefaults() {
        TfmSendFrame& dialog = Open(0, true);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Add new transmit item"));
        QCOMPARE(dialog.btSave->text(), QStringLiteral("Add"));
        QCOMPARE(dialog.cbSendType->currentText(), QStringLiteral("Single"));
        QCOMPARE(dialog.cbSendType->count(), 3);
        QCOMPARE(dialog.cbSendType->itemText(2), QStringLiteral("On request"));
        QVERIFY(dialog.pPeriod->isHidden());
        QCOMPARE(dialog.edPeriod->text(), QStringLiteral("1000"));
        QCOMPARE(dialog.edId->text(), QStringLiteral("000"));
        QCOMPARE(dialog.edId->maxLength(), 3);
        QCOMPARE(dialog.cbLength->currentIndex(), LastDlc);
        for (int i = 0; i < 8; ++i) {
            QLineEdit* edit = dialog.DataEdits[i];
            QCOMPARE(edit->parentWidget(), dialog.pData);
            QCOMPARE(edit->geometry().left(), 2 + 32 * i);
            QCOMPARE(edit->width(), 28);
            QCOMPARE(edit->maxLength(), 2);
            QCOMPARE(edit->text(), QStringLiteral("00"));
        }

        dialog.cbSendType->setCurrentIndex(1);
        QVERIFY(!dialog.pPeriod->isHidden());
        dialog.cbLength->setCurrentIndex(3);
        QVERIFY(dialog.DataEdits[2]->isEnabled());
        QVERIFY(!dialog.DataEdits[3]->isEnabled());
    }

    void checksComeInOrder() {
        TfmSendFrame& dialog = Open(0, true);
        dialog.cbSendType->setCurrentIndex(1);
        dialog.edPeriod->clear();
        Retype(dialog.edId, QStringLiteral("800"));
        dialog.DataEdits[5]->clear();

        Save();
        QCOMPARE(Boxes->Infos, QStringList{QStringLiteral("Incorrect period")});
        QVERIFY(dialog.isVisible());
        Retype(dialog.edPeriod, QStringLiteral("0"));
        Save();
        QCOMPARE(Boxes->Infos.last(), QStringLiteral("Incorrect period"));

        Retype(dialog.edPeriod, QStringLiteral("250"));
        Save();
        QCOMPARE(Boxes->Infos.last(), QStringLiteral("Incorrect frame ID"));
        Retype(dialog.edId, QStringLiteral("7FF"));
        Save();
        QCOMPARE(Boxes->Infos.last(), QStringLiteral("Incorrect data"));
        QCOMPARE(Boxes->Infos.size(), 4);
        QVERIFY(dialog.Item == nullptr); // nothing made while a check fails

        Retype(dialog.DataEdits[5], QStringLiteral("5A"));
        Save();
        QCOMPARE(Boxes->Infos.size(), 4);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        std::unique_ptr<TCanSendItem> item = dialog.TakeNewItem();
        QVERIFY(item);
        QCOMPARE(item->SendType, 1);
        QCOMPARE(item->Period, 250);
        QCOMPARE(item->Frame.Id, 0x7FFu);
        QCOMPARE(item->Frame.Data[5], uint8_t(0x5A));
        QVERIFY(item->Frame.IsStandard);
    }

    void singleAndOnRequestIgnoreThePeriod() {
        for (int type : {0, 2}) {
            TfmSendFrame& dialog = Open(0, false);
            dialog.cbSendType->setCurrentIndex(type);
            dialog.edPeriod->setText(QStringLiteral("x"));
            Save();
            QVERIFY(Boxes->Infos.isEmpty());
            std::unique_ptr<TCanSendItem> item = dialog.TakeNewItem();
            QCOMPARE(item->SendType, type);
            QCOMPARE(item->Period, 0); // a new entry keeps Period 0
        }
    }

    void identifierLimits_data() {
        QTest::addColumn<bool>("standard");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("standard 7FF") << true << "7FF" << true;
        QTest::newRow("standard 800") << true << "800" << false;
        QTest::newRow("standard empty") << true << "" << false;
        QTest::newRow("extended 1FFFFFFF") << false << "1FFFFFFF" << true;
        QTest::newRow("extended 20000000") << false << "20000000" << false;
        QTest::newRow("extended FFFFFFFF") << false << "FFFFFFFF" << false;
        QTest::newRow("extended empty") << false << "" << false;
    }

    void identifierLimits() {
        QFETCH(bool, standard);
        QFETCH(QString, id);
        QFETCH(bool, accepted);
        TfmSendFrame& dialog = Open(0, standard);
        dialog.edId->setText(id);
        Save();
        QCOMPARE(dialog.result() == QDialog::Accepted, accepted);
        QCOMPARE(Boxes->Infos.isEmpty(), accepted);
        if (!accepted)
            QCOMPARE(Boxes->Infos, QStringList{QStringLiteral("Incorrect frame ID")});
    }

    void keyFilters() {
        TfmSendFrame& standard = Open(0, true);
        Retype(standard.edId, QStringLiteral("1234"));
        QCOMPARE(standard.edId->text(), QStringLiteral("123")); // three characters at most

        TfmSendFrame& dialog = Open(0, false);
        Retype(dialog.edId, QStringLiteral("ab-3g.fZ9 cde"));
        QCOMPARE(dialog.edId->text(), QStringLiteral("AB3F9CDE")); // eight at most
        Retype(dialog.DataEdits[0], QStringLiteral("x f"));
        QCOMPARE(dialog.DataEdits[0]->text(), QStringLiteral("F"));
        QTest::keyClicks(dialog.DataEdits[0], QStringLiteral("a7"));
        QCOMPARE(dialog.DataEdits[0]->text(), QStringLiteral("FA"));
        QTest::keyClick(dialog.DataEdits[0], Qt::Key_Backspace);
        QCOMPARE(dialog.DataEdits[0]->text(), QStringLiteral("F"));

        dialog.cbSendType->setCurrentIndex(1);
        Retype(dialog.edPeriod, QStringLiteral("1a2-3 .4"));
        QCOMPARE(dialog.edPeriod->text(), QStringLiteral("1234"));

        dialog.cbLength->setFocus();
        QTest::keyClicks(dialog.cbLength, QStringLiteral("3"));
        QCOMPARE(dialog.cbLength->currentIndex(), 8);
    }

    // A click in a full box and typing: the digits flow from box to box, two each, up to the
    // last enabled box; Backspace goes back across the boxes.
    void typedBytesFlowFromBoxToBox() {
        TfmSendFrame& dialog = OpenActive(8);
        QTest::mouseClick(dialog.DataEdits[0], Qt::LeftButton, {}, QPoint(2, 12));
        QCOMPARE(BoxWithFocus(dialog), dialog.DataEdits[0]);
        TypeKeys(QStringLiteral("1122x33a4b5566778899"));
        QCOMPARE(Bytes(dialog), QStringLiteral("11 22 33 A4 B5 56 67 78"));
        QCOMPARE(BoxWithFocus(dialog), dialog.DataEdits[7]); // nothing after the last box
        TypeKey(Qt::Key_Backspace);
        TypeKey(Qt::Key_Backspace);
        TypeKey(Qt::Key_Backspace); // from the empty box 7 into box 6
        QCOMPARE(Bytes(dialog), QStringLiteral("11 22 33 A4 B5 56 6 "));
        QCOMPARE(BoxWithFocus(dialog), dialog.DataEdits[6]);
        TypeKeys(QStringLiteral("ef0"));
        QCOMPARE(Bytes(dialog), QStringLiteral("11 22 33 A4 B5 56 6E F0"));

        // A click in the middle of a full box types over the digit after the cursor, then
        // goes on; Left and Right cross into the neighbouring boxes.
        QTest::mouseClick(dialog.DataEdits[3], Qt::LeftButton, {}, QPoint(2, 12));
        TypeKeys(QStringLiteral("c"));
        QCOMPARE(dialog.DataEdits[3]->text(), QStringLiteral("C4"));
        TypeKey(Qt::Key_Right);
        TypeKey(Qt::Key_Right); // past the end of box 3
        QCOMPARE(BoxWithFocus(dialog), dialog.DataEdits[4]);
        TypeKey(Qt::Key_Left);
        QCOMPARE(BoxWithFocus(dialog), dialog.DataEdits[3]);
        Save();
        QVERIFY(Boxes->Infos.isEmpty());
        const std::unique_ptr<TCanSendItem> item = dialog.TakeNewItem();
        QVERIFY(item);
        QCOMPARE(item->Frame.Data,
                 (std::array<uint8_t, 8>{0x11, 0x22, 0x33, 0xC4, 0xB5, 0x56, 0x6E, 0xF0}));

        // With DLC 3 the flow stops at box 2; the checks of each box stay.
        TfmSendFrame& short3 = OpenActive(3);
        QTest::mouseClick(short3.DataEdits[0], Qt::LeftButton, {}, QPoint(2, 12));
        TypeKeys(QStringLiteral("1234567"));
        QCOMPARE(Bytes(short3), QStringLiteral("12 34 56 00 00 00 00 00"));
        QCOMPARE(BoxWithFocus(short3), short3.DataEdits[2]);
        TypeKey(Qt::Key_Backspace);
        TypeKey(Qt::Key_Backspace);
        Save();
        QCOMPARE(Boxes->Infos, QStringList{QStringLiteral("Incorrect data")});
    }

    // A paste fills the boxes from the one it is made in: blanks or none between the bytes;
    // text that is no bytes, or too many bytes, is refused with a note and changes nothing.
    void pastedBytesFillTheBoxes() {
        TfmSendFrame& dialog = OpenActive(8);
        QTest::mouseClick(dialog.DataEdits[0], Qt::LeftButton);
        QGuiApplication::clipboard()->setText(QStringLiteral("11 22 33"));
        TypeKey(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(Bytes(dialog), QStringLiteral("11 22 33 00 00 00 00 00"));
        QCOMPARE(BoxWithFocus(dialog), dialog.DataEdits[3]);
        QGuiApplication::clipboard()->setText(QStringLiteral("aabbcc\n"));
        TypeKey(Qt::Key_Insert, Qt::ShiftModifier);
        QCOMPARE(Bytes(dialog), QStringLiteral("11 22 33 AA BB CC 00 00"));

        QGuiApplication::clipboard()->setText(QStringLiteral("01 02 03"));
        QTest::mouseClick(dialog.DataEdits[6], Qt::LeftButton);
        TypeKey(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(Bytes(dialog), QStringLiteral("11 22 33 AA BB CC 00 00"));
        QVERIFY2(QToolTip::text().contains(
                     QStringLiteral("3 bytes do not fit in the 2 boxes from here on")),
                 qPrintable(QToolTip::text()));
        QGuiApplication::clipboard()->setText(QStringLiteral("01 02"));
        QTest::mouseClick(dialog.DataEdits[7], Qt::LeftButton);
        TypeKey(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(Bytes(dialog), QStringLiteral("11 22 33 AA BB CC 00 00"));
        QVERIFY2(QToolTip::text().contains(
                     QStringLiteral("2 bytes do not fit in the 1 box from here on")),
                 qPrintable(QToolTip::text()));
        QGuiApplication::clipboard()->setText(QStringLiteral("0G 11"));
        TypeKey(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(Bytes(dialog), QStringLiteral("11 22 33 AA BB CC 00 00"));
        QVERIFY2(QToolTip::text().contains(QStringLiteral("hexadecimal pairs")),
                 qPrintable(QToolTip::text()));

        // The context menu's Paste does the same.
        QGuiApplication::clipboard()->setText(QStringLiteral("7788"));
        bool pasted = false;
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* action : menu->actions()) {
                if (action->text().startsWith(QLatin1String("&Paste"))) {
                    action->trigger();
                    pasted = true;
                }
            }
            menu->close();
        });
        QLineEdit* box = dialog.DataEdits[6];
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(4, 4),
                                    box->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(box, &menuEvent);
        QVERIFY(pasted);
        QCOMPARE(Bytes(dialog), QStringLiteral("11 22 33 AA BB CC 77 88"));
    }

    void disabledEmptyDataBoxStillFails() {
        TfmSendFrame& dialog = Open(0, true);
        dialog.cbLength->setCurrentIndex(8);
        dialog.DataEdits[6]->clear();
        dialog.cbLength->setCurrentIndex(2);
        QVERIFY(!dialog.DataEdits[6]->isEnabled());
        Save();
        QCOMPARE(Boxes->Infos, QStringList{QStringLiteral("Incorrect data")});
        QVERIFY(dialog.result() != QDialog::Accepted);
    }

    void editModeFillsAndSavesTheEntry() {
        TCanSendItem item;
        item.Caption = "Engine";
        item.SendType = 0;
        item.Period = 0;
        item.Active = true;
        item.Frame.Id = 0x1234; // above the Standard limit
        item.Frame.IsStandard = false;
        item.Frame.Dlc = 2;
        item.Frame.Data = {0x01, 0xA2, 0xFF, 4, 5, 6, 7, 8};
        item.Count = 9;

        TfmSendFrame& dialog = Open(1, true, &item);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Edit transmit item"));
        QCOMPARE(dialog.btSave->text(), QStringLiteral("Save"));
        QCOMPARE(dialog.edId->text(), QStringLiteral("1234")); // shown in full
        QCOMPARE(dialog.edCaption->text(), QStringLiteral("Engine"));
        QCOMPARE(dialog.cbLength->currentIndex(), 2);
        QCOMPARE(dialog.DataEdits[1]->text(), QStringLiteral("A2"));
        QCOMPARE(dialog.DataEdits[7]->text(), QStringLiteral("08"));

        // A Single entry switched to Periodic shows its stored period 0, which Save refuses.
        dialog.cbSendType->setCurrentIndex(1);
        QCOMPARE(dialog.edPeriod->text(), QStringLiteral("0"));
        Save();
        QCOMPARE(Boxes->Infos.last(), QStringLiteral("Incorrect period"));
        Retype(dialog.edPeriod, QStringLiteral("50"));
        Save();
        QCOMPARE(Boxes->Infos.last(), QStringLiteral("Incorrect frame ID"));
        QCOMPARE(item.Frame.Id, 0x1234u);

        Retype(dialog.edId, QStringLiteral("7ff"));
        dialog.cbRequest->setChecked(true);
        dialog.cbLength->setCurrentIndex(3);
        Save();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(item.SendType, 1);
        QCOMPARE(item.Period, 50);
        QCOMPARE(item.Frame.Id, 0x7FFu);
        QVERIFY(item.Frame.IsStandard); // the channel's mode, whatever the entry had
        QVERIFY(item.Frame.IsRequest);
        QCOMPARE(item.Frame.Dlc, 3);
        QCOMPARE(item.Frame.Data[2], uint8_t(0xFF)); // a remote entry keeps its data
        QVERIFY(item.Active);
        QCOMPARE(item.Count.load(), 9);
        QCOMPARE(dialog.TakeNewItem().get(), nullptr); // the edited entry stays the caller's
    }

    // Text pasted into the caption with line breaks and other control characters: the
    // breaks become blanks, the rest goes, and the entry stays one line of the file.
    void pastedCaptionBecomesOneLine() {
        TfmSendFrame& dialog = Open(0, true);
        dialog.edCaption->setFocus();
        QTest::keyClicks(dialog.edCaption, QStringLiteral("Engine"));
        QGuiApplication::clipboard()->setText(
            QStringLiteral("RPM\r\n2;0;1;7DF;1;0;;answer;\nx\ty\x01z\x7F!"));
        QTest::keyClick(dialog.edCaption, Qt::Key_V, Qt::ControlModifier);
        const QString oneLine = QStringLiteral("EngineRPM 2;0;1;7DF;1;0;;answer; x yz!");
        QCOMPARE(dialog.edCaption->text(), oneLine);
        QTest::keyClicks(dialog.edCaption, QStringLiteral(" end")); // typed after the paste
        QCOMPARE(dialog.edCaption->text(), oneLine + QStringLiteral(" end"));
        Save();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        std::unique_ptr<TCanSendItem> item = dialog.TakeNewItem();
        QVERIFY(item);
        QCOMPARE(QString::fromStdString(item->Caption), oneLine + QStringLiteral(" end"));
        const std::string line = item->ToText();
        QVERIFY(line.find_first_of("\r\n") == std::string::npos);
    }

    void lastDlcCarriesToTheNextAdd() {
        TCanSendItem item;
        item.Frame.Dlc = 8;
        TfmSendFrame& edit = Open(1, false, &item);
        edit.cbLength->setCurrentIndex(3);
        Save();
        QCOMPARE(LastDlc, 3);

        TfmSendFrame& add = Open(0, false);
        QCOMPARE(add.cbLength->currentIndex(), 3);
        add.cbLength->setCurrentIndex(5);
        QTest::mouseClick(add.btCancel, Qt::LeftButton);
        QCOMPARE(LastDlc, 3); // only a successful Save moves it
    }

    void cancelChangesNothing() {
        TfmSendFrame& add = Open(0, true);
        QTest::mouseClick(add.btCancel, Qt::LeftButton);
        QCOMPARE(add.result(), int(QDialog::Rejected));
        QCOMPARE(add.TakeNewItem().get(), nullptr);

        TCanSendItem item;
        item.Caption = "keep";
        item.Frame.Id = 0x12;
        TfmSendFrame& edit = Open(1, true, &item);
        edit.edCaption->setText(QStringLiteral("changed"));
        Retype(edit.edId, QStringLiteral("7"));
        QTest::mouseClick(edit.btCancel, Qt::LeftButton);
        QCOMPARE(item.Caption, std::string("keep"));
        QCOMPARE(item.Frame.Id, 0x12u);
    }
};

QTEST_MAIN(TSendFrameDialogTest)
#include "send_frame_dialog_test.moc"
