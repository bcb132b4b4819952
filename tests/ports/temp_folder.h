#pragma once

#include "platform/program_dir.h"
#include "platform/run_port_aliases.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

// A fresh folder that is the program's directory for the test's life.
class TTempProgramDir {
public:
    TTempProgramDir() {
        char pattern[] = "/tmp/ports_test_XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("mkdtemp failed");
        Path = pattern;
        platform::SetProgramDir(Path);
        platform::ClearRunPortAliases();
    }
    ~TTempProgramDir() {
        platform::ClearRunPortAliases();
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
    std::string Dir() const { return Path + "/"; }
    std::string Ports() const { return Path + "/ports/"; }

private:
    std::string Path;
};

// The master side of a pseudo-terminal; its slave stands in for a present serial device.
class TPty {
public:
    TPty() {
        Fd = posix_openpt(O_RDWR | O_NOCTTY);
        if (Fd < 0 || grantpt(Fd) != 0 || unlockpt(Fd) != 0)
            throw std::runtime_error("no pseudo-terminal");
        Slave = ptsname(Fd);
    }
    ~TPty() { close(Fd); }
    TPty(const TPty&) = delete;
    TPty& operator=(const TPty&) = delete;
    const std::string& SlavePath() const { return Slave; } // /dev/pts/N

private:
    int Fd = -1;
    std::string Slave;
};
