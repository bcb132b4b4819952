#include "app/first_paint_report.h"
#include "app/main_window.h"
#include "app/program_options.h"

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int SignalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(SignalPipe[1], &byte, 1);
}

// Ctrl+C in the terminal, a kill or the end of the session ends the program the way closing
// its window does, without the question: open channels are closed, the settings and the
// transmit list are saved. The handler only writes a byte; the event loop does the rest.
void QuitOnTerminationSignals(QApplication& application) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, SignalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application,
                     [] { QApplication::exit(0); });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

// --help and --version answer without a display: they are looked for before Qt connects
// to one.
bool Asks(int argc, char* argv[], std::string_view option) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == option)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char* argv[]) {
    if (Asks(argc, argv, "--help")) {
        std::fputs(ProgramHelpText().c_str(), stdout);
        return 0;
    }
    if (Asks(argc, argv, "--version")) {
        std::fputs(ProgramVersionText().c_str(), stdout);
        return 0;
    }
    QApplication application(argc, argv); // takes Qt's own options out of argv
    QApplication::setApplicationName(QStringLiteral("PelmoraCanMonitor"));
    // The installed desktop entry and icon carry this name (packaging/), so the desktop
    // matches the window to its menu entry and shows the icon.
    const QString appId = QStringLiteral("org.pelmora.PelmoraCanMonitor");
    QGuiApplication::setDesktopFileName(appId);
    QApplication::setWindowIcon(QIcon::fromTheme(appId));
    TProgramOptions options;
    std::string problem;
    if (!ParseProgramOptions(argc, argv, options, problem)) {
        std::fprintf(stderr, "PelmoraCanMonitor: %s\n\n%s", problem.c_str(), ProgramUsageText);
        return 2;
    }
    if (options.Help) {
        std::fputs(ProgramHelpText().c_str(), stdout);
        return 0;
    }
    if (options.Version) {
        std::fputs(ProgramVersionText().c_str(), stdout);
        return 0;
    }
    QuitOnTerminationSignals(application);
    int result = 0;
    {
        TfmMain window;
        window.PreselectPort(options.Port);
        TFirstPaintReport::InstallIfAsked(window);
        window.show();
        result = QApplication::exec();
    } // the window's destruction closes the channels, saves the settings and frees the adapters
    return result;
}
