#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// Splits a DBC file's text (UTF-8) into tokens with their line and column, so the reader can
// name where a statement went wrong and find the next statement after a broken one.
namespace dbc {

enum class ETokenKind : uint8_t {
    Identifier, // [A-Za-z_][A-Za-z0-9_]*
    Number,     // 12, -40, 0.125, 1e-05, +3
    String,     // "text": Text holds what is between the quotes, escapes as written
    Symbol,     // any other single character : ; , | @ + - ( ) [ ] and stray ones
    End         // after the last token
};

struct TToken {
    ETokenKind Kind = ETokenKind::End;
    std::string_view Text;
    int Line = 1;              // 1-based
    int Column = 1;            // 1-based, in characters
    bool LineStart = false;    // the first token on its line
    bool Unterminated = false; // a string without its closing quote (ends at its line's end)
};

// True for the words that start a DBC statement (BO_, SG_, CM_, VAL_, ...).
bool IsStatementKeyword(std::string_view word);

// Every token of `text`, ended by one End token.
std::vector<TToken> Tokenize(std::string_view text);

} // namespace dbc
