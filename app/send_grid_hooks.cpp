#include "app/main_window.h"

#include "adapters/adapter_custom.h"
#include "signals/signal_monitor.h"
#include "signals/view/signal_values_dialog.h"
#include "transmit/view/send_grid_host.h"
#include "transmit/view/send_grid_panel.h"
#include "ui_main_window.h"

#include <QLayout>
#include <QPushButton>

// The transmit grid's share of the window: InitSendGrid places the grid panel (grid,
// buttons, pop-up menu, pressed-look timer) in the "Transmit" group once, at creation;
// UpdateSendGrid rebuilds its rows from CurrentSendList whenever the channel shown or its
// identifier mode changes.

namespace {

// The window as the grid sees it.
class TWindowSendGridHost : public ISendGridHost {
public:
    explicit TWindowSendGridHost(TfmMain& window) : Window(window) {}

    TCanSendList* GetCurrentSendList() const override { return Window.GetCurrentSendList(); }
    const TCanSettings* GetCurrentSettings() const override { return Window.CurrentSettings(); }
    int32_t GetChannelIndex() const override { return Window.GetChannelIndex(); }
    bool IsCurrentChannelOpen() const override { return Window.IsCurrentChannelOpen(); }
    bool IsMultiChannel() const override {
        return Window.Adapter() && Window.Adapter()->IsMultiChannel();
    }
    QWidget* GetDialogParent() const override { return &Window; }
    TSignalFill GetSignalFill() const override {
        const TSignalMonitor* monitor = Window.GetSignalMonitor();
        auto databases = monitor ? monitor->Databases() : nullptr;
        if (!databases || databases->Empty())
            return {};
        return [databases](QWidget* parent, TCanFrame& frame) {
            return FillFrameFromSignals(parent, databases, frame.IsStandard, frame);
        };
    }

private:
    TfmMain& Window;
};

} // namespace

// The program's resources live in a static library; naming them here keeps them linked in.
static void InitResources() {
    Q_INIT_RESOURCE(resources);
}

void TfmMain::InitSendGrid() {
    InitResources();
    SendGridPanel = new TSendGridPanel(std::make_unique<TWindowSendGridHost>(*this), ui->GroupBox4);
    SendGridPanel->setObjectName(QStringLiteral("SendGridPanel"));
    ui->GroupBox4->layout()->addWidget(SendGridPanel);
    for (QPushButton* button :
         {ui->btSendHardCode1, ui->btSendHardCode2, ui->btSendHardCode3, ui->btSendHardCode4})
        connect(button, &QPushButton::clicked, SendGridPanel,
                &TSendGridPanel::btSendHardCode1Click);
    SendGridPanel->UpdateSendGrid(); // the channel shown was bound before the grid existed
}

void TfmMain::UpdateSendGrid() {
    if (SendGridPanel) // none before InitSendGrid
        SendGridPanel->UpdateSendGrid();
}
