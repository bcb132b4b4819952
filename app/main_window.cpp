#include "app/main_window.h"

#include "adapters/adapter_custom.h"
#include "adapters/adapter_serial.h"
#include "app/about_box.h"
#include "app/can_rate_list.h"
#include "app/channel_frame.h"
#include "app/channel_status_bar.h"
#include "app/com_port_group.h"
#include "app/dbc_signals.h"
#include "app/socketcand_control.h"
#include "app/trace_file_jobs.h"
#include "app/trace_files_panel.h"
#include "app/window_files.h"
#include "app/window_layout.h"
#include "app/window_menus.h"
#include "core/can_frame.h"
#include "core/text_compare.h"
#include "platform/ini_file.h"
#include "platform/program_dir.h"
#include "receive/trace_list.h"
#include "receive/view/frame_details_pane.h"
#include "receive/view/frame_table_view.h"
#include "receive/view/log_page.h"
#include "receive/view/messages_page.h"
#include "receive/view/row_actions.h"
#include "receive/view/table_page.h"
#include "receive/view/table_tools.h"
#include "receive/view/trace_page.h"
#include "receive/view/trace_tools.h"
#include "receive/view/trace_view.h"
#include "session/channel_session.h"
#include "signals/view/signals_page.h"
#include "transmit/can_send_list.h"
#include "transmit/periodic_send_thread.h"
#include "transmit/view/send_grid_panel.h"
#include "ui/combo_wheel_guard.h"
#include "ui/message_boxes.h"

#include "ui_main_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>

#include <type_traits>

namespace {

// The adapter kind chosen last, by its name.
const char AdapterSection[] = "Adapter";
const char AdapterKindKey[] = "Kind";

// While the adapter's opening handshake holds the window thread (up to a few seconds): the
// busy cursor, and the channel's button disabled. Clicks the user makes meanwhile wait in the
// window system's queue; Drop hands them over while the button is still disabled, so a
// second press of OPEN is neither a CLOSE of the channel just opened nor a second opening.
class TBusyOpening {
public:
    explicit TBusyOpening(QWidget& button) : Button(button), WasEnabled(button.isEnabled()) {
        Button.setEnabled(false);
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        QGuiApplication::sync(); // shown before the thread blocks
    }
    ~TBusyOpening() {
        Button.setEnabled(WasEnabled);
        QGuiApplication::restoreOverrideCursor();
    }
    TBusyOpening(const TBusyOpening&) = delete;
    TBusyOpening& operator=(const TBusyOpening&) = delete;

    // Delivers the input queued during the wait, to the disabled button.
    void Drop() { QCoreApplication::processEvents(); }

private:
    QWidget& Button;
    bool WasEnabled;
};

} // namespace

// The program's resources live in a static library; naming them here keeps them linked in.
static void InitResources() {
    Q_INIT_RESOURCE(resources);
}

TfmMain::TfmMain(std::optional<std::vector<TAdapterKind>> kinds, QWidget* parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::TfmMain>()), Kinds(std::move(kinds)) {
    ui->setupUi(this);
    FormCreate();
}

TfmMain::~TfmMain() {
    FormDestroy();
}

// ---- life cycle --------------------------------------------------------------------------

