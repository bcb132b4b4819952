#pragma once

#include <string>
#include <string_view>

// DBC files come from Windows tools in cp1252 as often as in UTF-8, and say nothing of which.
// A file that is valid UTF-8 is taken as UTF-8; any other is read as cp1252.
namespace dbc {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// cp1252 to UTF-8. The five bytes cp1252 leaves undefined (81 8D 8F 90 9D) become U+FFFD.
//   Cp1252ToUtf8("\xB0" "C") -> "\u00B0C"   ("°C")
//   Cp1252ToUtf8("\x80")     -> "\u20AC"    ("€")
std::string Cp1252ToUtf8(std::string_view bytes);

// The file's text in UTF-8: a leading UTF-8 byte order mark dropped, cp1252 converted.
std::string FileTextToUtf8(std::string_view bytes);

} // namespace dbc
