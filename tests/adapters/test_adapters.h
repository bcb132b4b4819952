#pragma once

#include "adapters/adapter_custom.h"
#include "platform/ini_file.h"

#include <array>
#include <string>

// A small adapter kind with two channels and one key of its own, for what the serial adapter
// with its single channel cannot show.
class TTwoChannelAdapter : public CAdapterCustom {
public:
    std::array<TCanSettings, 2> Channels{};
    std::array<bool, 2> Open{};
    std::string Serial; // its own key

    static std::string GetName() { return "TwoChannel"; }

    int32_t GetChannelCount() const override { return 2; }
    TCanSettings* GetSettings(int32_t channel) override {
        return channel >= 0 && channel < 2 ? &Channels[static_cast<size_t>(channel)] : nullptr;
    }
    void LoadAdapterSettings(platform::IniFile& ini, const std::string& section) override {
        Serial = ini.ReadString(section, "Serial", "none");
    }
    void SaveAdapterSettings(platform::IniFile& ini, const std::string& section) override {
        ini.WriteString(section, "Serial", Serial);
    }
    bool OpenChannel(int32_t channel) override {
        Open[static_cast<size_t>(channel)] = true;
        return true;
    }
    void CloseChannel(int32_t channel) override { Open[static_cast<size_t>(channel)] = false; }
    bool IsChannelOpen(int32_t channel) const override {
        return Open[static_cast<size_t>(channel)];
    }
    std::string GetKindName() const override { return GetName(); }
};
