/*
 * Watches udev and the ports folder from one thread and reports changes in either through a single
 * callback. The constructor sets up the descriptors and starts the thread last; the thread sleeps
 * in poll, drains what has arrived, then calls OnChange once. The destructor signals the eventfd,
 * joins the thread and only then releases what it was using. Either source may be absent, but
 * without the eventfd no thread is started, since it could not be told to stop.
 */
#include "adapters/port_change_notifier.h"

#include "platform/port_names.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

TPortChangeNotifier::TPortChangeNotifier(std::function<void()> onChange)
    : OnChange(std::move(onChange)) {
    WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    // Events come from udev once it has made the device's links (/dev/serial/by-id), so an
    // enumeration started by an arrival already sees them.
    Udev = udev_new();
    if (Udev) {
        Monitor = udev_monitor_new_from_netlink(Udev, "udev");
        // The filter goes in before receiving is enabled, so events of other subsystems do not
        // queue up. If either step fails, the monitor is dropped and the folder watch works alone.
        if (Monitor &&
            (udev_monitor_filter_add_match_subsystem_devtype(Monitor, "tty", nullptr) < 0 ||
             udev_monitor_enable_receiving(Monitor) < 0)) {
            udev_monitor_unref(Monitor);
            Monitor = nullptr;
        }
    }

    // Watching from here, not from the thread, so that no alias made after construction is
    // missed.
    std::string folder = platform::PortsFolder();
    // The folder has to exist before inotify can watch it.
    platform::MakePortsFolder();
    InotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (InotifyFd >= 0 &&
        inotify_add_watch(InotifyFd, folder.c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR) < 0) {
        close(InotifyFd);
        InotifyFd = -1;
    }

    if (WakeFd >= 0)
        Worker = std::thread(&TPortChangeNotifier::Run, this);
}

TPortChangeNotifier::~TPortChangeNotifier() {
    if (Worker.joinable()) {
        uint64_t one = 1;
        // Retried when a signal interrupts it: the thread polls without a timeout, so a lost
        // wake-up would leave join waiting.
        while (write(WakeFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
        Worker.join();
    }
    if (Monitor)
        udev_monitor_unref(Monitor);
    if (Udev)
        udev_unref(Udev);
    if (InotifyFd >= 0)
        close(InotifyFd);
    if (WakeFd >= 0)
        close(WakeFd);
}

// Arrival and removal of tty devices on a bus; virtual terminals and the like are not ports.
bool TPortChangeNotifier::DrainDeviceEvents() {
    bool changed = false;
    while (udev_device* device = udev_monitor_receive_device(Monitor)) {
        const char* action = udev_device_get_action(device);
        const char* devPath = udev_device_get_devpath(device);
        bool portEvent =
            action && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0);
        // 17 is the length of "/devices/virtual/", which makes this a prefix test.
        bool isVirtual = devPath && std::strncmp(devPath, "/devices/virtual/", 17) == 0;
        if (portEvent && !isVirtual)
            changed = true;
        udev_device_unref(device);
    }
    return changed;
}

bool TPortChangeNotifier::DrainFolderEvents() {
    bool changed = false;
    // Aligned because the bytes are read in place as inotify_event records.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t n = read(InotifyFd, buffer, sizeof buffer);
        if (n <= 0)
            return changed; // EAGAIN: all read
        for (ssize_t offset = 0; offset < n;) {
            auto* event = reinterpret_cast<inotify_event*>(buffer + offset);
            if (event->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO))
                changed = true;
            // Records vary in size: `len` counts the name with its padding, and is 0 when there is
            // no name.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void TPortChangeNotifier::Run() {
    int monitorFd = Monitor ? udev_monitor_get_fd(Monitor) : -1;
    int folderFd = InotifyFd;
    for (;;) {
        // Built anew each round so that a source set to -1 below drops out; poll ignores negative
        // descriptors and reports no events for them.
        pollfd fds[3] = {{WakeFd, POLLIN, 0}, {monitorFd, POLLIN, 0}, {folderFd, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Tested first, so changes still pending at the stop are not reported.
        if (fds[0].revents)
            return;
        bool changed = false;
        if (fds[1].revents & POLLIN)
            changed = DrainDeviceEvents() || changed;
        else if (fds[1].revents)
            monitorFd = -1; // a broken source is left out rather than polled in a loop
        // The drain call stands left of ||, or a device change in the same round would skip it and
        // leave the folder events to cause a second callback.
        if (fds[2].revents & POLLIN)
            changed = DrainFolderEvents() || changed;
        else if (fds[2].revents)
            folderFd = -1;
        // Runs on this thread, so the callback must not destroy the notifier: the thread would
        // have to join itself.
        if (changed && OnChange)
            OnChange();
    }
}
