/*
 * Plays the vehicle's side of a CAN bus without hardware. One part answers OBD-II and UDS requests
 * over ISO-TP, keeping each ECU's half-finished transfers in its own record between calls. Another
 * gives out J1939 address claims, then periodic frames mixed with a multi-packet VIN broadcast, by
 * a clock the caller passes in. The flood joins both: it fills a queue with whole exchanges and
 * J1939 frames and hands them out one at a time. Nothing here sleeps; frames go back to the
 * caller.
 */
#include "tools/sim_protocols.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t FunctionalRequest = 0x7DF;

TCanFrame StandardFrame(uint32_t id, std::initializer_list<uint8_t> bytes) {
    TCanFrame f;
    f.Id = id;
    f.IsStandard = true;
    f.Dlc = 8;
    f.Data.fill(0xAA); // padding, as most ECUs send it
    std::copy(bytes.begin(), bytes.end(), f.Data.begin());
    return f;
}

// The UDS negative response: 7F, the refused service, the reason. Of the codes used below, 0x11
// means service not supported, 0x12 sub-function not supported, 0x13 wrong length, 0x31 out of
// range and 0x35 invalid key.
std::vector<uint8_t> Negative(uint8_t service, uint8_t code) {
    return {0x7F, service, code};
}

} // namespace

std::vector<uint8_t> TSimEcus::Answer(const TEcu& ecu, const std::vector<uint8_t>& request,
                                      bool functional) const {
    // request must not be empty. An empty result means silence, which Send turns into no frame;
    // that is how an ECU without the service stays quiet on a broadcast.
    const uint8_t sid = request[0];
    const uint8_t sub = request.size() > 1 ? request[1] : 0;
    const std::vector<uint8_t> vin(Vin, Vin + std::strlen(Vin));
    if (sid == 0x01) { // OBD-II current data
        if (request.size() != 2)
            return functional ? std::vector<uint8_t>{} : Negative(sid, 0x13);
        // The four bytes after 41 00 are a bit map of PIDs from 01 on, highest bit first: 0x08 in
        // the first marks 05, 0x18 in the second marks 0C and 0D. It has to agree with the PIDs
        // answered below.
        if (sub == 0x00)
            return ecu.Engine ? std::vector<uint8_t>{0x41, 0x00, 0x08, 0x18, 0x00, 0x00}
                              : std::vector<uint8_t>{0x41, 0x00, 0x00, 0x08, 0x00, 0x00};
        if (sub == 0x0D)
            return {0x41, 0x0D, static_cast<uint8_t>(ecu.Engine ? 50 : 51)};
        if (ecu.Engine && sub == 0x05)
            return {0x41, 0x05, 0x7B}; // 83 degrees C
        if (ecu.Engine && sub == 0x0C)
            return {0x41, 0x0C, 0x1A, 0xF8}; // 1726 rpm
        return {};                           // OBD-II ECUs keep quiet on PIDs they lack
    }
    if (!ecu.Engine)
        return functional ? std::vector<uint8_t>{} : Negative(sid, 0x11);
    switch (sid) {
    case 0x09:
        if (sub == 0x02) {
            std::vector<uint8_t> answer = {0x49, 0x02, 0x01};
            answer.insert(answer.end(), vin.begin(), vin.end());
            return answer;
        }
        return {};
    case 0x10:
        // The last four bytes are two time limits: 0x0032 is 50 ms, and 0x01F4 is 500 steps of 10
        // ms, 5000 ms. Answer is const, so no session is remembered.
        if (sub >= 1 && sub <= 3)
            return {0x50, sub, 0x00, 0x32, 0x01, 0xF4};
        return Negative(sid, 0x12);
    case 0x3E:
        return {0x7E, 0x00};
    case 0x22:
        if (request.size() == 3 && request[1] == 0xF1 && request[2] == 0x90) {
            std::vector<uint8_t> answer = {0x62, 0xF1, 0x90};
            answer.insert(answer.end(), vin.begin(), vin.end());
            return answer;
        }
        return Negative(sid, 0x31);
    case 0x2E:
        // 20 bytes are 2E F1 90 and a 17-character VIN. The write is confirmed but not stored:
        // reading F190 still gives Vin.
        if (request.size() >= 3 && request[1] == 0xF1 && request[2] == 0x90)
            return request.size() == 20 ? std::vector<uint8_t>{0x6E, 0xF1, 0x90}
                                        : Negative(sid, 0x13);
        return Negative(sid, 0x31);
    case 0x27:
        if (sub == 0x01)
            return {0x67,
                    0x01,
                    static_cast<uint8_t>(Seed >> 24),
                    static_cast<uint8_t>(Seed >> 16),
                    static_cast<uint8_t>(Seed >> 8),
                    static_cast<uint8_t>(Seed)};
        if (sub == 0x02 && request.size() == 6) {
            // The key is the seed with every bit inverted, highest byte first: a seed of
            // 0x12345678 would need 0xEDCBA987. request[2] is cast because 0x80 or more shifted by
            // 24 would not fit a signed int.
            const uint32_t key = static_cast<uint32_t>(request[2]) << 24 | request[3] << 16 |
                                 request[4] << 8 | request[5];
            return key == ~Seed ? std::vector<uint8_t>{0x67, 0x02} : Negative(sid, 0x35);
        }
        return Negative(sid, 0x12);
    default:
        return functional ? std::vector<uint8_t>{} : Negative(sid, 0x11);
    }
}

