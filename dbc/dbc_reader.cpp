#include "dbc/dbc_reader.h"
#include "core/count_text.h"

#include "core/can_frame.h"
#include "dbc/dbc_lexer.h"
#include "dbc/text_encoding.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <new>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include <sys/stat.h>
#include <unistd.h>

namespace dbc {

namespace {

constexpr int MaxDataBits = 64; // the eight data bytes a frame carries

// A line starting with a statement keyword, or with any upper-case word ending in "_",
// starts a new statement; the reader resumes there after an error.
bool LooksLikeKeyword(const TToken& t) {
    if (t.Kind != ETokenKind::Identifier)
        return false;
    if (IsStatementKeyword(t.Text))
        return true;
    if (t.Text.size() < 2 || t.Text.back() != '_')
        return false;
    return std::all_of(t.Text.begin(), t.Text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// A string token's text without its escapes, into `out` (whose memory it reuses).
void Unescape(std::string_view s, std::string& out) {
    if (s.find('\\') == std::string_view::npos) {
        out.assign(s);
        return;
    }
    out.clear();
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\\'))
            ++i;
        out += s[i];
    }
}

// Decimal numbers of at most 15 digits and 22 after the point ("0.25", "-40", "16383.75"),
// as most of a file's numbers are: the digits as an integer are exact in a double, and so is
// the power of ten, so one division gives the correctly rounded value from_chars would give.
std::optional<double> ShortDecimal(std::string_view text) {
    static constexpr double PowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                             1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const bool negative = !text.empty() && text[0] == '-';
    std::size_t i = negative ? 1 : 0;
    uint64_t digits = 0;
    int count = 0;
    int afterPoint = -1; // digits after the point; -1 before it
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digits = digits * 10 + static_cast<uint64_t>(c - '0');
            ++count;
            if (afterPoint >= 0)
                ++afterPoint;
        } else if (c == '.' && afterPoint < 0) {
            afterPoint = 0;
        } else {
            return std::nullopt;
        }
    }
    if (count == 0 || count > 15 || afterPoint == 0 || afterPoint > 22)
        return std::nullopt;
    double value = static_cast<double>(digits);
    if (afterPoint > 0)
        value /= PowersOfTen[afterPoint];
    return negative ? -value : value;
}

std::optional<double> ToDouble(std::string_view text) {
    if (!text.empty() && text[0] == '+')
        text.remove_prefix(1);
    if (auto v = ShortDecimal(text))
        return v;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

bool IsIntegerText(std::string_view text) {
    return text.find_first_of(".eE") == std::string_view::npos;
}

std::optional<uint64_t> ToUnsigned(std::string_view text) {
    if (!text.empty() && text[0] == '+')
        text.remove_prefix(1);
    // Up to 19 digits cannot overflow; longer ones go through from_chars, which tells.
    if (!text.empty() && text.size() <= 19) {
        uint64_t value = 0;
        for (const char c : text) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + static_cast<uint64_t>(c - '0');
        }
        return value;
    }
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// An integer, or a number written with a fraction of zero ("3.0"), in the range of int64;
// large unsigned values (VAL_ of a 64-bit signal) wrap to their two's complement.
std::optional<int64_t> ToInteger(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits[0] == '+')
        digits.remove_prefix(1);
    if (IsIntegerText(digits)) {
        int64_t value = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec == std::errc() && end == digits.data() + digits.size())
            return value;
        if (auto u = ToUnsigned(digits))
            return static_cast<int64_t>(*u);
        return std::nullopt;
    }
    auto d = ToDouble(text);
    if (!d || std::floor(*d) != *d || std::fabs(*d) > 9.0e18)
        return std::nullopt;
    return static_cast<int64_t>(*d);
}

std::string Quoted(std::string_view text) {
    constexpr std::size_t Longest = 40;
    std::string out = "\"";
    if (text.size() > Longest) {
        std::size_t cut = Longest;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        out.append(text.substr(0, cut));
        out += "...";
    } else {
        out.append(text);
    }
    out += '"';
    return out;
}

// Where a statement that refers to a signal stood, for messages reported after the whole
// file is read.
struct TPlace {
    int Line = 0;
    int Column = 0;
};

struct TPendingSignal {
    int MuxValue = -1; // n of "m<n>", -1 for none
    TPlace Place;
    bool Extended = false; // SG_MUL_VAL_ gave its multiplexer
};

struct TPendingMuxRange {
    std::size_t Message = 0;
    int Signal = 0;
    std::string_view Switch; // in the file's text
    std::vector<TMuxRange> Ranges;
    TPlace Place;
};

// The signals of every message by name, for the duplicate check of SG_ lines and the
// statements that name a signal (CM_ SG_, VAL_, SG_MUL_VAL_, ...): open addressing over the
// signals' indexes, in one table for the whole file where each message has a run of slots
// of its own (a power of two, at most half used), so that a lookup stays within one small
// run instead of wandering through a table of every signal. A message's run is the last
// while its SG_ lines are read, and grows in place.
class TSignalNames {
public:
    void Reserve(std::size_t messages, std::size_t signals) {
        Runs.reserve(messages);
        Slots.reserve(InitialSlots * messages + 4 * signals);
    }

    // Starts the run of the next message.
    void AddMessage() {
        Runs.push_back({static_cast<uint32_t>(Slots.size()), InitialSlots - 1, 0});
        Slots.resize(Slots.size() + InitialSlots, 0);
    }

    // The index of the signal called `name` among `signals`, those of message `message`; -1
    // when it has none of that name.
    int Find(std::size_t message, const std::vector<TSignal>& signals,
             std::string_view name) const {
        const TRun& run = Runs[message];
        for (std::size_t i = Hash(name) & run.Mask;; i = (i + 1) & run.Mask) {
            const uint32_t slot = Slots[run.First + i];
            if (slot == 0)
                return -1;
            if (signals[slot - 1].Name == name)
                return static_cast<int>(slot - 1);
        }
    }

