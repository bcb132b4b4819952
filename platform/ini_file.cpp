#include "platform/ini_file.h"

#include "platform/file_io.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <vector>

namespace platform {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Optional blanks, an optional sign, decimal digits, optional blanks, and nothing else; the
// number must fit in an int. Anything else is not an integer.
bool ParseInteger(const std::string& text, int& value) {
    const char* p = text.c_str();
    const char* end = p + text.size();
    while (p < end && IsBlank(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (p == end || !std::isdigit(static_cast<unsigned char>(*p)))
        return false;
    long long magnitude = 0;
    while (p < end && std::isdigit(static_cast<unsigned char>(*p))) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > static_cast<long long>(INT_MAX) + 1)
            return false;
        ++p;
    }
    while (p < end && IsBlank(*p))
        ++p;
    if (p != end)
        return false;
    long long signedValue = negative ? -magnitude : magnitude;
    if (signedValue > INT_MAX || signedValue < INT_MIN)
        return false;
    value = static_cast<int>(signedValue);
    return true;
}

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string Trimmed(const std::string& text, std::size_t from, std::size_t to) {
    while (from < to && IsBlank(text[from]))
        ++from;
    while (to > from && IsBlank(text[to - 1]))
        --to;
    return text.substr(from, to - from);
}

// One line of the file as it is stored, and the line end that followed it ("" for a last
// line without one).
struct TLine {
    std::string Text;
    std::string End;
};

enum class TKind { Other, Section, Key };

// What a line is: "[name]" a section header (text after "]" ignored), "key=value" a key
// (blanks around both trimmed), ";" or "#" first a comment; anything else (a line without
// "=", "[" without "]", "=" without a key) is kept and means nothing.
struct TParsed {
    TKind Kind = TKind::Other;
    std::string Name;
    std::size_t ValueStart = 0; // Key: where the value begins, after "=" and blanks
};

TParsed Parse(const std::string& text) {
    TParsed parsed;
    std::size_t first = 0;
    while (first < text.size() && IsBlank(text[first]))
        ++first;
    if (first == text.size() || text[first] == ';' || text[first] == '#')
        return parsed;
    if (text[first] == '[') {
        const std::size_t close = text.find(']', first);
        if (close != std::string::npos) {
            parsed.Kind = TKind::Section;
            parsed.Name = Trimmed(text, first + 1, close);
        }
        return parsed;
    }
    const std::size_t equals = text.find('=', first);
    if (equals == std::string::npos)
        return parsed;
    parsed.Name = Trimmed(text, first, equals);
    if (parsed.Name.empty())
        return parsed;
    parsed.Kind = TKind::Key;
    parsed.ValueStart = equals + 1;
    while (parsed.ValueStart < text.size() && IsBlank(text[parsed.ValueStart]))
        ++parsed.ValueStart;
    return parsed;
}

// The value as read: blanks around it trimmed, then one pair of surrounding quotes (" or ')
// taken off, as the Windows profile functions do.
std::string ReadValue(const std::string& text, std::size_t start) {
    std::string value = Trimmed(text, start, text.size());
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

// The value as written so that it reads back the same: a value with blanks at either end or
// in quotes of its own goes in one more pair of quotes. Line breaks cannot be stored in a
// line and become blanks.
std::string StoredValue(std::string value) {
    for (char& c : value) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    const bool blankEnds = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
    const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                        value.back() == value.front();
    return blankEnds || quoted ? '"' + value + '"' : value;
}

std::vector<TLine> SplitLines(const std::string& content) {
    std::vector<TLine> lines;
    std::size_t pos = 0;
    while (pos < content.size()) {
        std::size_t end = content.find_first_of("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back({content.substr(pos), ""});
            break;
        }
        std::size_t next = end + 1;
        if (content[end] == '\r' && next < content.size() && content[next] == '\n')
            ++next;
        lines.push_back({content.substr(pos, end - pos), content.substr(end, next - end)});
        pos = next;
    }
    return lines;
}

} // namespace

struct IniFile::Impl {
    std::vector<TLine> Lines;
    std::string NewLineEnd = "\n"; // the file's own line end for added lines
    int LoadError = 0;             // 0, or why the existing file could not be read
    int FirstError = 0;

