// The adapter settings read from an INI file with any content: the Pelmora adapter (one
// channel, "Port") and a small two-channel kind (suffixed keys, a string key of its own).
//
// Whatever the file holds, reading never fails; what was read is written back and reads the
// same; writing it again gives the same file; and every key of the file that the adapter
// does not own still reads as it did before the save.
#include "adapters/adapter_serial.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/program_dir.h"

#define SI_NO_CONVERSION
#include <SimpleIni.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "adapter settings: %s\n", what.c_str());
    std::abort();
}

class TTwoChannelAdapter : public CAdapterCustom {
public:
    std::array<TCanSettings, 2> Channels{};
    std::string Serial;

    int32_t GetChannelCount() const override { return 2; }
    TCanSettings* GetSettings(int32_t channel) override {
        return channel >= 0 && channel < 2 ? &Channels[static_cast<std::size_t>(channel)] : nullptr;
    }
    void LoadAdapterSettings(platform::IniFile& ini, const std::string& section) override {
        Serial = ini.ReadString(section, "Serial", "none");
    }
    void SaveAdapterSettings(platform::IniFile& ini, const std::string& section) override {
        ini.WriteString(section, "Serial", Serial);
    }
    bool OpenChannel(int32_t) override { return false; }
    void CloseChannel(int32_t) override {}
    std::string GetKindName() const override { return "TwoChannel"; }
};

struct TSettingsSeen {
    std::vector<std::pair<int32_t, uint8_t>> Channels;
    std::string Text; // Port or Serial

    bool operator==(const TSettingsSeen&) const = default;
};

TSettingsSeen Seen(CAdapterCustom& adapter, const std::string& text) {
    TSettingsSeen seen;
    for (int32_t c = 0; c < adapter.GetChannelCount(); ++c)
        seen.Channels.emplace_back(adapter.GetSettings(c)->Rate, adapter.GetSettings(c)->Mode);
    seen.Text = text;
    return seen;
}

void Scramble(CAdapterCustom& adapter) {
    for (int32_t c = 0; c < adapter.GetChannelCount(); ++c) {
        adapter.GetSettings(c)->Rate = -12345;
        adapter.GetSettings(c)->Mode = 0x5A;
    }
}

void RemoveFolder();

// The folder of the files: tmpfs, so the flush of every INI write costs nothing. Removed at
// exit, after the adapter (made later) has saved its transmit list there.
const std::string& Folder() {
    static const std::string folder = [] {
        char pattern[] = "/dev/shm/pelmora-fuzz-ini-XXXXXX";
        if (!::mkdtemp(pattern)) {
            char fallback[] = "/tmp/pelmora-fuzz-ini-XXXXXX";
            if (!::mkdtemp(fallback))
                Fail("no temporary folder");
            return std::string(fallback) + "/";
        }
        return std::string(pattern) + "/";
    }();
    static const bool removedAtExit = std::atexit(RemoveFolder) == 0;
    (void)removedAtExit;
    return folder;
}

void RemoveFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(Folder(), ignored);
}

const std::string Missing = "\x01missing";

// Every section and key name that `content` may hold, with what the INI file reads for it.
struct TEntry {
    std::string Section, Key, Value;
};
std::vector<TEntry> Entries(const std::string& content, const platform::IniFile& file) {
    CSimpleIniA ini(false, true, false);
    ini.LoadData(content);
    std::vector<TEntry> out;
    CSimpleIniA::TNamesDepend sections;
    ini.GetAllSections(sections);
    for (const auto& s : sections) {
        CSimpleIniA::TNamesDepend keys;
        ini.GetAllKeys(s.pItem, keys);
        for (const auto& k : keys) {
            out.push_back({s.pItem, k.pItem, file.ReadString(s.pItem, k.pItem, Missing)});
        }
    }
    return out;
}

bool SameName(const std::string& a, const char* b) {
    return ::strcasecmp(a.c_str(), b) == 0;
}

// Keys the two adapters write.
bool IsOwnKey(const TEntry& e) {
    if (SameName(e.Section, "Pelmora"))
        return SameName(e.Key, "CanRate") || SameName(e.Key, "CanMode") || SameName(e.Key, "Port");
    if (SameName(e.Section, "TwoChannel"))
        return SameName(e.Key, "CanRate_channel0") || SameName(e.Key, "CanMode_channel0") ||
               SameName(e.Key, "CanRate_channel1") || SameName(e.Key, "CanMode_channel1") ||
               SameName(e.Key, "Serial");
    return false;
}

std::string ReadFile(const std::string& path) {
    std::string content;
    platform::ReadWholeFile(path, content);
    return content;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    const std::string path = Folder() + "PelmoraCanMonitor.ini";
    // The engine of the Pelmora adapter keeps its transmit list beside the program.
    static bool dirSet = (platform::SetProgramDir(Folder()), true);
    (void)dirSet;
    static auto pelmora = std::make_unique<CAdapterPelmora>();
    TTwoChannelAdapter two;

    if (platform::WriteFileAtomically(path, content) != 0)
        Fail("cannot write the file");

    // The INI layer alone, on keys the file may or may not hold.
    {
        platform::IniFile ini(path);
        for (const char* section : {"Pelmora", "pelmora", "", "TwoChannel"})
            for (const char* key : {"CanRate", "CanMode", "Port", "", "canrate_channel1"}) {
                ini.ReadInteger(section, key, 7);
                ini.ReadString(section, key, "default");
            }
    }

    const std::vector<TEntry> before = Entries(content, platform::IniFile(path));

    Scramble(*pelmora);
    pelmora->LoadSettings(path);
    two.LoadSettings(path);
    const TSettingsSeen pelmoraRead = Seen(*pelmora, pelmora->PortName);
    const TSettingsSeen twoRead = Seen(two, two.Serial);

    pelmora->SaveSettings(path);
    two.SaveSettings(path);
    const std::string saved = ReadFile(path);

    Scramble(*pelmora);
    pelmora->PortName = "scrambled";
    TTwoChannelAdapter twoAgain;
    pelmora->LoadSettings(path);
    twoAgain.LoadSettings(path);
    if (!(Seen(*pelmora, pelmora->PortName) == pelmoraRead))
        Fail("the Pelmora settings written back read differently");
    if (!(Seen(twoAgain, twoAgain.Serial) == twoRead))
        Fail("the two-channel settings written back read differently");

    pelmora->SaveSettings(path);
    twoAgain.SaveSettings(path);
    if (const std::string again = ReadFile(path); again != saved)
        Fail("saving the same settings again changed the file\n--- first save\n" + saved +
             "\n--- second save\n" + again);

    // Keys the adapters do not own survive, first value first.
    platform::IniFile after(path);
    for (const TEntry& e : before) {
        if (IsOwnKey(e))
            continue;
        if (after.ReadString(e.Section, e.Key, Missing) != e.Value)
            Fail("key [" + e.Section + "] " + e.Key + " lost or changed by the save");
    }
    return 0;
}
