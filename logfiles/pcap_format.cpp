/*
 * Converts CAN frames to and from pcap and pcapng bytes. When writing, Begin and Frame only format
 * into the caller's buffer, and both file kinds share PutPacket. When reading, Next runs Start
 * once to detect the file kind, then takes one record or block per turn until there is something
 * to report. NextPcap and NextPcapng find a packet's bytes and time and pass them to Packet, which
 * checks and decodes them. Swapped, set from a magic number, steers Get16 and Get32, so it must be
 * set before they are used.
 */
#include "logfiles/pcap_format.h"

#include "core/can_frame.h"
#include "logfiles/text_fields.h"

#include <algorithm>

using namespace binary_fields;

namespace {

constexpr uint32_t SocketCanLinkType = 227;
constexpr uint32_t PacketBytes = 16;
constexpr uint32_t SocketCanExtendedFlag = 0x80000000u;
constexpr uint32_t SocketCanRemoteFlag = 0x40000000u;
constexpr uint32_t SocketCanErrorFlag = 0x20000000u;
constexpr uint8_t SocketCanFdFlag = 0x04; // CANFD_FDF in the byte after the length

constexpr uint32_t SectionHeaderBlock = 0x0A0D0D0Au;
constexpr uint32_t InterfaceBlock = 1;
constexpr uint32_t SimplePacketBlock = 3;
constexpr uint32_t EnhancedPacketBlock = 6;
constexpr uint32_t ByteOrderMagic = 0x1A2B3C4Du;

// Option codes count only within their block type: 2 is the name in an interface block and the
// flags in an enhanced packet block.
constexpr uint16_t OptionEnd = 0;
constexpr uint16_t OptionIfName = 2;
constexpr uint16_t OptionIfTsResol = 9;
constexpr uint16_t OptionEpbFlags = 2;
constexpr uint32_t FlagInbound = 1;
constexpr uint32_t FlagOutbound = 2;

uint32_t Padded4(uint32_t size) {
    return (size + 3u) & ~3u;
}

// Writes 4 identifier bytes, the length, 3 zeros and 8 data bytes, 16 in all. Dlc must be 0..8,
// which TLineLogWriter::Write checks beforehand; a larger one would make 8 - bytes wrap around.
char* PutPacket(char* out, const TCanFrame& frame) {
    uint32_t id = frame.Id;
    if (!frame.IsStandard)
        id |= SocketCanExtendedFlag;
    if (frame.IsRequest)
        id |= SocketCanRemoteFlag;
    out = PutBe32(out, id);
    *out++ = static_cast<char>(frame.Dlc);
    out = PutZeros(out, 3);
    const std::size_t bytes = frame.IsRequest ? 0 : static_cast<std::size_t>(frame.Dlc);
    out = PutBytes(out, frame.Data.data(), bytes);
    return PutZeros(out, 8 - bytes);
}

// The size field holds the unpadded length; a reader rounds it up itself to find the next option.
// A 1-byte value takes 4 + 4 = 8 bytes.
char* PutOption(char* out, uint16_t code, const void* value, uint16_t size) {
    out = PutLe16(out, code);
    out = PutLe16(out, size);
    out = PutBytes(out, value, size);
    return PutZeros(out, Padded4(size) - size);
}

} // namespace

