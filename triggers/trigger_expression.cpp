#include "triggers/trigger_expression.h"

#include "core/frame_text.h"
#include "protocols/uds.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsNameStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// One hexadecimal digit or x (any digit): its value and mask.
bool ReadNibble(char c, uint8_t& value, uint8_t& mask) {
    if (c == 'x' || c == 'X') {
        value = 0;
        mask = 0;
        return true;
    }
    const int digit = frame_text::HexDigitValue(c);
    if (digit < 0)
        return false;
    value = static_cast<uint8_t>(digit);
    mask = 0xF;
    return true;
}

} // namespace

// A recursive-descent reader over the text:
//   expression := term ("or" term)*
//   term       := factor ("and" factor)*
//   factor     := "(" expression ")" | condition
class TTriggerExpression::TParser {
public:
    TParser(TTriggerExpression& owner, std::string_view text) : Owner(owner), Text(text) {}

    bool Run() {
        SkipBlanks();
        if (At >= Text.size())
            return Fail("expected a condition: id, data, uds-negative or a signal");
        if (!Expression())
            return false;
        SkipBlanks();
        if (At < Text.size())
            return Fail("expected \"and\", \"or\" or the end, found \"" + Word() + "\"");
        return true;
    }

    int ErrorColumn = 0;
    std::string Error;

private:
    bool Fail(std::string message) {
        if (Error.empty()) {
            ErrorColumn = static_cast<int>(At) + 1;
            Error = std::move(message);
        }
        return false;
    }
    bool FailAt(std::size_t at, std::string message) {
        At = at;
        return Fail(std::move(message));
    }

    void SkipBlanks() {
        while (At < Text.size() && IsBlank(Text[At]))
            ++At;
    }

    // The text from here up to the next blank or parenthesis, for messages.
    std::string Word() const {
        std::size_t end = At;
        while (end < Text.size() && !IsBlank(Text[end]) && Text[end] != '(' && Text[end] != ')')
            ++end;
        if (end == At && At < Text.size())
            end = At + 1;
        return std::string(Text.substr(At, end - At));
    }

    // A keyword or name starting here, without moving.
    std::string_view PeekName() const {
        if (At >= Text.size() || !IsNameStart(Text[At]))
            return {};
        std::size_t end = At;
        while (end < Text.size() && IsNameChar(Text[end]))
            ++end;
        return Text.substr(At, end - At);
    }

    bool TakeKeyword(std::string_view keyword) {
        SkipBlanks();
        const std::string_view name = PeekName();
        if (!EqualNoCase(name, keyword))
            return false;
        At += name.size();
        return true;
    }

    // A keyword that may hold a hyphen ("uds-negative"), ended by no name character.
    bool TakeWord(std::string_view word) {
        SkipBlanks();
        const std::string_view rest = Text.substr(At);
        if (rest.size() < word.size() || !EqualNoCase(rest.substr(0, word.size()), word) ||
            (rest.size() > word.size() &&
             (IsNameChar(rest[word.size()]) || rest[word.size()] == '-')))
            return false;
        At += word.size();
        return true;
    }

    bool TakeChar(char c) {
        SkipBlanks();
        if (At < Text.size() && Text[At] == c) {
            ++At;
            return true;
        }
        return false;
    }

    int Add(TNode::EOp op, int left, int right) {
        Owner.Nodes.push_back({op, left, right});
        return static_cast<int>(Owner.Nodes.size()) - 1;
    }

    bool Expression() {
        if (!Term())
            return false;
        int left = static_cast<int>(Owner.Nodes.size()) - 1;
        while (TakeKeyword("or")) {
            if (!Term())
                return false;
            left = Add(TNode::EOp::Or, left, static_cast<int>(Owner.Nodes.size()) - 1);
        }
        return true;
    }

    bool Term() {
        if (!Factor())
            return false;
        int left = static_cast<int>(Owner.Nodes.size()) - 1;
        while (TakeKeyword("and")) {
            if (!Factor())
                return false;
            left = Add(TNode::EOp::And, left, static_cast<int>(Owner.Nodes.size()) - 1);
        }
        return true;
    }