void TfmMain::FormCreate() {
    Creating = true;
    const std::string programDir = platform::ProgramDir();
    setWindowTitle(QStringLiteral("PelmoraCanMonitor"));
    IniFileName = programDir + "PelmoraCanMonitor" + ".ini";
    // Port devices that arrive or go are told from here on.
    PortGroup = std::make_unique<TComPortGroup>(*ui->gbComport, *ui->cbComPort);
    RateList = std::make_unique<TCanRateList>();

    tmUpdate = new QTimer(this);
    tmUpdate->setObjectName(QStringLiteral("tmUpdate"));
    tmUpdate->setInterval(100);
    connect(tmUpdate, &QTimer::timeout, this, &TfmMain::tmUpdateTimer);

    ChannelFrames[0] = ui->frChannelMan0;
    auto* frames = static_cast<QBoxLayout*>(ui->pCanManager->layout());
    for (int n = 1; n < MaxChannels; ++n) {
        auto* frame = new TfrChannelMan(ui->pCanManager);
        frame->setObjectName(QStringLiteral("frChannelMan%1").arg(n));
        frames->insertWidget(n, frame); // below frame n - 1, in channel order
        ChannelFrames[static_cast<size_t>(n)] = frame;
    }
    for (int i = 0; i < MaxChannels; ++i) {
        TfrChannelMan* frame = ChannelFrames[static_cast<size_t>(i)];
        frame->SetChannelIndex(i);
        frame->SetSingleChannel(false);
        WireFrame(frame);
        PeriodicThreads[static_cast<size_t>(i)] =
            std::make_unique<TPeriodicSendThread>(nullptr, true);
    }

    Files = std::make_unique<TWindowFiles>(*this, programDir, IniFileName);
    Dbc = std::make_unique<TDbcSignals>(*this, IniFileName);
    Dbc->MakeMenu(*menuBar(), ui->About1);
    CreatePages();
    CreateTransmitGrid();
    InitAdapters();
    Files->Started(CurrentAdapter);
    Dbc->Restore();
    ui->pcData->setTabVisible(ui->pcData->indexOf(Log), false);
    CreateTraceFilesPanel();
    {
        const platform::IniFile ini(IniFileName); // made by the adapter's LoadSettings
        Trace->LoadSettings(ini);
        Table->LoadSettings(ini);
    }

    ChannelStatus = new TChannelStatusBar(*statusBar());
    tmStatus = new QTimer(this);
    tmStatus->setObjectName(QStringLiteral("tmStatus"));
    tmStatus->setInterval(500);
    connect(tmStatus, &QTimer::timeout, this, &TfmMain::UpdateStatusBar);
    tmStatus->start();
    SocketcandServer = std::make_unique<TSocketcandControl>(*this, tmStatus);
    SocketcandServer->AdapterBound(CurrentAdapter, ChannelIndex);
    connect(SocketcandServer.get(), &TSocketcandControl::LogChanged, Log, &TLogPage::Flush);
    UpdateStatusBar();
    ui->btUpdatePortList->setIcon(QIcon::fromTheme(
        QStringLiteral("view-refresh"), style()->standardIcon(QStyle::SP_BrowserReload)));
    ui->pCanManager->raise(); // covers btTest, as in the layout
    ConnectSignals();
    ui->Splitter1->setStretchFactor(0, 3);
    ui->Splitter1->setStretchFactor(1, 1);
    // Every combo box of the window exists now: none changes under a passing mouse wheel.
    TComboWheelGuard::Install(*this);
    Layout = std::make_unique<TWindowLayout>(*this, *ui->Splitter1, *ui->pcData);
    Layout->AddColumns("TableColumns", *Table->View()->header());
    Layout->AddColumns("TransmitColumns", *SendGridPanel->sgSend->horizontalHeader());
    Layout->AddSplitter("SignalsSplitter", *Dbc->Page()->Splitter());
    Layout->AddChoice("TraceTime", *Trace->Tools()->TimeCombo());
    Layout->RestoreSize(IniFileName);

    TWindowMenus::TTargets menus;
    menus.Window = this;
    menus.Pages = ui->pcData;
    menus.Table = Table;
    menus.Trace = Trace;
    menus.Signals = Dbc->Page();
    menus.Log = Log;
    menus.Messages = Messages;
    menus.Grid = SendGridPanel;
    menus.Files = FilesPanel.get();
    menus.About = ui->About1;
    menus.PortButton = [this] { return ChannelFrames[static_cast<size_t>(ChannelIndex)]->btPort; };
    menus.OpenSession = [this]() -> TChannelSession* {
        return IsCurrentChannelOpen() ? CurrentAdapter->GetSession(ChannelIndex) : nullptr;
    };
    menus.OpenAddress = &OpenAddress;
    Menus = std::make_unique<TWindowMenus>(std::move(menus));
    WireRowActions(Trace->Tools()->RowActions());
    WireRowActions(Table->Tools()->RowActions());
    SetTabOrder();

    Creating = false;
}

template <typename TPage> TPage* TfmMain::AddPage(TPage* page, const QString& caption) {
    ui->pcData->addTab(page, caption);
    if constexpr (std::is_base_of_v<IReceivePage, TPage>)
        ReceivePages.push_back(page);
    return page;
}

