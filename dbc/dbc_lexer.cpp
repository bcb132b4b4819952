#include "dbc/dbc_lexer.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_set>

namespace dbc {

namespace {

// What a byte may start or continue, looked up once per byte instead of compared in turn.
enum : uint8_t {
    DigitClass = 1,
    IdentStartClass = 2,
    BlankClass = 4,      // blanks other than the line's end
    NumberMarkClass = 8, // a sign or point that may start a number
    SkippedClass = 16,   // what SkipBlanks may pass over: blanks, the line's end, "//"
};

constexpr std::array<uint8_t, 256> MakeClasses() {
    std::array<uint8_t, 256> classes{};
    for (int c = '0'; c <= '9'; ++c)
        classes[c] = DigitClass;
    for (int c = 'A'; c <= 'Z'; ++c)
        classes[c] = IdentStartClass;
    for (int c = 'a'; c <= 'z'; ++c)
        classes[c] = IdentStartClass;
    classes['_'] = IdentStartClass;
    for (const char c : {' ', '\t', '\r', '\f', '\v'})
        classes[static_cast<unsigned char>(c)] = BlankClass | SkippedClass;
    classes['\n'] = SkippedClass;
    classes['/'] = SkippedClass;
    for (const char c : {'+', '-', '.'})
        classes[static_cast<unsigned char>(c)] = NumberMarkClass;
    return classes;
}

constexpr std::array<uint8_t, 256> Classes = MakeClasses();

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

uint8_t ClassOf(char c) {
    return Classes[static_cast<unsigned char>(c)];
}

bool IsIdentChar(char c) {
    return (ClassOf(c) & (IdentStartClass | DigitClass)) != 0;
}

bool IsContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

// The scanning loops run on local copies of the position: the text's bytes could otherwise
// alias the lexer's own fields, which the compiler would then write back on every byte.
void TLexer::Next(TToken& t) {
    const char* const text = Text.data();
    const std::size_t size = Text.size();
    if (Pos < size && (ClassOf(text[Pos]) & SkippedClass) != 0)
        SkipBlanks();
    const std::size_t start = Pos;
    t.Line = Line;
    t.Column = static_cast<int>(start - LineBegin - LineContinuations) + 1;
    t.LineStart = !TokenOnLine;
    t.Unterminated = false;
    if (start >= size) {
        t.Kind = ETokenKind::End;
        t.Text = {};
        return;
    }
    TokenOnLine = true;
    std::size_t p = start;
    const char c = text[p];
    const uint8_t kind = ClassOf(c);
    if ((kind & IdentStartClass) != 0) {
        ++p;
        while (p < size && IsIdentChar(text[p]))
            ++p;
        t.Kind = ETokenKind::Identifier;
    } else if ((kind & (DigitClass | NumberMarkClass)) != 0 && StartsNumber()) {
        p = NumberEnd(p);
        t.Kind = ETokenKind::Number;
    } else if (c == '"') {
        t.Kind = ETokenKind::String;
        ScanString(t);
        return;
    } else {
        // One character; a multi-byte UTF-8 character stays whole.
        std::size_t continuations = IsContinuation(c) ? 1 : 0;
        ++p;
        for (; p < size && IsContinuation(text[p]); ++p)
            ++continuations;
        LineContinuations += continuations;
        t.Kind = ETokenKind::Symbol;
    }
    Pos = p;
    t.Text = std::string_view(text + start, p - start);
}

void TLexer::NewLine(std::size_t lineBegin) {
    ++Line;
    LineBegin = lineBegin;
    LineContinuations = 0;
    TokenOnLine = false;
}

void TLexer::SkipBlanks() {
    const char* const text = Text.data();
    const std::size_t size = Text.size();
    std::size_t p = Pos;
    while (p < size) {
        const char c = text[p];
        if ((ClassOf(c) & BlankClass) != 0) {
            ++p;
        } else if (c == '\n') {
            ++p;
            NewLine(p);
        } else if (c == '/' && p + 1 < size && text[p + 1] == '/') {
            const auto* newline = static_cast<const char*>(std::memchr(text + p, '\n', size - p));
            const std::size_t end =
                newline != nullptr ? static_cast<std::size_t>(newline - text) : size;
            std::size_t continuations = 0;
            for (; p < end; ++p)
                if (IsContinuation(text[p]))
                    ++continuations;
            LineContinuations += continuations;
        } else {
            break;
        }
    }
    Pos = p;
}

// A sign starts a number only after a blank or an opening mark, so "3-5" and "@1-" keep
// their minus as a symbol while "(1,-40)" and "[-40|215]" read -40.
bool TLexer::StartsNumber() const {
    char c = Text[Pos];
    std::size_t p = Pos;
    if (c == '-' || c == '+') {
        if (Pos > 0) {
            char before = Text[Pos - 1];
            if (IsIdentChar(before) || before == '.' || before == ')' || before == ']')
                return false;
        }
        ++p;
    }
    if (p < Text.size() && IsDigit(Text[p]))
        return true;
    return p + 1 < Text.size() && Text[p] == '.' && IsDigit(Text[p + 1]);
}

std::size_t TLexer::NumberEnd(std::size_t p) const {
    const char* const text = Text.data();
    const std::size_t size = Text.size();
    if (text[p] == '-' || text[p] == '+')
        ++p;
    while (p < size && IsDigit(text[p]))
        ++p;
    if (p < size && text[p] == '.') {
        ++p;
        while (p < size && IsDigit(text[p]))
            ++p;
    }
    if (p < size && (text[p] == 'e' || text[p] == 'E')) {
        std::size_t e = p + 1;
        if (e < size && (text[e] == '-' || text[e] == '+'))
            ++e;
        if (e < size && IsDigit(text[e])) {
            p = e;
            while (p < size && IsDigit(text[p]))
                ++p;
        }
    }
    return p;
}

// True when the line starting at `p` begins (after blanks) with a statement keyword
// followed by a blank or ":", as " SG_ " or "BO_ ".
bool TLexer::StatementLineAt(std::size_t p) const {
    while (p < Text.size() && (Text[p] == ' ' || Text[p] == '\t'))
        ++p;
    const std::size_t start = p;
    while (p < Text.size() && IsIdentChar(Text[p]))
        ++p;
    if (p == start || p >= Text.size() || !IsStatementKeyword(Text.substr(start, p - start)))
        return false;
    return Text[p] == ' ' || Text[p] == '\t' || Text[p] == ':' || Text[p] == '\r' ||
           Text[p] == '\n';
}

// A string may run over several lines (comments do), but not into a line that starts a
// statement: a string without its closing quote there, or before the end of the text,
// ends at the end of its first line, so one broken quote does not swallow the lines after.
void TLexer::ScanString(TToken& t) {
    const std::size_t open = Pos;
    const int line = Line;
    const std::size_t lineBegin = LineBegin;
    const std::size_t continuations = LineContinuations;
    ++Pos;
    const std::size_t contentStart = Pos;
    // A scan that found no closing quote before position U finds none for a string opened
    // between its own start and U either: the same escapes pair up after it.
    const bool knownOpen = open > UnclosedFrom && open < UnclosedUntil;
    if (!knownOpen) {
        const char* const text = Text.data();
        const std::size_t size = Text.size();
        std::size_t p = Pos;
        while (p < size) {
            const char c = text[p];
            if (c == '\\' && p + 1 < size && (text[p + 1] == '"' || text[p + 1] == '\\')) {
                p += 2;
            } else if (c == '"') {
                t.Text = Text.substr(contentStart, p - contentStart);
                Pos = p + 1;
                return;
            } else {
                ++p;
                if (c == '\n') {
                    if (StatementLineAt(p))
                        break;
                    // The string goes on: what follows it counts its lines and columns from
                    // the line it ends on.
                    ++Line;
                    LineBegin = p;
                    LineContinuations = 0;
                } else if (IsContinuation(c)) {
                    ++LineContinuations;
                }
            }
        }
        UnclosedFrom = open;
        UnclosedUntil = p;
    }
    // Unterminated: go back to the end of the opening line.
    Pos = open + 1;
    Line = line;
    LineBegin = lineBegin;
    LineContinuations = continuations;
    TokenOnLine = true;
    for (; Pos < Text.size() && Text[Pos] != '\n'; ++Pos)
        if (IsContinuation(Text[Pos]))
            ++LineContinuations;
    std::size_t end = Pos;
    if (end > contentStart && Text[end - 1] == '\r')
        --end;
    t.Text = Text.substr(contentStart, end - contentStart);
    t.Unterminated = true;
}

bool IsStatementKeyword(std::string_view word) {
    static const std::unordered_set<std::string_view> words = {"VERSION",      "NS_",
                                                               "BS_",          "BU_",
                                                               "BO_",          "SG_",
                                                               "CM_",          "BA_DEF_",
                                                               "BA_",          "BA_DEF_DEF_",
                                                               "VAL_",         "VAL_TABLE_",
                                                               "SIG_VALTYPE_", "SG_MUL_VAL_",
                                                               "BO_TX_BU_",    "EV_",
                                                               "ENVVAR_DATA_", "SGTYPE_",
                                                               "SIG_GROUP_",   "BA_DEF_REL_",
                                                               "BA_REL_",      "BA_DEF_DEF_REL_",
                                                               "BU_SG_REL_",   "BU_EV_REL_",
                                                               "BU_BO_REL_",   "SIG_TYPE_REF_",
                                                               "SGTYPE_VAL_",  "CAT_DEF_",
                                                               "CAT_",         "FILTER",
                                                               "EV_DATA_",     "BA_DEF_SGTYPE_",
                                                               "BA_SGTYPE_",   "SIGTYPE_VALTYPE_",
                                                               "NS_DESC_"};
    return words.count(word) != 0;
}

} // namespace dbc
