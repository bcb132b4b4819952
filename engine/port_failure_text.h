#pragma once

#include "engine/pelmora_manager.h"
#include "platform/port_error_text.h"

#include <string>

// A port the engine could not open or set up, in the words of the window's error box (with
// its line breaks) and with what the error number means below them. The window's adapter
// and the command-line tools show this same text.
inline std::string PortFailureText(const TPortError& error, const std::string& portName) {
    if (error.Step == TPortError::Configure)
        return platform::PortSetupFailureText(error.Code, portName);
    return platform::PortOpenFailureText(error.Code, portName);
}
