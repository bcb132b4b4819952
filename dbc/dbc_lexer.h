#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Splits a DBC file's text (UTF-8) into tokens with their line and column, so the reader can
// name where a statement went wrong and find the next statement after a broken one. Tokens
// are made one at a time as the reader asks for them: a file costs no memory per token.
namespace dbc {

enum class ETokenKind : uint8_t {
    Identifier, // [A-Za-z_][A-Za-z0-9_]*
    Number,     // 12, -40, 0.125, 1e-05, +3
    String,     // "text": Text holds what is between the quotes, escapes as written
    Symbol,     // any other single character : ; , | @ + - ( ) [ ] and stray ones
    End         // after the last token
};

struct TToken {
    std::string_view Text;
    int Line = 1;   // 1-based
    int Column = 1; // 1-based, in characters
    ETokenKind Kind = ETokenKind::End;
    bool LineStart = false;    // the first token on its line
    bool Unterminated = false; // a string without its closing quote (ends at its line's end)
};

// True for the words that start a DBC statement (BO_, SG_, CM_, VAL_, ...).
bool IsStatementKeyword(std::string_view word);

// The tokens of a text, in order; after the last one every call gives an End token. The
// tokens' Text points into the text, which must outlive them.
class TLexer {
public:
    explicit TLexer(std::string_view text) : Text(text) {}

    // Puts the next token into `t` (written in place: the reader asks for one per word).
    void Next(TToken& t);
    // How far the lexer has read, in bytes of the text.
    std::size_t Position() const { return Pos; }

private:
    void NewLine(std::size_t lineBegin);
    void SkipBlanks();
    bool StartsNumber() const;
    std::size_t NumberEnd(std::size_t p) const; // where the number starting at p ends
    bool StatementLineAt(std::size_t p) const;
    void ScanString(TToken& t);

    std::string_view Text;
    std::size_t Pos = 0;
    std::size_t LineBegin = 0;
    // UTF-8 continuation bytes between LineBegin and Pos: a column counts characters, so it
    // is Pos - LineBegin less these, plus one.
    std::size_t LineContinuations = 0;
    std::size_t UnclosedFrom = SIZE_MAX;
    std::size_t UnclosedUntil = 0;
    int Line = 1;
    bool TokenOnLine = false;
};

} // namespace dbc
