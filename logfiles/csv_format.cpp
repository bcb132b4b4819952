/*
 * Writes the header line once and then each record as a line of seven fields, unchecked against
 * the buffer's size, which the caller takes from MaxBeginChars and MaxFrameChars.
 */
#include "logfiles/csv_format.h"

#include "core/frame_text.h"
#include "logfiles/text_fields.h"

char* TCsvFormat::Begin(char* out, const TLogRecord*) {
    out = frame_text::WriteText(out, Header);
    *out++ = '\n';
    return out;
}

char* TCsvFormat::Frame(char* out, const TLogRecord& record) {
    const TCanFrame& frame = record.Frame;
    out = text_fields::WriteTime(out, record.Seconds, record.Microseconds);
    out = frame_text::WriteText(out, record.Direction == TDirection::Tx ? ",tx," : ",rx,");
    out = frame_text::WriteId(out, frame.Id, frame.IsStandard);
    *out++ = ',';
    *out++ = frame.IsStandard ? '0' : '1';
    *out++ = ',';
    *out++ = frame.IsRequest ? '1' : '0';
    *out++ = ',';
    *out++ = static_cast<char>('0' + frame.Dlc);
    *out++ = ',';
    // Stepping back by one lets the newline replace the last character WriteSpacedData wrote.
    // Without data the field stays empty, but its comma is kept.
    if (!frame.IsRequest && frame.Dlc > 0)
        out = frame_text::WriteSpacedData(out, frame.Data.data(), frame.Dlc) - 1;
    *out++ = '\n';
    return out;
}