void TSimEcus::Send(TEcu& ecu, const std::vector<uint8_t>& payload, std::vector<TCanFrame>& out) {
    if (payload.empty())
        return;
    // Up to 7 bytes fit behind the length byte: 41 0D 32 goes out as 03 41 0D 32 and four bytes of
    // filler.
    if (payload.size() <= 7) {
        TCanFrame f = StandardFrame(ecu.Response, {static_cast<uint8_t>(payload.size())});
        std::copy(payload.begin(), payload.end(), f.Data.begin() + 1);
        out.push_back(f);
        return;
    }
    // The first frame has the 12-bit length and 6 bytes: an answer of 20 bytes starts with 10 14.
    // The rest waits in ecu until the tester's flow control makes OnFrame call Continue.
    TCanFrame f = StandardFrame(ecu.Response, {static_cast<uint8_t>(0x10 | (payload.size() >> 8)),
                                               static_cast<uint8_t>(payload.size())});
    std::copy_n(payload.begin(), 6, f.Data.begin() + 2);
    out.push_back(f);
    ecu.Sending = payload;
    ecu.Sent = 6;
    ecu.Sequence = 1;
    ecu.WaitingForFlowControl = true;
}

// Goes on from ecu.Sent to the end or for one block; a blockSize of 0 means no limit. Sequence has
// four bits, so 15 is followed by 0. Of 20 bytes 6 are gone already, and two frames of 7 finish.
void TSimEcus::Continue(TEcu& ecu, uint8_t blockSize, std::vector<TCanFrame>& out) {
    int inBlock = 0;
    while (ecu.Sent < ecu.Sending.size()) {
        TCanFrame f = StandardFrame(ecu.Response, {static_cast<uint8_t>(0x20 | ecu.Sequence)});
        const std::size_t take = std::min<std::size_t>(7, ecu.Sending.size() - ecu.Sent);
        std::copy_n(ecu.Sending.begin() + static_cast<long>(ecu.Sent), take, f.Data.begin() + 1);
        out.push_back(f);
        ecu.Sent += take;
        ecu.Sequence = (ecu.Sequence + 1) & 0x0F;
        if (blockSize != 0 && ++inBlock == blockSize && ecu.Sent < ecu.Sending.size()) {
            ecu.WaitingForFlowControl = true;
            return;
        }
    }
    ecu.Sending.clear();
    ecu.WaitingForFlowControl = false;
}

