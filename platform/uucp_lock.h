#pragma once

#include <string>

namespace platform {

// The lock files serial programs (minicom, picocom, cu, ModemManager's helpers) share to keep
// off a device another one uses: <folder>/LCK..<kernel name>, for example
// /var/lock/LCK..ttyUSB0, holding the owner's process id as ten characters, right-aligned,
// and a line end.

// The folder of the lock files: /var/lock unless set. Tests point it elsewhere.
std::string LockFolder();
void SetLockFolder(const std::string& folder);

// One device's lock file, held from Acquire to Release (or destruction).
class UucpLock {
public:
    UucpLock() = default;
    ~UucpLock() { Release(); }
    UucpLock(const UucpLock&) = delete;
    UucpLock& operator=(const UucpLock&) = delete;

    // "LCK..ttyUSB0" for /dev/ttyUSB0: the last part of the device's path, links followed
    // by the caller.
    static std::string FileName(const std::string& devicePath);

    // Takes the lock of `devicePath` (its links already followed) in `folder`. 0 when this
    // object holds it now, and also when the folder is missing or cannot be written (then
    // nothing is held); EBUSY when a running process holds it. A lock file whose process is
    // gone, or that names none, is removed and taken over.
    int Acquire(const std::string& devicePath, const std::string& folder = LockFolder());
    // The running process that holds the lock of `devicePath` in `folder`, or 0 when none
    // does (no lock file, one naming nobody, or one left by a process that is gone).
    static int RunningOwner(const std::string& devicePath,
                            const std::string& folder = LockFolder());
    // Removes the lock file, if this object made it and it still names this process.
    void Release();
    // The lock file this object holds, or "".
    const std::string& HeldPath() const { return Held; }

private:
    std::string Held;
};

} // namespace platform
