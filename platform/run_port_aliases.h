#pragma once

#include <map>
#include <string>

namespace platform {

// Port names that hold for this run only. When ports/ in the program's directory cannot be
// written, the name given to a present device lives here instead of as a link there, and
// resolving a port name looks here after ports/ and before /dev. Thread-safe.
void SetRunPortAlias(const std::string& name, const std::string& target);
// The target of `name`, or "" when it has none.
std::string RunPortAlias(const std::string& name);
std::map<std::string, std::string> RunPortAliases();
void ClearRunPortAliases(); // for tests

} // namespace platform
