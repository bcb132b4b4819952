#pragma once

// A socketcand client in a test: a TCP connection to the server on the loopback address,
// written and read with bounds, what came split into messages.

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

class TSocketcandTestClient {
public:
    // `receiveBuffer` > 0 shrinks the socket's receive buffer (a slow client).
    explicit TSocketcandTestClient(uint16_t port, int receiveBuffer = 0) {
        Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            ::setsockopt(Fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(Fd);
            Fd = -1;
        }
    }
    ~TSocketcandTestClient() { Close(); }
    TSocketcandTestClient(const TSocketcandTestClient&) = delete;
    TSocketcandTestClient& operator=(const TSocketcandTestClient&) = delete;

    bool IsOpen() const { return Fd >= 0; }
    void Close() {
        if (Fd >= 0)
            ::close(Fd);
        Fd = -1;
    }

    void Write(const std::string& text) {
        size_t done = 0;
        while (Fd >= 0 && done < text.size()) {
            ssize_t n = ::send(Fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }

    // Reads until `done(Received)` holds, the server closed, or `boundMs` passed; the result
    // of `done`.
    bool ReadUntil(const std::function<bool(const std::string&)>& done, uint32_t boundMs = 5000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        char buffer[65536];
        while (!done(Received)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0 || Fd < 0)
                return false;
            pollfd p{Fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) > 0) {
                ssize_t n = ::recv(Fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    Closed = true;
                    return done(Received);
                }
                Received.append(buffer, static_cast<size_t>(n));
                Ends += static_cast<size_t>(std::count(buffer, buffer + n, '>'));
            }
        }
        return true;
    }

    // Reads until `count` messages have come (counted by their ends, which no message
    // holds inside).
    bool ReadMessages(size_t count, uint32_t boundMs = 5000) {
        return ReadUntil([this, count](const std::string&) { return Ends >= count; }, boundMs);
    }

    // Reads until the server closes the connection.
    bool ReadToClose(uint32_t boundMs = 5000) {
        ReadUntil([](const std::string&) { return false; }, boundMs);
        return Closed;
    }

    // Writes `commands` and reads `answers` messages, which it returns (and forgets).
    std::vector<std::string> Exchange(const std::string& commands, size_t answers,
                                      uint32_t boundMs = 5000) {
        Write(commands);
        ReadMessages(answers, boundMs);
        return TakeMessages();
    }

    std::vector<std::string> TakeMessages() {
        std::vector<std::string> messages = Messages(Received);
        Received.clear();
        Ends = 0;
        return messages;
    }

    // Every whole "< ... >" in `text`.
    static std::vector<std::string> Messages(const std::string& text) {
        std::vector<std::string> out;
        size_t at = 0;
        for (;;) {
            const size_t start = text.find('<', at);
            if (start == std::string::npos)
                return out;
            const size_t end = text.find('>', start);
            if (end == std::string::npos)
                return out;
            out.push_back(text.substr(start, end - start + 1));
            at = end + 1;
        }
    }

    std::string Received;
    size_t Ends = 0; // of messages in Received
    bool Closed = false;

private:
    int Fd = -1;
};