    // Adds the last of `signals`, the signals of the last message, which Find does not know.
    void Add(const std::vector<TSignal>& signals) {
        TRun& run = Runs.back();
        if (2 * (run.Used + 1) > run.Mask + 1) {
            // The run is the table's last: it grows in place, its signals placed anew.
            const std::size_t slots = 2 * (std::size_t{run.Mask} + 1);
            Slots.resize(run.First);
            Slots.resize(run.First + slots, 0);
            run.Mask = static_cast<uint32_t>(slots - 1);
            for (uint32_t i = 0; i < run.Used; ++i)
                Place(run, signals[i].Name, i);
        }
        Place(run, signals.back().Name, run.Used);
        ++run.Used;
    }

private:
    struct TRun {
        uint32_t First; // where its slots begin in Slots
        uint32_t Mask;  // its slots less one
        uint32_t Used;
    };
    static constexpr uint32_t InitialSlots = 8;

    static std::size_t Hash(std::string_view name) { return std::hash<std::string_view>()(name); }

    void Place(const TRun& run, std::string_view name, uint32_t signal) {
        std::size_t i = Hash(name) & run.Mask;
        while (Slots[run.First + i] != 0)
            i = (i + 1) & run.Mask;
        Slots[run.First + i] = signal + 1;
    }

    std::vector<TRun> Runs;      // per message
    std::vector<uint32_t> Slots; // a signal's index + 1; 0 for an empty slot
};

struct TPendingValType {
    std::size_t Message = 0;
    int Signal = 0;
    int Type = 0;
    TPlace Place;
};

// Statement parsers return false when the statement is broken; the error is then reported
// and the reader skips to the next statement.
class TReader {
public:
    TReader(std::string_view text, std::string_view fileName, TLoadResult& result,
            TLoadControl* control)
        : FileName(fileName), Result(result), Db(*result.Database), Lexer(text), Control(control),
          ProgressBase(control ? control->Done.load() : 0) {
        Lexer.Next(Current);
        Checkpoint();
        Reserve(text);
    }

    void Run() {
        while (Peek().Kind != ETokenKind::End)
            Statement();
        CloseMessage();
        if (Result.Stopped)
            return;
        Finish();
    }

private:
    // ---- tokens ----

    const TToken& Peek() const { return Current; }
    // The next token, taken; it stays valid until the next call.
    const TToken& Next() {
        if (Current.Kind == ETokenKind::End)
            return Current;
        Previous = Current;
        if (HasPushedBack) {
            Current = PushedBack;
            HasPushedBack = false;
        } else {
            Lexer.Next(Current);
            if (Current.LineStart && ++LinesSinceCheck >= LinesPerCheck)
                Checkpoint();
        }
        return Previous;
    }
    // Steps back over the token Next() gave last, so an error is reported where it stands.
    void Back() {
        PushedBack = Current;
        HasPushedBack = true;
        Current = Previous;
    }

