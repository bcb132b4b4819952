#include <QApplication>

#include <gtest/gtest.h>

namespace {

// The offscreen platform warns about window hints it cannot apply; nothing else is dropped.
void FilterMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains(QLatin1String("propagateSizeHints"))) {
        return;
    }
    fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

} // namespace

// Widget tests need an application object; they run on the offscreen platform, or on the
// screen a test program is built for (PELMORA_TEST_PLATFORM, with PELMORA_TEST_SCALE_FACTOR).
int main(int argc, char** argv) {
#ifdef PELMORA_TEST_PLATFORM
    qputenv("QT_QPA_PLATFORM", PELMORA_TEST_PLATFORM);
#endif
#ifdef PELMORA_TEST_SCALE_FACTOR
    qputenv("QT_SCALE_FACTOR", PELMORA_TEST_SCALE_FACTOR);
#endif
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qInstallMessageHandler(FilterMessages);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
