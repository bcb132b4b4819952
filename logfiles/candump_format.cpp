/*
 * Writes one record as one candump line straight into the caller's buffer and returns the end of
 * what it wrote. Nothing checks the space left, so the caller must provide MaxFrameChars.
 */
#include "logfiles/candump_format.h"

#include "core/frame_text.h"
#include "logfiles/text_fields.h"

char* TCandumpFormat::Frame(char* out, const TLogRecord& record) {
    const TCanFrame& frame = record.Frame;
    *out++ = '(';
    out = text_fields::WriteTime(out, record.Seconds, record.Microseconds);
    *out++ = ')';
    *out++ = ' ';
    if (record.Interface.empty()) {
        out = frame_text::WriteText(out, "can0");
    } else {
        // A blank inside the name would split it into two words for a reader, hence the "_": "my
        // bus" becomes "my_bus".
        const std::size_t n = std::min(record.Interface.size(), MaxInterfaceChars);
        for (std::size_t i = 0; i < n; ++i) {
            const auto c = static_cast<unsigned char>(record.Interface[i]);
            *out++ = c <= ' ' || c == 0x7F ? '_' : static_cast<char>(c);
        }
    }
    *out++ = ' ';
    out = frame_text::WriteId(out, frame.Id, frame.IsStandard);
    *out++ = '#';
    if (frame.IsRequest) {
        *out++ = 'R';
        // One character holds the length, which therefore must be a single digit.
        if (frame.Dlc != 0)
            *out++ = static_cast<char>('0' + frame.Dlc);
    } else {
        out = frame_text::WritePackedData(out, frame.Data.data(), frame.Dlc);
    }
    *out++ = '\n';
    return out;
}
