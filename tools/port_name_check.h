#pragma once

#include <string>

// The port name as the window takes it from its COM port box: blanks and control
// characters trimmed at both ends. The command-line tools check a name with it before they
// open anything. An empty result means the name is acceptable; otherwise it is the refusal.
inline std::string CheckPortName(std::string& name) {
    size_t first = 0;
    size_t last = name.size();
    while (first < last && static_cast<unsigned char>(name[first]) <= 32)
        ++first;
    while (last > first && static_cast<unsigned char>(name[last - 1]) <= 32)
        --last;
    name = name.substr(first, last - first);
    if (name.empty())
        return "Communication port is not selected";
    if (name.rfind("COM", 0) != 0)
        return "Incorrect name of COM port";
    return {};
}
