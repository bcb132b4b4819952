/*
 * Builds the error texts for the two opening steps: port failures go to the platform's texts,
 * adapter failures get a fixed first line plus the reason.
 */
#include "session/opening_texts.h"

#include "engine/pelmora_manager.h"
#include "platform/port_error_text.h"

std::string PortFailureText(const TPortError& error, const std::string& portName) {
    // Every step but Configure is worded as a failed open.
    if (error.Step == TPortError::Configure)
        return platform::PortSetupFailureText(error.Code, portName);
    return platform::PortOpenFailureText(error.Code, portName);
}

std::string InitializationFailureText(const std::string& reason) {
    std::string text = "Adapter initialization failed";
    if (!reason.empty())
        text += "\n" + reason;
    return text;
}
