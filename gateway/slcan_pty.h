#pragma once

#include <atomic>
#include <string>
#include <thread>

#include <cstddef>
#include <cstdint>

// What a host on the pseudo-terminal talks to: the bridge to an adapter channel, or a
// stand-in for an slcan device in tests.
class TSlcanEndpoint {
public:
    virtual ~TSlcanEndpoint() = default;
    // Bytes the host wrote, on the pseudo-terminal's reader thread.
    virtual void HostInput(const uint8_t* data, std::size_t size) = 0;
    // Waits at most `timeoutMs` for output for the host, then moves all of it into `out`;
    // false when there was none. On the writer thread.
    virtual bool TakeOutput(std::string& out, uint32_t timeoutMs) = 0;
    // Ends a TakeOutput wait at once.
    virtual void WakeOutput() = 0;
};

// The host's side of the gateway: a pseudo-terminal that a host opens as it would the
// serial device of an slcan adapter. What the host writes goes to the endpoint; what the
// endpoint queues for the host is written back.
//
// The slave side is put in raw mode, as a serial device is, and kept open by this object
// too, so that the settings hold before any host opens it and a host that closes it and
// opens it again finds the same device. Writes towards a host that does not read wait on
// the pseudo-terminal without blocking anything else; meanwhile the bridge's own bound
// drops frames.
class TSlcanPty {
public:
    explicit TSlcanPty(TSlcanEndpoint& bridge);
    ~TSlcanPty(); // Stop()
    TSlcanPty(const TSlcanPty&) = delete;
    TSlcanPty& operator=(const TSlcanPty&) = delete;

    // Opens the pseudo-terminal and, when `linkPath` is not empty, makes it a symbolic link
    // to the slave device (an existing symbolic link there is replaced, any other file is
    // not). Then starts the reader and writer threads. On false `error` says why.
    bool Start(const std::string& linkPath, std::string* error = nullptr);
    // Ends the threads, removes the link (when it still points at this device) and closes
    // the pseudo-terminal. Idempotent.
    void Stop();

    // The slave device, /dev/pts/N; empty before Start.
    const std::string& DevicePath() const { return Device; }

private:
    void ReadLoop();
    void WriteLoop();
    bool WriteAll(const std::string& bytes);

    TSlcanEndpoint& Bridge;
    std::string Device;
    std::string LinkPath;
    int MasterFd = -1;
    int SlaveFd = -1;
    int WakeFd = -1; // eventfd: ends the reader's wait on Stop
    std::atomic<bool> StopRequested{false};
    std::thread Reader;
    std::thread Writer;
};
