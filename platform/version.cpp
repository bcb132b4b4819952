#include "platform/version.h"

// Set by the build for this file alone, from the project's version.
#ifndef PELMORA_VERSION
#define PELMORA_VERSION "???"
#endif

namespace platform {

const char* ProgramVersion() {
    return PELMORA_VERSION;
}

} // namespace platform