// The pages in the page control's order, bound to no channel yet (SelectChannel binds them),
// and what the DBC set gives them.
void TfmMain::CreatePages() {
    QTabWidget* pages = ui->pcData;
    Table = AddPage(new TTablePage(pages), QStringLiteral("Table"));
    Trace = AddPage(new TTracePage(pages), QStringLiteral("Trace"));
    Log = AddPage(new TLogPage(pages), QStringLiteral("Log"));
    // The messages put together from the trace shown, under the Trace page's filter.
    TTraceView* trace = Trace->View();
    Messages =
        AddPage(new TMessagesPage(pages, nullptr, [trace] { return trace->TraceModel().Filter(); }),
                QStringLiteral("Messages"));
    AddPage(Dbc->MakePage(pages), QStringLiteral("Signals"));
    Trace->Details()->DescribeMessage = Dbc->MessageDescription();
    Table->Details()->DescribeMessage = Dbc->MessageDescription();
    DecoratePages(); // the protocols' decode before any DBC file
}

void TfmMain::CreateTransmitGrid() {
    InitResources();
    SendGridPanel = new TSendGridPanel(ui->GroupBox4);
    SendGridPanel->setObjectName(QStringLiteral("SendGridPanel"));
    ui->GroupBox4->layout()->addWidget(SendGridPanel);
    for (QPushButton* button :
         {ui->btSendHardCode1, ui->btSendHardCode2, ui->btSendHardCode3, ui->btSendHardCode4})
        connect(button, &QPushButton::clicked, SendGridPanel,
                &TSendGridPanel::btSendHardCode1Click);
    const TDbcSignals* dbc = Dbc.get();
    SendGridPanel->SetSignalFillSource([dbc] { return dbc->SignalFill(); });
}

void TfmMain::CreateTraceFilesPanel() {
    TTraceFilesPanel::TWidgets widgets;
    widgets.TraceButtons = Trace->ButtonColumn();
    widgets.InsertAt = Trace->ButtonColumn()->indexOf(Trace->ClearButton()) + 1;
    widgets.ClearTrace = Trace->ClearButton();
    widgets.Pages = ui->pcData;
    widgets.TablePage = Table;
    widgets.TracePage = Trace;
    widgets.TraceGroup = Trace->ListGroup();
    widgets.TransmitGroup = ui->GroupBox4;
    widgets.StatusBar = statusBar();
    widgets.SignalMonitor = Dbc->Monitor();
    FilesPanel = std::make_unique<TTraceFilesPanel>(*this, IniFileName, widgets);
    FilesPanel->AdapterBound(CurrentAdapter, ChannelIndex);
}

// What the pages' owners want of each other and of the window; the window binds them.
void TfmMain::ConnectSignals() {
    connect(FilesPanel.get(), &TTraceFilesPanel::CaptureReady, this, &TfmMain::ShowCapture);
    connect(FilesPanel.get(), &TTraceFilesPanel::LiveWanted, this,
            [this] { SelectChannel(ChannelIndex); });
    connect(FilesPanel.get(), &TTraceFilesPanel::TraceRefreshWanted, this,
            &TfmMain::RefreshTracePage);
    connect(FilesPanel.get(), &TTraceFilesPanel::LogLine, Log, &TLogPage::Add);
    TTraceFilesPanel* files = FilesPanel.get();
    connect(Dbc.get(), &TDbcSignals::ExportWanted, files,
            [files](std::shared_ptr<const TSignalDatabases> databases,
                    std::vector<TSignalColumn> columns) {
                files->ExportSignals(std::move(databases), std::move(columns));
            });
    connect(Dbc.get(), &TDbcSignals::DatabasesChanged, this, &TfmMain::DecoratePages);
    connect(Dbc.get(), &TDbcSignals::Problem, this,
            [this](const std::string& message, bool atStart) {
                Files->Tell(message, atStart && !Shown);
            });
    TWindowFiles* keeper = Files.get();
    Dbc->CanSaveList = [keeper] { return keeper->SettingsWritable(); };

    connect(ui->pcData, &QTabWidget::currentChanged, this, &TfmMain::pcDataChange);
    connect(ui->btUpdatePortList, &QToolButton::clicked, this, &TfmMain::btUpdatePortListClick);
    connect(ui->btTest, &QPushButton::clicked, this, &TfmMain::btTestClick);
    connect(ui->About1, &QAction::triggered, this, &TfmMain::ShowAbout);
    connect(ui->tbChannels, &QTabBar::currentChanged, this, &TfmMain::SelectChannel);
    connect(ui->cbSelectAdapter, &QComboBox::activated, this, &TfmMain::cbSelectAdapterChange);
}

