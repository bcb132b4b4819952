#include "adapters/port_source_linux.h"

#include "platform/port_names.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <libudev.h>
#include <linux/serial.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ---- libudev helpers ----------------------------------------------------------------------

struct UdevUnref {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
using UdevPtr = std::unique_ptr<udev, UdevUnref>;
using UdevEnumeratePtr = std::unique_ptr<udev_enumerate, UdevUnref>;
using UdevDevicePtr = std::unique_ptr<udev_device, UdevUnref>;

std::string Text(const char* s) {
    return s ? std::string(s) : std::string();
}

bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

std::string Trimmed(const std::string& s) {
    auto first = s.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// udev writes blanks and other bytes of its *_ENC values as \xHH.
std::string DecodeEscapes(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 3]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// A bare four-digit hexadecimal id, which udev gives where the device has no name string.
bool IsBareId(const std::string& s) {
    return s.size() == 4 &&
           std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit((unsigned char)c); });
}

// The property on the device or, failing that, on the nearest parent that has it.
std::string Property(udev_device* device, const char* key) {
    for (udev_device* d = device; d; d = udev_device_get_parent(d)) {
        if (const char* value = udev_device_get_property_value(d, key))
            return value;
    }
    return {};
}

// The first readable name among the candidates: the device's own strings first, then the
// hardware database.
std::string NameOf(udev_device* device, const char* encodedKey, const char* plainKey,
                   const char* usbAttribute, const char* databaseKey) {
    std::string candidates[4];
    candidates[0] = DecodeEscapes(Property(device, encodedKey));
    candidates[1] = Property(device, plainKey);
    std::replace(candidates[1].begin(), candidates[1].end(), '_', ' ');
    if (udev_device* usb =
            udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device"))
        candidates[2] = Text(udev_device_get_sysattr_value(usb, usbAttribute));
    candidates[3] = Property(device, databaseKey);
    for (std::string& candidate : candidates) {
        candidate = Trimmed(candidate);
        if (!candidate.empty() && !IsBareId(candidate))
            return candidate;
    }
    return {};
}

// A ttyS node exists for every UART slot the driver reserves; only a known UART type means a
// chip is there.
bool UartTypeKnown(udev_device* device, const char* devNode) {
    if (const char* type = udev_device_get_sysattr_value(device, "type"))
        return std::atoi(type) != 0;
    int fd = open(devNode, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    serial_struct info{};
    bool known = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    close(fd);
    return known;
}

// ---- ports/ helpers -----------------------------------------------------------------------

std::string CanonicalPath(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string result(resolved);
    std::free(resolved);
    return result;
}

bool IsCharDevice(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

bool EntryExists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Where the entry ports/<name> leads: its link target, or the entry itself when it is no
// link (the entry is the device).
std::string EntryTarget(const std::string& name) {
    std::string target = platform::PortLinkTarget(name);
    return target.empty() ? platform::PortPath(name) : target;
}

// Describes a device that udev does not list as hardware, such as a pseudo-terminal.
std::string DescribeOther(const std::string& canonical) {
    std::string name = StartsWith(canonical, "/dev/") ? canonical.substr(5) : canonical;
    if (StartsWith(name, "pts/"))
        return "Pseudo-terminal (" + name + ")";
    return "Serial port (" + name + ")";
}

TPortDevice PresentPort(const std::string& name, const std::string& description,
                        const std::string& devicePath) {
    TPortDevice device;
    device.FriendlyNameOk = true;
    device.FriendlyName = description;
    device.PortNameOk = true;
    device.PortName = name;
    device.DevicePath = devicePath;
    return device;
}

} // namespace

std::string DescribePort(const std::string& model, const std::string& vendor,
                         const std::string& kernelName) {
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return s;
    };
    std::string name = model;
    if (!vendor.empty() && lower(model).find(lower(vendor)) == std::string::npos)
        name = name.empty() ? vendor : name + " - " + vendor;
    if (name.empty())
        name = "Serial port";
    return name + " (" + kernelName + ")";
}

std::vector<THardwarePort> EnumerateHardwarePorts() {
    std::vector<THardwarePort> ports;
    UdevPtr context(udev_new());
    if (!context)
        return ports;
    UdevEnumeratePtr enumeration(udev_enumerate_new(context.get()));
    if (!enumeration)
        return ports;
    udev_enumerate_add_match_subsystem(enumeration.get(), "tty");
    udev_enumerate_scan_devices(enumeration.get());
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get())) {
        UdevDevicePtr device(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!device)
            continue;
        // Virtual terminals, the console and pseudo-terminals have no device above them.
        udev_device* parent = udev_device_get_parent(device.get());
        if (!parent || !udev_device_get_subsystem(parent))
            continue;
        const char* devNode = udev_device_get_devnode(device.get());
        if (!devNode)
            continue;
        THardwarePort port;
        port.KernelName = Text(udev_device_get_sysname(device.get()));
        port.DevNode = devNode;
        if (StartsWith(port.KernelName, "ttyS") && !UartTypeKnown(device.get(), devNode))
            continue;
        udev_list_entry* link;
        udev_list_entry_foreach(link, udev_device_get_devlinks_list_entry(device.get())) {
            std::string path = Text(udev_list_entry_get_name(link));
            if (port.ByIdPath.empty() && StartsWith(path, "/dev/serial/by-id/"))
                port.ByIdPath = path;
            std::string rest = path.substr(std::min<std::size_t>(path.size(), 5));
            if (port.SystemName.empty() && StartsWith(path, "/dev/COM") &&
                rest.find('/') == std::string::npos)
                port.SystemName = rest;
        }
        std::string model =
            NameOf(device.get(), "ID_MODEL_ENC", "ID_MODEL", "product", "ID_MODEL_FROM_DATABASE");
        std::string vendor = NameOf(device.get(), "ID_VENDOR_ENC", "ID_VENDOR", "manufacturer",
                                    "ID_VENDOR_FROM_DATABASE");
        port.Description = DescribePort(model, vendor, port.KernelName);
        ports.push_back(std::move(port));
    }
    return ports;
}

