/*
 * Turns a refused open of a serial device into advice the user can act on. PortAccessAdvice
 * resolves the port name, ReadDeviceAccess collects the facts about that path and the current
 * user, and DeviceAccessAdvice chooses a text from those facts alone, without system calls. Group
 * membership is gathered twice, from the account database and from the running process, because
 * the two differ when a user joined the group after logging in.
 */
#include "platform/device_access.h"

#include "platform/port_names.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// An id without an account is shown as its number. The name is copied at once, since a later
// getpwuid call may overwrite the entry.
std::string UserName(uid_t uid) {
    const passwd* account = ::getpwuid(uid);
    return account && account->pw_name ? account->pw_name : std::to_string(uid);
}

bool SessionHasGroup(gid_t gid) {
    // The effective group is tested on its own because getgroups need not list it.
    if (::getegid() == gid)
        return true;
    // A size of 0 only asks how many groups there are.
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    // On failure `got` is -1, so the loop does not run and the answer is false.
    for (int i = 0; i < got; ++i) {
        if (groups[static_cast<std::size_t>(i)] == gid)
            return true;
    }
    return false;
}

std::string OctalMode(unsigned mode) {
    char text[8];
    // The mask leaves at most four octal digits, so the text fits: 0660 prints as "0660".
    std::snprintf(text, sizeof text, "%04o", mode & 07777u);
    return text;
}

} // namespace

std::string DeviceAccessAdvice(const TDeviceAccess& access) {
    const unsigned groupReadWrite = S_IRGRP | S_IWGRP;
    const unsigned ownerReadWrite = S_IRUSR | S_IWUSR;
    const unsigned othersReadWrite = S_IROTH | S_IWOTH;
    // One class must grant both bits: 0640 gives the group reading only and does not count.
    const bool modeAllows =
        (access.Mode & othersReadWrite) == othersReadWrite ||
        (access.User == access.Owner && (access.Mode & ownerReadWrite) == ownerReadWrite) ||
        (access.SessionInGroup && (access.Mode & groupReadWrite) == groupReadWrite);
    if (modeAllows)
        return ""; // something other than the permission bits refuses it
    if (access.Group.empty() || access.Group == "root" ||
        (access.Mode & groupReadWrite) != groupReadWrite)
        return "You may not open " + access.Device + " (owner " + access.Owner + ", group " +
               access.Group + ", mode " + OctalMode(access.Mode) +
               "), and no group may read and write it. The administrator can give serial "
               "devices to the group dialout with a udev rule (GROUP=\"dialout\", "
               "MODE=\"0660\").";
    if (access.UserInGroup && !access.SessionInGroup)
        return "You may not open " + access.Device + ": it belongs to the group " + access.Group +
               ", and " + access.User + " is in that group, but this session started before " +
               access.User +
               " joined it. Log out and in again (or start the program from \"newgrp " +
               access.Group + "\").";
    return "You may not open " + access.Device + ": it belongs to the group " + access.Group +
           ", and " + access.User + " is not in that group. Join it with\n    sudo usermod -aG " +
           access.Group + " " + access.User + "\nthen log out and in again.";
}

TDeviceAccess ReadDeviceAccess(const std::string& path) {
    TDeviceAccess access;
    struct stat device {};
    // The empty Device tells PortAccessAdvice that there is nothing to advise on.
    if (path.empty() || ::stat(path.c_str(), &device) != 0)
        return access;
    char resolved[PATH_MAX];
    access.Device = ::realpath(path.c_str(), resolved) ? resolved : path;
    access.Owner = UserName(device.st_uid);
    access.Mode = device.st_mode & 07777u;
    access.User = UserName(::geteuid());
    if (const group* owners = ::getgrgid(device.st_gid)) {
        access.Group = owners->gr_name ? owners->gr_name : "";
        for (char** member = owners->gr_mem; member && *member; ++member) {
            if (access.User == *member)
                access.UserInGroup = true;
        }
        // The group's member list usually omits accounts that have it as their primary group, so
        // that one is compared separately.
        const passwd* account = ::getpwuid(::geteuid());
        if (account && account->pw_gid == device.st_gid)
            access.UserInGroup = true; // the account's own group
    } else {
        access.Group = std::to_string(device.st_gid);
    }
    access.SessionInGroup = SessionHasGroup(device.st_gid);
    return access;
}

std::string PortAccessAdvice(int errorCode, const std::string& portName) {
    if (errorCode != EACCES)
        return "";
    const TDeviceAccess access = ReadDeviceAccess(ResolvePortName(portName));
    const std::string advice = access.Device.empty() ? "" : DeviceAccessAdvice(access);
    return advice.empty() ? "" : "\n\n" + advice;
}

} // namespace platform