void TfmMain::WireFrame(TfrChannelMan* frame) {
    frame->cbCanRate->installEventFilter(this);
    frame->cbCanMode->installEventFilter(this);
    // `activated` is the user's choice only: filling the combos changes no settings.
    QComboBox* rate = frame->cbCanRate;
    QComboBox* mode = frame->cbCanMode;
    QPushButton* port = frame->btPort;
    connect(rate, &QComboBox::activated, this, [this, rate] { cbCanRateChange(rate); });
    connect(mode, &QComboBox::activated, this, [this, mode] { cbCanModeChange(mode); });
    connect(port, &QPushButton::clicked, this, [this, port] { frChannelMan0btPortClick(port); });
}

void TfmMain::WireRowActions(TRowActions& actions) {
    TSendGridPanel* grid = SendGridPanel;
    actions.CanSendNow = [grid] { return grid->ChannelOpen(); };
    connect(&actions, &TRowActions::AddToTransmitList, grid,
            [grid](const TCanFrame& frame) { grid->AddFrameEntry(frame); });
    connect(&actions, &TRowActions::SendNow, grid,
            [grid](const TCanFrame& frame) { grid->SendFrameNow(frame); });
}

void TfmMain::SetTabOrder() {
    // The left panel from top to bottom, then the pages, then the transmit grid and its
    // buttons from left to right and top to bottom.
    std::vector<QWidget*> chain{ui->cbSelectAdapter, ui->cbComPort, ui->btUpdatePortList};
    for (TfrChannelMan* frame : ChannelFrames) {
        chain.push_back(frame->cbCanRate);
        chain.push_back(frame->cbCanMode);
        chain.push_back(frame->btPort);
    }
    chain.push_back(ui->pcData);
    chain.push_back(SendGridPanel->sgSend);
    for (QPushButton* button :
         {SendGridPanel->btAdd, SendGridPanel->btEdit, SendGridPanel->btDelete,
          SendGridPanel->btCopy, SendGridPanel->btUp, SendGridPanel->Button2})
        chain.push_back(button);
    for (size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void TfmMain::InitAdapters() {
    SelectedAdapterIndex = -1;
    UnbindAdapter();
    AdapterFactory =
        Kinds ? std::make_unique<CAdapterFactory>(*Kinds) : std::make_unique<CAdapterFactory>();
    std::vector<std::string> names;
    AdapterFactory->FillNames(names);
    for (const std::string& name : names) {
        ui->cbSelectAdapter->addItem(QString::fromStdString(name));
    }
    if (AdapterFactory->GetCount() > 0) {
        SelectAdapter(StoredAdapterIndex(names));
    } else {
        // No kind to bind to: no channel, no port group.
        for (TfrChannelMan* frame : ChannelFrames) {
            frame->setVisible(false);
        }
        PortGroup->SetVisible(false);
    }
    ui->cbSelectAdapter->setEnabled(AdapterFactory->GetCount() > 1);
}

int TfmMain::StoredAdapterIndex(const std::vector<std::string>& names) const {
    const platform::IniFile ini(IniFileName);
    const std::string kind = ini.ReadString(AdapterSection, AdapterKindKey, "");
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (text_compare::EqualsIgnoreCase(names[i], kind))
            return static_cast<int>(i);
    }
    return 0;
}

void TfmMain::cbSelectAdapterChange(int index) {
    if (index == SelectedAdapterIndex) {
        return;
    }
    // The box is disabled while a channel is open; a change that still comes is undone.
    if (CurrentAdapter && CurrentAdapter->IsAnyChannelOpen()) {
        ui->cbSelectAdapter->setCurrentIndex(SelectedAdapterIndex);
        return;
    }
    const bool created = AdapterFactory->IsCreated(index);
    SelectAdapter(index);
    // A kind chosen for the first time has just read its transmit list.
    if (!created && CurrentAdapter)
        Files->ListsAdded(*CurrentAdapter);
}

void TfmMain::SelectAdapter(int index) {
    if (index == SelectedAdapterIndex) {
        return;
    }
    CAdapterCustom* adapter = AdapterFactory->GetAdapter(index);
    if (!adapter) {
        return;
    }
    SelectedAdapterIndex = index;
    UnbindAdapter();
    Files->NoteIniError(adapter->LoadSettings(IniFileName));
    BindAdapter(*adapter);
    if (FilesPanel)
        FilesPanel->AdapterBound(CurrentAdapter, ChannelIndex);
    if (SocketcandServer)
        SocketcandServer->AdapterBound(CurrentAdapter, ChannelIndex);

    const int channels = CurrentAdapter->GetChannelCount();
    for (int i = 0; i < MaxChannels; ++i) {
        TfrChannelMan* frame = ChannelFrames[static_cast<size_t>(i)];
        frame->setVisible(i < channels);
        frame->SetSingleChannel(!CurrentAdapter->IsMultiChannel());
    }

    {
        const QSignalBlocker blocker(ui->tbChannels);
        while (ui->tbChannels->count() > 0) {
            ui->tbChannels->removeTab(0);
        }
        if (CurrentAdapter->IsMultiChannel()) {
            for (int i = 0; i < channels; ++i) {
                ui->tbChannels->addTab(QStringLiteral("Channel #%1").arg(i + 1));
            }
        }
    }
    ui->tbChannels->setVisible(ui->tbChannels->count() > 0);

    SelectChannel(0);
    FillControls();
    UpdateControls();
}

void TfmMain::BindAdapter(CAdapterCustom& adapter) {
    CurrentAdapter = &adapter;
    SerialAdapter = dynamic_cast<CAdapterSerial*>(&adapter);
    const int channels = adapter.GetChannelCount();
    for (int i = 0; i < channels && i < MaxChannels; ++i) {
        const auto slot = static_cast<size_t>(i);
        ChannelSettings[slot] = adapter.GetSettings(i);
        SendLists[slot] = adapter.GetSendList(i);
        if (SendLists[slot] && ChannelSettings[slot]) {
            SendLists[slot]->SetStandard(ChannelSettings[slot]->Mode == 0);
        }
        PeriodicThreads[slot]->SetList(SendLists[slot]);
    }
    Dbc->Bind(adapter.GetSession(ChannelIndex));
}

void TfmMain::UnbindAdapter() {
    // Nothing of the pages or the periodic threads may point into the adapter afterwards.
    Dbc->Bind(nullptr);
    for (IReceivePage* page : ReceivePages)
        page->Bind(nullptr);
    SendGridPanel->Bind(nullptr);
    for (auto& thread : PeriodicThreads) {
        if (thread) {
            thread->SetList(nullptr);
        }
    }
    if (SocketcandServer)
        SocketcandServer->AdapterBound(nullptr, 0);
    CurrentAdapter = nullptr;
    SerialAdapter = nullptr;
    ChannelSettings.fill(nullptr);
    SendLists.fill(nullptr);
}

std::vector<CAdapterCustom*> TfmMain::CreatedAdapters() const {
    return AdapterFactory && CurrentAdapter ? AdapterFactory->CreatedAdapters()
                                            : std::vector<CAdapterCustom*>{};
}

void TfmMain::FillControls() {
    // The rates of this adapter kind, or the window's own list when it offers none.
    RateList = std::make_unique<TCanRateList>();
    RateList->LoadFromAdapter(*CurrentAdapter);
    std::vector<std::string> captions;
    RateList->FillCaptions(captions);
    const int channels = CurrentAdapter->GetChannelCount();
    for (int i = 0; i < channels && i < MaxChannels; ++i) {
        TfrChannelMan* frame = ChannelFrames[static_cast<size_t>(i)];
        frame->cbCanRate->clear();
        for (const std::string& caption : captions) {
            frame->cbCanRate->addItem(QString::fromStdString(caption));
        }
        if (const TCanSettings* s = CurrentAdapter->GetSettings(i)) {
            frame->cbCanRate->setCurrentIndex(RateList->IndexOfRate(s->Rate));
            frame->cbCanMode->setCurrentIndex(s->Mode != 0 ? 1 : 0);
        } else {
            frame->cbCanRate->setCurrentIndex(-1);
            frame->cbCanMode->setCurrentIndex(-1);
        }
    }
    PortGroup->SetVisible(SerialAdapter != nullptr);
    if (SerialAdapter) {
        PortGroup->Refresh();
        PortGroup->ShowPort(SerialAdapter->PortName);
    }
    ui->cbSelectAdapter->setCurrentIndex(SelectedAdapterIndex);
}

void TfmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!Shown) {
        Shown = true;
        FormShow();
    }
}

