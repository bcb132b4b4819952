#pragma once

#include "engine/pelmora_manager.h"

#include <string>

// The texts of a channel that did not open, as the window's error box shows them (a line
// break where the box has one), and as the tools print them.

// "Opening port is failed!\nPort: COM3, ErrorCode: 2", or "Setting of port parameters is
// failed!\nErrorCode: 22" for a port whose line settings could not be applied, each with
// what the error number means below (platform/port_error_text.h: for a device the user may
// not open the advice how to get the right to it, for a busy one the lock file's holder).
std::string PortFailureText(const TPortError& error, const std::string& portName);

// "Adapter initialization failed", with `reason` on a second line when there is one (the
// slcan opening says which command went unanswered or was refused).
std::string InitializationFailureText(const std::string& reason);
