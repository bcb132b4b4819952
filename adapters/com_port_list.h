#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The order of port names: the numbers after the three-letter prefix, compared as integers.
// The rest of s1 counts as -1000 and the rest of s2 as 1000 when it is not a decimal integer,
// so two names without a number never compare equal. Returns -1, 0 or 1.
int CompareStrings(const std::string& s1, const std::string& s2);

// Port names kept in the order of their numbers; never two names that compare equal.
class TComPortList {
public:
    // Inserts `name` at its place, found by bisection; a name that compares equal to one
    // already listed is not added.
    void Add(const std::string& name);
    void Clear() { Items.clear(); }
    int GetCount() const { return static_cast<int>(Items.size()); }
    const std::string& Get(int index) const { return Items.at(static_cast<std::size_t>(index)); }
    const std::vector<std::string>& Names() const { return Items; }

private:
    std::vector<std::string> Items;
};

// One port device as a port source reports it. A device whose friendly name could not be
// read carries the error code; one whose port name could not be read has PortNameOk false.
struct TPortDevice {
    bool FriendlyNameOk = false;
    int FriendlyNameError = 0;
    std::string FriendlyName; // "FT232R USB UART (ttyUSB0)"
    bool PortNameOk = false;
    std::string PortName;   // "COM3", as stored (it may be too long for the name buffer)
    std::string DevicePath; // where the name leads, e.g. /dev/serial/by-id/usb-...
};

// Where the present port devices come from.
class IPortSource {
public:
    virtual ~IPortSource();
    virtual std::vector<TPortDevice> Enumerate() = 0;
};

// Lists the serial ports present now, in the order of their numbers.
class TComPortListManager {
public:
    TComPortListManager(); // the present tty devices and the aliases in ports/
    explicit TComPortListManager(std::unique_ptr<IPortSource> source);
    ~TComPortListManager();
    TComPortListManager(const TComPortListManager&) = delete;
    TComPortListManager& operator=(const TComPortListManager&) = delete;

    // Empties Ports and fills it with the ports present now. Blocks for the enumeration.
    void UpdateList();
    // The descriptive name of a listed port and the device it leads to, for a tooltip;
    // "" for a name the last UpdateList did not list.
    std::string DescriptionOf(const std::string& portName) const;

    TComPortList Ports;
    std::function<void(const std::string&)> OnLog;

private:
    void Log(const std::string& line) const;

    std::unique_ptr<IPortSource> Source;
    std::map<std::string, std::string> Descriptions;
};
