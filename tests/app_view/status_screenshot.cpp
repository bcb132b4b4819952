// Writes the pictures of the Trace page with its tools and of the status bar shown in the
// README:
//   status_screenshot <trace png> <status bar png>
// It opens the window's channel on a simulated adapter sending its scenario, with a filter
// and the delta time form on the Trace page, and takes the pictures after a few seconds.
#include "app/main_window.h"
#include "receive/view/trace_page.h"
#include "receive/view/trace_tools.h"
#include "receive/view/trace_view.h"
#include "temp_program_dir.h"
#include "tools/adapter_sim.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>

#include <cstdio>

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: status_screenshot <trace png> <status bar png>\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    TTempProgramDir dir{"pelmora-status-screenshot"};
    TAdapterSimOptions options;
    options.Traffic = TAdapterSimOptions::TTraffic::Scenario;
    TAdapterSimulator simulator(options);
    std::string error;
    if (!simulator.Start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }
    int result = 1;
    {
        TfmMain window;
        window.resize(1100, 760);
        window.show();
        window.findChild<QComboBox*>(QStringLiteral("cbComPort"))
            ->setEditText(QString::fromStdString(simulator.GetPortName()));
        window.OpenChannel(0);
        window.findChild<QTabWidget*>(QStringLiteral("pcData"))->setCurrentIndex(1);
        TTracePageTools* tools = window.GetTracePage()->Tools();
        tools->SetFilterText(QStringLiteral("~0C0, ~1A0"));
        tools->TimeCombo()->setCurrentIndex(3);
        tools->ShowFind();
        tools->FindEdit()->setText(QStringLiteral("18FEF100"));
        QTest::qWait(3000);
        window.UpdateStatusBar();
        tools->FindPrevious();
        QApplication::processEvents();
        const bool trace = window.findChild<QGroupBox*>(QStringLiteral("GroupBox3"))
                               ->grab()
                               .save(QString::fromLocal8Bit(argv[1]));
        const bool status = window.statusBar()->grab().save(QString::fromLocal8Bit(argv[2]));
        result = trace && status ? 0 : 1;
        window.CloseChannel(0, true);
    }
    return result;
}
