#pragma once

namespace platform {

// The program's version, "major.minor.build.revision" as the project gives it ("0.99.0.0"),
// the same in the window and in every tool.
const char* ProgramVersion();

} // namespace platform
