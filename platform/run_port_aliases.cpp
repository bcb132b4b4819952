/*
 * Keeps a process-wide map from port name to target in memory alone, with one mutex that every
 * function here takes.
 */
#include "platform/run_port_aliases.h"

#include <mutex>

namespace platform {
namespace {

std::mutex AliasLock;
std::map<std::string, std::string> Aliases;

} // namespace

void SetRunPortAlias(const std::string& name, const std::string& target) {
    std::lock_guard guard(AliasLock);
    Aliases[name] = target;
}

std::string RunPortAlias(const std::string& name) {
    std::lock_guard guard(AliasLock);
    auto found = Aliases.find(name);
    return found == Aliases.end() ? std::string() : found->second;
}

std::map<std::string, std::string> RunPortAliases() {
    std::lock_guard guard(AliasLock);
    // The copy is made before the guard unlocks, so a caller can walk it while other threads
    // change the map.
    return Aliases;
}

void ClearRunPortAliases() {
    std::lock_guard guard(AliasLock);
    Aliases.clear();
}

} // namespace platform