TLinuxPortSource::TLinuxPortSource() : Lister(EnumerateHardwarePorts) {}

TLinuxPortSource::TLinuxPortSource(HardwareLister lister) : Lister(std::move(lister)) {}

std::vector<TPortDevice> TLinuxPortSource::Enumerate() {
    std::vector<THardwarePort> hardware = Lister ? Lister() : std::vector<THardwarePort>();
    std::vector<std::string> canonicalNodes;
    for (const THardwarePort& port : hardware)
        canonicalNodes.push_back(CanonicalPath(port.DevNode));
    std::vector<bool> named(hardware.size(), false);

    std::vector<TPortDevice> result;
    // Every name in use, present or not: a number stays with its device while it is away.
    platform::PortNameRules rules;
    std::vector<std::string>& usedNames = rules.Taken;
    usedNames = platform::PortFolderNames();

    auto addPresent = [&](const std::string& name, const std::string& path,
                          const std::string& devicePath) {
        if (!IsCharDevice(path))
            return;
        std::string canonical = CanonicalPath(path);
        // Only a name the port list can show spares the device a name of its own.
        bool listable = platform::HasComPrefix(name) && name.size() <= 15;
        std::string description;
        for (std::size_t i = 0; i < hardware.size(); ++i) {
            if (!canonical.empty() && canonicalNodes[i] == canonical) {
                named[i] = named[i] || listable;
                if (description.empty())
                    description = hardware[i].Description;
            }
        }
        if (description.empty())
            description = DescribeOther(canonical);
        result.push_back(PresentPort(name, description, devicePath));
    };

    for (const std::string& name : usedNames)
        addPresent(name, platform::PortPath(name), EntryTarget(name));
    for (const auto& [name, target] : platform::RunPortNames()) {
        if (EntryExists(platform::PortPath(name)))
            continue; // a link in ports/ comes first when the name is resolved
        usedNames.push_back(name);
        addPresent(name, target, target);
    }

    for (std::size_t i = 0; i < hardware.size(); ++i) {
        if (named[i])
            continue;
        const THardwarePort& port = hardware[i];
        if (!port.SystemName.empty() && !platform::PortNumberTaken(usedNames, port.SystemName)) {
            usedNames.push_back(port.SystemName);
            result.push_back(PresentPort(port.SystemName, port.Description, port.DevNode));
            continue;
        }
        std::string target = port.ByIdPath.empty() ? port.DevNode : port.ByIdPath;
        // A link in ports/ keeps the number when the device is plugged in again; where ports/
        // cannot be written the number holds for this run.
        std::string name = platform::AssignPortName(target, rules).Name;
        usedNames.push_back(name);
        named[i] = true;
        result.push_back(PresentPort(name, port.Description, target));
    }
    return result;
}
