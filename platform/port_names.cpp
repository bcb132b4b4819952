#include "platform/port_names.h"

#include "platform/program_dir.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// The run-only names belong to the process, as the program's directory does: the port
// listing gives them and every serial port resolving a name reads them.
std::mutex RunNamesLock;
std::map<std::string, std::string> RunNames;

void SetRunPortName(const std::string& name, const std::string& target) {
    std::lock_guard guard(RunNamesLock);
    RunNames[name] = target;
}

} // namespace

std::string PortsFolder() {
    return ProgramDir() + "ports";
}

std::string PortPath(const std::string& name) {
    return PortsFolder() + "/" + name;
}

int MakePortsFolder() {
    if (::mkdir(PortsFolder().c_str(), 0755) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

std::vector<std::string> PortFolderNames() {
    std::vector<std::string> names;
    DIR* dir = ::opendir(PortsFolder().c_str());
    if (!dir)
        return names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string PortLinkTarget(const std::string& name) {
    char buffer[4096];
    ssize_t n = ::readlink(PortPath(name).c_str(), buffer, sizeof buffer);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof buffer))
        return {};
    return std::string(buffer, static_cast<std::size_t>(n));
}

bool IsValidPortName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

bool HasComPrefix(const std::string& name) {
    return name.compare(0, 3, ComPrefix) == 0;
}

int PortNumber(const std::string& name, int otherwise) {
    if (name.size() <= 3)
        return otherwise;
    const char* p = name.data() + 3;
    const char* end = name.data() + name.size();
    while (p != end && (*p == ' ' || *p == '\t'))
        ++p;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (p == end || *p < '0' || *p > '9')
        return otherwise;
    int64_t magnitude = 0;
    auto [last, error] = std::from_chars(p, end, magnitude);
    if (error != std::errc() || last != end)
        return otherwise;
    int64_t value = negative ? -magnitude : magnitude;
    if (value < INT32_MIN || value > INT32_MAX)
        return otherwise;
    return static_cast<int>(value);
}

bool PortNumberTaken(const std::vector<std::string>& names, const std::string& candidate) {
    const int number = PortNumber(candidate, 1000);
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        return HasComPrefix(name) && PortNumber(name, -1000) == number;
    });
}

std::string ResolvePortName(const std::string& name) {
    if (!IsValidPortName(name))
        return {};
    std::string path = PortPath(name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0)
        return path;
    std::string runTarget = RunPortTarget(name);
    if (!runTarget.empty())
        return runTarget;
    return "/dev/" + name;
}

AssignedPortName AssignPortName(const std::string& target, const PortNameRules& rules) {
    MakePortsFolder(); // a failure shows as the failed link below
    AssignedPortName result;
    for (int number = 1; rules.HighestNumber == 0 || number <= rules.HighestNumber; ++number) {
        std::string name = ComPrefix + std::to_string(number);
        if (PortNumberTaken(rules.Taken, name))
            continue;
        int error = LinkPortName(name, target);
        if (error == 0) {
            result.Ok = true;
            result.Name = name;
            return result;
        }
        if (error != EEXIST) {
            result.Name = name;
            if (rules.RunOnlyWhenUnwritable) {
                SetRunPortName(name, target);
                result.Ok = true;
                result.RunOnly = true;
            } else {
                result.Error = error;
            }
            return result;
        }
        // The entry is there (maybe made by another program just now): the number stays
        // with it unless the rules let the entry go.
        if (rules.Replaceable && rules.Replaceable(name) && PointPortName(name, target) == 0 &&
            PortLinkTarget(name) == target) {
            result.Ok = true;
            result.Name = name;
            return result;
        }
    }
    return result;
}

int LinkPortName(const std::string& name, const std::string& target) {
    return ::symlink(target.c_str(), PortPath(name).c_str()) == 0 ? 0 : errno;
}

int PointPortName(const std::string& name, const std::string& target) {
    std::string path = PortPath(name);
    std::string temp = PortsFolder() + "/." + name + ".new" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    if (::symlink(target.c_str(), temp.c_str()) != 0)
        return errno;
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        return error;
    }
    return 0;
}

void ReleasePortName(const std::string& name, const std::string& target) {
    if (!IsValidPortName(name))
        return;
    if (PortLinkTarget(name) == target)
        ::unlink(PortPath(name).c_str());
    std::lock_guard guard(RunNamesLock);
    auto found = RunNames.find(name);
    if (found != RunNames.end() && found->second == target)
        RunNames.erase(found);
}

std::string RunPortTarget(const std::string& name) {
    std::lock_guard guard(RunNamesLock);
    auto found = RunNames.find(name);
    return found == RunNames.end() ? std::string() : found->second;
}

std::map<std::string, std::string> RunPortNames() {
    std::lock_guard guard(RunNamesLock);
    return RunNames;
}

void ClearRunPortNames() {
    std::lock_guard guard(RunNamesLock);
    RunNames.clear();
}

} // namespace platform
