// Writes the picture of the main window's "Transmit" group shown in the README:
//   readme_screenshot <png file>
// It starts the window beside a transmit-list file with entries of each kind (no port is
// opened) and gives some of them counts.
#include "app/main_window.h"
#include "core/can_frame.h"
#include "temp_program_dir.h"
#include "transmit/can_send_list.h"
#include "transmit/view/send_grid_panel.h"

#include <QApplication>
#include <QGroupBox>
#include <QSplitter>
#include <QTableWidget>

#include <cstdio>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: readme_screenshot <png file>\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    TTempProgramDir dir{"pelmora-screenshot"};
    TTempProgramDir::Write(dir.File("trans_list_pelmora.dat"),
                           "0;0;0;123;0;2;1122;Manual test;\r\n"
                           "1;3E8;1;18FF50E5;0;3;A1B2C3;Heartbeat;\r\n"
                           "1;64;0;18FEF100;0;8;0102030405060708;Engine RPM;\r\n"
                           "2;0;1;7DF;0;8;0201000000000000;OBD answer;\r\n"
                           "0;0;0;18DA10F1;1;0;;Remote request;\r\n");

    int result = 1;
    {
        TfmMain window;
        window.resize(1040, 760);
        window.show();
        if (TCanSendList* list = window.TransmitGrid()->SendList(); list && list->GetCount() == 5) {
            list->GetItem(0)->Count = 3;
            list->GetItem(1)->Count = 127;
            list->GetItem(3)->Count = 12;
        }
        if (TCanSettings* settings = window.CurrentSettings())
            settings->Mode = 1; // Extended: 8-digit identifiers
        window.TransmitGrid()->UpdateSendGrid();
        auto* grid = window.findChild<QTableWidget*>(QStringLiteral("sgSend"));
        if (grid)
            grid->setCurrentCell(1, 0);
        if (auto* splitter = window.findChild<QSplitter*>(QStringLiteral("Splitter1")))
            splitter->setSizes({420, 200});
        QApplication::processEvents();
        if (auto* group = window.findChild<QGroupBox*>(QStringLiteral("GroupBox4")))
            result = group->grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
    }
    return result;
}