    // About as many messages as lines that start with "BO_ ", and signals as lines that
    // start with "SG_ " after blanks: the tables are made that large at once instead of
    // growing (and being copied) all along a large file.
    void Reserve(std::string_view text) {
        std::size_t messages = 0, signals = 0;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t p = at;
            while (p < text.size() && (text[p] == ' ' || text[p] == '\t'))
                ++p;
            const std::string_view line = text.substr(p, 4);
            if (line == "BO_ " && p == at)
                ++messages;
            else if (line == "SG_ ")
                ++signals;
            const void* newline = std::memchr(text.data() + p, '\n', text.size() - p);
            if (newline == nullptr)
                break;
            at = static_cast<std::size_t>(static_cast<const char*>(newline) - text.data()) + 1;
        }
        Db.Messages.reserve(messages);
        FirstPending.reserve(messages);
        MessageByKey.reserve(messages);
        PendingSignals.reserve(signals);
        SignalNames.Reserve(messages, signals);
    }

    // Moves the signals read for the message of the last BO_ line into it, in a table of
    // just their size: the statements after its SG_ lines take it as complete.
    void CloseMessage() {
        if (CurrentMessage < BrokenMessage && !OpenSignals.empty()) {
            std::vector<TSignal>& signals = Db.Messages[CurrentMessage].Signals;
            signals.reserve(OpenSignals.size());
            std::move(OpenSignals.begin(), OpenSignals.end(), std::back_inserter(signals));
            OpenSignals.clear();
        }
        CurrentMessage = NoMessage;
    }

    // Every few thousand lines: tells how far the reading is, and ends it when asked to
    // stop (the stream then gives only End, so every statement's loop ends at once).
    void Checkpoint() {
        LinesSinceCheck = 0;
        if (Control == nullptr)
            return;
        Control->Done.store(ProgressBase + Lexer.Position());
        if (Control->Stop.load()) {
            Result.Stopped = true;
            Current = TToken{};
            HasPushedBack = false;
        }
    }
    bool AtLineEnd() const { return Peek().Kind == ETokenKind::End || Peek().LineStart; }
    bool IsSymbol(char c) const {
        return Peek().Kind == ETokenKind::Symbol && Peek().Text.size() == 1 && Peek().Text[0] == c;
    }

    std::string Found(const TToken& t, bool lineMatters) const {
        if (t.Kind == ETokenKind::End)
            return "end of file";
        if (lineMatters && t.LineStart)
            return "end of line";
        if (t.Kind == ETokenKind::String)
            return "string " + Quoted(t.Text);
        return Quoted(t.Text);
    }

    void Report(int line, int column, std::string message) {
        ++Result.ErrorCount;
        if (static_cast<int>(Result.Errors.size()) < TLoadResult::MaxKeptErrors)
            Result.Errors.push_back({std::string(FileName), line, column, std::move(message)});
    }

    // "expected <what>, found <next token>", at the next token.
    bool Expected(const std::string& what, bool lineMatters = false) {
        const TToken& t = Peek();
        Report(t.Line, t.Column, "expected " + what + ", found " + Found(t, lineMatters));
        return false;
    }

    bool Symbol(char c, const char* where, bool sameLine = false) {
        if (IsSymbol(c) && !(sameLine && Peek().LineStart)) {
            Next();
            return true;
        }
        return Expected(std::string("\"") + c + "\" " + where, sameLine);
    }

    bool Identifier(std::string_view& out, const char* what, bool sameLine = false) {
        if (Peek().Kind != ETokenKind::Identifier || (sameLine && Peek().LineStart))
            return Expected(what, sameLine);
        out = Next().Text;
        return true;
    }

    bool String(std::string& out, const char* what) {
        const TToken& t = Peek();
        if (t.Kind != ETokenKind::String)
            return Expected(what);
        if (t.Unterminated) {
            Report(t.Line, t.Column,
                   std::string("expected a closing quote for the string ") + Quoted(t.Text) +
                       " on its line");
            return false;
        }
        Unescape(Next().Text, out);
        return true;
    }

    bool Double(double& out, const char* what, bool sameLine = false) {
        const TToken& t = Peek();
        std::optional<double> v;
        if (t.Kind == ETokenKind::Number && !(sameLine && t.LineStart))
            v = ToDouble(t.Text);
        if (!v)
            return Expected(what, sameLine);
        Next();
        out = *v;
        return true;
    }

    bool Unsigned(uint64_t& out, uint64_t limit, const char* what, bool sameLine = false) {
        const TToken& t = Peek();
        std::optional<uint64_t> v;
        if (t.Kind == ETokenKind::Number && !(sameLine && t.LineStart))
            v = ToUnsigned(t.Text); // digits only: "1.0" and "1e3" are no unsigned number
        if (!v || *v > limit)
            return Expected(what, sameLine);
        Next();
        out = *v;
        return true;
    }

    bool Integer(int64_t& out, const char* what) {
        const TToken& t = Peek();
        std::optional<int64_t> v;
        if (t.Kind == ETokenKind::Number)
            v = ToInteger(t.Text);
        if (!v)
            return Expected(what);
        Next();
        out = *v;
        return true;
    }

    // The ";" that ends a statement. A statement without it still counts; the error says so.
    void EndStatement(const char* statement) {
        if (IsSymbol(';')) {
            Next();
            return;
        }
        Expected(std::string("\";\" at the end of ") + statement);
        SkipTo(true);
    }

    // A line statement (BO_, SG_, BU_) ends with its line.
    void EndLine(const char* after) {
        if (AtLineEnd())
            return;
        Expected(std::string("end of line after ") + after);
        SkipTo(false);
    }

    // Skips to the next line that starts with a keyword, or past the next ";" when
    // `semicolon` (a statement ended by ";").
    void SkipTo(bool semicolon) {
        while (Peek().Kind != ETokenKind::End) {
            const TToken t = Peek();
            if (t.LineStart && LooksLikeKeyword(t))
                return;
            Next();
            if (semicolon && t.Kind == ETokenKind::Symbol && t.Text == ";")
                return;
        }
    }

    void Skipped(bool semicolon) {
        ++Result.SkippedStatements;
        SkipTo(semicolon);
    }

    // ---- statements ----

    void Statement() {
        const TToken t = Peek();
        if (t.Kind != ETokenKind::Identifier || !t.LineStart) {
            Expected("a keyword such as BO_, SG_ or CM_ at the start of a statement");
            CloseMessage();
            Skipped(false);
            return;
        }
        const std::string_view word = t.Text;
        if (word != "SG_")
            CloseMessage();
        if (word == "BO_") {
            if (!Message()) {
                CurrentMessage = BrokenMessage;
                Skipped(false);
            }
        } else if (word == "SG_") {
            SignalLine();
        } else if (word == "VERSION") {
            Next();
            if (String(Db.Version, "the version as a string"))
                EndLine("the version");
            else
                Skipped(false);
        } else if (word == "NS_") {
            NewSymbols();
        } else if (word == "BS_") {
            Next();
            SkipTo(false); // bus timing: obsolete and unused
        } else if (word == "BU_") {
            if (!Nodes())
                Skipped(false);
        } else if (word == "CM_") {
            SemicolonStatement(&TReader::Comment);
        } else if (word == "VAL_") {
            SemicolonStatement(&TReader::ValueDescriptions);
        } else if (word == "VAL_TABLE_") {
            SemicolonStatement(&TReader::ValueTable);
        } else if (word == "SIG_VALTYPE_") {
            SemicolonStatement(&TReader::SignalValueType);
        } else if (word == "SG_MUL_VAL_") {
            SemicolonStatement(&TReader::MuxValues);
        } else if (word == "BA_DEF_") {
            SemicolonStatement(&TReader::AttributeDefinition);
        } else if (word == "BA_DEF_DEF_") {
            SemicolonStatement(&TReader::AttributeDefault);
        } else if (word == "BA_") {
            SemicolonStatement(&TReader::Attribute);
        } else {
            // A statement this reader does not use (EV_, BO_TX_BU_, SIG_GROUP_, ...) or does
            // not know: skipped without complaint.
            Next();
            SkipTo(IsStatementKeyword(word));
        }
    }

    void SemicolonStatement(bool (TReader::*parse)()) {
        if ((this->*parse)())
            return;
        Skipped(true);
    }

    // NS_ : followed by the names of the statement kinds the file may use, one per line.
    void NewSymbols() {
        Next();
        if (IsSymbol(':'))
            Next();
        int listColumn = 0;
        while (Peek().Kind != ETokenKind::End) {
            const TToken t = Peek();
            if (t.LineStart) {
                if (t.Text == "BS_" || t.Text == "BU_" || t.Text == "BO_" ||
                    t.Kind != ETokenKind::Identifier)
                    return;
                if (listColumn == 0)
                    listColumn = t.Column;
                else if (t.Column < listColumn)
                    return;
            }
            Next();
        }
    }

    bool Nodes() {
        Next();
        if (!Symbol(':', "after BU_", true))
            return false;
        while (!AtLineEnd()) {
            std::string_view name;
            if (!Identifier(name, "a node name"))
                return false;
            if (NodeIndex.emplace(std::string(name), Db.Nodes.size()).second)
                Db.Nodes.push_back({std::string(name), {}});
        }
        return true;
    }

    // BO_ <identifier> <name>: <dlc> <transmitter>
    bool Message() {
        Next();
        const TToken idToken = Peek();
        uint64_t fileId = 0;
        if (!Unsigned(fileId, UINT32_MAX, "the message identifier (a decimal number)", true))
            return false;
        std::string_view name;
        if (!Identifier(name, "the message name", true))
            return false;
        if (!Symbol(':', "after the message name", true))
            return false;
        uint64_t dlc = 0;
        if (!Unsigned(dlc, 64, "the message length in bytes (0 to 64)", true))
            return false;
        std::string_view transmitter;
        if (!AtLineEnd() && !Identifier(transmitter, "the transmitting node or end of line"))
            return false;
        EndLine("the transmitter");

        TMessage m;
        m.Name = std::string(name);
        m.FileId = static_cast<uint32_t>(fileId);
        m.IsExtended = (fileId & ExtendedIdFlag) != 0;
        m.Id = static_cast<uint32_t>(fileId & ~ExtendedIdFlag);
        if (!m.IsExtended && m.Id > MaxStandardId) {
            Report(idToken.Line, idToken.Column,
                   "expected an 11-bit identifier (up to 2047) or bit 31 set for a 29-bit one, "
                   "found " +
                       Quoted(idToken.Text) + "; read as a 29-bit identifier");
            m.IsExtended = true;
        }
        m.Dlc = static_cast<int>(dlc);
        if (transmitter != "Vector__XXX")
            m.Transmitter = std::string(transmitter);
        const uint32_t key = m.IsExtended ? (m.Id | ExtendedIdFlag) : m.Id;
        if (auto it = MessageByKey.find(key); it != MessageByKey.end()) {
            Report(idToken.Line, idToken.Column,
                   "expected a new message identifier, found " + Quoted(idToken.Text) +
                       " already used by " + Db.Messages[it->second].Name);
            return false;
        }
        MessageByKey.emplace(key, Db.Messages.size());
        Db.Messages.push_back(std::move(m));
        FirstPending.push_back(PendingSignals.size());
        SignalNames.AddMessage();
        CurrentMessage = Db.Messages.size() - 1;
        return true;
    }

    // SG_ <name> [M | m<n> | m<n>M] : <start>|<length>@<order><sign> (<factor>,<offset>)
    //     [<min>|<max>] "<unit>" <receivers>
    void SignalLine() {
        const TToken start = Peek();
        if (CurrentMessage == BrokenMessage) {
            // The message's own line was reported; its signals go with it.
            Next();
            Skipped(false);
            return;
        }
        if (CurrentMessage == NoMessage) {
            Report(start.Line, start.Column, "expected SG_ lines right after their BO_ line");
            Next();
            Skipped(false);
            return;
        }
        if (!Signal())
            Skipped(false);
    }

    // Reads the signal into a new one of OpenSignals; it is taken off again when broken.
    bool Signal() {
        TSignal& s = OpenSignals.emplace_back();
        TPendingSignal pending;
        if (ReadSignal(s, pending)) {
            SignalNames.Add(OpenSignals);
            PendingSignals.push_back(pending);
            return true;
        }
        OpenSignals.pop_back();
        return false;
    }

    bool ReadSignal(TSignal& s, TPendingSignal& pending) {
        const TToken& keyword = Next();
        pending.Place = {keyword.Line, keyword.Column};
        std::string_view name;
        if (!Identifier(name, "the signal name", true))
            return false;
        s.Name = std::string(name);
        if (Peek().Kind == ETokenKind::Identifier && !Peek().LineStart) {
            if (!MuxIndicator(Peek().Text, s, pending))
                return Expected("a multiplexer indicator (M, m<n> or m<n>M) or \":\"");
            Next();
        }
        if (!Symbol(':', "after the signal name", true))
            return false;
        const TToken startToken = Peek();
        uint64_t startBit = 0, length = 0, order = 0;
        if (!Unsigned(startBit, 511, "the start bit", true) ||
            !Symbol('|', "after the start bit", true) ||
            !Unsigned(length, 512, "the length in bits", true) ||
            !Symbol('@', "after the length", true))
            return false;
        if (!Unsigned(order, 1, "the byte order, 1 (Intel) or 0 (Motorola)", true))
            return false;
        if (!IsSymbol('+') && !IsSymbol('-'))
            return Expected("\"+\" (unsigned) or \"-\" (signed) after the byte order", true);
        s.IsSigned = Next().Text == "-";
        if (!Symbol('(', "before the factor", true) || !Double(s.Factor, "the factor", true) ||
            !Symbol(',', "after the factor", true) || !Double(s.Offset, "the offset", true) ||
            !Symbol(')', "after the offset", true) || !Symbol('[', "before the minimum", true) ||
            !Double(s.Minimum, "the minimum", true) || !Symbol('|', "after the minimum", true) ||
            !Double(s.Maximum, "the maximum", true) || !Symbol(']', "after the maximum", true))
            return false;
        if (Peek().Kind != ETokenKind::String || Peek().LineStart)
            return Expected("the unit as a string", true);
        if (!String(s.Unit, "the unit as a string"))
            return false;
        Receivers.clear();
        while (!AtLineEnd()) {
            if (IsSymbol(',')) {
                Next();
                continue;
            }
            std::string_view receiver;
            if (!Identifier(receiver, "a receiving node"))
                return false;
            if (receiver != "Vector__XXX")
                Receivers.push_back(receiver);
        }
        s.Receivers.assign(Receivers.begin(), Receivers.end());

        s.StartBit = static_cast<int>(startBit);
        s.Length = static_cast<int>(length);
        s.ByteOrder = order == 1 ? EByteOrder::Intel : EByteOrder::Motorola;
        if (s.Factor == 0) {
            Report(startToken.Line, startToken.Column, "expected a factor other than 0");
            return false;
        }
        if (!Layout(s)) {
            Report(startToken.Line, startToken.Column,
                   "expected a signal of 1 to 64 bits within the first 8 data bytes, found "
                   "start bit " +
                       std::to_string(startBit) + " and length " + std::to_string(length) +
                       (s.ByteOrder == EByteOrder::Intel ? " (Intel)" : " (Motorola)"));
            return false;
        }
        if (SignalNames.Find(CurrentMessage, OpenSignals, name) >= 0) {
            Report(pending.Place.Line, pending.Place.Column,
                   "expected a new signal name, found " + Quoted(s.Name) + " already in " +
                       Db.Messages[CurrentMessage].Name);
            return false;
        }
        if (OpenSignals.size() > UINT16_MAX) { // this one among them
            Report(pending.Place.Line, pending.Place.Column,
                   "expected at most 65535 signals in a message");
            return false;
        }
        return true;
    }

    static bool MuxIndicator(std::string_view text, TSignal& s, TPendingSignal& pending) {
        if (text == "M") {
            s.IsMultiplexer = true;
            return true;
        }
        if (text.size() < 2 || text[0] != 'm')
            return false;
        text.remove_prefix(1);
        if (text.back() == 'M') {
            s.IsMultiplexer = true;
            text.remove_suffix(1);
        }
        uint64_t n = 0;
        if (text.empty() ||
            !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        auto v = ToUnsigned(text);
        if (!v || *v > INT32_MAX)
            return false;
        n = *v;
        pending.MuxValue = static_cast<int>(n);
        return true;
    }

    // Works out the shift and mask that take the signal from the data read as a 64-bit word;
    // false when it does not fit in eight bytes.
    static bool Layout(TSignal& s) {
        if (s.Length < 1 || s.Length > MaxDataBits)
            return false;
        TBitLayout& l = s.Layout;
        l.Mask = s.Length == 64 ? UINT64_MAX : (uint64_t{1} << s.Length) - 1;
        if (s.ByteOrder == EByteOrder::Intel) {
            if (s.StartBit + s.Length > MaxDataBits)
                return false;
            l.BigEndian = false;
            l.Shift = static_cast<uint8_t>(s.StartBit);
            l.BytesNeeded = static_cast<uint8_t>((s.StartBit + s.Length - 1) / 8 + 1);
            return true;
        }
        // Motorola: the start bit names the most significant bit as byte * 8 + bit within the
        // byte (bit 7 the byte's highest). In the data read big-endian, byte b's bit k sits at
        // (7 - b) * 8 + k.
        if (s.StartBit >= MaxDataBits)
            return false;
        const int msb = (7 - s.StartBit / 8) * 8 + s.StartBit % 8;
        const int lsb = msb - s.Length + 1;
        if (lsb < 0)
            return false;
        l.BigEndian = true;
        l.Shift = static_cast<uint8_t>(lsb);
        l.BytesNeeded = static_cast<uint8_t>(7 - lsb / 8 + 1);
        return true;
    }

    // A message named by the identifier a statement gives, or false with the error reported.
    bool MessageRef(std::size_t& index, uint64_t& fileId) {
        const TToken t = Peek();
        if (!Unsigned(fileId, UINT32_MAX, "a message identifier"))
            return false;
        uint32_t key = static_cast<uint32_t>(fileId);
        if ((key & ExtendedIdFlag) == 0 && key > MaxStandardId)
            key |= ExtendedIdFlag;
        auto it = MessageByKey.find(key);
        if (it == MessageByKey.end()) {
            Report(t.Line, t.Column,
                   "expected the identifier of a message defined by BO_, found " + Quoted(t.Text));
            return false;
        }
        index = it->second;
        return true;
    }

    bool SignalRef(std::size_t message, int& signal) {
        const TToken t = Peek();
        std::string_view name;
        if (!Identifier(name, "a signal name"))
            return false;
        signal = SignalNames.Find(message, Db.Messages[message].Signals, name);
        if (signal < 0) {
            Report(t.Line, t.Column,
                   "expected a signal of " + Db.Messages[message].Name + ", found " + Quoted(name));
            return false;
        }
        return true;
    }

    bool ValuePairs(std::vector<TValueText>& out) {
        while (Peek().Kind == ETokenKind::Number) {
            TValueText v;
            if (!Integer(v.Raw, "a raw value (an integer)") ||
                !String(v.Text, "the value's text as a string"))
                return false;
            out.push_back(std::move(v));
        }
        if (!IsSymbol(';') && !(Peek().LineStart && LooksLikeKeyword(Peek())) &&
            Peek().Kind != ETokenKind::End)
            return Expected("a raw value (an integer) or \";\"");
        return true;
    }

    // CM_ ["text" | BU_ node "text" | BO_ id "text" | SG_ id signal "text" | EV_ name "text"];
    bool Comment() {
        Next();
        std::string text;
        if (Peek().Kind == ETokenKind::String) {
            if (!String(text, "the comment"))
                return false;
            Db.Comment = std::move(text);
            EndStatement("CM_");
            return true;
        }
        std::string_view kind;
        if (!Identifier(kind, "BU_, BO_, SG_, EV_ or the comment as a string"))
            return false;
        if (kind == "BU_" || kind == "EV_") {
            std::string_view name;
            if (!Identifier(name, kind == "BU_" ? "a node name" : "an environment variable name") ||
                !String(text, "the comment as a string"))
                return false;
            if (kind == "BU_") {
                if (auto it = NodeIndex.find(std::string(name)); it != NodeIndex.end())
                    Db.Nodes[it->second].Comment = text;
            }
        } else if (kind == "BO_" || kind == "SG_") {
            std::size_t message = 0;
            uint64_t fileId = 0;
            int signal = -1;
            if (!MessageRef(message, fileId) || (kind == "SG_" && !SignalRef(message, signal)) ||
                !String(text, "the comment as a string"))
                return false;
            if (signal >= 0)
                Db.Messages[message].Signals[signal].Comment = std::move(text);
            else
                Db.Messages[message].Comment = std::move(text);
        } else {
            Back();
            return Expected("BU_, BO_, SG_, EV_ or the comment as a string");
        }
        EndStatement("CM_");
        return true;
    }

    // VAL_ id signal (raw "text")* ;   or VAL_ envvar (raw "text")* ; (ignored)
    bool ValueDescriptions() {
        Next();
        std::vector<TValueText>& values = Values;
        values.clear();
        if (Peek().Kind == ETokenKind::Identifier) {
            Next(); // an environment variable's values
            if (!ValuePairs(values))
                return false;
            EndStatement("VAL_");
            return true;
        }
        std::size_t message = 0;
        uint64_t fileId = 0;
        int signal = -1;
        if (!MessageRef(message, fileId) || !SignalRef(message, signal) || !ValuePairs(values))
            return false;
        EndStatement("VAL_");
        auto& texts = Db.Messages[message].Signals[signal].ValueTexts;
        texts.reserve(texts.size() + values.size());
        std::move(values.begin(), values.end(), std::back_inserter(texts));
        return true;
    }

    bool ValueTable() {
        Next();
        std::string_view name;
        TValueTable table;
        if (!Identifier(name, "the value table's name") || !ValuePairs(table.Values))
            return false;
        EndStatement("VAL_TABLE_");
        table.Name = std::string(name);
        Db.ValueTables.push_back(std::move(table));
        return true;
    }

    // SIG_VALTYPE_ id signal : 0|1|2 ;  (1 a 32-bit float, 2 a 64-bit double)
    bool SignalValueType() {
        Next();
        TPendingValType p;
        uint64_t fileId = 0;
        if (!MessageRef(p.Message, fileId) || !SignalRef(p.Message, p.Signal))
            return false;
        if (IsSymbol(':'))
            Next();
        const TToken t = Peek();
        p.Place = {t.Line, t.Column};
        uint64_t type = 0;
        if (!Unsigned(type, 2,
                      "the value type: 0 (integer), 1 (32-bit float) or 2 (64-bit double)"))
            return false;
        p.Type = static_cast<int>(type);
        EndStatement("SIG_VALTYPE_");
        TSignal& s = Db.Messages[p.Message].Signals[p.Signal];
        if (type != 0 && s.Length != (type == 1 ? 32 : 64)) {
            Report(p.Place.Line, p.Place.Column,
                   std::string("expected a signal of ") + (type == 1 ? "32" : "64") +
                       " bits for this value type, found " + std::to_string(s.Length) +
                       count_text::Words(static_cast<uint64_t>(s.Length), " bit", " bits") +
                       "; read as an integer");
            return true;
        }
        s.ValueType = type == 0 ? EValueType::Integer
                                : (type == 1 ? EValueType::Float32 : EValueType::Float64);
        return true;
    }

    // SG_MUL_VAL_ id signal switch first-last, first-last ;
    bool MuxValues() {
        const TToken keyword = Next();
        TPendingMuxRange p;
        p.Place = {keyword.Line, keyword.Column};
        uint64_t fileId = 0;
        int signal = -1;
        std::string_view switchName;
        if (!MessageRef(p.Message, fileId) || !SignalRef(p.Message, signal) ||
            !Identifier(switchName, "the multiplexer's name"))
            return false;
        p.Signal = signal;
        p.Switch = switchName;
        while (true) {
            uint64_t first = 0, last = 0;
            if (!Unsigned(first, INT64_MAX, "the first multiplexer value of a range") ||
                !Symbol('-', "between the first and last value of a range") ||
                !Unsigned(last, INT64_MAX, "the last multiplexer value of a range"))
                return false;
            if (last < first) {
                Back();
                return Expected("a last value not below the first");
            }
            p.Ranges.push_back({static_cast<int64_t>(first), static_cast<int64_t>(last)});
            if (!IsSymbol(','))
                break;
            Next();
        }
        EndStatement("SG_MUL_VAL_");
        PendingMux.push_back(std::move(p));
        return true;
    }

    // BA_DEF_ [BU_|BO_|SG_|EV_] "name" INT|HEX|FLOAT min max | STRING | ENUM "a","b" ;
    bool AttributeDefinition() {
        Next();
        TAttributeDefinition d;
        if (Peek().Kind == ETokenKind::Identifier) {
            std::string_view kind = Peek().Text;
            if (kind != "BU_" && kind != "BO_" && kind != "SG_" && kind != "EV_")
                return Expected("BU_, BO_, SG_, EV_ or the attribute's name as a string");
            d.ObjectType = std::string(Next().Text);
        }
        std::string_view type;
        if (!String(d.Name, "the attribute's name as a string") ||
            !Identifier(type, "the value type INT, HEX, FLOAT, STRING or ENUM"))
            return false;
        d.ValueType = std::string(type);
        if (type == "INT" || type == "HEX" || type == "FLOAT") {
            double low = 0, high = 0;
            if (!Double(low, "the attribute's minimum") || !Double(high, "the attribute's maximum"))
                return false;
        } else if (type == "ENUM") {
            while (true) {
                std::string value;
                if (!String(value, "an enumeration value as a string"))
                    return false;
                d.EnumValues.push_back(std::move(value));
                if (!IsSymbol(','))
                    break;
                Next();
            }
        } else if (type != "STRING") {
            Back();
            return Expected("the value type INT, HEX, FLOAT, STRING or ENUM");
        }
        EndStatement("BA_DEF_");
        Db.AttributeDefinitions.push_back(std::move(d));
        return true;
    }

    bool AttributeValueText(std::string& out) {
        const TToken t = Peek();
        if (t.Kind == ETokenKind::Number && ToDouble(t.Text)) {
            out = std::string(Next().Text);
            return true;
        }
        return String(out, "the attribute's value: a number or a string");
    }

    // BA_DEF_DEF_ "name" value ;
    bool AttributeDefault() {
        Next();
        std::string name, value;
        if (!String(name, "the attribute's name as a string") || !AttributeValueText(value))
            return false;
        EndStatement("BA_DEF_DEF_");
        Defaults[name] = std::move(value);
        return true;
    }

    // BA_ "name" [BU_ node | BO_ id | SG_ id signal | EV_ name] value ;
    bool Attribute() {
        Next();
        TAttributeValue a;
        if (!String(a.Name, "the attribute's name as a string"))
            return false;
        std::size_t message = 0;
        bool isMessage = false;
        if (Peek().Kind == ETokenKind::Identifier) {
            std::string_view kind = Next().Text;
            a.ObjectType = std::string(kind);
            if (kind == "BU_" || kind == "EV_") {
                std::string_view name;
                if (!Identifier(name, "the object's name"))
                    return false;
                a.Object = std::string(name);
            } else if (kind == "BO_" || kind == "SG_") {
                uint64_t fileId = 0;
                int signal = -1;
                if (!MessageRef(message, fileId) || (kind == "SG_" && !SignalRef(message, signal)))
                    return false;
                a.Object = std::to_string(fileId);
                if (signal >= 0)
                    a.Object += " " + Db.Messages[message].Signals[signal].Name;
                isMessage = kind == "BO_";
            } else {
                Back();
                return Expected("BU_, BO_, SG_, EV_ or the attribute's value");
            }
        }
        if (!AttributeValueText(a.Value))
            return false;
        EndStatement("BA_");
        if (isMessage)
            MessageAttributes.push_back({message, Db.AttributeValues.size()});
        Db.AttributeValues.push_back(std::move(a));
        return true;
    }

    // ---- after the last statement ----

    void Finish() {
        for (TAttributeDefinition& d : Db.AttributeDefinitions)
            if (auto it = Defaults.find(d.Name); it != Defaults.end())
                d.Default = it->second;
        ResolveMultiplexing();
        ApplyMessageAttributes();
        for (TMessage& m : Db.Messages)
            for (TSignal& s : m.Signals)
                SortValueTexts(s.ValueTexts);
        for (TValueTable& t : Db.ValueTables)
            SortValueTexts(t.Values);
        Db.Index();
    }

    // Sorted by raw value; of two texts for one value the later in the file counts.
    static void SortValueTexts(std::vector<TValueText>& v) {
        const auto byRaw = [](const TValueText& a, const TValueText& b) { return a.Raw < b.Raw; };
        // Most files give them in order already, each value once.
        if (std::adjacent_find(v.begin(), v.end(), [](const TValueText& a, const TValueText& b) {
                return a.Raw >= b.Raw;
            }) == v.end())
            return;
        std::stable_sort(v.begin(), v.end(), byRaw);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (kept > 0 && v[kept - 1].Raw == v[i].Raw)
                v[kept - 1] = std::move(v[i]);
            else if (kept++ != i)
                v[kept - 1] = std::move(v[i]);
        }
        v.erase(v.begin() + static_cast<std::ptrdiff_t>(kept), v.end());
    }

    const TAttributeDefinition* Definition(std::string_view name) const {
        for (const TAttributeDefinition& d : Db.AttributeDefinitions)
            if (d.Name == name && (d.ObjectType == "BO_" || d.ObjectType.empty()))
                return &d;
        return nullptr;
    }

    static std::string EnumText(const TAttributeDefinition* d, const std::string& value) {
        if (d == nullptr || d->ValueType != "ENUM")
            return value;
        auto index = ToInteger(value);
        if (index && *index >= 0 && *index < static_cast<int64_t>(d->EnumValues.size()))
            return d->EnumValues[static_cast<std::size_t>(*index)];
        return value; // some files give the enumeration's text itself
    }

    static int CycleTime(const std::string& value) {
        auto v = ToDouble(value);
        if (!v || *v < 0 || *v > INT32_MAX)
            return 0;
        return static_cast<int>(std::lround(*v));
    }

    void ApplyMessageAttributes() {
        const TAttributeDefinition* cycle = Definition("GenMsgCycleTime");
        const TAttributeDefinition* sendType = Definition("GenMsgSendType");
        for (TMessage& m : Db.Messages) {
            if (cycle != nullptr && !cycle->Default.empty())
                m.CycleTimeMs = CycleTime(cycle->Default);
            if (sendType != nullptr && !sendType->Default.empty())
                m.SendType = EnumText(sendType, sendType->Default);
        }
        for (auto [message, value] : MessageAttributes) {
            const TAttributeValue& a = Db.AttributeValues[value];
            if (a.Name == "GenMsgCycleTime")
                Db.Messages[message].CycleTimeMs = CycleTime(a.Value);
            else if (a.Name == "GenMsgSendType")
                Db.Messages[message].SendType = EnumText(sendType, a.Value);
        }
    }

    void ResolveMultiplexing() {
        for (const TPendingMuxRange& p : PendingMux) {
            TMessage& m = Db.Messages[p.Message];
            const int signal = p.Signal;
            const int parent = SignalNames.Find(p.Message, m.Signals, p.Switch);
            if (parent < 0 || !m.Signals[parent].IsMultiplexer) {
                Report(p.Place.Line, p.Place.Column,
                       "expected a multiplexer (M or m<n>M) of " + m.Name + ", found " +
                           Quoted(p.Switch));
                continue;
            }
            TPendingSignal& pending = Pending(p.Message, signal);
            pending.Extended = true;
            pending.Place = p.Place; // where a loop would be named
            TSignal& s = m.Signals[signal];
            if (s.Multiplexer != parent)
                s.MuxRanges.clear();
            s.Multiplexer = parent;
            s.MuxRanges.insert(s.MuxRanges.end(), p.Ranges.begin(), p.Ranges.end());
        }
        for (std::size_t mi = 0; mi < Db.Messages.size(); ++mi) {
            TMessage& m = Db.Messages[mi];
            const TPendingSignal* pending = PendingSignals.data() + FirstPending[mi];
            int top = -1; // the "M" switch that plain m<n> signals follow
            for (std::size_t i = 0; i < m.Signals.size(); ++i)
                if (m.Signals[i].IsMultiplexer && pending[i].MuxValue < 0) {
                    top = static_cast<int>(i);
                    break;
                }
            for (std::size_t i = 0; i < m.Signals.size(); ++i) {
                TSignal& s = m.Signals[i];
                if (pending[i].MuxValue < 0 || pending[i].Extended)
                    continue;
                if (top < 0) {
                    Report(pending[i].Place.Line, pending[i].Place.Column,
                           "expected a multiplexer signal (M) in " + m.Name + " for " + s.Name +
                               "; read as always present");
                    continue;
                }
                s.Multiplexer = top;
                s.MuxRanges = {{pending[i].MuxValue, pending[i].MuxValue}};
            }
            Order(mi);
        }
    }

    // Multiplexers before the signals they select. A chain of multiplexers that leads back to
    // itself is cut where it closes: that signal is read as always present.
    void Order(std::size_t mi) {
        TMessage& m = Db.Messages[mi];
        const std::size_t n = m.Signals.size();
        m.DecodeOrder.clear();
        m.DecodeOrder.reserve(n);
        if (std::none_of(m.Signals.begin(), m.Signals.end(),
                         [](const TSignal& s) { return s.Multiplexer >= 0; })) {
            for (std::size_t i = 0; i < n; ++i)
                m.DecodeOrder.push_back(static_cast<uint16_t>(i));
            return;
        }
        std::vector<uint8_t>& state = OrderState; // 0 new, 1 on the current chain, 2 placed
        state.assign(n, 0);
        std::vector<std::size_t>& chain = OrderChain;
        for (std::size_t i = 0; i < n; ++i) {
            if (state[i] == 2)
                continue;
            // Walk up to the first placed ancestor, then place the chain from the top down.
            chain.clear();
            std::size_t at = i;
            while (true) {
                state[at] = 1;
                chain.push_back(at);
                const int parent = m.Signals[at].Multiplexer;
                if (parent < 0 || state[parent] == 2)
                    break;
                if (state[parent] == 1) {
                    const TPlace place = Pending(mi, static_cast<int>(at)).Place;
                    Report(place.Line, place.Column,
                           "expected multiplexers that do not select themselves, found a loop "
                           "through " +
                               m.Signals[at].Name + "; read as always present");
                    m.Signals[at].Multiplexer = -1;
                    m.Signals[at].MuxRanges.clear();
                    break;
                }
                at = static_cast<std::size_t>(parent);
            }
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                state[*it] = 2;
                m.DecodeOrder.push_back(static_cast<uint16_t>(*it));
            }
        }
    }

    static constexpr std::size_t NoMessage = SIZE_MAX;
    static constexpr std::size_t BrokenMessage = SIZE_MAX - 1;

    TPendingSignal& Pending(std::size_t message, int signal) {
        return PendingSignals[FirstPending[message] + static_cast<std::size_t>(signal)];
    }

    std::string_view FileName;
    TLoadResult& Result;
    TDatabase& Db;
    TLexer Lexer;
    TToken Current;
    TToken Previous;
    TToken PushedBack;
    bool HasPushedBack = false;
    static constexpr int LinesPerCheck = 4096;
    int LinesSinceCheck = 0;
    TLoadControl* Control;
    uint64_t ProgressBase;
    std::size_t CurrentMessage = NoMessage;
    std::unordered_map<uint32_t, std::size_t> MessageByKey;
    // Every message's signals in the order of the file, where each message's are together:
    // those of message m start at FirstPending[m].
    std::vector<TPendingSignal> PendingSignals;
    std::vector<std::size_t> FirstPending;
    std::vector<TSignal> OpenSignals; // the signals of the message of the last BO_ line
    TSignalNames SignalNames;
    std::vector<TPendingMuxRange> PendingMux;
    std::vector<std::pair<std::size_t, std::size_t>> MessageAttributes; // message, value
    std::unordered_map<std::string, std::string> Defaults;
    std::unordered_map<std::string, std::size_t> NodeIndex;
    // Made once, used by every statement that fills them.
    std::vector<std::string_view> Receivers;
    std::vector<TValueText> Values;
    std::vector<uint8_t> OrderState;
    std::vector<std::size_t> OrderChain;
};

} // namespace

