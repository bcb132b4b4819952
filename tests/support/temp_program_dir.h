#pragma once

#include "platform/file_io.h"
#include "platform/port_names.h"
#include "platform/program_dir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

// A fresh folder that is the program's directory while the object lives: the INI file, the
// transmit-list files and the ports/ folder of a test go there. The port names that hold for
// one run only are cleared on the way in and on the way out, so no test sees names that
// another one gave.
class TTempProgramDir {
public:
    // The folder is /tmp/<prefix>-XXXXXX.
    explicit TTempProgramDir(const std::string& prefix = "pelmora-test") {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed for " + pattern);
        Path = pattern + "/";
        platform::SetProgramDir(Path);
        platform::ClearRunPortNames();
    }
    ~TTempProgramDir() {
        platform::ClearRunPortNames();
        std::error_code ignored;
        // A test may have taken the folder's write right away to see a write fail.
        std::filesystem::permissions(Path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(Path, ignored);
    }
    TTempProgramDir(const TTempProgramDir&) = delete;
    TTempProgramDir& operator=(const TTempProgramDir&) = delete;

    const std::string& Dir() const { return Path; } // ends with "/"
    std::string File(const std::string& name) const { return Path + name; }
    std::string Ports() const { return Path + "ports/"; }

    // The whole file, or "" when it cannot be read.
    static std::string Read(const std::string& path) {
        std::string text;
        platform::ReadWholeFile(path, text);
        return text;
    }
    static void Write(const std::string& path, const std::string& text) {
        if (platform::WriteFileAtomically(path, text) != 0)
            throw std::runtime_error("cannot write " + path);
    }

private:
    std::string Path;
};
