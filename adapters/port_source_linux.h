#pragma once

#include "adapters/com_port_list.h"

#include <functional>
#include <string>
#include <vector>

// A tty device backed by real hardware.
struct THardwarePort {
    std::string KernelName;  // ttyUSB0
    std::string DevNode;     // /dev/ttyUSB0
    std::string ByIdPath;    // /dev/serial/by-id/usb-...-if00-port0, or ""
    std::string SystemName;  // COM3 when a system-wide link /dev/COM3 leads to it, or ""
    std::string Description; // "FT232R USB UART - FTDI (ttyUSB0)"
};

// The tty devices present now that sit on a bus; a ttyS only when its UART type is known.
std::vector<THardwarePort> EnumerateHardwarePorts();

// "model - vendor (kernel)"; either part may be missing, "Serial port (kernel)" when both are.
std::string DescribePort(const std::string& model, const std::string& vendor,
                         const std::string& kernelName);

// The present ports of this machine under their port names. A name comes from, in order:
// a link in ports/ (program directory) whose target exists, a name that holds for this run
// only, or a system-wide /dev/COMn link. A present hardware port that has none of these is
// given the lowest free number from COM1: a link in ports/ to its /dev/serial/by-id path, or
// to its /dev node when it has none, so it keeps the number when plugged in again. Where
// ports/ cannot be written the number holds for this run only. The folder, the names and
// their numbers are platform/port_names.h's; this class only lists.
class TLinuxPortSource : public IPortSource {
public:
    using HardwareLister = std::function<std::vector<THardwarePort>()>;

    TLinuxPortSource(); // libudev
    explicit TLinuxPortSource(HardwareLister lister);

    std::vector<TPortDevice> Enumerate() override;

private:
    HardwareLister Lister;
};
