#pragma once

#include <string>

namespace platform {

// What a user needs to know about a serial device he may not open (EACCES).
struct TDeviceAccess {
    std::string Device;          // the device itself, links followed: "/dev/ttyUSB0"
    std::string Owner;           // its owner's name: "root"
    std::string Group;           // its group's name: "dialout"
    unsigned Mode = 0;           // its permission bits: 0660
    std::string User;            // the user running the program: "alice"
    bool UserInGroup = false;    // the account is a member of Group
    bool SessionInGroup = false; // this process has Group among its groups
};

// The advice for `access`, one text with line breaks, naming the group and the command to
// join it:
//   "You may not open /dev/ttyUSB0: it belongs to the group dialout, and alice is not in
//    that group. Join it with\n    sudo usermod -aG dialout alice\nthen log out and in
//    again."
// When the account is in the group but this session is not yet, it says to log in again;
// when the group may not read and write the device (or it is root's), that the
// administrator must give the device to a group. Empty when the permission bits let the
// user open it (then something else refused it, and there is no advice to give).
std::string DeviceAccessAdvice(const TDeviceAccess& access);

// The facts of the device `path` leads to and of this process's user. Device stays empty
// when the path leads nowhere.
TDeviceAccess ReadDeviceAccess(const std::string& path);

// The lines to add to an opening failure of the port `portName`: empty unless `errorCode`
// is EACCES and the port leads to a device, otherwise "\n\n" and the advice.
std::string PortAccessAdvice(int errorCode, const std::string& portName);

} // namespace platform
