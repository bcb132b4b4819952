#include "core/count_text.h"

namespace count_text {

std::string Grouped(uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

std::string Counted(uint64_t count, const char* one, const char* many) {
    return Grouped(count) + ' ' + Words(count, one, many);
}

} // namespace count_text
