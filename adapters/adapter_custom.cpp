/*
 * Supplies what an adapter kind inherits when it has no objects of its own, and the steps that are
 * the same for every kind. A request for a receive or transmit channel asks the virtual GetSession
 * first and falls back to a cached view, which forwards to the adapter's getters. Loading and
 * saving walk the channels through the virtual GetSettings, then hand the same INI object to the
 * kind's own hook, so a kind adds keys without repeating the walk.
 */
#include "adapters/adapter_custom.h"

#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "receive/receive_channel.h"
#include "session/channel_session.h"
#include "transmit/transmit_channel.h"

namespace {

constexpr int DefaultRate = 250000;
constexpr int DefaultMode = 0;

} // namespace

// A channel of a kind without a session, as the pages take it: the adapter's own objects.
class CAdapterCustom::TChannelView final : public IReceiveChannel, public ITransmitChannel {
public:
    TChannelView(CAdapterCustom& adapter, int32_t channel) : Adapter(adapter), Channel(channel) {}

    TLogger* ChannelLog() override { return Adapter.GetLogger(Channel); }
    TPelmoraTraceList* ChannelTrace() override { return Adapter.GetTraceList(Channel); }
    TPelmoraTable* ChannelTable() override { return Adapter.GetTable(Channel); }
    TCanSendList* ChannelSendList() override { return Adapter.GetSendList(Channel); }
    const TCanSettings* ChannelSettings() const override { return Adapter.GetSettings(Channel); }
    // Asks IsOpenAt, not IsChannelOpen, so that on a one-channel adapter the answer does not
    // depend on the index.
    bool ChannelOpen() const override { return Adapter.IsOpenAt(Channel); }
    bool ChannelSendNow(TCanFrame&) override { return false; } // a kind with a session sends

private:
    // A plain reference is enough: the adapter owns its views through Views, so none outlives it.
    CAdapterCustom& Adapter;
    int32_t Channel;
};

CAdapterCustom::CAdapterCustom() = default;
// Defined where TChannelView is complete, because destroying the unique_ptrs in Views needs the
// full type.
CAdapterCustom::~CAdapterCustom() = default;

// Makes the view on first request. With 4 channels, asking for channel 2 sizes Views to 4 slots
// and fills only slot 2. A later resize moves the unique_ptrs, not the views, so pointers already
// handed out stay valid.
CAdapterCustom::TChannelView* CAdapterCustom::ViewOf(int32_t channel) {
    if (channel < 0 || channel >= GetChannelCount())
        return nullptr;
    if (Views.size() < static_cast<size_t>(GetChannelCount()))
        Views.resize(static_cast<size_t>(GetChannelCount()));
    std::unique_ptr<TChannelView>& view = Views[static_cast<size_t>(channel)];
    if (!view)
        view = std::make_unique<TChannelView>(*this, channel);
    return view.get();
}

IReceiveChannel* CAdapterCustom::GetReceiveChannel(int32_t channel) {
    // The session itself implements the channel interface, so it is returned as it is and no view
    // is made.
    if (TChannelSession* session = GetSession(channel))
        return session;
    return ViewOf(channel);
}

ITransmitChannel* CAdapterCustom::GetTransmitChannel(int32_t channel) {
    if (TChannelSession* session = GetSession(channel))
        return session;
    return ViewOf(channel);
}

TCanSendList* CAdapterCustom::GetSendList(int32_t) {
    return nullptr;
}
TLogger* CAdapterCustom::GetLogger(int32_t) {
    return nullptr;
}
TCanSettings* CAdapterCustom::GetSettings(int32_t) {
    return nullptr;
}
TPelmoraTraceList* CAdapterCustom::GetTraceList(int32_t) {
    return nullptr;
}
TPelmoraTable* CAdapterCustom::GetTable(int32_t) {
    return nullptr;
}
TPelmoraTable* CAdapterCustom::GetFrameTable(int32_t) {
    return nullptr;
}
TChannelSession* CAdapterCustom::GetSession(int32_t) {
    return nullptr;
}

void CAdapterCustom::LoadAdapterSettings(platform::IniFile&, const std::string&) {}
void CAdapterCustom::SaveAdapterSettings(platform::IniFile&, const std::string&) {}

bool CAdapterCustom::IsChannelOpen(int32_t) const {
    return false;
}

bool CAdapterCustom::IsChannelLost(int32_t, std::string&) const {
    return false;
}

bool CAdapterCustom::IsAnyChannelOpen() const {
    for (int32_t channel = 0; channel < GetChannelCount(); ++channel) {
        // Must stay IsChannelOpen: IsOpenAt calls this method on a one-channel adapter, so using
        // it here would recurse without end.
        if (IsChannelOpen(channel))
            return true;
    }
    return false;
}

void CAdapterCustom::GetRateList(std::vector<int32_t>& list) const {
    // Cleared so that a vector reused from another adapter does not keep that one's rates.
    list.clear();
}

// Channel 1 of a two-channel adapter gives the key "CanRate_channel1"; a one-channel adapter keeps
// plain "CanRate". Loading and saving both build their keys here, so they cannot drift apart.
std::string CAdapterCustom::KeySuffix(int32_t channel) const {
    return IsMultiChannel() ? "_channel" + std::to_string(channel) : std::string();
}

int CAdapterCustom::LoadSettings(const std::string& iniFileName) {
    // A file that cannot be created leaves the defaults; that alone is no failure to read.
    platform::CreateEmptyFile(iniFileName);
    platform::IniFile ini(iniFileName);
    const std::string section = GetKindName();
    for (int32_t channel = 0; channel < GetChannelCount(); ++channel) {
        TCanSettings* settings = GetSettings(channel);
        // A channel without settings is skipped, but the kind's hook below still runs.
        if (!settings)
            continue;
        const std::string suffix = KeySuffix(channel);
        settings->Rate = ini.ReadInteger(section, "CanRate" + suffix, DefaultRate);
        // The cast wraps: a stored 257 loads as 1.
        settings->Mode = static_cast<uint8_t>(ini.ReadInteger(section, "CanMode" + suffix,
                                                              DefaultMode)); // low 8 bits
    }
    LoadAdapterSettings(ini, section);
    // One result for the shared keys and the kind's own, since both went through the same IniFile.
    return ini.FirstError();
}

int CAdapterCustom::SaveSettings(const std::string& iniFileName) {
    platform::CreateEmptyFile(iniFileName);
    platform::IniFile ini(iniFileName);
    const std::string section = GetKindName();
    for (int32_t channel = 0; channel < GetChannelCount(); ++channel) {
        const TCanSettings* settings = GetSettings(channel);
        if (!settings)
            continue;
        const std::string suffix = KeySuffix(channel);
        ini.WriteInteger(section, "CanRate" + suffix, settings->Rate);
        ini.WriteInteger(section, "CanMode" + suffix, settings->Mode);
    }
    SaveAdapterSettings(ini, section);
    return ini.FirstError();
}
