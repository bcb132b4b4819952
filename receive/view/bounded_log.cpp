/*
 * Mirrors a bounded list of log lines in a text edit, changing only the blocks concerned. Kept
 * decides whether a line is new or a repeat and how many old ones go; the edit follows. Once lines
 * were dropped, block 0 holds a note with their number. The block arithmetic relies on each line
 * filling one block.
 */
#include "receive/view/bounded_log.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

TBoundedLog::TBoundedLog(QPlainTextEdit& edit, std::size_t limit) : Edit(edit), Kept(limit) {
    // Every change would otherwise stay in the undo stack, and the page's memory with it.
    Edit.setUndoRedoEnabled(false);
}

void TBoundedLog::Add(const std::string& text, uint64_t repeats) {
    // Someone emptied the edit behind the page's back: start afresh.
    if (Edit.document()->isEmpty() && (!Kept.Empty() || HasNote)) {
        Kept.Clear();
        HasNote = false;
    }
    const TLogLines::TAddResult result = Kept.Add(text, repeats);
    const QString shown = QString::fromStdString(TLogLines::Format(Kept.Back()));
    if (result.Collapsed) {
        // The newest line is the last block, so a repeat rewrites it in place.
        SetBlockText(Edit.document()->blockCount() - 1, shown);
        return;
    }
    Edit.appendPlainText(shown);
    for (std::size_t i = 0; i < result.Dropped; ++i)
        RemoveBlock(FirstLineBlock());
    if (result.Dropped > 0)
        ShowDroppedNote();
}

void TBoundedLog::Clear() {
    Kept.Clear();
    HasNote = false;
    Edit.clear();
}

void TBoundedLog::SetBlockText(int block, const QString& text) {
    QTextCursor cursor(Edit.document()->findBlockByNumber(block));
    // Selecting the block's text makes insertText replace it; the block itself stays.
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(text);
}

void TBoundedLog::RemoveBlock(int block) {
    QTextCursor cursor(Edit.document()->findBlockByNumber(block));
    // The selection includes the block separator, so no blank line remains. It needs a following
    // block, which the line appended before gives.
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void TBoundedLog::ShowDroppedNote() {
    const QString note = QString::fromStdString(TLogLines::DroppedText(Kept.Dropped()));
    if (HasNote) {
        SetBlockText(0, note);
        return;
    }
    QTextCursor cursor(Edit.document()->firstBlock());
    cursor.insertText(note);
    // The new block pushes the oldest kept line down to block 1.
    cursor.insertBlock();
    HasNote = true;
}
