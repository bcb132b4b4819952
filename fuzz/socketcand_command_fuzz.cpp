// The socketcand server's command reader fed any bytes a client could send, in two pieces
// split where the first byte says. Whatever it reads must be the same as from the bytes
// whole; every frame it accepts must fit its format and read back the same from the command
// text the server's rules give it; every answer built from it must be one message. The same
// bytes go to the parsers of --listen and --allow.
#include "core/frame_text.h"
#include "gateway/net_address.h"
#include "gateway/socketcand_protocol.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using socketcand::TCommand;
using TKind = TCommand::TKind;

void Check(bool ok, const char* what, const std::string& input) {
    if (ok)
        return;
    std::fprintf(stderr, "socketcand command: %s\ninput: \"%s\"\n", what, input.c_str());
    std::abort();
}

// One message: one < at the start, one > at the end (before the separator).
bool IsOneMessage(const std::string& text) {
    const std::string body = text.substr(0, text.size() - socketcand::Separator.size());
    return !body.empty() && body.front() == '<' && body.back() == '>' &&
           std::count(body.begin(), body.end(), '<') == 1 &&
           std::count(body.begin(), body.end(), '>') == 1;
}

bool SameFrame(const TCanFrame& a, const TCanFrame& b) {
    if (a.Id != b.Id || a.IsStandard != b.IsStandard || a.IsRequest != b.IsRequest ||
        a.Dlc != b.Dlc)
        return false;
    return a.IsRequest || std::equal(a.Data.begin(), a.Data.begin() + a.Dlc, b.Data.begin());
}

// "send ID DLC DATA..." as a client writes the frame: 8 digits for a 29-bit identifier.
std::string SendText(const TCanFrame& frame) {
    char id[16];
    std::snprintf(id, sizeof id, frame.IsStandard ? "%X" : "%08X", frame.Id);
    std::string text = std::string("send ") + id + " " + std::to_string(frame.Dlc);
    if (frame.IsRequest)
        return text + " R";
    for (int i = 0; i < frame.Dlc; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, " %x", frame.Data[i]);
        text += byte;
    }
    return text;
}

void CheckCommand(const TCommand& command, const std::string& input) {
    std::string answer;
    socketcand::AppendError(command.Problem + command.Word, answer);
    Check(IsOneMessage(answer), "an error answer is not one message", input);
    switch (command.Kind) {
    case TKind::Invalid:
        Check(!command.Problem.empty(), "an invalid command without its problem", input);
        return;
    case TKind::Open:
        Check(!command.Bus.empty() && command.Bus.size() <= socketcand::MaxBusNameLength,
              "a bus name of a wrong length", input);
        return;
    case TKind::Add:
        Check(command.IntervalUs >= 1000, "an interval below 1 ms", input);
        [[fallthrough]];
    case TKind::Send:
    case TKind::Update: {
        const TCanFrame& frame = command.Frame;
        Check(IdFitsFormat(frame.Id, frame.IsStandard), "an identifier beyond its format", input);
        Check(frame.Dlc >= 0 && frame.Dlc <= 8, "a length code beyond 8", input);
        const TCommand again = socketcand::ParseCommand(SendText(frame));
        Check(again.Kind == TKind::Send && SameFrame(again.Frame, frame),
              "the frame reads back differently", input);
        std::string text;
        socketcand::AppendFrame(frame, {1, 2}, text);
        Check(IsOneMessage(text), "a frame is not one message", input);
        return;
    }
    case TKind::Delete:
        Check(IdFitsFormat(command.Frame.Id, command.Frame.IsStandard),
              "an identifier beyond its format", input);
        return;
    default:
        return;
    }
}

void CheckAddresses(const std::string& input) {
    if (auto endpoint = net::ParseEndpoint(input)) {
        auto again = net::ParseEndpoint(net::EndpointText(*endpoint));
        Check(again && again->Address == endpoint->Address && again->Port == endpoint->Port,
              "an endpoint reads back differently", input);
    }
    if (auto network = net::ParseNetwork(input)) {
        Check(network->PrefixBits <= 32, "a prefix beyond 32 bits", input);
        Check(network->Contains(network->Address), "a network without its own address", input);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<TCommand> whole;
    socketcand::TCommandReader wholeReader;
    wholeReader.Push(input, whole);

    const std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
    std::vector<TCommand> pieces;
    socketcand::TCommandReader pieceReader;
    pieceReader.Push(input.substr(0, split), pieces);
    pieceReader.Push(input.substr(split), pieces);

    Check(whole.size() == pieces.size(), "pieces give another number of commands", input);
    for (std::size_t i = 0; i < whole.size(); ++i) {
        Check(whole[i].Kind == pieces[i].Kind && whole[i].Problem == pieces[i].Problem,
              "pieces give another command", input);
        CheckCommand(whole[i], input);
    }
    CheckAddresses(input);
    return 0;
}
