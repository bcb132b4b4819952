#include "platform/program_dir.h"

#include <mutex>
#include <unistd.h>

namespace platform {
namespace {

std::mutex DirLock;
std::string Dir; // empty until first asked for or set

std::string DirOfExecutable() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return "./";
    std::string path(buffer, static_cast<std::size_t>(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

} // namespace

std::string ProgramDir() {
    std::lock_guard guard(DirLock);
    if (Dir.empty())
        Dir = DirOfExecutable();
    return Dir;
}

void SetProgramDir(const std::string& dir) {
    std::lock_guard guard(DirLock);
    Dir = dir.empty() || dir.back() == '/' ? dir : dir + "/";
}

} // namespace platform
