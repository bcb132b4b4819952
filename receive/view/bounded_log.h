#pragma once

#include "core/log_lines.h"

#include <cstddef>
#include <cstdint>
#include <string>

class QPlainTextEdit;
class QString;

// Keeps the Log page's text to the newest lines: at most `limit` lines, a line repeated at
// once shown once with its count ("WriteFile is failed. Error = 5 (4,621 times)"), and, once
// older lines had to go, a first line that says how many ("... 12,345 older lines not
// kept"). The edit is changed in place (the last line rewritten, the oldest removed), never
// filled anew, and keeps no undo history.
class TBoundedLog {
public:
    explicit TBoundedLog(QPlainTextEdit& edit, std::size_t limit = TLogLines::DefaultLimit);

    // `repeats`: how many times the text came in a row (a count the log queue brings).
    void Add(const std::string& text, uint64_t repeats = 1);
    // Empties the page and forgets the dropped lines.
    void Clear();

    const TLogLines& Lines() const { return Kept; }

private:
    // Lines of the edit before the first kept line: the note of dropped lines, if any.
    int FirstLineBlock() const { return HasNote ? 1 : 0; }
    void SetBlockText(int block, const QString& text);
    void RemoveBlock(int block);
    void ShowDroppedNote();

    QPlainTextEdit& Edit;
    TLogLines Kept;
    bool HasNote = false;
};
