// pelmora-uds: asks one diagnostic question over ISO-TP through a Pelmora (or slcan) adapter
// and prints the answer decoded and raw: a UDS request to one ECU, or an OBD-II request to
// every ECU.

#include "core/frame_text.h"
#include "protocols/diagnostic_request.h"
#include "tools/channel_options.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::string UsageText =
    std::string(
        "Usage: pelmora-uds --port NAME [--tx ID] [--rx ID] [--timeout MS] [--rate BITS]\n"
        "                   [--adapter pelmora|slcan] [--serial-rate BAUD] REQUEST\n"
        "       pelmora-uds --port NAME --obd REQUEST [--timeout MS] [--rate BITS]\n"
        "\n"
        "Sends one diagnostic request over ISO-TP through the Pelmora (or slcan) CAN adapter on\n"
        "the COM port NAME and prints each answer: the identifier it came from and its decode on\n"
        "one line, its bytes on the next. REQUEST is the request's bytes in hex (\"22F190\",\n"
        "\"22 F1 90\"). A long request waits for the ECU's flow control and keeps its block size\n"
        "and separation time; a long answer gets the tester's flow control (continue, no\n"
        "blocks, no waiting).\n"
        "\n") +
    cli::ChannelUsageLines +
    std::string(
        "                    --mode changes no request: its identifier gives its format\n"
        "  --tx ID           identifier of the request in hex (default 7E0; above 7FF: 29 bits)\n"
        "  --rx ID           identifier of the answer (default: 7E8 for 7E0, the tester's\n"
        "                    address swapped in for 18DAttss)\n"
        "  --obd REQUEST     an OBD-II request (\"010C\") sent functionally to 7DF; every ECU's\n"
        "                    answer (7E8..7EF) within the time-out is printed\n"
        "  --timeout MS      how long to wait for an answer and for each flow control (default\n"
        "                    1000); \"response pending\" (7F xx 78) waits 5000 ms more\n"
        "  --help            this text\n"
        "  --version         the program's version\n"
        "\n"
        "Exit status: 0 on a positive answer, 1 on a negative answer, no answer, or a channel\n"
        "that could not be opened, 2 on bad usage.\n");

// Tx and Rx are optional so that a missing --tx or --rx can be told from a given one: main needs
// that to fill in defaults, and ParseArguments to refuse them beside --obd.
struct TArguments {
    cli::TChannelOptions Channel;
    std::optional<uint32_t> Tx;
    std::optional<uint32_t> Rx;
    bool Obd = false;
    std::vector<uint8_t> Request;
    bool HasRequest = false;
    uint32_t TimeoutMs = 1000;
};

enum TUdsOption : int { OptTx = cli::OptFirstToolOption, OptRx, OptObd, OptTimeout };

const std::vector<::option> LongOptions = cli::LongOptionsWithChannel({
    {"tx", required_argument, nullptr, OptTx},
    {"rx", required_argument, nullptr, OptRx},
    {"obd", required_argument, nullptr, OptObd},
    {"timeout", required_argument, nullptr, OptTimeout},
});

// Takes the one request of a run, from --obd or from a plain argument. A second one from either
// place is refused, so 22 F1 90 typed without quotes fails at F1: 22 is already the request. The
// bytes go into a local vector first, so refused text leaves args as it was.
bool ReadRequest(const std::string& text, TArguments& args, std::string& problem) {
    if (args.HasRequest) {
        problem = "give one request: REQUEST or --obd REQUEST";
        return false;
    }
    std::vector<uint8_t> bytes;
    // 4095 is the largest length that fits the 12-bit length field of an ISO-TP first frame.
    if (!frame_text::ReadDataBytes(text, bytes) || bytes.empty() || bytes.size() > 4095) {
        problem = "the request needs 1 to 4095 bytes in hex, for example 22F190: " + text;
        return false;
    }
    args.Request = std::move(bytes);
    args.HasRequest = true;
    return true;
}

// Stops at the first fault in the order of the command line, even next to --help. Tests that
// involve more than one option come after the loop, so the options may stand in either order.
bool ParseArguments(int argc, char** argv, TArguments& args, std::string& problem) {
    cli::TOptionReader reader(argc, argv, "h", LongOptions.data(), cli::TOperands::Returned);
    for (int c; (c = reader.Next()) != cli::TOptionReader::End;) {
        const std::string v = reader.Value() != nullptr ? reader.Value() : "";
        switch (cli::TakeChannelOption(c, reader.Value(), args.Channel, problem)) {
        case cli::TTaken::Yes:
            continue;
        case cli::TTaken::Refused:
            return false;
        case cli::TTaken::No:
            break;
        }
        switch (c) {
        case OptTx:
        case OptRx:
            if (auto id = protocols::ReadDiagnosticId(v)) {
                (c == OptTx ? args.Tx : args.Rx) = *id;
            } else {
                problem = std::string(c == OptTx ? "--tx" : "--rx") +
                          " needs an identifier in hex up to 1FFFFFFF, for example 7E0";
                return false;
            }
            break;
        case OptObd:
            args.Obd = true;
            if (!ReadRequest(v, args, problem))
                return false;
            break;
        case OptTimeout:
            if (auto ms = cli::ParseWholeNumber(v.c_str(), 1, 600000)) {
                args.TimeoutMs = static_cast<uint32_t>(*ms);
            } else {
                problem = "--timeout needs milliseconds from 1 to 600000";
                return false;
            }
            break;
        case cli::TOptionReader::Operand:
            if (!ReadRequest(v, args, problem))
                return false;
            break;
        case cli::TOptionReader::Missing:
            problem = reader.OptionName() + " needs a value";
            return false;
        default:
            problem = "unknown argument " + reader.Argument();
            return false;
        }
    }
    // Neither text needs a port or a request, so the checks below are left out.
    if (args.Channel.Help || args.Channel.Version)
        return true;
    if (!args.Channel.HasPort) {
        problem = "--port is required";
        return false;
    }
    if (!args.HasRequest) {
        problem = "REQUEST is required (the request's bytes in hex, for example 22F190)";
        return false;
    }
    if (args.Obd && (args.Tx || args.Rx)) {
        problem = "--obd sends to 7DF and hears 7E8..7EF: without --tx and --rx";
        return false;
    }
    // A classic CAN frame has 8 bytes and a single frame spends the first on its length, which
    // leaves 7. A longer request would need flow control, and that cannot work when every ECU is
    // addressed at once.
    if (args.Obd && args.Request.size() > 7) {
        problem = "--obd takes a request of at most 7 bytes (a single frame)";
        return false;
    }
    return true;
}

