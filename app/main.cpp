#include "app/main_window.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("PelmoraCanMonitor"));
    int result = 0;
    {
        TfmMain window;
        window.show();
        result = QApplication::exec();
    } // the window's destruction saves the settings and frees the adapters
    return result;
}
