#pragma once

#include <array>
#include <cstdint>

// One CAN frame as it travels through the program: decoded from the wire, traced, counted
// in the receive table, held by transmit entries and queued for sending.
struct TCanFrame {
    uint32_t Id = 0;
    int32_t Dlc = 0; // 0..8 for frames the program makes; 0..255 as received
    std::array<uint8_t, 8> Data{};
    bool IsRequest = false;
    bool IsStandard = false; // a fresh frame counts as extended
    uint32_t TimeStamp = 0;  // millisecond tick of receipt or of handing over for sending

    // Copies every field, all eight data bytes whatever Dlc says, and the time stamp.
    void Assign(const TCanFrame& source) { *this = source; }
};

// Bus settings of one channel. The window writes the fields, the task threads read them
// while the channel runs, so each is read and written whole.
struct TCanSettings {
    int32_t Rate = 0; // bit/s
    uint8_t Mode = 0; // 0 = Standard, 1 = Extended
};