std::string TDiagnostic::Text() const {
    if (Line <= 0)
        return File + ": " + Message;
    return File + ":" + std::to_string(Line) + ":" + std::to_string(Column) + ": " + Message;
}

std::string TLoadResult::Summary() const {
    std::ostringstream out;
    const std::size_t messages = Database->Messages.size();
    const std::size_t signals = Database->SignalCount();
    out << File << ": " << messages << count_text::Words(messages, " message, ", " messages, ")
        << signals << count_text::Words(signals, " signal", " signals");
    if (ErrorCount > 0) {
        out << "; " << ErrorCount << (ErrorCount == 1 ? " error, " : " errors, ")
            << SkippedStatements << (SkippedStatements == 1 ? " statement" : " statements")
            << " skipped";
    }
    return out.str();
}

TLoadResult ReadDbcText(std::string_view bytes, std::string_view fileName, TLoadControl* control) {
    TLoadResult result;
    result.File = std::string(fileName);
    result.Database = std::make_unique<TDatabase>();
    const uint64_t base = control ? control->Done.load() : 0;
    // Valid UTF-8 is read where it lies; only cp1252 text needs a converted copy.
    std::string_view text = bytes;
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    std::string converted;
    if (!IsValidUtf8(text)) {
        converted = Cp1252ToUtf8(text);
        text = converted;
    }
    TReader(text, fileName, result, control).Run();
    if (control && !result.Stopped)
        control->Done.store(base + bytes.size());
    return result;
}

