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
        classes[static_cast<unsigned char>(c)] = BlankClass;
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

void TLexer::Next(TToken& t) {
    SkipBlanks();
    t.Line = Line;
    t.Column = static_cast<int>(Pos - LineBegin - LineContinuations) + 1;
    t.LineStart = !TokenOnLine;
    t.Unterminated = false;
    if (Pos >= Text.size()) {
        t.Kind = ETokenKind::End;
        t.Text = {};
        return;
    }
    TokenOnLine = true;
    const std::size_t start = Pos;
    const char c = Text[Pos];
    const uint8_t kind = ClassOf(c);
    if ((kind & IdentStartClass) != 0) {
        ++Pos;
        while (Pos < Text.size() && IsIdentChar(Text[Pos]))
            ++Pos;
        t.Kind = ETokenKind::Identifier;
    } else if ((kind & (DigitClass | NumberMarkClass)) != 0 && StartsNumber()) {
        ScanNumber();
        t.Kind = ETokenKind::Number;
    } else if (c == '"') {
        t.Kind = ETokenKind::String;
        ScanString(t);
        return;
    } else {
        // One character; a multi-byte UTF-8 character stays whole.
        if (IsContinuation(c))
            ++LineContinuations;
        ++Pos;
        for (; Pos < Text.size() && IsContinuation(Text[Pos]); ++Pos)
            ++LineContinuations;
        t.Kind = ETokenKind::Symbol;
    }
    t.Text = Text.substr(start, Pos - start);
}

void TLexer::NewLine() {
    ++Line;
    LineBegin = Pos;
    LineContinuations = 0;
    TokenOnLine = false;
}

void TLexer::SkipBlanks() {
    while (Pos < Text.size()) {
        const char c = Text[Pos];
        if ((ClassOf(c) & BlankClass) != 0) {
            ++Pos;
        } else if (c == '\n') {
            ++Pos;
            NewLine();
        } else if (c == '/' && Pos + 1 < Text.size() && Text[Pos + 1] == '/') {
            const auto* newline =
                static_cast<const char*>(std::memchr(Text.data() + Pos, '\n', Text.size() - Pos));
            const std::size_t end =
                newline != nullptr ? static_cast<std::size_t>(newline - Text.data()) : Text.size();
            for (; Pos < end; ++Pos)
                if (IsContinuation(Text[Pos]))
                    ++LineContinuations;
        } else {
            return;
        }
    }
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

void TLexer::ScanNumber() {
    if (Text[Pos] == '-' || Text[Pos] == '+')
        ++Pos;
    while (Pos < Text.size() && IsDigit(Text[Pos]))
        ++Pos;
    if (Pos < Text.size() && Text[Pos] == '.') {
        ++Pos;
        while (Pos < Text.size() && IsDigit(Text[Pos]))
            ++Pos;
    }
    if (Pos < Text.size() && (Text[Pos] == 'e' || Text[Pos] == 'E')) {
        std::size_t p = Pos + 1;
        if (p < Text.size() && (Text[p] == '-' || Text[p] == '+'))
            ++p;
        if (p < Text.size() && IsDigit(Text[p])) {
            Pos = p;
            while (Pos < Text.size() && IsDigit(Text[Pos]))
                ++Pos;
        }
    }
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
        while (Pos < Text.size()) {
            const char c = Text[Pos];
            if (c == '\\' && Pos + 1 < Text.size() &&
                (Text[Pos + 1] == '"' || Text[Pos + 1] == '\\')) {
                Pos += 2;
            } else if (c == '"') {
                t.Text = Text.substr(contentStart, Pos - contentStart);
                ++Pos;
                return;
            } else {
                ++Pos;
                if (c == '\n') {
                    if (StatementLineAt(Pos))
                        break;
                    // The string goes on: what follows it counts its lines and columns from
                    // the line it ends on.
                    ++Line;
                    LineBegin = Pos;
                    LineContinuations = 0;
                } else if (IsContinuation(c)) {
                    ++LineContinuations;
                }
            }
        }
        UnclosedFrom = open;
        UnclosedUntil = Pos;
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
