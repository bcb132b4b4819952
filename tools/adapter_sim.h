#pragma once

#include "core/can_frame.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class TPelmoraPacketParser;
class TSimEcus;
class TSimJ1939Traffic;
class TSimProtocolFlood;

// One packet the simulated adapter received from the monitor.
struct TSimPacket {
    TCanFrame Frame;        // decoded as the monitor's parser would (IsStandard, IsRequest, Dlc)
    bool IsService = false; // kind byte FF
    std::vector<uint8_t> Bytes; // the bytes read since the previous packet, this packet's
                                // last byte included (stray bytes before it included)

    // One line for the log of the simulator program, for example
    //   "rx service 01FFFEFF [8] 00 00 00 80 00 00 00 00 init"
    //   "rx service 01FFFED0 [4] 90 D0 03 00 00 00 00 00 bit rate 250000"
    //   "rx frame 123 std data [2] 11 22 00 00 00 00 00 00"
    //   "rx frame 18FEF100 ext remote [8] 00 00 00 00 00 00 00 00"
    std::string FormatLine() const;
};

struct TAdapterSimOptions {
    enum class TTraffic { None, Scenario, Flood, J1939, Protocols };

    // Alias to take in <program dir>/ports/. Empty: the lowest free COMn from COM1. A given
    // name replaces an earlier simulator's alias of that name (a link into /dev/pts/), never
    // another kind of entry.
    std::string PortName;
    bool Silent = false;      // answer no service packet at all (remote frames still are)
    bool NoRateReply = false; // answer the initialisation packet, not the bit-rate packet
    // Answer a remote frame with a data frame of its identifier and format: the request's
    // length code (8 when it is 0 or above 8), data bytes (Id & 0xFF) + 0, + 1, ...
    bool AnswerRemote = true;
    // Scenario: ten messages, 11-bit 0C0 (10 ms), 1A0 (20 ms), 2F5 (50 ms), 3E8 (100 ms),
    // 555 (250 ms, data AA 55 A5 .. that needs stuffing), 7DF remote (1 s); 29-bit 18FEF100
    // (100 ms), 0CF00400 (20 ms), 18DAF110 (500 ms), 1FFFFFFF remote (1 s); about 250
    // frames per second, first byte a counter. Flood: FloodIdentifiers identifiers from 100
    // (or from 18FF0000 with Extended) in turn, 11-bit ones wrapping past 7FF to 000, 8 data
    // bytes holding a frame counter. J1939: address claims, periodic parameter groups and a
    // BAM transport (TSimJ1939Traffic). Protocols: ISO-TP exchanges and J1939 traffic back
    // to back (TSimProtocolFlood).
    TTraffic Traffic = TTraffic::None;
    // Two diagnostic ECUs answer ISO-TP requests on 7DF and 7E0/7E1 (TSimEcus).
    bool Ecus = false;
    // Bus traffic starts once a bit-rate packet has arrived (the adapter knows its bus speed)
    // and waits for the next one after the monitor closed the port. false: at once.
    bool TrafficWaitsForRate = true;
    // Every write waits for the line as a 115200-baud line would: 10 bits per byte
    // (21 bytes take 1.82 ms, about 548 packets per second), one packet per write. false: as
    // fast as the pseudo-terminal takes the bytes, what is ready gathered into writes of up
    // to about 16 KiB.
    bool Paced = true;
    // Takes the monitor's bytes no faster than the 115200-baud line carries them (10 bits
    // per byte, each read taking what the line has carried since the last), as an adapter
    // behind a real line: what the monitor writes faster waits in the pseudo-terminal, as
    // in a serial port's output buffer. false: reads what has come at once.
    bool PacedInput = false;
    // Paced at this many packets (frames and service replies) per second instead of the
    // line's speed, whatever their size, one packet per write still; 0: the 115200-baud line.
    double FramesPerSecond = 0;
    // Chance, per bus-traffic packet, of a line fault instead: stray bytes before the
    // packet (the packet itself still arrives), a broken checksum or a cut packet (the
    // frame is lost and not counted as sent).
    double NoisePerPacket = 0;
    uint32_t Seed = 1;      // for the noise and the scenario's data
    uint64_t MaxFrames = 0; // bus-traffic frames to send before the traffic stops; 0: no limit
    bool Extended = false;  // flood frames carry 29-bit identifiers (the scenario mixes both)
    uint32_t FloodIdentifiers =
        8; // how many identifiers the flood cycles over, 1..MaxFloodIdentifiers
    static constexpr uint32_t MaxFloodIdentifiers = 2048; // every 11-bit identifier
    bool KeepSentFrames = true; // keep a copy of every frame sent, for GetSentFrames
    bool KeepReceived = true;   // keep every packet received, for GetReceivedPackets
};

