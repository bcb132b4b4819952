#pragma once

// The host's end of the gateway's pseudo-terminal in a test: opened raw as a serial port,
// written and read with bounds.

#include "wait_until.h"

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

class TSlcanTestHost {
public:
    explicit TSlcanTestHost(const std::string& device) {
        Fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (Fd >= 0) {
            termios tio{};
            tcgetattr(Fd, &tio);
            cfmakeraw(&tio);
            tcsetattr(Fd, TCSANOW, &tio);
        }
    }
    ~TSlcanTestHost() {
        if (Fd >= 0)
            ::close(Fd);
    }
    TSlcanTestHost(const TSlcanTestHost&) = delete;
    TSlcanTestHost& operator=(const TSlcanTestHost&) = delete;

    bool IsOpen() const { return Fd >= 0; }

    void Write(const std::string& text) {
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::write(Fd, text.data() + done, text.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else {
                pollfd p{Fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
            }
        }
    }

    // Reads until `done(Received)` holds or `boundMs` passed; the result of `done`.
    bool ReadUntil(const std::function<bool(const std::string&)>& done, uint32_t boundMs = 5000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        char buffer[65536];
        while (!done(Received)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0)
                return false;
            pollfd p{Fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) > 0) {
                ssize_t n = ::read(Fd, buffer, sizeof buffer);
                if (n > 0)
                    Received.append(buffer, static_cast<size_t>(n));
            }
        }
        return true;
    }

    // Reads until at least `size` bytes have come.
    bool ReadBytes(size_t size, uint32_t boundMs = 5000) {
        return ReadUntil([size](const std::string& r) { return r.size() >= size; }, boundMs);
    }

    // Everything received so far split at CR and BEL, each piece with its terminator.
    static std::vector<std::string> Pieces(const std::string& text) {
        std::vector<std::string> out;
        std::string piece;
        for (char c : text) {
            piece.push_back(c);
            if (c == '\r' || c == '\a') {
                out.push_back(piece);
                piece.clear();
            }
        }
        return out;
    }

    // Takes what was received so far (Received is emptied).
    std::string Take() {
        std::string out;
        out.swap(Received);
        return out;
    }

    std::string Received;

private:
    int Fd = -1;
};
