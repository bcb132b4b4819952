// TCanSendItem::FromText fed any line. What it accepts must write back with ToText in the
// file's form and read back to the same entry, and that entry must write the same line.
#include "transmit/can_send_item.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Check(bool ok, const char* what, const std::string& line) {
    if (ok)
        return;
    std::fprintf(stderr, "send item text: %s\nline: \"%s\"\n", what, line.c_str());
    std::abort();
}

bool IsUpperHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// The next field of `text` from `pos`, up to its ";"; false when there is no ";".
bool NextField(const std::string& text, std::size_t& pos, std::string& field) {
    std::size_t end = text.find(';', pos);
    if (end == std::string::npos)
        return false;
    field = text.substr(pos, end - pos);
    pos = end + 1;
    return true;
}

// Upper-case hexadecimal without leading zeros, at least one digit.
bool IsPlainHex(const std::string& field) {
    if (field.empty() || field.size() > 8 || (field.size() > 1 && field[0] == '0'))
        return false;
    for (char c : field)
        if (!IsUpperHexDigit(c))
            return false;
    return true;
}

// The written line has the file's form: six numbers, the data bytes, the caption, each
// ended by ";".
void CheckWrittenForm(const std::string& text, const TCanSendItem& item) {
    std::size_t pos = 0;
    std::string field;
    for (int i = 0; i < 6; ++i) {
        Check(NextField(text, pos, field), "written line lacks a numeric field", text);
        Check(IsPlainHex(field), "numeric field not plain upper-case hexadecimal", text);
        if (i == 2 || i == 4)
            Check(field == "0" || field == "1", "flag field not 0 or 1", text);
    }
    Check(NextField(text, pos, field), "written line lacks the data field", text);
    Check(field.size() == 2 * static_cast<std::size_t>(item.Frame.Dlc),
          "data field does not hold Dlc bytes", text);
    for (char c : field)
        Check(IsUpperHexDigit(c), "data field not upper-case hexadecimal", text);
    Check(text.size() > pos && text.back() == ';', "caption field not ended by ;", text);
    Check(text.substr(pos, text.size() - pos - 1) == item.Caption, "caption not written as is",
          text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    TCanSendItem item;
    if (!item.FromText(line))
        return 0;

    Check(item.SendType >= 0 && item.SendType <= 2, "accepted type out of range", line);
    Check(item.Period >= 0, "accepted negative period", line);
    Check(item.Frame.Dlc >= 0 && item.Frame.Dlc <= 8, "accepted Dlc out of range", line);
    Check(item.Frame.Id < 0x80000000u, "accepted identifier with bit 31", line);
    Check(item.Count == 0 && item.LastSendTime == 0 && item.Tag == 0,
          "FromText touched the counters", line);

    const std::string text = item.ToText();
    CheckWrittenForm(text, item);

    TCanSendItem again;
    std::string note;
    Check(again.FromText(text, note), "written line is rejected", text);
    // What the program writes reads without a change; were it said to change, every start
    // after a save would report the user's file.
    Check(note.empty(), "written line reads with a change", text + " -> " + note);
    Check(again.SendType == item.SendType && again.Period == item.Period &&
              again.Active == item.Active && again.Frame.Id == item.Frame.Id &&
              again.Frame.IsRequest == item.Frame.IsRequest && again.Frame.Dlc == item.Frame.Dlc &&
              again.Caption == item.Caption,
          "written line reads back differently", text);
    for (int i = 0; i < 8; ++i) {
        const uint8_t expected = i < item.Frame.Dlc ? item.Frame.Data[i] : 0;
        Check(again.Frame.Data[i] == expected, "data bytes read back differently", text);
    }
    Check(again.ToText() == text, "the entry read back writes another line", text);
    return 0;
}
