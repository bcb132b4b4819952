#pragma once

#include "platform/file_io.h"
#include "platform/program_dir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

// A fresh folder that is the program's directory while the object lives: the INI file, the
// transmit-list file and the ports/ folder of the test go there.
class TTempProgramDir {
public:
    TTempProgramDir() {
        char pattern[] = "/tmp/adapters_test_XXXXXX";
        if (!::mkdtemp(pattern))
            throw std::runtime_error("mkdtemp failed");
        Path = std::string(pattern) + "/";
        platform::SetProgramDir(Path);
    }
    ~TTempProgramDir() {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
    TTempProgramDir(const TTempProgramDir&) = delete;
    TTempProgramDir& operator=(const TTempProgramDir&) = delete;

    const std::string& Dir() const { return Path; }
    std::string File(const std::string& name) const { return Path + name; }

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
