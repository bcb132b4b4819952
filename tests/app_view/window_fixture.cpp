/*
 * Sets up what each window test runs in: recording message boxes are installed before the test
 * body, and the windows and simulated adapters made on request belong to the fixture until
 * teardown.
 */
#include "window_fixture.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QTest>

void WindowTest::SetUp() {
    PreviousBoxes = TMessageBoxes::Install(&Boxes);
}

void WindowTest::TearDown() {
    // The window goes while the simulators and the recording boxes it may still use exist.
    Window.reset();
    Simulators.clear();
    TMessageBoxes::Install(PreviousBoxes);
}

TfmMain& WindowTest::MakeWindow(std::optional<std::vector<TAdapterKind>> kinds) {
    // The new window is built before the assignment destroys an old one, so reset Window first to
    // avoid overlap.
    Window = std::make_unique<TfmMain>(std::move(kinds));
    Window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
    return *Window;
}

TAdapterSimulator& WindowTest::StartSimulator(TAdapterSimOptions options) {
    auto simulator = std::make_unique<TAdapterSimulator>(options);
    std::string error;
    EXPECT_TRUE(simulator->Start(&error)) << error;
    // The vector holds pointers, so references returned by earlier calls survive its growth.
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
    return TTempProgramDir::Read(Temp.File(name));
}