// A simulated serial CAN adapter on a pseudo-terminal, reachable by the monitor as the port
// name GetPortName() (a link ports/<name> -> /dev/pts/N in platform::ProgramDir()).
//
// It answers the initialisation (0x01FFFEFF) and bit-rate (0x01FFFED0) packets with a
// service packet of the same identifier, sends bus traffic, answers remote frames, and
// records every packet it receives.
//
// Packets are only written while the monitor has the port open. What is queued (injected
// frames) before the first opening waits for it; when the monitor closes the port, what it
// did not read and what was still queued for it are dropped, and bus traffic waits for
// the next bit-rate packet (with TrafficWaitsForRate), so every session starts clean, as with a USB
// adapter whose host side loses what came while the port was closed.
//
// Every public operation is thread-safe. Stop (and the destructor) return within a few
// milliseconds, also while a write waits for a full pseudo-terminal.
class TAdapterSimulator {
public:
    using PacketHandler = std::function<void(const TSimPacket&)>;

    explicit TAdapterSimulator(TAdapterSimOptions options = {});
    ~TAdapterSimulator(); // Stop()
    TAdapterSimulator(const TAdapterSimulator&) = delete;
    TAdapterSimulator& operator=(const TAdapterSimulator&) = delete;

    // Opens the pseudo-terminal, makes the alias and starts the threads. On false `error`
    // says why (no pseudo-terminal, the name taken or invalid, ports/ not writable).
    bool Start(std::string* error = nullptr);
    // Ends the threads, closes the pseudo-terminal and removes the alias. Idempotent.
    void Stop();
    bool IsRunning() const;

    // The alias name (COM1...), valid after a successful Start.
    std::string GetPortName() const;
    // The pseudo-terminal's slave device (/dev/pts/N), empty while disconnected.
    std::string GetDevicePath() const;

    // Switches the bus traffic at any time (still subject to TrafficWaitsForRate).
    void SetTraffic(TAdapterSimOptions::TTraffic traffic);
    // Queues a frame to send, in order with the service replies and remote answers, ahead of
    // the bus traffic. `extended` sets the format byte.
    void InjectFrame(const TCanFrame& frame, bool extended);

    // Frames written intact (traffic, injected, remote answers).
    uint64_t GetFramesSent() const;
    // Copies of those frames in the order written (IsStandard from the format byte,
    // TimeStamp the tick of the write); empty unless KeepSentFrames.
    std::vector<TCanFrame> GetSentFrames() const;
    // For each of those frames, when its packet had left the line, in microseconds of the
    // monotonic clock (platform::GetArrivalTime's): paced, the end of the packet's time on
    // the 115200-baud line (written whole as that time began); unpaced, the write.
    std::vector<int64_t> GetSentLineEndsUs() const;
    // For each of those frames, when its write to the pseudo-terminal ended (the same
    // clock): later than its line's end when the simulator's thread was late.
    std::vector<int64_t> GetSentWrittenUs() const;
    // Bus-traffic packets replaced by a broken checksum or a cut packet.
    uint64_t GetLostToNoise() const;
    bool WaitForSent(uint64_t count, uint32_t timeoutMs);

    std::vector<TSimPacket> GetReceivedPackets() const;
    // The frames among them (the service packets left out), in the order received.
    std::vector<TCanFrame> GetReceivedFrames() const;
    size_t GetReceivedCount() const;
    void ClearReceived();
    // Waits until at least `count` packets have been received since Start (or the last
    // ClearReceived); false when `timeoutMs` ran out first.
    bool WaitForReceived(size_t count, uint32_t timeoutMs);
    // Called on the simulator's reader thread for every packet received, after it was
    // recorded. Set at any time; once this returns, the handler it replaced is not called.
    void SetOnReceived(PacketHandler handler);

    // The bit rate of the last bit-rate packet received, 0 before one came.
    int32_t GetRate() const;
    // Whether the monitor has the port open, as the simulator last saw it.
    bool IsListening() const;
    // Whether the monitor has the port open and has sent this session's bit rate: the
    // channel is open, as far as an adapter can tell. (Another program that opens the
    // device only to look at it, as a port list does, makes the simulator listen too.)
    bool IsChannelOpen() const;
    // Waits until IsListening() equals `listening`; false when `timeoutMs` ran out first.
    // A test that closes the port and opens it again at once waits for false in between:
    // the simulator drops what the closed session left unread as soon as it sees the close,
    // and a monitor that reads within those microseconds could still get it.
    bool WaitForListening(bool listening, uint32_t timeoutMs);

    // CPU time used so far by the simulator's own threads (of this connection), so that a
    // benchmark can leave the simulator out of the process's CPU time.
    double GetThreadCpuSeconds() const;

