#pragma once

#include <functional>
#include <thread>

struct udev;
struct udev_monitor;

// Tells when a serial port device arrives or is removed, or a port alias appears in or goes
// from ports/ in the program's directory (the folder is made when it is missing). onChange
// runs on the notifier's own thread; several changes that arrive together are told once.
class TPortChangeNotifier {
public:
    explicit TPortChangeNotifier(std::function<void()> onChange);
    // Stops the thread and waits for it; a call of onChange under way ends first.
    ~TPortChangeNotifier();
    TPortChangeNotifier(const TPortChangeNotifier&) = delete;
    TPortChangeNotifier& operator=(const TPortChangeNotifier&) = delete;

private:
    void Run();
    bool DrainDeviceEvents();
    bool DrainFolderEvents();

    std::function<void()> OnChange;
    int WakeFd = -1;    // eventfd: the destructor's stop signal
    int InotifyFd = -1; // -1 when ports/ cannot be watched
    udev* Udev = nullptr;
    udev_monitor* Monitor = nullptr; // null when the udev monitor is not available
    std::thread Worker;
};