char* TPcapFormat::Begin(char* out, const TLogRecord* first) {
    if (!Pcapng) {
        out = PutLe32(out, 0xA1B2C3D4u); // microsecond times
        out = PutLe16(out, 2);
        out = PutLe16(out, 4);
        out = PutLe32(out, 0); // time zone
        out = PutLe32(out, 0); // accuracy
        out = PutLe32(out, 65535);
        return PutLe32(out, SocketCanLinkType);
    }
    out = PutLe32(out, SectionHeaderBlock);
    out = PutLe32(out, 28);
    out = PutLe32(out, ByteOrderMagic);
    out = PutLe16(out, 1);
    out = PutLe16(out, 0);
    out = PutLe64(out, ~uint64_t{0}); // section length not given
    out = PutLe32(out, 28);

    // The cut to 64 bytes keeps the opening part within MaxBeginChars: 28 bytes of section header
    // and at most 100 of interface block, against 192.
    const std::string_view name =
        first != nullptr ? std::string_view(first->Interface).substr(0, MaxNameBytes) : "";
    uint32_t options = 4 + 8; // if_tsresol, end of options
    if (!name.empty())
        options += 4 + Padded4(static_cast<uint32_t>(name.size()));
    // Type and length, the fixed fields, the options, and the length again. For "can0" options is
    // 12 + 8 = 20 and length 40; without a name they are 12 and 32.
    const uint32_t length = 8 + 8 + options + 4;
    out = PutLe32(out, InterfaceBlock);
    out = PutLe32(out, length);
    out = PutLe16(out, static_cast<uint16_t>(SocketCanLinkType));
    out = PutLe16(out, 0);
    out = PutLe32(out, 65535);
    if (!name.empty())
        out = PutOption(out, OptionIfName, name.data(), static_cast<uint16_t>(name.size()));
    const char resolution = 6; // 10^-6 s
    out = PutOption(out, OptionIfTsResol, &resolution, 1);
    out = PutLe32(out, OptionEnd);
    return PutLe32(out, length);
}

char* TPcapFormat::Frame(char* out, const TLogRecord& record) {
    if (!Pcapng) {
        out = PutLe32(out, static_cast<uint32_t>(record.Seconds));
        out = PutLe32(out, static_cast<uint32_t>(record.Microseconds));
        out = PutLe32(out, PacketBytes);
        out = PutLe32(out, PacketBytes);
        return PutPacket(out, record.Frame);
    }
    // 28 fixed bytes, the 16-byte packet, 12 of options (8 for the flags, 4 for the end) and the
    // closing length give 60, within the 64 of MaxFrameChars.
    const uint32_t length = 28 + PacketBytes + 12 + 4;
    // The largest time, MaxLogSeconds with 999999 microseconds, is 10^18 - 1 units and fits in 64
    // bits. The upper half is written first, each half little-endian.
    const uint64_t units = static_cast<uint64_t>(record.Seconds) * 1000000u +
                           static_cast<uint64_t>(record.Microseconds);
    out = PutLe32(out, EnhancedPacketBlock);
    out = PutLe32(out, length);
    out = PutLe32(out, 0); // interface
    out = PutLe32(out, static_cast<uint32_t>(units >> 32));
    out = PutLe32(out, static_cast<uint32_t>(units));
    out = PutLe32(out, PacketBytes);
    out = PutLe32(out, PacketBytes);
    out = PutPacket(out, record.Frame);
    char flags[4];
    PutLe32(flags, record.Direction == TDirection::Tx ? FlagOutbound : FlagInbound);
    out = PutOption(out, OptionEpbFlags, flags, 4);
    out = PutLe32(out, OptionEnd);
    return PutLe32(out, length);
}

// ---- reading -----------------------------------------------------------------------------

TPcapReader::TPcapReader(std::unique_ptr<TByteSource> source) : Input(std::move(source)) {}

TReadStatus TPcapReader::Stop(uint64_t offset, const char* reason) {
    Ended = true;
    return Bad(offset, reason);
}

// Returns Frame to say that reading can go on, not that a record was filled. An empty file gives
// End, one of 1 to 3 bytes a bad record.
TReadStatus TPcapReader::Start() {
    Started = true;
    uint8_t head[24];
    const auto got = Input.Read(head, 4);
    if (got == TBinaryInput::TResult::Error)
        return TReadStatus::Error;
    if (got != TBinaryInput::TResult::Ok) {
        Ended = true;
        return Input.BytesRead() == 0 ? TReadStatus::End
                                      : Bad(0, "too short for a pcap or pcapng file");
    }
    const uint32_t magic = GetLe32(head);
    if (magic == SectionHeaderBlock) {
        Ng = true;
        // The section header is read as the first block; its type reads alike both ways.
        return TReadStatus::Frame;
    }
    // The magic was read as little-endian, so a reversed value means a big-endian file. The second
    // value of each pair stands for nanosecond times.
    if (magic == 0xA1B2C3D4u || magic == 0xA1B23C4Du) {
        Swapped = false;
    } else if (magic == 0xD4C3B2A1u || magic == 0x4D3CB2A1u) {
        Swapped = true;
    } else {
        return Stop(0, "not a pcap or pcapng file (no pcap magic number)");
    }
    PcapUnitsPerSecond = (magic == 0xA1B23C4Du || magic == 0x4D3CB2A1u) ? 1000000000u : 1000000u;
    const auto rest = Input.Read(head + 4, 20);
    if (rest == TBinaryInput::TResult::Error)
        return TReadStatus::Error;
    if (rest != TBinaryInput::TResult::Ok)
        return Stop(0, "the pcap file header is cut short");
    PcapLinkType = Get32(head + 20) & 0xFFFFu;
    if (PcapLinkType != SocketCanLinkType)
        return Stop(20, "not a SocketCAN capture (link type is not 227)");
    return TReadStatus::Frame;
}