namespace {

TLoadResult FileError(const std::string& path, std::string message) {
    TLoadResult result;
    result.File = path;
    result.Database = std::make_unique<TDatabase>();
    result.ErrorCount = 1;
    result.Errors.push_back({path, 0, 0, std::move(message)});
    return result;
}

// Closes the descriptor it holds.
class TFileDescriptor {
public:
    explicit TFileDescriptor(int fd) : Fd(fd) {}
    ~TFileDescriptor() {
        if (Fd >= 0)
            ::close(Fd);
    }
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    int Get() const { return Fd; }

private:
    int Fd;
};

TLoadResult ReadRegularFile(const std::string& path, TLoadControl* control) {
    // Opened without waiting, so a pipe with no writer cannot hold the caller, and looked
    // at before a byte is read.
    TFileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.Get() < 0)
        return FileError(path, std::string("cannot open: ") + std::strerror(errno));
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0)
        return FileError(path, std::string("cannot open: ") + std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        return FileError(path, "not read: not a regular file (a device, a pipe or a folder)");
    const auto size = static_cast<uint64_t>(info.st_size);
    if (size > MaxDbcFileBytes)
        return FileError(path, "not read: " + std::to_string((size + (1u << 20) - 1) >> 20) +
                                   " MB, larger than the " + std::to_string(MaxDbcFileBytes >> 20) +
                                   " MB a DBC file may have");
    // Read up to one byte past the size found, so a file that grew meanwhile is still
    // held to the limit.
    std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.Get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return FileError(path, std::string("cannot read the file: ") + std::strerror(errno));
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
        if (got == bytes.size() && got <= MaxDbcFileBytes)
            bytes.resize(bytes.size() + (1u << 20));
    }
    if (got > MaxDbcFileBytes)
        return FileError(path, "not read: larger than the " +
                                   std::to_string(MaxDbcFileBytes >> 20) +
                                   " MB a DBC file may have");
    bytes.resize(got);
    return ReadDbcText(bytes, path, control);
}

} // namespace

TLoadResult ReadDbcFile(const std::string& path, TLoadControl* control) {
    // The file's size is bounded, but what it takes to hold depends on what it says: a
    // machine short of memory gets a message, not an end of the program.
    try {
        return ReadRegularFile(path, control);
    } catch (const std::bad_alloc&) {
        return FileError(path, "not read: not enough memory to hold it");
    }
}

} // namespace dbc
