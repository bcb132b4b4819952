#include "window_fixture.h"

#include "platform/file_io.h"
#include "platform/program_dir.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QTest>

#include <cstdlib>
#include <filesystem>

void WindowTest::SetUp() {
    char pattern[] = "/tmp/pelmora-window-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Dir = std::string(pattern) + "/";
    platform::SetProgramDir(Dir);
    PreviousBoxes = TMessageBoxes::Install(&Boxes);
}

void WindowTest::TearDown() {
    Window.reset();
    Simulators.clear();
    TMessageBoxes::Install(PreviousBoxes);
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
}

TfmMain& WindowTest::MakeWindow(std::optional<std::vector<TAdapterKind>> kinds) {
    Window = std::make_unique<TfmMain>(std::move(kinds));
    Window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
    return *Window;
}

TAdapterSimulator& WindowTest::StartSimulator(TAdapterSimOptions options) {
    auto simulator = std::make_unique<TAdapterSimulator>(options);
    std::string error;
    EXPECT_TRUE(simulator->Start(&error)) << error;
    Simulators.push_back(std::move(simulator));
    return *Simulators.back();
}

QComboBox& WindowTest::PortCombo() const {
    return *Find<QComboBox>("cbComPort");
}

void WindowTest::SetPortText(const std::string& text) const {
    PortCombo().setEditText(QString::fromStdString(text));
}

QString WindowTest::LogText() const {
    return Find<QPlainTextEdit>("mLog")->toPlainText();
}

std::string WindowTest::ReadFile(const std::string& name) const {
    std::string content;
    platform::ReadWholeFile(Dir + name, content);
    return content;
}

TCanFrame MakeFrame(uint32_t id, bool isStandard, bool isRequest, std::vector<uint8_t> data,
                    int32_t dlc) {
    TCanFrame frame;
    frame.Id = id;
    frame.IsStandard = isStandard;
    frame.IsRequest = isRequest;
    frame.Dlc = dlc >= 0 ? dlc : static_cast<int32_t>(data.size());
    std::copy(data.begin(), data.end(), frame.Data.begin());
    return frame;
}
