// pelmora-uds: asks one diagnostic question over ISO-TP through a Pelmora (or slcan) adapter
// and prints the answer decoded and raw: a UDS request to one ECU, or an OBD-II request to
// every ECU.

#include "core/frame_text.h"
#include "protocols/isotp.h"
#include "protocols/uds.h"
#include "tools/channel_options.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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

constexpr uint32_t FunctionalId = 0x7DF;
constexpr uint32_t PendingExtraMs = 5000;
constexpr uint8_t ResponsePending = 0x78;
constexpr int MaxWaitFrames = 20; // flow controls saying "wait" before the request fails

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

std::optional<uint32_t> ReadId(const std::string& text) {
    if (text.empty() || text.size() > 8)
        return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        const int digit = frame_text::HexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    if (value > 0x1FFFFFFF)
        return std::nullopt;
    return value;
}

bool ReadRequest(const std::string& text, TArguments& args, std::string& problem) {
    if (args.HasRequest) {
        problem = "give one request: REQUEST or --obd REQUEST";
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!frame_text::ReadDataBytes(text, bytes) || bytes.empty() || bytes.size() > 4095) {
        problem = "the request needs 1 to 4095 bytes in hex, for example 22F190: " + text;
        return false;
    }
    args.Request = std::move(bytes);
    args.HasRequest = true;
    return true;
}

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
            if (auto id = ReadId(v)) {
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
    if (args.Obd && args.Request.size() > 7) {
        problem = "--obd takes a request of at most 7 bytes (a single frame)";
        return false;
    }
    return true;
}

bool IsStandardId(uint32_t id) {
    return id <= 0x7FF;
}

