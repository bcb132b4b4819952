/*
 * Turns the devices a port source reports into a list of port names ordered by number, each with a
 * description. UpdateList drops devices whose names cannot be read or used, and TComPortList::Add
 * settles the place and rejects duplicates. The first device reported for a number therefore keeps
 * it, along with its description.
 */
#include "adapters/com_port_list.h"

#include "adapters/port_source_linux.h"
#include "platform/port_names.h"

namespace {

// The name buffer of a port device holds 16 bytes with the terminating zero.
constexpr std::size_t MaxPortNameLength = 15;

} // namespace

int CompareStrings(const std::string& s1, const std::string& s2) {
    // Numbers make COM3 sort before COM10, which text order would reverse. Two names without a
    // number give -1 whichever comes first, so this is no valid ordering for std::sort.
    int a = platform::PortNumber(s1, -1000);
    int b = platform::PortNumber(s2, 1000);
    if (a > b)
        return 1;
    if (a < b)
        return -1;
    return 0;
}

void TComPortList::Add(const std::string& name) {
    int low = 0;
    int high = GetCount() - 1;
    bool duplicate = false;
    // Adding COM5 to COM1, COM3, COM7: mid 1 is smaller, so low becomes 2; mid 2 is larger, so
    // high becomes 1; the loop ends and COM5 goes in at index 2.
    while (low <= high) {
        int mid = (low + high) / 2;
        int c = CompareStrings(Items[static_cast<std::size_t>(mid)], name);
        if (c < 0) {
            low = mid + 1;
        } else {
            high = mid - 1;
            if (c == 0) {
                duplicate = true;
                // With high already at mid - 1, this ends the loop.
                low = mid;
            }
        }
    }
    if (!duplicate)
        Items.insert(Items.begin() + low, name);
}

IPortSource::~IPortSource() = default;

TComPortListManager::TComPortListManager()
    : TComPortListManager(std::make_unique<TLinuxPortSource>()) {}

TComPortListManager::TComPortListManager(std::unique_ptr<IPortSource> source)
    : Source(std::move(source)) {}

TComPortListManager::~TComPortListManager() = default;

void TComPortListManager::Log(const std::string& line) const {
    if (OnLog)
        OnLog(line);
}

void TComPortListManager::UpdateList() {
    Log("TComPortListManager.UpdateList");
    Ports.Clear();
    Descriptions.clear();
    if (!Source)
        return;
    for (const TPortDevice& device : Source->Enumerate()) {
        if (!device.FriendlyNameOk) {
            Log("Error of getting friendly name. Error = " +
                std::to_string(device.FriendlyNameError));
            continue;
        }
        Log("Friendly name: " + device.FriendlyName);
        // A name of 16 or more characters is dropped, not shortened.
        if (!device.PortNameOk || device.PortName.size() > MaxPortNameLength)
            continue;
        // Without a zero byte, find gives npos and substr keeps the whole name.
        std::string portName = device.PortName.substr(0, device.PortName.find('\0'));
        Log("PortName: " + portName);
        if (!platform::HasComPrefix(portName))
            continue;
        int before = Ports.GetCount();
        Ports.Add(portName);
        // Add returns nothing, so an unchanged count is the sign of a duplicate.
        if (Ports.GetCount() != before) {
            std::string description = device.FriendlyName;
            if (!device.DevicePath.empty())
                description += "\n" + device.DevicePath;
            Descriptions[portName] = description;
        }
    }
}

std::string TComPortListManager::DescriptionOf(const std::string& portName) const {
    auto found = Descriptions.find(portName);
    return found == Descriptions.end() ? std::string() : found->second;
}
