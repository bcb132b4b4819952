/*
 * Turns filter text into the terms that Matches tests, and writes identifiers back in the same
 * grammar. Parse gathers terms in locals and stores them together after the last one, so a bad
 * term anywhere leaves the current filter in force. The number of digits carries the format both
 * ways: eight mean 29-bit, which is why OnlyTerm pads with zeros.
 */
#include "receive/frame_filter.h"

#include "core/can_frame.h"
#include "core/frame_text.h"

#include <cstdio>

namespace {

constexpr uint32_t StandardMask = MaxStandardId;
constexpr uint32_t ExtendedMask = MaxExtendedId;

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// 1 to 8 hexadecimal digits; false otherwise.
bool ReadHex(std::string_view text, uint32_t& value) {
    // Eight digits fill 32 bits exactly, so the shift below never pushes a digit out.
    if (text.empty() || text.size() > 8)
        return false;
    value = 0;
    for (char c : text) {
        const int digit = frame_text::HexDigitValue(c);
        if (digit < 0)
            return false;
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return true;
}

} // namespace

bool TFrameFilter::Parse(std::string_view text) {
    std::vector<TTerm> terms;
    bool hasPass = false;
    std::string_view rest = text;
    while (true) {
        const size_t comma = rest.find(',');
        // Without a further comma, npos makes substr take all that is left. Blank pieces are
        // skipped, so "123,,7FF," gives two terms.
        const std::string_view raw = rest.substr(0, comma);
        std::string_view term = Trim(raw);
        if (!term.empty()) {
            TTerm parsed;
            std::string_view id = term;
            std::string_view mask;
            if (term.front() == '~') {
                parsed.Hide = true;
                id = term.substr(1);
            }
            // A leading ~ is already cut off, so a ~ found here is the separator form: "100~700"
            // gives identifier 100, mask 700 and Hide, while "~100~700" is refused.
            const size_t separator = id.find_first_of(":~");
            if (separator != std::string_view::npos) {
                if (id[separator] == '~') {
                    if (parsed.Hide) {
                        ParseError = "\"" + std::string(term) + "\": one ~ only";
                        return false;
                    }
                    parsed.Hide = true;
                }
                // The mask must be cut out before id is shortened, since both come from the same
                // view.
                mask = id.substr(separator + 1);
                id = id.substr(0, separator);
            }
            uint32_t value = 0;
            if (!ReadHex(id, value)) {
                ParseError = "\"" + std::string(term) +
                             "\": the identifier must be 1 to 8 hexadecimal digits";
                return false;
            }
            // The digits typed decide, not the value: "123" is 11-bit and "00000123" is 29-bit.
            parsed.Extended = id.size() == 8;
            const uint32_t width = parsed.Extended ? ExtendedMask : StandardMask;
            if (value > width) {
                ParseError = "\"" + std::string(term) + "\": the identifier is above " +
                             (parsed.Extended ? "1FFFFFFF" : "7FF");
                return false;
            }
            // With no separator the mask covers the full width, which makes the match exact.
            // "123:" has a separator but an empty mask, and is refused.
            uint32_t maskValue = width;
            if (separator != std::string_view::npos && !ReadHex(mask, maskValue)) {
                ParseError =
                    "\"" + std::string(term) + "\": the mask must be 1 to 8 hexadecimal digits";
                return false;
            }
            parsed.Id = value;
            // Mask bits beyond the format are dropped: FFFFF7F0 on an 11-bit term becomes 7F0. A
            // mask of 0 is accepted and matches every identifier of that format.
            parsed.Mask = maskValue & width;
            // Stays false when all terms hide, and Matches then shows whatever no term hides.
            hasPass = hasPass || !parsed.Hide;
            terms.push_back(parsed);
        }
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    AllTerms = std::move(terms);
    HasPassTerms = hasPass;
    FilterText = std::string(text);
    ParseError.clear();
    return true;
}

std::string TFrameFilter::OnlyTerm(uint32_t id, bool isStandard) {
    char term[16];
    if (isStandard)
        std::snprintf(term, sizeof term, "%03X", static_cast<unsigned>(id & StandardMask));
    else
        std::snprintf(term, sizeof term, "%08X", static_cast<unsigned>(id & ExtendedMask));
    return term;
}

std::string TFrameFilter::WithHidden(std::string_view text, uint32_t id, bool isStandard) {
    const std::string term = "~" + OnlyTerm(id, isStandard);
    const std::string_view trimmed = Trim(text);
    if (trimmed.empty())
        return term;
    // The old text is not parsed here. If it ends in a comma, the result has an empty term, as in
    // "123,, ~100", which Parse skips.
    return std::string(trimmed) + ", " + term;
}
