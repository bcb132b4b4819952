#include "platform/ini_file.h"

#include "platform/file_io.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>

// 8-bit text, kept as it is stored; the wide-character variant and its converter are not used.
#define SI_NO_CONVERSION
#include <SimpleIni.h>

namespace platform {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Optional blanks, an optional sign, decimal digits, optional blanks, and nothing else; the
// number must fit in an int. Anything else is not an integer.
bool ParseInteger(const char* text, int& value) {
    const char* p = text;
    while (IsBlank(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return false;
    long long magnitude = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > static_cast<long long>(INT_MAX) + 1)
            return false;
        ++p;
    }
    while (IsBlank(*p))
        ++p;
    if (*p != '\0')
        return false;
    long long signedValue = negative ? -magnitude : magnitude;
    if (signedValue > INT_MAX || signedValue < INT_MIN)
        return false;
    value = static_cast<int>(signedValue);
    return true;
}

// Lines SimpleIni cannot take are dropped before parsing, as lines that are none of those an
// INI file holds:
// - a line that opens a section name and never closes it ("[Pelmora" without "]"): SimpleIni
//   would join it with the lines after it into one section name holding line ends, which a
//   save writes back in a form that reads differently and grows by a line at every save;
// - a line holding a zero byte: SimpleIni would take it for the end of the file, and the next
//   save would drop everything after it.
std::string WithoutBrokenLines(const std::string& content) {
    std::string out;
    out.reserve(content.size());
    std::size_t pos = 0;
    while (pos < content.size()) {
        std::size_t end = content.find_first_of("\r\n", pos);
        std::size_t next = end;
        if (end == std::string::npos) {
            end = next = content.size();
        } else {
            next = end + 1;
            if (content[end] == '\r' && next < content.size() && content[next] == '\n')
                ++next;
        }
        std::size_t first = pos;
        while (first < end && IsBlank(content[first]))
            ++first;
        const char* line = content.data() + pos;
        const std::size_t length = end - pos;
        const bool openSection =
            first < end && content[first] == '[' && !std::memchr(line, ']', length);
        const bool zeroByte = std::memchr(line, '\0', length) != nullptr;
        if (!openSection && !zeroByte)
            out.append(content, pos, next - pos);
        pos = next;
    }
    return out;
}

} // namespace

struct IniFile::Impl {
    // Names compare without regard to case; sections, keys, comments and repeated keys
    // (the first one counts, as on Windows) survive a save. A line that is none of these
    // (no "=") is dropped: SimpleIni's key-only mode would give it the value of the line
    // before it.
    CSimpleIniA Ini{/*isUtf8*/ false, /*multiKey*/ true, /*multiLine*/ false};

    Impl() { Ini.SetSpaces(false); }

    // The key as the file spells it, so that a write in other letter case keeps the line.
    std::string StoredKey(const std::string& section, const std::string& key) const {
        const CSimpleIniA::TKeyVal* keys = Ini.GetSection(section.c_str());
        if (keys) {
            auto found = keys->find(CSimpleIniA::Entry(key.c_str()));
            if (found != keys->end())
                return found->first.pItem;
        }
        return key;
    }
};

IniFile::IniFile(std::string path) : FilePath(std::move(path)), Data(std::make_unique<Impl>()) {
    std::string content;
    if (ReadWholeFile(FilePath, content) == 0)
        Data->Ini.LoadData(WithoutBrokenLines(content));
}

IniFile::~IniFile() = default;

int IniFile::ReadInteger(const std::string& section, const std::string& key,
                         int defaultValue) const {
    const char* text = Data->Ini.GetValue(section.c_str(), key.c_str(), nullptr);
    int value = 0;
    return text && ParseInteger(text, value) ? value : defaultValue;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
    const char* text = Data->Ini.GetValue(section.c_str(), key.c_str(), nullptr);
    return text ? std::string(text) : defaultValue;
}

int IniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
    return WriteString(section, key, std::to_string(value));
}

int IniFile::WriteString(const std::string& section, const std::string& key,
                         const std::string& value) {
    CSimpleIniA& ini = Data->Ini;
    const std::string storedKey = Data->StoredKey(section, key);
    const char* keyName = storedKey.c_str();
    const bool hadSection = ini.GetSection(section.c_str()) != nullptr;
    const char* old = ini.GetValue(section.c_str(), keyName, nullptr);
    const bool hadKey = old != nullptr;
    const std::string oldValue = hadKey ? old : "";

    if (ini.SetValue(section.c_str(), keyName, value.c_str(), nullptr, true) < 0)
        return ENOMEM;
    std::string content;
    int result = ini.Save(content) < 0 ? ENOMEM : WriteFileAtomically(FilePath, content);
    if (result != 0) {
        // The file keeps the old text, and so do later reads.
        if (hadKey)
            ini.SetValue(section.c_str(), keyName, oldValue.c_str(), nullptr, true);
        else if (hadSection)
            ini.Delete(section.c_str(), keyName, false);
        else
            ini.Delete(section.c_str(), nullptr);
    }
    return result;
}

} // namespace platform
