#pragma once

#include <string>

namespace platform {

// The directory of the running program file, ending with "/". The INI file, the transmit
// list and the ports/ folder live here. Tests point it at a temporary folder.
std::string ProgramDir();
void SetProgramDir(const std::string& dir); // a missing trailing "/" is added

} // namespace platform
