// The slcan gateway's command path fed any bytes: the command reader, the parser and the
// bridge's answers, on a channel that is never opened (no adapter).
//
// Invariants: the reader gives the same commands however the bytes are split; no command
// comes without a line end; every frame it accepts is within its format and comes back
// the same through the line the gateway writes for it; the bridge answers every command
// exactly once, with CR or BEL at the end.
#include "gateway/slcan_bridge.h"
#include "link/slcan_protocol.h"
#include "session/channel_session.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Check(bool ok, const char* what) {
    if (ok)
        return;
    std::fprintf(stderr, "slcan commands: %s\n", what);
    std::abort();
}

bool SameFrame(const TCanFrame& a, const TCanFrame& b) {
    if (a.Id != b.Id || a.Dlc != b.Dlc || a.IsStandard != b.IsStandard ||
        a.IsRequest != b.IsRequest)
        return false;
    for (int i = 0; !a.IsRequest && i < a.Dlc; ++i)
        if (a.Data[i] != b.Data[i])
            return false;
    return true;
}

void CheckFrame(const slcan::TCommand& command) {
    const TCanFrame& frame = command.Frame;
    Check(frame.Dlc >= 0 && frame.Dlc <= 8, "length code beyond 8");
    Check(IdFitsFormat(frame.Id, frame.IsStandard), "identifier beyond its format");
    std::string line;
    slcan::AppendFrameLine(frame, false, 0, line);
    Check(!line.empty() && line.back() == '\r', "frame line without CR");
    line.pop_back();
    const slcan::TCommand again = slcan::ParseCommand(line);
    Check(again.Kind == slcan::TCommand::TKind::SendFrame, "own frame line not taken back");
    Check(SameFrame(frame, again.Frame), "frame changed through its own line");
}

// A bridge on a channel that never opens: the port name can never resolve, so O and L fail
// at once.
struct TGateway {
    TGateway() { Manager.PortName = "no/such/port"; }

    TChannelSession Manager{std::make_unique<TPelmoraManager>(false)};
    TSlcanBridge Bridge{Manager, {}};

    // The log of the failed openings, which nobody reads here.
    void DropLog() {
        while (!Manager.Logger().IsEmpty())
            Manager.Logger().PopFirst();
    }
};

TGateway& Gateway() {
    static TGateway gateway;
    return gateway;
}

std::size_t AnswerCount(const std::string& output) {
    std::size_t count = 0;
    for (char c : output)
        count += c == '\r' || c == '\a' ? 1 : 0;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using TKind = slcan::TCommand::TKind;
    // The first byte chooses where the stream is split for the second reader.
    const std::size_t step = size > 0 ? 1 + data[0] % 32 : 1;

    slcan::TCommandReader whole;
    std::vector<slcan::TCommand> commands;
    whole.Push(data, size, commands);

    slcan::TCommandReader pieces;
    std::vector<slcan::TCommand> split;
    for (std::size_t at = 0; at < size; at += step)
        pieces.Push(data + at, std::min(step, size - at), split);
    Check(split.size() == commands.size(), "split input gave another number of commands");

    std::size_t ends = 0;
    for (std::size_t i = 0; i < size; ++i)
        ends += data[i] == '\r' || data[i] == '\n' ? 1 : 0;
    Check(commands.size() <= ends, "a command without a line end");

    for (std::size_t i = 0; i < commands.size(); ++i) {
        Check(split[i].Kind == commands[i].Kind, "split input gave another command");
        if (commands[i].Kind == TKind::SendFrame) {
            Check(SameFrame(split[i].Frame, commands[i].Frame), "split input gave another frame");
            CheckFrame(commands[i]);
        }
    }

    // The bridge: one answer per command. A CR first ends what the last input left open.
    TGateway& gateway = Gateway();
    TSlcanBridge& bridge = gateway.Bridge;
    std::string output;
    bridge.HostInput(reinterpret_cast<const uint8_t*>("\r"), 1);
    bridge.TakeOutput(output, 0);
    bridge.OutputWritten();
    bridge.HostInput(data, size);
    bridge.TakeOutput(output, 0);
    bridge.OutputWritten();
    gateway.DropLog();
    Check(AnswerCount(output) == commands.size(), "not one answer per command");
    Check(output.empty() || output.back() == '\r' || output.back() == '\a',
          "answer without its end");
    return 0;
}
