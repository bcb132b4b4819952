#include "platform/port_name_input.h"

#include "platform/port_names.h"

namespace platform {

TPortNameInput CheckPortName(std::string_view text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= 32)
        ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= 32)
        --last;
    TPortNameInput input;
    input.Name = std::string(text.substr(first, last - first));
    if (input.Name.empty())
        input.Problem = "Communication port is not selected";
    else if (!HasComPrefix(input.Name))
        input.Problem = "Incorrect name of COM port";
    return input;
}

} // namespace platform
