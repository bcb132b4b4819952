#pragma once

#include <string>

namespace platform {

// The program's version, "major.minor.build.revision" as the project gives it ("0.99.0.0"),
// the same in the window and in every tool.
const char* ProgramVersion();

// The line --version prints, with its line break: the product's own name and the version,
// or for another program of the product, its name, the product's name and the version.
//   VersionLine("PelmoraCanMonitor")  -> "PelmoraCanMonitor 0.99.0.0\n"
//   VersionLine("pelmora-dump")       -> "pelmora-dump (PelmoraCanMonitor) 0.99.0.0\n"
std::string VersionLine(const std::string& program);

} // namespace platform
