#include "transmit/can_send_item.h"

#include "core/count_text.h"
#include "core/frame_text.h"
#include "platform/tick.h"

#include <algorithm>
#include <string_view>

namespace {

// The field writers of the text form: each appends its field and the ";" that ends it.
void WriteHexField(std::string& out, uint32_t value) {
    char buffer[frame_text::MaxIdChars];
    out.append(buffer, frame_text::WriteHex(buffer, value));
    out += ';';
}

void WriteFlagField(std::string& out, bool flag) {
    out += flag ? "1;" : "0;";
}

void WriteBytesField(std::string& out, const TCanFrame& frame) {
    char buffer[frame_text::MaxPackedDataChars];
    out.append(buffer, frame_text::WritePackedData(buffer, frame.Data.data(),
                                                   frame_text::ShownBytes(frame)));
    out += ';';
}

// The caption is the last field of its line: no line break may reach the file inside it.
void WriteTextField(std::string& out, const std::string& text) {
    out += OneLineCaption(text);
    out += ';';
}

// Reads the fields of one line from the front.
class TFieldReader {
public:
    explicit TFieldReader(std::string_view line) : Rest(line) {}

    std::string_view ReadField() {
        size_t end = Rest.find(';');
        std::string_view field = Rest.substr(0, end);
        Rest = end == std::string_view::npos ? std::string_view() : Rest.substr(end + 1);
        return field;
    }

    int32_t ReadHexField(int32_t defaultValue) { return ParseHex(ReadField(), defaultValue); }

    // Everything not read yet.
    std::string_view Remaining() const { return Rest; }

