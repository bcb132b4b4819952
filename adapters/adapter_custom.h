#pragma once

#include "core/can_frame.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TCanSendList;
class TLogger;
class TChannelSession;
class IReceiveChannel;
class ITransmitChannel;
class TPelmoraTable;
class TPelmoraTraceList;
namespace platform {
class IniFile;
}

// The adapter as the window sees it, whatever its kind: its channels and their objects,
// opening and closing channels, the bit rates it offers, and its settings in the INI file.
//
// The objects the getters return belong to the adapter and live as long as it does; callers
// borrow them. Every operation runs on the window thread.
class CAdapterCustom {
public:
    // Why the last OpenChannel failed, as the user reads it (lines end with "\n"); kept
    // until the next failure.
    std::string LastError;

    CAdapterCustom();
    virtual ~CAdapterCustom();
    CAdapterCustom(const CAdapterCustom&) = delete;
    CAdapterCustom& operator=(const CAdapterCustom&) = delete;

    virtual int32_t GetChannelCount() const = 0;
    // Each of these gives nullptr unless the adapter kind has the object.
    virtual TCanSendList* GetSendList(int32_t channel);
    virtual TLogger* GetLogger(int32_t channel);
    virtual TCanSettings* GetSettings(int32_t channel);
    virtual TPelmoraTraceList* GetTraceList(int32_t channel);
    virtual TPelmoraTable* GetTable(int32_t channel);
    virtual TPelmoraTable* GetFrameTable(int32_t channel);
    // The session of the channel, for what sends through it or follows its frames (a file
    // played back, a recording, the signal view) and its counts; nullptr for a kind without
    // one.
    virtual TChannelSession* GetSession(int32_t channel);
    // The channel as the pages take it: its session where the kind has one, else a view
    // over the getters above (made once, kept with the adapter). nullptr past the channels.
    IReceiveChannel* GetReceiveChannel(int32_t channel);
    ITransmitChannel* GetTransmitChannel(int32_t channel);
    // The kind's own keys in `section`; the base has none.
    virtual void LoadAdapterSettings(platform::IniFile& ini, const std::string& section);
    virtual void SaveAdapterSettings(platform::IniFile& ini, const std::string& section);
    // false: LastError says why, and the channel's table and trace list are as they were.
    // true: the channel's table is emptied before the first frame it counts.
    virtual bool OpenChannel(int32_t channel) = 0;
    virtual void CloseChannel(int32_t channel) = 0;
    virtual bool IsChannelOpen(int32_t channel) const;
    // true when the channel's adapter has gone away while the channel was open; `message`
    // then says so in the user's words. The owner closes the channel as CLOSE does. The
    // base never loses a channel.
    virtual bool IsChannelLost(int32_t channel, std::string& message) const;
    // The first channel, in index order, that is open decides; false with no channel.
    virtual bool IsAnyChannelOpen() const;
    // The bit rates the adapter offers; empty (the base) leaves the window its own list.
    virtual void GetRateList(std::vector<int32_t>& list) const;
    // The name of the adapter's own kind: its INI section.
    virtual std::string GetKindName() const = 0;

    bool IsMultiChannel() const { return GetChannelCount() > 1; }
    // Whether `channel` counts as open for its frame and its pages: its own state on an
    // adapter with several channels, any channel's on one with a single channel.
    bool IsOpenAt(int32_t channel) const {
        return IsMultiChannel() ? IsChannelOpen(channel) : IsAnyChannelOpen();
    }
    // Reads every channel's rate and mode, then the kind's own keys, from the INI file,
    // which is created empty when it does not exist. Returns 0, or why the file could not be
    // read (the defaults hold then).
    int LoadSettings(const std::string& iniFileName);
    // Writes them back. Returns 0, or the first failure (a file that could not be read is
    // not written).
    int SaveSettings(const std::string& iniFileName);

private:
    class TChannelView;
    TChannelView* ViewOf(int32_t channel);
    std::vector<std::unique_ptr<TChannelView>> Views;

    // "" for a one-channel adapter, else "_channel" + the channel index.
    std::string KeySuffix(int32_t channel) const;
};

// A kind of adapter: its name and a way to create one, both without an instance.
struct TAdapterKind {
    std::string (*GetName)() = nullptr;
    std::unique_ptr<CAdapterCustom> (*Create)() = nullptr;
};
