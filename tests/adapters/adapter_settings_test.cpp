/*
 * Checks how adapters load their settings from an INI file and save them back, comparing the
 * file's exact text and the values held. The single-channel adapter uses plain keys, while the
 * two-channel one adds a suffix per channel. Further tests cover defaults, malformed numbers,
 * preservation of foreign content and the answers of the base class. Each file test works in its
 * fixture's own temporary directory.
 */
#include "adapters/adapter_serial.h"
#include "platform/file_io.h"
#include "temp_program_dir.h"
#include "test_adapters.h"

#include <gtest/gtest.h>

namespace {

class AdapterSettingsTest : public ::testing::Test {
protected:
    TTempProgramDir Dir;
    // Built from Dir, which must therefore be declared before it.
    std::string Ini = Dir.File("PelmoraCanMonitor.ini");
};

// What a two-channel adapter holds: "rate/mode" of each channel, then its own key.
std::string Held(const TTwoChannelAdapter& adapter) {
    // Gives one string to compare, such as "125000/1 1000000/0 A17" for two channels and the
    // serial key.
    std::string text;
    for (const TCanSettings& channel : adapter.Channels)
        text += std::to_string(channel.Rate.load()) + "/" +
                std::to_string(int{channel.Mode.load()}) + " ";
    return text + adapter.Serial;
}

TEST_F(AdapterSettingsTest, SerialAdapterWithoutFileGetsDefaultsAndAnEmptyFile) {
    CAdapterPelmora adapter;
    // Makes sure that the file found after loading was created by LoadSettings.
    ASSERT_FALSE(platform::FileExists(Ini));
    adapter.LoadSettings(Ini);

    EXPECT_TRUE(platform::FileExists(Ini));
    // Loading creates the file but writes no defaults into it; those stay in memory until
    // SaveSettings.
    EXPECT_EQ(TTempProgramDir::Read(Ini), "");
    EXPECT_EQ(adapter.GetSettings(0)->Rate, 250000);
    EXPECT_EQ(adapter.GetSettings(0)->Mode, 0);
    EXPECT_EQ(adapter.PortName, "");

    // No "Port" key: an empty "Port" value is written back.
    adapter.SaveSettings(Ini);
    EXPECT_EQ(TTempProgramDir::Read(Ini), "[Pelmora]\nCanRate=250000\nCanMode=0\nPort=\n");
}

TEST_F(AdapterSettingsTest, SerialAdapterKeysCarryNoSuffix) {
    {
        // The block destroys the first adapter before the file is read back.
        CAdapterPelmora adapter;
        EXPECT_FALSE(adapter.IsMultiChannel());
        adapter.GetSettings(0)->Rate = 500000;
        adapter.GetSettings(0)->Mode = 1;
        adapter.PortName = "COM3";
        adapter.SaveSettings(Ini);
    }
    EXPECT_EQ(TTempProgramDir::Read(Ini), "[Pelmora]\nCanRate=500000\nCanMode=1\nPort=COM3\n");

    // A fresh object can have these values only from the file, not from what was set above.
    CAdapterPelmora again;
    again.LoadSettings(Ini);
    EXPECT_EQ(again.GetSettings(0)->Rate, 500000);
    EXPECT_EQ(again.GetSettings(0)->Mode, 1);
    EXPECT_EQ(again.PortName, "COM3");
}

TEST_F(AdapterSettingsTest, MultiChannelKeysCarryTheChannelSuffix) {
    TTwoChannelAdapter adapter;
    EXPECT_TRUE(adapter.IsMultiChannel());
    // Rate first, then mode. The channels differ in both, so swapped suffixes would show up in the
    // text.
    adapter.Channels[0] = {125000, 1};
    adapter.Channels[1] = {1000000, 0};
    adapter.Serial = "A17";
    adapter.SaveSettings(Ini);
    EXPECT_EQ(TTempProgramDir::Read(Ini), "[TwoChannel]\n"
                                          "CanRate_channel0=125000\n"
                                          "CanMode_channel0=1\n"
                                          "CanRate_channel1=1000000\n"
                                          "CanMode_channel1=0\n"
                                          "Serial=A17\n");

    TTwoChannelAdapter again;
    again.LoadSettings(Ini);
    EXPECT_EQ(Held(again), "125000/1 1000000/0 A17");
}

TEST_F(AdapterSettingsTest, ModeIsTheLowEightBitsAndBadNumbersGiveDefaults) {
    // Section and key names are deliberately in another case than the one saved, and still match.
    // "fast" is no number and gives the default 250000, whereas 33333 is taken as it stands. Mode
    // 256 is 0x100, whose low eight bits are 0; 257 is 0x101 and gives 1. With no Serial key, the
    // adapter holds "none".
    TTempProgramDir::Write(Ini, "[twochannel]\n"
                                "CanRate_channel0=fast\n"
                                "CanMode_channel0=256\n"
                                "canrate_CHANNEL1=33333\n"
                                "CanMode_channel1=257\n");
    TTwoChannelAdapter adapter;
    adapter.LoadSettings(Ini);
    EXPECT_EQ(Held(adapter), "250000/0 33333/1 none");
}

TEST_F(AdapterSettingsTest, WhatTheProgramDoesNotKnowStays) {
    // Mixes known keys with comments, a foreign section and an unknown key, and leaves CanMode
    // out.
    TTempProgramDir::Write(Ini, "; settings of the monitor\n"
                                "[Window]\n"
                                "Left=10\n"
                                "[Pelmora]\n"
                                "CanRate=125000\n"
                                "; chosen by hand\n"
                                "Port=COM4\n"
                                "Owner=lab\n");
    CAdapterPelmora adapter;
    adapter.LoadSettings(Ini);
    EXPECT_EQ(adapter.GetSettings(0)->Rate, 125000);
    EXPECT_EQ(adapter.PortName, "COM4");
    adapter.PortName = "COM5";
    adapter.SaveSettings(Ini);

    std::string text = TTempProgramDir::Read(Ini);
    // The text is searched in pieces, so the position of added keys is left open. The comment must
    // still stand directly above the changed port, and CanMode=0 must have been added although the
    // file lacked it.
    for (const char* kept : {"; settings of the monitor\n", "[Window]\nLeft=10\n",
                             "; chosen by hand\nPort=COM5\n", "Owner=lab\n", "CanMode=0\n"}) {
        SCOPED_TRACE(kept);
        EXPECT_NE(text.find(kept), std::string::npos) << text;
    }
    // The old port must be replaced, not kept beside a second Port line.
    EXPECT_EQ(text.find("COM4"), std::string::npos);
}

TEST_F(AdapterSettingsTest, BaseBehaviours) {
    // Overrides just these four methods, so the remaining calls reach the defaults of
    // CAdapterCustom.
    class TNoChannels : public CAdapterCustom {
    public:
        int32_t GetChannelCount() const override { return 0; }
        bool OpenChannel(int32_t) override { return false; }
        void CloseChannel(int32_t) override {}
        std::string GetKindName() const override { return "None"; }
    } none;
    EXPECT_FALSE(none.IsMultiChannel());
    EXPECT_FALSE(none.IsAnyChannelOpen());
    EXPECT_FALSE(none.IsChannelOpen(0));
    // Without an override, the object getters answer null, so callers must be ready for that.
    EXPECT_EQ(none.GetSendList(0), nullptr);
    EXPECT_EQ(none.GetLogger(0), nullptr);
    EXPECT_EQ(none.GetSettings(0), nullptr);
    EXPECT_EQ(none.GetTraceList(0), nullptr);
    EXPECT_EQ(none.GetTable(0), nullptr);
    EXPECT_EQ(none.GetFrameTable(0), nullptr);
    // Filled beforehand, so the empty result shows that the default GetRateList clears the vector.
    std::vector<int32_t> rates{125000, 250000};
    none.GetRateList(rates);
    EXPECT_TRUE(rates.empty());

    TTwoChannelAdapter two;
    EXPECT_FALSE(two.IsAnyChannelOpen());
    // Opens the second channel rather than the first, so a check of channel 0 alone would not
    // pass.
    two.OpenChannel(1);
    EXPECT_TRUE(two.IsAnyChannelOpen());
}

} // namespace