    bool Factor() {
        SkipBlanks();
        if (At >= Text.size())
            return Fail("expected a condition: id, data, uds-negative or a signal");
        if (TakeChar('(')) {
            const std::size_t open = At - 1;
            if (!Expression())
                return false;
            if (!TakeChar(')')) {
                if (At >= Text.size())
                    return FailAt(open, "this \"(\" is not closed");
                return Fail("expected \")\", found \"" + Word() + "\"");
            }
            return true;
        }
        TCondition condition;
        if (TakeKeyword("id")) {
            if (!IdCondition(condition))
                return false;
        } else if (TakeKeyword("data")) {
            if (!DataCondition(condition))
                return false;
        } else if (TakeWord("uds-negative")) {
            UdsNegativeCondition(condition);
        } else if (TakeKeyword("rising")) {
            if (!EdgeCondition(condition, EKind::Rising))
                return false;
        } else if (TakeKeyword("falling")) {
            if (!EdgeCondition(condition, EKind::Falling))
                return false;
        } else if (!PeekName().empty()) {
            if (!SignalCondition(condition, true))
                return false;
        } else {
            return Fail("expected a condition: id, data, uds-negative or a signal, found \"" +
                        Word() + "\"");
        }
        Owner.Conditions.push_back(std::move(condition));
        Add(TNode::EOp::Condition, static_cast<int>(Owner.Conditions.size()) - 1, -1);
        return true;
    }

    bool IdCondition(TCondition& condition) {
        condition.Kind = EKind::Id;
        SkipBlanks();
        const std::size_t start = At;
        while (At < Text.size() && !IsBlank(Text[At]) && Text[At] != ')')
            ++At;
        if (At == start)
            return Fail("expected an identifier after \"id\", for example 123 or 123:7F0");
        const std::string_view terms = Text.substr(start, At - start);
        if (!condition.Ids.Parse(terms))
            return FailAt(start, condition.Ids.Error());
        if (condition.Ids.IsEmpty())
            return FailAt(start, "expected an identifier after \"id\", for example 123 or 123:7F0");
        return true;
    }

    bool DataCondition(TCondition& condition) {
        condition.Kind = EKind::Data;
        int bytes = 0;
        for (;;) {
            SkipBlanks();
            const std::size_t start = At;
            std::size_t end = At;
            while (end < Text.size() && (frame_text::HexDigitValue(Text[end]) >= 0 ||
                                         Text[end] == 'x' || Text[end] == 'X'))
                ++end;
            // A word that is not all digits and x (the next keyword) ends the bytes.
            if (end == start || (end < Text.size() && IsNameChar(Text[end])))
                break;
            if ((end - start) % 2 != 0)
                return FailAt(start, "each data byte needs two digits (x for any digit)");
            for (std::size_t i = start; i < end; i += 2) {
                if (bytes == 8)
                    return FailAt(i, "at most 8 data bytes");
                uint8_t high = 0, highMask = 0, low = 0, lowMask = 0;
                ReadNibble(Text[i], high, highMask);
                ReadNibble(Text[i + 1], low, lowMask);
                condition.Value[static_cast<std::size_t>(bytes)] =
                    static_cast<uint8_t>(high << 4 | low);
                condition.Mask[static_cast<std::size_t>(bytes)] =
                    static_cast<uint8_t>(highMask << 4 | lowMask);
                ++bytes;
                if (condition.Mask[static_cast<std::size_t>(bytes - 1)] != 0)
                    condition.BytesNeeded = bytes;
            }
            At = end;
        }
        if (bytes == 0)
            return Fail("expected data bytes after \"data\", for example xx 3F xx");
        return true;
    }

    // An optional negative response code after "uds-negative": two hexadecimal digits.
    void UdsNegativeCondition(TCondition& condition) {
        condition.Kind = EKind::UdsNegative;
        SkipBlanks();
        if (At + 2 > Text.size())
            return;
        const int high = frame_text::HexDigitValue(Text[At]);
        const int low = frame_text::HexDigitValue(Text[At + 1]);
        if (high < 0 || low < 0 || (At + 2 < Text.size() && IsNameChar(Text[At + 2])))
            return;
        condition.NegativeCode = high << 4 | low;
        At += 2;
    }

    bool EdgeCondition(TCondition& condition, EKind kind) {
        if (!TakeChar('('))
            return Fail("expected \"(\" after \"" +
                        std::string(kind == EKind::Rising ? "rising" : "falling") + "\"");
        SkipBlanks();
        if (PeekName().empty())
            return Fail("expected a signal name, found \"" + Word() + "\"");
        if (!SignalCondition(condition, false))
            return false;
        condition.Kind = kind;
        if (!TakeChar(')'))
            return Fail("expected \")\", found \"" + Word() + "\"");
        return true;
    }

