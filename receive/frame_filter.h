#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Which frames a page shows, written as one line of text in the style of can-utils'
// candump filters: terms separated by commas (blanks around them are ignored),
//
//   123         identifier 123 exactly (11-bit: up to 7 hexadecimal digits)
//   123:7F0     identifier & 7F0 == 123 & 7F0
//   ~100:700    hides identifier & 700 == 100 & 700 (candump's 100~700 means the same)
//   18FF50E5    an identifier of 8 digits is a 29-bit one, and matches extended frames only
//
// A frame is shown when no pass term is given or one of them matches, and no hide term
// matches. An empty text shows every frame. Filtering decides what is shown only.
class TFrameFilter {
public:
    struct TTerm {
        uint32_t Id = 0;
        uint32_t Mask = 0;
        bool Extended = false; // applies to 29-bit frames, else to 11-bit ones
        bool Hide = false;

        bool Matches(uint32_t id, bool isStandard) const {
            return isStandard != Extended && (id & Mask) == (Id & Mask);
        }
        bool operator==(const TTerm&) const = default;
    };

    // Reads `text`. false: `Error()` says what is wrong and the filter is left as it was.
    bool Parse(std::string_view text);
    const std::string& Error() const { return ParseError; }
    // The text last parsed successfully.
    const std::string& Text() const { return FilterText; }
    const std::vector<TTerm>& Terms() const { return AllTerms; }
    bool IsEmpty() const { return AllTerms.empty(); }

    bool Matches(uint32_t id, bool isStandard) const {
        bool passed = !HasPassTerms;
        for (const TTerm& term : AllTerms) {
            if (term.Matches(id, isStandard)) {
                if (term.Hide)
                    return false;
                passed = true;
            }
        }
        return passed;
    }

    // `text` with a term appended that hides this identifier: "~123" or "~18FF50E5".
    static std::string WithHidden(std::string_view text, uint32_t id, bool isStandard);
    // The term that shows only this identifier: "123" or "18FF50E5".
    static std::string OnlyTerm(uint32_t id, bool isStandard);

private:
    std::vector<TTerm> AllTerms;
    bool HasPassTerms = false;
    std::string FilterText;
    std::string ParseError;
};
