#pragma once

#include "adapters/adapter_custom.h"

#include <memory>
#include <string>

class TChannelSession;
class TPelmoraManager;

// An adapter reached through one serial port: one channel, driven by one channel session,
// and the port name kept under the "Port" key of its INI section. The channel index is never
// looked at; every index gives the objects of that channel. The kinds differ in their link
// protocol, their transmit list and their own keys.
class CAdapterSerial : public CAdapterCustom {
public:
    // Such as COM3; empty until loaded or set. The window writes it before OpenChannel.
    std::string PortName;

    ~CAdapterSerial() override; // stops the channel and closes the port first

    TChannelSession& Session() { return *FSession; }
    const TChannelSession& Session() const { return *FSession; }
    // The engine below the session, for tests and benchmarks.
    TPelmoraManager& Manager();

    int32_t GetChannelCount() const override { return 1; }
    TCanSendList* GetSendList(int32_t channel) override;
    TLogger* GetLogger(int32_t channel) override;
    TCanSettings* GetSettings(int32_t channel) override;
    TPelmoraTraceList* GetTraceList(int32_t channel) override;
    TPelmoraTable* GetTable(int32_t channel) override;
    TPelmoraTable* GetFrameTable(int32_t channel) override; // the same table as GetTable
    TChannelSession* GetSession(int32_t channel) override;  // Session()
    void LoadAdapterSettings(platform::IniFile& ini, const std::string& section) override;
    void SaveAdapterSettings(platform::IniFile& ini, const std::string& section) override;
    // Opens the port, then runs the opening sequence; on a failed opening the port is closed
    // again and no worker thread is left.
    bool OpenChannel(int32_t channel) override;
    void CloseChannel(int32_t channel) override;
    // Follows the port, not the opening: true from a successful open on, also while the
    // opening runs.
    bool IsChannelOpen(int32_t channel) const override;
    // "The adapter on COM3 is gone: Input/output error. The channel is closed."
    bool IsChannelLost(int32_t channel, std::string& message) const override;
    void GetRateList(std::vector<int32_t>& list) const override;

protected:
    explicit CAdapterSerial(std::unique_ptr<TChannelSession> session);

private:
    std::unique_ptr<TChannelSession> FSession;
};

// The Pelmora serial CAN adapter: its packets at 115200 baud, the transmit list "pelmora".
// It keeps the window's own bit-rate list.
class CAdapterPelmora : public CAdapterSerial {
public:
    CAdapterPelmora(); // creates the engine, which loads the transmit list "pelmora"

    static std::string GetName(); // "Pelmora"
    static std::unique_ptr<CAdapterCustom> Create();
    static TAdapterKind Kind();

    // The window's list stays (the adapter takes any rate the Pelmora packet carries).
    void GetRateList(std::vector<int32_t>& list) const override { list.clear(); }
    std::string GetKindName() const override { return GetName(); }
};

// An slcan (LAWICEL) adapter on a serial port or a USB serial device (CANable, CANtact,
// USBtin, CANUSB): its lines at the serial rate of its "SerialRate" key (default 115200; USB
// adapters ignore it), the bit rates S0..S8, the transmit list "slcan".
class CAdapterSlcan : public CAdapterSerial {
public:
    CAdapterSlcan(); // loads the transmit list "slcan"

    static std::string GetName(); // "slcan"
    static std::unique_ptr<CAdapterCustom> Create();
    static TAdapterKind Kind();

    // The serial line's rate, bit/s.
    uint32_t SerialRate() const;
    void SetSerialRate(uint32_t rate);

    void LoadAdapterSettings(platform::IniFile& ini, const std::string& section) override;
    void SaveAdapterSettings(platform::IniFile& ini, const std::string& section) override;
    std::string GetKindName() const override { return GetName(); }
};