    // The line of the first `key` in a section named `section`, in file order, or -1.
    long FindKey(const std::string& section, const std::string& key) const {
        std::string current; // keys before any header are in the section ""
        for (std::size_t i = 0; i < Lines.size(); ++i) {
            TParsed parsed = Parse(Lines[i].Text);
            if (parsed.Kind == TKind::Section)
                current = std::move(parsed.Name);
            else if (parsed.Kind == TKind::Key && SameName(current, section) &&
                     SameName(parsed.Name, key))
                return static_cast<long>(i);
        }
        return -1;
    }

    // Where a new key of `section` goes: after the last key of the section's first
    // occurrence, or after its header when it has none; -1 when there is no such section.
    long InsertPoint(const std::string& section) const {
        bool inside = SameName(section, "");
        long point = inside ? 0 : -1;
        for (std::size_t i = 0; i < Lines.size(); ++i) {
            TParsed parsed = Parse(Lines[i].Text);
            if (parsed.Kind == TKind::Section) {
                if (inside)
                    return point;
                if (SameName(parsed.Name, section)) {
                    inside = true;
                    point = static_cast<long>(i) + 1;
                }
            } else if (parsed.Kind == TKind::Key && inside) {
                point = static_cast<long>(i) + 1;
            }
        }
        return point;
    }

    // Before a line is added after the last one, that one gets its line end.
    void EndLastLine() {
        if (!Lines.empty() && Lines.back().End.empty())
            Lines.back().End = NewLineEnd;
    }

    std::string Content() const {
        std::string out;
        for (const TLine& line : Lines) {
            out += line.Text;
            out += line.End;
        }
        return out;
    }
};

IniFile::IniFile(std::string path) : FilePath(std::move(path)), Data(std::make_unique<Impl>()) {
    std::string content;
    const int error = ReadWholeFile(FilePath, content);
    if (error != 0) {
        if (error != ENOENT)
            Data->LoadError = Data->FirstError = error;
        return;
    }
    Data->Lines = SplitLines(content);
    for (const TLine& line : Data->Lines) {
        if (!line.End.empty()) {
            Data->NewLineEnd = line.End;
            break;
        }
    }
}

IniFile::~IniFile() = default;

int IniFile::ReadInteger(const std::string& section, const std::string& key,
                         int defaultValue) const {
    const long line = Data->FindKey(section, key);
    if (line < 0)
        return defaultValue;
    const std::string& text = Data->Lines[static_cast<std::size_t>(line)].Text;
    int value = 0;
    return ParseInteger(ReadValue(text, Parse(text).ValueStart), value) ? value : defaultValue;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
    const long line = Data->FindKey(section, key);
    if (line < 0)
        return defaultValue;
    const std::string& text = Data->Lines[static_cast<std::size_t>(line)].Text;
    return ReadValue(text, Parse(text).ValueStart);
}

int IniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
    return WriteString(section, key, std::to_string(value));
}

int IniFile::WriteString(const std::string& section, const std::string& key,
                         const std::string& value) {
    // A file that is there but could not be read is never replaced: its lines would be lost.
    if (Data->LoadError != 0)
        return Data->LoadError;
    const std::vector<TLine> before = Data->Lines;
    const std::string oldContent = Data->Content();
    std::vector<TLine>& lines = Data->Lines;
    const std::string stored = StoredValue(value);
    if (const long found = Data->FindKey(section, key); found >= 0) {
        // Only the value changes; the key's spelling, the blanks before the value and the
        // line end stay.
        TLine& line = lines[static_cast<std::size_t>(found)];
        line.Text = line.Text.substr(0, Parse(line.Text).ValueStart) + stored;
    } else if (const long point = Data->InsertPoint(section); point >= 0) {
        if (static_cast<std::size_t>(point) == lines.size())
            Data->EndLastLine();
        lines.insert(lines.begin() + point, TLine{key + "=" + stored, Data->NewLineEnd});
    } else {
        Data->EndLastLine();
        lines.push_back({"[" + section + "]", Data->NewLineEnd});
        lines.push_back({key + "=" + stored, Data->NewLineEnd});
    }
    // A write that changes no byte of an existing file leaves it untouched.
    const std::string content = Data->Content();
    int result = 0;
    if (content != oldContent || !FileExists(FilePath))
        result = WriteFileAtomically(FilePath, content);
    if (result != 0) {
        lines = before; // the file keeps the old text, and so do later reads
        if (Data->FirstError == 0)
            Data->FirstError = result;
    }
    return result;
}

int IniFile::FirstError() const {
    return Data->FirstError;
}

} // namespace platform
