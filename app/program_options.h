#pragma once

#include <string>

// The monitor's command line, after Qt has taken its own options (-platform, -style, ...).
struct TProgramOptions {
    // --port NAME: the port shown in the "COM Port" box at start instead of the saved one;
    // empty: the saved port, or the first listed, as without options.
    std::string Port;
    bool Help = false;    // --help
    bool Version = false; // --version
};

// The text a usage error follows.
extern const char* const ProgramUsageText;

// What --help prints: the usage text, then the folder of the program's files and why it is
// that one ("Files: ... (the user's configuration folder; ...)").
std::string ProgramHelpText();
// What --version prints: "PelmoraCanMonitor 0.99.0.0" and a line break.
std::string ProgramVersionText();

// Reads `argv` into `options`. false: bad usage, and `problem` says what is wrong.
//
//     PelmoraCanMonitor --port COM2   // Port "COM2"
//     PelmoraCanMonitor --port=COM2   // the same
//     PelmoraCanMonitor --port        // false: "option '--port' needs a port name"
//     PelmoraCanMonitor COM2          // false: "unexpected argument 'COM2'"
bool ParseProgramOptions(int argc, char* argv[], TProgramOptions& options, std::string& problem);