void TfmMain::FormShow() {
    Layout->FitToScreen(); // now with the frame's margins
    ui->pcData->setCurrentIndex(1);
    ui->pcData->setCurrentIndex(0);
    Layout->RestoreArrangement(IniFileName); // the page and sizes the user left
    UpdateControls();
    QTimer::singleShot(0, this, [this] { Files->ReportAtStart(); }); // once shown
}

bool TfmMain::FormCloseQuery() {
    return TMessageBoxes::Current().AskYesNo(
        this, QStringLiteral("Are you sure you want to exit the application?"));
}

void TfmMain::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery() || !Files->SaveAsking(CreatedAdapters())) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

void TfmMain::FormClose() {
    if (!CurrentAdapter) {
        return;
    }
    const int channels = CurrentAdapter->GetChannelCount();
    for (int i = 0; i < channels; ++i) {
        if (CurrentAdapter->IsChannelOpen(i)) {
            CloseChannel(i, true);
        }
    }
}

void TfmMain::FormDestroy() {
    if (Destroyed) {
        return;
    }
    Destroyed = true;
    if (FilesPanel)
        FilesPanel->WindowGoing();
    FormClose(); // a window that ends without its close event (a signal) still closes first
    if (FilesPanel)
        FilesPanel->Shutdown(); // jobs ended, recordings closed, before the adapters go
    tmUpdate->stop();
    tmStatus->stop();
    PortGroup.reset(); // its notifier's thread ends before the window goes
    RateList.reset();
    Files->SaveQuietly(CreatedAdapters());
    // The arrangement and the pages' filters go into the settings file only where the
    // settings are saved too: not by a second monitor in this folder, nor over a file that
    // could not be read at start. A failure loses them only, not the user's data.
    if (Files->SettingsWritable()) {
        Layout->Save(IniFileName);
        platform::IniFile ini(IniFileName);
        Trace->SaveSettings(ini);
        Table->SaveSettings(ini);
        if (CurrentAdapter) {
            ini.WriteString(AdapterSection, AdapterKindKey, CurrentAdapter->GetKindName());
        }
    }
    // The periodic threads use the transmit lists, which go with the adapters: end them first.
    for (auto& thread : PeriodicThreads) {
        if (thread) {
            thread->Terminate();
            thread.reset();
        }
    }
    UnbindAdapter(); // before the adapters go
    AdapterFactory.reset();
}

