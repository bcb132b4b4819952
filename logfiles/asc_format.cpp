#include "logfiles/asc_format.h"

#include "core/frame_text.h"
#include "logfiles/text_fields.h"

#include <ctime>
#include <sys/time.h>

namespace {

using text_fields::PadLeft;
using text_fields::WriteDigits;

const char* const WeekDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

char* TAscFormat::WriteDate(char* out, int64_t seconds, int32_t milliseconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    out = frame_text::WriteText(out, WeekDays[local.tm_wday % 7]);
    *out++ = ' ';
    out = frame_text::WriteText(out, Months[local.tm_mon % 12]);
    *out++ = ' ';
    out = WriteDigits(out, local.tm_mday, 2);
    *out++ = ' ';
    const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    out = WriteDigits(out, hour12, 2);
    *out++ = ':';
    out = WriteDigits(out, local.tm_min, 2);
    *out++ = ':';
    out = WriteDigits(out, local.tm_sec, 2);
    *out++ = '.';
    out = WriteDigits(out, milliseconds, 3);
    out = frame_text::WriteText(out, local.tm_hour < 12 ? " am " : " pm ");
    return frame_text::WriteDecimal(out, static_cast<uint64_t>(local.tm_year + 1900));
}

char* TAscFormat::Begin(char* out, const TLogRecord* first) {
    int64_t seconds = 0;
    int32_t milliseconds = 0;
    if (first != nullptr) {
        seconds = first->Seconds;
        milliseconds = first->Microseconds / 1000;
    } else {
        timeval now{};
        gettimeofday(&now, nullptr);
        seconds = now.tv_sec;
        milliseconds = static_cast<int32_t>(now.tv_usec / 1000);
    }
    StartMicroseconds = seconds * 1000000 + milliseconds * 1000;
    out = frame_text::WriteText(out, "date ");
    out = WriteDate(out, seconds, milliseconds);
    out = frame_text::WriteText(out, "\nbase hex  timestamps absolute\n"
                                     "internal events logged\n"
                                     "Begin Triggerblock ");
    out = WriteDate(out, seconds, milliseconds);
    *out++ = '\n';
    return out;
}

char* TAscFormat::Note(char* out, const TLogRecord&, std::string_view text) {
    out = frame_text::WriteText(out, "// ");
    for (char c : text)
        *out++ = c == '\r' || c == '\n' ? ' ' : c;
    *out++ = '\n';
    return out;
}

char* TAscFormat::Frame(char* out, const TLogRecord& record) {
    const TCanFrame& frame = record.Frame;
    int64_t offset = record.Seconds * 1000000 + record.Microseconds - StartMicroseconds;
    if (offset < 0) {
        offset = 0;
        ++Clamped;
    }
    char* begin = out;
    out = text_fields::WriteTime(out, offset / 1000000, static_cast<int32_t>(offset % 1000000));
    out = PadLeft(begin, out, 11);
    out = frame_text::WriteText(out, " 1  ");
    begin = out;
    out = frame_text::WriteId(out, frame.Id, frame.IsStandard);
    if (!frame.IsStandard)
        *out++ = 'x';
    while (out - begin < 15)
        *out++ = ' ';
    *out++ = ' ';
    out = frame_text::WriteText(out, record.Direction == TDirection::Tx ? "Tx   " : "Rx   ");
    *out++ = frame.IsRequest ? 'r' : 'd';
    *out++ = ' ';
    *out++ = static_cast<char>('0' + frame.Dlc);
    if (!frame.IsRequest && frame.Dlc > 0) {
        *out++ = ' ';
        out = frame_text::WriteSpacedData(out, frame.Data.data(), frame.Dlc) - 1;
    }
    *out++ = '\n';
    return out;
}

char* TAscFormat::End(char* out) {
    return frame_text::WriteText(out, "End TriggerBlock\n");
}
