// Writes the picture of the Table page with changed bytes highlighted shown in the README:
//   table_screenshot <png file>
// It starts the window (no port is opened), feeds the shown channel's receive table with
// frames of a few identifiers and sets the page's clock so that the changes are of several
// ages: just changed, half faded, nearly gone, and one identifier fallen silent.
#include "app/main_window.h"
#include "core/can_frame.h"
#include "receive/pelmora_table.h"
#include "receive/view/frame_table_view.h"
#include "receive/view/table_page.h"
#include "temp_program_dir.h"

#include <QApplication>
#include <QTabWidget>

#include <cstdio>
#include <initializer_list>

namespace {

TCanFrame Frame(uint32_t id, bool isStandard, std::initializer_list<uint8_t> data, uint32_t tick) {
    TCanFrame frame;
    frame.Id = id;
    frame.IsStandard = isStandard;
    frame.Dlc = static_cast<int32_t>(data.size());
    int i = 0;
    for (uint8_t byte : data)
        frame.Data[static_cast<size_t>(i++)] = byte;
    frame.TimeStamp = tick;
    return frame;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: table_screenshot <png file>\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    TTempProgramDir dir{"pelmora-screenshot"};

    int result = 1;
    {
        TfmMain window;
        window.resize(1040, 760);
        window.show();
        TPelmoraTable* table = window.GetTablePage()->ShownTable();
        TListViewFrameTable* view = window.GetTablePage()->View();
        if (!table || !view)
            return 1;
        constexpr uint32_t Now = 100000;
        view->Rows().SetClock([] { return Now; });
        // 0C0 every 10 ms: the engine speed (bytes 3 and 4) just changed, a counter (byte 7)
        // a moment before.
        for (uint32_t tick = Now - 4000; tick <= Now - 5; tick += 10) {
            const uint32_t step = tick < Now - 300 ? 0 : 1;
            table->AddFrame(Frame(0x0C0, true,
                                  {0x11, 0x00, 0x7D, static_cast<uint8_t>(0x1A + step),
                                   static_cast<uint8_t>(0x40 + 3 * step), 0x00, 0x00,
                                   static_cast<uint8_t>(tick < Now - 900 ? 0x01 : 0x02)},
                                  tick));
        }
        // 1F0 every 100 ms: a status byte changed a second ago.
        for (uint32_t tick = Now - 5000; tick <= Now - 40; tick += 100)
            table->AddFrame(Frame(
                0x1F0, true, {static_cast<uint8_t>(tick < Now - 1000 ? 0x80 : 0x84), 0x00}, tick));
        // 3E8 every 50 ms, unchanged.
        for (uint32_t tick = Now - 5000; tick <= Now - 20; tick += 50)
            table->AddFrame(Frame(0x3E8, true, {0xDE, 0xAD, 0xBE, 0xEF}, tick));
        // 18FEF100 every 200 ms: a byte changed 1.7 s ago, nearly faded.
        for (uint32_t tick = Now - 6000; tick <= Now - 150; tick += 200)
            table->AddFrame(Frame(0x18FEF100, false,
                                  {0xFF, static_cast<uint8_t>(tick < Now - 1700 ? 0x10 : 0x30),
                                   0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                  tick));
        // 18DA10F1 every 20 ms until 2.5 s ago: silent, dimmed.
        for (uint32_t tick = Now - 6000; tick <= Now - 2500; tick += 20)
            table->AddFrame(Frame(0x18DA10F1, false, {0x02, 0x3E, 0x00}, tick));
        if (auto* pages = window.findChild<QTabWidget*>(QStringLiteral("pcData")))
            pages->setCurrentIndex(0);
        QApplication::processEvents();
        if (auto* pages = window.findChild<QTabWidget*>(QStringLiteral("pcData")))
            // The rows and a little below them; the rest of the page is empty.
            result =
                pages->grab(QRect(0, 0, pages->width(), 170)).save(QString::fromLocal8Bit(argv[1]))
                    ? 0
                    : 1;
    }
    return result;
}
