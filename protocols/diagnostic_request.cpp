#include "protocols/diagnostic_request.h"

#include "core/frame_text.h"
#include "protocols/isotp.h"
#include "protocols/uds.h"

#include <algorithm>
#include <thread>

namespace protocols {

namespace {

constexpr uint32_t PendingExtraMs = 5000;
constexpr uint8_t ResponsePending = 0x78;
constexpr int MaxWaitFrames = 20; // flow controls saying "wait" before the request fails

bool IsStandardId(uint32_t id) {
    return id <= 0x7FF;
}

class TRequester {
public:
    TRequester(IDiagnosticChannel& channel, const TDiagnosticRequest& request,
               const std::function<void(const std::string&)>& note)
        : Channel(channel), Request(request), Note(note) {}

    // Sends the request; false with Failure set when it could not go out whole.
    bool Send() {
        const std::vector<TCanFrame> frames = isotp::Segment(Tx(), TxStandard(), Request.Bytes);
        if (!SendOne(frames[0]))
            return false;
        std::size_t next = 1;
        int waits = 0;
        while (next < frames.size()) {
            const auto flow = WaitForFlowControl();
            if (!flow) {
                Failure = "no flow control from " + DiagnosticIdText(Rx()) + " within " +
                          std::to_string(Request.TimeoutMs) + " ms";
                return false;
            }
            if (flow->FlowStatus == 1) { // wait
                if (++waits > MaxWaitFrames) {
                    Failure = DiagnosticIdText(Rx()) + " asked to wait " +
                              std::to_string(MaxWaitFrames) + " times: request given up";
                    return false;
                }
                continue;
            }
            if (flow->FlowStatus != 0) {
                Failure = DiagnosticIdText(Rx()) + " refused the request: overflow (" +
                          std::to_string(Request.Bytes.size()) + " bytes too long)";
                return false;
            }
            const auto gap =
                std::chrono::microseconds(isotp::SeparationTimeMicros(flow->SeparationTime));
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
    std::vector<TProtocolMessage> Answers() {
        isotp::TSettings settings = isotp::TSettings::Defaults();
        if (!Request.IsFunctional())
            settings.Pairs = {{Tx(), Rx(), TxStandard()}};
        settings.TimeoutMs = Request.TimeoutMs;
        isotp::TReassembler reassembler(settings);
        std::vector<TProtocolMessage> answers;
        const auto timeout = std::chrono::milliseconds(Request.TimeoutMs);
        auto deadline = DiagnosticClock::now() + timeout;
        std::vector<TProtocolMessage> messages;
        while (auto frame = Channel.Receive(deadline)) {
            if (!IsAnswer(*frame))
                continue;
            isotp::TFrame decoded;
            messages.clear();
            reassembler.Feed(*frame, decoded, messages);
            if (decoded.Kind == isotp::EFrameKind::First) {
                if (!SendOne(isotp::FlowControlFrame(RequestIdFor(frame->Id), TxStandard(), 0, 0)))
                    Tell(Failure);
                deadline = std::max(deadline, DiagnosticClock::now() + timeout);
            } else if (decoded.Kind == isotp::EFrameKind::Consecutive) {
                deadline = std::max(deadline, DiagnosticClock::now() + timeout);
            }
            for (TProtocolMessage& m : messages) {
                if (m.Status != EMessageStatus::Complete) {
                    Tell(DiagnosticIdText(m.Id) + ": the answer broke off: " + m.Problem);
                    continue;
                }
                if (m.Data.size() == 3 && m.Data[0] == uds::NegativeResponse &&
                    m.Data[2] == ResponsePending) {
                    Tell(DiagnosticIdText(m.Id) + ": response pending");
                    deadline = DiagnosticClock::now() + std::chrono::milliseconds(PendingExtraMs);
                    continue;
                }
                answers.push_back(std::move(m));
                if (!Request.IsFunctional())
                    return answers;
            }
        }
        return answers;
    }

    std::string Failure;

private:
    uint32_t Tx() const { return Request.Tx; }
    bool TxStandard() const { return IsStandardId(Tx()); }
    uint32_t Rx() const { return Request.Rx; }

    void Tell(const std::string& text) const {
        if (Note)
            Note(text);
    }

    bool IsAnswer(const TCanFrame& frame) const {
        if (frame.IsRequest || frame.IsStandard != TxStandard())
            return false;
        if (!Request.IsFunctional())
            return frame.Id == Rx();
        return frame.Id >= 0x7E8 && frame.Id <= 0x7EF;
    }
    // Where the flow control for an answer from `answerId` goes.
    uint32_t RequestIdFor(uint32_t answerId) const {
        return Request.IsFunctional() ? answerId - 8 : Tx();
    }

    std::optional<isotp::TFrame> WaitForFlowControl() {
        const auto deadline = DiagnosticClock::now() + std::chrono::milliseconds(Request.TimeoutMs);
        while (auto frame = Channel.Receive(deadline)) {
            if (frame->Id != Rx() || frame->IsStandard != TxStandard() || frame->IsRequest)
                continue;
            const isotp::TFrame f =
                isotp::DecodeFrame(frame->Data.data(), std::clamp(frame->Dlc, 0, 8), 0);
            if (f.Kind == isotp::EFrameKind::FlowControl)
                return f;
        }
        return std::nullopt;
    }

    bool SendOne(const TCanFrame& frame) {
        // The send lane may be full for a moment; the frame waits its turn.
        const auto deadline = DiagnosticClock::now() + std::chrono::milliseconds(Request.TimeoutMs);
        while (!Channel.Send(frame)) {
            if (Channel.Lost() || DiagnosticClock::now() >= deadline) {
                Failure = "the request could not be sent: the adapter took no frame";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    IDiagnosticChannel& Channel;
    const TDiagnosticRequest& Request;
    const std::function<void(const std::string&)>& Note;
};

} // namespace

uint32_t DefaultAnswerId(uint32_t tx) {
    if (IsStandardId(tx))
        return tx + 8;
    // 18DA tt ss: the answer goes from tt to ss.
    return (tx & 0xFFFF0000u) | ((tx & 0xFF) << 8) | ((tx >> 8) & 0xFF);
}

std::string DiagnosticIdText(uint32_t id) {
    return frame_text::IdText(id, IsStandardId(id));
}

TDiagnosticOutcome AskDiagnostic(IDiagnosticChannel& channel, const TDiagnosticRequest& request,
                                 const std::function<void(const std::string&)>& note) {
    TDiagnosticOutcome outcome;
    TRequester requester(channel, request, note);
    outcome.Sent = requester.Send();
    if (outcome.Sent)
        outcome.Answers = requester.Answers();
    else
        outcome.Failure = requester.Failure;
    return outcome;
}

std::string NoAnswerText(const TDiagnosticRequest& request) {
    const std::string from =
        request.IsFunctional() ? std::string("7E8..7EF") : DiagnosticIdText(request.Rx);
    return "no answer from " + from + " within " + std::to_string(request.TimeoutMs) + " ms";
}

std::optional<uint32_t> ReadDiagnosticId(std::string_view text) {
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

std::string AnswerText(const TProtocolMessage& answer) {
    const std::string id = DiagnosticIdText(answer.Id);
    std::string bytes;
    for (std::size_t i = 0; i < answer.Data.size(); ++i) {
        char pair[2];
        frame_text::WriteHexByte(pair, answer.Data[i]);
        if (i > 0)
            bytes += ' ';
        bytes.append(pair, 2);
    }
    return id + " " + uds::Decode(answer.Data.data(), answer.Data.size()).Text + "\n" + id + " " +
           bytes + "\n";
}

bool IsPositiveAnswer(const TProtocolMessage& answer) {
    return !answer.Data.empty() && answer.Data[0] != uds::NegativeResponse;
}

} // namespace protocols
