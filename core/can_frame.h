#pragma once

#include <array>
#include <atomic>
#include <cstdint>

// The largest identifiers of the two formats: 11-bit (Standard) and 29-bit (Extended).
inline constexpr uint32_t MaxStandardId = 0x7FF;
inline constexpr uint32_t MaxExtendedId = 0x1FFFFFFF;

// Whether `id` fits the identifier format: up to 7FF for Standard, 1FFFFFFF for Extended.
constexpr bool IdFitsFormat(uint32_t id, bool isStandard) {
    return id <= (isStandard ? MaxStandardId : MaxExtendedId);
}

// One CAN frame as it travels through the program: decoded from the wire, traced, counted
// in the receive table, held by transmit entries and queued for sending.
struct TCanFrame {
    uint32_t Id = 0;
    int32_t Dlc = 0; // 0..8 for frames the program makes; 0..255 as received
    std::array<uint8_t, 8> Data{};
    bool IsRequest = false;
    bool IsStandard = false; // a fresh frame counts as extended
    uint32_t TimeStamp = 0;  // millisecond tick of receipt or of handing over for sending
    // The same moment in finer steps: the microseconds past TimeStamp's millisecond
    // (0..999), and the wall clock in microseconds since 1970-01-01 00:00 UTC (0: not known,
    // for frames made before they had one).
    uint16_t TickUs = 0;
    int64_t WallUs = 0;

    // Copies every field, all eight data bytes whatever Dlc says, and the time stamp.
    void Assign(const TCanFrame& source) { *this = source; }
    // Stamps the frame with a moment of the host's clocks (platform::GetArrivalTime).
    void SetTime(uint32_t tick, uint16_t tickUs, int64_t wallUs) {
        TimeStamp = tick;
        TickUs = tickUs;
        WallUs = wallUs;
    }
};

// Bus settings of one channel. The window writes the fields while the task threads read
// them to build packets, so each field is an atomic, read and written whole.
struct TCanSettings {
    std::atomic<int32_t> Rate{0}; // bit/s
    std::atomic<uint8_t> Mode{0}; // 0 = Standard, 1 = Extended

    TCanSettings() = default;
    TCanSettings(int32_t rate, uint8_t mode) : Rate(rate), Mode(mode) {}
    TCanSettings(const TCanSettings& other) : Rate(other.Rate.load()), Mode(other.Mode.load()) {}
    TCanSettings& operator=(const TCanSettings& other) {
        Rate = other.Rate.load();
        Mode = other.Mode.load();
        return *this;
    }
};
