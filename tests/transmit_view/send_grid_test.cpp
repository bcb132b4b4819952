/*
 * Drives the transmit grid by mouse, keyboard and clipboard and checks the cells and pixels a user
 * sees against what the send list holds. A test starts from the empty list, the host and the shown
 * panel that init builds; entries go in through Fill, clicks go through At to the window, and
 * frames given to the list's send handler gather in Sent. Boxes answers questions and dialogs and
 * records the messages. Sends can run on other threads and their counts reach the cells through
 * the event loop, so those cells are polled, while the list itself is mostly read at once.
 */
#include "test_support.h"

#include "transmit/can_send_list.h"
#include "transmit/view/send_frame_dialog.h"
#include "transmit/view/send_grid_panel.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// An aggregate, so the field order is the order of the braces in the tests: {"Late", 0, 250, true,
// 5, false, 1, {0xC}} is type 0, period 250, active, identifier 5, no request, one byte 0C. Data
// bytes left out are zero.
struct TEntry {
    const char* Caption;
    // The grid shows 0 as Single, 1 as Periodic and 2 as OnRequest; a value outside these, such as
    // 7, shows as Unknown.
    int32_t SendType;
    // Reaches the Period cell for type 1 only: 250 on a type 0 entry leaves the cell blank.
    int32_t Period;
    bool Active;
    uint32_t Id;
    bool IsRequest;
    int32_t Dlc;
    std::array<uint8_t, 8> Data;
};

// Count is not set here, so an entry starts from the item's own default, which the tests expect to
// show as 0. The caller hands the result over to a list.
std::unique_ptr<TCanSendItem> MakeItem(const TEntry& entry) {
    auto item = std::make_unique<TCanSendItem>();
    item->Caption = entry.Caption;
    item->SendType = entry.SendType;
    item->Period = entry.Period;
    item->Active = entry.Active;
    item->Frame.Id = entry.Id;
    item->Frame.IsRequest = entry.IsRequest;
    item->Frame.Dlc = entry.Dlc;
    item->Frame.Data = entry.Data;
    return item;
}

// One of each kind: row 1 Single, row 2 Periodic (active), row 3 OnRequest (inactive).
const TEntry Kinds[] = {
    {"Manual", 0, 0, false, 0x123, false, 2, {0x11, 0x22}},
    {"Heartbeat", 1, 100, true, 0x18FF50E5, false, 3, {0x01, 0xA2, 0xFF}},
    {"Answer", 2, 0, false, 0x7FF, true, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
};

} // namespace

class TSendGridTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TTestBoxes> Boxes;
    // The host points to the list and the panel to the host, so they are built in the order list,
    // host, panel and released the other way round.
    std::unique_ptr<TCanSendList> List;
    std::unique_ptr<TTestChannel> Host;
    std::unique_ptr<TSendGridPanel> Panel;
    // Guards Sent, because the list's handler runs on whichever thread does the sending, and some
    // tests send from a thread of their own.
    std::mutex SentLock;
    std::vector<TCanFrame> Sent;

    QTableWidget& Grid() { return *Panel->sgSend; }
    QString Cell(int bodyRow, int col) {
        QTableWidgetItem* item = Grid().item(bodyRow, col);
        return item ? item->text() : QStringLiteral("<none>");
    }
    size_t SentCount() {
        std::lock_guard guard(SentLock);
        return Sent.size();
    }

    // Appends to what the list already holds, so a second call continues the rows of the first.
    // The grid is refreshed once, after the last entry.
    void Fill(std::initializer_list<TEntry> entries) {
        for (const TEntry& entry : entries)
            List->Add(MakeItem(entry));
        Panel->UpdateSendGrid();
    }
    // Leaves the Single, Periodic and OnRequest entries in body rows 0, 1 and 2, which is how
    // Cell, Click and GetItem count them.
    void FillKinds() { Fill({Kinds[0], Kinds[1], Kinds[2]}); }

    // The centre of a body cell in the coordinates of the window, so that presses take the
    // platform's road (double clicks and the context menu included).
    QPoint At(int bodyRow, int col) {
        const QRect rect = Grid().visualRect(Grid().model()->index(bodyRow, col));
        return Grid().viewport()->mapTo(Panel->window(), rect.center());
    }
    void Click(int bodyRow, int col, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(Panel->windowHandle(), button, {}, At(bodyRow, col));
    }
    void DoubleClick(int bodyRow, int col) {
        QTest::mouseDClick(Panel->windowHandle(), Qt::LeftButton, {}, At(bodyRow, col));
    }
    // Gives the grid the keyboard, as a click into it would.
    void FocusGrid() {
        // Qt gives a widget the keyboard focus only while its window is active, so the window has
        // to come first.
        Panel->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(Panel.get()));
        Grid().setFocus();
        QTRY_VERIFY(Grid().hasFocus());
    }
    // Selects the body rows first..last as a click and a shift-click do.
    void SelectRows(int first, int last) {
        // Column 0 only selects; a press in column 1 would also send the entry or flip its check
        // box. The first click sets the row from which the shift-click extends.
        Click(first, 0);
        QTest::mouseClick(Panel->windowHandle(), Qt::LeftButton, Qt::ShiftModifier, At(last, 0));
    }
    // Shows the viewport alone, so the rectangles from CellRect, which are in viewport
    // coordinates, index the picture directly.
    QImage Picture() { return Grid().viewport()->grab().toImage(); }
    QRect CellRect(int bodyRow, int col) {
        return Grid().visualRect(Grid().model()->index(bodyRow, col));
    }