// ---- window operations -------------------------------------------------------------------

void TfmMain::ShowError(const std::string& message) {
    TMessageBoxes::Current().ShowError(this, QString::fromStdString(message));
}

void TfmMain::ShowAbout() {
    TfmAbout box(this);
    TMessageBoxes::Current().ExecDialog(box);
}

TSignalsPage* TfmMain::GetSignalsPage() const {
    return Dbc->Page();
}

TfrChannelMan* TfmMain::ChannelFrame(int i) const {
    return i >= 0 && i < MaxChannels ? ChannelFrames[static_cast<size_t>(i)] : nullptr;
}

TPeriodicSendThread* TfmMain::PeriodicThread(int i) const {
    return i >= 0 && i < MaxChannels ? PeriodicThreads[static_cast<size_t>(i)].get() : nullptr;
}

// ---- channels ----------------------------------------------------------------------------

bool TfmMain::IsChannelOpenAt(int i) const {
    if (!CurrentAdapter) {
        return false;
    }
    return CurrentAdapter->IsOpenAt(i);
}

bool TfmMain::IsCurrentChannelOpen() const {
    return IsChannelOpenAt(ChannelIndex);
}

TCanSettings* TfmMain::CurrentSettings() const {
    return ChannelIndex >= 0 && ChannelIndex < MaxChannels
               ? ChannelSettings[static_cast<size_t>(ChannelIndex)]
               : nullptr;
}

