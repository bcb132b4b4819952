/*
 * Builds the text for one frame by appending to a single string: the identifier, its J1939 parts
 * for a 29-bit one, the data rows unless it is a remote frame, then the times and the message.
 * Each part after the first line brings its own leading newline, so a part left out leaves no
 * blank line.
 */
#include "receive/frame_details.h"

#include "core/frame_text.h"
#include "protocols/j1939.h"

#include <algorithm>
#include <cstdio>

namespace {

// A 29-bit identifier's J1939 parts, on a line of their own after the identifier's:
//   J1939: priority 6, PGN 65360 (FF50), SA E5, to all
std::string J1939Line(uint32_t id) {
    namespace j1939 = protocols::j1939;
    const j1939::TId parts = j1939::DecodeId(id);
    char line[96];
    const char* name = j1939::PgnName(parts.Pgn);
    // A null name must not reach %s, so it becomes an empty string and its separating blank goes
    // too.
    std::snprintf(line, sizeof line, "\nJ1939: priority %u, PGN %u (%04X)%s%s, SA %02X, ",
                  unsigned(parts.Priority), unsigned(parts.Pgn), unsigned(parts.Pgn),
                  name ? " " : "", name ? name : "", unsigned(parts.Source));
    std::string text = line;
    if (parts.Destination == j1939::GlobalAddress) {
        text += "to all";
    } else {
        // The buffer can be reused because text already holds a copy of the first part.
        std::snprintf(line, sizeof line, "DA %02X", unsigned(parts.Destination));
        text += line;
    }
    return text;
}

} // namespace

std::string FrameDetailsText(const TCanFrame& frame, const std::vector<std::string>& timeFields,
                             const std::string& message) {
    char id[frame_text::MaxSpacedDataChars];
    const char* idEnd = frame_text::WriteId(id, frame.Id, frame.IsStandard);
    // The string is built from the range up to the returned end, not from a terminating zero. The
    // cast gives both pointers the one type that the range constructor needs.
    const std::string idText(static_cast<const char*>(id), idEnd);
    std::string text = "ID:    " + idText + " hex = " + std::to_string(frame.Id) + " dec, " +
                       (frame.IsStandard ? "11-bit" : "29-bit") + "; length " +
                       std::to_string(frame.Dlc);
    if (frame.IsRequest)
        text += "; remote frame (no data)";
    if (!frame.IsStandard)
        text += J1939Line(frame.Id);
    if (!frame.IsRequest) {
        // The identifier line shows Dlc as it came, but the loop reads at most 8 bytes, and none
        // for a negative Dlc. With no bytes the four labels still appear, with nothing after them.
        const int count = std::clamp(frame.Dlc, 0, 8);
        std::string hex, dec, bin, ascii;
        for (int i = 0; i < count; ++i) {
            const uint8_t byte = frame.Data[static_cast<size_t>(i)];
            char two[4];
            std::snprintf(two, sizeof two, "%02X", byte);
            const std::string gap = i == 0 ? "" : " ";
            hex += gap + two;
            dec += gap + std::to_string(byte);
            bin += gap;
            for (int bit = 7; bit >= 0; --bit)
                bin += ((byte >> bit) & 1) != 0 ? '1' : '0';
            // Only 20 to 7E are shown as characters, so a control byte such as 0A cannot break the
            // row.
            ascii += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
        }
        text += "\nhex:   " + hex + "\ndec:   " + dec + "\nbin:   " + bin + "\nASCII: " + ascii;
    }
    if (!timeFields.empty()) {
        text += "\ntime:  ";
        for (size_t i = 0; i < timeFields.size(); ++i)
            text += (i == 0 ? "" : "   ") + timeFields[i];
    }
    if (!message.empty())
        text += "\n" + message;
    return text;
}