private slots:
    void initTestCase() { DropOffscreenSizeHintWarnings(); }

    void init() {
        Boxes = std::make_unique<TTestBoxes>();
        List = std::make_unique<TCanSendList>(false);
        // Takes the place of an adapter: it keeps the frame and returns true for a successful
        // send, upon which the tests expect the entry's Count to go up by one.
        List->SetOnSend([this](TCanFrame& frame, const TSendRequest&) {
            std::lock_guard guard(SentLock);
            Sent.push_back(frame);
            return true;
        });
        // Qt Test runs the test functions on one object, so frames of the previous test would
        // still be here.
        Sent.clear();
        Host = std::make_unique<TTestChannel>();
        Host->List = List.get();
        Panel = std::make_unique<TSendGridPanel>(nullptr, Host.get());
        Panel->resize(800, 240);
        Panel->show();
        // Clicks go to the window handle, and pictures need a laid-out grid, so the tests wait for
        // the window to be on screen.
        QVERIFY(QTest::qWaitForWindowExposed(Panel.get()));
    }

    void cleanup() {
        // The panel goes first, while the host and list it refers to still exist. Boxes goes last
        // and takes along an OnDialog handler that may refer to locals of the finished test.
        Panel.reset();
        Host.reset();
        List.reset();
        Boxes.reset();
    }

    // A cell too narrow for its text shows the text's beginning: rows whose data differ in
    // the first byte look different, rows that differ in the last byte alike.
    void cutTextShowsItsBeginning() {
        Fill({{"a", 0, 0, false, 0x100, false, 8, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
              {"b", 0, 0, false, 0x100, false, 8, {0x99, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
              {"c", 0, 0, false, 0x100, false, 8, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x99}},
              {"current", 0, 0, false, 0x100, false, 0, {}}});
        // Moves the selection to the fourth row, so that its colour does not make one of the three
        // compared rows look different.
        Grid().setCurrentCell(3, 0);
        const int data = 6;
        const auto cell = [this, data](int row) {
            const QRect rect = CellRect(row, data);
            return Picture().copy(rect.adjusted(0, 0, -1, -1)); // without the grid lines
        };
        QVERIFY(cell(0) != cell(1));
        QVERIFY(cell(0) != cell(2)); // wide enough: all eight bytes show
        // Leaves room for about two of the eight bytes, so the first byte stays visible and the
        // last is cut off.
        Grid().setColumnWidth(data,
                              Grid().fontMetrics().horizontalAdvance(QStringLiteral("11 22 ")));
        QVERIFY(cell(0) != cell(1));
        // These rows differ only in byte eight, 88 against 99, which is now outside the cell. Text
        // aligned to its end would make them differ.
        QCOMPARE(cell(0), cell(2));
    }

    // An entry with a 29-bit identifier in Standard mode: marked, with the reason as the
    // tooltip of its cells, and its check box does nothing.
    void wideIdentifierInStandardMode() {
        FillKinds();
        List->SetStandard(true);
        Panel->UpdateSendGrid();
        // Keeps the selection colour off rows 1 and 2, whose backgrounds are read below.
        Grid().setCurrentCell(0, 0);
        const QString reason =
            QStringLiteral("Identifier 18FF50E5 needs 29 bits: not sendable in Standard mode");
        for (int col = 0; col < 8; ++col)
            QCOMPARE(Grid().item(1, col)->toolTip(), reason);
        QCOMPARE(Grid().item(0, 4)->toolTip(), QString());
        const QRect id = CellRect(1, 4);
        // One pixel in from the corner is background, clear of the identifier's text.
        QCOMPARE(Picture().pixelColor(id.left() + 1, id.top() + 1), QColor(255, 204, 204));
        // Row 2 holds 7FF, the largest identifier that fits in 11 bits, so it checks the limit
        // from the inside: no mark.
        QCOMPARE(Picture().pixelColor(CellRect(2, 4).left() + 1, CellRect(2, 4).top() + 1),
                 QColor(255, 255, 255));
        // The entry was active from the start, so an ignored click leaves 1 in the cell and true
        // in the list.
        Click(1, 1);
        QCOMPARE(Cell(1, 1), QStringLiteral("1"));
        QVERIFY(List->GetItem(1)->Active);

        List->SetStandard(false);
        Panel->UpdateSendGrid();
        QCOMPARE(Grid().item(1, 4)->toolTip(), QString());
        // The same click works again once the mode allows 29 bits, and turns the 1 into 0.
        Click(1, 1);
        QCOMPARE(Cell(1, 1), QStringLiteral("0"));
    }

    void layoutOfTheGrid() {
        QCOMPARE(Grid().objectName(), QStringLiteral("sgSend"));
        QCOMPARE(Grid().columnCount(), 8);
        const char* headers[] = {
            "Mnemonic caption", "Active", "Type", "Period", "ID", "DLC", "Data", "Count"};
        // At least these widths, and wide enough for the widest text of a column in the
        // grid's font (the Type, ID and Data columns grow with the font).
        const int widths[] = {120, 64, 60, 44, 64, 30, 132, 44};
        // An empty text marks a column whose width must match exactly; for the others the width
        // above is only a minimum.
        const char* widest[] = {"", "", "OnRequest", "", "1FFFFFFF", "", "FF FF FF FF FF FF FF FF",
                                ""};
        for (int col = 0; col < 8; ++col) {
            QCOMPARE(Grid().horizontalHeaderItem(col)->text(), QString::fromLatin1(headers[col]));
            if (*widest[col] == 0) {
                QCOMPARE(Grid().columnWidth(col), widths[col]);
                continue;
            }
            QVERIFY(Grid().columnWidth(col) >= widths[col]);
            const int text =
                Grid().fontMetrics().horizontalAdvance(QString::fromLatin1(widest[col]));
            QVERIFY2(Grid().columnWidth(col) >= text + 4, headers[col]); // with its margins
        }
        QCOMPARE(Grid().horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
        QCOMPARE(Grid().selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(Grid().editTriggers(), QAbstractItemView::NoEditTriggers);
        FillKinds();
        QCOMPARE(Grid().rowHeight(0), 22);
        const char* buttons[] = {"Add", "Edit", "Remove", "Copy", "Move Up", "Move Down"};
        QPushButton* controls[] = {Panel->btAdd,  Panel->btEdit, Panel->btDelete,
                                   Panel->btCopy, Panel->btUp,   Panel->Button2};
        for (int i = 0; i < 6; ++i)
            QCOMPARE(controls[i]->text(), QString::fromLatin1(buttons[i]));
        QCOMPARE(Panel->pmSendList->actions().size(), 1);
        QCOMPARE(Panel->Resetcounters1->text(), QStringLiteral("Reset counters"));
        // This timer ends a press of the Send button and brings the message of a failed one, so it
        // must not run before the first press.
        QCOMPARE(Panel->tmSendUpdate->interval(), 100);
        QVERIFY(!Panel->tmSendUpdate->isActive());
    }

    void cellTextsFollowTheEntriesAndTheMode() {
        FillKinds();
        Fill({{"", 7, 5, false, 0x1ABCDEF, false, 0, {}}, // unknown type, Dlc 0, long id
              {"Late", 0, 250, true, 5, false, 1, {0xC}}});
        // Written straight into the entry without a send, so the refresh has to bring the 4 into
        // the cell.
        List->GetItem(4)->Count = 4;
        Panel->UpdateSendGrid();

        // Data cells hold two hex digits and a space for each byte up to Dlc, hence the trailing
        // space in "0C "; a request shows a word instead of its bytes. Identifiers are padded to
        // three digits, 5 becoming 005, while longer ones keep their own length.
        const std::vector<QStringList> standard = {
            {"Manual", "0", "Single", "", "123", "2", "11 22 ", "0"},
            {"Heartbeat", "1", "Periodic", "100", "18FF50E5", "3", "01 A2 FF ", "0"},
            {"Answer", "0", "OnRequest", "", "7FF", "8", "Request", "0"},
            {"", "0", "Unknown", "", "1ABCDEF", "0", "", "0"},
            {"Late", "1", "Single", "", "005", "1", "0C ", "4"},
        };
        QCOMPARE(Grid().rowCount(), 5);
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 8; ++col)
                QCOMPARE(Cell(row, col), standard[row][col]);

        Host->Settings.Mode = 1; // the channel switched to Extended: the grid is rebuilt
        Panel->UpdateSendGrid();
        // Extended mode pads to eight digits whatever the size: 5 becomes 00000005 and 1ABCDEF
        // becomes 01ABCDEF.
        const char* extended[] = {"00000123", "18FF50E5", "000007FF", "01ABCDEF", "00000005"};
        for (int row = 0; row < 5; ++row)
            QCOMPARE(Cell(row, 4), QString::fromLatin1(extended[row]));
    }

    void drawing() {
        FillKinds();
        QCOMPARE(Grid().currentRow(), 0);
        const QImage header = Grid().horizontalHeader()->grab().toImage();
        QCOMPARE(header.pixelColor(3, 5), QColor(192, 192, 192));

        QImage picture = Picture();
        // Two pixels in from the left edge, to read the row's background and not a letter of the
        // caption.
        QCOMPARE(picture.pixelColor(CellRect(0, 0).left() + 2, CellRect(0, 0).center().y()),
                 QColor(0, 255, 255)); // the selected row
        QCOMPARE(picture.pixelColor(CellRect(1, 0).left() + 2, CellRect(1, 0).center().y()),
                 QColor(255, 255, 255));

        // The Send button of the Single entry: blue outline 6 px in, silver face.
        const QRect button = CellRect(0, 1);
        const int y = button.center().y();
        QCOMPARE(picture.pixelColor(button.left() + 6, y), QColor(0, 0, 255));
        QCOMPARE(picture.pixelColor(button.left() + 9, y), QColor(192, 192, 192));

        // The check boxes: 18 x 18, centred, green inside when active, white when not.
        for (int row : {1, 2}) {
            const QRect cell = CellRect(row, 1);
            // Centres the box with a single halving: a cell at x 120 with width 64 gives (120 +
            // 120 + 64 - 18) / 2 = 143. The outline is black, so both corner pixels are read, the
            // far one at 17 because the box covers pixels 0 to 17.
            const int left = (cell.left() + cell.left() + cell.width() - 18) / 2;
            const int top = (cell.top() + cell.top() + cell.height() - 18) / 2;
            QCOMPARE(picture.pixelColor(left, top), QColor(0, 0, 0));
            QCOMPARE(picture.pixelColor(left + 17, top + 17), QColor(0, 0, 0));
            QCOMPARE(picture.pixelColor(left + 3, top + 3),
                     row == 1 ? QColor(0, 255, 128) : QColor(255, 255, 255));
        }

        // With the channel open the press ends without a message box.
        Host->Open = true;
        Click(0, 1);
        // PressedSendRow counts from 1 and keeps 0 for no press, so body row 0 reads as 1. The
        // face stays yellow until the timer sets it back to 0.
        QCOMPARE(Panel->PressedSendRow(), 1);
        QCOMPARE(Picture().pixelColor(button.left() + 9, y), QColor(255, 255, 0));
        QTRY_COMPARE(Panel->PressedSendRow(), 0);
        QCOMPARE(Picture().pixelColor(button.left() + 9, y), QColor(192, 192, 192));
    }

    void emptyListShowsOneBlankRowAndCommandsDoNothing() {
        Panel->UpdateSendGrid();
        QCOMPARE(Grid().rowCount(), 1);
        QCOMPARE(Cell(0, 1), QString());
        QCOMPARE(Picture().pixelColor(CellRect(0, 1).center()), QColor(255, 255, 255));
        Click(0, 1);
        // The blank row stands for no entry, so the click must give -1 and not 0, which would name
        // a first entry.
        QCOMPARE(Panel->ClickedRow(), -1);
        QCOMPARE(Panel->PressedSendRow(), 0);
        // Yes is set beforehand, so a command that wrongly went ahead would not be stopped by its
        // question and would show in the checks below.
        Boxes->Answer = true;
        for (QPushButton* button :
             {Panel->btEdit, Panel->btDelete, Panel->btCopy, Panel->btUp, Panel->Button2})
            QTest::mouseClick(button, Qt::LeftButton);
        DoubleClick(0, 0);
        QCOMPARE(Boxes->DialogCount, 0);
        QVERIFY(Boxes->Questions.isEmpty());
        QCOMPARE(List->GetCount(), 0);
        QCOMPARE(Grid().rowCount(), 1);
    }

    void sendWithTheChannelClosed_data() {
        QTest::addColumn<bool>("multi");
        QTest::addColumn<QString>("message");
        QTest::newRow("single channel") << false << "No connection with CanBus adapter";
        QTest::newRow("multi channel") << true << "The channel #3 is not opened";
    }

    void sendWithTheChannelClosed() {
        QFETCH(bool, multi);
        QFETCH(QString, message);
        // The channel index counts from 0 and the message from 1, so index 2 is reported as #3.
        // With multi false the message names no channel.
        Panel->Bind(Host.get(), 2, multi);
        FillKinds();
        // The checks up to the message are made before the 100 ms timer fires: the button is down,
        // nothing has been sent and nobody has been told yet.
        Click(0, 1);
        QCOMPARE(SentCount(), size_t(0));
        QCOMPARE(Panel->PressedSendRow(), 1);
        QVERIFY(Panel->tmSendUpdate->isActive());
        QVERIFY(Boxes->Infos.isEmpty()); // the message comes with the timer
        QTRY_COMPARE(Boxes->Infos, QStringList{message});
        QCOMPARE(Panel->PressedSendRow(), 0);
        QVERIFY(!Panel->tmSendUpdate->isActive());
        // A refused send must not count, neither in the cell nor in the entry.
        QCOMPARE(Cell(0, 7), QStringLiteral("0"));
        QCOMPARE(List->GetItem(0)->Count.load(), 0);
    }

    void sendWithTheChannelOpen() {
        Host->Open = true;
        FillKinds();
        Click(0, 1);
        // Not polled: the frame goes out within the click itself, and only the count and the
        // release of the button come later.
        QCOMPARE(SentCount(), size_t(1));
        QCOMPARE(Sent[0].Id, 0x123u);
        QTRY_COMPARE(Cell(0, 7), QStringLiteral("1"));
        QTRY_COMPARE(Panel->PressedSendRow(), 0);
        QVERIFY(Boxes->Infos.isEmpty());

        DoubleClick(0, 1); // both presses send
        // One frame from the click above and two from the double click.
        QCOMPARE(SentCount(), size_t(3));
        QTRY_COMPARE(Cell(0, 7), QStringLiteral("3"));
        QCOMPARE(Boxes->DialogCount, 0);
    }

    void checkBoxFlipsActiveAndSendsNothing() {
        // Open, so that a send started by mistake would get through and show in SentCount.
        Host->Open = true;
        FillKinds();
        Click(2, 1);
        QVERIFY(List->GetItem(2)->Active);
        QCOMPARE(Cell(2, 1), QStringLiteral("1"));
        Click(1, 1);
        QVERIFY(!List->GetItem(1)->Active);
        QCOMPARE(Cell(1, 1), QStringLiteral("0"));

        DoubleClick(2, 1); // two presses: back where it was, no dialog
        QVERIFY(List->GetItem(2)->Active);
        QCOMPARE(Boxes->DialogCount, 0);
        QCOMPARE(SentCount(), size_t(0));
        QCOMPARE(Panel->PressedSendRow(), 0);
    }

    void rightButtonActsWithoutMovingTheSelection() {
        Host->Open = true;
        FillKinds();
        // The selection sits on row 2 while the clicks go to rows 1 and 0, so acting on the
        // current row instead of the clicked one would be noticed.
        Grid().setCurrentCell(2, 0);
        Click(1, 1, Qt::RightButton);
        QVERIFY(!List->GetItem(1)->Active);
        QCOMPARE(Grid().currentRow(), 2);
        QTRY_VERIFY(Panel->pmSendList->isVisible());
        // An open popup menu takes the mouse, so the next click would not reach the grid.
        Panel->pmSendList->hide();

        Click(0, 1, Qt::RightButton);
        QCOMPARE(SentCount(), size_t(1));
        QCOMPARE(Grid().currentRow(), 2);
        Panel->pmSendList->hide();
    }

    void doubleClickOnAnotherCellEditsThatEntry() {
        FillKinds();
        TCanSendItem* seen = nullptr;
        // Runs while the dialog is up, before DoubleClick returns, so the lines after that call
        // see the finished edit.
        Boxes->OnDialog = [&](QDialog& dialog) {
            auto& frame = static_cast<TfmSendFrame&>(dialog);
            QCOMPARE(frame.windowTitle(), QStringLiteral("Edit transmit item"));
            // Kept for later, as the dialog is gone by then. Comparing it with the list shows that
            // the dialog was given the list's own entry and not a copy.
            seen = frame.Item;
            QCOMPARE(frame.ItemList, List.get());
            frame.edCaption->setText(QStringLiteral("Renamed"));
            QTest::mouseClick(frame.btSave, Qt::LeftButton);
        };
        // Starts on a different row, so a dialog that opened for the old selection would show the
        // wrong entry.
        Grid().setCurrentCell(1, 0);
        DoubleClick(2, 4); // the first press selects the entry the dialog edits
        QCOMPARE(Boxes->DialogCount, 1);
        QCOMPARE(seen, List->GetItem(2));
        QVERIFY(Boxes->Infos.isEmpty());
        QCOMPARE(Cell(2, 0), QStringLiteral("Renamed"));
        QCOMPARE(List->GetItem(2)->Caption, std::string("Renamed"));
    }

    void addAppendsTheDialogsEntry() {
        FillKinds();
        // Changed without a refresh of the grid; the dialog must still open for extended frames.
        Host->Settings.Mode = 1;
        Boxes->OnDialog = [](QDialog& dialog) {
            auto& frame = static_cast<TfmSendFrame&>(dialog);
            QCOMPARE(frame.windowTitle(), QStringLiteral("Add new transmit item"));
            QVERIFY(!frame.IsStandardFrame);
            frame.edCaption->setText(QStringLiteral("New"));
            // Read as hexadecimal, and shown as 000001AB because mode 1 pads to eight digits.
            frame.edId->setText(QStringLiteral("1AB"));
            QTest::mouseClick(frame.btSave, Qt::LeftButton);
        };
        QTest::mouseClick(Panel->btAdd, Qt::LeftButton);
        QCOMPARE(List->GetCount(), 4);
        QCOMPARE(Cell(3, 0), QStringLiteral("New"));
        QCOMPARE(Cell(3, 4), QStringLiteral("000001AB"));

        Boxes->OnDialog = [](QDialog& dialog) { // cancelled: nothing made
            QTest::mouseClick(static_cast<TfmSendFrame&>(dialog).btCancel, Qt::LeftButton);
        };
        QTest::mouseClick(Panel->btAdd, Qt::LeftButton);
        QCOMPARE(List->GetCount(), 4);
    }

    void copyMoveAndRemove() {
        FillKinds();
        // A count other than 0, so that the original and its copy, which starts again at 0, can be
        // told apart by their last cell.
        List->GetItem(1)->Count = 5;
        Panel->UpdateSendGrid();

        Grid().setCurrentCell(1, 0);
        QTest::mouseClick(Panel->btCopy, Qt::LeftButton);
        QCOMPARE(List->GetCount(), 4);
        QCOMPARE(Cell(3, 0), QStringLiteral("Heartbeat"));
        QCOMPARE(Cell(3, 7), QStringLiteral("0"));
        // The copy goes to the end, and the selection stays on the original, which the next button
        // then moves.
        QCOMPARE(Grid().currentRow(), 1);

        // The order goes from Manual, Heartbeat, Answer, Heartbeat to Heartbeat, Manual, Answer,
        // Heartbeat; the count of 5 and the selection travel with the entry.
        QTest::mouseClick(Panel->btUp, Qt::LeftButton);
        QCOMPARE(Grid().currentRow(), 0);
        QCOMPARE(Cell(0, 0), QStringLiteral("Heartbeat"));
        QCOMPARE(Cell(0, 7), QStringLiteral("5"));
        QTest::mouseClick(Panel->btUp, Qt::LeftButton); // already first
        QCOMPARE(Grid().currentRow(), 0);
        QCOMPARE(Cell(0, 0), QStringLiteral("Heartbeat"));

        Grid().setCurrentCell(2, 0);
        // Swaps Answer with the copied Heartbeat below it, which makes Answer the last row and the
        // one the removal is tried on.
        QTest::mouseClick(Panel->Button2, Qt::LeftButton);
        QCOMPARE(Grid().currentRow(), 3);
        QCOMPARE(Cell(3, 0), QStringLiteral("Answer"));
        QTest::mouseClick(Panel->Button2, Qt::LeftButton); // already last
        QCOMPARE(Grid().currentRow(), 3);

        Boxes->Answer = false;
        QTest::mouseClick(Panel->btDelete, Qt::LeftButton);
        QCOMPARE(Boxes->Questions,
                 QStringList{QStringLiteral("Are you sure you want to remove this item?")});
        QCOMPARE(List->GetCount(), 4);
        Boxes->Answer = true;
        QTest::mouseClick(Panel->btDelete, Qt::LeftButton);
        QCOMPARE(List->GetCount(), 3);
        QCOMPARE(Grid().rowCount(), 3);
        QCOMPARE(Grid().currentRow(), 2); // the selection stays inside the rows
        // This is the copy; with Answer gone the former row 2 is the last, and the selection steps
        // back from 3 to 2.
        QCOMPARE(Cell(2, 0), QStringLiteral("Heartbeat"));
    }

    // Delete asks once for all the selected entries; No keeps them, Yes removes them all.
    void deleteKeyRemovesTheSelectedEntriesAfterOneQuestion() {
        FillKinds();
        Fill({{"Fourth", 1, 50, false, 0x200, false, 1, {0x44}}});
        FocusGrid();
        SelectRows(1, 3);
        Boxes->Answer = false;
        QTest::keyClick(&Grid(), Qt::Key_Delete);
        QCOMPARE(Boxes->Questions,
                 QStringList{QStringLiteral("Are you sure you want to remove these 3 items?")});
        QCOMPARE(List->GetCount(), 4);
        Boxes->Answer = true;
        // Pressed without selecting again: the No has to leave the three rows selected as well as
        // kept.
        QTest::keyClick(&Grid(), Qt::Key_Delete);
        QCOMPARE(List->GetCount(), 1);
        QCOMPARE(Cell(0, 0), QStringLiteral("Manual"));

        Fill({{"Again", 0, 0, false, 0x300, false, 0, {}}});
        Click(1, 0);
        QTest::keyClick(&Grid(), Qt::Key_Delete);
        // Questions gathers over the whole test, so only the newest one counts here. A single
        // entry gets the singular wording.
        QCOMPARE(Boxes->Questions.last(),
                 QStringLiteral("Are you sure you want to remove this item?"));
        QCOMPARE(List->GetCount(), 1);
        QCOMPARE(Cell(0, 0), QStringLiteral("Manual"));
    }

    // Space makes the selected periodic and on-request entries active together, and inactive
    // together once they all are; a Single entry among them has no such state.
    void spaceActivatesOrDeactivatesTheSelectedEntries() {
        FillKinds();
        Fill({{"Fourth", 1, 50, false, 0x200, false, 1, {0x44}}});
        FocusGrid();
        SelectRows(0, 2);
        // The selection is mixed, row 1 active and row 2 not, so the first press turns row 2 on
        // and leaves row 1 on. Only the second press finds both active and turns them off.
        QTest::keyClick(&Grid(), Qt::Key_Space);
        QVERIFY(List->GetItem(1)->Active);
        QVERIFY(List->GetItem(2)->Active);
        QVERIFY(!List->GetItem(3)->Active); // not selected
        QCOMPARE(Cell(2, 1), QStringLiteral("1"));
        QCOMPARE(SentCount(), size_t(0));
        QTest::keyClick(&Grid(), Qt::Key_Space);
        QVERIFY(!List->GetItem(1)->Active);
        QVERIFY(!List->GetItem(2)->Active);
        QCOMPARE(Cell(1, 1), QStringLiteral("0"));
        QCOMPARE(Cell(2, 1), QStringLiteral("0"));
        // Every selected row is drawn selected.
        const QColor aqua(0, 255, 255);
        for (int row : {0, 1, 2})
            QCOMPARE(Picture().pixelColor(CellRect(row, 0).topLeft() + QPoint(2, 2)), aqua);
        QVERIFY(Picture().pixelColor(CellRect(3, 0).topLeft() + QPoint(2, 2)) != aqua);
    }

    // Ctrl+C puts the selected entries on the clipboard as lines of the transmit-list file;
    // Ctrl+V in another monitor's grid appends them, waiting inactive for their check box.
    void clipboardCarriesEntriesBetweenTwoMonitors() {
        FillKinds();
        FocusGrid();
        SelectRows(1, 2);
        QTest::keyClick(&Grid(), Qt::Key_C, Qt::ControlModifier);
        // Each entry takes a line ended by CR LF, the last one included.
        const QString lines = QString::fromStdString(List->GetItem(1)->ToText() + "\r\n" +
                                                     List->GetItem(2)->ToText() + "\r\n");
        QCOMPARE(QApplication::clipboard()->text(), lines);

        // The list and its host are declared before the second panel, so they outlive it.
        TCanSendList other(false);
        // One entry already in place puts the pasted ones at indexes 1 and 2, the same as in the
        // source list, so the loop below can use one index for both.
        other.Add(MakeItem(Kinds[0]));
        TTestChannel otherHost;
        otherHost.List = &other;
        TSendGridPanel second(nullptr, &otherHost);
        second.resize(800, 240);
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        second.UpdateSendGrid();
        second.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&second));
        second.sgSend->setFocus();
        QTRY_VERIFY(second.sgSend->hasFocus());
        QTest::keyClick(second.sgSend, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(other.GetCount(), 3);
        for (int i : {1, 2}) {
            // The source entry with Active cleared is what a paste must give. Heartbeat is active
            // in the source, so its line shows that the flag really was dropped.
            TCanSendItem expected;
            expected.Assign(*List->GetItem(i));
            expected.Active = false;
            QCOMPARE(other.GetItem(i)->ToText(), expected.ToText());
        }
        QCOMPARE(second.sgSend->item(1, 0)->text(), QStringLiteral("Heartbeat"));
        // The pasted rows become the selection, ready for a key such as Space.
        QCOMPARE(second.sgSend->selectionModel()->selectedRows().size(), 2);

        QApplication::clipboard()->setText(QStringLiteral("no entry here"));
        QTest::keyClick(second.sgSend, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(other.GetCount(), 3);
        QCOMPARE(Boxes->Infos.last(),
                 QStringLiteral("The clipboard holds no lines of a transmit list"));
    }

    void countsFromASendingThread() {
        TCanSendList other(false);
        other.SetOnSend([](TCanFrame&, const TSendRequest&) { return true; });
        other.Add(MakeItem(Kinds[0]));
        FillKinds();
        auto sendPass = [this] {
            std::thread pass([this] { List->SendDue(5000); }); // the periodic entry is due
            // Joined at once, so the send is complete before the checks; the cell still needs a
            // turn of this thread's event loop to show it.
            pass.join();
        };
        sendPass();
        QTRY_COMPARE(Cell(1, 7), QStringLiteral("1"));

        // Channel 1 shown: counts of channel 0's entries stay out of its grid.
        Host->List = &other;
        Panel->Bind(Host.get(), 1);
        // The next pass uses the same time, 5000, so the entry is due again only if its last send
        // lies at least its period of 100 back.
        List->GetItem(1)->LastSendTime = 0;
        sendPass();
        QTRY_COMPARE(List->GetItem(1)->Count.load(), 2);
        // Gives a queued count its chance to land in the wrong grid before the cell is checked.
        QCoreApplication::processEvents();
        QCOMPARE(Grid().rowCount(), 1);
        QCOMPARE(Cell(0, 7), QStringLiteral("0"));

        Host->List = List.get();
        Panel->Bind(Host.get(), 0);
        // Binding back reads the counts from the entries, so the send made while the other list
        // was shown appears as well: 1 + 1 = 2.
        QCOMPARE(Cell(1, 7), QStringLiteral("2"));
        QCOMPARE(List->GetItem(1)->Tag, 1u);
    }

    // An entry sent a thousand times between two turns of the event loop (a 1 ms entry in
    // one second) costs the window one queued call, which shows the newest counts.
    void countsOfFastEntriesReachTheGridInOneCall() {
        FillKinds();
        // Calls queued for an object arrive as MetaCall events. As a filter on the application it
        // sees those delivered in the GUI thread, and returning false lets them go on to their
        // receivers.
        struct TCallCounter : QObject {
            int Calls = 0;
            bool eventFilter(QObject*, QEvent* event) override {
                Calls += event->type() == QEvent::MetaCall;
                return false;
            }
        } counter;
        // Delivers what FillKinds may have left in the queue, so that it is not counted.
        QCoreApplication::processEvents();
        qApp->installEventFilter(&counter);
        std::thread sender([this] {
            for (int n = 0; n < 1000; ++n) {
                // Calls the entry directly, past the panel's check for an open channel and the due
                // times of SendDue.
                List->GetItem(0)->Send();
                if (n % 2 == 0)
                    List->GetItem(2)->Send();
            }
        });
        // The event loop does not turn while this waits, so all 1500 sends, 1000 for row 0 and 500
        // for the even n of row 2, are done before the first call can be delivered.
        sender.join();
        QCoreApplication::processEvents();
        qApp->removeEventFilter(&counter);
        QCOMPARE(counter.Calls, 1);
        QCOMPARE(Cell(0, 7), QStringLiteral("1000"));
        QCOMPARE(Cell(1, 7), QStringLiteral("0"));
        QCOMPARE(Cell(2, 7), QStringLiteral("500"));
    }

    void resetCounters() {
        FillKinds();
        List->GetItem(0)->Count = 3;
        List->GetItem(2)->Count = 7;
        Panel->UpdateSendGrid();
        Panel->Resetcounters1->trigger();
        // The entries are cleared within the trigger, while the cells may follow with the event
        // loop and are polled.
        QCOMPARE(List->GetItem(2)->Count.load(), 0);
        QTRY_COMPARE(Cell(0, 7), QStringLiteral("0"));
        QTRY_COMPARE(Cell(2, 7), QStringLiteral("0"));
    }

    void hiddenCustomButtonsOnlyReport() {
        FillKinds();
        // Called directly instead of through a click. Unlike the grid's button, it reports a
        // closed channel at once, without the timer.
        Panel->btSendHardCode1Click();
        QCOMPARE(Boxes->Infos, QStringList{QStringLiteral("No connection with CanBus adapter")});
        Host->Open = true;
        Panel->btSendHardCode1Click();
        // Still the one message from the closed channel: with the channel open the handler adds
        // none and sends nothing.
        QCOMPARE(Boxes->Infos.size(), 1);
        QCOMPARE(SentCount(), size_t(0));
    }

    void sendingAfterThePanelIsGone() {
        FillKinds();
        // The list and its entries live on, so a count handler must cope with a grid that no
        // longer exists. The reset in cleanup then finds an empty pointer and does nothing.
        Panel.reset(); // the entries still hold the grid's count handler
        std::thread pass([this] { List->SendDue(5000); });
        pass.join();
        // Lets a call queued for the destroyed panel come up, if there is one, before the test
        // ends.
        QCoreApplication::processEvents();
        // The count belongs to the entry and goes up without a grid to show it.
        QCOMPARE(List->GetItem(1)->Count.load(), 1);
    }
};

// The Q_OBJECT class is defined in a source file, so its moc output is included at the end, where
// the class is complete.
QTEST_MAIN(TSendGridTest)
#include "send_grid_test.moc"
