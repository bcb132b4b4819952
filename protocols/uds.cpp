#include "protocols/uds.h"

#include "core/frame_text.h"

#include <cmath>
#include <cstdio>

namespace protocols::uds {

namespace {

struct TCodeName {
    uint16_t Code;
    const char* Name;
};

template <std::size_t N> const char* FindName(const TCodeName (&table)[N], uint16_t code) {
    for (const TCodeName& c : table)
        if (c.Code == code)
            return c.Name;
    return nullptr;
}

constexpr TCodeName Services[] = {
    {0x10, "DiagnosticSessionControl"},
    {0x11, "ECUReset"},
    {0x14, "ClearDiagnosticInformation"},
    {0x19, "ReadDTCInformation"},
    {0x22, "ReadDataByIdentifier"},
    {0x23, "ReadMemoryByAddress"},
    {0x24, "ReadScalingDataByIdentifier"},
    {0x27, "SecurityAccess"},
    {0x28, "CommunicationControl"},
    {0x29, "Authentication"},
    {0x2A, "ReadDataByPeriodicIdentifier"},
    {0x2C, "DynamicallyDefineDataIdentifier"},
    {0x2E, "WriteDataByIdentifier"},
    {0x2F, "InputOutputControlByIdentifier"},
    {0x31, "RoutineControl"},
    {0x34, "RequestDownload"},
    {0x35, "RequestUpload"},
    {0x36, "TransferData"},
    {0x37, "RequestTransferExit"},
    {0x38, "RequestFileTransfer"},
    {0x3D, "WriteMemoryByAddress"},
    {0x3E, "TesterPresent"},
    {0x83, "AccessTimingParameter"},
    {0x84, "SecuredDataTransmission"},
    {0x85, "ControlDTCSetting"},
    {0x86, "ResponseOnEvent"},
    {0x87, "LinkControl"},
};

constexpr TCodeName NegativeCodes[] = {
    {0x10, "generalReject"},
    {0x11, "serviceNotSupported"},
    {0x12, "subFunctionNotSupported"},
    {0x13, "incorrectMessageLengthOrInvalidFormat"},
    {0x14, "responseTooLong"},
    {0x21, "busyRepeatRequest"},
    {0x22, "conditionsNotCorrect"},
    {0x24, "requestSequenceError"},
    {0x25, "noResponseFromSubnetComponent"},
    {0x26, "failurePreventsExecutionOfRequestedAction"},
    {0x31, "requestOutOfRange"},
    {0x33, "securityAccessDenied"},
    {0x35, "invalidKey"},
    {0x36, "exceedNumberOfAttempts"},
    {0x37, "requiredTimeDelayNotExpired"},
    {0x70, "uploadDownloadNotAccepted"},
    {0x71, "transferDataSuspended"},
    {0x72, "generalProgrammingFailure"},
    {0x73, "wrongBlockSequenceCounter"},
    {0x78, "requestCorrectlyReceivedResponsePending"},
    {0x7E, "subFunctionNotSupportedInActiveSession"},
    {0x7F, "serviceNotSupportedInActiveSession"},
};

constexpr TCodeName DataIdentifiers[] = {
    {0xF180, "BootSoftwareIdentification"},
    {0xF181, "ApplicationSoftwareIdentification"},
    {0xF186, "ActiveDiagnosticSession"},
    {0xF187, "SparePartNumber"},
    {0xF188, "ECUSoftwareNumber"},
    {0xF189, "ECUSoftwareVersionNumber"},
    {0xF18A, "SystemSupplierIdentifier"},
    {0xF18B, "ECUManufacturingDate"},
    {0xF18C, "ECUSerialNumber"},
    {0xF190, "VIN"},
    {0xF191, "ECUHardwareNumber"},
    {0xF192, "SystemSupplierECUHardwareNumber"},
    {0xF193, "SystemSupplierECUHardwareVersionNumber"},
    {0xF194, "SystemSupplierECUSoftwareNumber"},
    {0xF195, "SystemSupplierECUSoftwareVersionNumber"},
    {0xF197, "SystemNameOrEngineType"},
    {0xF198, "RepairShopCodeOrTesterSerialNumber"},
    {0xF199, "ProgrammingDate"},
    {0xF19E, "ODXFile"},
};

constexpr TCodeName Sessions[] = {
    {0x01, "defaultSession"},
    {0x02, "programmingSession"},
    {0x03, "extendedDiagnosticSession"},
    {0x04, "safetySystemDiagnosticSession"},
};

std::string Hex(const uint8_t* data, std::size_t length) {
    std::string text;
    text.reserve(length * 3);
    for (std::size_t i = 0; i < length; ++i) {
        if (i > 0)
            text += ' ';
        char pair[2];
        frame_text::WriteHexByte(pair, data[i]);
        text.append(pair, 2);
    }
    return text;
}

std::string HexNumber(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

bool Printable(const uint8_t* data, std::size_t length) {
    if (length == 0)
        return false;
    for (std::size_t i = 0; i < length; ++i)
        if (data[i] < 0x20 || data[i] > 0x7E)
            return false;
    return true;
}

// Quoted text when every byte is printable, hex otherwise.
std::string Record(const uint8_t* data, std::size_t length) {
    if (Printable(data, length))
        return "\"" + std::string(reinterpret_cast<const char*>(data), length) + "\"";
    return Hex(data, length);
}

std::string IdentifierText(uint16_t identifier) {
    std::string text = HexNumber(identifier, 4);
    if (const char* name = DataIdentifierName(identifier))
        text += std::string(" ") + name;
    return text;
}

// What follows the service byte of a UDS request or positive answer.
std::string UdsDetails(uint8_t service, bool response, const uint8_t* rest, std::size_t length) {
    switch (service) {
    case 0x10:
        if (length >= 1) {
            const uint8_t session = rest[0] & 0x7F;
            const char* name = SessionName(session);
            return name != nullptr ? name : "session " + HexNumber(session, 2);
        }
        break;
    case 0x27:
        if (length >= 1) {
            const uint8_t step = rest[0] & 0x7F;
            const int level = (step + 1) / 2;
            std::string text = (step % 2 == 1 ? "requestSeed" : "sendKey") +
                               std::string(" level ") + std::to_string(level);
            if (length > 1)
                text +=
                    (step % 2 == 1 && response ? " seed " : " key ") + Hex(rest + 1, length - 1);
            return text;
        }
        break;
    case 0x22:
        if (!response) {
            std::string text;
            for (std::size_t i = 0; i + 1 < length; i += 2) {
                if (!text.empty())
                    text += ", ";
                text += IdentifierText(static_cast<uint16_t>(rest[i] << 8 | rest[i + 1]));
            }
            return text;
        }
        if (length >= 2)
            return IdentifierText(static_cast<uint16_t>(rest[0] << 8 | rest[1])) + " " +
                   Record(rest + 2, length - 2);
        break;
    case 0x2E:
        if (length >= 2) {
            std::string text = IdentifierText(static_cast<uint16_t>(rest[0] << 8 | rest[1]));
            if (!response && length > 2)
                text += " " + Record(rest + 2, length - 2);
            return text;
        }
        break;
    case 0x3E:
    case 0x11:
    case 0x85:
    case 0x28:
        if (length >= 1)
            return "sub-function " + HexNumber(rest[0] & 0x7F, 2);
        break;
    default:
        break;
    }
    return length > 0 ? Hex(rest, length) : std::string();
}

// What follows the mode byte of an OBD-II request or answer.
std::string ObdDetails(uint8_t mode, bool response, const uint8_t* rest, std::size_t length) {
    if (length == 0)
        return {};
    if (mode == 0x01 || mode == 0x02) {
        if (!response) {
            std::string text;
            for (std::size_t i = 0; i < length; ++i) {
                if (!text.empty())
                    text += ", ";
                const obd::TPid* pid = obd::FindPid(rest[i]);
                text += "PID " + HexNumber(rest[i], 2);
                if (pid != nullptr)
                    text += std::string(" ") + pid->Name;
            }
            return text;
        }
        const std::string value = obd::PidValueText(rest[0], rest + 1, length - 1);
        if (!value.empty())
            return "PID " + HexNumber(rest[0], 2) + " " + value;
        return "PID " + HexNumber(rest[0], 2) + (length > 1 ? " " + Hex(rest + 1, length - 1) : "");
    }
    if (mode == 0x09) {
        std::string text = "item " + HexNumber(rest[0], 2);
        if (const char* name = obd::VehicleInfoName(rest[0]))
            text += std::string(" ") + name;
        if (response && length > 1) {
            // The answer counts its data items in the byte after the item.
            const std::size_t skip = (rest[0] % 2 == 0 && length > 2) ? 2 : 1;
            std::size_t start = skip;
            while (start < length && rest[start] == 0)
                ++start; // VIN and names come padded with zeros in front
            text += " " + Record(rest + start, length - start);
        }
        return text;
    }
    return Hex(rest, length);
}

} // namespace

const char* ServiceName(uint8_t service) {
    return FindName(Services, service);
}
const char* NegativeResponseName(uint8_t code) {
    return FindName(NegativeCodes, code);
}
const char* DataIdentifierName(uint16_t identifier) {
    return FindName(DataIdentifiers, identifier);
}
const char* SessionName(uint8_t session) {
    return FindName(Sessions, session);
}

TDecode Decode(const uint8_t* data, std::size_t length) {
    TDecode d;
    if (length == 0)
        return d;
    d.Valid = true;
    uint8_t first = data[0];
    const uint8_t* rest = data + 1;
    std::size_t restLength = length - 1;
    if (first == NegativeResponse) {
        d.IsResponse = true;
        d.IsNegative = true;
        d.Service = length >= 2 ? data[1] : 0;
        d.NegativeCode = length >= 3 ? data[2] : 0;
    } else if (first >= 0x41 && first <= 0x4A) {
        d.IsResponse = true;
        d.Service = first - PositiveOffset;
    } else if (first >= 0x50 && first <= 0x7E) {
        d.IsResponse = true;
        d.Service = first - PositiveOffset;
    } else if (first >= 0xC3 && first <= 0xC7) {
        d.IsResponse = true;
        d.Service = first - PositiveOffset;
    } else {
        d.Service = first;
    }
    d.IsObd = d.Service >= 0x01 && d.Service <= 0x0A;
    if (d.IsObd) {
        d.ServiceText = "OBD mode " + HexNumber(d.Service, 2);
    } else if (const char* name = ServiceName(d.Service)) {
        d.ServiceText = name;
    } else {
        d.ServiceText = "service " + HexNumber(d.Service, 2);
    }
    if (d.IsNegative) {
        const char* code = NegativeResponseName(d.NegativeCode);
        d.Text = d.ServiceText + " negative: " + (code != nullptr ? std::string(code) : "code") +
                 " (" + HexNumber(d.NegativeCode, 2) + ")";
        if (length < 3)
            d.Text = d.ServiceText + " negative (short)";
        return d;
    }
    const std::string details = d.IsObd ? ObdDetails(d.Service, d.IsResponse, rest, restLength)
                                        : UdsDetails(d.Service, d.IsResponse, rest, restLength);
    d.Text = d.ServiceText + (d.IsResponse ? " positive" : " request");
    if (!details.empty())
        d.Text += " " + details;
    return d;
}

} // namespace protocols::uds

namespace protocols::obd {

namespace {

double A(const uint8_t* b) {
    return b[0];
}
double AB(const uint8_t* b) {
    return b[0] * 256.0 + b[1];
}
double Percent(const uint8_t* b) {
    return b[0] * 100.0 / 255.0;
}
double Temperature(const uint8_t* b) {
    return b[0] - 40.0;
}
double Trim(const uint8_t* b) {
    return (b[0] - 128.0) * 100.0 / 128.0;
}
double Rpm(const uint8_t* b) {
    return AB(b) / 4.0;
}
double AirFlow(const uint8_t* b) {
    return AB(b) / 100.0;
}
double Timing(const uint8_t* b) {
    return b[0] / 2.0 - 64.0;
}
double FuelPressure(const uint8_t* b) {
    return b[0] * 3.0;
}
double Voltage(const uint8_t* b) {
    return AB(b) / 1000.0;
}
double FuelRate(const uint8_t* b) {
    return AB(b) / 20.0;
}

constexpr TPid Pids[] = {
    {0x04, "engine load", "%", 1, Percent},
    {0x05, "coolant temperature", "°C", 1, Temperature},
    {0x06, "short term fuel trim bank 1", "%", 1, Trim},
    {0x07, "long term fuel trim bank 1", "%", 1, Trim},
    {0x08, "short term fuel trim bank 2", "%", 1, Trim},
    {0x09, "long term fuel trim bank 2", "%", 1, Trim},
    {0x0A, "fuel pressure", "kPa", 1, FuelPressure},
    {0x0B, "intake manifold pressure", "kPa", 1, A},
    {0x0C, "engine speed", "rpm", 2, Rpm},
    {0x0D, "vehicle speed", "km/h", 1, A},
    {0x0E, "timing advance", "°", 1, Timing},
    {0x0F, "intake air temperature", "°C", 1, Temperature},
    {0x10, "mass air flow", "g/s", 2, AirFlow},
    {0x11, "throttle position", "%", 1, Percent},
    {0x1F, "run time since engine start", "s", 2, AB},
    {0x21, "distance with MIL on", "km", 2, AB},
    {0x2F, "fuel tank level", "%", 1, Percent},
    {0x31, "distance since codes cleared", "km", 2, AB},
    {0x33, "barometric pressure", "kPa", 1, A},
    {0x42, "control module voltage", "V", 2, Voltage},
    {0x46, "ambient air temperature", "°C", 1, Temperature},
    {0x5C, "engine oil temperature", "°C", 1, Temperature},
    {0x5E, "engine fuel rate", "L/h", 2, FuelRate},
};

} // namespace

const TPid* FindPid(uint8_t pid) {
    for (const TPid& p : Pids)
        if (p.Pid == pid)
            return &p;
    return nullptr;
}

const char* VehicleInfoName(uint8_t item) {
    switch (item) {
    case 0x00:
        return "supported items";
    case 0x02:
        return "VIN";
    case 0x04:
        return "calibration ID";
    case 0x06:
        return "calibration verification number";
    case 0x0A:
        return "ECU name";
    default:
        return nullptr;
    }
}

std::string PidValueText(uint8_t pid, const uint8_t* bytes, std::size_t length) {
    const TPid* p = FindPid(pid);
    if (p == nullptr || length < static_cast<std::size_t>(p->Bytes))
        return {};
    char number[32];
    const double value = p->Value(bytes);
    if (value == std::floor(value))
        std::snprintf(number, sizeof number, "%.0f", value);
    else
        std::snprintf(number, sizeof number, "%.2f", value);
    return std::string(p->Name) + " " + number + " " + p->Unit;
}

} // namespace protocols::obd