// The answer identifier that goes with a request identifier.
uint32_t DefaultRx(uint32_t tx) {
    if (IsStandardId(tx))
        return tx + 8;
    // 18DA tt ss: the answer goes from tt to ss.
    return (tx & 0xFFFF0000u) | ((tx & 0xFF) << 8) | ((tx >> 8) & 0xFF);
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
    std::optional<TCanFrame> Pop(std::chrono::steady_clock::time_point deadline) {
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

std::string IdText(uint32_t id) {
    return frame_text::IdText(id, IsStandardId(id));
}

std::string BytesText(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char pair[2];
        frame_text::WriteHexByte(pair, bytes[i]);
        if (i > 0)
            text += ' ';
        text.append(pair, 2);
    }
    return text;
}

using Clock = std::chrono::steady_clock;

class TRequester {
public:
    TRequester(TChannelSession& session, TFrameQueue& frames, const TArguments& args)
        : Session(session), Frames(frames), Args(args) {}

    // Sends the request; false with the reason printed when it could not go out whole.
    bool Send() {
        const std::vector<TCanFrame> frames =
            protocols::isotp::Segment(Tx(), TxStandard(), Args.Request);
        if (!SendOne(frames[0]))
            return false;
        std::size_t next = 1;
        int waits = 0;
        while (next < frames.size()) {
            const auto flow = WaitForFlowControl();
            if (!flow) {
                cli::PrintFailure("no flow control from " + IdText(Rx()) + " within " +
                                  std::to_string(Args.TimeoutMs) + " ms");
                return false;
            }
            if (flow->FlowStatus == 1) { // wait
                if (++waits > MaxWaitFrames) {
                    cli::PrintFailure(IdText(Rx()) + " asked to wait " +
                                      std::to_string(MaxWaitFrames) + " times: request given up");
                    return false;
                }
                continue;
            }
            if (flow->FlowStatus != 0) {
                cli::PrintFailure(IdText(Rx()) + " refused the request: overflow (" +
                                  std::to_string(Args.Request.size()) + " bytes too long)");
                return false;
            }
            const auto gap = std::chrono::microseconds(
                protocols::isotp::SeparationTimeMicros(flow->SeparationTime));
            for (int inBlock = 0; next < frames.size(); ++inBlock) {
                if (flow->BlockSize != 0 && inBlock == flow->BlockSize)
                    break;
                if (inBlock > 0)
                    std::this_thread::sleep_for(gap);
                if (!SendOne(frames[next++]))
                    return false;
            }
        }
        return true;
    }

    // Collects the answers: the first complete one for a physical request, every one within
    // the time-out for a functional one.
    std::vector<protocols::TProtocolMessage> Answers() {
        protocols::isotp::TSettings settings = protocols::isotp::TSettings::Defaults();
        if (!Args.Obd)
            settings.Pairs = {{Tx(), Rx(), TxStandard()}};
        settings.TimeoutMs = Args.TimeoutMs;
        protocols::isotp::TReassembler reassembler(settings);
        std::vector<protocols::TProtocolMessage> answers;
        auto deadline = Clock::now() + std::chrono::milliseconds(Args.TimeoutMs);
        std::vector<protocols::TProtocolMessage> messages;
        while (auto frame = Frames.Pop(deadline)) {
            if (!IsAnswer(*frame))
                continue;
            protocols::isotp::TFrame decoded;
            messages.clear();
            reassembler.Feed(*frame, decoded, messages);
            if (decoded.Kind == protocols::isotp::EFrameKind::First) {
                SendOne(protocols::isotp::FlowControlFrame(RequestIdFor(frame->Id), TxStandard(), 0,
                                                           0));
                deadline =
                    std::max(deadline, Clock::now() + std::chrono::milliseconds(Args.TimeoutMs));
            } else if (decoded.Kind == protocols::isotp::EFrameKind::Consecutive) {
                deadline =
                    std::max(deadline, Clock::now() + std::chrono::milliseconds(Args.TimeoutMs));
            }
            for (protocols::TProtocolMessage& m : messages) {
                if (m.Status != protocols::EMessageStatus::Complete) {
                    std::fprintf(stderr, "pelmora-uds: %s: the answer broke off: %s\n",
                                 IdText(m.Id).c_str(), m.Problem.c_str());
                    continue;
                }
                if (m.Data.size() == 3 && m.Data[0] == protocols::uds::NegativeResponse &&
                    m.Data[2] == ResponsePending) {
                    std::fprintf(stderr, "pelmora-uds: %s: response pending\n",
                                 IdText(m.Id).c_str());
                    deadline = Clock::now() + std::chrono::milliseconds(PendingExtraMs);
                    continue;
                }
                answers.push_back(std::move(m));
                if (!Args.Obd)
                    return answers;
            }
        }
        return answers;
    }

private:
    uint32_t Tx() const { return Args.Obd ? FunctionalId : Args.Tx.value_or(0x7E0); }
    bool TxStandard() const { return IsStandardId(Tx()); }
    uint32_t Rx() const { return Args.Rx.value_or(DefaultRx(Tx())); }

    bool IsAnswer(const TCanFrame& frame) const {
        if (frame.IsRequest || frame.IsStandard != TxStandard())
            return false;
        if (!Args.Obd)
            return frame.Id == Rx();
        return frame.Id >= 0x7E8 && frame.Id <= 0x7EF;
    }
    // Where the flow control for an answer from `answerId` goes.
    uint32_t RequestIdFor(uint32_t answerId) const { return Args.Obd ? answerId - 8 : Tx(); }

    std::optional<protocols::isotp::TFrame> WaitForFlowControl() {
        const auto deadline = Clock::now() + std::chrono::milliseconds(Args.TimeoutMs);
        while (auto frame = Frames.Pop(deadline)) {
            if (frame->Id != Rx() || frame->IsStandard != TxStandard() || frame->IsRequest)
                continue;
            const protocols::isotp::TFrame f =
                protocols::isotp::DecodeFrame(frame->Data.data(), std::clamp(frame->Dlc, 0, 8), 0);
            if (f.Kind == protocols::isotp::EFrameKind::FlowControl)
                return f;
        }
        return std::nullopt;
    }

    bool SendOne(TCanFrame frame) {
        // The send lane may be full for a moment; the frame waits its turn.
        const auto deadline = Clock::now() + std::chrono::milliseconds(Args.TimeoutMs);
        while (!Session.SendFrame(frame, TFrameFormat::FromFrame)) {
            if (Session.LinkState().Lost || Clock::now() >= deadline) {
                cli::PrintFailure("the request could not be sent: the adapter took no frame");
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    TChannelSession& Session;
    TFrameQueue& Frames;
    const TArguments& Args;
};

void PrintAnswer(const protocols::TProtocolMessage& m) {
    const protocols::uds::TDecode d = protocols::uds::Decode(m.Data.data(), m.Data.size());
    std::printf("%s %s\n%s %s\n", IdText(m.Id).c_str(), d.Text.c_str(), IdText(m.Id).c_str(),
                BytesText(m.Data).c_str());
}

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
    session->SetOnReceived([&frames](const TCanFrame& frame) { frames.Push(frame); });
    if (!session->Open()) {
        cli::PrintFailure(session->LastError());
        return 1;
    }

    TRequester requester(*session, frames, args);
    std::vector<protocols::TProtocolMessage> answers;
    const bool sent = requester.Send();
    if (sent)
        answers = requester.Answers();
    session->Close();
    if (!sent)
        return 1;
    if (answers.empty()) {
        const std::string from = args.Obd
                                     ? std::string("7E8..7EF")
                                     : IdText(args.Rx.value_or(DefaultRx(args.Tx.value_or(0x7E0))));
        cli::PrintFailure("no answer from " + from + " within " + std::to_string(args.TimeoutMs) +
                          " ms");
        return 1;
    }
    bool positive = false;
    for (const protocols::TProtocolMessage& m : answers) {
        PrintAnswer(m);
        positive = positive || (!m.Data.empty() && m.Data[0] != protocols::uds::NegativeResponse);
    }
    return positive ? 0 : 1;
}