std::vector<TCanFrame> TSimEcus::OnFrame(const TCanFrame& frame) {
    std::vector<TCanFrame> out;
    if (!frame.IsStandard || frame.IsRequest || frame.Dlc < 1)
        return out;
    const bool functional = frame.Id == FunctionalRequest;
    const uint8_t pci = frame.Data[0];
    for (TEcu& ecu : Ecus) {
        if (frame.Id != ecu.Request && !functional)
            continue;
        switch (pci >> 4) {
        case 0: { // single frame
            const int length = pci & 0x0F;
            if (length == 0 || length > frame.Dlc - 1)
                break;
            const std::vector<uint8_t> request(frame.Data.begin() + 1,
                                               frame.Data.begin() + 1 + length);
            Send(ecu, Answer(ecu, request, functional), out);
            break;
        }
        case 1: { // first frame of a long request: physical only
            if (functional || frame.Dlc < 8)
                break;
            ecu.Expected = ((pci & 0x0Fu) << 8) | frame.Data[1];
            ecu.Receiving.assign(frame.Data.begin() + 2, frame.Data.end());
            ecu.NextSequence = 1;
            ecu.InBlock = 0;
            out.push_back(StandardFrame(ecu.Response, {0x30, BlockSize, SeparationTimeMs}));
            break;
        }
        case 2: { // consecutive frame of a long request
            if (functional || ecu.Expected == 0)
                break;
            if ((pci & 0x0F) != ecu.NextSequence) {
                ecu.Expected = 0; // a broken request is dropped
                break;
            }
            ecu.NextSequence = (ecu.NextSequence + 1) & 0x0F;
            // Cuts off the filler of the last frame: of a 10-byte request 6 bytes came first, so 4
            // of these 7 are taken.
            const std::size_t take =
                std::min<std::size_t>(ecu.Expected - ecu.Receiving.size(),
                                      static_cast<std::size_t>(std::max(frame.Dlc - 1, 0)));
            ecu.Receiving.insert(ecu.Receiving.end(), frame.Data.begin() + 1,
                                 frame.Data.begin() + 1 + static_cast<long>(take));
            if (ecu.Receiving.size() >= ecu.Expected) {
                ecu.Expected = 0;
                Send(ecu, Answer(ecu, ecu.Receiving, false), out);
            } else if (++ecu.InBlock == BlockSize) {
                ecu.InBlock = 0;
                out.push_back(StandardFrame(ecu.Response, {0x30, BlockSize, SeparationTimeMs}));
            }
            break;
        }
        case 3: // the tester's flow control for our long answer
            // Low bits of 0 mean continue; other values leave the ECU waiting. Without a second
            // byte the block size counts as 0, the rest at once.
            if (!functional && ecu.WaitingForFlowControl && (pci & 0x0F) == 0)
                Continue(ecu, frame.Dlc >= 2 ? frame.Data[1] : 0, out);
            break;
        default:
            break;
        }
    }
    return out;
}

// ---- J1939 ----------------------------------------------------------------------------

TCanFrame TSimJ1939Traffic::Make(const TPeriodic& p) const {
    TCanFrame f;
    f.Id = p.Id;
    f.Dlc = 8;
    f.Data.fill(0xFF);
    const uint32_t c = p.Counter;
    switch (p.Id) {
    case 0x0CF00400: { // EEC1: engine speed 0.125 rpm/bit in bytes 4..5, torque in byte 3
        // A counter of 0 gives 800 rpm, that is 6400 steps or 0x1900, sent low byte first as 00
        // 19. The peak of 2795 rpm is 22360 and fits 16 bits.
        const uint16_t speed = static_cast<uint16_t>((800 + (c % 400) * 5) * 8);
        f.Data[2] = static_cast<uint8_t>(125 + c % 50);
        f.Data[3] = static_cast<uint8_t>(speed);
        f.Data[4] = static_cast<uint8_t>(speed >> 8);
        break;
    }
    case 0x0CF00203: // ETC1: output shaft speed
        f.Data[1] = static_cast<uint8_t>(c);
        f.Data[2] = static_cast<uint8_t>(c >> 8);
        break;
    case 0x18FEF100: { // CCVS: wheel-based speed 1/256 km/h per bit
        const uint16_t speed = static_cast<uint16_t>((50 + c % 30) * 256);
        f.Data[1] = static_cast<uint8_t>(speed);
        f.Data[2] = static_cast<uint8_t>(speed >> 8);
        break;
    }
    default: // ET1: coolant temperature, 1 degree per bit, offset -40
        f.Data[0] = static_cast<uint8_t>(120 + c % 5);
        break;
    }
    return f;
}

