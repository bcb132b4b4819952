#pragma once

#include <string>
#include <string_view>

namespace platform {

// A COM port name as the user gives it (the window's port box, pelmora-dump's --port),
// checked before a port is opened under it.
struct TPortNameInput {
    std::string Name;              // the text with blanks and control characters trimmed
    const char* Problem = nullptr; // why the name is refused; nullptr when it is taken

    bool Ok() const { return Problem == nullptr; }
};

// Trims `text` at both ends (every character up to the blank) and checks what is left:
// nothing is "Communication port is not selected", a name that does not begin with "COM"
// is "Incorrect name of COM port".
//
//     CheckPortName(" COM3\r\n")  // {"COM3", nullptr}
//     CheckPortName(" \t ")       // {"", "Communication port is not selected"}
//     CheckPortName("com3")       // {"com3", "Incorrect name of COM port"}
//     CheckPortName("COM")        // {"COM", nullptr}: opening it is what fails
TPortNameInput CheckPortName(std::string_view text);

} // namespace platform
