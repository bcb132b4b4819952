#pragma once

#include <string>

namespace platform {

// What an error number of the port layer means to the user of the port `portName`: the
// system's words and what they mean here, "No such file or directory: no device has this
// name" for ENOENT. For EACCES the advice how to get the right to the device follows after
// an empty line; for EBUSY the text names the program holding the device's lock file when
// one does. Numbers the port layer never gives still get the system's words.
std::string PortErrorMeaning(int errorCode, const std::string& portName);

// The texts of a port that could not be opened or set up, as the window's error box and
// the tools show them: the first lines as they always were, the meaning below them.
//   "Opening port is failed!\nPort: COM16, ErrorCode: 2\nNo such file or directory: ..."
std::string PortOpenFailureText(int errorCode, const std::string& portName);
std::string PortSetupFailureText(int errorCode, const std::string& portName);

} // namespace platform