    // A signal name and, unless `needsCompare` is false and none follows, a comparison.
    bool SignalCondition(TCondition& condition, bool needsCompare) {
        condition.Kind = EKind::Level;
        const std::size_t nameAt = At;
        const std::string_view name = PeekName();
        if (!Owner.Databases || Owner.Databases->Empty())
            return Fail("\"" + std::string(name) +
                        "\" is no keyword, and no DBC file is loaded "
                        "to name signals");
        std::string problem;
        if (!FindSignalByName(*Owner.Databases, name, condition.Signal, problem))
            return Fail(problem);
        At += name.size();
        SkipBlanks();
        const std::size_t compareAt = At;
        if (!TakeCompare(condition.Compare)) {
            if (needsCompare)
                return FailAt(compareAt, "expected a comparison (== != < <= > >=) after \"" +
                                             std::string(name) + "\"");
            condition.Compare = ECompare::NotEqual;
            condition.Operand = 0;
            return true;
        }
        const std::string op(Text.substr(compareAt, At - compareAt));
        SkipBlanks();
        if (At < Text.size() && Text[At] == '"')
            return ValueText(condition, nameAt);
        const char* first = Text.data() + At;
        const char* last = Text.data() + Text.size();
        double value = 0;
        const auto [ptr, ec] = std::from_chars(first, last, value);
        if (ec != std::errc() || !std::isfinite(value) || (ptr < last && IsNameChar(*ptr)))
            return Fail("expected a number or a value text after \"" + op + "\"");
        condition.Operand = value;
        At += static_cast<std::size_t>(ptr - first);
        return true;
    }

    // "Park": the physical value of the signal's raw value with this text.
    bool ValueText(TCondition& condition, std::size_t) {
        const std::size_t open = At;
        const std::size_t close = Text.find('"', open + 1);
        if (close == std::string_view::npos)
            return Fail("this text is not closed with \"");
        const std::string_view text = Text.substr(open + 1, close - open - 1);
        const dbc::TSignal& signal = condition.Signal.Get();
        for (const dbc::TValueText& entry : signal.ValueTexts) {
            if (entry.Text == text) {
                condition.Operand = static_cast<double>(entry.Raw) * signal.Factor + signal.Offset;
                At = close + 1;
                return true;
            }
        }
        return Fail(signal.Name + " has no value text \"" + std::string(text) + "\"");
    }

    bool TakeCompare(ECompare& compare) {
        const std::string_view rest = Text.substr(At);
        struct TOp {
            std::string_view Text;
            ECompare Compare;
        };
        static constexpr TOp Ops[] = {
            {"==", ECompare::Equal},        {"!=", ECompare::NotEqual}, {"<=", ECompare::LessEqual},
            {">=", ECompare::GreaterEqual}, {"<", ECompare::Less},      {">", ECompare::Greater},
            {"=", ECompare::Equal},
        };
        for (const TOp& op : Ops) {
            if (rest.substr(0, op.Text.size()) == op.Text) {
                compare = op.Compare;
                At += op.Text.size();
                return true;
            }
        }
        return false;
    }

    TTriggerExpression& Owner;
    std::string_view Text;
    std::size_t At = 0;
};

TTriggerExpression::TTriggerExpression() = default;
TTriggerExpression::~TTriggerExpression() = default;
TTriggerExpression::TTriggerExpression(TTriggerExpression&&) noexcept = default;
TTriggerExpression& TTriggerExpression::operator=(TTriggerExpression&&) noexcept = default;

bool TTriggerExpression::Parse(std::string_view text,
                               std::shared_ptr<const TSignalDatabases> databases) {
    Databases = std::move(databases);
    Conditions.clear();
    Nodes.clear();
    SignalMessages.clear();
    IsoTp.reset();
    ExpressionText.clear();
    TParser parser(*this, text);
    if (!parser.Run()) {
        ParseError = "column " + std::to_string(parser.ErrorColumn) + ": " + parser.Error;
        ParseErrorColumn = parser.ErrorColumn;
        Conditions.clear();
        Nodes.clear();
        return false;
    }
    ParseError.clear();
    ParseErrorColumn = 0;
    ExpressionText = std::string(text);
    for (std::size_t i = 0; i < Conditions.size(); ++i) {
        const TCondition& condition = Conditions[i];
        if (condition.Kind == EKind::UdsNegative && !IsoTp)
            IsoTp = std::make_unique<protocols::isotp::TReassembler>();
        if (condition.Kind == EKind::Id || condition.Kind == EKind::Data ||
            condition.Kind == EKind::UdsNegative)
            continue;
        auto group =
            std::find_if(SignalMessages.begin(), SignalMessages.end(), [&](const auto& entry) {
                return entry.first == condition.Signal.Message;
            });
        if (group == SignalMessages.end()) {
            SignalMessages.push_back({condition.Signal.Message, {}});
            group = SignalMessages.end() - 1;
        }
        group->second.push_back(static_cast<int>(i));
    }
    Decoded.resize(Databases ? Databases->MaxSignals() : 0);
    return true;
}