// Decodes one packet whose time counts units of 1/perSecond second. End means the packet was
// skipped and counted, and Next goes on to the following one. Only after Frame is the record
// usable, since one check comes when it is already partly filled.
TReadStatus TPcapReader::Packet(const uint8_t* data, std::size_t size, uint64_t units,
                                uint64_t perSecond, uint64_t offset, TLogRecord& record) {
    if (size < 8)
        return Bad(offset, "packet shorter than a SocketCAN header");
    const uint32_t id = GetBe32(data);
    if ((id & SocketCanErrorFlag) != 0) {
        ++Totals.ErrorFrames;
        return TReadStatus::End;
    }
    const uint8_t length = data[4];
    // This comes before the length check, so a CAN FD packet is counted as skipped instead of
    // being reported as damaged. It also turns away sizes above 16 before the data is read, which
    // NextPcap relies on.
    if (size > PacketBytes || (data[5] & SocketCanFdFlag) != 0) {
        ++Totals.CanFdSkipped;
        return TReadStatus::End;
    }
    if (length > 8)
        return Bad(offset, "length above 8");
    const bool remote = (id & SocketCanRemoteFlag) != 0;
    // Data may end right after its last byte: length 3 needs 11 bytes, not the padded 16. A remote
    // frame needs only the header.
    if (!remote && size < 8u + length)
        return Bad(offset, "packet shorter than its length");
    const uint64_t seconds = units / perSecond;
    if (seconds > static_cast<uint64_t>(MaxLogSeconds))
        return Bad(offset, "time out of range");
    // With perSecond 1000000000 and units 1500000000, seconds is 1 and the remaining 500000000
    // becomes 500000 microseconds. Finer digits are cut off.
    const auto micros = static_cast<int32_t>((units % perSecond) * 1000000u / perSecond);
    text_fields::StartRecord(record, static_cast<int64_t>(seconds), micros);
    TCanFrame& frame = record.Frame;
    frame.IsStandard = (id & SocketCanExtendedFlag) == 0;
    frame.Id = id & (frame.IsStandard ? MaxStandardId : MaxExtendedId);
    // The mask has already cut the identifier, so the original word is tested for bits 11 to 28:
    // hex 800 without the extended flag is refused, not read as 0.
    if (frame.IsStandard && (id & MaxExtendedId & ~MaxStandardId) != 0)
        return Bad(offset, "11-bit identifier above 7FF");
    frame.IsRequest = remote;
    frame.Dlc = length;
    if (!remote)
        std::copy(data + 8, data + 8 + length, frame.Data.begin());
    ++Totals.Frames;
    return TReadStatus::Frame;
}

TReadStatus TPcapReader::Next(TLogRecord& record) {
    if (!Started) {
        const TReadStatus started = Start();
        if (started != TReadStatus::Frame)
            return started;
    }
    for (;;) {
        if (Ended)
            return TReadStatus::End;
        const TReadStatus status = Ng ? NextPcapng(record) : NextPcap(record);
        if (status != TReadStatus::End || Ended)
            return status;
        // End from a packet: a record skipped and counted; on to the next one.
    }
}

