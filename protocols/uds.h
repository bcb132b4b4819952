#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Diagnostic payloads carried by ISO-TP: UDS (ISO 14229) services from 0x10 up and OBD-II
// (SAE J1979) modes 0x01..0x0A below, each as a request or its positive (service + 0x40) or
// negative (7F service code) answer.
namespace protocols::uds {

inline constexpr uint8_t NegativeResponse = 0x7F;
inline constexpr uint8_t PositiveOffset = 0x40;

// The standard's name of a UDS service ("ReadDataByIdentifier"), nullptr when unknown.
const char* ServiceName(uint8_t service);
// The name of a negative response code ("requestOutOfRange"), nullptr when unknown.
const char* NegativeResponseName(uint8_t code);
// Common data identifiers ("VIN" for F190), nullptr otherwise.
const char* DataIdentifierName(uint16_t identifier);
// Diagnostic session types ("extendedDiagnosticSession" for 3), nullptr otherwise.
const char* SessionName(uint8_t session);

struct TDecode {
    bool Valid = false;
    bool IsObd = false; // an OBD-II mode rather than a UDS service
    bool IsResponse = false;
    bool IsNegative = false;
    uint8_t Service = 0; // the request's service id (also for answers)
    uint8_t NegativeCode = 0;
    std::string ServiceText; // "ReadDataByIdentifier", "OBD mode 01"
    std::string Text;        // the whole decode in one line
};

// Decodes one reassembled payload. Valid is false for an empty one.
TDecode Decode(const uint8_t* data, std::size_t length);

} // namespace protocols::uds

namespace protocols::obd {

// One parameter of mode 01 (current data).
struct TPid {
    uint8_t Pid;
    const char* Name;
    const char* Unit;
    int Bytes; // data bytes A, B, ... the value needs
    double (*Value)(const uint8_t* bytes);
};

// The common PIDs of mode 01, nullptr for another.
const TPid* FindPid(uint8_t pid);
// The name of a mode 09 (vehicle information) item ("VIN" for 02), nullptr otherwise.
const char* VehicleInfoName(uint8_t item);

// "engine speed 1726 rpm" for a mode 01 answer's PID and data bytes; "" when the PID is not
// in the table or the bytes are too few.
std::string PidValueText(uint8_t pid, const uint8_t* bytes, std::size_t length);

} // namespace protocols::obd
