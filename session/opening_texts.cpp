#include "session/opening_texts.h"

#include "engine/pelmora_manager.h"
#include "platform/device_access.h"

std::string PortFailureText(const TPortError& error, const std::string& portName) {
    const std::string code = std::to_string(error.Code);
    if (error.Step == TPortError::Configure)
        return "Setting of port parameters is failed!\nErrorCode: " + code;
    return "Opening port is failed!\nPort: " + portName + ", ErrorCode: " + code +
           platform::PortAccessAdvice(error.Code, portName);
}

std::string InitializationFailureText(const std::string& reason) {
    std::string text = "Adapter initialization failed";
    if (!reason.empty())
        text += "\n" + reason;
    return text;
}
