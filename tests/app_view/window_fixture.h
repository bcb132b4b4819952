#pragma once

#include "adapters/adapter_custom.h"
#include "app/main_window.h"
#include "can_frames.h"
#include "core/logger.h"
#include "platform/ini_file.h"
#include "receive/pelmora_table.h"
#include "receive/trace_list.h"
#include "temp_program_dir.h"
#include "tools/adapter_sim.h"
#include "transmit/can_send_list.h"
#include "ui/message_boxes.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QPushButton;
class TfrChannelMan;

// Answers every box and records its text.
class TRecordingBoxes : public TMessageBoxes {
public:
    void ShowError(QWidget*, const QString& text) override { Errors << text; }
    void ShowInfo(QWidget*, const QString& text) override { Infos << text; }
    bool AskYesNo(QWidget*, const QString& text) override {
        Questions << text;
        return Answer;
    }
    // A dialog is answered by OnDialog (it fills the widgets and accepts), or rejected.
    int ExecDialog(QDialog& dialog) override { return OnDialog ? OnDialog(dialog) : 0; }
    std::function<int(QDialog&)> OnDialog;

    QStringList Errors;
    QStringList Infos;
    QStringList Questions;
    bool Answer = true;
};

// An adapter kind with two channels whose opening always works; the test drives its tables
// and trace lists itself.
class TTwoChannelAdapter : public CAdapterCustom {
public:
    struct TChannel {
        TCanSettings Settings;
        TLogger Logger;
        TPelmoraTraceList TraceList;
        TPelmoraTable Table;
        TCanSendList SendList{false};
        bool Open = false;
    };

    TTwoChannelAdapter() { Last = this; }
    ~TTwoChannelAdapter() override { Last = nullptr; }

    static std::string GetName() { return "TwoChannel"; }
    static std::unique_ptr<CAdapterCustom> Create() {
        return std::make_unique<TTwoChannelAdapter>();
    }
    static TAdapterKind Kind() { return {&GetName, &Create}; }

    int32_t GetChannelCount() const override { return 2; }
    TCanSendList* GetSendList(int32_t c) override { return Has(c) ? &At(c).SendList : nullptr; }
    TLogger* GetLogger(int32_t c) override { return Has(c) ? &At(c).Logger : nullptr; }
    TCanSettings* GetSettings(int32_t c) override { return Has(c) ? &At(c).Settings : nullptr; }
    TPelmoraTraceList* GetTraceList(int32_t c) override {
        return Has(c) ? &At(c).TraceList : nullptr;
    }
    TPelmoraTable* GetTable(int32_t c) override { return Has(c) ? &At(c).Table : nullptr; }
    bool OpenChannel(int32_t c) override {
        At(c).Logger.Add("open " + std::to_string(c));
        At(c).Table.Clear(); // a channel starts with an empty table
        At(c).Open = true;
        return true;
    }
    void CloseChannel(int32_t c) override {
        At(c).Logger.Add("close " + std::to_string(c));
        At(c).Open = false;
    }
    bool IsChannelOpen(int32_t c) const override { return Has(c) && Channels[size_t(c)].Open; }
    std::string GetKindName() const override { return GetName(); }

    static bool Has(int32_t c) { return c >= 0 && c < 2; }
    TChannel& At(int32_t c) { return Channels[static_cast<size_t>(c)]; }

    std::array<TChannel, 2> Channels;
    static inline TTwoChannelAdapter* Last = nullptr;
};

// A window in a program folder of its own, with the boxes answered by the test.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates and shows the window.
    TfmMain& MakeWindow(std::optional<std::vector<TAdapterKind>> kinds = std::nullopt);
    // Starts a simulated adapter in the program folder.
    TAdapterSimulator& StartSimulator(TAdapterSimOptions options = {});

    template <typename T> T* Find(const char* name) const {
        return Window->findChild<T*>(QString::fromLatin1(name));
    }
    TfrChannelMan& Frame(int i) const { return *Window->ChannelFrame(i); }
    QComboBox& PortCombo() const;
    void SetPortText(const std::string& text) const;
    QString LogText() const;
    std::string ReadFile(const std::string& name) const;

    TTempProgramDir Temp{"pelmora-window"}; // the program folder, removed last
    const std::string& Dir = Temp.Dir();    // ends with "/"
    TRecordingBoxes Boxes;
    TMessageBoxes* PreviousBoxes = nullptr;
    std::vector<std::unique_ptr<TAdapterSimulator>> Simulators;
    std::unique_ptr<TfmMain> Window;
};