    // The adapter vanishes: the pseudo-terminal is closed (the monitor's reads fail, the
    // device node goes) and the alias is left dangling, as a link to an unplugged device,
    // at a path that no pseudo-terminal opened later can have.
    void Disconnect();
    // It comes back on a new pseudo-terminal under the same alias. false when it could not.
    bool Reconnect(std::string* error = nullptr);

private:
    struct TOutPacket {
        std::array<uint8_t, 40> Bytes{};
        int32_t Size = 0;
        bool IsFrame = false; // a CAN frame, counted as sent once written
        TCanFrame Frame;
    };
    struct TScenarioEntry;
    // A packet of a write: where its bytes end in the write, and what it counts as.
    struct TBatchEntry {
        size_t End = 0;
        bool IsFrame = false; // an intact CAN frame, counted as sent once written
        bool Lost = false;    // replaced by line noise
        TCanFrame Frame;
    };

    bool OpenPty(std::string* error);
    void ClosePty();
    bool MakeAlias(std::string* error);
    bool PointAlias(std::string* error); // at the pseudo-terminal
    bool PointAliasAt(const std::string& device, std::string* error = nullptr);
    void RemoveAlias();
    void StartIo();
    void StopIo();

    void ReadLoop();
    bool ReadInput(bool all);
    std::size_t WaitInputLine(std::size_t room);
    enum class TOpenEvent { Open, CloseWrite, CloseNoWrite };
    std::vector<TOpenEvent> ReadOpenEvents();
    void DropUnread();
    bool BeginSession();
    bool EndSession();
    void WriteLoop();
    void OnPacket(const TCanFrame& frame, bool isService);
    void QueueService(const TCanFrame& request);
    void QueueFrame(const TCanFrame& frame, bool extended);
    bool NextTraffic(TOutPacket& out, std::chrono::steady_clock::time_point& wakeAt);
    void ApplyNoise(TOutPacket& packet, bool& lost, std::vector<uint8_t>& prefix);
    void WriteAll(const uint8_t* data, size_t size, const std::function<void(size_t)>& progress);
    bool WaitWritable();
    // The moment the line has carried the bytes (now, unpaced).
    std::chrono::steady_clock::time_point WaitLine(size_t bytes);
    bool CheckListening();
    uint32_t NextRandom();

    TAdapterSimOptions Options;

    mutable std::mutex ControlLock; // Start, Stop, Disconnect, Reconnect
    bool Running = false;
    std::string PortName;
    std::string AliasTarget; // what the alias was last pointed at
    std::string DevicePath;
    int MasterFd = -1;
    int InotifyFd = -1;
    int WakePipe[2] = {-1, -1};

    std::thread Reader;
    std::thread Writer;
    std::atomic<bool> StopIoRequested{false};
    std::unique_ptr<TPelmoraPacketParser> Parser;
    std::vector<uint8_t> RawSincePacket; // reader thread only
    // While the end of a session is read with the port opened again already: an
    // initialisation packet then comes from the next session and is answered in it (reader
    // thread only).
    bool WatchForNextSessionInit = false;
    std::optional<TCanFrame> NextSessionInit;
    // Reader thread only, with PacedInput: when the line has carried what was read, and
    // whether the last read found less than it could take.
    std::chrono::steady_clock::time_point InputFreeAt;
    bool InputDrained = true;
    std::mutex OnReceivedLock; // guards OnReceived: set by the owner, called by the reader
    PacketHandler OnReceived;

    mutable std::mutex StateLock; // everything below
    std::condition_variable StateChanged;
    std::deque<TOutPacket> Queue;
    TAdapterSimOptions::TTraffic Traffic;
    bool RateSeen = false;
    bool Listening = false;
    bool WriterBusy = false;    // a packet taken and not yet written
    bool EndingSession = false; // the monitor closed the port; what it left is being dropped
    int32_t Rate = 0;
    uint64_t FramesSent = 0;
    uint64_t TrafficGenerated = 0;
    uint64_t LostToNoise = 0;
    std::vector<TCanFrame> SentFrames;
    std::vector<int64_t> SentLineEndsUs; // beside SentFrames
    std::vector<int64_t> SentWrittenUs;  // beside SentFrames
    std::vector<TSimPacket> Received;
    size_t ReceivedCount = 0;

    // Writer thread only.
    std::vector<TScenarioEntry> Scenario;
    std::chrono::steady_clock::time_point LineFreeAt;
    bool LineIdle = true; // nothing was waiting to be sent since the last packet
    uint64_t FloodCounter = 0;
    std::unique_ptr<TSimJ1939Traffic> J1939Traffic;
    std::unique_ptr<TSimProtocolFlood> ProtocolFlood;
    std::chrono::steady_clock::time_point J1939Start;
    std::unique_ptr<TSimEcus> Ecus; // reader thread, under StateLock
    uint32_t RandomState = 1;
};