void TTriggerExpression::Reset() {
    for (TCondition& condition : Conditions) {
        condition.Level = false;
        condition.Known = false;
        condition.Now = false;
    }
    if (IsoTp)
        IsoTp->Clear();
}

bool TTriggerExpression::Holds(ECompare compare, double value, double operand) {
    // Physical values come from raw * factor + offset: equal within rounding counts as equal.
    const double tolerance = 1e-9 * std::max({1.0, std::abs(value), std::abs(operand)});
    const bool equal = std::abs(value - operand) <= tolerance;
    switch (compare) {
    case ECompare::Equal:
        return equal;
    case ECompare::NotEqual:
        return !equal;
    case ECompare::Less:
        return value < operand && !equal;
    case ECompare::LessEqual:
        return value < operand || equal;
    case ECompare::Greater:
        return value > operand && !equal;
    case ECompare::GreaterEqual:
        return value > operand || equal;
    }
    return false;
}

bool TTriggerExpression::Evaluate(const TCanFrame& frame) {
    if (Nodes.empty())
        return false;
    const int shown = frame.IsRequest ? 0 : frame_text::ShownBytes(frame);
    for (TCondition& condition : Conditions) {
        switch (condition.Kind) {
        case EKind::Id:
            condition.Now = condition.Ids.Matches(frame.Id, frame.IsStandard);
            break;
        case EKind::Data: {
            bool match = shown >= condition.BytesNeeded;
            for (int i = 0; match && i < condition.BytesNeeded; ++i) {
                const auto at = static_cast<std::size_t>(i);
                match = (frame.Data[at] & condition.Mask[at]) == condition.Value[at];
            }
            condition.Now = match;
            break;
        }
        case EKind::Level:
            condition.Now = condition.Level;
            break;
        case EKind::Rising:
        case EKind::Falling:
        case EKind::UdsNegative:
            condition.Now = false;
            break;
        }
    }
    if (!SignalMessages.empty()) {
        const dbc::TMessage* message = Databases->Find(frame.Id, !frame.IsStandard);
        for (const auto& [signalMessage, indexes] : SignalMessages) {
            if (signalMessage != message)
                continue;
            if (dbc::DecodeFrame(*message, frame, Decoded) < 0)
                break;
            for (const int index : indexes) {
                TCondition& condition = Conditions[static_cast<std::size_t>(index)];
                const dbc::TDecodedSignal& decoded =
                    Decoded[static_cast<std::size_t>(condition.Signal.Signal)];
                if (decoded.State != dbc::ESignalState::Present)
                    continue;
                const bool level = Holds(condition.Compare, decoded.Physical, condition.Operand);
                if (condition.Kind == EKind::Rising)
                    condition.Now = condition.Known && level && !condition.Level;
                else if (condition.Kind == EKind::Falling)
                    condition.Now = condition.Known && !level && condition.Level;
                else
                    condition.Now = level;
                condition.Level = level;
                condition.Known = true;
            }
            break;
        }
    }
    if (IsoTp)
        EvaluateProtocols(frame);
    return Value(static_cast<int>(Nodes.size()) - 1);
}

// Feeds the frame to the ISO-TP reassembler; a UDS negative answer it completes sets the
// uds-negative conditions whose code it carries.
void TTriggerExpression::EvaluateProtocols(const TCanFrame& frame) {
    Messages.clear();
    protocols::isotp::TFrame decoded;
    if (!IsoTp->Feed(frame, decoded, Messages))
        return;
    for (const protocols::TProtocolMessage& message : Messages) {
        if (message.Status != protocols::EMessageStatus::Complete || message.Data.empty() ||
            message.Data[0] != protocols::uds::NegativeResponse)
            continue;
        const int code = message.Data.size() >= 3 ? message.Data[2] : -1;
        for (TCondition& condition : Conditions)
            if (condition.Kind == EKind::UdsNegative &&
                (condition.NegativeCode < 0 || condition.NegativeCode == code))
                condition.Now = true;
    }
}

bool TTriggerExpression::Value(int node) const {
    const TNode& n = Nodes[static_cast<std::size_t>(node)];
    switch (n.Op) {
    case TNode::EOp::Condition:
        return Conditions[static_cast<std::size_t>(n.Left)].Now;
    case TNode::EOp::And:
        return Value(n.Left) && Value(n.Right);
    case TNode::EOp::Or:
        return Value(n.Left) || Value(n.Right);
    }
    return false;
}
