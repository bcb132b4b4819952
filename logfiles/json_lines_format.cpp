/*
 * Writes frames and markers as JSON, one object per line. Each function appends at the pointer it
 * is given and returns the new end without checking for room, so the caller must first provide the
 * space that the matching size limit promises. The name and signals come from the optional hook.
 */
#include "logfiles/json_lines_format.h"

#include "core/frame_text.h"
#include "logfiles/text_fields.h"

std::size_t TJsonLinesFormat::MaxFrameChars() const {
    // 160 covers the fixed text and the numbers: with a 17-character time, a 9-digit id, 8 data
    // bytes and no hook, a line takes 150 characters.
    return 160 + (Signals ? Signals->MaxChars() : 0);
}

char* TJsonLinesFormat::Frame(char* out, const TLogRecord& record) {
    const TCanFrame& frame = record.Frame;
    out = frame_text::WriteText(out, "{\"t\": ");
    out = text_fields::WriteTime(out, record.Seconds, record.Microseconds);
    out = frame_text::WriteText(out, record.Direction == TDirection::Tx ? ", \"dir\": \"tx\""
                                                                        : ", \"dir\": \"rx\"");
    out = frame_text::WriteText(out, ", \"id\": ");
    out = frame_text::WriteDecimal(out, frame.Id);
    out = frame_text::WriteText(out, frame.IsStandard ? ", \"ext\": false" : ", \"ext\": true");
    out = frame_text::WriteText(out, frame.IsRequest ? ", \"rtr\": true" : ", \"rtr\": false");
    out = frame_text::WriteText(out, ", \"dlc\": ");
    out = frame_text::WriteDecimal(out, static_cast<uint64_t>(frame.Dlc));
    out = frame_text::WriteText(out, ", \"data\": \"");
    if (!frame.IsRequest)
        out = frame_text::WritePackedData(out, frame.Data.data(), frame.Dlc);
    out = frame_text::WriteText(out, "\", ");
    if (Signals)
        out = Signals->WriteFields(out, record);
    else
        out = frame_text::WriteText(out, "\"name\": null, \"signals\": {}");
    *out++ = '}';
    *out++ = '\n';
    return out;
}

char* TJsonLinesFormat::Note(char* out, const TLogRecord& at, std::string_view text) {
    out = frame_text::WriteText(out, "{\"t\": ");
    out = text_fields::WriteTime(out, at.Seconds, at.Microseconds);
    out = frame_text::WriteText(out, ", \"event\": \"marker\", \"text\": ");
    out = WriteJsonString(out, text);
    *out++ = '}';
    *out++ = '\n';
    return out;
}

char* WriteJsonString(char* out, std::string_view text) {
    *out++ = '"';
    for (char c : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
        // escaped as control characters.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            *out++ = '\\';
            *out++ = c;
        } else if (u < 0x20) {
            out = frame_text::WriteText(out, "\\u00");
            out = frame_text::WriteHexByte(out, u);
        } else {
            *out++ = c;
        }
    }
    *out++ = '"';
    return out;
}
