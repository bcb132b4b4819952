/*
 * Words the lost-adapter message, using the system's text for the error number.
 */
#include "engine/link_state.h"

#include <cstring>

std::string AdapterGoneText(const std::string& portName, int error) {
    return "The adapter on " + portName + " is gone: " + std::strerror(error) +
           ". The channel is closed.";
}