TReadStatus TPcapReader::NextPcap(TLogRecord& record) {
    const uint64_t offset = Input.Offset();
    uint8_t head[16];
    const auto got = Input.Read(head, 16);
    if (got == TBinaryInput::TResult::Error)
        return TReadStatus::Error;
    if (got == TBinaryInput::TResult::End) {
        Ended = true;
        return TReadStatus::End;
    }
    if (got == TBinaryInput::TResult::Short)
        return Stop(offset, "record header cut short at the end of the file");
    const uint32_t captured = Get32(head + 8);
    if (captured > 262144)
        return Stop(offset, "record length out of range; the rest of the file is not read");
    const std::size_t held = std::min<std::size_t>(captured, Block.size());
    const auto body = Input.Read(Block.data(), held);
    if (body == TBinaryInput::TResult::Error ||
        Input.Skip(captured - held) == TBinaryInput::TResult::Error)
        return TReadStatus::Error;
    if (body != TBinaryInput::TResult::Ok || Input.Offset() != offset + 16 + captured)
        return Stop(offset, "record cut short at the end of the file");
    const uint64_t units =
        static_cast<uint64_t>(Get32(head)) * PcapUnitsPerSecond + Get32(head + 4);
    // The captured size can exceed the bytes held in Block, but Packet looks only at the first 6
    // bytes before it skips a size above 16.
    const TReadStatus status =
        Packet(Block.data(), captured, units, PcapUnitsPerSecond, offset, record);
    if (status == TReadStatus::Frame)
        record.Interface.clear();
    return status;
}

// Stores one interface under the next number. Each description up to the 16th takes an entry,
// SocketCAN or not, because packets name their interface by its position in the section.
TReadStatus TPcapReader::ReadInterface(const uint8_t* body, std::size_t size) {
    if (InterfaceCount == MaxInterfaces) {
        ++Totals.Ignored;
        return TReadStatus::End;
    }
    TInterface& interface = Interfaces[InterfaceCount++];
    interface = TInterface{};
    if (size < 8)
        return TReadStatus::End;
    interface.LinkType = Get16(body);
    for (std::size_t at = 8; at + 4 <= size;) {
        const uint16_t code = Get16(body + at);
        const uint16_t length = Get16(body + at + 2);
        at += 4;
        if (code == OptionEnd || at + length > size)
            break;
        if (code == OptionIfName)
            interface.Name.assign(reinterpret_cast<const char*>(body + at),
                                  std::min<std::size_t>(length, TPcapFormat::MaxNameBytes));
        if (code == OptionIfTsResol && length >= 1) {
            const uint8_t resolution = body[at];
            // The top bit picks the base and the low seven the exponent: 6 gives 10^6 units a
            // second, hex 8A gives 2^10 = 1024.
            const unsigned exponent = resolution & 0x7Fu;
            uint64_t perSecond = 1;
            const unsigned base = (resolution & 0x80u) != 0 ? 2 : 10;
            // The limit stops perSecond at 10^13 at most, so a remainder below it times 1000000 in
            // Packet stays under 2^64.
            for (unsigned i = 0; i < exponent && perSecond <= 1'000'000'000'000u; ++i)
                perSecond *= base;
            interface.UnitsPerSecond = perSecond;
        }
        at += Padded4(length);
    }
    ++Totals.Ignored;
    return TReadStatus::End;
}

