#include "app/main_window.h"

#include "adapters/adapter_custom.h"
#include "adapters/adapter_serial.h"
#include "app/can_rate_list.h"
#include "app/channel_frame.h"
#include "app/channel_status_bar.h"
#include "app/com_port_group.h"
#include "app/dbc_loader.h"
#include "app/program_files.h"
#include "app/socketcand_control.h"
#include "app/trace_file_jobs.h"
#include "app/trace_files_panel.h"
#include "app/window_layout.h"
#include "core/can_frame.h"
#include "core/logger.h"
#include "core/text_compare.h"
#include "platform/ini_file.h"
#include "platform/program_dir.h"
#include "platform/tick.h"
#include "receive/pelmora_table.h"
#include "receive/trace_list.h"
#include "receive/view/frame_table_view.h"
#include "receive/view/log_page.h"
#include "receive/view/table_tools.h"
#include "receive/view/trace_tools.h"
#include "receive/view/trace_view.h"
#include "session/channel_session.h"
#include "signals/signal_databases.h"
#include "signals/signal_monitor.h"
#include "signals/view/signal_values_dialog.h"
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
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>

#include <chrono>

namespace {

// The Trace page's keys in the INI file.
// The adapter kind chosen last, by its name.
const char AdapterSection[] = "Adapter";
const char AdapterKindKey[] = "Kind";
const char TracePageSection[] = "TracePage";
const char TraceFilterKey[] = "Filter";
const char TablePageSection[] = "TablePage";
const char TableFilterKey[] = "Filter";

// The tick and the wall clock of this moment: the Trace page derives its time forms from it.
TTraceClock ClockNow() {
    return TraceClockNow(true);
}

// The fixed-pitch font of the pages: Lucida Console where it exists, else the system's
// monospace font, `pixels` high.
QFont PageFont(int pixels) {
    QFont font(QStringLiteral("Lucida Console"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(pixels);
    return font;
}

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
    LogPage = std::make_unique<TLogPage>(*ui->mLog);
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
            std::make_unique<TPeriodicSendThread>(CurrentSendList, true);
    }

    CreateTableView();
    CreateSignalsPage();
    CreateTransmitGrid();
    Files = std::make_unique<TProgramFiles>(programDir, IniFileName);
    InitAdapters();
    StartFileMessages = Files->Started(IniLoadError, AdapterSendLists());
    RestoreDbcFiles();

    ui->pcData->setTabVisible(ui->pcData->indexOf(ui->tsLog), false);
    TraceAutoscroll = true;
    ui->cbTraceAutoscroll->setChecked(true);

    CreateTraceFilesPanel();

    // Controls of the pages and the port group. The Trace page takes the system's fixed
    // font, which Ctrl+plus and Ctrl+minus zoom.
    ui->mTrace->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    ui->mTrace->TraceModel().SetClock(ClockNow());
    TraceTools = new TTracePageTools(*ui->mTrace, ui->GroupBox3);
    static_cast<QBoxLayout*>(ui->GroupBox3->layout())->insertWidget(0, TraceTools);
    connect(TraceTools, &TTracePageTools::RowsRefilled, this, [this] {
        if (TraceAutoscroll) {
            ui->mTrace->scrollToBottom();
        }
    });
    // A row found on a running trace would be scrolled away by the next update.
    connect(TraceTools, &TTracePageTools::SearchFinished, this, [this](bool found) {
        if (found && TraceAutoscroll) {
            ui->cbTraceAutoscroll->setChecked(false);
            TraceTools->AddFindNote(QStringLiteral("Autoscroll off"));
        }
    });
    {
        const platform::IniFile ini(IniFileName); // made by the adapter's LoadSettings
        TraceTools->SetFilterText(
            QString::fromStdString(ini.ReadString(TracePageSection, TraceFilterKey, "")));
        TableTools->SetFilterText(
            QString::fromStdString(ini.ReadString(TablePageSection, TableFilterKey, "")));
    }
    ChannelStatus = new TChannelStatusBar(*statusBar());
    tmStatus = new QTimer(this);
    tmStatus->setObjectName(QStringLiteral("tmStatus"));
    tmStatus->setInterval(500);
    connect(tmStatus, &QTimer::timeout, this, &TfmMain::UpdateStatusBar);
    tmStatus->start();
    SocketcandServer = std::make_unique<TSocketcandControl>(*this);
    UpdateStatusBar();
    ui->mLog->setFont(PageFont(11));
    ui->btUpdatePortList->setIcon(QIcon::fromTheme(
        QStringLiteral("view-refresh"), style()->standardIcon(QStyle::SP_BrowserReload)));
    ui->pCanManager->raise(); // covers btTest, as in the layout
    connect(ui->pcData, &QTabWidget::currentChanged, this, &TfmMain::pcDataChange);
    connect(ui->cbTraceAutoscroll, &QCheckBox::toggled, this, &TfmMain::cbTraceAutoscrollClick);
    connect(ui->btClearTrace, &QPushButton::clicked, this, &TfmMain::btClearTraceClick);
    connect(ui->btClearTable, &QPushButton::clicked, this, &TfmMain::btClearTableClick);
    connect(ui->btClearLog, &QPushButton::clicked, this, &TfmMain::btClearLogClick);
    connect(ui->btUpdatePortList, &QToolButton::clicked, this, &TfmMain::btUpdatePortListClick);
    connect(ui->btTest, &QPushButton::clicked, this, &TfmMain::btTestClick);
    connect(ui->About1, &QAction::triggered, this, &TfmMain::About1Click);
    connect(ui->tbChannels, &QTabBar::currentChanged, this, &TfmMain::tbChannelsChange);
    connect(ui->cbSelectAdapter, &QComboBox::activated, this, &TfmMain::cbSelectAdapterChange);
    ui->Splitter1->setStretchFactor(0, 3);
    ui->Splitter1->setStretchFactor(1, 1);
    // Every combo box of the window exists now: none changes under a passing mouse wheel.
    TComboWheelGuard::Install(*this);
    Layout = std::make_unique<TWindowLayout>(*this, *ui->Splitter1, *ui->pcData);
    Layout->AddColumns("TableColumns", *TableView->header());
    Layout->AddColumns("TransmitColumns", *SendGridPanel->sgSend->horizontalHeader());
    Layout->AddSplitter("SignalsSplitter", *SignalsPage->Splitter());
    Layout->AddChoice("TraceTime", *TraceTools->TimeCombo());
    Layout->RestoreSize(IniFileName);
    CreateMenus();
    WireRowActions(TraceTools->RowActions());
    WireRowActions(TableTools->RowActions());
    CreateDetailsPanes();
    SetTabOrder();

    Creating = false;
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
    if (!created && Files) {
        // A kind chosen for the first time has just read its transmit list.
        for (const std::string& message : Files->ListsAdded(AdapterSendLists())) {
            ShowError(message);
        }
    }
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
    if (const int error = adapter->LoadSettings(IniFileName); IniLoadError == 0) {
        IniLoadError = error;
    }
    BindAdapter(*adapter);
    if (FilesPanel)
        FilesPanel->AdapterBound(CurrentAdapter, ChannelIndex);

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
    IsSerialAdapter = SerialAdapter != nullptr;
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
    HookSignalMonitor(true);
}

void TfmMain::UnbindAdapter() {
    // Nothing of the view or the periodic threads may point into the adapter afterwards.
    HookSignalMonitor(false);
    if (TableView) {
        TableView->SetTable(nullptr);
    }
    ui->mTrace->TraceModel().SetTraceList(nullptr);
    if (SendGridPanel)
        SendGridPanel->Bind(nullptr);
    for (auto& thread : PeriodicThreads) {
        if (thread) {
            thread->SetList(nullptr);
        }
    }
    CurrentAdapter = nullptr;
    SerialAdapter = nullptr;
    IsSerialAdapter = false;
    CurrentTraceList = nullptr;
    CurrentTable = nullptr;
    CurrentLogger = nullptr;
    CurrentSendList = nullptr;
    ChannelSettings.fill(nullptr);
    SendLists.fill(nullptr);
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
    PortGroup->SetVisible(IsSerialAdapter);
    if (IsSerialAdapter) {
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
    QTimer::singleShot(0, this, [this] { ReportFileProblemsAtStart(); }); // once shown
}

bool TfmMain::FormCloseQuery() {
    return TMessageBoxes::Current().AskYesNo(
        this, QStringLiteral("Are you sure you want to exit the application?"));
}

void TfmMain::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery() || !SaveFilesAsking()) {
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
    SaveFilesQuietly();
    // The arrangement and the pages' filters go into the settings file only where the
    // settings are saved too: not by a second monitor in this folder, nor over a file that
    // could not be read at start. A failure loses them only, not the user's data.
    if (Files && Files->OwnsFolder() && IniLoadError == 0) {
        Layout->Save(IniFileName);
        platform::IniFile ini(IniFileName);
        ini.WriteString(TracePageSection, TraceFilterKey, TraceTools->FilterText().toStdString());
        ini.WriteString(TablePageSection, TableFilterKey, TableTools->FilterText().toStdString());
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

void TfmMain::ShowInfo(const std::string& message) {
    TMessageBoxes::Current().ShowInfo(this, QString::fromStdString(message));
}

void TfmMain::AddLogLine(const std::string& text) {
    LogPage->Add(text);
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
    if (IsSerialAdapter && PortGroup) {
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
    if (IsSerialAdapter && PortGroup) {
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
    const int oldTraceEntries = CurrentTraceList ? CurrentTraceList->GetCount() : 0;
    bool ok = false;
    {
        TBusyOpening busy(*ChannelFrames[static_cast<size_t>(i)]->btPort);
        ok = CurrentAdapter->OpenChannel(i);
        busy.Drop();
    }
    FlushLog();
    if (!ok) {
        ShowError(CurrentAdapter->LastError);
        return;
    }
    if (!CurrentAdapter->IsChannelOpen(i)) {
        return; // closed by what the queued input did (the window closing)
    }
    // RemoveFirst numbers the entries kept afresh from 0: the page starts again with them.
    if (CurrentTraceList) {
        CurrentTraceList->RemoveFirst(oldTraceEntries);
    }
    ui->mTrace->TraceModel().SetClock(ClockNow());
    ui->mTrace->TraceModel().Clear();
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
        FlushLog();
    }
}

void TfmMain::SelectChannel(int i) {
    if (!CurrentAdapter || i < 0 || i >= MaxChannels) {
        return;
    }
    ChannelIndex = i;
    CurrentLogger = CurrentAdapter->GetLogger(i);
    CurrentTraceList = CurrentAdapter->GetTraceList(i);
    CurrentSendList = SendLists[static_cast<size_t>(i)];
    CurrentTable = CurrentAdapter->GetTable(i);
    ui->mTrace->TraceModel().SetTraceList(CurrentTraceList);
    TableView->SetTable(CurrentTable);
    if (CurrentTable) {
        if (IsCurrentChannelOpen()) {
            CurrentTable->RequestRefresh();
        } else {
            CurrentTable->Refresh();
        }
    }
    if (SendGridPanel)
        SendGridPanel->Bind(CurrentAdapter->GetTransmitChannel(i), i,
                            CurrentAdapter->IsMultiChannel());
    if (FilesPanel)
        FilesPanel->ChannelSelected(ChannelIndex);
}

// ---- receive pages -----------------------------------------------------------------------

void TfmMain::CreateTableView() {
    TableView = new TListViewFrameTable(ui->pTable);
    TableView->setObjectName(QStringLiteral("TableView"));
    TableView->setHeaderLabels({QStringLiteral("ID"), QStringLiteral("DLC"), QStringLiteral("Data"),
                                QStringLiteral("Count"), QStringLiteral("Period")});
    const int widths[] = {72, 36, 240, 60, 60};
    for (int column = 0; column < 5; ++column) {
        TableView->setColumnWidth(column, widths[column]);
    }
    ui->lvTable->setFont(PageFont(13));
    TableView->setFont(ui->lvTable->font());
    ui->pTable->layout()->addWidget(TableView);
    // The filter line goes above the list, as on the Trace page.
    TableTools = new TTablePageTools(*TableView, ui->pTable);
    static_cast<QBoxLayout*>(ui->pTable->layout())->insertWidget(0, TableTools);
}

void TfmMain::FlushLog() {
    if (!CurrentLogger) {
        return;
    }
    TLogLines::TLine line;
    while (!CurrentLogger->IsEmpty() && CurrentLogger->PopFirst(line)) {
        LogPage->Add(line.Text, line.Repeats);
    }
}

void TfmMain::UpdateTrace() {
    if (!CurrentTraceList) {
        return;
    }
    TTraceModel& model = ui->mTrace->TraceModel();
    // A list at its limit drops its oldest entries; their rows leave the top first.
    const TPelmoraTraceList::TSpan span = CurrentTraceList->Span();
    model.DropFront(span.Dropped);
    // With a filter the page looks at more entries than it shows rows.
    if (model.ScannedEnd() >= span.End()) {
        return;
    }
    model.ShowUpTo(span.End());
    if (TraceAutoscroll) {
        ui->mTrace->scrollToBottom();
    }
}

void TfmMain::ClearTrace() {
    if (CurrentTraceList) {
        CurrentTraceList->Clear();
    }
    ui->mTrace->TraceModel().Clear();
}

void TfmMain::ClearTable() {
    if (!CurrentTable) {
        return;
    }
    if (IsCurrentChannelOpen()) {
        CurrentTable->RequestClear();
    } else {
        CurrentTable->Clear();
    }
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
        const TChannelSession& engine = *session;
        input.Stats = engine.StatsSnapshot();
        input.AdapterLost = engine.LinkState().Lost;
        input.Link = engine.LinkCounters();
    }
    if (CurrentTraceList) {
        input.TraceDropped = static_cast<uint64_t>(CurrentTraceList->DroppedCount());
    }
    ChannelStatus->Update(input);
}

// ---- COM ports ---------------------------------------------------------------------------

void TfmMain::RefreshPortList() {
    if (PortGroup) {
        PortGroup->Refresh();
    }
}

void TfmMain::WMDeviceChange() {
    if (PortGroup) {
        PortGroup->DeviceChanged();
    }
}

void TfmMain::PreselectPort(const std::string& portName) {
    if (PortGroup && IsSerialAdapter && !portName.empty()) {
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

void TfmMain::tbChannelsChange(int index) {
    SelectChannel(index);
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
    FlushLog();
    if (ui->pcData->currentIndex() == 1) {
        UpdateTrace();
    }
}

void TfmMain::pcDataChange(int index) {
    if (index == 1 && !IsCurrentChannelOpen()) {
        UpdateTrace();
    }
}

void TfmMain::cbTraceAutoscrollClick() {
    TraceAutoscroll = ui->cbTraceAutoscroll->isChecked();
}

void TfmMain::btClearTraceClick() {
    ClearTrace();
}

void TfmMain::btClearTableClick() {
    ClearTable();
}

void TfmMain::btClearLogClick() {
    LogPage->Clear();
}

void TfmMain::btUpdatePortListClick() {
    // While the shown channel is open the box is disabled and holds the port in use: the
    // list refreshes and the name stays, or the next OPEN would find the box empty.
    if (PortGroup && IsCurrentChannelOpen()) {
        PortGroup->RefreshKeepingText();
        return;
    }
    RefreshPortList();
}

void TfmMain::btTestClick() {
    if (CAdapterCustom* adapter = AdapterFactory->GetAdapter(0)) {
        ShowInfo(adapter->GetKindName());
    }
}

void TfmMain::About1Click() {
    ShowAbout();
}

// ---- a trace file shown as a capture of its own ----------------------------------------
// The Trace and Table pages bound to the capture's trace list and table, as SelectChannel
// binds those of a channel, and the trace files panel made and hooked in.

void TfmMain::ShowCapture(TPelmoraTraceList* list, TPelmoraTable* table, const TTraceClock& clock,
                          uint32_t tableNow) {
    CurrentTraceList = list;
    CurrentTable = table;
    TTraceModel& model = ui->mTrace->TraceModel();
    if (!LiveClocks)
        LiveClocks = TLiveClocks{model.Clock(), TableView->Rows().ClockSource()};
    model.Clear();
    model.SetClock(clock);
    model.SetTraceList(list);
    TableView->Rows().SetClock([tableNow] { return tableNow; });
    TableView->SetTable(table);
    if (table)
        table->Refresh(); // the capture changes on no other thread
    UpdateTrace();
}

void TfmMain::RefreshTracePage() {
    if (LiveClocks) {
        ui->mTrace->TraceModel().SetClock(LiveClocks->Trace);
        TableView->Rows().SetClock(LiveClocks->Table);
        LiveClocks.reset();
    }
    ui->mTrace->TraceModel().Clear();
    UpdateTrace();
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
    SendGridPanel->SetSignalFillSource([this]() -> TSignalFill {
        auto databases = SignalMonitor ? SignalMonitor->Databases() : nullptr;
        if (!databases || databases->Empty())
            return {};
        return [databases](QWidget* parent, TCanFrame& frame) {
            return FillFrameFromSignals(parent, databases, frame.IsStandard, frame);
        };
    });
}

void TfmMain::CreateTraceFilesPanel() {
    TTraceFilesPanel::TWidgets widgets;
    widgets.TraceButtons = ui->lyPanel5;
    widgets.InsertAt = ui->lyPanel5->indexOf(ui->btClearTrace) + 1;
    widgets.ClearTrace = ui->btClearTrace;
    widgets.Pages = ui->pcData;
    widgets.TablePage = ui->TabSheet1;
    widgets.TracePage = ui->TabSheet2;
    widgets.TraceGroup = ui->GroupBox3;
    widgets.TransmitGroup = ui->GroupBox4;
    widgets.StatusBar = statusBar();
    widgets.SignalMonitor = SignalMonitor.get();
    FilesPanel = std::make_unique<TTraceFilesPanel>(*this, IniFileName, widgets);
    // What the panel wants of the pages and the log; the window binds them.
    connect(FilesPanel.get(), &TTraceFilesPanel::CaptureReady, this, &TfmMain::ShowCapture);
    connect(FilesPanel.get(), &TTraceFilesPanel::LiveWanted, this,
            [this] { SelectChannel(ChannelIndex); });
    connect(FilesPanel.get(), &TTraceFilesPanel::TraceRefreshWanted, this,
            &TfmMain::RefreshTracePage);
    connect(FilesPanel.get(), &TTraceFilesPanel::LogLine, this, &TfmMain::AddLogLine);
    FilesPanel->AdapterBound(CurrentAdapter, ChannelIndex);
}