void TfmMain::UpdateControls() {
    if (Creating || !CurrentAdapter) {
        return;
    }
    if (SerialAdapter && PortGroup) {
        PortGroup->SetEnabled(!CurrentAdapter->IsChannelOpen(ChannelIndex));
    }
    ui->cbSelectAdapter->setEnabled(AdapterFactory && AdapterFactory->GetCount() > 1 &&
                                    !CurrentAdapter->IsAnyChannelOpen());
    const int channels = CurrentAdapter->GetChannelCount();
    for (int i = 0; i < channels && i < MaxChannels; ++i) {
        ChannelFrames[static_cast<size_t>(i)]->SetOpen(IsChannelOpenAt(i));
    }
    if (CurrentAdapter->IsAnyChannelOpen()) {
        if (!tmUpdate->isActive()) {
            tmUpdate->start();
        }
    } else {
        tmUpdate->stop();
    }
}

void TfmMain::OpenChannel(int i) {
    if (!CurrentAdapter || i < 0 || i >= MaxChannels) {
        return;
    }
    if (SerialAdapter && PortGroup) {
        const platform::TPortNameInput port = PortGroup->CheckedName();
        if (!port.Ok()) {
            ShowError(port.Problem);
            return;
        }
        SerialAdapter->PortName = port.Name;
    }
    if (FilesPanel && !FilesPanel->BeforeOpen(i))
        return; // the user keeps the trace the opening would clear
    if (SocketcandServer)
        SocketcandServer->BeforeOpen(i);
    // The pages start afresh with a successful opening, and nothing received since the
    // button was pressed may go: on a flooded bus frames arrive right after the handshake,
    // before the open returns. So the adapter empties the table itself as the channel
    // starts, before its first row; the trace keeps what it held if the opening fails, and
    // once it succeeded loses exactly the entries it held before. A failed opening leaves
    // both pages as they were.
    const int oldTraceEntries = Trace->EntryCount();
    bool ok = false;
    {
        TBusyOpening busy(*ChannelFrames[static_cast<size_t>(i)]->btPort);
        ok = CurrentAdapter->OpenChannel(i);
        busy.Drop();
    }
    Log->Flush();
    if (!ok) {
        ShowError(CurrentAdapter->LastError);
        return;
    }
    if (!CurrentAdapter->IsChannelOpen(i)) {
        return; // closed by what the queued input did (the window closing)
    }
    Trace->ChannelOpened(oldTraceEntries);
    ChannelStatus->Restart();
    if (FilesPanel)
        FilesPanel->Opened(i);
    PeriodicThreads[static_cast<size_t>(i)]->Resume();
    UpdateControls();
}

void TfmMain::CloseChannel(int i, bool quiet) {
    if (!CurrentAdapter || i < 0 || i >= MaxChannels) {
        return;
    }
    if (FilesPanel)
        FilesPanel->BeforeClose(i);
    if (SocketcandServer)
        SocketcandServer->BeforeClose(i);
    CurrentAdapter->CloseChannel(i);
    PeriodicThreads[static_cast<size_t>(i)]->Pause();
    if (FilesPanel)
        FilesPanel->Closed(i);
    if (!quiet) {
        UpdateControls();
        Log->Flush();
    }
}

void TfmMain::SelectChannel(int i) {
    if (!CurrentAdapter || i < 0 || i >= MaxChannels) {
        return;
    }
    ChannelIndex = i;
    IReceiveChannel* channel = CurrentAdapter->GetReceiveChannel(i);
    for (IReceivePage* page : ReceivePages)
        page->Bind(channel);
    SendGridPanel->Bind(CurrentAdapter->GetTransmitChannel(i), i, CurrentAdapter->IsMultiChannel());
    if (FilesPanel)
        FilesPanel->ChannelSelected(ChannelIndex);
    if (SocketcandServer)
        SocketcandServer->ChannelSelected(ChannelIndex);
}

// ---- the pages ---------------------------------------------------------------------------

void TfmMain::ShowCapture(TPelmoraTraceList* list, TPelmoraTable* table, const TTraceClock& clock,
                          uint32_t tableNow) {
    Trace->ShowCapture(list, clock);
    Messages->ShowTrace(list);
    Table->ShowCapture(table, tableNow);
}

void TfmMain::RefreshTracePage() {
    Table->RestoreLiveClock();
    Trace->Refresh();
}

void TfmMain::DecoratePages() {
    Trace->View()->SetDecode(Dbc->TraceDecode());
    Table->View()->Rows().SetNameLookup(Dbc->TableNames());
}

// ---- status bar --------------------------------------------------------------------------

