#pragma once

#include <string>
#include <sys/types.h>

namespace platform {

// Whether a path leads to a terminal device: a character device that takes terminal
// settings. Serial adapters and pseudo-terminal slaves are; /dev/null, plain files, FIFOs
// and sockets are not.

// True for a device number the kernel gives to terminals: a pseudo-terminal slave, or a
// device of the tty class (/sys/dev/char/<major>:<minor>/subsystem). Where /sys is not
// mounted every character device may be one. Nothing is opened, so a device whose opening
// does something (a watchdog, a tape) is never touched.
bool IsTerminalNumber(dev_t device);

// True when `path` (links followed) is a character device with a terminal number that
// answers tcgetattr, or one held for exclusive use by another program (EBUSY). Opens it
// read-only and without waiting for a carrier for the question and closes it again; its
// settings and modem lines stay as they are.
bool IsTerminalDevice(const std::string& path);

} // namespace platform
