#pragma once

#include "adapters/adapter_custom.h"

#include <memory>
#include <string>

class TPelmoraManager;

// An adapter reached through one serial port: one channel, and the port name kept under the
// "Port" key of its INI section.
class CAdapterSerial : public CAdapterCustom {
public:
    // Such as COM3; empty until loaded or set. The window writes it before OpenChannel.
    std::string PortName;

    int32_t GetChannelCount() const override { return 1; }
    void LoadAdapterSettings(platform::IniFile& ini, const std::string& section) override;
    void SaveAdapterSettings(platform::IniFile& ini, const std::string& section) override;
};

// The serial CAN adapter the program offers: one engine drives its one channel. The channel
// index is never looked at; every index gives the objects of that channel.
class CAdapterPelmora : public CAdapterSerial {
public:
    CAdapterPelmora();           // creates the engine, which loads the transmit list "pelmora"
    ~CAdapterPelmora() override; // stops the channel and closes the port first

    static std::string GetName(); // "Pelmora"
    static std::unique_ptr<CAdapterCustom> Create();
    static TAdapterKind Kind();

    TPelmoraManager& Manager() { return *Engine; }

    TCanSendList* GetSendList(int32_t channel) override;
    TLogger* GetLogger(int32_t channel) override;
    TCanSettings* GetSettings(int32_t channel) override;
    TPelmoraTraceList* GetTraceList(int32_t channel) override;
    TPelmoraTable* GetTable(int32_t channel) override;
    TPelmoraTable* GetFrameTable(int32_t channel) override; // the same table as GetTable
    TPelmoraManager* GetEngine(int32_t channel) override;   // Manager()
    // Opens the port, then runs the handshake; on a failed handshake the port is closed
    // again and no worker thread is left.
    bool OpenChannel(int32_t channel) override;
    void CloseChannel(int32_t channel) override;
    // Follows the port, not the handshake: true from a successful open on, also while the
    // handshake runs.
    bool IsChannelOpen(int32_t channel) const override;
    // "The adapter on COM3 is gone: Input/output error. The channel is closed."
    bool IsChannelLost(int32_t channel, std::string& message) const override;
    std::string GetKindName() const override { return GetName(); }

private:
    std::unique_ptr<TPelmoraManager> Engine;
};
