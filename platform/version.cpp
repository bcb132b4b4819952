#include "platform/version.h"

// Set by the build for this file alone, from the project's version.
#ifndef PELMORA_VERSION
#define PELMORA_VERSION "???"
#endif

namespace platform {

const char* ProgramVersion() {
    return PELMORA_VERSION;
}

std::string VersionLine(const std::string& program) {
    const std::string product = "PelmoraCanMonitor";
    return (program == product ? product : program + " (" + product + ")") + " " +
           ProgramVersion() + "\n";
}

} // namespace platform
