#include "platform/program_dir.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr char ConfigFolderName[] = "PelmoraCanMonitor/";

std::mutex DirLock;
TFilesFolder Chosen; // Dir empty until first asked for or set
bool Made = false;   // the configuration folder exists (made if need be)

std::string WithSlash(const std::string& dir) {
    return dir.empty() || dir.back() == '/' ? dir : dir + "/";
}

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string AccountHome() {
    const std::string home = EnvironmentValue("HOME");
    if (!home.empty())
        return home;
    const passwd* account = ::getpwuid(::getuid());
    return account && account->pw_dir ? account->pw_dir : "";
}

bool IsProgramFileName(const std::string& name) {
    if (name == "PelmoraCanMonitor.ini" || name == "ports")
        return true;
    const std::string prefix = "trans_list_", suffix = ".dat";
    return name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) &&
           name.ends_with(suffix);
}

bool HoldsProgramFiles(const std::string& dir) {
    DIR* folder = ::opendir(dir.c_str());
    if (!folder)
        return false;
    bool found = false;
    while (const dirent* entry = ::readdir(folder)) {
        if (IsProgramFileName(entry->d_name)) {
            found = true;
            break;
        }
    }
    ::closedir(folder);
    return found;
}

// Makes `dir` and the folders above it that are missing, 0700 as the configuration folders
// of the desktop's rules are made. 0 or errno.
int MakeFolders(const std::string& dir) {
    for (std::size_t slash = dir.find('/', 1); slash != std::string::npos;
         slash = dir.find('/', slash + 1)) {
        const std::string part = dir.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    return 0;
}

TFilesFolder ChosenLocked() {
    if (Chosen.Dir.empty())
        Chosen = ChooseFilesFolder(
            {ProgramFileDir(), EnvironmentValue("XDG_CONFIG_HOME"), AccountHome()});
    return Chosen;
}

} // namespace

TFilesFolder ChooseFilesFolder(const TFolderChoiceInput& input) {
    const std::string programDir = WithSlash(input.ProgramFileDir);
    if (::faccessat(AT_FDCWD, programDir.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ||
        HoldsProgramFiles(programDir))
        return {programDir, false};
    std::string config;
    if (input.XdgConfigHome.starts_with('/'))
        config = WithSlash(input.XdgConfigHome);
    else if (input.Home.starts_with('/'))
        config = WithSlash(input.Home) + ".config/";
    else
        return {programDir, false}; // nowhere else to go: the saves will say why they fail
    return {config + ConfigFolderName, true};
}

std::string ProgramFileDir() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return "./";
    std::string path(buffer, static_cast<std::size_t>(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

TFilesFolder FilesFolder() {
    std::lock_guard guard(DirLock);
    return ChosenLocked();
}

std::string ProgramDir() {
    std::lock_guard guard(DirLock);
    const TFilesFolder folder = ChosenLocked();
    if (folder.UserConfig && !Made) {
        // A folder that cannot be made is not an error here: each file's load and save
        // says what went wrong with it.
        MakeFolders(folder.Dir);
        Made = true;
    }
    return folder.Dir;
}

void SetProgramDir(const std::string& dir) {
    std::lock_guard guard(DirLock);
    Chosen = {WithSlash(dir), false};
    Made = false;
}

std::string FilesFolderText(const TFilesFolder& folder) {
    return "Files: " + folder.Dir +
           (folder.UserConfig
                ? " (the user's configuration folder; the program's folder is not writable)"
                : " (the program's folder)");
}

} // namespace platform
