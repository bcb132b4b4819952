#pragma once

#include "engine/pelmora_manager.h"
#include "platform/device_access.h"

#include <string>

// A port the engine could not open, in the words of the window's error box, with a line
// break where the box has one, and for a device the user may not open the advice how to
// get the right to it. Shared by the command-line tools.
inline std::string PortFailureText(const TPortError& error, const std::string& portName) {
    const std::string code = std::to_string(error.Code);
    if (error.Step == TPortError::Configure)
        return "Setting of port parameters is failed!\nErrorCode: " + code;
    return "Opening port is failed!\nPort: " + portName + ", ErrorCode: " + code +
           platform::PortAccessAdvice(error.Code, portName);
}
