/*
 * Answers host commands from state kept in memory and queues bus frames for the host. Host bytes
 * enter through HostInput, which cuts them into lines and passes each to Run; replies, bus frames
 * and raw bytes gather in Output until TakeOutput hands them over. Lock guards the channel state,
 * the records and Output, and Changed wakes a waiting TakeOutput. Stop leaves the channel state
 * and the records as they were, so they carry over into a later Start.
 */
#include "slcan_device.h"

#include "link/slcan_protocol.h"
#include "platform/port_names.h"

#include <chrono>
#include <cstdio>

TSlcanDeviceStandIn::TSlcanDeviceStandIn(TBehaviour behaviour) : Behaviour(behaviour) {}

TSlcanDeviceStandIn::~TSlcanDeviceStandIn() {
    // Pty is declared before Lock and Output, so left to the implicit member destruction it would
    // outlive them while still tied to this object.
    Stop();
}

bool TSlcanDeviceStandIn::Start(const std::string& name, std::string* error) {
    if (int made = platform::MakePortsFolder(); made != 0) {
        if (error)
            *error = "cannot create " + platform::PortsFolder();
        return false;
    }
    // Set before the pseudo-terminal starts, so PortName() gives this name even when that start
    // fails.
    Name = name;
    Pty = std::make_unique<TSlcanPty>(*this);
    return Pty->Start(platform::PortPath(name), error);
}

void TSlcanDeviceStandIn::Stop() {
    if (Pty)
        Pty->Stop();
    Pty.reset();
}

void TSlcanDeviceStandIn::Receive(const TCanFrame& frame, uint16_t stamp) {
    std::string line;
    {
        // Open and TimeStamps are read under one lock, so the line's format fits the channel
        // state. The block ends before Answer, which takes the same non-recursive mutex.
        std::lock_guard guard(Lock);
        if (!Open)
            return;
        slcan::AppendFrameLine(frame, TimeStamps, stamp, line);
    }
    Answer(line);
}

void TSlcanDeviceStandIn::SetStatusFlags(uint8_t flags) {
    std::lock_guard guard(Lock);
    StatusFlags = flags;
}

std::vector<std::string> TSlcanDeviceStandIn::Commands() const {
    std::lock_guard guard(Lock);
    return Lines;
}

std::vector<TCanFrame> TSlcanDeviceStandIn::SentFrames() const {
    std::lock_guard guard(Lock);
    return Sent;
}

bool TSlcanDeviceStandIn::IsOpen() const {
    std::lock_guard guard(Lock);
    return Open;
}

bool TSlcanDeviceStandIn::TimeStampsOn() const {
    std::lock_guard guard(Lock);
    return TimeStamps;
}

// A line may span calls: "S6" then "\rO\r" runs S6 and O, the unfinished part waiting in Line. A
// bare CR counts as an empty command.
void TSlcanDeviceStandIn::HostInput(const uint8_t* data, std::size_t size) {
    std::unique_lock guard(Lock);
    for (std::size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n')
            continue;
        if (c != '\r') {
            Line.push_back(c);
            continue;
        }
        const std::string line = std::move(Line);
        Line.clear();
        // Recorded before Run, so Commands() also lists lines that are refused or left unanswered.
        Lines.push_back(line);
        Run(line);
    }
    guard.unlock();
    Changed.notify_all();
}

void TSlcanDeviceStandIn::Run(const std::string& line) {
    using TKind = slcan::TCommand::TKind;
    // Appends directly instead of calling Answer, which would deadlock on the Lock HostInput
    // already holds.
    auto answer = [this](const std::string& text) {
        Output += text;
        Changed.notify_all();
    };
    const std::string ok(slcan::Ok), refused(slcan::Error);
    if (Behaviour == TBehaviour::Silent)
        return;
    if (Behaviour == TBehaviour::RefuseAll) {
        answer(refused);
        return;
    }
    const slcan::TCommand command = slcan::ParseCommand(line);
    switch (command.Kind) {
    case TKind::Open:
        if (Behaviour == TBehaviour::SilentOpen)
            return;
        if (Behaviour == TBehaviour::RefuseOpen || Open) {
            answer(refused);
            return;
        }
        Open = true;
        answer(ok);
        return;
    case TKind::Close:
        // As a LAWICEL adapter: closing a closed channel is refused.
        answer(Open ? ok : refused);
        // Cleared only after the reply is chosen from the old state: two C in a row give ok, then
        // a refusal.
        Open = false;
        return;
    case TKind::SetRate:
        answer(Behaviour == TBehaviour::RefuseRate || Open ? refused : ok);
        return;
    case TKind::Version:
        answer(Behaviour == TBehaviour::NoExtras ? refused : std::string("V1013\r"));
        return;
    case TKind::SerialNumber:
        answer("NA123\r");
        return;
    case TKind::TimeStamps:
        // Refused while open, so the line format cannot change within a session.
        if (Behaviour == TBehaviour::NoExtras || Open) {
            answer(refused);
            return;
        }
        TimeStamps = command.TimeStampsOn;
        answer(ok);
        return;
    case TKind::Status: {
        char text[8];
        std::snprintf(text, sizeof text, "F%02X\r", StatusFlags);
        // Flags 0x05 answer "F05", and the next F gives "F00" unless new flags were set.
        StatusFlags = 0;
        answer(text);
        return;
    }
    case TKind::SendFrame:
        if (!Open) {
            answer(refused);
            return;
        }
        Sent.push_back(command.Frame);
        answer(std::string(command.Frame.IsStandard ? slcan::SentStandard : slcan::SentExtended));
        return;
    default:
        answer(refused);
        return;
    }
}

void TSlcanDeviceStandIn::Answer(const std::string& text) {
    {
        std::lock_guard guard(Lock);
        Output += text;
    }
    Changed.notify_all();
}

bool TSlcanDeviceStandIn::TakeOutput(std::string& out, uint32_t timeoutMs, uint64_t* epoch) {
    out.clear();
    std::unique_lock guard(Lock);
    Changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                     [this] { return !Output.empty() || Woken; });
    // Woken stays set until taken here, so a wake that comes before the wait is not lost.
    Woken = false;
    out.swap(Output);
    // Read under the same lock as the swap, so the epoch belongs to the bytes returned, even when
    // there are none.
    if (epoch)
        *epoch = Epoch;
    return !out.empty();
}

uint64_t TSlcanDeviceStandIn::DropOutput() {
    // As an adapter whose host closed the port: what waited for it is gone.
    std::lock_guard guard(Lock);
    Output.clear();
    return ++Epoch;
}

void TSlcanDeviceStandIn::WakeOutput() {
    {
        std::lock_guard guard(Lock);
        Woken = true;
    }
    Changed.notify_all();
}
