#pragma once

#include "core/can_frame.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// What the simulated adapter's bus holds beyond single frames: two diagnostic ECUs that answer
// ISO-TP requests (UDS and OBD-II), and J1939 traffic with address claims and the transport
// protocol. Written on its own, without the project's decoders, so that tests of those
// decoders and of pelmora-uds talk to an independent partner.

// Two ECUs on the default identifier pairs: the engine (requests 7E0, answers 7E8) and the
// transmission (7E1, 7E9); both hear the functional request identifier 7DF.
//   engine: 22 F190 -> the VIN over several frames, 22 other -> 7F 22 31, 10 nn -> 50 nn ...,
//           3E 00 -> 7E 00, 27 01 -> a seed, 27 02 key -> 67 02 or 7F 27 35,
//           2E F190 (a long request) -> 6E F1 90, 01 00/05/0C/0D -> the PIDs, 09 02 -> the VIN,
//           another service -> 7F sid 11
//   transmission: 01 00 and 01 0D only; it keeps quiet on other functional requests.
// A long answer waits for the tester's flow control after its first frame and honours the
// block size (a new flow control after each block); a long request gets a flow control of
// block size 2 and separation time 5 ms.
class TSimEcus {
public:
    static constexpr char Vin[] = "PELMORA0SIM000001";
    static constexpr uint8_t BlockSize = 2;
    static constexpr uint8_t SeparationTimeMs = 5;

    // The frames the ECUs send after hearing `frame` (none for frames not meant for them).
    std::vector<TCanFrame> OnFrame(const TCanFrame& frame);

private:
    struct TEcu {
        uint32_t Request;
        uint32_t Response;
        bool Engine;
        // A long answer on its way.
        std::vector<uint8_t> Sending;
        std::size_t Sent = 0;
        uint8_t Sequence = 1;
        bool WaitingForFlowControl = false;
        // A long request coming in.
        std::vector<uint8_t> Receiving;
        std::size_t Expected = 0;
        uint8_t NextSequence = 1;
        int InBlock = 0;
    };

    std::vector<uint8_t> Answer(const TEcu& ecu, const std::vector<uint8_t>& request,
                                bool functional) const;
    void Send(TEcu& ecu, const std::vector<uint8_t>& payload, std::vector<TCanFrame>& out);
    void Continue(TEcu& ecu, uint8_t blockSize, std::vector<TCanFrame>& out);

    TEcu Ecus[2] = {{0x7E0, 0x7E8, true, {}, 0, 1, false, {}, 0, 1, 0},
                    {0x7E1, 0x7E9, false, {}, 0, 1, false, {}, 0, 1, 0}};
    uint32_t Seed = 0x11223344;
};

// J1939 bus traffic: address claims of three nodes (engine 00, transmission 03, cluster 17) at
// the start, EEC1 (0CF00400, 20 ms), ETC1 from the transmission (0CF00203, 50 ms), CCVS
// (18FEF100, 100 ms), ET1 (18FEEE00, 1 s), and every 2 s the vehicle identification (PGN
// 65260, the VIN and "*", 18 bytes) as a BAM from the engine: TP.CM then three TP.DT 50 ms apart.
class TSimJ1939Traffic {
public:
    static constexpr char Vin[] = "PELMORA0SIM000001";
    static constexpr uint32_t BamPeriodMs = 2000;

    // The next frame due at `nowMs` (a millisecond count from the start), or false with
    // `wakeMs` set to when the next one is.
    bool Next(uint64_t nowMs, TCanFrame& frame, uint64_t& wakeMs);

private:
    struct TPeriodic {
        uint32_t Id;
        uint32_t PeriodMs;
        uint64_t Due;
        uint32_t Counter;
    };
    TCanFrame Make(const TPeriodic& p) const;

    int ClaimsSent = 0;
    TPeriodic Periodic[4] = {{0x0CF00400, 20, 10, 0},
                             {0x0CF00203, 50, 15, 0},
                             {0x18FEF100, 100, 20, 0},
                             {0x18FEEE00, 1000, 30, 0}};
    uint64_t BamDue = 40;
    int BamStep = 0; // 0: the announcement next, 1..3: the data packets
};

// Frames back to back for the decoders, each one something they name: a tester reading the
// VIN from the engine (7E0 -> 7E8: the request, the first frame, the flow control, the
// consecutive frames) and asking engine speed on 7DF, then J1939 traffic (TSimJ1939Traffic
// on a clock of its own, so its claims, parameter groups and BAM transports come in their
// proportions), in turn.
class TSimProtocolFlood {
public:
    TCanFrame Next();

private:
    void Refill();

    TSimEcus Ecus;
    TSimJ1939Traffic J1939;
    uint64_t J1939Ms = 0;
    std::deque<TCanFrame> Queue;
};
