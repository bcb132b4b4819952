#include "app/program_options.h"

#include "platform/program_dir.h"
#include "platform/version.h"

#include <getopt.h>

const char* const ProgramUsageText =
    "Usage: PelmoraCanMonitor [--port NAME]\n"
    "\n"
    "The monitor window of a Pelmora CAN adapter on a serial port.\n"
    "\n"
    "  --port NAME  the COM port shown in the \"COM Port\" box at start (the saved port or the\n"
    "               first listed one without it); OPEN opens it\n"
    "  --help       this text\n"
    "  --version    the program's version\n"
    "\n"
    "The settings (PelmoraCanMonitor.ini), the transmit list and the port names (ports/) are\n"
    "kept beside the program, or in $XDG_CONFIG_HOME/PelmoraCanMonitor/ (by default\n"
    "~/.config/PelmoraCanMonitor/) when the program's folder is not writable and holds none\n"
    "of them.\n";

std::string ProgramHelpText() {
    return std::string(ProgramUsageText) + platform::FilesFolderText(platform::FilesFolder()) +
           "\n";
}

std::string ProgramVersionText() {
    return platform::VersionLine("PelmoraCanMonitor");
}

bool ParseProgramOptions(int argc, char* argv[], TProgramOptions& options, std::string& problem) {
    enum { OptPort = 1, OptHelp, OptVersion };
    static const option longOptions[] = {
        {"port", required_argument, nullptr, OptPort},
        {"help", no_argument, nullptr, OptHelp},
        {"version", no_argument, nullptr, OptVersion},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0; // the problem goes back to the caller, not to stderr
    optind = 0; // a fresh scan, also when called again
    for (;;) {
        // "+": the first argument that is no option ends the scan (nothing is reordered);
        // ":": a missing value is told apart from an unknown option.
        const int c = getopt_long(argc, argv, "+:", longOptions, nullptr);
        if (c == -1)
            break;
        switch (c) {
        case OptPort:
            options.Port = optarg;
            if (options.Port.empty()) {
                problem = "option '--port' needs a port name";
                return false;
            }
            break;
        case OptHelp:
            options.Help = true;
            break;
        case OptVersion:
            options.Version = true;
            break;
        case ':':
            problem = "option '--port' needs a port name";
            return false;
        default: // getopt_long has stepped past the argument it did not know
            problem = "unknown option '" +
                      std::string(optind > 0 && optind <= argc ? argv[optind - 1] : "") + "'";
            return false;
        }
    }
    if (optind < argc) {
        problem = "unexpected argument '" + std::string(argv[optind]) + "'";
        return false;
    }
    return true;
}
