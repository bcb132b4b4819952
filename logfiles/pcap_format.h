#pragma once

#include "logfiles/binary_fields.h"
#include "logfiles/log_reader.h"
#include "logfiles/log_writer.h"

#include <array>
#include <string>

// pcap and pcapng with the SocketCAN link type (227), as Wireshark, tshark and tcpdump read
// them. Every frame is a 16-byte SocketCAN packet: the identifier in network byte order with
// the extended (bit 31) and remote (bit 30) flags, the length, three zero bytes and eight data
// bytes (zeros past the length).
//   pcap: the 24-byte file header (microseconds), then per frame a 16-byte record header
//         (seconds, microseconds, 16, 16) and the packet. The direction is not kept.
//   pcapng: a section header, one interface (SocketCAN, microseconds, the first frame's
//         interface name as if_name), then an enhanced packet block per frame whose flags
//         say inbound (Rx) or outbound (Tx).
// The records are written through TLineLogWriter like lines, so a frame allocates nothing and
// a flush hands whole records to the sink: a pipe into Wireshark shows each batch at once.
class TPcapFormat : public TLineFormat {
public:
    explicit TPcapFormat(bool pcapng) : Pcapng(pcapng) {}
    std::size_t MaxBeginChars() const override { return 128 + MaxNameBytes; }
    std::size_t MaxFrameChars() const override { return 64; }
    char* Begin(char* out, const TLogRecord* first) override;
    char* Frame(char* out, const TLogRecord& record) override;
    // pcap holds the seconds in 32 bits: times up to 2106.
    bool Holds(const TLogRecord& record) const override {
        return Pcapng || record.Seconds <= static_cast<int64_t>(UINT32_MAX);
    }

    static constexpr std::size_t MaxNameBytes = 64; // of the interface name kept

private:
    bool Pcapng;
};

// Reads pcap (either byte order, micro- or nanosecond times) and pcapng (sections of either
// byte order, several interfaces with their time resolutions, enhanced and simple packet
// blocks). Packets of an interface that is not SocketCAN, error frames and CAN FD frames are
// skipped and counted; a damaged record is reported with its byte offset. A damaged record
// length ends the read (nothing after it can be found again).
class TPcapReader : public TLogReader {
public:
    explicit TPcapReader(std::unique_ptr<TByteSource> source);

    TReadStatus Next(TLogRecord& record) override;
    int Error() const override { return Input.Error(); }
    bool Empty() const override { return Input.BytesRead() == 0; }
    uint64_t LinesRead() const override { return Input.Offset(); }
    const char* PositionUnit() const override { return "byte"; }

private:
    struct TInterface {
        uint16_t LinkType = 0;
        uint64_t UnitsPerSecond = 1000000;
        std::string Name;
    };
    static constexpr std::size_t MaxInterfaces = 16;
    static constexpr std::size_t MaxBlockBytes = 4096; // of a block held; the rest is skipped

    TReadStatus Start();
    TReadStatus NextPcap(TLogRecord& record);
    TReadStatus NextPcapng(TLogRecord& record);
    TReadStatus ReadInterface(const uint8_t* body, std::size_t size);
    // The packet's frame in `record`; Frame, or the kind of skip as a status.
    TReadStatus Packet(const uint8_t* data, std::size_t size, uint64_t units, uint64_t perSecond,
                       uint64_t offset, TLogRecord& record);
    TReadStatus Stop(uint64_t offset, const char* reason); // a bad record that ends the read
    uint32_t Get32(const uint8_t* p) const {
        return Swapped ? binary_fields::GetBe32(p) : binary_fields::GetLe32(p);
    }
    uint16_t Get16(const uint8_t* p) const {
        return Swapped ? binary_fields::GetBe16(p) : binary_fields::GetLe16(p);
    }

    TBinaryInput Input;
    bool Started = false;
    bool Ended = false;
    bool Ng = false;
    bool Swapped = false; // the file's numbers are big-endian
    uint64_t PcapUnitsPerSecond = 1000000;
    uint32_t PcapLinkType = 0;
    std::array<TInterface, MaxInterfaces> Interfaces;
    std::size_t InterfaceCount = 0;
    std::array<uint8_t, MaxBlockBytes> Block{};
};
