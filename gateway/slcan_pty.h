#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// Told by an endpoint that output waits for the host, on the thread that queued it.
class TSlcanOutputListener {
public:
    virtual void OutputQueued() = 0;

protected:
    ~TSlcanOutputListener() = default;
};

// What a host on the pseudo-terminal talks to: the bridge to an adapter channel, or a
// stand-in for an slcan device in tests.
class TSlcanEndpoint {
public:
    virtual ~TSlcanEndpoint() = default;
    // Bytes the host wrote, on the pseudo-terminal's reader thread.
    virtual void HostInput(const uint8_t* data, std::size_t size) = 0;
    // Waits at most `timeoutMs` for output for the host, then moves all of it into `out`
    // (`epoch`, when given, receives the output epoch it was queued in); false when there
    // was none. On the writer thread.
    virtual bool TakeOutput(std::string& out, uint32_t timeoutMs, uint64_t* epoch = nullptr) = 0;
    // As TakeOutput, without waiting; false also while the output last taken is not yet
    // written (it goes first). An endpoint without it leaves all to TakeOutput.
    virtual bool TryTakeOutput(std::string& out, uint64_t* /*epoch*/) {
        out.clear();
        return false;
    }
    // The output last taken is written (or dropped).
    virtual void OutputWritten() {}
    // From now on `listener` (nullptr: none) is told when output is queued, so that it can
    // take it with TryTakeOutput on that thread; returns once a call to the listener before
    // has returned. An endpoint without it leaves all to TakeOutput.
    virtual void SetOutputListener(TSlcanOutputListener* /*listener*/) {}
    // Drops what waits for the host (its host went away) and begins a new output epoch,
    // which it returns.
    virtual uint64_t DropOutput() = 0;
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
//
// What the endpoint queues is written on the thread that queued it (for the bridge, the
// engine's reader, once per read), as far as the pseudo-terminal takes it without waiting;
// the writer thread writes the rest, and what is queued meanwhile, once there is room. So
// a stream that the host keeps up with costs no wake-up of a thread of its own.
//
// The opens and closes of the device (inotify) tell when a host is there. While none is,
// nothing is written and what the bridge queues is dropped, as a serial port that nobody
// has open drops what arrives. When the last host closes it, what it left unread (in the
// pseudo-terminal and in a write under way) is dropped, so the next host starts on a whole
// line.
class TSlcanPty : private TSlcanOutputListener {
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
    // How many descriptors of the device hosts hold open, as the reader last saw; what the
    // bridge queues before it sees a new host's open is not that host's.
    int HostCount() const { return Hosts.load(); }

private:
    void ReadLoop();
    void ReadOpenEvents();
    void WriteLoop();
    bool WriteAll(const std::string& bytes, uint64_t epoch);
    // The bytes written of `bytes` without waiting; all of them when they are dropped.
    std::size_t WriteNow(const std::string& bytes, uint64_t epoch);
    // Writes the endpoint's output on the thread that queued it; what does not fit now goes
    // to the writer thread (Rest).
    void OutputQueued() override;
    // Moves the rest of a take written by OutputQueued into `out`; false when there is none.
    bool TakeRest(std::string& out, uint64_t& epoch);

    TSlcanEndpoint& Bridge;
    std::string Device;
    std::string LinkPath;
    int MasterFd = -1;
    int SlaveFd = -1;
    int WakeFd = -1;    // eventfd: ends the reader's wait on Stop
    int InotifyFd = -1; // the device's opens and closes; -1: a host is taken to be there
    std::atomic<bool> StopRequested{false};
    std::atomic<int> Hosts{0}; // descriptors of the device hosts hold open
    // A write and the dropping of what a host left never overlap: after the drop no byte
    // taken for the earlier host is written.
    std::mutex WriteLock;
    std::atomic<uint64_t> Epoch{0}; // the bridge's output epoch since the last drop
    bool Listening = false;         // this object is the endpoint's output listener
    std::string Direct;             // OutputQueued's take (its calls never overlap)
    std::mutex RestLock;            // the two below
    std::string Rest;               // of a take by OutputQueued, for the writer thread
    uint64_t RestEpoch = 0;
    std::thread Reader;
    std::thread Writer;
};
