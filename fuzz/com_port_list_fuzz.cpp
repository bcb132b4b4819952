// CompareStrings and TComPortList::Add fed any names (the input split at line ends).
//
// CompareStrings: -1, 0 or 1; the first three characters never count; a name whose rest is
// a plain decimal number compares by that number, both ways round; a rest that no number
// reading accepts counts as -1000 first and 1000 second.
//
// Add compares a listed name (first) with the new one (second) and bisects. Once names
// without a number are listed the list is no longer in order for that comparison, so where
// a bisection lands depends on which entries it probes, and an equal entry elsewhere may be
// missed. What holds whatever it probes: the list keeps its names in their order and grows
// by the new name or not at all; a name left out has an entry that compares equal to it; an
// added name has a lower-comparing left neighbour and a higher-comparing right one. While
// every name has a plain number, the list holds each number once, the first name found for
// it, in ascending order.
#include "adapters/com_port_list.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what, const std::string& a, const std::string& b) {
    std::fprintf(stderr, "port list: %s\n  \"%s\"\n  \"%s\"\n", what, a.c_str(), b.c_str());
    std::abort();
}

// The rest after three characters as a plain number: an optional "-", 1 to 9 digits.
std::optional<long> PlainNumber(const std::string& name) {
    if (name.size() <= 3)
        return std::nullopt;
    std::string rest = name.substr(3);
    std::size_t i = rest[0] == '-' ? 1 : 0;
    if (rest.size() == i || rest.size() - i > 9)
        return std::nullopt;
    for (std::size_t k = i; k < rest.size(); ++k)
        if (rest[k] < '0' || rest[k] > '9')
            return std::nullopt;
    return std::stol(rest);
}

// A rest that holds a character no decimal reading takes (a letter, say).
bool ClearlyNotANumber(const std::string& name) {
    if (name.size() <= 3)
        return true;
    for (std::size_t k = 3; k < name.size(); ++k) {
        char c = name[k];
        if (!(c == ' ' || c == '\t' || c == '+' || c == '-' || (c >= '0' && c <= '9')))
            return true;
    }
    return false;
}

void CheckCompare(const std::string& a, const std::string& b) {
    const int c = CompareStrings(a, b);
    if (c < -1 || c > 1)
        Fail("CompareStrings out of -1..1", a, b);
    if (a.size() >= 3 && CompareStrings("XyZ" + a.substr(3), b) != c)
        Fail("CompareStrings looks at the prefix", a, b);
    const auto na = PlainNumber(a), nb = PlainNumber(b);
    if (na && nb) {
        const int expected = *na > *nb ? 1 : *na < *nb ? -1 : 0;
        if (c != expected || CompareStrings(b, a) != -expected)
            Fail("plain numbers compare wrongly", a, b);
    }
    if (ClearlyNotANumber(a) && c != CompareStrings("COMX", b))
        Fail("a first name that is no number is not -1000", a, b);
    if (ClearlyNotANumber(b) && c != CompareStrings(a, "COMX"))
        Fail("a second name that is no number is not 1000", a, b);
    if (ClearlyNotANumber(a) && ClearlyNotANumber(b) && c != -1)
        Fail("two names without a number compare other than -1", a, b);
}

// Checks what one Add did to the list, `before` being the names it held until then.
void CheckAdd(const std::vector<std::string>& before, const TComPortList& list,
              const std::string& name) {
    const std::vector<std::string> after = list.Names();
    if (list.GetCount() != static_cast<int>(after.size()))
        Fail("GetCount differs from the names", name, "");
    if (after == before) {
        for (const std::string& listed : before)
            if (CompareStrings(listed, name) == 0)
                return;
        Fail("a name was left out though no entry compares equal to it", name, "");
    }
    if (after.size() != before.size() + 1)
        Fail("Add did not add one name or none", name, "");
    // The first place where the lists differ holds the new name; the rest is the old list.
    std::size_t at = 0;
    while (at < before.size() && after[at] == before[at])
        ++at;
    if (after[at] != name ||
        !std::equal(before.begin() + static_cast<std::ptrdiff_t>(at), before.end(),
                    after.begin() + static_cast<std::ptrdiff_t>(at) + 1))
        Fail("Add changed the names already listed", name, "");
    // The bisection stopped between an entry that compares lower and one that compares
    // higher (or an end). Where the same text stands next to it, any place in that run may be
    // the one it took.
    std::size_t first = at;
    while (first > 0 && after[first - 1] == name)
        --first;
    std::size_t last = at;
    while (last + 1 < after.size() && after[last + 1] == name)
        ++last;
    for (std::size_t p = first; p <= last; ++p) {
        const bool lowerBefore = p == 0 || CompareStrings(after[p - 1], name) < 0;
        const bool higherAfter = p + 1 == after.size() || CompareStrings(after[p + 1], name) > 0;
        if (lowerBefore && higherAfter)
            return;
    }
    Fail("an added name does not stand between a lower and a higher entry", name, "");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::vector<std::string> names;
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            names.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    names.push_back(current);
    if (names.size() > 256)
        names.resize(256);

    for (std::size_t i = 0; i < names.size(); ++i)
        for (std::size_t j = i; j < names.size() && j < i + 8; ++j) {
            CheckCompare(names[i], names[j]);
            CheckCompare(names[j], names[i]);
        }

    TComPortList list;
    bool allPlain = true;
    std::map<long, std::string> firstByNumber;
    for (const std::string& name : names) {
        const std::vector<std::string> before = list.Names();
        list.Add(name);
        CheckAdd(before, list, name);

        const auto n = PlainNumber(name);
        allPlain = allPlain && n.has_value();
        if (!allPlain)
            continue;
        firstByNumber.emplace(*n, name);
        if (list.GetCount() != static_cast<int>(firstByNumber.size()))
            Fail("a number is listed twice or missing", name, "");
        int i = 0;
        for (const auto& [number, first] : firstByNumber) {
            if (list.Get(i++) != first)
                Fail("not the first name of each number in ascending order", first, name);
        }
    }
    list.Clear();
    if (list.GetCount() != 0)
        Fail("Clear left names", "", "");
    return 0;
}
