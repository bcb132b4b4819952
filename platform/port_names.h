#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace platform {

// Windows-style port names (COM3) and the ports/ folder in the program's directory that
// holds them: each entry ports/<name> is a link to the device the name stands for. Where
// ports/ cannot be written, a name lives in a table that holds for this run only. Every
// part of the program that resolves, lists, gives or takes back a port name goes through
// here.

// The three letters the names of the port list start with.
inline constexpr char ComPrefix[] = "COM";

// <program dir>/ports, without a trailing "/".
std::string PortsFolder();
// The entry of `name` in ports/: PortsFolder() + "/" + name. Check IsValidPortName first.
std::string PortPath(const std::string& name);
// Makes ports/ when it is missing. 0 (also when it was there) or errno.
int MakePortsFolder();
// The names in ports/, sorted, so that the first of two equal numbers is the same on every
// run. Empty when the folder is missing.
std::vector<std::string> PortFolderNames();
// What ports/<name> links to, or "" when it is no link.
std::string PortLinkTarget(const std::string& name);

// A name that can never reach another path: not empty, not "." or "..", no "/" and no NUL.
//   IsValidPortName("COM3")   -> true
//   IsValidPortName("../x")   -> false
bool IsValidPortName(const std::string& name);

// True when `name` starts with ComPrefix: only such names are shown in the port list.
bool HasComPrefix(const std::string& name);

// The part of `name` after its first three characters as a decimal integer: leading
// blanks and one sign allowed, nothing after the digits, within the 32-bit range;
// `otherwise` when it is not such a number.
//   PortNumber("COM12", -1) -> 12;  PortNumber("COM 7", -1) -> 7;  PortNumber("COMx", -1) -> -1
int PortNumber(const std::string& name, int otherwise);

// True when one of `names` with ComPrefix carries the number of `candidate`: two such names
// could not both be listed. A candidate without a number counts as number 1000 and a name
// without one as -1000, as the port list orders them.
//   PortNumberTaken({"COM01", "ttyS0"}, "COM1") -> true
bool PortNumberTaken(const std::vector<std::string>& names, const std::string& candidate);

// The device path of `name`: ports/<name> when that entry exists (also while the device it
// leads to is unplugged), else the name's run-only target, else /dev/<name>; "" for a name
// IsValidPortName refuses.
std::string ResolvePortName(const std::string& name);

// How AssignPortName looks for a number.
struct PortNameRules {
    // Names already in use: a number carried by one of them (with ComPrefix) is not free.
    // COM01 carries the number of COM1.
    std::vector<std::string> Taken;
    // Asked of a name whose entry ports/COMn exists: true when the entry may be pointed at
    // the new target instead. Empty: an existing entry always keeps its number.
    std::function<bool(const std::string& name)> Replaceable;
    // Where ports/ cannot be written: true gives the name in the run-only table, false fails.
    bool RunOnlyWhenUnwritable = true;
    // The highest number tried; 0 for no limit.
    int HighestNumber = 0;
};

struct AssignedPortName {
    bool Ok = false;
    std::string Name;     // "COM3"; on a failed write the name whose link it was
    bool RunOnly = false; // held in the run-only table
    int Error = 0;        // errno of the failed write; 0 when no number up to the limit was free
};

// Gives `target` the lowest free name from COM1: a link ports/COMn -> target, made in one
// step so that two programs never take the same number, or a run-only name where ports/
// cannot be written (as `rules` say). Makes ports/ when it is missing.
//   ports/ holds COM1 and COM3, Taken {"COM2"}:  -> COM4
AssignedPortName AssignPortName(const std::string& target, const PortNameRules& rules = {});

// Makes the link ports/<name> -> target where no entry of that name is. 0 or errno (EEXIST
// when there is one).
int LinkPortName(const std::string& name, const std::string& target);

// Points ports/<name> at `target` in one step, replacing what is there. 0 or errno.
int PointPortName(const std::string& name, const std::string& target);

// Takes back a name given to `target`: removes ports/<name> when it still links to
// `target` (another program may have taken the name over since) and the run-only name
// when it leads there.
void ReleasePortName(const std::string& name, const std::string& target);

// The run-only names AssignPortName gave. Thread-safe.
std::string RunPortTarget(const std::string& name); // "" when it has none
std::map<std::string, std::string> RunPortNames();
void ClearRunPortNames(); // for tests

} // namespace platform