bool TSimJ1939Traffic::Next(uint64_t nowMs, TCanFrame& frame, uint64_t& wakeMs) {
    // Address claims of the engine, the transmission and the cluster first.
    static constexpr uint8_t ClaimAddresses[] = {0x00, 0x03, 0x17};
    static constexpr uint8_t ClaimFunctions[] = {0, 3, 19};
    // The first three calls give the claims whatever nowMs is. wakeMs is set just when the method
    // returns false; on true, frame is filled instead.
    if (ClaimsSent < 3) {
        const int i = ClaimsSent++;
        frame = TCanFrame{};
        frame.Id = 0x18EEFF00u | ClaimAddresses[i];
        frame.Dlc = 8;
        // The J1939 NAME, sent lowest byte first: identity number in the low 21 bits, manufacturer
        // code from bit 21, function from bit 40, industry group from bit 60, and bit 63 for
        // arbitrary address capable.
        const uint64_t name = (0x1000ull + static_cast<uint64_t>(i)) | (0x123ull << 21) |
                              (static_cast<uint64_t>(ClaimFunctions[i]) << 40) | (1ull << 60) |
                              (1ull << 63);
        for (int b = 0; b < 8; ++b)
            frame.Data[b] = static_cast<uint8_t>(name >> (8 * b));
        return true;
    }
    TPeriodic* next = &Periodic[0];
    for (TPeriodic& p : Periodic)
        if (p.Due < next->Due)
            next = &p;
    if (BamDue <= next->Due && BamDue <= nowMs) {
        frame = TCanFrame{};
        frame.Dlc = 8;
        frame.Data.fill(0xFF);
        // A 17-character VIN makes 18 bytes, 3 packets of 7. That 3 is fixed in the announcement
        // and in the test of BamStep, so more than 20 characters would need both changed.
        const std::size_t length = std::strlen(Vin) + 1; // the VIN and "*"
        if (BamStep == 0) {
            frame.Id = 0x1CECFF00; // TP.CM to all from the engine
            frame.Data = {32, static_cast<uint8_t>(length), 0, 3, 0xFF, 0xEC, 0xFE, 0x00};
            BamDue = nowMs + 50;
            BamStep = 1;
        } else {
            frame.Id = 0x1CEBFF00; // TP.DT
            frame.Data[0] = static_cast<uint8_t>(BamStep);
            for (std::size_t i = 0; i < 7; ++i) {
                const std::size_t at = static_cast<std::size_t>(BamStep - 1) * 7 + i;
                if (at < length - 1)
                    frame.Data[1 + i] = static_cast<uint8_t>(Vin[at]);
                else if (at == length - 1)
                    frame.Data[1 + i] = '*';
            }
            if (++BamStep > 3) {
                BamStep = 0;
                BamDue = nowMs + BamPeriodMs;
            } else {
                BamDue = nowMs + 50;
            }
        }
        return true;
    }
    if (next->Due > nowMs) {
        // Both times lie after nowMs here, since the broadcast test above has failed, so a caller
        // that waits until wakeMs makes progress.
        wakeMs = std::min(next->Due, BamDue);
        return false;
    }
    frame = Make(*next);
    ++next->Counter;
    // Counted from the planned time, so small delays do not add up. With a period of 10, Due 100
    // and nowMs 135, 110 has passed already and the next is 145.
    next->Due += next->PeriodMs;
    if (next->Due < nowMs)
        next->Due = nowMs + next->PeriodMs; // fell behind: no burst to catch up
    return true;
}

TCanFrame TSimProtocolFlood::Next() {
    if (Queue.empty())
        Refill();
    const TCanFrame frame = Queue.front();
    Queue.pop_front();
    return frame;
}

void TSimProtocolFlood::Refill() {
    // Queues the request, then its answers, in bus order. The ECUs keep their state between calls,
    // so the flow control below releases the answer begun just before it.
    const auto ask = [this](const TCanFrame& request) {
        Queue.push_back(request);
        for (const TCanFrame& answer : Ecus.OnFrame(request))
            Queue.push_back(answer);
    };
    ask(StandardFrame(0x7E0, {0x03, 0x22, 0xF1, 0x90}));
    ask(StandardFrame(0x7E0, {0x30, 0x00, 0x00})); // flow control: the rest at once
    ask(StandardFrame(FunctionalRequest, {0x02, 0x01, 0x0C}));
    constexpr int J1939Frames = 8;
    // Counts frames, not rounds: when nothing is due, J1939Ms jumps to the next due time without
    // waiting. It is kept between refills, so the traffic goes on where it stopped.
    for (int n = 0; n < J1939Frames;) {
        TCanFrame frame;
        uint64_t wake = 0;
        if (J1939.Next(J1939Ms, frame, wake)) {
            Queue.push_back(frame);
            ++n;
        } else {
            J1939Ms = wake;
        }
    }
}