// The frames the reader thread hands over.
class TFrameQueue {
public:
    void Push(const TCanFrame& frame) {
        std::lock_guard lock(Lock);
        Frames.push_back(frame);
        Changed.notify_all();
    }
    // The next frame, waiting until `deadline` at most.
    std::optional<TCanFrame> Pop(protocols::DiagnosticClock::time_point deadline) {
        // The predicate is tested under the lock around each wait, so a spurious wake-up goes back
        // to waiting, and a frame already queued is returned even when deadline has passed. An
        // empty result means the time ran out with nothing queued.
        std::unique_lock lock(Lock);
        if (!Changed.wait_until(lock, deadline, [this] { return !Frames.empty(); }))
            return std::nullopt;
        TCanFrame f = Frames.front();
        Frames.pop_front();
        return f;
    }

private:
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<TCanFrame> Frames;
};

// The tool's channel: its session sends, its reader thread's frames come through the queue.
class TToolChannel : public protocols::IDiagnosticChannel {
public:
    TToolChannel(TChannelSession& session, TFrameQueue& frames)
        : Session(session), Frames(frames) {}
    bool Send(const TCanFrame& frame) override {
        // SendFrame gets a copy of its own, so the caller's const frame stays as it is whatever
        // the session does with its argument.
        TCanFrame copy = frame;
        return Session.SendFrame(copy, TFrameFormat::FromFrame);
    }
    std::optional<TCanFrame> Receive(protocols::DiagnosticClock::time_point deadline) override {
        return Frames.Pop(deadline);
    }
    bool Lost() const override { return Session.LinkState().Lost; }

private:
    // Both are borrowed: main creates the session and the queue before this object, and they have
    // to outlive it.
    TChannelSession& Session;
    TFrameQueue& Frames;
};

} // namespace

int main(int argc, char** argv) {
    TArguments args;
    std::string problem;
    const bool parsed = ParseArguments(argc, argv, args, problem);
    std::unique_ptr<TChannelSession> session;
    if (auto exit =
            cli::StartChannelTool("pelmora-uds", parsed, problem, UsageText, args.Channel, session))
        return *exit;

    TFrameQueue frames;
    // Set before Open, so frames are queued from the first one the reader thread delivers, and an
    // early answer waits in the queue until Pop asks for it.
    session->SetOnReceived([&frames](const TCanFrame& frame) { frames.Push(frame); });
    if (!session->Open()) {
        cli::PrintFailure(session->LastError());
        return 1;
    }

    protocols::TDiagnosticRequest request;
    // Tx has to be settled before Rx, whose default is worked out from it. By the usage text, a
    // run without options uses 7E0 and 7E8, and --tx 18DA10F1 expects 18DAF110, the two address
    // bytes swapped. With --obd, args.Rx is empty, as ParseArguments has checked.
    request.Tx = args.Obd ? protocols::TDiagnosticRequest::FunctionalId : args.Tx.value_or(0x7E0);
    request.Rx = args.Rx.value_or(protocols::DefaultAnswerId(request.Tx));
    request.Bytes = args.Request;
    request.TimeoutMs = args.TimeoutMs;
    TToolChannel channel(*session, frames);
    // Runs the whole exchange on this thread, sending and waiting through channel. Its notes go to
    // stderr, which keeps stdout to the answers alone for a script that reads them.
    const protocols::TDiagnosticOutcome outcome =
        protocols::AskDiagnostic(channel, request, [](const std::string& note) {
            std::fprintf(stderr, "pelmora-uds: %s\n", note.c_str());
        });
    session->Close();
    // A request that was not sent has its reason in Failure; one that was sent but not answered
    // gets a text made from the request. Both end with 1.
    if (!outcome.Sent) {
        cli::PrintFailure(outcome.Failure);
        return 1;
    }
    if (outcome.Answers.empty()) {
        cli::PrintFailure(protocols::NoAnswerText(request));
        return 1;
    }
    // One positive answer is enough for status 0: with --obd, a positive one from 7E8 and a
    // negative one from 7E9 give 0, and 1 is left for a run in which each answer was negative.
    bool positive = false;
    for (const protocols::TProtocolMessage& m : outcome.Answers) {
        std::fputs(protocols::AnswerText(m).c_str(), stdout);
        positive = positive || protocols::IsPositiveAnswer(m);
    }
    return positive ? 0 : 1;
}