    // Hexadecimal digits only, either case, at least one, value within 32 bits; a value
    // with bit 31 set reads as the negative number of that pattern.
    static int32_t ParseHex(std::string_view field, int32_t defaultValue) {
        if (field.empty())
            return defaultValue;
        uint64_t value = 0;
        for (char c : field) {
            const int digit = frame_text::HexDigitValue(c);
            if (digit < 0)
                return defaultValue;
            value = value * 16 + static_cast<uint64_t>(digit);
            if (value > 0xFFFFFFFFu)
                return defaultValue;
        }
        return static_cast<int32_t>(static_cast<uint32_t>(value));
    }

private:
    std::string_view Rest;
};

// A field as a note quotes it: at most 16 characters, each byte that is not printable ASCII
// shown as "?".
std::string QuotedField(std::string_view field) {
    constexpr std::size_t Shown = 16;
    std::string text = "\"";
    for (std::size_t i = 0; i < field.size() && i < Shown; ++i) {
        const auto c = static_cast<unsigned char>(field[i]);
        text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    if (field.size() > Shown)
        text += "...";
    return text + "\"";
}

} // namespace

std::string TCanSendItem::GetSendTypeName() const {
    switch (SendType) {
    case 0:
        return "Single";
    case 1:
        return "Periodic";
    case 2:
        return "OnRequest";
    default:
        return "Unknown";
    }
}

std::string TCanSendItem::UnsendableReason() const {
    if (IsSendable())
        return {};
    std::string id;
    WriteHexField(id, Frame.Id);
    id.pop_back(); // the field's ";"
    return "Identifier " + id + " needs 29 bits: not sendable in Standard mode";
}

bool TCanSendItem::Send() {
    if (!OnSend || !IsSendable() || !OnSend(Frame, TSendRequest{}))
        return false;
    LastSendTime = platform::GetTickCount();
    int32_t count = Count.fetch_add(1) + 1;
    if (OnCountChanged)
        OnCountChanged(count, Tag);
    return true;
}

void TCanSendItem::SendPeriodic() {
    if (!OnSend || !IsSendable())
        return;
    if (Slot->IsWaiting() || !OnSend(Frame, TSendRequest{Slot})) {
        LastSendTime = platform::GetTickCount();
        Skipped.fetch_add(1);
        return;
    }
    LastSendTime = platform::GetTickCount();
    int32_t count = Count.fetch_add(1) + 1;
    if (OnCountChanged)
        OnCountChanged(count, Tag);
}

void TCanSendItem::ResetCount() {
    Count = 0;
    Skipped = 0;
    if (OnCountChanged)
        OnCountChanged(0, Tag);
}

void TCanSendItem::SetPeriod(int32_t value) {
    Period = value < 1 ? 1 : value;
}

void TCanSendItem::Assign(const TCanSendItem& source) {
    if (&source == this)
        return;
    Caption = source.Caption;
    Frame.Assign(source.Frame);
    SendType = source.SendType;
    Period = source.Period;
    Active = source.Active;
}

std::string TCanSendItem::ToText() const {
    std::string out;
    out.reserve(48 + Caption.size());
    WriteHexField(out, static_cast<uint32_t>(SendType));
    WriteHexField(out, static_cast<uint32_t>(Period));
    WriteFlagField(out, Active);
    WriteHexField(out, Frame.Id);
    WriteFlagField(out, Frame.IsRequest);
    WriteHexField(out, static_cast<uint32_t>(Frame.Dlc));
    WriteBytesField(out, Frame);
    WriteTextField(out, Caption);
    return out;
}

bool TCanSendItem::FromText(const std::string& line) {
    std::string note;
    return FromText(line, note);
}

bool TCanSendItem::FromText(const std::string& line, std::string& note) {
    note.clear();
    TFieldReader reader(line);
    const auto reject = [&note](const std::string& why) {
        note = why;
        return false;
    };
    const auto changed = [&note](const std::string& what) {
        if (!note.empty())
            note += "; ";
        note += what;
    };

    std::string_view field = reader.ReadField();
    const int32_t type = TFieldReader::ParseHex(field, -1);
    if (type < 0 || type > 2)
        return reject("the type " + QuotedField(field) + " is not 0, 1 or 2");
    SendType = type;

    field = reader.ReadField();
    const int32_t period = TFieldReader::ParseHex(field, -1);
    if (period < 0)
        return reject("the period " + QuotedField(field) +
                      " is not a hexadecimal number below 80000000");
    Period = period;

    field = reader.ReadField();
    const int32_t active = TFieldReader::ParseHex(field, -1);
    Active = active == 1;
    if (active != 0 && active != 1)
        changed("the active flag " + QuotedField(field) + " is read as 0");

    field = reader.ReadField();
    const int32_t id = TFieldReader::ParseHex(field, -1);
    if (id < 0)
        return reject("the identifier " + QuotedField(field) +
                      " is not a hexadecimal number below 80000000");
    Frame.Id = static_cast<uint32_t>(id);

    field = reader.ReadField();
    const int32_t request = TFieldReader::ParseHex(field, -1);
    Frame.IsRequest = request == 1;
    if (request != 0 && request != 1)
        changed("the request flag " + QuotedField(field) + " is read as 0");

    field = reader.ReadField();
    const int32_t dlc = TFieldReader::ParseHex(field, -1);
    if (dlc < 0 || dlc > 8)
        return reject("the DLC " + QuotedField(field) + " is not 0 to 8");
    Frame.Dlc = dlc;

    // The data: two digits a byte, the first eight bytes; a byte that is not hexadecimal is
    // 0, a byte the field lacks is 0.
    const std::string_view data = reader.ReadField();
    const std::size_t pairs = std::min<std::size_t>(data.size() / 2, 8);
    for (std::size_t i = 0; i < 8; ++i) {
        if (i < pairs) {
            const std::string_view pair = data.substr(2 * i, 2);
            const int32_t value = TFieldReader::ParseHex(pair, -1);
            Frame.Data[i] = static_cast<uint8_t>(value < 0 ? 0 : value);
            if (value < 0)
                changed("data byte " + std::to_string(i + 1) + " " + QuotedField(pair) +
                        " is not hexadecimal: read as 00");
        } else {
            Frame.Data[i] = 0;
        }
    }
    if (data.size() > 16)
        changed("the data hold more than 8 bytes: only the first 8 are read");
    else if (data.size() % 2 != 0)
        changed("the last data digit " + QuotedField(data.substr(data.size() - 1)) +
                " is no whole byte: not read");
    if (static_cast<int>(pairs) < dlc)
        changed("the data hold " + std::to_string(pairs) + " of the " + std::to_string(dlc) +
                " bytes of the DLC: the missing ones are read as 00");
    else if (static_cast<int>(pairs) > dlc)
        changed("the data hold " + std::to_string(pairs) +
                count_text::Words(pairs, " byte", " bytes") + " for DLC " + std::to_string(dlc) +
                ": only " + std::to_string(dlc) +
                count_text::Words(static_cast<uint64_t>(dlc), " is kept", " are kept"));

    // The caption is the rest of the line less the ";" that ends it, so a caption holding
    // ";" comes back whole.
    std::string_view caption = reader.Remaining();
    if (!caption.empty() && caption.back() == ';')
        caption.remove_suffix(1);
    Caption = OneLineCaption(std::string(caption));
    if (Caption != caption)
        changed("control characters in the caption are taken out");
    return true;
}

std::string OneLineCaption(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r' || c == '\n' || c == '\t') {
            out += ' ';
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i; // CR LF is one line break
        } else if (c >= 0x20 && c != 0x7F) {
            out += text[i];
        }
    }
    return out;
}