TReadStatus TPcapReader::NextPcapng(TLogRecord& record) {
    // Start has taken the first block's 4 type bytes, so an offset of 4 means that block, which
    // began at 0. No later block can start there, as the shortest section header accepted is 16
    // bytes.
    const uint64_t offset = Input.Offset() - (Input.Offset() == 4 ? 4 : 0);
    uint8_t head[12];
    std::size_t headBytes = 8;
    if (Input.Offset() == 4) { // the first block's type was read by Start
        PutLe32(reinterpret_cast<char*>(head), SectionHeaderBlock);
        const auto got = Input.Read(head + 4, 4);
        if (got == TBinaryInput::TResult::Error)
            return TReadStatus::Error;
        if (got != TBinaryInput::TResult::Ok)
            return Stop(offset, "block header cut short at the end of the file");
    } else {
        const auto got = Input.Read(head, 8);
        if (got == TBinaryInput::TResult::Error)
            return TReadStatus::Error;
        if (got == TBinaryInput::TResult::End) {
            Ended = true;
            return TReadStatus::End;
        }
        if (got != TBinaryInput::TResult::Ok)
            return Stop(offset, "block header cut short at the end of the file");
    }
    // The section header type is the same in either byte order, so it is recognised before the
    // order is known. Its magic then sets Swapped, which the length below and the section's other
    // blocks depend on.
    uint32_t type = GetLe32(head);
    if (type == SectionHeaderBlock) {
        const auto got = Input.Read(head + 8, 4);
        if (got == TBinaryInput::TResult::Error)
            return TReadStatus::Error;
        if (got != TBinaryInput::TResult::Ok)
            return Stop(offset, "section header cut short at the end of the file");
        headBytes = 12;
        if (GetLe32(head + 8) == ByteOrderMagic)
            Swapped = false;
        else if (GetBe32(head + 8) == ByteOrderMagic)
            Swapped = true;
        else
            return Stop(offset, "section header without its byte-order magic");
        InterfaceCount = 0; // interfaces are numbered per section
    } else {
        type = Get32(head);
    }
    const uint32_t length = Get32(head + 4);
    if (length < 12 || length % 4 != 0 || length < headBytes + 4 || length > 16u * 1024 * 1024)
        return Stop(offset, "block length out of range; the rest of the file is not read");
    // The 4 taken off is the length repeated at the block's end. A 60-byte packet block leaves 60
    // - 8 - 4 = 48 bytes of body.
    const std::size_t bodyBytes = length - headBytes - 4;
    const std::size_t held = std::min(bodyBytes, Block.size());
    const auto body = Input.Read(Block.data(), held);
    if (body == TBinaryInput::TResult::Error ||
        Input.Skip(bodyBytes - held + 4) == TBinaryInput::TResult::Error)
        return TReadStatus::Error;
    if (body != TBinaryInput::TResult::Ok || Input.Offset() != offset + length)
        return Stop(offset, "block cut short at the end of the file");
    const uint8_t* b = Block.data();
    switch (type) {
    case SectionHeaderBlock:
        ++Totals.Ignored;
        return TReadStatus::End;
    case InterfaceBlock:
        return ReadInterface(b, held);
    case EnhancedPacketBlock:
    case SimplePacketBlock: {
        const bool enhanced = type == EnhancedPacketBlock;
        // An enhanced block starts with the interface, two time halves, the captured length and
        // the original one, 20 bytes; a simple one has just the original length, so it is taken as
        // interface 0 at time 0.
        const std::size_t fixed = enhanced ? 20 : 4;
        if (held < fixed)
            return Bad(offset, "packet block too short");
        const uint32_t interfaceId = enhanced ? Get32(b) : 0;
        if (interfaceId >= InterfaceCount)
            return Bad(offset, "packet of an interface the file has not described");
        const TInterface& interface = Interfaces[interfaceId];
        if (interface.LinkType != SocketCanLinkType) {
            ++Totals.Ignored;
            return TReadStatus::End;
        }
        uint32_t captured = enhanced ? Get32(b + 12) : Get32(b);
        if (!enhanced)
            captured = static_cast<uint32_t>(std::min<std::size_t>(captured, held - fixed));
        if (captured > held - fixed)
            return Bad(offset, "packet longer than its block");
        const uint64_t units =
            enhanced ? (static_cast<uint64_t>(Get32(b + 4)) << 32 | Get32(b + 8)) : 0;
        TReadStatus status =
            Packet(b + fixed, captured, units, interface.UnitsPerSecond, offset, record);
        if (status != TReadStatus::Frame)
            return status;
        record.Interface = interface.Name;
        if (enhanced) {
            // Options start after the padded packet: at 20 + 16 = 36 for the blocks Frame writes.
            // Flags without outbound in their low two bits leave the direction as it was.
            for (std::size_t at = fixed + Padded4(captured); at + 4 <= held;) {
                const uint16_t code = Get16(b + at);
                const uint16_t size = Get16(b + at + 2);
                at += 4;
                if (code == OptionEnd || at + size > held)
                    break;
                if (code == OptionEpbFlags && size == 4 && (Get32(b + at) & 3u) == FlagOutbound)
                    record.Direction = TDirection::Tx;
                at += Padded4(size);
            }
        }
        return status;
    }
    default:
        ++Totals.Ignored;
        return TReadStatus::End;
    }
}
