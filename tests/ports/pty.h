#pragma once

#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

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
    int MasterFd() const { return Fd; }

private:
    int Fd = -1;
    std::string Slave;
};
