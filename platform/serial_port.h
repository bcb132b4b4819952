#pragma once

#include "platform/uucp_lock.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <termios.h>

namespace platform {

// The serial device behind a Windows-style port name (COM3).
//
// Names resolve as platform/port_names.h says: through `ports/<name>` in the program's
// directory (a link to the device), a name that holds for this run only and then
// `/dev/<name>`; a name that could reach another path never resolves. Error numbers are
// errno values.
//
// Only a terminal device is opened (platform/terminal_device.h), and it is left as it was
// found: its terminal settings and modem lines are put back when it closes. The lock file
// other serial programs honour (platform/uucp_lock.h) is held while the port is open.
class SerialPort {
public:
    // The read time-out of ReadByte, and Read's unless told otherwise.
    static constexpr uint32_t ReadTimeoutMs = 2;

    SerialPort();
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // The device path for `name`, or "" when the name can never resolve (ResolvePortName).
    static std::string ResolveName(const std::string& name);

    // Opens the device for exclusive use. 0 or errno: ENOENT when the name leads nowhere,
    // ENOTTY when it leads to something other than a terminal device (a plain file,
    // /dev/null), EBUSY when this or another program holds the device or its lock file.
    int Open(const std::string& name);
    // The line rate of the adapters the program speaks to unless told otherwise.
    static constexpr uint32_t DefaultBaudRate = 115200;
    // Raw mode, `baudRate` (one of the rates the terminal interface names, 9600 to 4000000;
    // EINVAL for another), 8 data bits, no parity, no flow control, DTR and RTS inactive.
    // 0 or errno; on failure the device keeps the settings it had when it was opened.
    int Configure(uint32_t baudRate = DefaultBaudRate);
    // The rate of the last Configure that succeeded; 0 before one.
    uint32_t BaudRate() const { return Baud; }
    // Puts back the settings and modem lines the device had when it was opened (after
    // waiting briefly for written bytes to leave), closes it and removes the lock file.
    void Close();
    bool IsOpen() const { return Fd >= 0; }
    // The device went away: its lock file goes now, so that a device that comes under its
    // name (another adapter, or another pseudo-terminal of that number) is free for any
    // program, while this one keeps the dead port open until Close. Not while another
    // thread opens or closes this port.
    void ReleaseLock() { Lock.Release(); }

    // Reads one byte. 1: `byte` holds it; 0: nothing came within about 2 ms; -1: the read
    // failed (errno value in LastErrno). A failed read still takes about 2 ms, so a reader
    // loop over an unplugged adapter never spins.
    int ReadByte(uint8_t& byte);
    // Reads what has arrived, at most `size` bytes, in one call: waits at most `timeoutMs`
    // for the first byte and never for more. The number of bytes read (at least 1); 0:
    // nothing came within `timeoutMs`, or InterruptRead ended the wait; -1: the read failed
    // (errno value in LastErrno), after `timeoutMs` as with ReadByte (or an interruption).
    int Read(uint8_t* buffer, std::size_t size, uint32_t timeoutMs = ReadTimeoutMs);
    // Waits `waitUs` microseconds and then reads what has arrived by then, at most `size`
    // bytes, without waiting for more: the number of bytes read; 0: nothing had come, or
    // InterruptRead ended the wait (then nothing is read); -1: the read failed (errno value
    // in LastErrno), at once. A reader that lets packets gather calls this instead of
    // sleeping and then calling Read, one wake-up instead of two. With `waitUs` 0 it reads
    // at once, in one call when bytes are there (a flood taken read after read); an
    // InterruptRead is then left for the next wait, or the next look that finds nothing.
    int ReadAfter(uint8_t* buffer, std::size_t size, uint32_t waitUs);
    // Ends the wait of a Read under way on another thread at once, or else of the next one.
    // Any thread, also while no port is open.
    void InterruptRead();
    // Writes all `size` bytes within about 100 ms. 0 or errno (ETIMEDOUT when the time ran
    // out). Safe to call while another thread is inside ReadByte or Read.
    int Write(const uint8_t* data, std::size_t size);

    // Bytes written and not yet sent on the line (TIOCOUTQ); 0 when the device does not
    // say, as a pseudo-terminal never does. Any thread.
    std::size_t OutputQueued() const;

    // errno value of the last failed Open, Configure, ReadByte or Read (Write returns its own).
    int LastErrno() const { return LastError.load(std::memory_order_relaxed); }

private:
    // Waits until `deadline` or an interruption; true when interrupted.
    bool WaitInterruptible(const timespec& deadline);
    bool TakeInterruption();
    void RestoreSettings();

    int Fd = -1;
    uint32_t Baud = 0;
    termios SavedSettings{};    // the device's settings when it was opened
    int SavedLines = 0;         // its DTR and RTS then
    bool HasModemLines = false; // false for a pseudo-terminal
    bool WasExclusive = false;  // TIOCEXCL was set by another user of the device
    UucpLock Lock;
    int WakeFd = -1;               // eventfd for InterruptRead; the object's whole life
    std::atomic<int> LastError{0}; // the reader thread sets it while another thread may ask
};

// true for the errors of a device that has gone away (unplugged, its driver or the other end
// of a pseudo-terminal gone): EIO (also a hang-up), ENXIO and ENODEV. Such a port never works
// again; it has to be closed and opened anew once the device is back.
bool IsDeviceGone(int error);

} // namespace platform
