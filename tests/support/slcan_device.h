#pragma once

// A stand-in for an slcan (LAWICEL) adapter in tests: a pseudo-terminal reached as a COM
// name in ports/, answering the host's commands as such an adapter does, or failing in the
// ways real ones fail (silence, BEL, status flags of lost frames).

#include "core/can_frame.h"
#include "gateway/slcan_pty.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TSlcanDeviceStandIn : public TSlcanEndpoint {
public:
    enum class TBehaviour {
        Normal,     // answers every command as a CANable does
        Silent,     // answers nothing at all
        RefuseAll,  // BEL to every command
        RefuseRate, // BEL to S0..S8
        RefuseOpen, // BEL to O
        SilentOpen, // answers everything but O
        NoExtras,   // BEL to V and Z1 (an adapter without version or time stamps)
    };

    explicit TSlcanDeviceStandIn(TBehaviour behaviour = TBehaviour::Normal);
    ~TSlcanDeviceStandIn() override; // Stop()

    // Opens the pseudo-terminal as ports/<name> (created when missing). false: `error` says
    // why.
    bool Start(const std::string& name, std::string* error = nullptr);
    void Stop();
    const std::string& PortName() const { return Name; }

    // A frame from the bus, sent to the host as a t/T/r/R line (with `stamp` as its time
    // stamp when the host gave Z1) once the channel is open.
    void Receive(const TCanFrame& frame, uint16_t stamp = 0);
    // Bytes to the host as they are, whatever the channel's state.
    void SendRaw(const std::string& bytes) { Answer(bytes); }
    // The status flags the next F answers with (they are cleared once answered).
    void SetStatusFlags(uint8_t flags);

    // The command lines the host wrote, without their CR, in order.
    std::vector<std::string> Commands() const;
    // The frames the host sent, in order.
    std::vector<TCanFrame> SentFrames() const;
    bool IsOpen() const;
    bool TimeStampsOn() const;

    void HostInput(const uint8_t* data, std::size_t size) override;
    bool TakeOutput(std::string& out, uint32_t timeoutMs, uint64_t* epoch = nullptr) override;
    uint64_t DropOutput() override;
    void WakeOutput() override;

private:
    void Run(const std::string& line); // under Lock
    void Answer(const std::string& text);

    const TBehaviour Behaviour;
    std::unique_ptr<TSlcanPty> Pty;
    std::string Name;
    mutable std::mutex Lock;
    std::condition_variable Changed;
    std::string Line;
    std::string Output;
    bool Woken = false;
    uint64_t Epoch = 0; // a new one each time the host goes
    bool Open = false;
    bool TimeStamps = false;
    uint8_t StatusFlags = 0;
    std::vector<std::string> Lines;
    std::vector<TCanFrame> Sent;
};
