#pragma once

#include "platform/port_name_input.h"
#include "ui/batched_handover.h"

#include <memory>
#include <string>

class QComboBox;
class QGroupBox;
class TComPortListManager;
class TPortChangeNotifier;

// The window's COM port group: the port box with the ports present, their descriptions as
// tooltips, and the name typed or chosen. Port devices that arrive or go refresh the list
// while the window runs; the user's text stays.
//
// The controls belong to the window's form; the group fills and reads them.
class TComPortGroup {
public:
    // Starts watching port devices (on the notifier's thread). Window thread.
    TComPortGroup(QGroupBox& group, QComboBox& combo);
    // The notifier's thread ends first; a refresh still queued is dropped.
    ~TComPortGroup();
    TComPortGroup(const TComPortGroup&) = delete;
    TComPortGroup& operator=(const TComPortGroup&) = delete;

    void SetVisible(bool visible);
    // The port can be chosen only while the channel is closed.
    void SetEnabled(bool enabled);

    // Lists the ports present now, in the order of their numbers; no port is chosen and the
    // text is empty.
    void Refresh();
    // A port device arrived or went: refreshes and keeps the text as it was.
    void DeviceChanged();
    // Refreshes the list and keeps the text as it was.
    void RefreshKeepingText();
    // After a refresh: shows `portName` (the adapter's saved port), or when it is empty the
    // first port listed.
    void ShowPort(const std::string& portName);
    // The text of the box, trimmed and checked.
    platform::TPortNameInput CheckedName() const;

private:
    QGroupBox& Group;
    QComboBox& Combo;
    std::unique_ptr<TComPortListManager> Ports;
    // Changes the notifier tells while a refresh is queued need no refresh of their own.
    TBatchedHandover<int, bool> DeviceChanges;
    // Declared last: its thread ends before the members above go.
    std::unique_ptr<TPortChangeNotifier> Notifier;
};
