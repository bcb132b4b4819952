#pragma once

#include <algorithm>
#include <string_view>

// Comparisons of ASCII names and keywords that ignore the letter case: INI sections and keys,
// trace-file keywords and extensions, adapter kind names.
namespace text_compare {

constexpr char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerAscii(x) == LowerAscii(y);
           });
}

constexpr bool EndsWithIgnoreCase(std::string_view text, std::string_view ending) {
    return text.size() >= ending.size() &&
           EqualsIgnoreCase(text.substr(text.size() - ending.size()), ending);
}

constexpr bool ContainsIgnoreCase(std::string_view text, std::string_view piece) {
    return std::search(text.begin(), text.end(), piece.begin(), piece.end(),
                       [](char x, char y) { return LowerAscii(x) == LowerAscii(y); }) != text.end();
}

} // namespace text_compare