void TfmMain::UpdateStatusBar() {
    TChannelStatusInput input;
    input.Open = IsCurrentChannelOpen();
    if (const TCanSettings* settings = CurrentSettings()) {
        input.BitRate = settings->Rate > 0 ? static_cast<uint32_t>(settings->Rate) : 0;
    }
    if (const TChannelSession* session =
            CurrentAdapter ? CurrentAdapter->GetSession(ChannelIndex) : nullptr) {
        input.Stats = session->StatsSnapshot();
        input.AdapterLost = session->LinkState().Lost;
        input.Link = session->LinkCounters();
    }
    if (const TPelmoraTraceList* list = Trace->TraceList()) {
        input.TraceDropped = static_cast<uint64_t>(list->DroppedCount());
    }
    ChannelStatus->Update(input);
}

// ---- COM ports ---------------------------------------------------------------------------

void TfmMain::WMDeviceChange() {
    if (PortGroup) {
        PortGroup->DeviceChanged();
    }
}

void TfmMain::PreselectPort(const std::string& portName) {
    if (PortGroup && SerialAdapter && !portName.empty()) {
        PortGroup->ShowPort(portName);
    }
}

// ---- handlers ----------------------------------------------------------------------------

void TfmMain::frChannelMan0btPortClick(QObject* sender) {
    const int i = TagOf(sender);
    if (IsChannelOpenAt(i)) {
        CloseChannel(i, false);
    } else {
        OpenChannel(i);
    }
}

void TfmMain::cbCanRateChange(QObject* sender) {
    const int i = TagOf(sender);
    TCanSettings* s = i >= 0 && i < MaxChannels ? ChannelSettings[static_cast<size_t>(i)] : nullptr;
    auto* combo = qobject_cast<QComboBox*>(sender);
    if (s && combo) {
        s->Rate = static_cast<int32_t>(RateList->RateAt(combo->currentIndex()));
    }
}

void TfmMain::cbCanModeChange(QObject* sender) {
    const int i = TagOf(sender);
    TCanSettings* s = i >= 0 && i < MaxChannels ? ChannelSettings[static_cast<size_t>(i)] : nullptr;
    auto* combo = qobject_cast<QComboBox*>(sender);
    if (s && combo) {
        s->Mode = combo->currentIndex() != 0 ? 1 : 0;
        if (TCanSendList* list = SendLists[static_cast<size_t>(i)]) {
            list->SetStandard(s->Mode == 0);
        }
    }
    SendGridPanel->UpdateSendGrid();
}

bool TfmMain::cbCanModeKeyPress(QObject*, QKeyEvent* key) {
    // A typed character is dropped; navigation keys (arrows, Tab) keep working.
    const QString text = key->text();
    if (text.isEmpty() || key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
        return false;
    }
    return true;
}

bool TfmMain::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        for (TfrChannelMan* frame : ChannelFrames) {
            if (frame && (watched == frame->cbCanRate || watched == frame->cbCanMode)) {
                return cbCanModeKeyPress(watched, static_cast<QKeyEvent*>(event));
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfmMain::tmUpdateTimer() {
    // A channel whose adapter went away is closed as CLOSE closes it, then the user is told.
    if (CurrentAdapter) {
        const int channels = CurrentAdapter->GetChannelCount();
        for (int i = 0; i < channels && i < MaxChannels; ++i) {
            std::string message;
            if (CurrentAdapter->IsChannelLost(i, message)) {
                CloseChannel(i, false);
                ShowError(message);
            }
        }
    }
    Log->Flush();
    if (ui->pcData->currentWidget() == Trace) {
        Trace->Update();
    }
}

void TfmMain::pcDataChange(int index) {
    if (ui->pcData->widget(index) == Trace && !IsCurrentChannelOpen()) {
        Trace->Update();
    }
}

void TfmMain::btUpdatePortListClick() {
    if (!PortGroup)
        return;
    // While the shown channel is open the box is disabled and holds the port in use: the
    // list refreshes and the name stays, or the next OPEN would find the box empty.
    if (IsCurrentChannelOpen()) {
        PortGroup->RefreshKeepingText();
        return;
    }
    PortGroup->Refresh();
}

void TfmMain::btTestClick() {
    if (CAdapterCustom* adapter = AdapterFactory->GetAdapter(0)) {
        TMessageBoxes::Current().ShowInfo(this, QString::fromStdString(adapter->GetKindName()));
    }
}

// The meta-object code of the header's classes, compiled with this file.
#include "moc_main_window.cpp"
